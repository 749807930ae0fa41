#include "windowregistry.h"

#include <QEvent>

namespace shell {

WindowRegistry::WindowRegistry(QObject *parent) : QObject(parent) {}

WindowRegistry::~WindowRegistry()
{
    deleteAll();
}

void WindowRegistry::add(const QString &name, QWidget *window, int flags)
{
    if (!window)
        return;
    if (window->objectName().isEmpty())
        window->setObjectName(name);
    m_entries.append({name, window, flags});
    if (flags & PausesMonitoring)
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

bool WindowRegistry::pausingShown() const
{
    for (const Entry &e : m_entries)
        if ((e.flags & PausesMonitoring) && e.window && e.window->isVisible())
            return true;
    return false;
}

QString WindowRegistry::pausingTitle() const
{
    for (const Entry &e : m_entries)
        if ((e.flags & PausesMonitoring) && e.window && e.window->isVisible())
            return e.window->windowTitle();
    return QString();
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

void WindowRegistry::deleteAll()
{
    while (!m_entries.isEmpty()) {
        const Entry e = m_entries.takeLast();
        if (e.window) {
            e.window->removeEventFilter(this);
            delete e.window.data();
        }
    }
}

bool WindowRegistry::eventFilter(QObject *o, QEvent *e)
{
    if (e->type() == QEvent::Show || e->type() == QEvent::Hide)
        emit pausingChanged();
    return QObject::eventFilter(o, e);
}

} // namespace shell
