/*
 * Serves the visible journal rows to Qt views as a table model over its own database connection,
 * ordered by Id with the newest first. open() names and opens the connection and, on PostgreSQL,
 * subscribes to the journal channel; refreshAll() then loads the event and crate name lookups, and
 * reload() reads the first page. Scrolling reads older pages through canFetchMore() and
 * fetchMore(), which read below the oldest Id held. fetchNew() reads rows above m_maxId, inserts
 * them at the top and trims the bottom to a bounded count. A notification only sets a pending
 * flag, and one queued readNotified() call then fetches new rows and/or reloads.
 */
#include "database/journalmodel.h"

#include "database/database.h"
#include "database/journalnotify.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <QTimer>

#include <algorithm>

namespace vdb {

namespace {

// Event / value field pairs of a journal row, in the order of the value texts.
struct Pair
{
    // calc is the name of the value-text column; event and value name the journal fields it is
    // computed from.
    const char *calc, *event, *value;
};
// The six pairs follow the order of the six event fields from kFirstEvent and the six value fields
// from kFirstValue.
const Pair kPairs[6] = {
    {"SyncVal", "SyncEvent", "SyncValue"},    {"SSyncVal", "SSyncEvent", "SSyncValue"},
    {"CSyncVal", "CSyncEvent", "CSyncValue"}, {"crcsyncval", "CRCSyncEvent", "CRCSyncValue"},
    {"crctxval", "CRCTxEvent", "CRCTxValue"}, {"crcrxval", "CRCRxEvent", "CRCRxValue"},
};

// Own fields of the browse, in column order; v[] of a row holds those from Krait on.
const char *const kOwnFields[] = {"Id",         "EventDate",    "Krait",      "Trakt",      "SyncEvent", "SSyncEvent",
                                  "CSyncEvent", "CRCSyncEvent", "CRCTxEvent", "CRCRxEvent", "SyncValue", "SSyncValue",
                                  "CSyncValue", "CRCSyncValue", "CRCTxValue", "CRCRxValue", "Visible"};
// Must match the entries of kOwnFields: Row holds Id and EventDate apart, and the other 15 fields
// in v[].
constexpr int kOwnCount = 17;
// Names resolved from the lookups: the six events, then the crate.
const char *const kNameFields[] = {"seName", "sseName", "cseName", "crcseName", "crcteName", "crcreName", "KraitName"};
constexpr int kNameCount = 7;
constexpr int kFirstEvent = 2;   // v[] index of SyncEvent
constexpr int kFirstValue = 8;   // v[] index of SyncValue

// The browse reads through the partial index JournalNewest (Id where Visible<>0): pages
// and new rows cost the same at any journal size, hidden rows cost nothing.
const char *kJournalSql =
    "select Id, EventDate, Krait, Trakt, SyncEvent, SSyncEvent, CSyncEvent, CRCSyncEvent, CRCTxEvent, CRCRxEvent,"
    " SyncValue, SSyncValue, CSyncValue, CRCSyncValue, CRCTxValue, CRCRxValue, Visible"
    " from Journal where Visible<>0";
// It comes after any extra condition, so each read takes the newest rows that match it, and the
// limit is bound last.
const char *kJournalOrder = " order by Id desc limit ?";

}   // namespace

JournalModel::~JournalModel()
{
    // m_conn is empty when open() never ran or failed, and then there is nothing to close.
    if (!m_conn.isEmpty())
        closeDatabase(m_conn);
}

QString JournalModel::open(const QString &databaseFile)
{
    if (m_conn.isEmpty()) {
        // The object's address in hex gives every live model a distinct name, so two browses never
        // share a connection.
        m_conn = QStringLiteral("journal-%1").arg(quintptr(this), 0, 16);
        const QString err = openDatabase(m_conn, databaseFile);
        if (!err.isEmpty()) {
            // The name is cleared after closing, so a later open() starts again with a new
            // connection.
            closeDatabase(m_conn);
            m_conn.clear();
            return err;
        }
        QSqlDatabase d = db();
        if (engineOf(d) == Engine::PostgreSQL) {
            // Listening starts before the first read: nothing committed after it is missed.
            QSqlDriver *driver = d.driver();
            // A failed subscription is handled like a failed open: the connection is dropped and
            // the driver's text is returned.
            if (!driver->subscribeToNotification(QString::fromLatin1(journalnotify::channel))) {
                const QString e = driver->lastError().text();
                closeDatabase(m_conn);
                m_conn.clear();
                return e;
            }
            // With this model as the context object, the connection is removed when the model is
            // destroyed.
            connect(driver, &QSqlDriver::notification, this,
                    [this](const QString &name, QSqlDriver::NotificationSource, const QVariant &payload) {
                        onNotification(name, payload);
                    });
            m_listens = true;
        }
    }
    refreshAll();
    // On a connection that is already open, open() only refreshes. The result is reload()'s read
    // error, because loadLookups() records no error.
    return m_lastError;
}

void JournalModel::onNotification(const QString &name, const QVariant &payload)
{
    if (name != QLatin1String(journalnotify::channel))
        return;
    // A burst of notifications (several stations' commits) is read once, when the
    // driver has passed them all on. The payload is "<kind> <net>": new rows, or rows
    // hidden or deleted (anything else reads new rows too: nothing is missed).
    const bool scheduled = m_newPending || m_reloadPending;
    // Only the first word is read. The network number is not used, so every notification affects
    // the whole browse.
    const QString kind = payload.toString().section(QLatin1Char(' '), 0, 0);
    if (kind == QLatin1String(journalnotify::hidden) || kind == QLatin1String(journalnotify::cleared))
        m_reloadPending = true;
    else
        m_newPending = true;
    // scheduled was taken before the flags were set. Only the first notification of a burst queues
    // the zero-delay call; later ones just add their flag until it runs.
    if (!scheduled)
        QTimer::singleShot(0, this, &JournalModel::readNotified);
}

void JournalModel::readNotified()
{
    // The flags are cleared before the reads, so a notification delivered afterwards queues a
    // fresh call instead of being lost.
    const bool fetch = m_newPending, again = m_reloadPending;
    m_newPending = m_reloadPending = false;
    // New rows first, so that they alert even when the browse then starts over.
    if (fetch) {
        // Without a setRowsInView() callback the view counts as showing no rows, so fetchNew()
        // keeps KeptRows.
        const int count = fetchNew(m_rowsInView ? m_rowsInView() : 0);
        // When fetchNew() replaced the whole browse, every held row is new; the count is capped at
        // the rows held.
        if (count > 0)
            emit rowsNotified(qMin(count, int(m_rows.size())));
    }
    if (again) {
        reload();
        emit reloadedOnNotification();
    }
}

std::array<int, 6> JournalModel::rowEvents(int row) const
{
    std::array<int, 6> events;
    events.fill(-1);
    if (row < 0 || row >= m_rows.size())
        return events;
    const Row &r = m_rows.at(row);
    for (int i = 0; i < 6; ++i) {
        const int f = kFirstEvent + i;
        // Bit f+1 of nulls marks v[f] as NULL. For example, SyncEvent is v[2], so its bit is 2u <<
        // 2 = 8.
        if (!(r.nulls & (2u << f)))
            events[size_t(i)] = r.v[size_t(f)];
    }
    return events;
}

QSqlDatabase JournalModel::db() const
{
    // false: this only looks up the connection opened in open() and does not try to open it.
    return QSqlDatabase::database(m_conn, false);
}

void JournalModel::refreshAll()
{
    loadLookups();
    reload();
}

void JournalModel::loadLookups()
{
    m_events.clear();
    m_kraits.clear();
    QSqlQuery q(db());
    q.setForwardOnly(true);
    // A failed lookup query leaves its map empty, and the name columns then show nothing instead
    // of an error.
    if (q.exec(QStringLiteral("select Event, Name from Events")))
        while (q.next())
            m_events.insert(q.value(0).toInt(), q.value(1).toString());
    if (q.exec(QStringLiteral("select Krait, Name from Kraits order by Krait")))
        while (q.next())
            m_kraits.insert(q.value(0).toInt(), q.value(1).toString());
}

QString JournalModel::eventName(int event) const
{
    return m_events.value(event);
}

QString JournalModel::kraitName(int krait) const
{
    return m_kraits.value(krait);
}

QString JournalModel::valueText(const QVariant &event, const QVariant &value)
{
    if (event.isNull() || value.isNull())
        return QString();
    const qlonglong e = event.toLongLong(), v = value.toLongLong();
    // For example, event 3 with value 120 gives "120", while value 65535 or event -1 gives an
    // empty text.
    if (e < 0 || v >= 65535)
        return QString();
    return QString::number(v);
}

JournalModel::JournalModel(QObject *parent) : QAbstractTableModel(parent)
{}

const QStringList &JournalModel::calcColumns()
{
    // Built once, on first use, from the calc names of kPairs in pair order.
    static const QStringList cols = [] {
        QStringList l;
        for (const Pair &p : kPairs)
            l << QString::fromLatin1(p.calc);
        return l;
    }();
    return cols;
}

int JournalModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int JournalModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kOwnCount + kNameCount + int(calcColumns().size());
}

