/*
 * Watches one window's key presses and signals when the last letters typed there spell the access
 * code. The constructor sizes a rolling buffer to the code and installs the watcher as an
 * application-wide event filter. eventFilter takes each key once, at that window's focused widget,
 * and hands its character to feed, which shifts the buffer and emits matched() when it equals the
 * code.
 */
#include "accesscode.h"

#include "common/inifile.h"
#include "common/programfolder.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

firmware::AccessCodeWatcher::AccessCodeWatcher(QWidget *window, const QString &code)
    : QObject(window), m_window(window), m_code(code.isEmpty() ? defaultCode() : code)
{
    // Spaces pad the buffer to the code's length, so the code must be typed in full before
    // anything can match.
    m_buffer.fill(QLatin1Char(' '), m_code.size());
    if (qApp)
        qApp->installEventFilter(this);
}

QString firmware::AccessCodeWatcher::configuredCode()
{
    common::IniFile ini(common::programFile(QStringLiteral("program.ini")), true);
    const QString code = ini.value(QStringLiteral("TfBoardFiles"), QStringLiteral("AccessCode"));
    return code.isEmpty() ? defaultCode() : code;
}

bool firmware::AccessCodeWatcher::feed(QChar c)
{
    if (c.isNull() || !m_code.contains(c))
        return false;
    // The length stays fixed: one character drops off the front and one is added. With "Lumox",
    // typing L, u, m, o, x turns "    L" step by step into "Lumox".
    m_buffer = m_buffer.mid(1) + c;
    if (m_buffer != m_code)
        return false;
    emit matched();
    return true;
}

bool firmware::AccessCodeWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && m_window && watched->isWidgetType()) {
        auto *w = static_cast<QWidget *>(watched);
        // Each key reaches the filter once per receiver on its way up; take it at the
        // widget with the focus only.
        QWidget *focus = QApplication::focusWidget();
        if (w->window() == m_window && (w == focus || (!focus && w == m_window))) {
            const QString text = static_cast<QKeyEvent *>(event)->text();
            if (text.size() == 1)
                feed(text.at(0));
        }
    }
    // The base filter does not consume the event, so every key still reaches the window's
    // controls.
    return QObject::eventFilter(watched, event);
}
