#pragma once
#include <QApplication>
#include <QWidget>

namespace testkit {

// QApplication makes its gesture manager when the first widget grabs a gesture (a
// scrolling view does), and every thread that dispatches events looks at that pointer
// without a lock. Tests that run simulators in threads of their own make it before any
// of those threads starts, as the programs do not need to: their threads dispatch no events.
inline void makeGestureManager()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;   // no widgets, no gestures
    QWidget w;
    w.grabGesture(Qt::PanGesture);
}

}   // namespace testkit
