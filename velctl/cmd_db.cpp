// velctl db init: the system's tables and reference rows in the empty PostgreSQL database
// that "program.ini" names; the first step of a site with several stations.
#include "velctl/command.h"

#include "database/database.h"
#include "database/dbserver.h"

namespace {

int runDbInit(const QStringList &args, velctl::Io &io)
{
    if (!args.isEmpty()) {
        io.err << "velctl db init: unexpected arguments: " << args.join(QLatin1Char(' ')) << "\n";
        return velctl::ExitUsage;
    }
    const vdb::DatabaseSettings settings = vdb::databaseSettings();
    if (!settings.error.isEmpty()) {
        io.err << "velctl db init: " << settings.error << "\n";
        return velctl::ExitFailed;
    }
    if (settings.engine != vdb::Engine::PostgreSQL) {
        io.err << "velctl db init: program.ini names no PostgreSQL server ([Database] Engine=PostgreSQL); "
                  "an SQLite database is made by the program itself\n";
        return velctl::ExitFailed;
    }
    const QString conn = QStringLiteral("velctl-init");
    QString err = vdb::connectServer(conn, settings, vdb::OpenMode::ReadWrite);
    if (err.isEmpty()) {
        QSqlDatabase db = QSqlDatabase::database(conn, false);
        err = vdb::initServerDatabase(db);
    }
    vdb::closeDatabase(conn);
    if (!err.isEmpty()) {
        io.err << "velctl db init: " << err << "\n";
        return velctl::ExitFailed;
    }
    velctl::writeText(io, QStringLiteral("The database (%1) is ready.\n").arg(settings.describe()));
    return velctl::ExitDone;
}

}   // namespace

VELCTL_COMMAND({{QStringLiteral("db"), QStringLiteral("init")},
                QString(),
                QStringLiteral("create the tables and reference rows in the empty PostgreSQL database of program.ini"),
                runDbInit,
                QStringLiteral("Only for [Database] Engine=PostgreSQL; a database that holds any table is refused\n"
                               "and left as it was.")})
