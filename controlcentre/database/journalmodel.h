#pragma once
#include <QAbstractTableModel>
#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>
#include <array>
#include <functional>

namespace vdb {

// The monitoring journal browse: visible journal rows, newest first, with the event and
// crate names and the value texts resolved. Columns: the table's own fields, then seName,
// sseName, cseName, crcseName, crcteName, crcreName, KraitName, SyncVal, SSyncVal,
// CSyncVal, crcsyncval, crctxval, crcrxval. EventDate is shown as a date-time.
//
// "Newest" is the order in which the rows were written (Id, descending), not EventDate:
// the time of day of the machine may go back (a clock set back, the autumn change of
// time), and the first row must still be the latest event, in the live browse and after
// a reload alike.
//
// The browse is read in pages as the view scrolls (every read is a complete statement, so
// no read snapshot stays open), and kept current incrementally: rows written after the
// last read (a higher Id) are added at the top by fetchNew(); reload() starts over after
// rows were hidden or deleted. While the journal grows at the top the browse holds a
// bounded number of rows: the oldest ones are let go and read again from the database
// when the view scrolls down to them.
//
// On a PostgreSQL server the browse listens on its own connection for the journal's
// notifications (journalnotify.h): rows committed by any station (this one's worker
// included) are read at once and announced by rowsNotified; rows hidden or deleted
// anywhere start the browse over. On SQLite the program's own worker says when to read.
class JournalModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit JournalModel(QObject *parent = nullptr);
    ~JournalModel() override;

    // Opens the browse's own connection (user-interface thread), reads the lookups and
    // the first page. Returns the error text, empty on success. Open it after the
    // monitoring data module, which brings the journal's indexes up to date.
    QString open(const QString &databaseFile = QString());
    // Reads the lookups and the first page again (crates renamed or deleted).
    void refreshAll();

    // Lookups: event and crate names.
    QString eventName(int event) const;
    QString kraitName(int krait) const;
    // Value text of a journal pair: empty when event < 0 or value >= 65535 (or NULL),
    // else the value in decimal.
    static QString valueText(const QVariant &event, const QVariant &value);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent = QModelIndex()) const override;
    void fetchMore(const QModelIndex &parent = QModelIndex()) override;

    // Column of a field by name (case-insensitive), -1 when unknown.
    int fieldColumn(const QString &name) const;
    // Value of a field of a row, calculated texts included.
    QVariant value(int row, const QString &name) const;
    static const QStringList &calcColumns();

    // Rows read on the first page and on each further page.
    static constexpr int FirstPage = 2000;
    static constexpr int NextPage = 1000;
    // Rows held when new ones come in at the top (more while the view shows more).
    static constexpr int KeptRows = 2 * FirstPage;

    // Reads the first page again (model reset).
    void reload();
    // Adds the visible rows written since the last read at the top; returns how many.
    // inView: rows from the top that a view shows now; they are kept, and beyond them
    // (at least KeptRows in all) the oldest rows are let go.
    int fetchNew(int inView = 0);
    QString lastError() const { return m_lastError; }

    // Rows from the top that a view shows now, for the reads on notification (fetchNew's
    // inView); unset = 0.
    void setRowsInView(std::function<int()> rowsInView) { m_rowsInView = std::move(rowsInView); }
    // Whether the browse listens for the server's notifications (PostgreSQL only).
    bool listens() const { return m_listens; }
    // The journal event codes of a row (the six events; -1 for NULL).
    std::array<int, 6> rowEvents(int row) const;

signals:
    // A notification brought rows committed elsewhere: they are the first `count` rows.
    void rowsNotified(int count);
    // A notification said rows were hidden or deleted; the browse was read again.
    void reloadedOnNotification();

private:
    void onNotification(const QString &name, const QVariant &payload);
    void readNotified();

    // One journal row: the table's fields, NULLs marked in a bit mask.
    struct Row
    {
        qint64 id = 0;
        double date = 0;
        std::array<int, 15> v{};   // Krait, Trakt, 6 events, 6 values, Visible
        quint32 nulls = 0;         // bit 0 EventDate, bit 1 + i field v[i]
    };
    bool readRows(const QString &where, const QVariantList &values, int limit, QVector<Row> &out);
    QVariant field(const Row &r, int column) const;

    void loadLookups();
    QSqlDatabase db() const;

    QString m_conn;
    QHash<int, QString> m_events;
    QHash<int, QString> m_kraits;
    QVector<Row> m_rows;
    qint64 m_maxId = 0;    // rows above it are read by fetchNew()
    bool m_atEnd = true;   // the oldest visible row is held
    QString m_lastError;
    std::function<int()> m_rowsInView;
    bool m_listens = false;
    bool m_newPending = false;      // a notification of new rows waits to be read
    bool m_reloadPending = false;   // a notification of hidden rows waits
};

}   // namespace vdb
