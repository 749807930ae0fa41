#pragma once
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QObject>
#include <QSqlDatabase>
#include <QAbstractTableModel>
#include <QString>
#include <QVector>
#include <array>
#include <deque>

// The monitoring data module. Created on the user-interface thread (by the device-link
// thread's constructor); its journal browse and lookups belong to that thread. The
// monitoring statements may be called from any thread: each thread gets a connection of
// its own, opened on first use (closeThreadConnection() when the thread ends).
class Tmdm : public QObject
{
    Q_OBJECT
public:
    explicit Tmdm(QObject *parent = nullptr);
    ~Tmdm() override;

    // Opens the browse connection and the cursors and resets every MonitorData row to
    // "nothing known yet". Returns the error text (the module is then unusable).
    QString open(const QString &databaseFile = QString());

    // --- Statements of the device link (calling thread's connection, values bound) ---
    QSqlDatabase threadDb();
    void closeThreadConnection();
    QString lastError() const { return m_lastError; }

    // One transaction per monitoring poll; `when` is the poll's time (its rows carry it).
    bool beginPoll(const QDateTime &when = QDateTime::currentDateTime());
    bool commitPoll();
    void rollbackPoll();

    // Network of the crate with this serial number (0 when none); name in *netName.
    int netOfSerial(const QString &serNo, QString *netName = nullptr);
    // Network of a crate (0 when none).
    int netOfKrait(int krait);
    // Networks that have crates with addresses but did not answer the discovery (empty
    // Nets.IP).
    bool unreachableNets(QVector<int> &nets);
    // Key of the crate with this serial number (0 when none).
    int kraitOfSerial(const QString &serNo);
    // Next crate of the network with Monitor true after `after`, wrapping to the first;
    // 0 when the network has none.
    int nextMonitoredKrait(int net, int after);

    // Next monitored crate of any network that answered the Ethernet discovery (non-empty
    // Nets.IP) after `after`, wrapping to the first; 0 when there is none.
    int nextReachableKrait(int after);

    // UDP address of a crate: its own IP and port and the address of its network.
    // False when no crate has this serial number.
    struct CrateAddress
    {
        QString ip, netIp;
        quint16 port = 0;
    };
    bool crateAddress(const QString &serNo, CrateAddress &a);

    // Ethernet discovery: the crates with an address, per network (net 0: every network),
    // in the order they are probed; the network addresses forgotten before and recorded
    // for each network that answers; the names of the networks that did.
    struct ProbeCandidate
    {
        int net = 0;
        QString serNo, ip;
    };
    bool probeCandidates(int net, QVector<ProbeCandidate> &out);
    bool forgetNetAddresses(int net);
    bool setNetAddress(int net, const QString &ip);
    bool reachableNetNames(QStringList &names);

    // A confirmed write of the settings image or of the cross-connect image.
    bool markSettingsWritten(const QString &serNo);
    bool markMatrixWritten(const QString &serNo);

    struct TrunkState
    {
        bool used = false, err = false, sErr = false, cErr = false, crc4En = false, crc4Err = false;
        // Last stored Sync, SSync, CSync, CRCSync, CRCTx, CRCRx (NULL read as 0).
        std::array<int, 6> last{};
        int lastTick = 0;
    };
    struct KraitState
    {
        int krait = 0;
        QString serNo, name;
        int state = 0;
        std::array<TrunkState, 5> trunks;
    };
    // Reads a crate with its MonitorData row; false when no such pair exists.
    bool readKraitState(int krait, KraitState &s);

    // First poll of a trunk since start: stores the running time and, when
    // markPolled, state=1 and opmodestart (text "yyyy-mm-dd hh:nn:ss").
    bool storeFirstPoll(int krait, int trunk, quint32 runningTime, bool markPolled, const QDateTime &when);
    // Stores the six new counter values of a trunk.
    bool storeCounters(int krait, int trunk, const std::array<int, 6> &values);
    // The crate answered a state poll at `when` (MonitorData.LastAnswer, UTC text).
    bool storeAnswer(int krait, const QDateTime &when);

    // Journal rows (dates as day numbers).
    bool insertStartRow(int krait, int trunk, const QDateTime &when);   // event 3
    bool insertResetRow(int krait, int trunk, const QDateTime &when);   // event 5
    bool insertNoAnswerRow(int krait, const QDateTime &when);           // event 6, no trunk
    bool insertEventRow(int krait, int trunk, const std::array<int, 6> &events, const std::array<int, 6> &values,
                        const QDateTime &when);

    // Alerts window "Очистить": hides every journal row from the browse.
    bool hideJournal();
    // Statistics journal clean-up: keeps, per crate and trunk, the newest row carrying
    // event 3 or 5, deletes the rest, then hides what remains.
    bool clearJournal();

    // Start-of-run resets outside the module's creation.
    bool resetStates();   // state=0 of every crate

