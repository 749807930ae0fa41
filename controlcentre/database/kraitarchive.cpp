/*
 * Moves one crate's rows of five tables between the database and a zip archive of JSON entries.
 * Export reads each table's installed columns through schemaColumns, selects the crate's rows,
 * encodes each table with toJson and writes all entries through ZipWriter. Import runs in three
 * stages that must stay in this order. First, unpack checks every entry's name and size and copies
 * the entries into a temporary folder. Second, each file is parsed by fromJson, matched to the
 * schema by checkTable and checked against the editors' rules by checkDataRules. Only then does
 * one write transaction insert Kraits first, so its new key can go into the other tables' rows.
 */
#include "database/kraitarchive.h"

#include "common/ipv4address.h"
#include "database/database.h"
#include "database/kraitarchiverules.h"
#include "database/ziparchive.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSqlField>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <cmath>

namespace kraitarchive {

namespace {

// What the archive needs to know of a column of the installed schema.
struct Column
{
    QString name;
    // Set for string columns. Only these are checked against size on import; every other column
    // must hold integers.
    bool text = false;
    int size = 0;   // varchar(n); 0 = unlimited
    // NULL is still accepted in a required Krait column, because import replaces that value.
    bool notNull = false;
};

QVector<Column> schemaColumns(QSqlDatabase &db, const QString &table)
{
    QVector<Column> cols;
    if (vdb::engineOf(db) != vdb::Engine::SQLite) {
        // The server's row locator is no column of the archive.
        const QSqlRecord rec = vdb::tableRecord(db, table);
        // Sizes are looked up by lower-case name. A column absent from this map gets 0, which is
        // treated as unlimited.
        const QHash<QString, int> sizes = vdb::textColumnSizes(db, table);
        for (int i = 0; i < rec.count(); ++i) {
            const QSqlField f = rec.field(i);
            if (f.name() == QLatin1String("rowid"))
                continue;
            Column c;
            c.name = f.name();
            // Only columns the driver reports as strings count as text; every other type is
            // checked as an integer on import.
            c.text = f.metaType().id() == QMetaType::QString;
            c.size = sizes.value(c.name.toLower());
            c.notNull = f.requiredStatus() == QSqlField::Required;
            cols << c;
        }
        return cols;
    }
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("pragma table_info(%1)").arg(table)))
        return cols;
    // Only a leading varchar(n) gives a size. "VARCHAR(40)" yields text of at most 40, while
    // "nvarchar(10)" fails the anchored pattern, is still text through "char", and gets size 0.
    static const QRegularExpression sized(QStringLiteral("^\\s*varchar\\s*\\(\\s*(\\d+)\\s*\\)"),
                                          QRegularExpression::CaseInsensitiveOption);
    while (q.next()) {
        Column c;
        c.name = q.value(QStringLiteral("name")).toString();
        const QString type = q.value(QStringLiteral("type")).toString();
        const QRegularExpressionMatch m = sized.match(type);
        c.text = m.hasMatch() || type.contains(QLatin1String("char"), Qt::CaseInsensitive)
                 || type.contains(QLatin1String("text"), Qt::CaseInsensitive);
        c.size = m.hasMatch() ? m.captured(1).toInt() : 0;
        c.notNull = q.value(QStringLiteral("notnull")).toInt() != 0;
        cols << c;
    }
    return cols;
}

// A name is safe when it is a bare file name: no folder part, no drive, not "." or "..",
// no control characters.
bool safeEntryName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // Checked per character, so names like "a/b.json" or "C:x.json" are refused with their own
    // message before the name is matched to a table.
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20)
            return false;
    return true;
}

QString text(const char *s)
{
    return QString::fromUtf8(s);
}

}   // namespace

// The order matters. Export writes entries in this order, and import relies on Kraits being first,
// both for tables.at(0) and for having the new key before the other tables are inserted.
const QStringList &tableNames()
{
    static const QStringList names{QStringLiteral("Kraits"), QStringLiteral("Commutator"), QStringLiteral("Briges"),
                                   QStringLiteral("Synch"), QStringLiteral("Complects")};
    return names;
}

