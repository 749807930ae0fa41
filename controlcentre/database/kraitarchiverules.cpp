/*
 * Checks the decoded tables of one crate against the editors' value rules and stops at the first
 * fault. checkDataRules finds the five tables by name and loads the valid board types, kit types
 * and sync sources from the database. It then checks the crate row, connections, bridges, synch
 * rows and each kit row, in that order. Row reads one row's values by case-insensitive field name
 * and formats the error text, and VEL_CHECK returns the first non-empty text from a checker. Every
 * checker returns an empty string when the data passes.
 */
#include "database/kraitarchiverules.h"

#include "common/ipv4address.h"

#include <QSet>
#include <QSqlQuery>

namespace kraitarchive {

namespace {

QString valueText(const QVariant &v)
{
    // In the error text, NULL is shown as a word and any other value is quoted.
    return v.isNull() ? QStringLiteral("пусто") : QStringLiteral("\"%1\"").arg(v.toString());
}

// One row of an archived table, its values by field name.
class Row
{
public:
    // Holds references only, so a Row must not outlive the table and values it was built from.
    Row(const Table &t, const QVariantList &values) : m_t(t), m_values(values) {}
    // A field absent from the table reads as NULL, the same as a stored NULL, so range and flag
    // let it pass.
    QVariant operator[](const QString &field) const
    {
        for (int i = 0; i < m_t.columns.size(); ++i)
            if (m_t.columns.at(i).compare(field, Qt::CaseInsensitive) == 0)
                return m_values.at(i);
        return QVariant();
    }
    QString fault(const QString &field, const QString &rule) const
    {
        return QStringLiteral("Недопустимое значение в архиве: %1.%2 = %3 (%4).")
            .arg(m_t.name, field, valueText((*this)[field]), rule);
    }

private:
    const Table &m_t;
    const QVariantList &m_values;
};

// False for NULL. Otherwise the value is compared as an integer, with both ends inclusive.
bool inRange(const QVariant &v, qlonglong lo, qlonglong hi)
{
    return !v.isNull() && v.toLongLong() >= lo && v.toLongLong() <= hi;
}

// NULL, or an integer lo..hi.
QString range(const Row &r, const QString &field, qlonglong lo, qlonglong hi)
{
    const QVariant v = r[field];
    if (v.isNull() || inRange(v, lo, hi))
        return QString();
    return r.fault(field, QStringLiteral("допустимо от %1 до %2").arg(lo).arg(hi));
}

// Accepts NULL, 0 or 1.
QString flag(const Row &r, const QString &field)
{
    const QVariant v = r[field];
    return v.isNull() || inRange(v, 0, 1) ? QString() : r.fault(field, QStringLiteral("ожидается 0 или 1"));
}

QString address(const Row &r, const QString &field)
{
    const QVariant v = r[field];
    if (v.isNull() || v.toString().trimmed().isEmpty() || common::parseIpv4(v.toString()))
        return QString();
    return r.fault(field, QStringLiteral("ожидается адрес вида 192.168.1.1"));
}

QString tooMany(const Table &t, int most)
{
    return QStringLiteral("В архиве слишком много строк таблицы %1: %2 (не более %3).")
        .arg(t.name)
        .arg(t.rows.size())
        .arg(most);
}

// Collects the first column of the query's rows. If the query fails, the set is empty, so every
// non-null value looked up in it fails that lookup.
QSet<qlonglong> referenceKeys(QSqlDatabase &db, const QString &sql)
{
    QSet<qlonglong> keys;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (q.exec(sql))
        while (q.next())
            keys.insert(q.value(0).toLongLong());
    return keys;
}

// Returns the checker's text from the enclosing function when it is not empty. The do/while lets
// the macro end with a semicolon like a statement.
#define VEL_CHECK(expr)                                                                                                \
    do {                                                                                                               \
        const QString e_ = (expr);                                                                                     \
        if (!e_.isEmpty())                                                                                             \
            return e_;                                                                                                 \
    } while (false)

QString checkKrait(const Row &r, const QSet<qlonglong> &boardTypes)
{
    const QVariant name = r[QStringLiteral("Name")];
    // A blank name is refused as well as NULL.
    if (name.isNull() || name.toString().trimmed().isEmpty())
        return r.fault(QStringLiteral("Name"), QStringLiteral("у устройства должно быть название"));
    const QVariant serNo = r[QStringLiteral("SerNo")];
    if (!serNo.isNull() && !serNo.toString().trimmed().isEmpty()) {
        const QString s = serNo.toString().trimmed();
        // After trimming, the serial number must be exactly six ASCII digits. " 012345 " passes,
        // while "12345" and "12a456" do not; NULL or blank is skipped.
        bool digits = s.size() == 6;
        for (const QChar c : s)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!digits)
            return r.fault(QStringLiteral("SerNo"), QStringLiteral("заводской номер - шесть цифр"));
    }
    for (const char *f : {"IP", "Gate", "SubNetMask"})
        VEL_CHECK(address(r, QLatin1String(f)));
    VEL_CHECK(range(r, QStringLiteral("Port"), 0, 65535));
    VEL_CHECK(range(r, QStringLiteral("MatrixState"), 0, 2));
    for (const char *f : {"PreferencesState", "Monitor", "selected"})
        VEL_CHECK(flag(r, QLatin1String(f)));
    // Trunks 1..5 each have their own flag fields, Mode1 through CRC4Err5, plus a control channel
    // 0..31.
    for (int n = 1; n <= 5; ++n) {
        for (const char *stem : {"Mode", "Err", "SErr", "CErr", "Used", "Data16ch", "CtrlUsed", "CRC4En", "CRC4Err"})
            VEL_CHECK(flag(r, QLatin1String(stem) + QString::number(n)));
        VEL_CHECK(range(r, QStringLiteral("CtrlChannel%1").arg(n), 0, 31));
        // A trunk is reserved by, and paired with, another trunk only.
        for (const char *stem : {"Res", "Comm"}) {
            const QString f = QLatin1String(stem) + QString::number(n);
            const QVariant v = r[f];
            // For example, Res3 may be 0, 1, 2, 4 or 5 but not 3, and the same holds for Comm3.
            if (!v.isNull() && (!inRange(v, 0, 5) || v.toLongLong() == n))
                return r.fault(f, QStringLiteral("0 или номер другого тракта 1..5"));
        }
    }
    for (int b = 1; b <= 16; ++b) {
        const QString sheet = QStringLiteral("Sheet%1").arg(b);
        const QVariant v = r[sheet];
        // Each of the 16 board slots holds NULL or a type listed in BoardTypes.
        if (!v.isNull() && !boardTypes.contains(v.toLongLong()))
            return r.fault(sheet, QStringLiteral("нет такого типа платы"));
        VEL_CHECK(range(r, QStringLiteral("Parent%1").arg(b), 0, 16));
        VEL_CHECK(flag(r, QStringLiteral("Filter%1").arg(b)));
    }
    return QString();
}

QString checkKit(const Row &r, const Row &crate, const QSet<qlonglong> &kitTypes)
{
    // A NULL board reads as 0, which matches no board slot, so the speed-code exception below does
    // not apply.
    const qlonglong board = r[QStringLiteral("Board")].toLongLong();
    // The levels as the settings editor limits them.
    const QVariant ad = r[QStringLiteral("ADStrength")], da = r[QStringLiteral("DAStrength")];
    if (!ad.isNull() && !inRange(ad, -7, 0))
        return r.fault(QStringLiteral("ADStrength"), QStringLiteral("Значение должно быть в пределах -7..0"));
    if (!da.isNull() && !inRange(da, 0, 7))
        return r.fault(QStringLiteral("DAStrength"), QStringLiteral("Значение должно быть в пределах 0..7"));
    // Kit types; on a low-speed data board (type 10) the type is a speed code -1..8.
    const QVariant type = r[QStringLiteral("Type")];
    // For example, a kit on board 4 when Sheet4 is 10 may have Type -1..8 even when those values
    // are not in ComplTypes.
    const bool speedBoard = board >= 1 && board <= 16 && crate[QStringLiteral("Sheet%1").arg(board)].toLongLong() == 10;
    if (!type.isNull() && !kitTypes.contains(type.toLongLong()) && !(speedBoard && inRange(type, -1, 8)))
        return r.fault(QStringLiteral("Type"), QStringLiteral("нет такого типа комплекта"));
    VEL_CHECK(range(r, QStringLiteral("ChannelCount"), 0, 31));
    for (const char *f : {"ErrOut", "Mode", "SendDTR", "LoopLL", "LoopRL", "TxCInv", "RxCInv"})
        VEL_CHECK(flag(r, QLatin1String(f)));
    // The lists of the two-port board's page.
    VEL_CHECK(range(r, QStringLiteral("Interface"), 0, 6));
    VEL_CHECK(range(r, QStringLiteral("LoopMode"), 0, 2));
    VEL_CHECK(range(r, QStringLiteral("CSTMode"), 0, 3));
    VEL_CHECK(range(r, QStringLiteral("BitRate"), 0, 16));
    VEL_CHECK(range(r, QStringLiteral("StopBit"), 0, 2));
    VEL_CHECK(range(r, QStringLiteral("Parity"), 0, 4));
    VEL_CHECK(range(r, QStringLiteral("StreamCtrl"), 0, 2));
    const QVariant bits = r[QStringLiteral("BitCount")];
    // 0 is accepted as well as 4..8.
    if (!bits.isNull() && bits.toLongLong() != 0 && !inRange(bits, 4, 8))
        return r.fault(QStringLiteral("BitCount"), QStringLiteral("допустимо от 4 до 8"));
    return QString();
}

QString checkConnections(const Table &t)
{
    if (t.rows.size() > maxCommutatorRows)
        return tooMany(t, maxCommutatorRows);
    QSet<qlonglong> seen;
    for (const QVariantList &values : t.rows) {
        const Row r(t, values);
        VEL_CHECK(range(r, QStringLiteral("Device"), 1, 17));
        // Device 17 takes Complect 1..5; the other devices take 1..8.
        const bool trunk = r[QStringLiteral("Device")].toLongLong() == 17;
        VEL_CHECK(range(r, QStringLiteral("Complect"), 1, trunk ? 5 : 8));
        VEL_CHECK(range(r, QStringLiteral("Channel"), 1, 32));
        // range lets NULL through, so the three key fields are required separately here.
        for (const char *f : {"Device", "Complect", "Channel"})
            if (r[QLatin1String(f)].isNull())
                return r.fault(QLatin1String(f), QStringLiteral("значение обязательно"));
        VEL_CHECK(range(r, QStringLiteral("DeviceLink"), -1, 20));
        VEL_CHECK(range(r, QStringLiteral("ComplLink"), -1, 7));
        VEL_CHECK(range(r, QStringLiteral("ChannelLink"), -1, 31));
        // The parts do not overlap, because Channel is at most 32 and Complect at most 8. Device
        // 2, kit 3, channel 7 gives 2307.
        const qlonglong key = r[QStringLiteral("Device")].toLongLong() * 1000
                              + r[QStringLiteral("Complect")].toLongLong() * 100
                              + r[QStringLiteral("Channel")].toLongLong();
        if (seen.contains(key))
            return r.fault(QStringLiteral("Channel"), QStringLiteral("канал записан дважды"));
        seen.insert(key);
    }
    return QString();
}

QString checkBridges(const Table &t)
{
    if (t.rows.size() > maxBrigeRows)
        return tooMany(t, maxBrigeRows);
    QSet<qlonglong> seen;
    for (const QVariantList &values : t.rows) {
        const Row r(t, values);
        for (const char *f : {"DeviceFrom", "DeviceTo"}) {
            // Unlike range, inRange refuses NULL, so both ends of a bridge are required.
            if (!inRange(r[QLatin1String(f)], 0, 20))
                return r.fault(QLatin1String(f), QStringLiteral("допустимо от 0 до 20"));
        }
        VEL_CHECK(range(r, QStringLiteral("ChannelCount"), 0, 255));
        // Both ends are 0..20, so from 5 to 12 gives 512. Each ordered pair gets its own key, and
        // 12 to 5 counts as a different pair.
        const qlonglong key =
            r[QStringLiteral("DeviceFrom")].toLongLong() * 100 + r[QStringLiteral("DeviceTo")].toLongLong();
        if (seen.contains(key))
            return r.fault(QStringLiteral("DeviceTo"), QStringLiteral("пара устройств записана дважды"));
        seen.insert(key);
    }
    return QString();
}

QString checkSynch(const Table &t, const QSet<qlonglong> &sources)
{
    if (t.rows.size() > maxSynchRows)
        return tooMany(t, maxSynchRows);
    QSet<qlonglong> orders, used;
    for (const QVariantList &values : t.rows) {
        const Row r(t, values);
        const QVariant order = r[QStringLiteral("OrderLaw")], source = r[QStringLiteral("Source")];
        // OrderLaw is required and must be unique. Source is required, must be listed in
        // SyncSource, and may be used only once.
        if (order.isNull() || orders.contains(order.toLongLong()))
            return r.fault(QStringLiteral("OrderLaw"), QStringLiteral("приоритеты не должны повторяться"));
        if (source.isNull() || !sources.contains(source.toLongLong()))
            return r.fault(QStringLiteral("Source"), QStringLiteral("нет такого источника синхронизации"));
        if (used.contains(source.toLongLong()))
            return r.fault(QStringLiteral("Source"), QStringLiteral("источники не должны повторяться"));
        orders.insert(order.toLongLong());
        used.insert(source.toLongLong());
    }
    return QString();
}

#undef VEL_CHECK

}   // namespace

