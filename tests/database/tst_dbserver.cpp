// The program's database on a PostgreSQL server: the settings of "program.ini", the one
// opening place, the schema and rules made on the server, "velctl db init". Runs only on
// the test server (CTest fixture "pgserver").
#include "common/inifile.h"
#include "common/programfolder.h"
#include "database/database.h"
#include "database/dbserver.h"
#include "database/journalmodel.h"
#include "database/tdm.h"
#include "database/tmdm.h"
#include "tests/testkit/pgserver.h"
#include "tests/testkit/programrun.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Each test function runs between init and cleanup, so every case gets its own program folder and
// its own server database. The tests write program.ini there, open connections through vdb, and
// run velctl against the same folder.
class TstDbServer : public QObject
{
    Q_OBJECT
private:
    // Holds program.ini, velctl's home and the SQLite files of the copy tests; it is removed with
    // the folder in cleanup.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Created anew for each test in init; its error() must be empty before any test body runs.
    std::unique_ptr<testkit::ServerDatabase> m_server;

    // Sits in the same folder that init hands to common::setProgramFolder and velctl gets as
    // --home, so settings written here are the ones both read.
    QString programIni() const { return m_dir->path() + QStringLiteral("/program.ini"); }
    // Truncates, so a second call in one test replaces the whole file rather than adding to it. A
    // failed QVERIFY here only returns from this helper, so the caller goes on.
    void writeIni(const QString &text)
    {
        QFile f(programIni());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }
    // Runs the built velctl found under VELTRAS_BINARY_DIR with --home set to the test folder, so
    // it reads the same program.ini as the test, and waits through testkit::finishRun for its
    // status and output.
    testkit::ProgramRun velctl(const QStringList &args)
    {
        QProcess p;
        p.start(qEnvironmentVariable("VELTRAS_BINARY_DIR") + QStringLiteral("/bin/velctl"),
                QStringList{QStringLiteral("--home"), m_dir->path()} + args);
        return testkit::finishRun(p);
    }
    // Every row of a table in key order, the columns SQLite's table has, as text.
    static QString rows(QSqlDatabase db, const QString &table, const QStringList &columns)
    {
        // Runs on the given connection, so the same columns can be read from a server and an
        // SQLite database and the two texts compared.
        QSqlQuery q(db);
        // Sorting by the first two columns gives both engines the same row order; this needs at
        // least two names in columns. On a failed query the error text comes back, so a comparison
        // still fails and shows why.
        if (!q.exec(QStringLiteral("select %1 from %2 order by 1, 2").arg(columns.join(QLatin1Char(',')), table)))
            return q.lastError().text();
        QString out;
        while (q.next()) {
            QStringList v;
            for (int i = 0; i < columns.size(); ++i)
                v << (q.value(i).isNull() ? QStringLiteral("NULL") : q.value(i).toString());
            // Example: a row (7, 'Вторая', null) read as three columns gives "7|Вторая|NULL" plus
            // a line break.
            out += v.join(QLatin1Char('|')) + QLatin1Char('\n');
        }
        return out;
    }

private slots:
    void init();
    void cleanup();

    void settingsOfProgramIni_data();
    void settingsOfProgramIni();
    void passwordInProgramIniOpensNothing();
    void unreachableServerSaysSo_data();
    void unreachableServerSaysSo();
    void emptyDatabaseAsksForInitThenVelctlMakesIt();
    void schemaAndReferenceRowsAsOnSQLite();
    void namesUniqueIgnoringCaseInEveryAlphabet_data();
    void namesUniqueIgnoringCaseInEveryAlphabet();
    void identitiesFollowCopiedIds();
    void writeTransactionOnServer();
    void readOnlyOpeningRefusesWrites();
    void dataModulesOpenTheServersDatabase();
    void copyMovesEveryTableWithItsIds();
    void copyThatFailsHalfWayLeavesNothing();
};

void TstDbServer::init()
{
    // A fresh folder per test, so no program.ini or database file is left over from an earlier
    // case.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Must come before anything that reads settings, since vdb::databaseSettings and the data
    // modules look for program.ini in the program folder.
    common::setProgramFolder(m_dir->path());
    m_server = std::make_unique<testkit::ServerDatabase>();
    // A server that could not be prepared stops the test here, with the reason as its message.
    QVERIFY2(m_server->error().isEmpty(), qPrintable(m_server->error()));
}

