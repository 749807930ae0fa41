/*
 * Reads and writes the crate settings kept in Kraits, Complects and Synch, plus lookups on
 * Commutator and Complects used alongside them. Both loadCrateSettings overloads go through
 * loadRows, which reads the crate row by serial or key, then its kits and its synchronisation
 * order. Numbered columns such as Used1..Used5 or Sheet1..Sheet16 are named by stem plus a 1-based
 * number through fieldName, and the array size sets how many columns readBools and readInts read.
 * readBackFields copies the part of a settings row that storeReadBack writes back in one update.
 */
#include "database/settingsrows.h"

#include "database/database.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace vdb {

namespace {

// Appends the 1-based number to the stem, for example ("Sheet", 16) gives "Sheet16".
QString fieldName(const char *stem, int n)
{
    return QLatin1String(stem) + QString::number(n);
}

template <size_t N>
void readBools(const QSqlRecord &r, const char *stem, std::array<bool, N> &out)
{
    // A column missing from the record reads as false, and in readInts as 0.
    for (size_t i = 0; i < N; ++i)
        out[i] = r.value(fieldName(stem, int(i) + 1)).toBool();
}

template <size_t N>
void readInts(const QSqlRecord &r, const char *stem, std::array<int, N> &out)
{
    for (size_t i = 0; i < N; ++i)
        out[i] = r.value(fieldName(stem, int(i) + 1)).toInt();
}

}   // namespace

// Declared ahead so the overloads above can call it.
static QString loadRows(QSqlDatabase &db, const QString &keyField, const QVariant &key, CrateSettingsRows *out);

QString loadCrateSettings(QSqlDatabase &db, const QString &serial, CrateSettingsRows *out)
{
    return loadRows(db, QStringLiteral("serno"), serial, out);
}

QString loadCrateSettings(QSqlDatabase &db, int krait, CrateSettingsRows *out)
{
    return loadRows(db, QStringLiteral("krait"), krait, out);
}

static QString loadRows(QSqlDatabase &db, const QString &keyField, const QVariant &key, CrateSettingsRows *out)
{
    *out = CrateSettingsRows();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // keyField is one of two fixed names, never input.
    if (!q.prepare(QStringLiteral("select * from kraits where ") + keyField + QStringLiteral(" = ? order by krait")))
        return q.lastError().text();
    q.addBindValue(key);
    if (!q.exec())
        return q.lastError().text();
    if (!q.next())
        return keyField == QLatin1String("serno") ? QStringLiteral("unknown serial number ") + key.toString()
                                                  : QStringLiteral("unknown crate ") + key.toString();
    const QSqlRecord r = q.record();
    KraitSettingsRow &k = out->krait;
    k.krait = r.value(QStringLiteral("Krait")).toInt();
    k.serNo = r.value(QStringLiteral("SerNo")).toString();
    k.name = r.value(QStringLiteral("Name")).toString();
    readBools(r, "Used", k.used);
    readBools(r, "Mode", k.mode);
    readBools(r, "Err", k.err);
    readBools(r, "SErr", k.sErr);
    readBools(r, "CErr", k.cErr);
    readBools(r, "Data16ch", k.data16ch);
    readBools(r, "CtrlUsed", k.ctrlUsed);
    readBools(r, "CRC4En", k.crc4En);
    readBools(r, "CRC4Err", k.crc4Err);
    readInts(r, "CtrlChannel", k.ctrlChannel);
    readInts(r, "Res", k.res);
    readInts(r, "Comm", k.comm);
    readInts(r, "Sheet", k.sheet);
    readBools(r, "Filter", k.filter);
    // Releases the crate query before the next two queries run.
    q.finish();

    QSqlQuery kits(db);
    kits.setForwardOnly(true);
    if (!kits.prepare(QStringLiteral("select * from complects where krait = ? order by board, complect")))
        return kits.lastError().text();
    // Binds the key read from the row, so the serial path finds the kits as well.
    kits.addBindValue(k.krait);
    if (!kits.exec())
        return kits.lastError().text();
    while (kits.next()) {
        const QSqlRecord c = kits.record();
        // A column missing from the record reads as 0 or false.
        auto i = [&c](const char *f) { return c.value(QLatin1String(f)).toInt(); };
        auto b = [&c](const char *f) { return c.value(QLatin1String(f)).toBool(); };
        KitRow row;
        row.board = i("Board");
        row.complect = i("Complect");
        row.daStrength = i("DAStrength");
        row.adStrength = i("ADStrength");
        row.type = i("Type");
        row.errOut = b("ErrOut");
        row.channelCount = i("ChannelCount");
        row.interface = i("Interface");
        row.mode = b("Mode");
        row.sendDtr = b("SendDTR");
        row.loopMode = i("LoopMode");
        row.loopLL = b("LoopLL");
        row.loopRL = b("LoopRL");
        row.cstMode = i("CSTMode");
        row.txcInv = b("TxCInv");
        row.rxcInv = b("RxCInv");
        row.bitRate = i("BitRate");
        row.stopBit = i("StopBit");
        row.parity = i("Parity");
        row.streamCtrl = i("StreamCtrl");
        row.bitCount = i("BitCount");
        out->kits.append(row);
    }

    QSqlQuery sy(db);
    sy.setForwardOnly(true);
    // Synch rows come in OrderLaw order, which gives the sequence of synchronisation sources.
    if (!sy.prepare(QStringLiteral("select OrderLaw, Source from synch where krait = ? order by orderlaw")))
        return sy.lastError().text();
    sy.addBindValue(k.krait);
    if (!sy.exec())
        return sy.lastError().text();
    while (sy.next())
        out->synch.append(SynchRow{sy.value(0).toInt(), sy.value(1).toInt()});
    return QString();
}

