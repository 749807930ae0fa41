// Two control centres, each the real program in a folder of its own (offscreen, as a
// child process), on one database of the test server, and the crate simulator over UDP
// loopback. Station A monitors the network; B, started later, leaves it to A. A killed
// with SIGKILL: B takes the network within ReprobeSeconds + 5 s. The server restarted
// (down for a few seconds) while B monitors: B keeps polling and writes every answered
// poll's row once the server is back. The journal holds no event row twice.
#include "common/inifile.h"
#include "database/database.h"
#include "database/dbserver.h"
#include "tests/testkit/pgserver.h"
#include "tools/cratesim/simulator.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int ReprobeSeconds = 2;
const QStringList kSerials{QStringLiteral("300001"), QStringLiteral("300002")};

}   // namespace

class TstStations : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<testkit::ServerDatabase> m_server;
    cratesim::Simulator m_sim;
    QTemporaryDir m_runtime;
    QString m_conn = QStringLiteral("stations-test");
    int m_net = 0;

    QSqlDatabase db() const { return QSqlDatabase::database(m_conn, false); }
    qint64 scalar(const QString &sql, const QVariantList &values = {})
    {
        QSqlDatabase d = db();
        QString err;
        const qint64 v = vdb::scalar(d, sql, values, &err);
        if (!err.isEmpty())
            qWarning("%s: %s", qPrintable(sql), qPrintable(err));
        return v;
    }
    // The station monitoring the network, by its connection's name ("" when none).
    QString holder()
    {
        QSqlQuery q(db());
        q.prepare(QStringLiteral("select a.application_name from pg_locks l inner join pg_stat_activity a"
                                 " on a.pid=l.pid where l.locktype='advisory' and l.granted and l.objid=?"
                                 " and l.database=(select oid from pg_database where datname=current_database())"));
        q.addBindValue(m_net);
        return q.exec() && q.next() ? q.value(0).toString() : QString();
    }
    static QString station(const QString &user) { return user + QLatin1Char('@') + QSysInfo::machineHostName(); }
    // Event rows of a crate's trunk 1 written more than once for one counter value.
    qint64 duplicates()
    {
        return scalar(QStringLiteral("select count(*) from (select krait, trakt, syncvalue from journal"
                                     " where syncevent=0 group by krait, trakt, syncvalue having count(*)>1) d"));
    }
    // A program folder for a station, on the test server's database.
    void makeFolder(const QString &folder, bool init)
    {
        QCOMPARE(m_server->configure(folder + QStringLiteral("/program.ini"), init), QString());
        common::IniFile ini(folder + QStringLiteral("/program.ini"));
        const QList<std::pair<QString, int>> settings{{"Monitoring/CratePeriod", 150},
                                                      {"Monitoring/ReprobeSeconds", ReprobeSeconds},
                                                      {"Monitoring/PassCount", 1},
                                                      {"SendPacket/PassCount", 2},
                                                      {"SendPacket/LocalTimeout", 150},
                                                      {"SendPacket/RemoteTimeout", 150}};
        for (const auto &[key, value] : settings)
            QVERIFY(ini.writeInteger(key.section('/', 0, 0), key.section('/', 1), value));
        QFile shell(folder + QStringLiteral("/Shell.ini"));
        QVERIFY(shell.open(QIODevice::WriteOnly));
        shell.write("[Preferences]\r\nRadioButton1_Checked=False\r\nRadioButton2_Checked=True\r\n");
    }
    std::unique_ptr<QProcess> startStation(const QString &folder, const QString &user, bool forwardErrors = true)
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELTRAS_HOME"), folder);
        env.insert(QStringLiteral("USER"), user);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path() + QLatin1Char('/') + user);
        // A runtime folder of its own, private as the desktop makes it: each station its
        // own single-instance lock.
        const QString runtime = m_runtime.path() + QLatin1Char('/') + user;
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(forwardErrors ? QProcess::ForwardedErrorChannel : QProcess::SeparateChannels);
        p->start(qEnvironmentVariable("VELTRAS_BINARY_DIR") + QStringLiteral("/bin/controlcentre"), {});
        return p;
    }
    // Stops the server, and starts it again after pauseSeconds (the script runs on).
    void restartServer(QProcess &p, int pauseSeconds)
    {
        p.start(qEnvironmentVariable("VELTRAS_SOURCE_DIR") + QStringLiteral("/scripts/pgtest.sh"),
                {QStringLiteral("restart"), qEnvironmentVariable("PGHOST"), QString::number(pauseSeconds)});
        QVERIFY(p.waitForStarted());
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void takeoverAndServerRestart();
};