void TstDbServer::cleanup()
{
    // Closes every connection the test opened by name. Names starting with "testkit-admin" are
    // left alone and stay with m_server, which is released next.
    for (const QString &c : QSqlDatabase::connectionNames())
        if (!c.startsWith(QStringLiteral("testkit-admin")))
            vdb::closeDatabase(c);
    // The connections are closed first, then the server object, and the folder last.
    m_server.reset();
    m_dir.reset();
}

void TstDbServer::settingsOfProgramIni_data()
{
    QTest::addColumn<QString>("ini");
    QTest::addColumn<bool>("server");
    // Checked with contains, so a row gives only a telling part of the message.
    QTest::addColumn<QString>("error");         // a part of the message; empty: none
    // Each listed part must appear in the connection string; they are not matched in order.
    QTest::addColumn<QStringList>("options");   // parts of the connection string

    // Without a [Database] section the engine is SQLite and there is no error.
    QTest::newRow("no section: SQLite") << QString("[Port]\r\nInputTimeout=5\r\n") << false << QString()
                                        << QStringList();
    QTest::newRow("SQLite named") << QString("[Database]\r\nEngine=sqlite\r\n") << false << QString() << QStringList();
    // An unknown engine is not taken as the server, and the message names the problem.
    QTest::newRow("unknown engine") << QString("[Database]\r\nEngine=Oracle\r\n") << false
                                    << QString("неизвестный вид базы данных") << QStringList();
    // Given only a service, the string still carries the default connect_timeout of 10 and an
    // application_name.
    QTest::newRow("service") << QString("[Database]\r\nEngine=PostgreSQL\r\nService=veltras\r\n") << true << QString()
                             << QStringList{"service='veltras'", "connect_timeout='10'", "application_name='"};
    // Comma lists of hosts and ports go through as they are, so the client library can try each
    // host in turn.
    QTest::newRow("several hosts") << QString(
        "[Database]\r\nEngine=PostgreSQL\r\nHost=db1,db2\r\nPort=5432,5433\r\nName=net\r\nUser=op1\r\n"
        "TargetSessionAttrs=read-write\r\nConnectTimeout=3\r\n")
                                   << true << QString() << QStringList{"host='db1,db2'",
                                                                       "port='5432,5433'",
                                                                       "dbname='net'",
                                                                       "user='op1'",
                                                                       "target_session_attrs='read-write'",
                                                                       "connect_timeout='3'"};
    // Example: Name=o'k\x becomes dbname='o\'k\\x', with the quote and the backslash each escaped
    // by a backslash inside single quotes.
    QTest::newRow("quotes in a value") << QString("[Database]\r\nEngine=PostgreSQL\r\nName=o'k\\x\r\n") << true
                                       << QString() << QStringList{"dbname='o\\'k\\\\x'"};
    // A password in the file is refused with a pointer to .pgpass, and it never reaches the
    // connection string.
    QTest::newRow("password") << QString("[Database]\r\nEngine=PostgreSQL\r\nHost=db1\r\nPassword=secret\r\n") << true
                              << QString(".pgpass") << QStringList();
    // Even an empty Password key is an error.
    QTest::newRow("empty password too") << QString("[Database]\r\nEngine=PostgreSQL\r\nPassword=\r\n") << true
                                        << QString("Password") << QStringList();
    // A time-out of 0 is rejected with the offending key and value in the message.
    QTest::newRow("bad time-out") << QString("[Database]\r\nEngine=PostgreSQL\r\nConnectTimeout=0\r\n") << true
                                  << QString("ConnectTimeout=0") << QStringList();
    // A value holding ";" is refused as not allowed.
    QTest::newRow("separator in a value") << QString("[Database]\r\nEngine=PostgreSQL\r\nHost=a;b\r\n") << true
                                          << QString("недопустимое значение") << QStringList();
}

