/*
 * Drops user input aimed at chosen windows through one application-wide event filter. Each
 * InputBlocker adds one to a count for its top-level window in the filter's table and takes it off
 * when destroyed. Nested blockers on one window therefore keep it blocked until the last one ends.
 * The filter is created on first use, and only when an application object exists.
 */
#include "busyinput.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QWidget>

namespace common {

namespace {

bool isUserInput(QEvent::Type t)
{
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

class Filter : public QObject
{
public:
    QHash<const QWidget *, int> windows;   // blocked windows and how many blockers hold each

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (windows.isEmpty() || !isUserInput(event->type()) || !watched->isWidgetType())
            return false;
        // Input to any child is matched through its top-level window, and returning true stops the
        // event.
        const QWidget *w = static_cast<QWidget *>(watched)->window();
        return windows.contains(w);
    }
};

Filter *filter()
{
    // QPointer clears itself when the application deletes the filter, so a later call makes a new
    // one rather than use a dangling pointer.
    static QPointer<Filter> f;
    if (!f && qApp) {
        f = new Filter;
        f->setParent(qApp);
        qApp->installEventFilter(f);
    }
    return f;
}

}   // namespace

InputBlocker::InputBlocker(QWidget *window) : m_key(window ? window->window() : nullptr)
{
    if (Filter *f = filter(); f && m_key)
        ++f->windows[m_key];
}

InputBlocker::~InputBlocker()
{
    Filter *f = filter();
    if (!f || !m_key)
        return;
    // Input that reached the application during the wait but is not delivered yet goes
    // now, while it is still dropped.
    if (f->windows.value(m_key) == 1)
        QCoreApplication::processEvents();
    auto it = f->windows.find(m_key);
    if (it != f->windows.end() && --it.value() <= 0)
        f->windows.erase(it);
}

bool InputBlocker::blocked(const QWidget *widget)
{
    Filter *f = filter();
    return f && widget && f->windows.contains(widget->window());
}

}   // namespace common
