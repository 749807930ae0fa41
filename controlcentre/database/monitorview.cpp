/*
 * Reads the monitoring state for display: the crate list joined with network names and
 * MonitorData, the newest journal rows per crate and trunk, the journal filtered by date and
 * crate, and the event names. journalColumns fixes the column order that entryOf reads by
 * position, so newestRow and readJournal must both select exactly that list. readCrateViews loads
 * every crate row first and runs newestRow for each crate and used trunk only after that loop has
 * finished. Nothing is written.
 */
#include "database/monitorview.h"

#include "database/database.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace vdb {
namespace {

constexpr int lostMark = 65535;

const QString journalColumns = QStringLiteral(
    "j.id, j.eventdate, j.krait, k.serno, k.name, j.trakt, j.syncevent, j.ssyncevent, j.csyncevent, j.crcsyncevent,"
    " j.crctxevent, j.crcrxevent, j.syncvalue, j.ssyncvalue, j.csyncvalue, j.crcsyncvalue, j.crctxvalue, j.crcrxvalue");

// Reads by position: columns 0..5 are identity fields, 6..11 the six event codes and 12..17 the
// six values, matching journalColumns.
JournalEntry entryOf(const QSqlQuery &q)
{
    JournalEntry e;
    e.id = q.value(0).toLongLong();
    // The event date is stored as a day number.
    e.when = fromDayNumber(q.value(1).toDouble());
    e.krait = q.value(2).toInt();
    e.serno = q.value(3).toString();
    e.name = q.value(4).toString();
    // A NULL trakt leaves trunk empty, which marks the crate's no-answer rows.
    if (!q.value(5).isNull())
        e.trunk = q.value(5).toInt();
    for (int c = 0; c < 6; ++c) {
        // A NULL event becomes -1. A NULL value reads as 0 through toLongLong.
        e.events[c] = q.value(6 + c).isNull() ? -1 : q.value(6 + c).toInt();
        e.values[c] = q.value(12 + c).toLongLong();
    }
    return e;
}

// The newest journal row of a crate's trunk (none: its no-answer rows).
QString newestRow(QSqlDatabase &db, int krait, std::optional<int> trunk, std::optional<JournalEntry> *out)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Sorts descending with limit 1, so the row with the highest id for that crate and trunk is
    // taken. When there is no row, *out is left as it was.
    q.prepare(QStringLiteral("select %1 from journal j left join kraits k on k.krait=j.krait"
                             " where j.krait=? and %2 order by j.krait desc, j.trakt desc, j.id desc limit 1")
                  .arg(journalColumns, trunk ? QStringLiteral("j.trakt=?") : QStringLiteral("j.trakt is null")));
    q.addBindValue(krait);
    // The bind order follows the marks: the crate key first, then the trunk only when the trunk
    // condition has a mark.
    if (trunk)
        q.addBindValue(*trunk);
    if (!q.exec())
        return q.lastError().text();
    if (q.next())
        *out = entryOf(q);
    return QString();
}

}   // namespace

bool JournalEntry::hasEvent(int code) const
{
    // Since NULL events are stored as -1, hasEvent(-1) is true for a row with any NULL event
    // column.
    return std::find(events.begin(), events.end(), code) != events.end();
}

const std::array<const char *, 6> &counterNames()
{
    static const std::array<const char *, 6> names{"sync", "ssync", "csync", "crcsync", "crctx", "crcrx"};
    return names;
}

bool CrateView::silent() const
{
    // Requires a no-answer row. With no recorded answer, that row alone makes the crate silent;
    // otherwise it must be strictly later. A no-answer at 10:05 after an answer at 10:00 is
    // silent, while equal times are not.
    return lastNoAnswer && (!lastAnswer || lastNoAnswer->when > *lastAnswer);
}

