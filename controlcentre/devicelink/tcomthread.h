#pragma once
#include "linkui.h"
#include "requests.h"
#include "trunkstate.h"

#include "common/messages.h"
#include "crateproto/link.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QThread>
#include <QVector>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class Tmdm;

namespace devicelink {

class LineIo;

// Failure inside a turn of the worker. With a text it is shown as an error box; without
// one it is the silent abort that ends an exchange when the thread is asked to stop.
struct LinkAbort
{
    QString text;
};

}   // namespace devicelink

// The device-link thread: owns the line to the crates, runs the requests windows post,
// and watches the monitored crates on idle turns.
//
// Requests wait in a queue (a mutex and a wait condition): a repeating request stays
// current until another one is posted, a one-shot request posted while another runs
// waits its turn, and request 0 is idle. The worker sleeps while there is nothing to do
// and the monitoring may not run.
//
// The worker tells the windows what happened through the signals below; any window may
// connect at any time (the connections are queued onto the user-interface thread). What
// the worker must know of the user interface is a snapshot the windows keep up to date.
class TCOMThread : public QThread
{
    Q_OBJECT
public:
    using Rq = devicelink::Rq;
    using Request = devicelink::Request;

    // databaseFile: the SQLite file the worker opens its own connection to.
    // uiContext: an object living on the user-interface thread through which synchronize()
    // reaches that thread (the application by default).
    explicit TCOMThread(const QString &databaseFile, QObject *uiContext = nullptr, QObject *parent = nullptr);
    ~TCOMThread() override;

    // ---- requests (any thread) ----
    // Posts a request. keep: when it is done, return to the request current now.
    // A request to a crate whose serial number is not exactly six digits is refused
    // with a message and not posted: false.
    bool RequestMode(const Request &request, bool keep = false);
    bool RequestMode(Rq code, bool keep = false);
    // Names the crate of a serial number for the refusal (called on the posting thread);
    // a request that carries a name keeps it.
    void setCrateNamer(std::function<QString(const QString &serial)> namer) { m_crateNamer = std::move(namer); }
    void ReturnToSavedMode();
    // Code of the request running now (Idle between requests).
    Rq currentMode() const;

    // ---- what the worker knows of the user interface (any thread) ----
    struct UiSnapshot
    {
        bool serialInterface = true;     // preferences: "COM-порт" (default) or "Ethernet"
        QString portName;                // preferences: chosen port, blanks trimmed
        bool monitoringAllowed = true;   // the program sits in the tray, no editing window shown
        // Set while a transfer of the board file window runs: the address typed there
        // (empty when invalid) takes the place of the normal lookup.
        std::optional<QString> loaderHost;
    };
    void setInterface(bool serial, const QString &portName);
    void setMonitoringAllowed(bool allowed);
    void setLoaderHost(const std::optional<QString> &host);
    UiSnapshot uiSnapshot() const;

    // ---- requests of other subsystems ----
    // A handler runs a request code of the table that is not done here, on the worker,
    // with the request as posted. The line rule of the code is checked before it is
    // called. Set handlers before the thread starts.
    using Handler = std::function<void(TCOMThread &, const Request &)>;
    void setHandler(Rq code, Handler h);

    // ---- worker side, for handlers ----
    // What follows the request running now: it stays current (repeating), the worker
    // goes idle, or returns to the request saved when it was posted.
    enum class Then { Stay, Idle, Saved, Next };
    void setThen(Then then);
    // The request running now goes on as another code with the same parameters
    // (request 11 of the channel log continues as its poll, 13).
    void setThenCode(Rq code);
    // A repeating request with nothing to do this turn: wait until a request is posted
    // or ms have passed.
    void waitForPost(int ms) { sleepUntilPosted(ms); }
    // Runs fn on the user-interface thread and waits for it (questions to the operator,
    // modal boxes); aborts silently when a stop is requested while it waits.
    void synchronize(const std::function<void()> &fn);
    // Queues a message box; never waits.
    void ReportMessage(const QString &text, const QString &caption, common::msg::Icon icon);
    // One exchange: Ok (accepted reply in reply*()), Timeout or NoValidReply.
    crateproto::Result SendPacket(const QString &dest, crateproto::Command command,
                                  const QByteArray &data = QByteArray(), int timeout = 0, int delay = 0);
    void PostPacket(const QString &dest, crateproto::Command command, const QByteArray &data = QByteArray());
    // Read-back of a crate's area into *out (whole blocks); a failure the crate caused
    // is reported here, false tells the caller the image is not to be used.
    bool fetchFile(const QString &dest, devicelink::TransferKind kind, quint32 address, int length, QByteArray *out,
                   const crateproto::ProgressFn &progress);
    crateproto::Result ReceiveReply();
    quint8 replyCommand() const;
    bool replyIs(crateproto::Command c) const { return replyCommand() == crateproto::code(c); }
    bool replyIs(crateproto::Reply r) const { return replyCommand() == crateproto::code(r); }
    QByteArray replyData() const;
    Tmdm *mdm() const { return m_tmdm; }
    bool lineOpen() const { return m_lineOpen.load(); }
    int currentNet() const { return m_currentNet.load(); }
    bool stopRequested() const { return m_stop.load(); }
    const std::atomic_bool *stopFlag() const { return &m_stop; }
    void checkStop() const;   // throws the silent abort when a stop is requested

    // Error of the monitoring data module's opening (the thread is then not usable).
    QString openError() const { return m_openError; }
    // Serial per-byte input time-out in force (written back to "program.ini" at the end).
    int inputTimeout() const { return m_inputTimeout; }