QString checkDataRules(QSqlDatabase &db, const QVector<Table> &tables)
{
    auto table = [&tables](const char *name) -> const Table * {
        for (const Table &t : tables)
            if (t.name == QLatin1String(name))
                return &t;
        return nullptr;
    };
    const Table *kraits = table("Kraits"), *commutator = table("Commutator"), *briges = table("Briges"),
                *synch = table("Synch"), *complects = table("Complects");
    // All five tables must be present and Kraits must have one row, since crate is built from
    // rows.at(0).
    if (!kraits || !commutator || !briges || !synch || !complects || kraits->rows.size() != 1)
        return QStringLiteral("В архиве должно быть ровно одно устройство.");
    const QSet<qlonglong> boardTypes = referenceKeys(db, QStringLiteral("select Type from BoardTypes"));
    const QSet<qlonglong> kitTypes = referenceKeys(db, QStringLiteral("select Type from ComplTypes"));
    const QSet<qlonglong> sources = referenceKeys(db, QStringLiteral("select Source from SyncSource"));

    const Row crate(*kraits, kraits->rows.at(0));
    QString e = checkKrait(crate, boardTypes);
    if (e.isEmpty())
        e = checkConnections(*commutator);
    if (e.isEmpty())
        e = checkBridges(*briges);
    if (e.isEmpty())
        e = checkSynch(*synch, sources);
    // Kit rows are checked only while no earlier fault has been found. Each is checked against the
    // crate row, which gives its board's type.
    for (int i = 0; e.isEmpty() && i < complects->rows.size(); ++i)
        e = checkKit(Row(*complects, complects->rows.at(i)), crate, kitTypes);
    return e;
}

}   // namespace kraitarchive
