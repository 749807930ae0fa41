// velctl db init: the system's tables and reference rows in the empty PostgreSQL database
// that "program.ini" names; the first step of a site with several stations.
// velctl db copy --to-postgresql [--from FILE]: the program folder's SQLite database (or
// FILE) moved into that empty database instead, in one transaction.
#include "velctl/command.h"

#include "database/database.h"
#include "database/dbcopy.h"
#include "database/dbserver.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QFileInfo>

#include <functional>

namespace {

// Runs work on a connection to the server's database of "program.ini"; returns the exit
// status, with the error on standard error after "velctl <what>: ".
int onServer(velctl::Io &io, const char *what, const std::function<QString(QSqlDatabase &)> &work)
{
    // The settings are read from program.ini on every call. A settings error is reported before
    // the engine is looked at, and only the PostgreSQL engine goes further.
    const vdb::DatabaseSettings settings = vdb::databaseSettings();
    if (!settings.error.isEmpty()) {
        io.err << "velctl " << what << ": " << settings.error << "\n";
        return velctl::ExitFailed;
    }
    if (settings.engine != vdb::Engine::PostgreSQL) {
        io.err << "velctl " << what
               << ": program.ini names no PostgreSQL server ([Database] Engine=PostgreSQL); "
                  "an SQLite database is made by the program itself\n";
        return velctl::ExitFailed;
    }
    const QString conn = QStringLiteral("velctl-server");
    QString err = vdb::connectServer(conn, settings, vdb::OpenMode::ReadWrite);
    if (err.isEmpty()) {
        // The second argument false returns the connection connectServer already opened without
        // trying to open it again.
        QSqlDatabase db = QSqlDatabase::database(conn, false);
        err = work(db);
    }
    vdb::closeDatabase(conn);
    if (!err.isEmpty()) {
        io.err << "velctl " << what << ": " << err << "\n";
        return velctl::ExitFailed;
    }
    // The success line is only reached when both connecting and work returned an empty string.
    velctl::writeText(io, QStringLiteral("The database (%1) is ready.\n").arg(settings.describe()));
    return velctl::ExitDone;
}

int runDbInit(const QStringList &args, velctl::Io &io)
{
    // Any argument at all is a usage error, caught before program.ini is read.
    if (!args.isEmpty()) {
        io.err << "velctl db init: unexpected arguments: " << args.join(QLatin1Char(' ')) << "\n";
        return velctl::ExitUsage;
    }
    // initServerDatabase returns its error text, which is empty on success, and the lambda passes
    // it straight back to onServer.
    return onServer(io, "db init", [](QSqlDatabase &db) { return vdb::initServerDatabase(db); });
}

int runDbCopy(const QStringList &argsIn, velctl::Io &io)
{
    // The arguments are copied because takeOption removes the option and its value from the list
    // it is given.
    QStringList args = argsIn;
    QString from;
    if (!velctl::takeOption(args, QStringLiteral("--from"), &from)) {
        io.err << "velctl db copy: --from needs a file\n";
        return velctl::ExitUsage;
    }
    // Exactly "--to-postgresql" must be left. For example, "--to-postgresql --from a.db" leaves
    // {"--to-postgresql"} and passes, while "--from=a.db" alone leaves nothing and is refused.
    if (args != QStringList{QStringLiteral("--to-postgresql")}) {
        io.err << "usage: velctl db copy --to-postgresql [--from FILE]\n";
        return velctl::ExitUsage;
    }
    if (from.isEmpty())
        from = vdb::databaseFile();
    // The source file is checked before any connection, so a missing file never touches the
    // server.
    if (!QFileInfo(from).isFile()) {
        io.err << "velctl db copy: no database file " << from << "\n";
        return velctl::ExitFailed;
    }
    // The timer starts before onServer connects, so each printed time is the total elapsed since
    // then, including connecting, and not the time of that one table.
    QElapsedTimer t;
    t.start();
    return onServer(io, "db copy", [&](QSqlDatabase &db) {
        // The callback gets a table name and its row count. An elapsed time of 12345 ms prints as
        // "12.3 s", because the format is 'f' with one decimal.
        return vdb::copyToServer(from, db, [&](const QString &table, qint64 rows) {
            velctl::writeText(io, QStringLiteral("%1: %2 rows, %3 s\n")
                                      .arg(table)
                                      .arg(rows)
                                      .arg(double(t.elapsed()) / 1000.0, 0, 'f', 1));
        });
    });
}

}   // namespace

VELCTL_COMMAND({{QStringLiteral("db"), QStringLiteral("init")},
                QString(),
                QStringLiteral("create the tables and reference rows in the empty PostgreSQL database of program.ini"),
                runDbInit,
                QStringLiteral("Only for [Database] Engine=PostgreSQL; a database that holds any table is refused\n"
                               "and left as it was.")})

VELCTL_COMMAND({{QStringLiteral("db"), QStringLiteral("copy")},
                QStringLiteral("--to-postgresql [--from FILE]"),
                QStringLiteral("copy the SQLite database (program folder's, or FILE) into the empty PostgreSQL "
                               "database of program.ini"),
                runDbCopy,
                QStringLiteral("Every table with every row, the journal with its ids, in one transaction: on any\n"
                               "failure the server's database stays empty. The file is only read.")})
