#pragma once
#include "common/inifile.h"
#include "database/dbserver.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include <atomic>
#include <memory>

// The tests' PostgreSQL server (the CTest fixture "pgserver", scripts/pgtest.sh): a test
// entry that runs on it has VELTRAS_TEST_ENGINE=PostgreSQL, PGHOST (the socket folder)
// and PGUSER in its environment. Each test makes databases of its own, with names no other
// test process uses, and drops them, so tests run side by side.
namespace testkit {

// true when this test process runs with the program's database on the test server.
inline bool onServer()
{
    return qEnvironmentVariable("VELTRAS_TEST_ENGINE") == QLatin1String("PostgreSQL");
}

// A database of its own on the test server, dropped when the object goes (connections
// still open to it are ended by the server).
class ServerDatabase
{
public:
    ServerDatabase()
    {
        static std::atomic<int> counter{0};
        m_name = QStringLiteral("vt_%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
        m_error = admin(QStringLiteral("create database %1 template template0 encoding 'UTF8'").arg(m_name));
    }
    ~ServerDatabase()
    {
        if (m_error.isEmpty())
            admin(QStringLiteral("drop database if exists %1 with (force)").arg(m_name));
    }
    ServerDatabase(const ServerDatabase &) = delete;
    ServerDatabase &operator=(const ServerDatabase &) = delete;

    QString name() const { return m_name; }
    // Why the database could not be made; empty when it was.
    QString error() const { return m_error; }

    // The settings of "program.ini" that name this database.
    vdb::DatabaseSettings settings() const
    {
        vdb::DatabaseSettings s;
        s.engine = vdb::Engine::PostgreSQL;
        s.host = qEnvironmentVariable("PGHOST");
        s.user = qEnvironmentVariable("PGUSER");
        s.name = m_name;
        return s;
    }

    // Writes "[Database]" into the given "program.ini" so that the program's database is
    // this one; with init, the schema and reference rows are made in it as "velctl db
    // init" makes them. Returns the error text.
    QString configure(const QString &programIni, bool init = true) const
    {
        if (!m_error.isEmpty())
            return m_error;
        common::IniFile ini(programIni);
        const vdb::DatabaseSettings s = settings();
        if (!ini.writeString(QStringLiteral("Database"), QStringLiteral("Engine"), QStringLiteral("PostgreSQL"))
            || !ini.writeString(QStringLiteral("Database"), QStringLiteral("Host"), s.host)
            || !ini.writeString(QStringLiteral("Database"), QStringLiteral("Name"), s.name)
            || !ini.writeString(QStringLiteral("Database"), QStringLiteral("User"), s.user))
            return QStringLiteral("cannot write ") + programIni;
        if (!init)
            return QString();
        const QString conn = QStringLiteral("testkit-init-") + m_name;
        QString err = vdb::connectServer(conn, s, vdb::OpenMode::ReadWrite);
        if (err.isEmpty()) {
            QSqlDatabase db = QSqlDatabase::database(conn, false);
            err = vdb::initServerDatabase(db);
        }
        vdb::closeDatabase(conn);
        return err;
    }

private:
    // A statement on the server's maintenance database "postgres".
    static QString admin(const QString &sql)
    {
        const QString conn = QStringLiteral("testkit-admin");
        QString err;
        {
            QSqlDatabase db = QSqlDatabase::contains(conn) ? QSqlDatabase::database(conn, false)
                                                           : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), conn);
            db.setConnectOptions(QStringLiteral("dbname=postgres"));
            if (!db.isOpen() && !db.open())
                return QStringLiteral("no test server (PGHOST=%1): %2")
                    .arg(qEnvironmentVariable("PGHOST"), db.lastError().text());
            QSqlQuery q(db);
            if (!q.exec(sql))
                err = q.lastError().text();
        }
        return err;
    }

    QString m_name;
    QString m_error;
};

// On the test server: makes a database of its own for the program folder (created and
// initialised, "[Database]" written into its "program.ini"), in place of the previous
// folder's, which is dropped; the last one goes when the application ends. Elsewhere
// nothing happens (the folder's SQLite file is made by the program). Returns the error.
inline QString serveFreshFolder(const QString &folder)
{
    static std::unique_ptr<ServerDatabase> current;
    if (!onServer())
        return QString();
    static const bool dropAtEnd = [] {
        qAddPostRoutine([] { current.reset(); });
        return true;
    }();
    Q_UNUSED(dropAtEnd);
    current.reset();
    current = std::make_unique<ServerDatabase>();
    return current->configure(folder + QStringLiteral("/program.ini"));
}

}   // namespace testkit
