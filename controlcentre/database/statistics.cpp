/*
 * Builds the statistics report over the monitoring journal and reads and sets the crates'
 * "selected" marks. readReport loads the event names, optionally counts the matching rows, then
 * feeds the chosen crates' reference rows (code 3 or 5) in key order into a ReferenceIndex. It
 * then streams the journal rows through the caller's callback, giving each row its reference date
 * from the index and a Koeff computed from that date. The per-row referenceOf query answers the
 * same question one row at a time. The network and crate helpers are single queries run through
 * the shared prepare helper.
 */
#include "database/statistics.h"

#include "database/database.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <cmath>

namespace stats {

namespace {

const char *const kEventFields[6] = {"syncevent",    "ssyncevent", "csyncevent",
                                     "crcsyncevent", "crctxevent", "crcrxevent"};

// Condition "the row carries code 3 or 5 in one of its six event fields".
const char *kReferenceCondition = "(syncevent in (3,5) or ssyncevent in (3,5) or csyncevent in (3,5) or"
                                  " crcsyncevent in (3,5) or crctxevent in (3,5) or crcrxevent in (3,5))";

// A journal day number split into a whole day and milliseconds since midnight, so that durations
// are computed in integers.
struct Stamp
{
    qint64 day = 0;
    qint64 ms = 0;   // time of day
};

// floor keeps the day right for negative numbers too; the fraction is rounded to the nearest
// millisecond, e.g. 45000.5 gives day 45000 and ms 43200000.
Stamp decode(double dayNumber)
{
    Stamp s;
    s.day = qint64(std::floor(dayNumber));
    s.ms = qint64(std::llround((dayNumber - double(s.day)) * 86400000.0));
    // A fraction within half a millisecond of 1 rounds to exactly 86400000, so it is carried into
    // the next day to keep ms in 0..86399999.
    if (s.ms >= 86400000) {
        ++s.day;
        s.ms -= 86400000;
    }
    return s;
}

// "?,?,?" for n values.
QString placeholders(qsizetype n)
{
    QString s;
    // Each value adds at most two characters; n = 3 gives "?,?,?", n = 0 an empty string.
    s.reserve(n * 2);
    for (qsizetype i = 0; i < n; ++i)
        s += i ? QStringLiteral(",?") : QStringLiteral("?");
    return s;
}

// Prepares, binds the values by position in list order, and executes; on a failure it writes the
// engine's text to *error when given and returns false.
bool prepare(QSqlQuery &q, const QString &sql, const QVariantList &values, QString *error)
{
    // Every result here is read once, front to back, so rows need not be kept for scrolling back.
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!q.exec()) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    return true;
}

// Midnight of d as a day number: the inclusive lower bound of a period and, for the day after its
// end, the exclusive upper bound.
double dayStart(const QDate &d)
{
    return vdb::toDayNumber(QDateTime(d, QTime(0, 0)));
}

}   // namespace

// ---------------------------------------------------------------- Koeff

bool isErrorCode(int event)
{
    return event == 0 || event == 1 || event == 4;
}

bool isReferenceCode(int event)
{
    return event == 3 || event == 5;
}

// Example: from day 10 at 23:59:59.900 to day 11 at 00:00:01.100 gives (1100 - 86399900) / 1000 =
// -86398, plus 86400 = 2 seconds.
qint64 durationSeconds(double from, double to)
{
    // A reversed interval yields 0, which koeff then treats as having no coefficient.
    if (to < from)
        return 0;
    const Stamp a = decode(from), b = decode(to);
    // Integer division truncates toward zero, as the definition asks.
    return (b.ms - a.ms) / 1000 + (b.day - a.day) * 86400;
}

// Formatting in scientific notation with no decimals rounds the mantissa to one digit: 1.26e-6
// becomes "1e-06", and 9.6e-7 also becomes "1e-06".
double roundToOneDigit(double v)
{
    // Zero, negative values, NaN and infinities come back unchanged.
    if (!(v > 0) || !std::isfinite(v))
        return v;
    return QString::number(v, 'e', 0).toDouble();
}

std::optional<double> koeff(const std::array<int, 6> &events, const std::array<qint64, 6> &values, double eventDate,
                            std::optional<double> referenceDate)
{
    // Without a reference row there is no counting interval.
    if (!referenceDate)
        return std::nullopt;
    qint64 sum = 0;
    // NULL codes arrive as -1, which is no error code, so their values are not summed.
    for (int i = 0; i < 6; ++i)
        if (isErrorCode(events[size_t(i)]))
            sum += values[size_t(i)];
    const qint64 seconds = durationSeconds(*referenceDate, eventDate);
    // Rejecting 0 here also keeps the division below from dividing by zero.
    if (seconds <= 0)
        return std::nullopt;
    // Example: an error sum of 4096 over 2 seconds gives 4096 / (2 * 2048000) = 0.001.
    const double k = double(sum) / (double(seconds) * 2048000.0);
    // A zero sum gives no coefficient rather than 0.
    if (!(k > 0))
        return std::nullopt;
    return roundToOneDigit(k);
}

