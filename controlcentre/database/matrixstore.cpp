/*
 * Reads and writes the channel matrix of one crate. It covers the crate's Kraits row with its
 * board and trunk fields, its kits joined with their types, and its Briges and Commutator rows.
 * Every statement goes through run, which prepares the statement, binds the values by position and
 * executes it. loadMatrixCrate fills a MatrixCrate and then calls readMatrixRows, which saveMatrix
 * also calls inside its write transaction to learn what is stored before replacing it. bridgeKeys
 * and connectionKeys reduce rows to sorted, deduplicated key lists, so the old and new matrix
 * compare as sets and only a real difference moves MatrixState.
 */
#include "database/matrixstore.h"

#include "database/database.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>

namespace vdb {

bool MatrixCrate::trunkIsReserve(int t) const
{
    // The loop skips t's own entry, so a trunk named as its own reserve does not count. For
    // example, reserve = {0,3,0,0,0} makes trunk 3 the reserve of trunk 2, while trunk 2 is no
    // reserve.
    for (int n = 1; n <= 5; ++n)
        if (n != t && reserve[size_t(n - 1)] == t)
            return true;
    return false;
}

namespace {

// Values are bound in order through storedValue, so the number of ? marks in sql must equal
// values.size(). error must not be null, since both failure paths write through it.
bool run(QSqlQuery &q, const QString &sql, const QVariantList &values, QString *error)
{
    if (!q.prepare(sql)) {
        *error = q.lastError().text();
        return false;
    }
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, vdb::storedValue(values.at(i)));
    if (!q.exec()) {
        *error = q.lastError().text();
        return false;
    }
    return true;
}

// The crate's Briges and Commutator rows. Returns the error text.
QString readMatrixRows(QSqlDatabase &db, int krait, QVector<BrigeRow> *bridges, QVector<CommutatorRow> *connections)
{
    QString err;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // bridges is cleared before the first query and connections only before the second. After a
    // failure, the lists may be partly filled or may still hold the caller's old rows.
    bridges->clear();
    if (!run(q, QStringLiteral("select DeviceFrom, DeviceTo, ChannelCount from Briges where Krait=?"), {krait}, &err))
        return err;
    while (q.next())
        bridges->append({q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt()});
    // Releases the result so the same query object can be prepared again for Commutator.
    q.finish();

    connections->clear();
    if (!run(q,
             QStringLiteral("select Device, Complect, Channel, DeviceLink, ComplLink, ChannelLink from Commutator\n"
                            " where Krait=? order by Device, Complect, Channel"),
             {krait}, &err))
        return err;
    while (q.next()) {
        CommutatorRow c;
        c.device = q.value(0).toInt();
        c.complect = q.value(1).toInt();
        c.channel = q.value(2).toInt();
        // A NULL link becomes -1, the value connectionKeys treats as no link. saveMatrix writes -1
        // back, so NULL and -1 compare equal.
        c.deviceLink = q.value(3).isNull() ? -1 : q.value(3).toInt();
        c.complLink = q.value(4).isNull() ? -1 : q.value(4).toInt();
        c.channelLink = q.value(5).isNull() ? -1 : q.value(5).toInt();
        connections->append(c);
    }
    return QString();
}

}   // namespace

int kraitBySerial(QSqlDatabase &db, const QString &serial, QString *error)
{
    QSqlQuery q(db);
    QString err;
    // With duplicate serial numbers, the order by makes the lowest crate key win. An engine error
    // also yields 0, so only error tells the two cases apart.
    if (!run(q, QStringLiteral("select Krait from Kraits where SerNo=? order by Krait"), {serial}, &err)) {
        if (error)
            *error = err;
        return 0;
    }
    return q.next() ? q.value(0).toInt() : 0;
}