int JournalModel::fieldColumn(const QString &name) const
{
    // The search runs in column order (own fields, then names, then calculated texts), and the
    // first match wins.
    for (int c = 0; c < kOwnCount; ++c)
        if (name.compare(QLatin1String(kOwnFields[c]), Qt::CaseInsensitive) == 0)
            return c;
    for (int c = 0; c < kNameCount; ++c)
        if (name.compare(QLatin1String(kNameFields[c]), Qt::CaseInsensitive) == 0)
            return kOwnCount + c;
    for (int c = 0; c < calcColumns().size(); ++c)
        if (calcColumns().at(c).compare(name, Qt::CaseInsensitive) == 0)
            return kOwnCount + kNameCount + c;
    return -1;
}

QVariant JournalModel::value(int row, const QString &name) const
{
    const int col = fieldColumn(name);
    // EditRole keeps EventDate as its day number instead of the formatted text.
    return col < 0 ? QVariant() : data(index(row, col), Qt::EditRole);
}

QVariant JournalModel::field(const Row &r, int column) const
{
    if (column == 0)
        return r.id;
    if (column == 1)
        return (r.nulls & 1) ? QVariant() : QVariant(r.date);
    const int i = column - 2;
    // Columns 2 to 16 map to v[0] to v[14]. For example, column 4 (SyncEvent) is v[2], with null
    // bit 3.
    return (r.nulls & (2u << i)) ? QVariant() : QVariant(r.v[size_t(i)]);
}