// ---------------------------------------------------------------- references

namespace {

quint64 partKey(int krait, int trakt)
{
    // Crate key in the high half, trunk in the low half; the quint32 casts keep a negative value
    // from sign-extending over the other half. Crate 2, trunk 3 gives 0x0000000200000003.
    return (quint64(quint32(krait)) << 32) | quint32(trakt);
}

}   // namespace

// Each entry stores the running maximum of eventdate up to its id, so a lookup needs one binary
// search. This relies on ids arriving in ascending order within a partition. Example: adding (id
// 5, date 100) and then (id 9, date 90) stores latest values 100 and 100.
void ReferenceIndex::add(int krait, int trakt, qint64 id, double eventDate)
{
    QVector<Entry> &part = m_parts[partKey(krait, trakt)];
    const double latest = part.isEmpty() ? eventDate : qMax(part.constLast().latest, eventDate);
    part.push_back({id, latest});
    ++m_count;
}

// lower_bound finds the first entry whose id is not smaller than id, so the entry before it is the
// last one with a smaller id. With entries 5 and 9, id 9 answers 100, and id 5 answers nothing,
// because a reference row is not its own reference.
std::optional<double> ReferenceIndex::referenceOf(int krait, std::optional<int> trakt, qint64 id) const
{
    // A row without a trunk has none: "trakt=:trakt" matches no NULL.
    if (!trakt)
        return std::nullopt;
    const auto it = m_parts.constFind(partKey(krait, *trakt));
    if (it == m_parts.cend())
        return std::nullopt;
    const QVector<Entry> &part = it.value();
    // The last entry with a smaller id.
    const auto after =
        std::lower_bound(part.cbegin(), part.cend(), id, [](const Entry &e, qint64 v) { return e.id < v; });
    if (after == part.cbegin())
        return std::nullopt;
    return std::prev(after)->latest;
}

// ---------------------------------------------------------------- report rows

const QStringList &fieldNames()
{
    // The positions here are the indices Row::field switches on: 0-5 identity, 6-11 codes, 12-17
    // values, 18-23 event names, 24 Koeff.
    static const QStringList names = {QStringLiteral("id"),         QStringLiteral("krait"),
                                      QStringLiteral("eventdate"),  QStringLiteral("name"),
                                      QStringLiteral("serno"),      QStringLiteral("trakt"),
                                      QStringLiteral("syncevent"),  QStringLiteral("ssyncevent"),
                                      QStringLiteral("csyncevent"), QStringLiteral("crcsyncevent"),
                                      QStringLiteral("crctxevent"), QStringLiteral("crcrxevent"),
                                      QStringLiteral("syncvalue"),  QStringLiteral("ssyncvalue"),
                                      QStringLiteral("csyncvalue"), QStringLiteral("crcsyncvalue"),
                                      QStringLiteral("crctxvalue"), QStringLiteral("crcrxvalue"),
                                      QStringLiteral("sename"),     QStringLiteral("ssename"),
                                      QStringLiteral("csname"),     QStringLiteral("crcsename"),
                                      QStringLiteral("crctename"),  QStringLiteral("crcrename"),
                                      QStringLiteral("Koeff")};
    return names;
}

int fieldIndex(const QString &name)
{
    // A linear scan; -1 falls through Row::field to an invalid QVariant.
    for (int f = 0; f < fieldNames().size(); ++f)
        if (fieldNames().at(f).compare(name, Qt::CaseInsensitive) == 0)
            return f;
    return -1;
}

QVariant Row::field(int i) const
{
    switch (i) {
    case 0:
        return id;
    case 1:
        return krait;
    case 2:
        return vdb::fromDayNumber(eventDate);
    case 3:
        return name;
    case 4:
        return serno;
    case 5:
        // A row without a trunk yields a null QVariant, not 0.
        return trakt ? QVariant(*trakt) : QVariant();
    case 24:
        return koeff ? QVariant(*koeff) : QVariant();
    default:
        break;
    }
    // Codes read from NULL are returned as -1, not as NULL.
    if (i >= 6 && i < 12)
        return events[size_t(i - 6)];
    if (i >= 12 && i < 18)
        return values[size_t(i - 12)];
    if (i >= 18 && i < 24)
        return eventNames[size_t(i - 18)];
    return QVariant();
}