void TstDbServer::settingsOfProgramIni()
{
    QFETCH(QString, ini);
    QFETCH(bool, server);
    QFETCH(QString, error);
    QFETCH(QStringList, options);
    writeIni(ini);
    const vdb::DatabaseSettings s = vdb::databaseSettings();
    // Compared as a bool, so only the choice of engine is checked here, not the other fields.
    QCOMPARE(s.engine == vdb::Engine::PostgreSQL, server);
    if (error.isEmpty())
        QCOMPARE(s.error, QString());
    else
        QVERIFY2(s.error.contains(error), qPrintable(s.error));
    // Built even when there is an error, so the checks on its parts and on the missing password
    // run for every row.
    const QString cs = s.connectionString();
    for (const QString &o : options)
        QVERIFY2(cs.contains(o), qPrintable(cs));
    // Holds for every row, the "password" row included, whose value is "secret".
    QVERIFY(!cs.contains(QStringLiteral("secret")));
    // Reading never writes the file.
    QFile f(programIni());
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Compared byte for byte, CRLF line ends included, so reading the settings must not rewrite or
    // normalise the file.
    QCOMPARE(QString::fromUtf8(f.readAll()), ini);
}

void TstDbServer::passwordInProgramIniOpensNothing()
{
    // configure writes a working program.ini for the test server; the password is added afterwards
    // so nothing else can be to blame.
    QCOMPARE(m_server->configure(programIni()), QString());
    common::IniFile(programIni())
        .writeString(QStringLiteral("Database"), QStringLiteral("Password"), QStringLiteral("secret"));
    // The message must name both the password and .pgpass, and no connection is left open under
    // the name.
    const QString err = vdb::openDatabase(QStringLiteral("pw"));
    QVERIFY2(err.contains(QStringLiteral("пароль")) && err.contains(QStringLiteral(".pgpass")), qPrintable(err));
    QVERIFY(!QSqlDatabase::database(QStringLiteral("pw"), false).isOpen());
    Tdm dm;
    // Tdm's opening goes the same way and returns the very same message.
    QCOMPARE(dm.open(), err);
}

void TstDbServer::unreachableServerSaysSo_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    // "<folder>": the test's own program folder.
    QTest::newRow("socket folder without a server") << QString("<folder>") << QString("5432");
    // A port of this machine nobody listens on: taken for a moment, then let go.
    QTcpServer probe;
    // Port 0 is not given, so the system picks a free port; closing the listener leaves a port
    // with nobody on it.
    QVERIFY(probe.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    const quint16 port = probe.serverPort();
    probe.close();
    QTest::newRow("127.0.0.1, closed port") << QString("127.0.0.1") << QString::number(port);
}

void TstDbServer::unreachableServerSaysSo()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    // The folder is only known once init has run, so the placeholder is filled in here and not in
    // the data function.
    host.replace(QStringLiteral("<folder>"), m_dir->path());
    // ConnectTimeout=3 keeps the failing attempt short; the elapsed time is checked below.
    writeIni(QStringLiteral("[Database]\r\nEngine=PostgreSQL\r\nHost=%1\r\nPort=%2\r\nName=%3\r\nConnectTimeout=3\r\n")
                 .arg(host, port, m_server->name()));
    QElapsedTimer t;
    t.start();
    const QString err = vdb::openDatabase(QStringLiteral("away"));
    // The message begins with the host, port and database name as given, followed by the client's
    // own reason.
    QVERIFY2(err.startsWith(QStringLiteral("Нет связи с сервером базы данных PostgreSQL (узел %1, порт %2, база %3): ")
                                .arg(host, port, m_server->name())),
             qPrintable(err));
    // Under 10 s, well above the 3 s time-out, so a connection that waited far longer than its
    // time-out fails the test.
    QVERIFY(t.elapsed() < 10000);
    // velctl says the same and fails.
    const testkit::ProgramRun r = velctl({QStringLiteral("status")});
    // velctl status must fail with status 1 and report the same loss of connection.
    QCOMPARE(r.status, 1);
    QVERIFY2(QString::fromUtf8(r.err).contains(QStringLiteral("Нет связи с сервером базы данных PostgreSQL")),
             r.err.constData());
}