    // User-interface side: stop the worker and wait for it while serving its calls.
    // Returns false when it did not end within timeoutMs (negative: wait as long as it
    // takes; a call the worker made may be a box the operator still has to close).
    bool stopAndWait(int timeoutMs = -1);

    // Monitoring polls finished (answered or not), the time they took in all, and the
    // part of it spent in exchanges with the crate; for benchmarks and tests.
    std::atomic<qint64> pollCount{0};
    std::atomic<qint64> pollNanos{0};
    std::atomic<qint64> exchangeNanos{0};

signals:
    // Tray icon: normal or fault set, cycling or still; whether it reacts to the mouse.
    void trayState(devicelink::TraySet set, bool cycling);
    void trayReacts(bool reacts);
    // The crates in an outage (not answering since their last poll), by key.
    void silentCratesChanged(const QVector<int> &kraits);
    // The database server: lost (the monitoring goes on, its rows kept in memory), the
    // polls waiting to be written and those given up.
    void databaseState(bool lost, int waitingPolls, qint64 droppedPolls);
    // The first line opening has ended (the splash window closes).
    void lineOpeningDone();
    // Ethernet discovery: names of the networks that answered.
    void networksFound(const QStringList &names);
    // An error of the monitoring cycle (the alerts window raises its alarm).
    void alert();
    // Rows were added to the journal (or hidden or deleted).
    void journalRowsAdded();
    void journalChanged();
    // Current states of the crate of request 4, and the end of its polling.
    void currentStates(const devicelink::CurrentStatesData &data);
    void currentStatesLost();
    // Request 9: the window of a transfer kind is disabled while its transfer runs, and
    // the transfer's progress and outcome.
    void transferEnabled(devicelink::TransferKind kind, bool enabled);
    void transferProgress(devicelink::TransferKind kind, const crateproto::Progress &progress);
    void transferFinished(devicelink::TransferKind kind, crateproto::TransferOutcome outcome);
    // A message box the worker queued.
    void message(const QString &text, const QString &caption, common::msg::Icon icon);

protected:
    void run() override;

private:
    void turn();
    Request takeRequest();
    void finishTurn(Rq code);
    void dispatch(const Request &r);
    bool needLine(bool report = true);
    // Waits up to ms for a request to be posted (or the stop); true when one waits.
    bool sleepUntilPosted(int ms);

    // Line opening and discovery.
    void requestOpenLine();
    bool openLine();
    bool openSerial();
    bool openEthernet();
    int probeNetworks(int net);
    void identify();
    QString serialFromReply() const;
    void setTray(devicelink::TraySet set);
    bool resolveUdp(const QString &serial, QString *host, quint16 *port, bool *local);

    // Monitoring.
    bool monitoringStep();
    int nextCrate();
    void pollCrate(int key);
    void noAnswer(int key);
    QVector<int> silentCrates() const;
    void reprobeNetworks();
    void showNetworkState();
    void showDatabaseState();

    // Requests.
    void requestCurrentStates(Request &r);
    void requestSendFile(const Request &r);
    // What the operator reads about a transfer or read-back that ended so.
    void reportTransfer(crateproto::TransferOutcome outcome, const QString &exceptionText = QString());
    // Requests 10 and 14: one statement of the monitoring data module on the journal.
    void journalRequest(bool (Tmdm::*statement)());
    void requestWriteSerial(const Request &r);

    QString m_databaseFile;
    QObject *m_uiContext;

    // Queue and snapshot.
    // Standard mutex and condition variable: the thread sanitizer sees them whole.
    mutable std::mutex m_lock;
    std::condition_variable m_posted;
    std::deque<Request> m_queue;
    Request m_current;   // worker's copy of the request current now
    Request m_saved;     // where `keep` returns
    std::atomic<int> m_currentCode{0};
    UiSnapshot m_ui;
    Then m_then = Then::Stay;
    Rq m_thenCode = Rq::Idle;

    QHash<int, Handler> m_handlers;
    std::function<QString(const QString &)> m_crateNamer;
    int m_passCount = 3;         // Monitoring/PassCount, read when the thread starts
    int m_reprobeSeconds = 60;   // Monitoring/ReprobeSeconds: unreachable networks
    // Monitoring/CratePeriod: least time from one poll of a crate to its next in the ring
    // (ms). A ring whose round takes longer (many, slow or silent crates) never waits.
    int m_cratePeriod = 1000;
    QHash<int, qint64> m_lastPoll;   // crate key -> m_clock ms of its last poll
    // Monitoring/StatesPeriod: least time from one poll of request 4 to the next (ms).
    int m_statesPeriod = 300;
    qint64 m_lastReprobe = 0;   // ms since m_clock of the last probe of them
    QElapsedTimer m_clock;
    int m_stateFailures = 0;       // request 4
    QSet<int> m_silent;            // crates in an outage (one event-6 row each)
    QString m_monitoringFailure;   // the failure of the monitoring already reported
    struct DatabaseShown
    {
        bool lost = false;
        int waiting = 0;
        qint64 dropped = 0;
    } m_databaseShown;               // what databaseState last said
    bool m_closedLineSaid = false;   // a repeating request was told the port is closed
    static constexpr int MonitoringRetryMs = 3000;
    QString m_probeAddress;   // network discovery
    std::unique_ptr<devicelink::LineIo> m_io;
    std::atomic_bool m_stop{false};
    std::atomic_bool m_lineOpen{false};
    std::atomic<int> m_currentNet{0};
    int m_monitorCursor = 0;
    bool m_trayFault = false;
    Tmdm *m_tmdm = nullptr;
    QString m_openError;
    bool m_serialLine = true;   // interface of the last line opening
    std::atomic<int> m_inputTimeout{1000};
};