QString readReport(QSqlDatabase &db, const Filter &filter, const std::function<bool(const Row &)> &each, qint64 *total)
{
    // Zeroed first, so the early returns below leave a defined count.
    if (total)
        *total = 0;
    // No crates means no rows and no error; this also avoids building "in ()".
    if (filter.kraits.isEmpty())
        return QString();

    QHash<int, QString> eventNames;
    {
        QSqlQuery q(db);
        QString error;
        if (!prepare(q, QStringLiteral("select event, name from events"), {}, &error))
            return error;
        while (q.next())
            eventNames.insert(q.value(0).toInt(), q.value(1).toString());
    }

    // Crate keys first, then the optional bounds, in the order their placeholders appear in both
    // the count query and the report query.
    QVariantList values;
    for (int k : filter.kraits)
        values << k;
    QString period;
    if (filter.from) {
        period += QStringLiteral("\n   and j.eventdate>=?");
        values << dayStart(*filter.from);
    }
    if (filter.to) {
        period += QStringLiteral("\n   and j.eventdate<?");
        // The exclusive bound is midnight after the last day, so all of that day is included: to =
        // 10 March gives eventdate < 11 March 00:00.
        values << dayStart(filter.to->addDays(1));
    }
    const QString list = placeholders(filter.kraits.size());

    if (total) {
        QSqlQuery q(db);
        QString error;
        if (!prepare(q,
                     QStringLiteral("select count(*) from journal j\n inner join kraits k on j.krait=k.krait\n"
                                    " where j.krait in (%1)%2")
                         .arg(list, period),
                     values, &error))
            return error;
        *total = q.next() ? q.value(0).toLongLong() : 0;
    }

    // The reference rows of these crates in one ordered pass (the journal's partial
    // index byReference holds exactly them, in this order).
    ReferenceIndex refs;
    {
        // The reference query takes only the crate keys and no period, so reference rows before
        // `from` still serve rows inside it.
        QVariantList kraitValues = values.mid(0, filter.kraits.size());
        QSqlQuery q(db);
        QString error;
        if (!prepare(q,
                     QStringLiteral("select krait, trakt, id, eventdate from journal\n"
                                    " where %1\n   and krait in (%2) and trakt is not null and eventdate is not null\n"
                                    " order by krait, trakt, id")
                         .arg(QLatin1String(kReferenceCondition), list),
                     kraitValues, &error))
            return error;
        // The "order by krait, trakt, id" of this query meets add's rule of ascending ids per
        // partition.
        while (q.next())
            refs.add(q.value(0).toInt(), q.value(1).toInt(), q.value(2).toLongLong(), q.value(3).toDouble());
    }

    const QString sql = QStringLiteral("select j.id, j.krait, j.eventdate, k.name, k.serno, j.trakt,\n"
                                       "       j.syncevent, j.ssyncevent, j.csyncevent,\n"
                                       "       j.crcsyncevent, j.crctxevent, j.crcrxevent,\n"
                                       "       j.syncvalue, j.ssyncvalue, j.csyncvalue,\n"
                                       "       j.crcsyncvalue, j.crctxvalue, j.crcrxvalue\n"
                                       " from journal j\n"
                                       " inner join kraits k on j.krait=k.krait\n"
                                       " where j.krait in (%1)%2\n"
                                       " order by j.eventdate, k.name, j.trakt, j.id")
                            .arg(list, period);
    QSqlQuery q(db);
    QString error;
    if (!prepare(q, sql, values, &error))
        return error;
    // Reused for every row; each field is reassigned on every pass, so nothing carries over
    // between rows.
    Row r;
    while (q.next()) {
        r.id = q.value(0).toLongLong();
        r.krait = q.value(1).toInt();
        r.eventDate = q.value(2).toDouble();
        r.name = q.value(3).toString();
        r.serno = q.value(4).toString();
        const QVariant t = q.value(5);
        r.trakt = t.isNull() ? std::nullopt : std::optional<int>(t.toInt());
        for (int i = 0; i < 6; ++i) {
            const QVariant e = q.value(6 + i);
            r.events[size_t(i)] = e.isNull() ? -1 : e.toInt();
            r.values[size_t(i)] = q.value(12 + i).toLongLong();
            // A NULL code gets an empty name; an unknown code gets the empty string from the map.
            r.eventNames[size_t(i)] = e.isNull() ? QString() : eventNames.value(r.events[size_t(i)]);
        }
        r.reference = refs.referenceOf(r.krait, r.trakt, r.id);
        r.koeff = koeff(r.events, r.values, r.eventDate, r.reference);
        // When the callback returns false the remaining rows go unread, and an empty error text is
        // still returned.
        if (!each(r))
            break;
    }
    // Errors raised while fetching end the loop like the last row does, so they are checked here.
    if (q.lastError().isValid())
        return q.lastError().text();
    return QString();
}

