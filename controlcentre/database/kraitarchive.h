#pragma once
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>

// The configuration archive of one crate (".krt"): a zip with one entry per table —
// "Kraits.json", "Commutator.json", "Briges.json", "Synch.json", "Complects.json" — each
// holding the table's column names and the crate's rows (format in the README).
//
// An import adds the crate to a chosen network as a new crate, in one transaction: a new
// key for the crate and its rows, a name made unique in the network, a serial number that
// another crate already has cleared. A damaged, hostile or foreign archive is refused as
// a whole before anything is written.
namespace kraitarchive {

inline constexpr const char *formatName = "veltras8-krt";
inline constexpr int formatVersion = 1;
// Largest uncompressed entry accepted (a full crate's connections take about 0.5 MiB).
inline constexpr qint64 maxEntrySize = 8 * 1024 * 1024;
// Kit rows of every crate: boards 1..17 x kits 1..8.
inline constexpr int kitRowsPerCrate = 17 * 8;

// The tables of a crate, in the order they are written.
const QStringList &tableNames();
// "Kraits" -> "Kraits.json"
QString entryName(const QString &table);

// One table's part of the archive.
struct Table
{
    QString name;
    QStringList columns;
    QVector<QVariantList> rows;   // one value per column; NULL = invalid QVariant
};

// The entry text of a table, and back. fromJson checks the format marker, that the entry
// names the expected table, that every row has one value per column and that values are
// null, integers or text; it returns the error text (empty on success).
QByteArray toJson(const Table &table);
QString fromJson(const QByteArray &text, const QString &expectedTable, Table *out);

// Writes the crate's rows of the five tables into a new archive at zipPath (an existing
// file is replaced only when the whole archive was written). Returns the error text.
QString exportKrait(QSqlDatabase db, int krait, const QString &zipPath);

struct ImportResult
{
    QString error;          // empty on success; nothing was changed otherwise
    int krait = 0;          // the new crate's key
    QString name;           // its name (a suffix " (2)", " (3)", ... when taken)
    QString clearedSerNo;   // the archived serial number, when another crate has it
};
// done out of total steps (entries read, then rows written).
using Progress = std::function<void(int done, int total)>;

// Reads the archive into network net as a new crate. tempParent is where the private
// unpacking folder is made (empty: the system's temporary folder); it is removed again.
ImportResult importKrait(QSqlDatabase db, const QString &zipPath, int net, const Progress &progress = {},
                         const QString &tempParent = QString());

}   // namespace kraitarchive