QString loadMatrixCrate(QSqlDatabase &db, int krait, MatrixCrate *crate, QVector<BrigeRow> *bridges,
                        QVector<CommutatorRow> *connections)
{
    QString err;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!run(q, QStringLiteral("select * from Kraits where Krait=?"), {krait}, &err))
        return err;
    if (!q.next())
        return QStringLiteral("no crate");
    // Columns are found by name in the record, so select * does not depend on column order. A
    // column that is missing reads as 0, false or empty.
    const QSqlRecord r = q.record();
    *crate = MatrixCrate{};
    crate->krait = krait;
    crate->serNo = q.value(r.indexOf(QStringLiteral("SerNo"))).toString();
    crate->name = q.value(r.indexOf(QStringLiteral("Name"))).toString();
    crate->matrixState = q.value(r.indexOf(QStringLiteral("MatrixState"))).toInt();
    for (int b = 1; b <= 16; ++b)
        crate->sheet[size_t(b - 1)] = q.value(r.indexOf(QStringLiteral("Sheet%1").arg(b))).toInt();
    for (int n = 1; n <= 5; ++n) {
        const size_t i = size_t(n - 1);
        crate->used[i] = q.value(r.indexOf(QStringLiteral("Used%1").arg(n))).toBool();
        crate->data16[i] = q.value(r.indexOf(QStringLiteral("Data16ch%1").arg(n))).toBool();
        crate->ctrlUsed[i] = q.value(r.indexOf(QStringLiteral("CtrlUsed%1").arg(n))).toBool();
        crate->ctrlChannel[i] = q.value(r.indexOf(QStringLiteral("CtrlChannel%1").arg(n))).toInt();
        crate->reserve[i] = q.value(r.indexOf(QStringLiteral("Res%1").arg(n))).toInt();
    }
    q.finish();

    if (!run(q, QStringLiteral("select Type, ShortName, Capacity from BoardTypes"), {}, &err))
        return err;
    QHash<int, QPair<QString, int>> boardTypes;
    while (q.next())
        boardTypes.insert(q.value(0).toInt(), {q.value(1).toString(), q.value(2).toInt()});
    q.finish();
    for (size_t i = 0; i < 16; ++i) {
        const int sheet = crate->sheet[i];
        // A sheet with no BoardTypes row gets an empty short name. A sheet of 0 or below always
        // gets capacity 0, but its short name is still looked up.
        crate->shortName[i] = boardTypes.value(sheet).first;
        crate->capacity[i] = sheet <= 0 ? 0 : boardTypes.value(sheet).second;
    }

    // With the left join, a kit whose type has no ComplTypes row is still listed, with an empty
    // typeName and signalling false. Boards outside 1..16 are left out.
    if (!run(q,
             QStringLiteral("select c.Board, c.Complect, c.Type, c.ChannelCount, t.ShortName, t.Signalling\n"
                            " from Complects c left join ComplTypes t on t.Type=c.Type\n"
                            " where c.Krait=? and c.Board between 1 and 16 order by c.Board, c.Complect"),
             {krait}, &err))
        return err;
    while (q.next()) {
        MatrixKitRow k;
        k.board = q.value(0).toInt();
        k.complect = q.value(1).toInt();
        k.type = q.value(2).toInt();
        k.channelCount = q.value(3).toInt();
        k.typeName = q.value(4).toString();
        k.signalling = q.value(5).toBool();
        crate->kits.append(k);
    }
    q.finish();

    // The crate fields stay filled even when this last read fails; only the returned text shows
    // the failure.
    return readMatrixRows(db, krait, bridges, connections);
}