std::optional<double> referenceOf(QSqlDatabase &db, int krait, std::optional<int> trakt, qint64 id, QString *error)
{
    QSqlQuery q(db);
    const QString sql =
        QStringLiteral("select max(eventdate)\nfrom journal\nwhere krait=? and\n           trakt=? and\n"
                       "           id<? and\n           %1")
            .arg(QLatin1String(kReferenceCondition));
    // A missing trunk is bound as a typed NULL; "trakt=?" then matches no row and max gives NULL,
    // just as ReferenceIndex answers nothing for it.
    if (!prepare(q, sql, {krait, trakt ? QVariant(*trakt) : QVariant(QMetaType(QMetaType::Int)), id}, error))
        return std::nullopt;
    // max over no matching rows returns one NULL row, not an empty result.
    if (!q.next() || q.value(0).isNull())
        return std::nullopt;
    return q.value(0).toDouble();
}

// ---------------------------------------------------------------- crates and marks

QVector<NetItem> nets(QSqlDatabase &db, QString *error)
{
    // On an error the list is empty and *error is set; without an error pointer this looks the
    // same as having no networks.
    QVector<NetItem> out;
    QSqlQuery q(db);
    if (!prepare(q, QStringLiteral("select net, name from nets order by name, net"), {}, error))
        return out;
    while (q.next())
        out.push_back({q.value(0).toInt(), q.value(1).toString()});
    return out;
}

QVector<KraitItem> kraitsOfNet(QSqlDatabase &db, int net, QString *error)
{
    QVector<KraitItem> out;
    QSqlQuery q(db);
    if (!prepare(q, QStringLiteral("select krait, name, serno, selected from kraits where net=? order by krait"), {net},
                 error))
        return out;
    while (q.next())
        out.push_back({q.value(0).toInt(), q.value(1).toString(), q.value(2).toString(), q.value(3).toBool()});
    return out;
}

QString setSelected(QSqlDatabase &db, int krait, bool selected)
{
    // Stored as 1 or 0; selectedKraits tests selected<>0.
    return vdb::exec(db, QStringLiteral("update kraits set selected=? where krait=?"), {selected ? 1 : 0, krait});
}

QString setAllSelected(QSqlDatabase &db, bool selected)
{
    return vdb::exec(db, QStringLiteral("update kraits set selected=?"), {selected ? 1 : 0});
}

QVector<int> selectedKraits(QSqlDatabase &db, QString *error)
{
    QVector<int> out;
    QSqlQuery q(db);
    if (!prepare(q, QStringLiteral("select krait from kraits where selected<>0 order by krait"), {}, error))
        return out;
    while (q.next())
        out.push_back(q.value(0).toInt());
    return out;
}

QVector<int> kraitsOfSerials(QSqlDatabase &db, const QStringList &serials, QStringList *unknown, QString *error)
{
    QVector<int> out;
    // One query per serial; contains drops keys already found through an earlier serial, keeping
    // first-seen order.
    for (const QString &s : serials) {
        QSqlQuery q(db);
        if (!prepare(q, QStringLiteral("select krait from kraits where serno=? order by krait"), {s}, error))
            return {};
        bool found = false;
        while (q.next()) {
            found = true;
            const int k = q.value(0).toInt();
            if (!out.contains(k))
                out.push_back(k);
        }
        if (!found && unknown)
            *unknown << s;
    }
    return out;
}

QVector<KraitItem> kraitsOfKeys(QSqlDatabase &db, const QVector<int> &keys, QString *error)
{
    QVector<KraitItem> out;
    if (keys.isEmpty())
        return out;
    const QSet<int> wanted(keys.cbegin(), keys.cend());
    QSqlQuery q(db);
    // Every crate is read in name order and filtered through the set, so the output follows name,
    // serial and key, whatever the order or repeats in keys.
    if (!prepare(q, QStringLiteral("select krait, name, serno, selected from kraits order by name, serno, krait"), {},
                 error))
        return out;
    while (q.next())
        if (wanted.contains(q.value(0).toInt()))
            out.push_back({q.value(0).toInt(), q.value(1).toString(), q.value(2).toString(), q.value(3).toBool()});
    return out;
}

}   // namespace stats