QString entryName(const QString &table)
{
    return table + QStringLiteral(".json");
}

// ---------------------------------------------------------------- entry text

QByteArray toJson(const Table &table)
{
    QJsonArray columns;
    for (const QString &c : table.columns)
        columns.append(c);
    QJsonArray rows;
    for (const QVariantList &row : table.rows) {
        QJsonArray r;
        for (const QVariant &v : row) {
            if (v.isNull()) {
                r.append(QJsonValue::Null);
                continue;
            }
            // Integers and bools become JSON numbers through toLongLong, so true is written as 1.
            // Doubles stay numbers, and every other type is written through toString.
            switch (v.typeId()) {
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Bool:
                r.append(QJsonValue(v.toLongLong()));
                break;
            case QMetaType::Double:
                r.append(v.toDouble());
                break;
            default:
                r.append(v.toString());
                break;
            }
        }
        rows.append(r);
    }
    QJsonObject o;
    // The format marker and version let fromJson refuse entries of another kind or of a newer
    // version.
    o.insert(QStringLiteral("format"), QString::fromLatin1(formatName));
    o.insert(QStringLiteral("version"), formatVersion);
    o.insert(QStringLiteral("table"), table.name);
    o.insert(QStringLiteral("columns"), columns);
    o.insert(QStringLiteral("rows"), rows);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

// Validates and decodes one entry into out. On any failure it returns the error text and leaves
// out untouched; on success it returns an empty string.
QString fromJson(const QByteArray &bytes, const QString &expectedTable, Table *out)
{
    const QString bad = text("Файл таблицы %1 в архиве поврежден.").arg(expectedTable);
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject())
        return bad;
    const QJsonObject o = doc.object();
    // The version must be between 1 and formatVersion. A missing version reads as -1 and is
    // refused.
    if (o.value(QStringLiteral("format")).toString() != QLatin1String(formatName)
        || o.value(QStringLiteral("version")).toInt(-1) < 1
        || o.value(QStringLiteral("version")).toInt() > formatVersion)
        return text("Файл %1 не является таблицей конфигурации крейта.").arg(entryName(expectedTable));
    if (o.value(QStringLiteral("table")).toString() != expectedTable)
        return bad;
    const QJsonValue colsValue = o.value(QStringLiteral("columns"));
    const QJsonValue rowsValue = o.value(QStringLiteral("rows"));
    if (!colsValue.isArray() || !rowsValue.isArray())
        return bad;
    Table t;
    t.name = expectedTable;
    QSet<QString> seen;
    for (const QJsonValue &c : colsValue.toArray()) {
        const QString name = c.toString();
        // Column names must be non-empty strings and unique ignoring case, so a later
        // case-insensitive lookup by name finds exactly one column.
        if (!c.isString() || name.isEmpty() || seen.contains(name.toLower()))
            return bad;
        seen.insert(name.toLower());
        t.columns << name;
    }
    const QJsonArray rows = rowsValue.toArray();
    t.rows.reserve(rows.size());
    for (const QJsonValue &rv : rows) {
        if (!rv.isArray())
            return bad;
        const QJsonArray r = rv.toArray();
        // Every row must have exactly one value per column. checkTable and cell index rows by
        // column position without further bounds checks.
        if (r.size() != t.columns.size())
            return bad;
        QVariantList row;
        row.reserve(r.size());
        for (const QJsonValue &v : r) {
            switch (v.type()) {
            case QJsonValue::Null:
                row << QVariant();
                break;
            case QJsonValue::Bool:
                // Booleans become the integers 0 or 1, matching how toJson wrote them.
                row << QVariant(qlonglong(v.toBool() ? 1 : 0));
                break;
            case QJsonValue::Double: {
                const double d = v.toDouble();
                // JSON numbers arrive as doubles. Whole values within ±2^53, where a double is
                // exact, become qlonglong (3.0 gives 3). Others such as 2.5 stay doubles, and
                // checkTable refuses them because numeric columns must hold qlonglong.
                if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) <= 9007199254740992.0)
                    row << QVariant(qlonglong(d));
                else
                    row << QVariant(d);
                break;
            }
            case QJsonValue::String:
                row << QVariant(v.toString());
                break;
            // Nested arrays and objects are refused.
            default:
                return bad;
            }
        }
        t.rows << row;
    }
    *out = t;
    return QString();
}