ReadBackRow readBackFields(const KraitSettingsRow &k)
{
    // k's control channel, reserve and comm values are not copied.
    ReadBackRow r;
    r.used = k.used;
    r.mode = k.mode;
    r.err = k.err;
    r.sErr = k.sErr;
    r.cErr = k.cErr;
    r.data16ch = k.data16ch;
    r.crc4En = k.crc4En;
    r.crc4Err = k.crc4Err;
    r.sheet = k.sheet;
    r.filter = k.filter;
    return r;
}

QString storeReadBack(QSqlDatabase &db, int krait, const ReadBackRow &row)
{
    // Field names are fixed text; every value is bound.
    QStringList sets;
    QVariantList values;
    auto flags = [&](const char *stem, const std::array<bool, 5> &v) {
        for (int n = 0; n < 5; ++n) {
            sets << fieldName(stem, n + 1) + QStringLiteral(" = ?");
            values << QVariant(v[size_t(n)]);
        }
    };
    flags("Used", row.used);
    flags("Mode", row.mode);
    flags("Err", row.err);
    flags("SErr", row.sErr);
    // CErr n is written only where it is known; otherwise the stored value stays.
    for (int n = 0; n < 5; ++n)
        if (row.cErrKnown[size_t(n)]) {
            sets << fieldName("CErr", n + 1) + QStringLiteral(" = ?");
            values << QVariant(row.cErr[size_t(n)]);
        }
    flags("Data16ch", row.data16ch);
    flags("CRC4En", row.crc4En);
    flags("CRC4Err", row.crc4Err);
    // With every CErr known, the update sets 35 flags, 5 CErr, 16 Sheet, 16 Filter and selected:
    // 73 columns and 74 bound values, counting the key.
    for (int b = 0; b < 16; ++b) {
        sets << fieldName("Sheet", b + 1) + QStringLiteral(" = ?");
        values << row.sheet[size_t(b)];
    }
    for (int b = 0; b < 16; ++b) {
        sets << fieldName("Filter", b + 1) + QStringLiteral(" = ?");
        values << QVariant(row.filter[size_t(b)]);
    }
    // The same update also clears the crate's selected flag.
    sets << QStringLiteral("selected = ?");
    values << QVariant(false);
    // The crate key goes last, to match the mark in the where clause.
    values << krait;

    // A failed prepare or exec rolls back before returning its error text.
    if (!db.transaction())
        return db.lastError().text();
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("update kraits set ") + sets.join(QStringLiteral(", "))
                   + QStringLiteral(" where krait = ?"))) {
        const QString e = q.lastError().text();
        db.rollback();
        return e;
    }
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        const QString e = q.lastError().text();
        q.finish();
        db.rollback();
        return e;
    }
    q.finish();
    if (!db.commit())
        return db.lastError().text();
    return QString();
}

QString storeEthernet(QSqlDatabase &db, int krait, const QString &ip, int port, const QString &gate,
                      const QString &mask)
{
    // An unknown crate updates no row and still returns an empty text.
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("update kraits set ip = ?, port = ?, gate = ?, subnetmask = ? where krait = ?")))
        return q.lastError().text();
    q.addBindValue(ip);
    q.addBindValue(port);
    q.addBindValue(gate);
    q.addBindValue(mask);
    q.addBindValue(krait);
    if (!q.exec())
        return q.lastError().text();
    return QString();
}

qint64 signallingKitsOnTrunk(QSqlDatabase &db, int krait, int trunk)
{
    QString error;
    // Trunk n appears in the link columns as 15 + n, so trunk 1 binds 16. The query counts board
    // rows (device below 17) whose kit type has signalling set.
    const qint64 n = scalar(db,
                            QStringLiteral("select count(*)"
                                           " from commutator c"
                                           " inner join complects cm on c.krait=cm.krait and"
                                           "                            c.device=cm.board and"
                                           "                            c.complect=cm.complect"
                                           " inner join compltypes ct on cm.type=ct.type"
                                           " where c.krait=? and"
                                           "       ct.signalling=1 and"
                                           "       c.device<17 and"
                                           "       c.devicelink=?"),
                            {krait, 15 + trunk}, &error);
    // -1 on an engine error keeps 0 a real count.
    return error.isEmpty() ? n : -1;
}

QVector<int> freeTrunkChannels(QSqlDatabase &db, int krait, int trunk)
{
    QVector<int> out;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Only a stored -1 counts as free; a NULL devicelink does not match.
    if (!q.prepare(QStringLiteral("select channel from commutator where krait=? and device=? and devicelink=-1")))
        return out;
    q.addBindValue(krait);
    q.addBindValue(15 + trunk);
    // Errors return an empty list, the same result as a trunk with no free channel.
    if (!q.exec())
        return out;
    while (q.next())
        out << q.value(0).toInt();
    return out;
}

int kitChannelCount(QSqlDatabase &db, int krait, int board, int complect)
{
    return int(scalar(db, QStringLiteral("select ChannelCount from complects where krait=? and board=? and complect=?"),
                      {krait, board, complect}));
}

QString storeComm(QSqlDatabase &db, int krait, const std::array<int, 5> &comm)
{
    // comm[0..4] go to comm1..comm5; the result is exec's error text.
    return exec(db, QStringLiteral("update kraits set comm1=?, comm2=?, comm3=?, comm4=?, comm5=? where krait=?"),
                {comm[0], comm[1], comm[2], comm[3], comm[4], krait});
}

int kraitBySerial(QSqlDatabase &db, const QString &serial)
{
    // limit 1 with order by krait returns the lowest key for a duplicated serial.
    return int(scalar(db, QStringLiteral("select krait from kraits where serno=? order by krait limit 1"), {serial}));
}

}   // namespace vdb
