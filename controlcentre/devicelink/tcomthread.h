#pragma once
#include "linkui.h"
#include "trunkstate.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QThread>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>

class QObject;
class TLineIo;
class Tmdm;

// Failure inside a turn of the worker. With a text it is shown as an error box; without
// one it is the silent abort that ends an exchange when the thread is asked to stop.
struct ELinkAbort
{
    QString text;
};

// Message box flags of ReportMessage.
enum TMbFlags : int { mbNoIcon = 0, mbIconError = 16, mbIconInformation = 64 };

// The device-link thread: owns the line to the crates, runs the request a window posts
// into its one-slot mailbox, and watches the monitored crates on idle turns.
//
// Windows write the parameters of a request (setters below) and post the code last with
// RequestMode. Everything the worker changes in a window runs through synchronize() on
// the user-interface thread; the worker never blocks on a message box except the one
// line-opening box that must hold it ("Плохая связь!!!").
class TCOMThread : public QThread
{
    Q_OBJECT
public:
    // Request codes handled here or posted by windows.
    enum : int {
        rqIdle = 0, rqOpenLine = 1, rqCurrentStates = 4, rqWriteSerial = 5, rqLoopQuery = 6,
        rqLoopSet = 7, rqSendFile = 9, rqClearJournal = 10, rqLogStart = 11, rqLogStop = 12,
        rqLogPoll = 13, rqHideJournal = 14, rqKitTest1 = 15, rqKitTest2 = 16, rqKitTest3 = 17,
        rqEthernet = 18, rqReadConfig = 21, rqBoardTest = 22, rqReserve = 23, rqTrace = 102,
    };

    // databaseFile: the SQLite file the worker opens its own connection to.
    // uiContext: an object living on the user-interface thread (the main window or the
    // application) through which synchronize() reaches that thread.
    explicit TCOMThread(const QString &databaseFile, QObject *uiContext = nullptr, QObject *parent = nullptr);
    ~TCOMThread() override;

    TLinkUi ui;

    // Mailbox.
    std::atomic<int> NextMode{0};
    std::atomic<int> CurrentMode{0};
    std::atomic<int> SavedMode{0};
    void RequestMode(int code, bool keep = false);
    void ReturnToSavedMode();

    // Line state.
    std::atomic<bool> LineOpen{false};
    std::atomic<int> CurrentNet{0};
    std::atomic<int> MonitorCursor{0};

    // Request parameters.
    void setTargetSerial(const QString &serial);
    QString targetSerial() const;
    QString activeSerial() const { return m_activeSerial; }   // worker side, this turn's serial

    // Current states (request 4): listed trunks in ascending order, and the reset mask
    // with its handshake. The window raises ResetMaskBusy, waits 100 ms, edits the mask
    // and lowers the flag; the worker touches the mask only while the flag is down.
    void setStateTrunks(const QVector<int> &trunks);
    QVector<int> stateTrunks() const;
    std::atomic<bool> ResetMaskBusy{false};
    void setResetMask(const QString &mask);
    QString resetMask() const;
    // The window's reset buttons: the whole handshake, blocking the caller ~100 ms.
    void requestReset(int trunk);   // 1..5, or 0 for all five

    // Transfers (request 9).
    std::atomic<int> TransferKind{0};
    std::atomic<int> TransferAddress{0};
    std::atomic<int> TransferLength{0};
    QByteArray TransferBuffer;     // 500000 bytes; written by a window only before it posts 9

    // Requests of other windows: a handler for a code of the table that is not done here.
    // It runs on the worker; the no-line rule of the code is checked before it is called
    // (handlers that need another one check LineOpen themselves).
    using THandler = std::function<void(TCOMThread &)>;
    void setHandler(int code, THandler h);

    // Worker side, for handlers.
    // Runs fn on the user-interface thread and waits for it; aborts silently when a stop
    // is requested while it waits, so it can never deadlock with stopAndWait().
    void synchronize(const std::function<void()> &fn);
    // Queues a message box; never waits.
    void ReportMessage(const QString &text, const QString &caption, int flags);
    // One exchange: returns 10 (accepted reply in reply()), 11 or 14.
    int SendPacket(const QString &dest, int command, const QByteArray &data = QByteArray(), int timeout = 0,
                   int delay = 0);
    void PostPacket(const QString &dest, int command, const QByteArray &data = QByteArray());
    int ReceiveReply();
    int replyCommand() const;
    QByteArray replyData() const;
    QSqlDatabase &db() { return m_db; }
    Tmdm *mdm() const { return m_tmdm; }
    // Error of the monitoring data module's opening (the thread is then not usable).
    QString openError() const { return m_openError; }
    // Serial per-byte input time-out in force (written back to "program.ini" at the end).
    int inputTimeout() const { return m_inputTimeout; }
    bool stopRequested() const { return m_stop.load(); }
    const std::atomic_bool *stopFlag() const { return &m_stop; }
    void checkStop() const;   // throws the silent abort when a stop is requested

    // User-interface side: stop the worker and wait for it while serving its calls.
    // Returns false when it did not end within timeoutMs (negative: wait as long as it
    // takes; a call the worker made may be a box the operator still has to close).
    bool stopAndWait(int timeoutMs = -1);

    // Monitoring polls finished (answered or not), the time they took in all, and the
    // part of it spent in exchanges with the crate; for benchmarks and tests.
    std::atomic<qint64> pollCount{0};
    std::atomic<qint64> pollNanos{0};
    std::atomic<qint64> exchangeNanos{0};

protected:
    void run() override;

private:
    friend class TLineIo;

private:
    void turn();
    void dispatch(int code);
    bool needLine(bool report = true);
    void idleWait();

    // Line opening and discovery.
    void requestOpenLine();
    bool openLine();
    bool openSerial();
    bool openEthernet();
    int probeNetworks(int net);
    void identify();
    QString serialFromReply() const;
    void setTray(TTraySet set);

    // Monitoring.
    void monitoringStep();
    bool monitoringAllowed();
    int nextCrate();
    void pollCrate(int key);
    void noAnswer(int key);

    // Requests.
    void requestCurrentStates();
    void requestSendFile();
    // Requests 10 and 14: one statement of the monitoring data module on the journal.
    void journalRequest(bool (Tmdm::*statement)());
    void requestWriteSerial();

    // Database of the worker.
    QSqlQuery exec(const QString &sql, const QVariantList &values = {});
    int krait(const QString &serial);
    bool resolveUdp(const QString &serial, QString *host, quint16 *port, bool *local);

    QString m_databaseFile;
    QSqlDatabase m_db;
    QObject *m_uiContext;

    mutable QMutex m_lock;                    // guards the string/list parameters below
    QString m_targetSerial;
    QVector<int> m_stateTrunks;
    QString m_resetMask = QStringLiteral("00000");
    QString m_activeSerial;

    QHash<int, THandler> m_handlers;
    int m_passCount = 3;                       // Monitoring/PassCount, read when the thread starts
    int m_stateFailures = 0;                   // request 4
    QSet<int> m_silent;                        // crates in an outage (one event-6 row each)
    QString m_probeAddress;                    // network discovery
    std::unique_ptr<TLineIo> m_io;
    std::atomic_bool m_stop{false};
    Tmdm *m_tmdm = nullptr;
    QString m_openError;
    bool m_serialLine = true;                  // interface of the last line opening
    std::atomic<int> m_inputTimeout{1000};
};
