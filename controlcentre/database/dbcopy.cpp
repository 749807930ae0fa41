/*
 * Copies an SQLite database file into an empty PostgreSQL database through the libpq handle of the
 * target's Qt connection. copyToServer checks the target and opens the file read-only on a
 * connection of its own. It runs the table statements of the server schema script, then copyTable
 * for each system table, then the index statements, then syncIdentitySequences, all in one target
 * transaction. copyTable streams the rows with COPY in its text format, and appendValue writes
 * each value. Any error rolls the target back, and the file's read transaction is always ended
 * with rollback.
 */
#include "database/dbcopy.h"

#include "database/database.h"
#include "database/dbserver.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

#include <libpq-fe.h>

namespace vdb {

namespace {

// Qt's PostgreSQL driver hands out its connection as a QVariant whose type name is "pg_conn*"; a
// missing driver or any other type gives nullptr, which copyToServer refuses.
PGconn *serverHandle(const QSqlDatabase &db)
{
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    if (!h.isValid() || qstrcmp(h.typeName(), "pg_conn*") != 0)
        return nullptr;
    // The variant holds the pointer itself; data() points at that pointer.
    return *static_cast<PGconn *const *>(h.data());
}

QString serverError(PGconn *conn)
{
    // libpq's latest message for the connection, with its trailing line end cut off.
    return QString::fromUtf8(PQerrorMessage(conn)).trimmed();
}

// One value in COPY's text format: \N for NULL; backslash, tab and line ends escaped.
void appendValue(QByteArray &out, const QVariant &v)
{
    if (v.isNull()) {
        out += "\\N";
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Double:
        // 17 significant digits bring a double back bit for bit: 0.1 goes out as
        // 0.10000000000000001.
        out += QByteArray::number(v.toDouble(), 'g', 17);
        return;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        // Integers are plain digits and need no escaping.
        out += QByteArray::number(v.toLongLong());
        return;
    default:
        break;
    }
    // Tab separates columns and a line end ends a row, so both must be escaped, as must the
    // backslash itself: a\tb in the text goes out as a\\tb.
    const QByteArray text = v.toString().toUtf8();
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
}

// The rows of one table from the file into the server's table of the same name, the
// columns both have. Returns the error text; *rows gets the count.
QString copyTable(QSqlDatabase &source, QSqlDatabase &target, PGconn *conn, const QString &table, qint64 *rows)
{
    // Only fields that both tables have are copied, in the file's order; a column on only one side
    // is left out.
    const QSqlRecord from = tableRecord(source, table), to = tableRecord(target, table);
    QStringList columns;
    for (int i = 0; i < from.count(); ++i)
        if (to.indexOf(from.fieldName(i)) >= 0)
            columns << from.fieldName(i);
    if (columns.isEmpty())
        return QStringLiteral("Таблица %1: нет общих полей").arg(table);
    QSqlQuery q(source);
    q.setForwardOnly(true);
    // Names from the schemas, never a user's.
    if (!q.exec(QStringLiteral("select %1 from %2 order by rowid").arg(columns.join(QLatin1Char(',')), table)))
        return QStringLiteral("Таблица %1: %2").arg(table, q.lastError().text());
    // The server must answer PGRES_COPY_IN before any row may be sent.
    const QByteArray copy =
        QStringLiteral("copy %1 (%2) from stdin").arg(table, columns.join(QLatin1Char(','))).toUtf8();
    PGresult *r = PQexec(conn, copy.constData());
    const bool started = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!started)
        return QStringLiteral("Таблица %1: %2").arg(table, serverError(conn));
    // Rows gather in the buffer and are sent once it reaches 1 MiB (1 << 20 = 1048576 bytes); the
    // row that crosses that size goes out whole with the rest.
    QByteArray buffer;
    buffer.reserve(1 << 20);
    QString err;
    *rows = 0;
    const int n = int(columns.size());
    while (q.next()) {
        for (int i = 0; i < n; ++i) {
            if (i)
                buffer += '\t';
            appendValue(buffer, q.value(i));
        }
        buffer += '\n';
        ++*rows;
        if (buffer.size() >= (1 << 20)) {
            if (PQputCopyData(conn, buffer.constData(), int(buffer.size())) != 1) {
                err = serverError(conn);
                break;
            }
            buffer.clear();
        }
    }
    // A read error in the file ends the loop the same way as the last row, through next()
    // returning false, so it is looked for here.
    if (err.isEmpty() && q.lastError().isValid())
        err = q.lastError().text();
    // The last part of the buffer, under 1 MiB.
    if (err.isEmpty() && !buffer.isEmpty() && PQputCopyData(conn, buffer.constData(), int(buffer.size())) != 1)
        err = serverError(conn);
    // A failure ends the COPY with an error of our own, so the server refuses it too.
    if (PQputCopyEnd(conn, err.isEmpty() ? nullptr : "copy abandoned") != 1 && err.isEmpty())
        err = serverError(conn);
    // Every result is drained so that the connection can take the next statement; the first status
    // other than PGRES_COMMAND_OK gives the error unless one is already set.
    while (PGresult *res = PQgetResult(conn)) {
        if (PQresultStatus(res) != PGRES_COMMAND_OK && err.isEmpty())
            err = QString::fromUtf8(PQresultErrorMessage(res)).trimmed();
        PQclear(res);
    }
    return err.isEmpty() ? QString() : QStringLiteral("Таблица %1: %2").arg(table, err);
}

}   // namespace