void TstDbServer::emptyDatabaseAsksForInitThenVelctlMakesIt()
{
    // With false the server database is left without tables, which is what this test needs.
    QCOMPARE(m_server->configure(programIni(), false), QString());
    QString err = vdb::openDatabase(QStringLiteral("empty"));
    // An empty database gives an error that tells the user to run "velctl db init".
    QVERIFY2(err.contains(QStringLiteral("пуста")) && err.contains(QStringLiteral("velctl db init")), qPrintable(err));

    testkit::ProgramRun r = velctl({QStringLiteral("db"), QStringLiteral("init")});
    QVERIFY2(r.status == 0, r.err.constData());
    // After init the same settings open without an error.
    QCOMPARE(vdb::openDatabase(QStringLiteral("ready")), QString());
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("ready"), false);
    QCOMPARE(vdb::engineOf(db), vdb::Engine::PostgreSQL);
    // Init fills in the reference rows too: 18 board types.
    QCOMPARE(vdb::scalar(db, QStringLiteral("select count(*) from BoardTypes")), 18);
    // The server starts with 7 events (the read-only test counts them); deleting Event=6 leaves 6,
    // which the count after the second init checks.
    QCOMPARE(vdb::exec(db, QStringLiteral("delete from Events where Event=6")), QString());

    // A second init refuses the database that has tables, and changes nothing.
    r = velctl({QStringLiteral("db"), QStringLiteral("init")});
    // Init refuses a database that already has tables, so the earlier delete survives and the
    // count stays at 6.
    QCOMPARE(r.status, 1);
    QVERIFY2(QString::fromUtf8(r.err).contains(QStringLiteral("не пуста")), r.err.constData());
    QCOMPARE(vdb::scalar(db, QStringLiteral("select count(*) from Events")), 6);

    // On SQLite there is nothing to initialise.
    writeIni(QStringLiteral("[Database]\r\nEngine=SQLite\r\n"));
    r = velctl({QStringLiteral("db"), QStringLiteral("init")});
    // With SQLite chosen, init fails and says there is no PostgreSQL server.
    QCOMPARE(r.status, 1);
    QVERIFY(QString::fromUtf8(r.err).contains(QStringLiteral("no PostgreSQL server")));
}

void TstDbServer::schemaAndReferenceRowsAsOnSQLite()
{
    QCOMPARE(m_server->configure(programIni()), QString());
    QCOMPARE(vdb::openDatabase(QStringLiteral("pg")), QString());
    const QString file = m_dir->path() + QStringLiteral("/lite.db");
    // Given a file name, openDatabase opens SQLite, which makes a new file for the comparison.
    QCOMPARE(vdb::openDatabase(QStringLiteral("lite"), file), QString());
    QSqlDatabase pg = QSqlDatabase::database(QStringLiteral("pg"), false);
    QSqlDatabase lite = QSqlDatabase::database(QStringLiteral("lite"), false);
    QCOMPARE(vdb::engineOf(lite), vdb::Engine::SQLite);
    // The server has exactly as many tables as the system table list, none missing and none extra.
    QCOMPARE(vdb::presentTables(pg).size(), vdb::systemTables().size());
    for (const QString &table : vdb::systemTables()) {
        const QSqlRecord l = vdb::tableRecord(lite, table), p = vdb::tableRecord(pg, table);
        QStringList liteColumns, pgColumns;
        for (int i = 0; i < l.count(); ++i)
            liteColumns << l.fieldName(i);
        for (int i = 0; i < p.count(); ++i)
            pgColumns << p.fieldName(i);
        // The same columns in the same order, spelt as the schema spells them, and the
        // row locator last.
        QCOMPARE(pgColumns, liteColumns + QStringList{QStringLiteral("rowid")});
        // Only the SQLite columns are compared, so the extra rowid column plays no part.
        QCOMPARE(rows(pg, table, liteColumns), rows(lite, table, liteColumns));
    }
    // A row with the defaults only reads back the same on both.
    for (QSqlDatabase *db : {&pg, &lite}) {
        // The same three inserts go into both; only the named columns are given, so all other
        // values come from each schema's defaults.
        QCOMPARE(vdb::exec(*db, QStringLiteral("insert into Kraits (Net, Name) values (1, 'К')")), QString());
        QCOMPARE(vdb::exec(*db, QStringLiteral("insert into MonitorData (krait) values (1)")), QString());
        // 46000.25 checks that a fractional date is kept the same way on both.
        QCOMPARE(vdb::exec(*db, QStringLiteral("insert into Journal (EventDate, Krait) values (46000.25, 1)")),
                 QString());
    }
    // Rows are read back with SQLite's column list, which also compares the defaults.
    for (const QString &table : {QStringLiteral("Kraits"), QStringLiteral("MonitorData"), QStringLiteral("Journal")}) {
        const QSqlRecord l = vdb::tableRecord(lite, table);
        QStringList columns;
        for (int i = 0; i < l.count(); ++i)
            columns << l.fieldName(i);
        QCOMPARE(rows(pg, table, columns), rows(lite, table, columns));
    }
    // Out-of-range values are refused by the same checks.
    for (QSqlDatabase *db : {&pg, &lite})
        QVERIFY(!vdb::exec(*db, QStringLiteral("update Kraits set CtrlChannel1=70000")).isEmpty());
}

