#pragma once
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQueryModel>
#include <QString>
#include <QVector>
#include <array>

// The monitoring journal browse: visible journal rows, newest first, with the event and
// crate names and the value texts resolved. Columns: the table's own fields, then
// seName, sseName, cseName, crcseName, crcteName, crcreName, KraitName, SyncVal,
// SSyncVal, CSyncVal, crcsyncval, crctxval, crcrxval. EventDate is shown as a date-time.
class TJournalModel : public QSqlQueryModel
{
    Q_OBJECT
public:
    using QSqlQueryModel::QSqlQueryModel;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
    // Column of a field by name (case-insensitive), -1 when unknown.
    int fieldColumn(const QString &name) const;
    // Value of a field of a row, calculated texts included.
    QVariant value(int row, const QString &name) const;
    static const QStringList &calcColumns();
};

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

    // Journal browse (user-interface thread).
    TJournalModel *dbJournal() const { return m_journal; }
    // Re-reads the journal browse and the lookups (user-interface thread).
    void refreshAll();

    // Lookups.
    QString eventName(int event) const;
    QString kraitName(int krait) const;

    // Value text of a journal pair: empty when event < 0 or value >= 65535 (or NULL),
    // else the value in decimal.
    static QString valueText(const QVariant &event, const QVariant &value);

    // --- Statements of the device link (calling thread's connection, values bound) ---
    QSqlDatabase threadDb();
    void closeThreadConnection();
    QString lastError() const { return m_lastError; }

    bool beginPoll();    // one transaction per monitoring poll
    bool commitPoll();
    void rollbackPoll();

    // Network of the crate with this serial number (0 when none); name in *netName.
    int netOfSerial(const QString &serNo, QString *netName = nullptr);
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

    // Journal rows (dates as day numbers).
    bool insertStartRow(int krait, int trunk, const QDateTime &when);     // event 3
    bool insertResetRow(int krait, int trunk, const QDateTime &when);     // event 5
    bool insertNoAnswerRow(int krait, const QDateTime &when);             // event 6, no trunk
    bool insertEventRow(int krait, int trunk, const std::array<int, 6> &events,
                        const std::array<int, 6> &values, const QDateTime &when);

    // Alerts window "Очистить": hides every journal row from the browse.
    bool hideJournal();
    // Statistics journal clean-up: keeps, per crate and trunk, the newest row carrying
    // event 3 or 5, deletes the rest, then hides what remains.
    bool clearJournal();

    // Start-of-run resets outside the module's creation.
    bool resetStates();      // state=0 of every crate

    // The reset run at creation (also callable again).
    QString resetMonitorData();

private:
    bool run(const QString &sql, const QVariantList &values);
    bool insertUniformRow(int krait, int trunk, int event, const QDateTime &when);
    void loadLookups();

    QString m_file;
    QString m_uiConn;
    TJournalModel *m_journal = nullptr;
    QHash<int, QString> m_events;
    QHash<int, QString> m_kraits;
    QString m_lastError;
    QMutex m_connLock;
    QStringList m_threadConns;   // connections opened by other threads
};
