#pragma once
#include <QObject>
#include <QSocketNotifier>

// SIGTERM, SIGINT and SIGHUP (a service manager, Ctrl+C in a terminal, a closed terminal,
// the end of the desktop session) and the session manager's own request all end the
// program the way "Выход" does: the message loop ends and the normal program end runs
// (the device-link thread stopped, settings written back, window placement saved, the
// database's WAL journal written into the database file).
//
// A signal handler may do next to nothing, so it writes the signal's number into a pipe;
// the notifier reads it on the user-interface thread and emits terminationRequested.
namespace shell {

class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    // Installs the handlers (one object per program); with endLoop the object itself
    // ends the application's message loop when a request arrives.
    explicit TerminationSignals(bool endLoop = true, QObject *parent = nullptr);
    ~TerminationSignals() override;

    bool installed() const { return m_notifier != nullptr; }
    // A request arrived (also one that came before the message loop ran: the program
    // then ends without entering it).
    bool requested() const { return m_requested; }

signals:
    // sig: the signal's number, 0 for the session manager's request.
    void terminationRequested(int sig);

private:
    void readSignal();
    void request(int sig);

    QSocketNotifier *m_notifier = nullptr;
    bool m_endLoop;
    bool m_requested = false;
};

}   // namespace shell