void TstDbServer::namesUniqueIgnoringCaseInEveryAlphabet_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
    QTest::newRow("Cyrillic") << QString("Цех") << QString("цех") << true;
    QTest::newRow("Cyrillic, all capitals") << QString("Узел связи") << QString("УЗЕЛ СВЯЗИ") << true;
    QTest::newRow("Latin") << QString("Node A") << QString("node a") << true;
    // Ё and Е are different letters, so these two names may both exist.
    QTest::newRow("yo and ye differ") << QString("Ёлка") << QString("Елка") << false;
    // Only the case differs, so these two are the same name.
    QTest::newRow("yo in both cases") << QString("Ёлка") << QString("ёлка") << true;
    QTest::newRow("other letters") << QString("Цех 1") << QString("Цех 2") << false;
}

void TstDbServer::namesUniqueIgnoringCaseInEveryAlphabet()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    QCOMPARE(m_server->configure(programIni()), QString());
    QCOMPARE(vdb::openDatabase(QStringLiteral("names")), QString());
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("names"), false);
    const QString add = QStringLiteral("insert into Kraits (Net, Name) values (?, ?)");
    // Added to net 1; duplicates are judged per net.
    QCOMPARE(vdb::exec(db, add, {1, first}), QString());
    // A look-up "collate nocase" finds it as SQLite's does with the program's rule.
    QCOMPARE(vdb::scalar(db, QStringLiteral("select count(*) from Kraits where Net=1 and Name=? collate nocase"),
                         {second}),
             same ? 1 : 0);
    // The second insert must fail exactly when the names count as the same.
    const QString err = vdb::exec(db, add, {1, second});
    QVERIFY2(err.isEmpty() != same, qPrintable(err));
    // Another network may have the name.
    QCOMPARE(vdb::exec(db, add, {2, second}), QString());
    // Networks may repeat names; they sort by the rule.
    QCOMPARE(vdb::exec(db, QStringLiteral("insert into Nets (Name) values (?), (?)"), {first, second}), QString());
}

void TstDbServer::identitiesFollowCopiedIds()
{
    QCOMPARE(m_server->configure(programIni()), QString());
    QCOMPARE(vdb::openDatabase(QStringLiteral("ids")), QString());
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("ids"), false);
    // The first generated id on a fresh database is 1.
    QCOMPARE(vdb::scalar(db, QStringLiteral("insert into Nets (Name) values ('a') returning Net")), 1);
    // Rows written with their ids, as a copy writes them...
    QCOMPARE(vdb::exec(db, QStringLiteral("insert into Journal (Id, EventDate) values (500, 1), (77, 2)")), QString());
    QCOMPARE(vdb::exec(db, QStringLiteral("insert into Nets (Net, Name) values (40, 'b')")), QString());
    // Moves each identity's next value to just past the largest id present, so later inserts go on
    // from there.
    QCOMPARE(vdb::syncIdentitySequences(db), QString());
    // ...and the next rows without one go on after the largest.
    QCOMPARE(vdb::scalar(db, QStringLiteral("insert into Journal (EventDate) values (3) returning Id")), 501);
    QCOMPARE(vdb::scalar(db, QStringLiteral("insert into Nets (Name) values ('c') returning Net")), 41);
}