QVariant JournalModel::data(const QModelIndex &idx, int role) const
{
    if (!idx.isValid() || idx.row() >= m_rows.size() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    const Row &r = m_rows.at(idx.row());
    const int col = idx.column();
    if (col < kOwnCount) {
        const QVariant v = field(r, col);
        // Only the display role formats the date; the edit role and value() get the raw day
        // number.
        if (col == 1 && role == Qt::DisplayRole && !v.isNull())
            return vdb::fromDayNumber(v.toDouble()).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        return v;
    }
    if (col < kOwnCount + kNameCount) {
        const int n = col - kOwnCount;
        // Name column n reads the event field at column 4+n for n 0 to 5, or Krait at column 2 for
        // n 6. For example, column 17 (seName) reads SyncEvent at column 4.
        const QVariant key = field(r, n < 6 ? 2 + kFirstEvent + n : 2);
        if (key.isNull())
            return QVariant();
        const QString name = n < 6 ? eventName(key.toInt()) : kraitName(key.toInt());
        // An event or crate missing from the lookups shows nothing; known names are cut to 30 or
        // 50 characters.
        return name.isNull() ? QVariant() : QVariant(name.left(n < 6 ? 30 : 50));
    }
    const int p = col - kOwnCount - kNameCount;
    if (p < 0 || p >= 6)
        return QVariant();
    // Calculated column p pairs event column 4+p with value column 10+p. For example, column 24
    // (SyncVal) is valueText(SyncEvent, SyncValue).
    return valueText(field(r, 2 + kFirstEvent + p), field(r, 2 + kFirstValue + p));
}

QVariant JournalModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0)
        return QAbstractTableModel::headerData(section, o, role);
    if (section < kOwnCount)
        return QString::fromLatin1(kOwnFields[section]);
    if (section < kOwnCount + kNameCount)
        return QString::fromLatin1(kNameFields[section - kOwnCount]);
    if (section - kOwnCount - kNameCount < calcColumns().size())
        return calcColumns().at(section - kOwnCount - kNameCount);
    return QVariant();
}

