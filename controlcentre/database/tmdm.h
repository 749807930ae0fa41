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

    bool beginPoll();   // one transaction per monitoring poll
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

    // The reset run at creation (also callable again).
    QString resetMonitorData();

private:
    bool run(const QString &sql, const QVariantList &values);
    bool insertUniformRow(int krait, int trunk, int event, const QDateTime &when);
    QString ensureIndexes();

    QString m_file;
    QString m_uiConn;
    QString m_lastError;
    QMutex m_connLock;
    QStringList m_threadConns;   // connections opened by other threads
};
