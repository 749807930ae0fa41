#pragma once
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

// The network database "ZidiViz_1": by default one SQLite file in the folder "Data" of
// the program folder; with "[Database] Engine=PostgreSQL" in "program.ini", a database on
// a PostgreSQL server that several stations share (dbserver.h). Every thread that works
// with it has its own connection (QSqlDatabase connections must not cross threads): Tdm
// opens one on the user-interface thread, Tmdm one in the device-link thread; both, and
// every other reader, go through openDatabase.
namespace vdb {

enum class Engine { SQLite, PostgreSQL };

// The engine of an open connection (by its driver).
Engine engineOf(const QSqlDatabase &db);

inline constexpr const char *databaseName = "ZidiViz_1";

// <program folder>/Data
QString dataFolder();
// <program folder>/Data/ZidiViz_1.db
QString databaseFile();

// The schema (tables and indexes) and the reference rows as SQL text, built into the
// program as resources.
QString schemaText();
QString referenceText();

// The statements of a script, split at ";" that ends a line; "--" comment lines are
// dropped.
QStringList scriptStatements(const QString &script);

// Runs a script of statements separated by ";" at line ends, in one transaction of its
// own (or in the caller's, when ownTransaction is false); returns the error text (empty
// on success).
QString executeScript(QSqlDatabase &db, const QString &script, bool ownTransaction = true);

// Creates a database file with the whole schema and the reference rows; an existing
// file is left untouched and reported as an error. Returns the error text.
QString createDatabase(const QString &file);

enum class OpenMode {
    ReadWrite,   // created when missing, switched to WAL journal mode
    ReadOnly     // never created nor changed; also on read-only media
};

// Opens the program's database under the given connection name for the calling thread.
// An empty file argument means the program's database: the one "program.ini" names
// (databaseSettings(): the SQLite file databaseFile() by default, or the PostgreSQL
// server's database, which must hold the system's tables, see initServerDatabase).
// A file argument is always an SQLite file.
// An SQLite file is opened for
// reading and writing (created when missing, in WAL journal mode), or read-only. An
// existing file is checked before anything changes it: a file that is not an SQLite
// database (a 0-byte one too) or lacks the system's tables is refused with a message
// that names the file, and stays as it was. Returns the error text, empty on success;
// on success QSqlDatabase::database(connectionName) is open. On PostgreSQL read-only
// means every transaction of the connection is read-only.
QString openDatabase(const QString &connectionName, const QString &file = QString(),
                     OpenMode mode = OpenMode::ReadWrite);

// The tables every database of the system has (from the built-in schema).
QStringList systemTables();

// Checks a database file without changing it or creating anything beside it: the
// SQLite header, the system's tables and, when thorough, SQLite's integrity check. For
// a file no program has open (an unpacked archive entry). Returns the error text naming
// the file, empty when it is sound.
QString checkDatabaseFile(const QString &file, bool thorough);

// Writes the WAL journal of an open connection into the database file and empties it
// (before the files of the database folder are copied). Returns the error text. Nothing
// to do on a server's connection.
QString checkpoint(const QString &connectionName);

// A database file's own files beside it: "<file>-wal", "<file>-shm", "<file>-journal".
QStringList companionFiles(const QString &file);

// true when the file starts with the header of an SQLite database.
bool isDatabaseFile(const QString &file);

// Copies a consistent image of the database file `source` into `target` (created or
// replaced) with SQLite's online backup: the copy shows the database as of one moment,
// with every committed transaction of its WAL journal and none of a transaction still
// running, while other connections (other programs too) go on reading and writing.
// `source` is only read. Returns the error text, empty on success.
QString snapshotDatabase(const QString &source, const QString &target);

// A transaction that writes. At the outer level it begins with BEGIN IMMEDIATE (on
// PostgreSQL a plain BEGIN: rows are locked one by one, by the statements): the
// write lock is taken at once, waiting within the connection's busy time-out while
// another connection (the device link, another program) writes. A transaction that
// begins deferred, reads, and only then writes fails at once with "database is locked"
// when another connection wrote meanwhile. Inside a transaction already open it is a
// savepoint. Not committed = rolled back when it goes out of scope.
class WriteTransaction
{
public:
    WriteTransaction(const QSqlDatabase &db, const QString &savepointName);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;

    bool begin();
    bool commit();
    void rollback();
    bool active() const { return m_active; }
    bool outer() const { return m_outer; }
    QString error() const { return m_error; }

private:
    bool run(const QString &sql);

    QSqlDatabase m_db;
    QString m_name;
    QString m_error;
    bool m_active = false;
    bool m_outer = false;
};

// The statement that begins a transaction that writes: "begin immediate" on SQLite
// (the write lock at once), "begin" on a server.
QString beginWriteStatement(const QSqlDatabase &db);

// true while the connection is inside a transaction.
bool inTransaction(const QSqlDatabase &db);

// Closes and removes a connection opened by openDatabase (call on the thread that
// opened it).
void closeDatabase(const QString &connectionName);

// A connection name unique to the calling thread, with the given prefix
// ("tmdm" -> "tmdm-0x7f...").
QString threadConnectionName(const QString &prefix);

// Journal dates: decimal day numbers counted from 30 December 1899, the fraction being
// the time of day.
double toDayNumber(const QDateTime &t);
QDateTime fromDayNumber(double days);

// The columns of a table, by the name the SQL text uses (a server folds unquoted names
// to lower case; the driver's record() would not find "MonitorData" there).
QSqlRecord tableRecord(const QSqlDatabase &db, const QString &table);

// The declared lengths of a table's text columns ("varchar(100)" -> 100), by column name
// in lower case.
QHash<QString, int> textColumnSizes(const QSqlDatabase &db, const QString &table);

// The end of an INSERT that gives back the new row's locator: "" on SQLite (the driver's
// lastInsertId is the rowid), " returning rowid" on a server; insertedRowId reads it
// from the executed query either way.
QString returningRowId(const QSqlDatabase &db);
qint64 insertedRowId(QSqlQuery &q);

// A value as the database stores it: a boolean as 0/1 (both engines keep booleans as
// integers; a server would refuse true/false for its integer columns), anything else
// as it is. Every value bound to a statement goes through it.
QVariant storedValue(const QVariant &v);

// Small helpers on one connection; all values bound.
// Runs a statement; returns the error text (empty on success).
QString exec(QSqlDatabase &db, const QString &sql, const QVariantList &values = {});
// First column of the first row as an integer (NULL or no row = 0); *error gets the
// error text when given.
qint64 scalar(QSqlDatabase &db, const QString &sql, const QVariantList &values = {}, QString *error = nullptr);

}   // namespace vdb