// ---------------------------------------------------------------- export

QString exportKrait(QSqlDatabase db, int krait, const QString &zipPath)
{
    // Every table is read and encoded before the zip is created, so a database error returns
    // before any archive is started.
    QVector<QByteArray> entries;
    for (const QString &table : tableNames()) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        QStringList names;
        // Columns come from the installed schema, so the archive holds exactly the columns that
        // checkTable expects on a database with the same schema.
        for (const Column &c : schemaColumns(db, table))
            names << c.name;
        if (!q.prepare(QStringLiteral("select %1 from %2 where Krait=? order by rowid")
                           .arg(names.join(QLatin1Char(',')), table)))
            return q.lastError().text();
        q.bindValue(0, krait);
        if (!q.exec())
            return q.lastError().text();
        Table t;
        t.name = table;
        t.columns = names;
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < names.size(); ++i)
                row << q.value(i);
            t.rows << row;
        }
        // Zero Kraits rows means no such crate. More than one would break import's one-crate rule.
        // Both cases are refused.
        if (table == QLatin1String("Kraits") && t.rows.size() != 1)
            return text("Устройство %1 не найдено").arg(krait);
        entries << toJson(t);
    }

    vdb::ZipWriter zip;
    QString err = zip.create(zipPath);
    // Entry i belongs to tableNames().at(i) because entries were appended in that order. The loop
    // stops at the first error.
    for (int i = 0; i < entries.size() && err.isEmpty(); ++i)
        err = zip.addBuffer(entryName(tableNames().at(i)), entries.at(i));
    if (err.isEmpty())
        err = zip.commit();   // on failure an existing file of that name stays as it was
    return err;
}

// ---------------------------------------------------------------- import