void TstDbServer::writeTransactionOnServer()
{
    QCOMPARE(m_server->configure(programIni()), QString());
    QCOMPARE(vdb::openDatabase(QStringLiteral("tx")), QString());
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("tx"), false);
    // On the server the write transaction opens with a plain "begin".
    QCOMPARE(vdb::beginWriteStatement(db), QStringLiteral("begin"));
    QVERIFY(!vdb::inTransaction(db));
    // The first WriteTransaction on the connection is the outer one and starts the real
    // transaction.
    vdb::WriteTransaction outer(db, QStringLiteral("outer"));
    QVERIFY2(outer.begin(), qPrintable(outer.error()));
    QVERIFY(outer.outer());
    QVERIFY(vdb::inTransaction(db));
    QCOMPARE(vdb::exec(db, QStringLiteral("insert into Nets (Name) values ('kept')")), QString());
    {
        // Opened while outer is running, so it is not outer and works on a savepoint inside the
        // same transaction.
        vdb::WriteTransaction inner(db, QStringLiteral("inner"));
        QVERIFY2(inner.begin(), qPrintable(inner.error()));
        QVERIFY(!inner.outer());
        QCOMPARE(vdb::exec(db, QStringLiteral("insert into Nets (Name) values ('undone')")), QString());
        // Not committed: rolled back to its savepoint, the outer one goes on.
    }
    // Leaving the inner scope undid only the inner work, and the transaction is still open.
    QVERIFY(vdb::inTransaction(db));
    QVERIFY2(outer.commit(), qPrintable(outer.error()));
    QVERIFY(!vdb::inTransaction(db));
    QSqlQuery q(db);
    QVERIFY(q.exec(QStringLiteral("select Name from Nets order by Net")));
    QStringList names;
    while (q.next())
        names << q.value(0).toString();
    // Only 'kept' is left: the inner row was rolled back, and committing the outer kept the rest.
    QCOMPARE(names, QStringList{QStringLiteral("kept")});
    // The checkpoint call on the server connection returns no error.
    QCOMPARE(vdb::checkpoint(QStringLiteral("tx")), QString());
}

void TstDbServer::readOnlyOpeningRefusesWrites()
{
    QCOMPARE(m_server->configure(programIni()), QString());
    // Opened read-only; an empty file name means program.ini's database is used.
    QCOMPARE(vdb::openDatabase(QStringLiteral("ro"), QString(), vdb::OpenMode::ReadOnly), QString());
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("ro"), false);
    QCOMPARE(vdb::scalar(db, QStringLiteral("select count(*) from Events")), 7);
    const QString err = vdb::exec(db, QStringLiteral("delete from Events"));
    // A write on this connection fails with a read-only error, and the second count shows no rows
    // were lost.
    QVERIFY2(err.contains(QStringLiteral("read-only")), qPrintable(err));
    QCOMPARE(vdb::scalar(db, QStringLiteral("select count(*) from Events")), 7);
}

void TstDbServer::dataModulesOpenTheServersDatabase()
{
    QCOMPARE(m_server->configure(programIni()), QString());
    {
        // In its own scope, so the "seed" handle is gone before the data modules open their own
        // connections.
        QSqlDatabase db;
        QCOMPARE(vdb::openDatabase(QStringLiteral("seed")), QString());
        db = QSqlDatabase::database(QStringLiteral("seed"), false);
        // Seeds a BadIP mark as left by a previous run.
        QCOMPARE(vdb::exec(db, QStringLiteral("insert into MonitorData (krait, BadIP) values (5, 1)")), QString());
    }
    Tdm dm;
    QCOMPARE(dm.open(), QString());
    QCOMPARE(vdb::engineOf(dm.database()), vdb::Engine::PostgreSQL);
    // Its opening clears the marks of the previous run, on the server.
    QCOMPARE(dm.scalar(QStringLiteral("select count(*) from MonitorData where BadIP<>0")), 0);
    Tmdm mdm;
    QCOMPARE(mdm.open(), QString());
    // Tmdm's thread connection also goes to the server.
    QCOMPARE(vdb::engineOf(mdm.threadDb()), vdb::Engine::PostgreSQL);
    // The alerts window's journal shows the server's visible rows.
    QCOMPARE(dm.exec(QStringLiteral("insert into Journal (EventDate, Krait, Trakt, SyncEvent, SyncValue, Visible)"
                                    " values (46000.5, 5, 1, 1, 0, 1), (46000.6, 5, 1, 2, 0, 0)")),
             QString());
    vdb::JournalModel journal;
    QCOMPARE(journal.open(), QString());
    // Only the row with Visible=1 is shown.
    QCOMPARE(journal.rowCount(), 1);
    // velctl reads it too.
    const testkit::ProgramRun r = velctl({QStringLiteral("journal"), QStringLiteral("--csv")});
    QVERIFY2(r.status == 0, r.err.constData());
    // The CSV output begins with its header row.
    QVERIFY(r.text().startsWith(QStringLiteral("id,time,serial")));
}

