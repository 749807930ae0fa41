#include "windowregistry.h"

#include <QEvent>
#include <QTimer>

namespace shell {

WindowRegistry::WindowRegistry(QObject *parent) : QObject(parent)
{}

WindowRegistry::~WindowRegistry()
{
    deleteAll();
}

void WindowRegistry::add(const QString &name, QWidget *window, int flags, std::function<void()> back)
{
    if (!window)
        return;
    if (window->objectName().isEmpty())
        window->setObjectName(name);
    m_entries.append({name, window, flags, std::move(back)});
    window->installEventFilter(this);
}

QWidget *WindowRegistry::window(const QString &name) const
{
    for (const Entry &e : m_entries)
        if (e.name == name)
            return e.window.data();
    return nullptr;
}

QStringList WindowRegistry::names() const
{
    QStringList out;
    for (const Entry &e : m_entries)
        out << e.name;
    return out;
}

QWidget *WindowRegistry::firstShown(int flags) const
{
    for (const Entry &e : m_entries)
        if ((e.flags & flags) && e.window && e.window->isVisible())
            return e.window.data();
    return nullptr;
}

bool WindowRegistry::shownWith(int flags) const
{
    return firstShown(flags) != nullptr;
}

QString WindowRegistry::pausingTitle() const
{
    const QWidget *w = firstShown(PausesMonitoring);
    return w ? w->windowTitle() : QString();
}

bool WindowRegistry::show(const QString &name)
{
    QWidget *w = window(name);
    if (!w)
        return false;
    w->show();
    w->raise();
    w->activateWindow();
    return true;
}

void WindowRegistry::attach(const devicelink::WindowLink &link)
{
    for (const Entry &e : std::as_const(m_entries))
        if (auto *w = dynamic_cast<devicelink::LinkedWindow *>(e.window.data()))
            w->attach(link);
}

void WindowRegistry::hideAll()
{
    m_ending = true;
    for (const Entry &e : m_entries)
        if (e.window)
            e.window->hide();
}

void WindowRegistry::deleteAll()
{
    m_ending = true;
    while (!m_entries.isEmpty()) {
        const Entry e = m_entries.takeLast();
        if (e.window) {
            e.window->removeEventFilter(this);
            delete e.window.data();
        }
    }
}

void WindowRegistry::hidden(const Entry &e)
{
    if (!e.back || m_ending)
        return;
    // Looked at once the hide has run its course: a window that hides itself to open the
    // next one of the chain (the crate list for its boards) has that one shown by then.
    QTimer::singleShot(0, this, [this, w = e.window, back = e.back] {
        if (!m_ending && w && !w->isVisible() && !shownWith(Chain))
            back();
    });
}

bool WindowRegistry::eventFilter(QObject *o, QEvent *e)
{
    // A minimised window gets a hide of the window system and stays open.
    if ((e->type() == QEvent::Show || e->type() == QEvent::Hide) && !e->spontaneous()) {
        bool chainHidden = false;
        if (e->type() == QEvent::Hide)
            for (const Entry &x : m_entries)
                if (x.window == o) {
                    hidden(x);
                    chainHidden = x.flags & Chain;
                }
        // A chain window that hides usually opens the next one in the same call: what is
        // shown is told once that one is there, so the tray and the monitoring do not
        // flicker in between.
        if (chainHidden)
            QTimer::singleShot(0, this, &WindowRegistry::pausingChanged);
        else
            emit pausingChanged();
    }
    return QObject::eventFilter(o, e);
}

}   // namespace shell