namespace {

// Reads every entry of the archive into files of the private folder, after checking the
// names and sizes of all of them. Returns the error text.
QString unpack(const QString &zipPath, const QString &folder, const std::function<void()> &step)
{
    vdb::ZipReader zip;
    const QString openError = zip.open(zipPath);
    if (!openError.isEmpty())
        return text("Файл не является архивом конфигурации (%1).").arg(openError);
    QVector<vdb::ZipReader::Entry> listed;
    if (const QString err = zip.entries(&listed); !err.isEmpty())
        return err;
    QHash<QString, quint64> found;
    // The first pass checks every listed entry before any is read. Each name must be safe and
    // exactly one table's entry name, each table may appear only once, and the stated size must be
    // 0..maxEntrySize.
    for (const vdb::ZipReader::Entry &e : std::as_const(listed)) {
        const QString &name = e.name;
        if (!safeEntryName(name))
            return text("Недопустимое имя файла в архиве: \"%1\".").arg(name);
        QString table;
        for (const QString &t : tableNames())
            if (entryName(t) == name)
                table = t;
        if (table.isEmpty())
            return text("Неизвестная таблица в архиве: \"%1\".").arg(name);
        if (found.contains(table))
            return text("Таблица %1 записана в архиве дважды.").arg(table);
        if (e.size < 0 || e.size > maxEntrySize)
            return text("Файл \"%1\" в архиве слишком велик.").arg(name);
        found.insert(table, e.index);
    }
    // With unknown names and duplicates already refused, requiring all five tables means the
    // archive holds exactly those five entries.
    for (const QString &t : tableNames())
        if (!found.contains(t))
            return text("В архиве нет таблицы %1.").arg(t);

    // The second pass reads in tableNames order, collecting each entry in memory and writing it
    // under its entry name. step is called once per written file, so five times on success.
    for (const QString &t : tableNames()) {
        QByteArray data;
        const QString err = zip.read(found.value(t), [&](const char *block, qint64 size) {
            data.append(block, qsizetype(size));
            // The stated size may lie; the data read never passes the limit.
            if (data.size() > maxEntrySize)
                return text("Файл \"%1\" в архиве слишком велик.").arg(entryName(t));
            return QString();
        });
        if (!err.isEmpty())
            return err;
        QFile f(QDir(folder).filePath(entryName(t)));
        // A short write counts as failure, and the file's error text is returned.
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            return f.errorString();
        f.close();
        if (step)
            step();
    }
    return QString();
}

// Checks a table of the archive against the installed schema: the same columns, and
// values that the columns can hold.
QString checkTable(const Table &t, const QVector<Column> &schema)
{
    // Maps lower-cased archive column names to positions. fromJson already refused
    // case-insensitive duplicates, so each name maps to exactly one position.
    QHash<QString, int> at;
    for (int i = 0; i < t.columns.size(); ++i)
        at.insert(t.columns.at(i).toLower(), i);
    for (const Column &c : schema)
        if (!at.contains(c.name.toLower()))
            return text("В таблице %1 архива нет поля %2.").arg(t.name, c.name);
    // Every schema column is present at this point, so a count difference can only come from extra
    // archive columns. The loop names the first of them.
    if (t.columns.size() != schema.size()) {
        for (const QString &c : t.columns) {
            bool known = false;
            for (const Column &s : schema)
                known = known || s.name.compare(c, Qt::CaseInsensitive) == 0;
            if (!known)
                return text("Неизвестное поле %2 в таблице %1 архива.").arg(t.name, c);
        }
    }
    for (const QVariantList &row : t.rows) {
        for (const Column &c : schema) {
            // Values are taken by schema column through the position map, so the archive's column
            // order need not match the schema's.
            const QVariant &v = row.at(at.value(c.name.toLower()));
            bool good;
            if (v.isNull())
                good = !c.notNull || c.name.compare(QLatin1String("Krait"), Qt::CaseInsensitive) == 0;
            else if (c.text)
                good = v.typeId() == QMetaType::QString && (c.size == 0 || v.toString().size() <= c.size);
            else
                good = v.typeId() == QMetaType::LongLong;
            if (!good)
                return text("Неверное значение поля %2 в таблице %1 архива.").arg(t.name, c.name);
        }
    }
    return QString();
}

// Looks up a column ignoring case. An absent column yields an invalid QVariant, the same as a NULL
// value.
QVariant cell(const Table &t, const QVariantList &row, const QString &column)
{
    for (int i = 0; i < t.columns.size(); ++i)
        if (t.columns.at(i).compare(column, Qt::CaseInsensitive) == 0)
            return row.at(i);
    return QVariant();
}

}   // namespace