void TstStations::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    m_server = std::make_unique<testkit::ServerDatabase>();
    QVERIFY2(m_server->error().isEmpty(), qPrintable(m_server->error()));
    QString err;
    QStringList crates;
    for (const QString &s : kSerials)
        crates << QStringLiteral("{\"serial\":\"%1\"}").arg(s);
    QVERIFY2(m_sim.loadScenario(QStringLiteral("{\"seed\":11,\"networks\":[{\"name\":\"N\",\"address\":\"127.0.0.3\","
                                               "\"port\":0,\"crates\":[%1]}]}")
                                    .arg(crates.join(QLatin1Char(',')))
                                    .toUtf8(),
                                &err),
             qPrintable(err));
    QVERIFY2(m_sim.start(&err), qPrintable(err));
    // Every poll of a crate finds its frame sync counter one higher: each answered
    // poll writes one event row with a value of its own.
    for (const QString &s : kSerials)
        m_sim.growCounter(s.toLatin1(), 1, cratesim::Sync, 1);
}

void TstStations::cleanupTestCase()
{
    vdb::closeDatabase(m_conn);
    m_sim.stop();
    m_server.reset();
}

void TstStations::takeoverAndServerRestart()
{
    QTemporaryDir folderA, folderB, folderC;
    makeFolder(folderA.path(), true);
    makeFolder(folderB.path(), false);
    makeFolder(folderC.path(), false);
    QCOMPARE(vdb::connectServer(m_conn, m_server->settings(), vdb::OpenMode::ReadWrite), QString());
    {
        QSqlDatabase d = db();
        QCOMPARE(vdb::exec(d, QStringLiteral("insert into nets (name, ip) values ('Кольцо', '')")), QString());
        m_net = int(scalar(QStringLiteral("select net from nets")));
        for (int i = 0; i < kSerials.size(); ++i)
            QCOMPARE(vdb::exec(d,
                               QStringLiteral("insert into kraits (net, serno, name, ip, port, monitor, used1, err1)"
                                              " values (?, ?, ?, ?, ?, 1, 1, 1)"),
                               {m_net, kSerials[i], QStringLiteral("Узел %1").arg(i + 1),
                                i == 0 ? QStringLiteral("127.0.0.3") : QString(), m_sim.udpPort(0)}),
                     QString());
        QCOMPARE(vdb::exec(d, QStringLiteral("insert into monitordata (krait, state) select krait, 0 from kraits")),
                 QString());
    }

    // A monitors; B, started next, leaves the network to A.
    auto a = startStation(folderA.path(), QStringLiteral("stationa"));
    QTRY_COMPARE_WITH_TIMEOUT(holder(), station(QStringLiteral("stationa")), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(scalar(QStringLiteral("select count(*) from journal where syncevent=0")) >= 4, 20000);
    auto b = startStation(folderB.path(), QStringLiteral("stationb"));
    QTest::qWait((ReprobeSeconds + 2) * 1000);
    QCOMPARE(holder(), station(QStringLiteral("stationa")));
    QCOMPARE(b->state(), QProcess::Running);
    // Only A polled: every state request of a crate gave one row (its first the start
    // row), give or take the poll in progress.
    for (const QString &s : kSerials) {
        const qint64 rows = scalar(QStringLiteral("select count(*) from journal j inner join kraits k on"
                                                  " k.krait=j.krait where k.serno=? and j.trakt=1"),
                                   {s});
        const int polls = m_sim.requestCount(s.toLatin1(), crateproto::Command::State);
        QVERIFY2(polls <= rows + 1, qPrintable(QStringLiteral("%1: %2 polls, %3 rows").arg(s).arg(polls).arg(rows)));
    }

    // A dies: B takes the network within ReprobeSeconds + 5 s and goes on writing:
    // its start rows, then event rows.
    const qint64 atKill = scalar(QStringLiteral("select max(id) from journal"));
    QElapsedTimer killed;
    a->kill();
    killed.start();
    QVERIFY(a->waitForFinished(10000));
    QTRY_COMPARE_WITH_TIMEOUT(holder(), station(QStringLiteral("stationb")), (ReprobeSeconds + 5) * 1000);
    qInfo("B took the network %lld ms after A was killed", killed.elapsed());
    QTRY_COMPARE_WITH_TIMEOUT(scalar(QStringLiteral("select count(*) from journal where id>? and syncevent=3"),
                                     {atKill}),
                              qint64(kSerials.size()), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(scalar(QStringLiteral("select count(*) from journal where id>? and syncevent=0"), {atKill})
                                 >= 4,
                             10000);
    QCOMPARE(duplicates(), 0);

    // The server goes down for four seconds under B's monitoring; station C, started
    // meanwhile, says the server is down and waits for it.
    vdb::closeDatabase(m_conn);
    QMap<QString, int> pollsBefore;
    for (const QString &s : kSerials)
        pollsBefore[s] = m_sim.requestCount(s.toLatin1(), crateproto::Command::State);
    QProcess restart;
    restartServer(restart, 4);
    QTest::qWait(1500);
    auto c = startStation(folderC.path(), QStringLiteral("stationc"), false);
    QVERIFY(restart.waitForFinished(90000));
    QCOMPARE(restart.exitCode(), 0);
    QMap<QString, int> pollsAfter;
    for (const QString &s : kSerials) {
        pollsAfter[s] = m_sim.requestCount(s.toLatin1(), crateproto::Command::State);
        QVERIFY2(pollsAfter[s] - pollsBefore[s] >= 5, "B went on polling while the server was down");
    }
    QCOMPARE(vdb::connectServer(m_conn, m_server->settings(), vdb::OpenMode::ReadWrite), QString());
    // B is back: it holds the network again and has written what it kept. Every
    // answered poll since B's first one left its row: the counter values of B's rows
    // run without a gap.
    QTRY_COMPARE_WITH_TIMEOUT(holder(), station(QStringLiteral("stationb")), 40000);
    QTest::qWait(2000);
    QCOMPARE(b->state(), QProcess::Running);
    for (const QString &s : kSerials) {
        const qint64 krait = scalar(QStringLiteral("select krait from kraits where serno=?"), {s});
        const qint64 bStart =
            scalar(QStringLiteral("select max(id) from journal where krait=? and syncevent=3"), {krait});
        const QString where = QStringLiteral(" from journal where krait=? and trakt=1 and syncevent=0 and id>?");
        const qint64 n = scalar(QStringLiteral("select count(*)") + where, {krait, bStart});
        const qint64 lo = scalar(QStringLiteral("select min(syncvalue)") + where, {krait, bStart});
        const qint64 hi = scalar(QStringLiteral("select max(syncvalue)") + where, {krait, bStart});
        qInfo("%s: B's rows %lld, values %lld..%lld; %d polls while the server was down", qPrintable(s), n, lo, hi,
              pollsAfter[s] - pollsBefore[s]);
        QVERIFY2(n == hi - lo + 1,
                 qPrintable(QStringLiteral("%1: %2 rows for values %3..%4").arg(s).arg(n).arg(lo).arg(hi)));
        // The rows cover the polls made while the server was down (the counter grows by
        // one per poll).
        QVERIFY2(hi >= lo + (pollsAfter[s] - pollsBefore[s]),
                 qPrintable(QStringLiteral("%1: values %2..%3, %4 polls while down")
                                .arg(s)
                                .arg(lo)
                                .arg(hi)
                                .arg(pollsAfter[s] - pollsBefore[s])));
    }
    QCOMPARE(duplicates(), 0);
    // C came up once the server was back, with the network left to B.
    QTRY_VERIFY_WITH_TIMEOUT(scalar(QStringLiteral("select count(*) from pg_stat_activity where application_name=?"),
                                    {station(QStringLiteral("stationc"))})
                                 > 0,
                             20000);
    QCOMPARE(c->state(), QProcess::Running);
    QVERIFY2(c->readAllStandardError().contains("Сервер базы данных недоступен. Повторная попытка через 2 с."),
             "C said the server was down");
    QCOMPARE(holder(), station(QStringLiteral("stationb")));
    for (QProcess *p : {b.get(), c.get()}) {
        p->terminate();
        QVERIFY(p->waitForFinished(20000));
    }
}

QTEST_GUILESS_MAIN(TstStations)
#include "tst_stations.moc"