QString copyToServer(const QString &sourceFile, QSqlDatabase &target,
                     const std::function<void(const QString &, qint64)> &progress)
{
    PGconn *conn = serverHandle(target);
    // COPY needs the libpq handle, so only an open PostgreSQL connection will do.
    if (engineOf(target) != Engine::PostgreSQL || !conn || !target.isOpen())
        return QStringLiteral("Нет соединения с базой данных на сервере PostgreSQL");
    const QStringList present = presentTables(target);
    // The message names at most five tables: with seven present, the first five are named and
    // "..." follows.
    if (!present.isEmpty())
        return QStringLiteral("База данных на сервере не пуста (таблицы %1): копия пишется только в пустую базу "
                              "данных.")
            .arg(present.mid(0, 5).join(QStringLiteral(", "))
                 + (present.size() > 5 ? QStringLiteral("...") : QString()));
    // The file gets a connection name of its own for this thread, so it is never shared with the
    // program's other connections.
    const QString conn0 = threadConnectionName(QStringLiteral("vdb-copy-source"));
    QString err = openDatabase(conn0, sourceFile, OpenMode::ReadOnly);
    if (err.isEmpty()) {
        QSqlDatabase source = QSqlDatabase::database(conn0, false);
        // The file is read in one read transaction: one moment's rows, even while a
        // program writes it.
        QSqlQuery(source).exec(QStringLiteral("begin"));
        // The schema is made inside the same transaction as the rows, so a rollback leaves no
        // tables behind either.
        if (!target.transaction()) {
            err = target.lastError().text();
        } else {
            // The tables first, their indexes once the rows are in: one build of each
            // index is much faster than keeping it up to date row by row.
            QStringList tables, indexes;
            // Statements that begin with "create index" or "create unique index", in any case, go
            // to the index list; all others go to the table list.
            for (const QString &statement : scriptStatements(serverSchemaText()))
                (statement.contains(QRegularExpression(QStringLiteral("^create\\s+(unique\\s+)?index\\b"),
                                                       QRegularExpression::CaseInsensitiveOption))
                     ? indexes
                     : tables)
                    << statement;
            err = executeScript(target, tables.join(QStringLiteral(";\n")), false);
            // Tables are copied in the order systemTables gives; the first error stops the loop
            // and skips all later steps.
            for (const QString &table : systemTables()) {
                if (!err.isEmpty())
                    break;
                qint64 rows = 0;
                err = copyTable(source, target, conn, table, &rows);
                if (err.isEmpty() && progress)
                    progress(table, rows);
            }
            if (err.isEmpty())
                err = executeScript(target, indexes.join(QStringLiteral(";\n")), false);
            // Only after all rows are in do the sequences have the copied ids to move past.
            if (err.isEmpty())
                err = syncIdentitySequences(target);
            if (err.isEmpty() && !target.commit())
                err = target.lastError().text();
            if (!err.isEmpty())
                target.rollback();
        }
        // Ends the read transaction on the file; nothing was written to it.
        QSqlQuery(source).exec(QStringLiteral("rollback"));
    }
    // Reached both after a successful open and after a failed one.
    closeDatabase(conn0);
    return err;
}

}   // namespace vdb
