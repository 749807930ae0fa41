/*
 * Keeps the program's SQLite database file and hides the differences when the settings choose a
 * PostgreSQL server. The database is created from the schema and reference scripts compiled into
 * the program. A new database is built under a temporary name and renamed into place, and files
 * are checked by header and by table list before Qt opens them. Every connection swaps SQLite's
 * NOCASE for a comparison that folds case in every alphabet. Connections are Qt named connections.
 * WriteTransaction nests through savepoints, and the remaining helpers even out row ids, column
 * spelling, text sizes and booleans between the two engines.
 */
#include "database/database.h"

#include "common/programfolder.h"
#include "database/dbserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>

#include <atomic>

#include <libpq-fe.h>
#include <sqlite3.h>

// The static's initializer runs only on the first call, so the resource is registered only once.
static void initResources()
{
    // The resources live in a static library: register them once.
    static const bool done = [] {
        Q_INIT_RESOURCE(database);
        return true;
    }();
    Q_UNUSED(done);
}

// Text comparison without regard to letter case for every alphabet. SQLite's own NOCASE
// folds only Latin letters, so "Узел" and "УЗЕЛ" would count as different names; each
// connection replaces it with this one, and the indexes declared "collate nocase" are
// built and searched with it.
static int compareNoCase(void *, int lenA, const void *a, int lenB, const void *b)
{
    const QString va = QString::fromUtf8(static_cast<const char *>(a), lenA);
    const QString vb = QString::fromUtf8(static_cast<const char *>(b), lenB);
    const int c = va.compare(vb, Qt::CaseInsensitive);
    // QString::compare can give any sign and size, so the result is narrowed to -1, 0 or 1.
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The raw sqlite3 handle is reached through the Qt driver. A driver whose handle is not
// "sqlite3*", such as PostgreSQL, gets an error. The collation belongs to one connection, so it is
// installed after each open. An empty result means success.
static QString installCollation(QSqlDatabase &db)
{
    const QVariant h = db.driver()->handle();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return QStringLiteral("Нет доступа к базе данных SQLite");
    sqlite3 *handle = *static_cast<sqlite3 *const *>(h.data());
    if (!handle || sqlite3_create_collation(handle, "NOCASE", SQLITE_UTF8, nullptr, compareNoCase) != SQLITE_OK)
        return QStringLiteral("Не удалось настроить сравнение текста");
    return QString();
}

namespace vdb {

QString dataFolder()
{
    return common::programFile(QStringLiteral("Data"));
}

QString databaseFile()
{
    return dataFolder() + QStringLiteral("/ZidiViz_1.db");
}

// A resource that cannot be opened gives an empty string, and createDatabase treats that as having
// no description.
static QString readResource(const QString &name)
{
    initResources();
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

QString schemaText()
{
    return readResource(QStringLiteral(":/db/schema.sql"));
}

QString referenceText()
{
    return readResource(QStringLiteral(":/db/reference.sql"));
}

// Lines starting with "--" are dropped. A statement ends at the first line whose trimmed text ends
// in ';', and that final ';' is removed. For example, "create table a (\n x int\n);" gives "create
// table a (\n x int\n)". A ';' inside a line does not split. Text left without a closing ';'
// becomes the last statement.
QStringList scriptStatements(const QString &script)
{
    QStringList out;
    QString cur;
    const QStringList lines = script.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line.remove(QLatin1Char('\r'));
        if (line.trimmed().startsWith(QLatin1String("--")))
            continue;
        cur += line + QLatin1Char('\n');
        if (line.trimmed().endsWith(QLatin1Char(';'))) {
            QString s = cur.trimmed();
            s.chop(1);
            if (!s.trimmed().isEmpty())
                out << s;
            cur.clear();
        }
    }
    if (!cur.trimmed().isEmpty())
        out << cur.trimmed();
    return out;
}

// The statements run in order and stop at the first failure. The error then carries the failing
// statement's text. With ownTransaction, the failure rolls everything back; without it, earlier
// statements stay in effect. An empty result means success.
QString executeScript(QSqlDatabase &db, const QString &script, bool ownTransaction)
{
    if (ownTransaction && !db.transaction())
        return db.lastError().text();
    QSqlQuery q(db);
    for (const QString &s : scriptStatements(script)) {
        if (!q.exec(s)) {
            const QString err = q.lastError().text() + QStringLiteral("\n") + s;
            // The statement is released so it is no longer active when the transaction is rolled
            // back.
            q.finish();
            if (ownTransaction)
                db.rollback();
            return err;
        }
    }
    q.finish();
    if (ownTransaction && !db.commit())
        return db.lastError().text();
    return QString();
}

QString createDatabase(const QString &file)
{
    if (QFileInfo::exists(file))
        return QStringLiteral("Файл базы данных уже существует: %1").arg(file);
    const QString schema = schemaText();
    const QString reference = referenceText();
    if (schema.isEmpty() || reference.isEmpty())
        return QStringLiteral("Нет описания базы данных в программе.");
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return QStringLiteral("Не удалось создать папку %1").arg(QFileInfo(file).absolutePath());

    // Build under a temporary name, so that a failed creation leaves no half database.
    const QString tmp = file + QStringLiteral(".new");
    // A leftover temporary file from an earlier failed run is deleted.
    QFile::remove(tmp);
    QString err;
    // The connection name contains the current thread's address, so two threads creating at the
    // same time do not share a Qt connection name.
    const QString conn = QStringLiteral("vdb-create-%1").arg(quintptr(QThread::currentThread()), 0, 16);
    {
        // db lives in its own block, so the handle is gone before removeDatabase drops the
        // connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
        db.setDatabaseName(tmp);
        if (!db.open()) {
            err = db.lastError().text();
        } else {
            err = installCollation(db);
            // A new file under a temporary name needs no rollback journal: a failure
            // discards the whole file.
            QSqlQuery(db).exec(QStringLiteral("pragma journal_mode=off"));
            if (err.isEmpty())
                err = executeScript(db, schema + QStringLiteral(";\n") + reference);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(conn);
    // An error here deletes the temporary file. openDatabase still uses the target if another
    // process created it meanwhile.
    if (err.isEmpty() && !QFile::rename(tmp, file))
        err = QStringLiteral("Не удалось записать файл %1").arg(file);
    if (!err.isEmpty())
        QFile::remove(tmp);
    return err;
}

// Table names come from the schema's "create table" statements, with an optional "if not exists"
// and a leading quote allowed. The list is built once. For example, create table if not exists
// "Nets" gives Nets.
QStringList systemTables()
{
    static const QStringList tables = [] {
        QStringList out;
        static const QRegularExpression re(QStringLiteral("create\\s+table\\s+(?:if\\s+not\\s+exists\\s+)?\"?(\\w+)"),
                                           QRegularExpression::CaseInsensitiveOption);
        for (auto it = re.globalMatch(schemaText()); it.hasNext();)
            out << it.next().captured(1);
        return out;
    }();
    return tables;
}

static QString notOurDatabase(const QString &file, const QString &why)
{
    return QStringLiteral("Файл %1 не является базой данных центра управления: %2")
        .arg(QDir::toNativeSeparators(file), why);
}

// The system's tables that the schema of an open database lacks; the names are compared
// without regard to case, as SQL does.
static QStringList missingTables(const QStringList &present)
{
    QStringList missing;
    for (const QString &t : systemTables())
        if (!present.contains(t, Qt::CaseInsensitive))
            missing << t;
    return missing;
}

// The file as an SQLite URI opened immutable: no lock, no journal, no WAL index; nothing
// is written or created beside it.
static QByteArray immutableUri(const QString &file)
{
    return QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toEncoded() + "?immutable=1";
}

// These checks run before anything opens the file: it must be a regular file, non-empty and
// readable, and it must start with the 16-byte SQLite header. An empty result means the file
// passed.
static QString headerError(const QString &file)
{
    QFileInfo fi(file);
    if (!fi.isFile())
        return notOurDatabase(file, QStringLiteral("это не файл"));
    if (fi.size() == 0)
        return notOurDatabase(file, QStringLiteral("файл пуст"));
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("Не удалось прочитать файл %1: %2").arg(QDir::toNativeSeparators(file), f.errorString());
    if (!isDatabaseFile(file))
        return notOurDatabase(file, QStringLiteral("нет заголовка базы данных SQLite"));
    return QString();
}

// The file is opened with raw SQLite as an immutable read-only URI, so the check neither locks nor
// writes. Every system table must be present. With thorough, integrity_check must also return
// exactly one row "ok"; otherwise its first three messages are reported.
QString checkDatabaseFile(const QString &file, bool thorough)
{
    const QString header = headerError(file);
    if (!header.isEmpty())
        return header;
    const QByteArray uri = immutableUri(file);
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // closer holds a reference to db, so whatever handle sqlite3_open_v2 left is closed on every
    // return, including after a failed open.
    struct Closer
    {
        sqlite3 *&db;
        ~Closer() { sqlite3_close_v2(db); }
    } closer{db};
    if (rc != SQLITE_OK)
        return notOurDatabase(file, db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory"));
    // The indexes "collate nocase" are ordered by our comparison; the check uses it too.
    sqlite3_create_collation(db, "NOCASE", SQLITE_UTF8, nullptr, compareNoCase);
    // rows runs sql and appends the first column of every row to out. It returns SQLite's error
    // text, or empty when the statement ran to the end.
    auto rows = [&](const char *sql, QStringList *out) -> QString {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
            return QString::fromUtf8(sqlite3_errmsg(db));
        int r;
        while ((r = sqlite3_step(st)) == SQLITE_ROW)
            *out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        // r is the code that ended the loop, so an error in the middle of the results is reported
        // too.
        return r == SQLITE_DONE ? QString() : QString::fromUtf8(sqlite3_errstr(r));
    };
    QStringList tables;
    QString err = rows("select name from sqlite_master where type='table'", &tables);
    if (!err.isEmpty())
        return notOurDatabase(file, err);
    const QStringList missing = missingTables(tables);
    if (!missing.isEmpty())
        return notOurDatabase(file, QStringLiteral("нет таблиц ") + missing.join(QStringLiteral(", ")));
    if (thorough) {
        QStringList problems;
        err = rows("pragma integrity_check", &problems);
        if (!err.isEmpty())
            return notOurDatabase(file, err);
        if (problems != QStringList{QStringLiteral("ok")})
            return QStringLiteral("Файл %1 поврежден: %2")
                .arg(QDir::toNativeSeparators(file), problems.mid(0, 3).join(QStringLiteral("; ")));
    }
    return QString();
}

Engine engineOf(const QSqlDatabase &db)
{
    // Every driver other than QPSQL counts as SQLite.
    return db.driverName() == QLatin1String("QPSQL") ? Engine::PostgreSQL : Engine::SQLite;
}

// With no fileArg, the settings decide: PostgreSQL goes to openServerDatabase, otherwise the
// default file is used. A missing file is created unless the mode is read-only. A connection
// already open on the same file is reused as it is. An empty result means the database is open.
QString openDatabase(const QString &connectionName, const QString &fileArg, OpenMode mode)
{
    if (fileArg.isEmpty()) {
        const DatabaseSettings settings = databaseSettings();
        if (!settings.error.isEmpty())
            return settings.error;
        if (settings.engine == Engine::PostgreSQL)
            return openServerDatabase(connectionName, settings, mode);
    }
    const QString file = fileArg.isEmpty() ? databaseFile() : fileArg;
    const bool readOnly = mode == OpenMode::ReadOnly;
    if (!QFileInfo::exists(file)) {
        if (readOnly)
            return QStringLiteral("Нет файла базы данных %1").arg(QDir::toNativeSeparators(file));
        const QString err = createDatabase(file);
        // A creation error is ignored when the file exists anyway, for example when another
        // process created it at the same moment.
        if (!err.isEmpty() && !QFileInfo::exists(file))
            return err;
    }
    // Nothing may touch a file that is no database of ours: SQLite would take a 0-byte
    // file for an empty database and switch it to WAL.
    const QString header = headerError(file);
    if (!header.isEmpty())
        return header;
    if (QSqlDatabase::contains(connectionName)) {
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        if (db.isOpen() && engineOf(db) == Engine::SQLite && db.databaseName() == file)
            return QString();
        const bool server = engineOf(db) != Engine::SQLite;
        db.close();
        db = QSqlDatabase();
        // A server connection is removed so that a QSQLITE one can be added under the same name.
        // An SQLite connection is kept and reopened below.
        if (server)
            QSqlDatabase::removeDatabase(connectionName);
    }
    QSqlDatabase db = QSqlDatabase::contains(connectionName)
                          ? QSqlDatabase::database(connectionName, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    // openAs reopens the connection under a name and options, installs the collation and checks
    // that all system tables exist. The missing-table error comes from notOurDatabase and starts
    // with "Файл ", which the read-only retry relies on.
    auto openAs = [&](const QString &name, const QString &options) -> QString {
        db.close();
        db.setDatabaseName(name);
        db.setConnectOptions(options);
        if (!db.open())
            return db.lastError().text();
        const QString collationError = installCollation(db);
        if (!collationError.isEmpty())
            return collationError;
        // The schema is read before anything is written.
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("select name from sqlite_master where type='table'")))
            return q.lastError().text();
        QStringList tables;
        while (q.next())
            tables << q.value(0).toString();
        const QStringList missing = missingTables(tables);
        if (!missing.isEmpty())
            return notOurDatabase(file, QStringLiteral("нет таблиц ") + missing.join(QStringLiteral(", ")));
        return QString();
    };
    QString err;
    if (readOnly) {
        err = openAs(file, QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
        // On read-only media (or a folder we may not write) SQLite cannot make the WAL
        // index of a WAL database; nobody can write such a file, so it is read as it is.
        const QFileInfo folder(QFileInfo(file).absolutePath());
        // The immutable retry runs only for errors other than "not our database" and only when the
        // file or its folder cannot be written.
        if (!err.isEmpty() && !err.startsWith(QStringLiteral("Файл "))
            && (!folder.isWritable() || !QFileInfo(file).isWritable()))
            err = openAs(QString::fromLatin1(immutableUri(file)),
                         QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
        // A failed read-only open leaves the connection closed, not half open.
        if (!err.isEmpty())
            db.close();
        return err;
    }
    err = openAs(file, QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!err.isEmpty()) {
        db.close();
        return err;
    }
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("pragma journal_mode=wal")))
        return q.lastError().text();
    q.exec(QStringLiteral("pragma synchronous=normal"));
    // The program keeps the relations between tables itself.
    q.exec(QStringLiteral("pragma foreign_keys=off"));
    if (!q.exec(QStringLiteral("select count(*) from nets")))
        return q.lastError().text();
    return QString();
}

// The WAL content is copied into the main file and the WAL is truncated. A nonzero first result
// column means readers or writers kept the checkpoint from finishing, and that is reported as
// busy. Server connections need nothing and return empty.
QString checkpoint(const QString &connectionName)
{
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    if (!db.isOpen())
        return QStringLiteral("База данных не открыта");
    if (engineOf(db) != Engine::SQLite)
        return QString();
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("pragma wal_checkpoint(truncate)")))
        return q.lastError().text();
    if (q.next() && q.value(0).toInt() != 0)
        return QStringLiteral("База данных занята");
    return QString();
}

// These are the side files SQLite keeps beside a database in WAL and rollback-journal modes.
QStringList companionFiles(const QString &file)
{
    return {file + QStringLiteral("-wal"), file + QStringLiteral("-shm"), file + QStringLiteral("-journal")};
}

// The result is false also when the file cannot be opened or is shorter than 16 bytes.
bool isDatabaseFile(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    static const QByteArray header("SQLite format 3\0", 16);
    return f.read(16) == header;
}

// The source is copied into target with SQLite's online backup, after deleting target first. An
// empty result means success.
QString snapshotDatabase(const QString &source, const QString &target)
{
    struct Handle
    {
        sqlite3 *db = nullptr;
        ~Handle() { sqlite3_close_v2(db); }
        QString error() const { return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory"); }
    };
    Handle src, dst;
    const QByteArray srcName = QFile::encodeName(source);
    const QByteArray dstName = QFile::encodeName(target);
    // Never created: a missing file is an error, not a new empty database. Opened for
    // writing where allowed only so that, being the last connection, it tidies the WAL
    // files away when it closes, as every connection does; it writes no rows.
    if (sqlite3_open_v2(srcName.constData(), &src.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(src.db);
        src.db = nullptr;
        if (sqlite3_open_v2(srcName.constData(), &src.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            return src.error();
    }
    // A writer checkpointing or a recovery in progress keeps readers out for a moment.
    sqlite3_busy_timeout(src.db, 10000);
    QFile::remove(target);
    if (sqlite3_open_v2(dstName.constData(), &dst.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return dst.error();
    sqlite3_backup *b = sqlite3_backup_init(dst.db, "main", src.db, "main");
    if (!b)
        return dst.error();
    // All pages in one step: the source's read transaction covers the whole copy.
    int rc = sqlite3_backup_step(b, -1);
    // Busy or locked steps are retried up to 100 times, 100 ms apart, which is about 10 s in all.
    for (int tries = 0; (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && tries < 100; ++tries) {
        sqlite3_sleep(100);
        rc = sqlite3_backup_step(b, -1);
    }
    // The backup is always finished so that it is freed. A step error is reported ahead of a
    // finish error.
    const int finish = sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE)
        return QString::fromUtf8(sqlite3_errstr(rc));
    if (finish != SQLITE_OK)
        return dst.error();
    return QString();
}

// The answer comes from the driver's own handle. For PostgreSQL, any status other than idle counts
// as a transaction; for SQLite, autocommit being off does. Any other driver, or no driver, gives
// false.
bool inTransaction(const QSqlDatabase &db)
{
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    if (h.isValid() && qstrcmp(h.typeName(), "pg_conn*") == 0) {
        PGconn *conn = *static_cast<PGconn *const *>(h.data());
        return conn && PQtransactionStatus(conn) != PQTRANS_IDLE;
    }
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return false;
    sqlite3 *handle = *static_cast<sqlite3 *const *>(h.data());
    return handle && sqlite3_get_autocommit(handle) == 0;
}

WriteTransaction::WriteTransaction(const QSqlDatabase &db, const QString &savepointName)
    : m_db(db), m_name(savepointName)
{}

// A transaction that was begun and never committed is undone when the object goes out of scope.
WriteTransaction::~WriteTransaction()
{
    if (m_active)
        rollback();
}

bool WriteTransaction::run(const QString &sql)
{
    QSqlQuery q(m_db);
    if (q.exec(sql))
        return true;
    m_error = q.lastError().text();
    return false;
}

// On SQLite, "begin immediate" takes the write lock at the start, so a later write in the
// transaction does not fail on taking the lock.
QString beginWriteStatement(const QSqlDatabase &db)
{
    // A server locks rows, not the database: its transactions begin plainly.
    return engineOf(db) == Engine::SQLite ? QStringLiteral("begin immediate") : QStringLiteral("begin");
}

bool WriteTransaction::begin()
{
    m_error.clear();
    // Without an open transaction, a real one begins. Inside one, a named savepoint is used
    // instead, so only this part can be undone. For example, in an open transaction, begin runs
    // savepoint "x" and commit runs release "x".
    m_outer = !inTransaction(m_db);
    m_active = run(m_outer ? beginWriteStatement(m_db) : QStringLiteral("savepoint \"%1\"").arg(m_name));
    return m_active;
}

bool WriteTransaction::commit()
{
    if (!m_active)
        return false;
    if (!run(m_outer ? QStringLiteral("commit") : QStringLiteral("release \"%1\"").arg(m_name)))
        return false;   // still active: the caller rolls back
    m_active = false;
    return true;
}

void WriteTransaction::rollback()
{
    if (!m_active)
        return;
    // The error that led to the rollback is kept over any error from the rollback itself. The
    // rollback's error remains only when there was none before.
    const QString keep = m_error;
    if (m_outer) {
        run(QStringLiteral("rollback"));
    } else {
        run(QStringLiteral("rollback to \"%1\"").arg(m_name));
        // "rollback to" leaves the savepoint on the stack, so it is released afterwards.
        run(QStringLiteral("release \"%1\"").arg(m_name));
    }
    m_active = false;
    if (!keep.isEmpty())
        m_error = keep;
}

void closeDatabase(const QString &connectionName)
{
    if (!QSqlDatabase::contains(connectionName))
        return;
    {
        // This handle is released at the end of the block, before removeDatabase drops the
        // connection.
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
}

QString threadConnectionName(const QString &prefix)
{
    // A number per thread, never reused (a thread object's address may be).
    static std::atomic<int> counter{0};
    // Each thread gets its number on its first call, so the first thread to call gets
    // "<prefix>-t1".
    thread_local const int id = ++counter;
    return prefix + QStringLiteral("-t%1").arg(id);
}

// Day numbers count from 30 December 1899. The fractional part is the time of day.
static const QDate dayZero(1899, 12, 30);

double toDayNumber(const QDateTime &t)
{
    // For example, 1900-01-01 12:00 is 2 days plus 43,200,000 of 86,400,000 ms, which gives 2.5.
    const qint64 days = dayZero.daysTo(t.date());
    return double(days) + double(t.time().msecsSinceStartOfDay()) / 86400000.0;
}

QDateTime fromDayNumber(double days)
{
    // Flooring keeps negative numbers right. For -0.25, whole is -1 and ms is 0.75 day, which
    // gives 1899-12-29 18:00.
    const qint64 whole = qint64(std::floor(days));
    const qint64 ms = qRound64((days - double(whole)) * 86400000.0);
    return QDateTime(dayZero.addDays(whole), QTime(0, 0)).addMSecs(ms);
}

// The columns' names as the schema writes them ("Name", "SerNo"), by table and name in
// lower case.
static const QHash<QString, QHash<QString, QString>> &declaredColumns()
{
    static const QHash<QString, QHash<QString, QString>> names = [] {
        QHash<QString, QHash<QString, QString>> out;
        static const QRegularExpression table(QStringLiteral("^create table (\\w+) \\($"),
                                              QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression column(QStringLiteral("^\\s+(\\w+) \\w+"));
        QString current;
        // The parse depends on the schema's layout: a table starts on a line "create table X (",
        // its columns are on indented lines, and a line starting with ')' ends it.
        for (const QString &line : schemaText().split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch t = table.match(line);
            if (t.hasMatch()) {
                current = t.captured(1).toLower();
            } else if (line.startsWith(QLatin1Char(')'))) {
                current.clear();
            } else if (!current.isEmpty()) {
                const QRegularExpressionMatch c = column.match(line);
                if (c.hasMatch())
                    out[current].insert(c.captured(1).toLower(), c.captured(1));
            }
        }
        return out;
    }();
    return names;
}

QSqlRecord tableRecord(const QSqlDatabase &db, const QString &table)
{
    if (engineOf(db) != Engine::PostgreSQL)
        return db.record(table);
    // A server folds unquoted names to lower case; the fields get the schema's spelling,
    // as SQLite gives them.
    QSqlRecord rec = db.record(table.toLower());
    const QHash<QString, QString> names = declaredColumns().value(table.toLower());
    for (int i = 0; i < rec.count(); ++i) {
        QSqlField f = rec.field(i);
        // A field that the schema does not name keeps the name the server gave it.
        f.setName(names.value(f.name(), f.name()));
        rec.replace(i, f);
    }
    return rec;
}

QVariant storedValue(const QVariant &v)
{
    // A non-null bool is stored as 1 or 0, and a null bool stays null.
    if (v.typeId() == QMetaType::Bool && !v.isNull())
        return QVariant(v.toBool() ? 1 : 0);
    return v;
}

QString returningRowId(const QSqlDatabase &db)
{
    // SQLite gets no suffix; insertedRowId reads its id through lastInsertId instead.
    return engineOf(db) == Engine::SQLite ? QString() : QStringLiteral(" returning rowid");
}

qint64 insertedRowId(QSqlQuery &q)
{
    // "returning" gives a row to read; a plain insert has none.
    if (q.isSelect())
        return q.next() ? q.value(0).toLongLong() : 0;
    return q.lastInsertId().toLongLong();
}

// The result maps each lower-case column name to its declared length. PostgreSQL reads it from
// information_schema, and SQLite parses declared types such as "varchar(40)", which gives 40.
// Columns without a length are left out, and a failed query gives an empty map.
QHash<QString, int> textColumnSizes(const QSqlDatabase &db, const QString &table)
{
    QHash<QString, int> sizes;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (engineOf(db) == Engine::PostgreSQL) {
        q.prepare(QStringLiteral("select column_name, character_maximum_length from information_schema.columns"
                                 " where table_schema=current_schema() and table_name=?"
                                 " and character_maximum_length is not null"));
        q.addBindValue(table.toLower());
        if (q.exec())
            while (q.next())
                sizes.insert(q.value(0).toString().toLower(), q.value(1).toInt());
        return sizes;
    }
    // The table's name is the program's own, never a user's.
    if (!q.exec(QStringLiteral("pragma table_info(%1)").arg(table)))
        return sizes;
    static const QRegularExpression sized(QStringLiteral("^\\s*varchar\\s*\\(\\s*(\\d+)\\s*\\)"),
                                          QRegularExpression::CaseInsensitiveOption);
    while (q.next()) {
        const QRegularExpressionMatch m = sized.match(q.value(QStringLiteral("type")).toString());
        if (m.hasMatch())
            sizes.insert(q.value(QStringLiteral("name")).toString().toLower(), m.captured(1).toInt());
    }
    return sizes;
}

// A statement without values runs as it is: a server prepares only queries and data
// changes, never schema statements ("create index ...").
static bool prepareBind(QSqlQuery &q, const QString &sql, const QVariantList &values)
{
    // With values, the statement is only prepared and bound here; the caller runs exec.
    if (values.isEmpty())
        return q.exec(sql);
    if (!q.prepare(sql))
        return false;
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, storedValue(values.at(i)));
    return true;
}

QString exec(QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    QSqlQuery q(db);
    // Without values, prepareBind has already executed the statement, so it is not run twice.
    if (!prepareBind(q, sql, values) || (!values.isEmpty() && !q.exec()))
        return q.lastError().text();
    return QString();
}

// The result is the first column of the first row as an integer. It is 0 when there is no row and
// also on error, so error is the only way to tell the two apart. error is cleared on success.
qint64 scalar(QSqlDatabase &db, const QString &sql, const QVariantList &values, QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!prepareBind(q, sql, values) || (!values.isEmpty() && !q.exec())) {
        if (error)
            *error = q.lastError().text();
        return 0;
    }
    if (error)
        error->clear();
    if (!q.next())
        return 0;
    return q.value(0).toLongLong();
}

}   // namespace vdb