// An SQLite database with a row in every table, awkward values included.
static QString fillSqliteFile(const QString &file)
{
    // Makes a new SQLite file under the name "src" with the full schema and reference rows.
    QString err = vdb::openDatabase(QStringLiteral("src"), file);
    if (!err.isEmpty())
        return err;
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("src"), false);
        // The awkward values are a tab, a backslash and a line break in names, 65535 in number
        // columns, nulls, a date with many decimal places, and two time-stamp spellings, so a copy
        // can be checked for exact values.
        const QStringList statements{
            "insert into Nets (Net, Name, IP) values (7, 'Сеть\tс табуляцией', '10.0.0.1'), (3, 'Вторая', null)",
            "insert into Kraits (Krait, Net, SerNo, Name, Mode1, Type, CtrlChannel2, Port)"
            " values (12, 7, '000123', 'Узел \\ центр\nвторая строка', 1, 2, 65535, 4001), (4, 3, '000124', 'Узел', 0, "
            "1, "
            "1, null)",
            "insert into Complects (Krait, Board, Complect, Type, Mode) values (12, 1, 1, 1, 1)",
            "insert into Synch (Krait, OrderLaw, Source) values (12, 1, 6)",
            "insert into Briges (Krait, DeviceFrom, DeviceTo, ChannelCount) values (12, 0, 16, 2)",
            "insert into Commutator (Krait, Device, Complect, Channel, DeviceLink, ComplLink, ChannelLink)"
            " values (12, 1, 1, 1, 16, 0, 0)",
            "update Events set Name='Ошибки (переименовано)' where Event=0",
            "insert into Journal (Id, EventDate, Krait, Trakt, SyncEvent, SyncValue, Visible)"
            " values (5, 46000.123456789012, 12, 1, 3, 0, 1), (900, 46001.5, 12, null, 6, 65535, 0)",
            "insert into MonitorData (krait, state, opmodestart, LastAnswer) values (12, 1, '2026-01-02 03:04:05',"
            " '2026-01-02T00:04:05.250Z')",
        };
        // Stops at the first statement that fails and returns its error.
        for (const QString &sql : statements)
            if (!(err = vdb::exec(db, sql)).isEmpty())
                break;
    }
    // Called after the block, so the local handle is gone before the connection is closed.
    vdb::closeDatabase(QStringLiteral("src"));
    return err;
}