namespace {

// The rows of a matrix in a form that compares as a set.
QVector<QVector<int>> bridgeKeys(const QVector<BrigeRow> &rows)
{
    // Rows with a count of 0 or below are dropped, so a stored zero row equals an absent row. sort
    // and unique merge duplicates: two {1,2,4} rows and one {1,2,0} row give the single key
    // {1,2,4}.
    QVector<QVector<int>> keys;
    for (const BrigeRow &b : rows)
        if (b.channelCount > 0)
            keys.append({b.deviceFrom, b.deviceTo, b.channelCount});
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

QVector<QVector<int>> connectionKeys(const QVector<CommutatorRow> &rows)
{
    QVector<QVector<int>> keys;
    // Only fully linked rows count: a row with any link below 0 is left out of the comparison.
    for (const CommutatorRow &c : rows)
        if (c.deviceLink >= 0 && c.complLink >= 0 && c.channelLink >= 0)
            keys.append({c.device, c.complect, c.channel, c.deviceLink, c.complLink, c.channelLink});
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

}   // namespace

QString saveMatrix(QSqlDatabase &db, int krait, const QVector<BrigeRow> &bridges,
                   const QVector<CommutatorRow> &connections, int stateWhenChanged, bool *changed)
{
    // Set to false first, so any early return reports no change.
    if (changed)
        *changed = false;
    WriteTransaction tr(db, QStringLiteral("matrix_save"));
    if (!tr.begin())
        return tr.error();
    QString err;
    QSqlQuery q(db);
    q.setForwardOnly(true);

    // What is stored now, read under the write lock.
    QVector<BrigeRow> oldBridges;
    QVector<CommutatorRow> oldConnections;
    err = readMatrixRows(db, krait, &oldBridges, &oldConnections);
    if (!err.isEmpty())
        return err;
    // Computed before the delete, from the rows this save replaces.
    const bool differs =
        bridgeKeys(oldBridges) != bridgeKeys(bridges) || connectionKeys(oldConnections) != connectionKeys(connections);

    // Every given row is inserted, including zero counts and unlinked rows that the comparison
    // ignored.
    if (!run(q, QStringLiteral("delete from Briges where Krait=?"), {krait}, &err))
        return err;
    // Prepared once and rebound for each row.
    if (!q.prepare(
            QStringLiteral("insert into Briges (Krait, DeviceFrom, DeviceTo, ChannelCount) values (?, ?, ?, ?)")))
        return q.lastError().text();
    for (const BrigeRow &b : bridges) {
        q.bindValue(0, krait);
        q.bindValue(1, b.deviceFrom);
        q.bindValue(2, b.deviceTo);
        q.bindValue(3, b.channelCount);
        if (!q.exec())
            return q.lastError().text();
    }
    if (!run(q, QStringLiteral("delete from Commutator where Krait=?"), {krait}, &err))
        return err;
    if (!q.prepare(QStringLiteral("insert into Commutator (Krait, Device, Complect, Channel, DeviceLink, ComplLink, "
                                  "ChannelLink) values (?, ?, ?, ?, ?, ?, ?)")))
        return q.lastError().text();
    for (const CommutatorRow &c : connections) {
        q.bindValue(0, krait);
        q.bindValue(1, c.device);
        q.bindValue(2, c.complect);
        q.bindValue(3, c.channel);
        q.bindValue(4, c.deviceLink);
        q.bindValue(5, c.complLink);
        q.bindValue(6, c.channelLink);
        if (!q.exec())
            return q.lastError().text();
    }
    // MatrixState is written only when the sets differ and a state was given; the default of -1
    // never writes it.
    if (differs && stateWhenChanged >= 0
        && !run(q, QStringLiteral("update Kraits set MatrixState=? where Krait=?"), {stateWhenChanged, krait}, &err))
        return err;
    q.finish();
    if (!tr.commit())
        return tr.error();
    // Set only after a successful commit, so a failed save leaves *changed false.
    if (changed)
        *changed = differs;
    return QString();
}

// Returns 0 for an engine error, for an unknown crate and for a NULL MatrixState alike.
int matrixState(QSqlDatabase &db, int krait, QString *error)
{
    QSqlQuery q(db);
    QString err;
    if (!run(q, QStringLiteral("select MatrixState from Kraits where Krait=?"), {krait}, &err)) {
        if (error)
            *error = err;
        return 0;
    }
    return q.next() ? q.value(0).toInt() : 0;
}

}   // namespace vdb
