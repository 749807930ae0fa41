#pragma once
#include "devicelink/windowlink.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>
#include <QWidget>
#include <functional>

namespace shell {

// The windows of the control centre, created once at start and kept to the end, by the
// name the program gives them ("fAlerts", "fKraits"). A window plugs in with one add().
//
// The registry owns the windows' lifecycle: it sees every show and every hide, whatever
// hid the window (its close button, the window manager, Escape, hide(), the program's
// end), says when what is shown changes (the monitoring and the tray icon follow), and
// brings back the window a chain window returns to once no window of the chain is
// shown any more.
class WindowRegistry : public QObject
{
    Q_OBJECT
public:
    enum Flag : int {
        None = 0,
        PausesMonitoring = 1,   // the monitoring waits while the window is shown
        HidesTray = 2,          // the tray icon is hidden while the window is shown
        Chain = 4,              // a window of the configuration chain
    };

    explicit WindowRegistry(QObject *parent = nullptr);
    ~WindowRegistry() override;

    // Takes ownership: the window is deleted with the registry (in reverse order of adding).
    // back: what comes back when the window has been hidden and no chain window is shown.
    void add(const QString &name, QWidget *window, int flags = None, std::function<void()> back = {});
    QWidget *window(const QString &name) const;
    QStringList names() const;
    // A window that pauses the monitoring is shown.
    bool pausingShown() const { return shownWith(PausesMonitoring); }
    // Title of a shown window that pauses the monitoring (empty when none is shown).
    QString pausingTitle() const;
    // A window with any of the flags is shown.
    bool shownWith(int flags) const;
    // Shows, raises and activates a window; false when there is none of that name.
    bool show(const QString &name);
    // Hands the device link to every window that reaches it.
    void attach(const devicelink::WindowLink &link);
    // The program's end: every window is hidden (each does its closing work) and
    // nothing comes back any more.
    void hideAll();
    void deleteAll();

signals:
    // A window was shown or hidden (a chain window's hide is told from the event loop).
    void pausingChanged();

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    QWidget *firstShown(int flags) const;   // in the order the windows were added
    struct Entry
    {
        QString name;
        QPointer<QWidget> window;
        int flags = None;
        std::function<void()> back;
    };
    void hidden(const Entry &e);

    QVector<Entry> m_entries;
    bool m_ending = false;
};

}   // namespace shell