void TstDbServer::copyMovesEveryTableWithItsIds()
{
    const QString file = m_dir->path() + QStringLiteral("/site.db");
    QCOMPARE(fillSqliteFile(file), QString());
    // An empty server database: the copy needs one without tables.
    QCOMPARE(m_server->configure(programIni(), false), QString());
    testkit::ProgramRun r = velctl({QStringLiteral("db"), QStringLiteral("copy"), QStringLiteral("--to-postgresql"),
                                    QStringLiteral("--from"), file});
    QVERIFY2(r.status == 0, r.err.constData());
    // The copy reports each table's row count; Journal has 2.
    QVERIFY(r.text().contains(QStringLiteral("Journal: 2 rows")));

    QCOMPARE(vdb::openDatabase(QStringLiteral("pg")), QString());
    // The source is opened read-only for the comparison.
    QCOMPARE(vdb::openDatabase(QStringLiteral("lite"), file, vdb::OpenMode::ReadOnly), QString());
    QSqlDatabase pg = QSqlDatabase::database(QStringLiteral("pg"), false);
    QSqlDatabase lite = QSqlDatabase::database(QStringLiteral("lite"), false);
    for (const QString &table : vdb::systemTables()) {
        const QSqlRecord l = vdb::tableRecord(lite, table);
        QStringList columns;
        for (int i = 0; i < l.count(); ++i)
            columns << l.fieldName(i);
        const QString copied = rows(pg, table, columns);
        QCOMPARE(copied, rows(lite, table, columns));
        // Every table must have a row, so an empty copy of an empty table cannot pass the check.
        QVERIFY2(!copied.isEmpty(), qPrintable(table));
    }
    // The journal keeps its ids, and new rows go on after them.
    QCOMPARE(vdb::scalar(pg, QStringLiteral("insert into Journal (EventDate) values (1) returning Id")), 901);
    QCOMPARE(vdb::scalar(pg, QStringLiteral("insert into Nets (Name) values ('н') returning Net")), 8);
    // The copied names keep the server's rule.
    QVERIFY(!vdb::exec(pg, QStringLiteral("insert into Kraits (Net, Name) values (3, 'УЗЕЛ')")).isEmpty());

    // Into a database that has tables: refused, and nothing changes.
    r = velctl({QStringLiteral("db"), QStringLiteral("copy"), QStringLiteral("--to-postgresql"),
                QStringLiteral("--from"), file});
    // A second copy meets tables and is refused, and Journal keeps its 3 rows.
    QCOMPARE(r.status, 1);
    QVERIFY2(QString::fromUtf8(r.err).contains(QStringLiteral("не пуста")), r.err.constData());
    QCOMPARE(vdb::scalar(pg, QStringLiteral("select count(*) from Journal")), 3);
}

void TstDbServer::copyThatFailsHalfWayLeavesNothing()
{
    const QString file = m_dir->path() + QStringLiteral("/site.db");
    QCOMPARE(fillSqliteFile(file), QString());
    // SQLite keeps a text in a number column; the server refuses it, in the last table.
    QCOMPARE(vdb::openDatabase(QStringLiteral("bad"), file), QString());
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("bad"), false);
        // Text in the number column state: SQLite stores it, the server refuses it.
        QCOMPARE(vdb::exec(db, QStringLiteral("update MonitorData set state='включено'")), QString());
    }
    // Closed before velctl reads the same file.
    vdb::closeDatabase(QStringLiteral("bad"));
    QCOMPARE(m_server->configure(programIni(), false), QString());
    const testkit::ProgramRun r = velctl({QStringLiteral("db"), QStringLiteral("copy"),
                                          QStringLiteral("--to-postgresql"), QStringLiteral("--from"), file});
    // The copy fails, with MonitorData named in its error output.
    QCOMPARE(r.status, 1);
    // The tables before it were copied...
    QVERIFY(r.text().contains(QStringLiteral("Journal: 2 rows")));
    QVERIFY2(QString::fromUtf8(r.err).contains(QStringLiteral("MonitorData")), r.err.constData());
    // ...and undone with it: the database is as empty as before, ready for another try.
    QCOMPARE(vdb::connectServer(QStringLiteral("after"), m_server->settings(), vdb::OpenMode::ReadOnly), QString());
    // No tables at all: the tables copied before MonitorData were undone together with it.
    QCOMPARE(vdb::presentTables(QSqlDatabase::database(QStringLiteral("after"), false)), QStringList());
    vdb::closeDatabase(QStringLiteral("after"));
    // The file was only read.
    QCOMPARE(vdb::openDatabase(QStringLiteral("lite"), file, vdb::OpenMode::ReadOnly), QString());
    QSqlDatabase lite = QSqlDatabase::database(QStringLiteral("lite"), false);
    // The source still has its 2 journal rows.
    QCOMPARE(vdb::scalar(lite, QStringLiteral("select count(*) from Journal")), 2);
}

// Gives the test program a main that runs every slot of TstDbServer.
QTEST_MAIN(TstDbServer)
#include "tst_dbserver.moc"
