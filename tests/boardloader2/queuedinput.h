#pragma once
// Input as the window system delivers it: queued, and handed to the widgets only when
// the program next processes events. A program that keeps input back while it is busy
// (and hands it over afterwards) replays such clicks; one that drops it does not.
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

namespace bl2test {

inline void queueClick(QWidget *target)
{
    QWidget *top = target->window();
    QWindow *w = top->windowHandle();
    if (!w)
        return;
    const QPointF local = target->mapTo(top, target->rect().center());
    const QPointF global = target->mapToGlobal(target->rect().center());
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(w, local, global,
                                                                                           Qt::LeftButton,
                                                                                           Qt::LeftButton,
                                                                                           QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(w, local, global,
                                                                                           Qt::NoButton, Qt::LeftButton,
                                                                                           QEvent::MouseButtonRelease);
}

}   // namespace bl2test