bool JournalModel::readRows(const QString &where, const QVariantList &values, int limit, QVector<Row> &out)
{
    QSqlQuery q(db());
    q.setForwardOnly(true);
    // A non-empty where starts with " and" and narrows Visible<>0. Its placeholders come before
    // the limit's.
    if (!q.prepare(QString::fromLatin1(kJournalSql) + where + QString::fromLatin1(kJournalOrder))) {
        m_lastError = q.lastError().text();
        return false;
    }
    // Positional binds follow the placeholder order: the condition's values first, then the limit.
    for (const QVariant &v : values)
        q.addBindValue(v);
    q.addBindValue(limit);
    if (!q.exec()) {
        m_lastError = q.lastError().text();
        return false;
    }
    while (q.next()) {
        Row r;
        r.id = q.value(0).toLongLong();
        const QVariant d = q.value(1);
        // A NULL is flagged in nulls; the number stored next to it is then 0 and is not used.
        if (d.isNull())
            r.nulls |= 1;
        r.date = d.toDouble();
        for (int i = 0; i < 15; ++i) {
            const QVariant v = q.value(2 + i);
            if (v.isNull())
                r.nulls |= 2u << i;
            r.v[size_t(i)] = v.toInt();
        }
        out.append(r);
    }
    // Done with the statement: no read snapshot is left open.
    q.finish();
    // A successful read clears the error, so lastError() reports only the latest read.
    m_lastError.clear();
    return true;
}

void JournalModel::reload()
{
    beginResetModel();
    m_rows.clear();
    m_rows.squeeze();
    // If the read fails, the browse stays empty and at its end, so fetchMore() does not retry;
    // m_lastError holds the reason.
    m_atEnd = true;
    // Rows are written in Id order, so whatever is written after this read has a higher
    // Id than its first row: it is read by fetchNew(), the rest by the pages.
    QVector<Row> rows;
    if (readRows(QString(), {}, FirstPage, rows)) {
        m_rows = std::move(rows);
        // Fewer rows than a full page means the oldest visible row is already held.
        m_atEnd = m_rows.size() < FirstPage;
    }
    if (!m_rows.isEmpty())
        m_maxId = qMax(m_maxId, m_rows.constFirst().id);
    endResetModel();
}

bool JournalModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && !m_atEnd;
}

void JournalModel::fetchMore(const QModelIndex &parent)
{
    if (parent.isValid() || m_atEnd)
        return;
    QVector<Row> rows;
    // With nothing held, the page starts at the newest row; otherwise it continues below the
    // oldest Id held.
    const bool ok = m_rows.isEmpty() ? readRows(QString(), {}, NextPage, rows)
                                     : readRows(QStringLiteral(" and Id<?"), {m_rows.constLast().id}, NextPage, rows);
    if (!ok) {
        // A failed read stops paging until reload() or fetchNew() clears m_atEnd, so a view does
        // not retry on every scroll.
        m_atEnd = true;
        return;
    }
    // A short page, for example 400 rows of 1000, means the oldest visible row has been reached.
    m_atEnd = rows.size() < NextPage;
    if (rows.isEmpty())
        return;
    const int first = int(m_rows.size());
    beginInsertRows(QModelIndex(), first, first + int(rows.size()) - 1);
    m_rows.append(rows);
    endInsertRows();
}

int JournalModel::fetchNew(int inView)
{
    // keep is at least KeptRows (4000), or the rows shown plus one page if more. For example, 3500
    // rows in view gives 4500.
    const int keep = qMax(int(KeptRows), inView + NextPage);
    QVector<Row> rows;
    // On failure, or when nothing is new, 0 is returned and the browse is left unchanged.
    if (!readRows(QStringLiteral(" and Id>?"), {m_maxId}, keep, rows) || rows.isEmpty())
        return 0;
    // Rows come newest first, so the first row has the highest Id.
    m_maxId = rows.constFirst().id;
    const int count = int(rows.size());
    // The limit means count is at most keep. Reaching it means rows between these and the held
    // ones may be unread, so the held rows are replaced rather than joined.
    if (count >= keep) {
        // More new rows than are held: they are the browse now, older ones follow as
        // the view scrolls.
        beginResetModel();
        m_rows = std::move(rows);
        m_rows.squeeze();
        m_atEnd = false;
        endResetModel();
        return count;
    }
    // With fewer rows than keep, every visible row above m_maxId was read. They go above the held
    // rows in the same descending order.
    beginInsertRows(QModelIndex(), 0, count - 1);
    m_rows.insert(0, count, Row());
    std::copy(rows.cbegin(), rows.cend(), m_rows.begin());
    endInsertRows();
    if (m_rows.size() > keep) {
        // The oldest rows go; the pages read them again when the view gets there.
        beginRemoveRows(QModelIndex(), keep, int(m_rows.size()) - 1);
        m_rows.resize(keep);
        // Storage is returned only when capacity exceeds twice what is held, so repeated trimming
        // does not reallocate every time.
        if (m_rows.capacity() > 2 * keep)
            m_rows.squeeze();
        // Rows were dropped at the bottom, so paging has to read them again.
        m_atEnd = false;
        endRemoveRows();
    }
    return count;
}

}   // namespace vdb