QString readCrateViews(QSqlDatabase &db, QVector<CrateView> *out, const QString &serno)
{
    out->clear();
    // A database of an earlier version that no control centre has opened since has no
    // record of the answers yet.
    const bool hasAnswer =
        vdb::tableRecord(db, QStringLiteral("MonitorData")).indexOf(QStringLiteral("LastAnswer")) >= 0;
    // Columns 0..5 are crate fields, and each of the ten stems adds five, so stem g of trunk n is
    // at 6 + g*5 + n-1. Flags fill 6..35, the four last-poll counters fill 36..55, and LastAnswer
    // sits at 56.
    QString cols = QStringLiteral("k.krait, k.net, n.name, k.serno, k.name, k.monitor");
    for (const char *f : {"k.used", "k.err", "k.serr", "k.cerr", "k.crc4en", "k.crc4err", "m.lastsync", "m.lastssync",
                          "m.lastcsync", "m.lastcrcsync"})
        for (int n = 1; n <= 5; ++n)
            cols += QStringLiteral(", %1%2").arg(QLatin1String(f)).arg(n);
    // A literal null keeps column 56 in place when the column does not exist.
    cols += hasAnswer ? QStringLiteral(", m.LastAnswer") : QStringLiteral(", null");
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select %1 from kraits k left join nets n on n.net=k.net"
                             " left join monitordata m on m.krait=k.krait%2 order by n.name, k.net, k.krait")
                  .arg(cols, serno.isNull() ? QString() : QStringLiteral(" where k.serno=?")));
    if (!serno.isNull())
        q.addBindValue(serno);
    if (!q.exec())
        return q.lastError().text();
    while (q.next()) {
        CrateView c;
        c.krait = q.value(0).toInt();
        c.net = q.value(1).toInt();
        c.netName = q.value(2).toString();
        c.serno = q.value(3).toString();
        c.name = q.value(4).toString();
        c.monitored = q.value(5).toBool();
        auto flag = [&q](int group, int n) { return q.value(6 + group * 5 + n - 1).toBool(); };
        auto last = [&q](int group, int n) { return q.value(36 + group * 5 + n - 1).toInt(); };
        for (int n = 1; n <= 5; ++n) {
            TrunkView &t = c.trunks[n - 1];
            t.trunk = n;
            t.used = flag(0, n);
            // The synchronisations the monitoring watches, with their lost marks.
            const bool watched[4] = {flag(1, n), flag(2, n), flag(3, n), flag(4, n) && flag(5, n)};
            for (int s = 0; s < 4; ++s)
                if (t.used && watched[s] && last(s, n) == lostMark)
                    t.lostCounters << QLatin1String(counterNames()[s]);
            t.lossOfSync = !t.lostCounters.isEmpty();
        }
        const QString answer = q.value(56).toString();
        // An empty or unparsable LastAnswer leaves lastAnswer unset; a valid one is converted to
        // local time.
        if (!answer.isEmpty()) {
            const QDateTime at = QDateTime::fromString(answer, Qt::ISODateWithMs);
            if (at.isValid())
                c.lastAnswer = at.toLocalTime();
        }
        out->append(c);
    }
    // Runs one no-answer lookup per crate and one lookup per used trunk, stopping at the first
    // error. Unused trunks keep no lastEvent, and out keeps the views read so far.
    for (CrateView &c : *out) {
        QString err = newestRow(db, c.krait, std::nullopt, &c.lastNoAnswer);
        for (TrunkView &t : c.trunks)
            if (err.isEmpty() && t.used)
                err = newestRow(db, c.krait, t.trunk, &t.lastEvent);
        if (!err.isEmpty())
            return err;
    }
    return QString();
}

QString readJournal(QSqlDatabase &db, const JournalFilter &filter,
                    const std::function<bool(const JournalEntry &)> &each)
{
    QStringList where;
    QVariantList values;
    // Both bounds are compared as day numbers and both are inclusive.
    if (filter.from) {
        where << QStringLiteral("j.eventdate>=?");
        values << toDayNumber(*filter.from);
    }
    if (filter.to) {
        where << QStringLiteral("j.eventdate<=?");
        values << toDayNumber(*filter.to);
    }
    if (!filter.kraits.isEmpty()) {
        QStringList marks;
        // One mark per crate key, appended to values in the same order as the marks in the text.
        for (int k : filter.kraits) {
            marks << QStringLiteral("?");
            values << k;
        }
        where << QStringLiteral("j.krait in (%1)").arg(marks.join(QLatin1Char(',')));
    }
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select %1 from journal j left join kraits k on k.krait=j.krait%2 order by j.id")
                  .arg(journalColumns,
                       where.isEmpty() ? QString() : QStringLiteral(" where ") + where.join(QStringLiteral(" and "))));
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        return q.lastError().text();
    while (q.next())
        if (!each(entryOf(q)))
            break;
    // Checked after the loop, so a failure while stepping through rows is reported even after some
    // entries reached each.
    return q.lastError().type() == QSqlError::NoError ? QString() : q.lastError().text();
}

// *out is not cleared: codes already present are overwritten and the others are kept.
QString readEventNames(QSqlDatabase &db, QHash<int, QString> *out)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("select Event, Name from Events")))
        return q.lastError().text();
    while (q.next())
        out->insert(q.value(0).toInt(), q.value(1).toString());
    return QString();
}

}   // namespace vdb
