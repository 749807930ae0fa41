#pragma once
#include "database/dbcursor.h"

#include <QHash>
#include <QObject>
#include <QPair>
#include <QSqlQuery>
#include <QVector>
#include <functional>
#include <optional>

namespace vdb {
class JournalModel;
}

// The configuration data module: the cursors of the configuration and reference tables
// and the rules that keep their rows consistent. Lives on the user-interface thread for
// the whole run; usable without any window (windows plug in through the hooks below).
//
// Master/detail: dbKraits holds the crates of the current dbNets row; dbComplects
// and dbSynch the rows of the current dbKraits row. Moving a
// master re-reads its details.
class Tdm : public QObject
{
    Q_OBJECT
public:
    explicit Tdm(QObject *parent = nullptr);
    ~Tdm() override;

    // Opens the database (creating it when missing), runs the start statement of the
    // module and opens every cursor. Returns the error text, empty on success.
    QString open(const QString &databaseFile = QString());
    QString connectionName() const { return m_conn; }
    QSqlDatabase database() const;

    // Cursors, named after their tables.
    vdb::DbCursor *dbNets = nullptr;        // order onName (case-insensitive), Name editable
    vdb::DbCursor *dbKraits = nullptr;      // crates of the current network
    vdb::DbCursor *dbComplects = nullptr;   // kits of the current crate (board, kit order)
    vdb::DbCursor *dbSynch = nullptr;       // sync sources of the current crate (OrderLaw order)
    vdb::DbCursor *dbBoardTypes = nullptr;
    vdb::DbCursor *dbValidTypes = nullptr;
    vdb::DbCursor *dbSyncSource = nullptr;
    vdb::DbCursor *dbNetsView = nullptr;     // read-only views for the current-states window
    vdb::DbCursor *dbKraitsView = nullptr;   // crates of dbNetsView's current network

    // Switches the board-type cursor's filter "type<1000" on or off (board selectors).
    void setBoardTypeSelection(bool on);

    // --- Operations of the module ---
    void refreshAll();
    // Posts every cursor in edit or insert state; false with the error text in *error.
    bool postAll(QString *error = nullptr);
    // true when Res n = t for some trunk n != t of the current crate.
    bool trunkIsReserve(int t) const;
    // true when the device (index 0..20) of crate K has bridged channels.
    bool deviceInMatrix(int krait, int device);
    // Frees device d of crate K in the bridges and connections; re-reads both cursors.
    QString releaseDevice(int krait, int device);
    // The slot-change handler for Sheet1..16 / Used1..5 of the current crate. It runs by
    // itself when a Sheet field is set (after the new value is in the row); the boards
    // window calls it for a trunk check box before Used n takes its new value. Returns
    // false when the operator refused (a refused Sheet change is undone).
    bool slotChange(const QString &field);

    // Network operations for the networks window. addNet asks "Добавить сеть?" and
    // posts a new row (returns its key, or 0 when refused); renameNet posts a new name
    // for the current network; deleteNet asks and deletes the current network with its
    // crates and their rows (journal rows stay).
    int addNet(const QString &name = QString());
    bool renameNet(const QString &name);
    bool deleteNet();
    bool locateNet(int net) { return dbNets->locate("Net", net); }
    bool locateKrait(int krait) { return dbKraits->locate("Krait", krait); }

    // Crate operations (the crate list calls these, or works on dbKraits directly).
    int addKrait(const QString &name = QString());   // 0 when refused
    bool deleteKrait();

    // The scratch query: statements of the configuration windows, values bound.
    QString exec(const QString &sql, const QVariantList &values = {});
    qint64 scalar(const QString &sql, const QVariantList &values = {});
    QSqlQuery query(const QString &sql, const QVariantList &values = {});

    // Start-up reset of the monitoring state flags ("state=0" for every crate). On a
    // server the device link resets the crates of each network it takes instead (the
    // other stations' crates keep theirs).
    QString resetMonitorStates();
    // On a server: the station that monitors each network, by Nets.Net ("user@machine";
    // networks nobody monitors are absent). Nothing on SQLite, where this station alone
    // monitors.
    std::optional<QHash<int, QString>> netMonitors();
    // Crates of all networks, and those of them marked for monitoring.
    struct KraitCounts
    {
        int all = 0;
        int monitored = 0;
    };
    KraitCounts kraitCounts();

    // Baud-rate list of type-10 boards: (Id, Name), Id -1..8.
    const QVector<QPair<int, QString>> &baudRates() const { return m_baudRates; }
    QString baudRateName(int id) const;

    // Lookups of the reference tables (cached at open and on refreshAll).
    QString boardFullName(int type) const;
    QString boardShortName(int type) const;
    int boardCapacity(int type) const;
    int boardDefComplType(int type) const;
    QString complShortName(int type) const;
    QString complName(int type) const;
    bool complSignalling(int type) const;
    int complCapacity(int type) const;
    QString syncSourceName(int source) const;

    // Hooks for windows (all optional).
    std::function<bool()> crateListVisible;      // crate deletion only while shown
    std::function<bool()> boardsWindowVisible;   // re-run of its show logic after markers
    std::function<void()> boardsWindowShow;
    std::function<bool()> currentStatesVisible;   // dbKraitsView moves re-run its show
    std::function<void()> currentStatesShow;
    // The alerts window's journal browse, re-read when crates change (optional).
    void setJournalModel(vdb::JournalModel *j) { m_journal = j; }

signals:
    // The networks cursor changed (the networks window enables "Настройка" when
    // dbNets has rows).
    void netsChanged();
    // The crates cursor changed (the crate list re-enables its menu).
    void kraitsChanged();

private:
    void setupCursors();
    void setupNets();
    void setupKraits();
    void setupComplects();
    void setupSynch();
    void setupViews();
    void loadLookups();
    void followNet();
    void followKrait();
    void followNetsView();
    bool recomputeMarkers();
    bool appendKits(int krait);
    QVariant kraitCalc(int row, const QString &field) const;
    QVariant complectCalc(int row, const QString &field) const;
    bool validateKrait(const QString &field, const QVariant &v);
    bool validateComplect(const QString &field, const QVariant &v);
    bool checkSignalling();

    QString m_conn;
    vdb::JournalModel *m_journal = nullptr;
    bool m_insertFlag = false;
    QVector<QPair<int, QString>> m_baudRates;
    struct BoardType
    {
        QString fullName, shortName;
        int capacity = 0, defComplType = 0;
    };
    struct ComplType
    {
        QString name, shortName;
        int capacity = 0;
        bool signalling = false;
    };
    QHash<int, BoardType> m_boardTypes;
    QHash<int, ComplType> m_complTypes;
    QHash<int, QString> m_syncSources;
};