    // The reset run at creation (also callable again). On a server it is left to the
    // taking of each network (claim below): other stations' crates keep their state.
    QString resetMonitorData();

    // --- Several stations on one server (PostgreSQL; on SQLite this station does all) ---
    // The ring functions above give only crates of networks this station monitors. A
    // network is taken with an advisory lock on the calling thread's connection when no
    // other station holds it; taking it starts its crates afresh (state 0, no stored
    // counters, as at program start). A network another station holds is tried again
    // after `seconds` (the device link's [Monitoring] ReprobeSeconds).
    void setClaimRetry(int seconds) { m_claimRetryMs = qint64(qMax(1, seconds)) * 1000; }
    // true when this station monitors the network now (taking it when it is free and its
    // try is due).
    bool monitorsNet(int net);
    QVector<int> claimedNets() const;

    // Server faults. A connection found broken (the server restarted, the network went
    // away) makes the module work from what it last read (the ring, the crates' states
    // and addresses) and keep the monitoring writes of every poll in memory, the oldest
    // dropped beyond the limit; it connects again with a growing pause (1 s doubling up
    // to 30 s), takes its networks again and writes what it kept, poll by poll, each in
    // its own transaction. A network another station took meanwhile keeps that
    // station's rows: of this station's kept polls of it only the journal rows of polls
    // before that station's first poll of the crate are written.
    bool serverLost() const { return m_lost; }
    struct Backlog
    {
        int waiting = 0;      // polls kept for writing
        qint64 dropped = 0;   // polls given up: beyond the limit, or covered by another station
    };
    Backlog backlog() const;
    void setBacklogLimit(int polls) { m_backlogLimit = qMax(1, polls); }
    // Connects again when the pause has passed and writes what was kept; true when the
    // server is reachable now.
    bool reachable();

private:
    // One statement of the monitoring (MonitorData or the journal), kept with the poll it
    // belongs to until its transaction has committed.
    struct KeptStatement
    {
        QString sql;
        QVariantList values;
        bool journal = false;
    };
    struct KeptPoll
    {
        int krait = 0;
        int net = 0;
        QDateTime when;
        qint64 txid = 0;   // sent for commit with this transaction id; outcome unknown
        bool offline = false;
        bool journal = false;
        QVector<KeptStatement> statements;
    };
    struct RingEntry
    {
        int krait = 0;
        int net = 0;
    };

    bool run(const QString &sql, const QVariantList &values);
    // The device link's statements are prepared once per connection and run again with
    // new values: on a server each statement is then one round trip, not three
    // (prepare, run, deallocate). Other threads' calls prepare each time.
    QSqlQuery *prepared(const QString &sql);
    bool execute(QSqlQuery &q, const QString &sql, const QVariantList &values);
    void dropPrepared();
    // A statement of the monitoring: run in the poll's transaction (its own when no poll
    // is open) and kept for writing later when the server cannot be reached.
    bool monitoringWrite(const QString &sql, const QVariantList &values, bool journal, int krait);
    bool insertUniformRow(int krait, int trunk, int event, const QDateTime &when);
    QString ensureIndexes();
    bool onServer();
    // The notification of a journal change, inside the transaction open now.
    bool notifyJournal(QSqlDatabase &db, const char *kind, int net, qint64 *txid = nullptr);
    bool hideRows();
    // After a failed statement: true when it failed because the connection broke (the
    // module is then offline).
    bool lostNow();
    void keep(KeptPoll &&poll);
    bool writeKept();
    bool ring(const QString &sql, const QVariantList &values, int key, QVector<RingEntry> &out);
    int nextInRing(const QVector<RingEntry> &ring, int after);
    qint64 nowMs() const;

    QString m_file;
    QString m_uiConn;
    QString m_lastError;
    QMutex m_connLock;
    QStringList m_threadConns;   // connections opened by other threads

    // Server faults and stations (the device link's thread).
    bool m_lost = false;
    qint64 m_nextAttempt = 0;
    qint64 m_pause = 1000;
    int m_backlogLimit = 100000;
    qint64 m_dropped = 0;
    std::deque<KeptPoll> m_kept;
    KeptPoll m_poll;
    bool m_inPoll = false;
    qint64 m_claimRetryMs = 60000;
    QHash<int, bool> m_claimed;               // net -> held (false: held before the connection broke)
    QHash<int, qint64> m_claimTried;          // net -> nowMs() of the last try
    QHash<int, QVector<RingEntry>> m_rings;   // last ring read, by query
    QHash<int, int> m_kraitNet;
    QHash<int, KraitState> m_states;   // last state read or written, by crate
    QHash<int, QString> m_ownStart;    // opmodestart this station wrote, by crate
    QHash<QString, CrateAddress> m_addresses;
    int m_server = -1;                      // 1 on a PostgreSQL server, 0 on SQLite, -1 not known yet
    QHash<QString, QSqlQuery> m_prepared;   // the device link's thread only
};