ImportResult importKrait(QSqlDatabase db, const QString &zipPath, int net, const Progress &progress,
                         const QString &tempParent)
{
    ImportResult res;
    const int nTables = int(tableNames().size());
    int done = 0;
    // Until the rows are counted, the total is a guess of two steps per table, so the five unpack
    // steps move done to 5 of 10.
    int total = nTables * 2;   // entries, then rows (known once read)
    auto report = [&] {
        if (progress)
            progress(done, total);
    };
    report();

    // 1. Unpack into a folder of our own, removed when we are done.
    const QString parent = tempParent.isEmpty() ? QDir::tempPath() : tempParent;
    // QTemporaryDir replaces the XXXXXX with a unique suffix. The folder and its files are removed
    // when dir goes out of scope, on every return path.
    QTemporaryDir dir(QDir(parent).filePath(QStringLiteral("krt-XXXXXX")));
    if (!dir.isValid()) {
        res.error = dir.errorString();
        return res;
    }
    res.error = unpack(zipPath, dir.path(), [&] {
        ++done;
        report();
    });
    if (!res.error.isEmpty())
        return res;

    // 2. Read and check every table before anything is written.
    QVector<Table> tables;
    QVector<QVector<Column>> schemas;
    for (const QString &name : tableNames()) {
        QFile f(dir.filePath(entryName(name)));
        if (!f.open(QIODevice::ReadOnly)) {
            res.error = f.errorString();
            return res;
        }
        Table t;
        res.error = fromJson(f.readAll(), name, &t);
        if (!res.error.isEmpty())
            return res;
        // An empty schema means the table is missing or could not be read. It is refused rather
        // than treated as a table with no columns.
        const QVector<Column> schema = schemaColumns(db, name);
        if (schema.isEmpty()) {
            res.error = text("Таблица %1 не найдена").arg(name);
            return res;
        }
        res.error = checkTable(t, schema);
        if (!res.error.isEmpty())
            return res;
        tables << t;
        schemas << schema;
    }
    // Kraits is first in tableNames, so it is tables.at(0).
    const Table &kraits = tables.at(0);
    if (kraits.rows.size() != 1) {
        res.error = text("В архиве должно быть ровно одно устройство.");
        return res;
    }
    // Every row of the other tables must carry the same archived crate key as the Kraits row. The
    // key itself is not kept, because the insert replaces it.
    const QVariant oldKey = cell(kraits, kraits.rows.at(0), QStringLiteral("Krait"));
    for (int i = 1; i < tables.size(); ++i)
        for (const QVariantList &row : tables.at(i).rows)
            if (cell(tables.at(i), row, QStringLiteral("Krait")) != oldKey) {
                res.error = text("Строки таблицы %1 в архиве относятся к другому устройству.").arg(tables.at(i).name);
                return res;
            }
    {
        const Table &kits = tables.at(tableNames().indexOf(QStringLiteral("Complects")));
        QSet<int> kitKeys;
        for (const QVariantList &row : kits.rows) {
            const qlonglong b = cell(kits, row, QStringLiteral("Board")).toLongLong();
            const qlonglong c = cell(kits, row, QStringLiteral("Complect")).toLongLong();
            // Keys are board*10+kit, which are unique because kit is at most 8 (board 3, kit 5
            // gives 35). Out-of-range pairs are not counted, so 136 rows with 136 distinct keys
            // means every pair of board 1..17 and kit 1..8 appears exactly once.
            if (b >= 1 && b <= 17 && c >= 1 && c <= 8)
                kitKeys.insert(int(b * 10 + c));
        }
        if (kits.rows.size() != kitRowsPerCrate || kitKeys.size() != kitRowsPerCrate) {
            res.error = text("Комплекты устройства в архиве неполны.");
            return res;
        }
    }
    // Every value by the rules the editors apply: the archive is refused whole, naming the
    // first fault.
    res.error = checkDataRules(db, tables);
    if (!res.error.isEmpty())
        return res;
    // The real total is the five unpack steps already done, one step per row to insert, and the
    // monitoring row. For example, 1 crate row, 136 kit rows and 40 connections give 5 + 177 + 1 =
    // 183.
    total = nTables;
    for (const Table &t : tables)
        total += int(t.rows.size());
    total += 1;   // the crate's monitoring row
    report();

    // 3. Write, all in one transaction. The write lock is taken before the first read:
    // a transaction that reads first fails at its first write when another connection
    // (the device link, another program) wrote meanwhile.
    vdb::WriteTransaction tr(db, QStringLiteral("krt_import"));
    // Every failure below returns before tr.commit is reached.
    if (!tr.begin()) {
        res.error = tr.error();
        return res;
    }

    const QVariantList &crate = kraits.rows.at(0);
    // The name: unique in the network, ignoring letter case (Cyrillic too).
    const QVariant nameValue = cell(kraits, crate, QStringLiteral("Name"));
    QString name = nameValue.toString();
    if (!nameValue.isNull()) {
        QString err;
        // Tries the archived name first, then suffixes from " (2)" on. If "Crate" and "Crate (2)"
        // are taken in the network, the result is "Crate (3)". The base is cut so that name plus
        // suffix stays within 100 characters.
        for (int i = 2;; ++i) {
            const qint64 taken =
                vdb::scalar(db, QStringLiteral("select count(*) from Kraits where Net=? and Name=? collate nocase"),
                            {net, name}, &err);
            if (!err.isEmpty()) {
                res.error = err;
                return res;
            }
            if (taken == 0)
                break;
            const QString suffix = QStringLiteral(" (%1)").arg(i);
            name = nameValue.toString().left(100 - int(suffix.size())) + suffix;
        }
    }
    // The serial number: a crate's address on the line, so two crates may not share it.
    QVariant serNo = cell(kraits, crate, QStringLiteral("SerNo"));
    // Unlike the name, the serial number is compared after trimming across all networks, not only
    // net. When any crate already has it, the new crate gets NULL and the caller is told through
    // clearedSerNo.
    if (!serNo.isNull() && !serNo.toString().trimmed().isEmpty()) {
        QString err;
        const qint64 used = vdb::scalar(db, QStringLiteral("select count(*) from Kraits where trim(SerNo)=?"),
                                        {serNo.toString().trimmed()}, &err);
        if (!err.isEmpty()) {
            res.error = err;
            return res;
        }
        if (used > 0) {
            res.clearedSerNo = serNo.toString();
            serNo = QVariant();
        }
    }

    int newKey = 0;
    // Kraits is inserted first, so newKey holds its key before any other table's Krait column is
    // filled.
    for (int ti = 0; ti < tables.size(); ++ti) {
        const Table &t = tables.at(ti);
        const bool isKraits = ti == 0;
        QStringList cols;
        QList<int> idx;
        for (int i = 0; i < t.columns.size(); ++i) {
            if (isKraits && t.columns.at(i).compare(QLatin1String("Krait"), Qt::CaseInsensitive) == 0)
                continue;   // the database gives the new crate its key
            cols << t.columns.at(i);
            idx << i;
        }
        QStringList marks;
        for (int i = 0; i < cols.size(); ++i)
            marks << QStringLiteral("?");
        QSqlQuery q(db);
        if (!q.prepare(QStringLiteral("insert into %1 (%2) values (%3)%4")
                           .arg(t.name, cols.join(QLatin1Char(',')), marks.join(QLatin1Char(',')),
                                // SQLite's rowid of Kraits is the key; a server gives it back.
                                isKraits && vdb::engineOf(db) != vdb::Engine::SQLite
                                    ? QStringLiteral(" returning Krait")
                                    : QString()))) {
            res.error = q.lastError().text();
            return res;
        }
        for (const QVariantList &row : t.rows) {
            for (int i = 0; i < idx.size(); ++i) {
                const QString &col = cols.at(i);
                QVariant v = row.at(idx.at(i));
                // In the other tables, Krait takes the new key. In Kraits, the crate is moved into
                // network net and given the resolved name and serial number.
                if (col.compare(QLatin1String("Krait"), Qt::CaseInsensitive) == 0)
                    v = newKey;
                else if (isKraits && col.compare(QLatin1String("Net"), Qt::CaseInsensitive) == 0)
                    v = net;
                else if (isKraits && col.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0)
                    v = nameValue.isNull() ? QVariant() : QVariant(name);
                else if (isKraits && col.compare(QLatin1String("SerNo"), Qt::CaseInsensitive) == 0)
                    v = serNo;
                else if (isKraits && !v.isNull()
                         && (col.compare(QLatin1String("IP"), Qt::CaseInsensitive) == 0
                             || col.compare(QLatin1String("Gate"), Qt::CaseInsensitive) == 0
                             || col.compare(QLatin1String("SubNetMask"), Qt::CaseInsensitive) == 0))
                    v = common::canonicalIpv4(v.toString());   // kept as the editors keep it
                q.bindValue(i, vdb::storedValue(v));
            }
            if (!q.exec()) {
                res.error = q.lastError().text();
                return res;
            }
            if (isKraits)
                newKey = int(vdb::insertedRowId(q));
            ++done;
            // Reports only every 64 rows, to limit progress calls on large tables.
            if (done % 64 == 0)
                report();
        }
    }
    // Each crate also gets a row in monitordata, inserted in the same transaction.
    res.error = vdb::exec(db, QStringLiteral("insert into monitordata (krait) values (?)"), {newKey});
    if (!res.error.isEmpty())
        return res;
    ++done;
    if (!tr.commit()) {
        res.error = tr.error();
        return res;
    }
    // Sets done to total so the last report shows completion whatever the row count.
    done = total;
    report();
    res.krait = newKey;
    res.name = nameValue.isNull() ? QString() : name;
    return res;
}

}   // namespace kraitarchive
