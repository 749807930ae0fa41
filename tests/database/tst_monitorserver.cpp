// The device link's side of several stations on one PostgreSQL server: one station per
// network (advisory locks), the journal notifications, and the polls kept while the
// server cannot be reached. Runs only on the test server (CTest fixture "pgserver").
#include "common/programfolder.h"
#include "database/database.h"
#include "database/dbserver.h"
#include "database/journalnotify.h"
#include "database/tdm.h"
#include "database/tmdm.h"
#include "tests/testkit/pgserver.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QDateTime kT0(QDate(2026, 3, 2), QTime(10, 0, 0));

// One answered poll of a crate as the device link writes it: its answer, the counters of
// trunk 1 and, when given, an event row (error on frame sync) with the sync value.
bool poll(Tmdm &mdm, int krait, const QDateTime &when, int sync, bool eventRow = true)
{
    Tmdm::KraitState s;
    if (!mdm.readKraitState(krait, s))
        return false;
    if (!mdm.beginPoll(when))
        return false;
    bool ok = mdm.storeAnswer(krait, when);
    if (ok && s.state == 0)
        ok = mdm.storeFirstPoll(krait, 1, 100, true, when) && mdm.insertStartRow(krait, 1, when);
    ok = ok && mdm.storeCounters(krait, 1, {sync, 0, 0, 0, 0, 0});
    if (ok && eventRow)
        ok = mdm.insertEventRow(krait, 1, {0, -1, -1, -1, -1, -1}, {sync, 0, 0, 0, 0, 0}, when);
    if (!ok) {
        mdm.rollbackPoll();
        return false;
    }
    return mdm.commitPoll();
}

}   // namespace

class TstMonitorServer : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<testkit::ServerDatabase> m_server;
    std::unique_ptr<Tdm> m_dm;   // the test's own look at the database
    int m_net1 = 0, m_net2 = 0, m_k1 = 0, m_k2 = 0;

    QString rows(const QString &sql)
    {
        QSqlQuery q = m_dm->query(sql);
        QStringList out;
        while (q.next()) {
            QStringList v;
            for (int i = 0; i < q.record().count(); ++i)
                v << q.value(i).toString();
            out << v.join(QLatin1Char('|'));
        }
        return q.lastError().isValid() ? q.lastError().text() : out.join(QLatin1Char('\n'));
    }
    // Ends a module's connection on the server, as a crash or a server fault does.
    void cutConnection(Tmdm &mdm)
    {
        QSqlDatabase db = mdm.threadDb();
        const qint64 pid = vdb::scalar(db, QStringLiteral("select pg_backend_pid()"));
        QVERIFY(pid > 0);
        QCOMPARE(m_dm->scalar(QStringLiteral("select count(*) from (select pg_terminate_backend(?)) t"), {pid}), 1);
        QTRY_COMPARE(m_dm->scalar(QStringLiteral("select count(*) from pg_stat_activity where pid=?"), {pid}), 0);
    }

private slots:
    void init();
    void cleanup();

    void oneStationPerNetwork();
    void takingANetworkStartsItsCratesAfresh();
    void notificationsFollowCommits();
    void pollsKeptWhileTheServerIsAwayAreWrittenOnce();
    void networkTakenMeanwhileKeepsTheTakersRows();
    void keptPollsAreBounded();
};

void TstMonitorServer::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    common::setProgramFolder(m_dir->path());
    m_server = std::make_unique<testkit::ServerDatabase>();
    QCOMPARE(m_server->configure(m_dir->path() + QStringLiteral("/program.ini")), QString());
    m_dm = std::make_unique<Tdm>();
    QCOMPARE(m_dm->open(), QString());
    QCOMPARE(m_dm->exec(QStringLiteral("insert into nets (name, ip) values ('Север', ''), ('Юг', '')")), QString());
    m_net1 = int(m_dm->scalar(QStringLiteral("select net from nets where name='Север'")));
    m_net2 = int(m_dm->scalar(QStringLiteral("select net from nets where name='Юг'")));
    QCOMPARE(m_dm->exec(QStringLiteral("insert into kraits (net, serno, name, monitor, used1, err1) values"
                                       " (?, '100001', 'А', 1, 1, 1), (?, '200001', 'Б', 1, 1, 1)"),
                        {m_net1, m_net2}),
             QString());
    m_k1 = int(m_dm->scalar(QStringLiteral("select krait from kraits where serno='100001'")));
    m_k2 = int(m_dm->scalar(QStringLiteral("select krait from kraits where serno='200001'")));
    QCOMPARE(m_dm->exec(QStringLiteral("insert into monitordata (krait, state) select krait, 1 from kraits")),
             QString());
}

void TstMonitorServer::cleanup()
{
    m_dm.reset();
    for (const QString &c : QSqlDatabase::connectionNames())
        if (!c.startsWith(QStringLiteral("testkit-admin")))
            vdb::closeDatabase(c);
    m_server.reset();
    m_dir.reset();
}

// Station A takes the first network it polls; B polls the same ring and is left out of
// it until A's connection ends (a crash), then takes it at its next try, not sooner
// than its retry period. The other network is B's meanwhile; the networks window sees
// who holds which.
void TstMonitorServer::oneStationPerNetwork()
{
    Tmdm a, b;
    QCOMPARE(a.open(), QString());
    QCOMPARE(b.open(), QString());
    a.setClaimRetry(1);
    b.setClaimRetry(1);
    QCOMPARE(a.nextMonitoredKrait(m_net1, 0), m_k1);
    QCOMPARE(b.nextMonitoredKrait(m_net1, 0), 0);
    QCOMPARE(b.nextMonitoredKrait(m_net2, 0), m_k2);
    QCOMPARE(a.nextMonitoredKrait(m_net2, 0), 0);
    QCOMPARE(a.claimedNets(), QVector<int>{m_net1});
    QCOMPARE(b.claimedNets(), QVector<int>{m_net2});
    const std::optional<QHash<int, QString>> holders = m_dm->netMonitors();
    QVERIFY(holders);
    QCOMPARE(holders->value(m_net1), vdb::stationName());
    QCOMPARE(holders->value(m_net2), vdb::stationName());
    // The holder keeps it across polls.
    QCOMPARE(a.nextMonitoredKrait(m_net1, m_k1), m_k1);

    cutConnection(a);
    QVERIFY(!m_dm->netMonitors()->contains(m_net1));
    // B's last try was just now: the next one comes after its retry period.
    QCOMPARE(b.nextMonitoredKrait(m_net1, 0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(b.nextMonitoredKrait(m_net1, 0), m_k1, 3000);
    QCOMPARE(b.claimedNets(), (QVector<int>{m_net1, m_net2}));
    // A finds its connection gone, connects again and leaves the network to B.
    a.nextMonitoredKrait(m_net1, 0);
    QVERIFY(a.serverLost());
    QTRY_VERIFY_WITH_TIMEOUT(a.reachable(), 5000);
    QCOMPARE(a.nextMonitoredKrait(m_net1, 0), 0);
    QCOMPARE(a.claimedNets(), QVector<int>{});
}

// The station that takes a network starts its crates as at a program start (state 0,
// no stored counters): its first poll writes start rows. The other network's crates,
// which another station watches, keep theirs; so does the opening of a station.
void TstMonitorServer::takingANetworkStartsItsCratesAfresh()
{
    QCOMPARE(m_dm->exec(QStringLiteral("update monitordata set LastSync1=7")), QString());
    Tmdm a;
    QCOMPARE(a.open(), QString());
    QCOMPARE(m_dm->resetMonitorStates(), QString());
    QCOMPARE(rows(QStringLiteral("select krait, state, LastSync1 from monitordata order by krait")),
             QStringLiteral("%1|1|7\n%2|1|7").arg(m_k1).arg(m_k2));
    QCOMPARE(a.nextMonitoredKrait(m_net1, 0), m_k1);
    QCOMPARE(rows(QStringLiteral("select krait, state, LastSync1 from monitordata order by krait")),
             QStringLiteral("%1|0|-1\n%2|1|7").arg(m_k1).arg(m_k2));
    QVERIFY(poll(a, m_k1, kT0, 3));
    QCOMPARE(rows(QStringLiteral("select krait, trakt, syncevent from journal order by id")),
             QStringLiteral("%1|1|3\n%1|1|0").arg(m_k1));
}

// A commit with journal rows notifies every listening station once, with the network
// (beside the journal table's own notification, "added 0", which names none); a poll
// without rows and a poll rolled back do not; hiding and clearing say so.
void TstMonitorServer::notificationsFollowCommits()
{
    const QString conn = QStringLiteral("listener");
    QCOMPARE(vdb::connectServer(conn, m_server->settings(), vdb::OpenMode::ReadOnly), QString());
    QSqlDatabase listener = QSqlDatabase::database(conn, false);
    QStringList heard;
    connect(listener.driver(), &QSqlDriver::notification, this,
            [&heard](const QString &name, QSqlDriver::NotificationSource, const QVariant &payload) {
                if (payload.toString() != QLatin1String("added 0"))
                    heard << name + QLatin1Char(':') + payload.toString();
            });
    QVERIFY(listener.driver()->subscribeToNotification(QString::fromLatin1(vdb::journalnotify::channel)));

    Tmdm a;
    QCOMPARE(a.open(), QString());
    QCOMPARE(a.nextMonitoredKrait(m_net1, 0), m_k1);
    QVERIFY(poll(a, m_k1, kT0, 3));   // start row and event row: one notification
    const QString added = QStringLiteral("veltras_journal:added %1").arg(m_net1);
    QTRY_COMPARE(heard, QStringList{added});
    QVERIFY(poll(a, m_k1, kT0.addSecs(1), 4, false));   // counters only
    QVERIFY(a.beginPoll(kT0.addSecs(2)));
    QVERIFY(a.insertEventRow(m_k1, 1, {0, -1, -1, -1, -1, -1}, {5, 0, 0, 0, 0, 0}, kT0.addSecs(2)));
    a.rollbackPoll();
    QVERIFY(a.insertNoAnswerRow(m_k1, kT0.addSecs(3)));   // a statement of its own
    QTRY_COMPARE(heard, (QStringList{added, added}));
    QVERIFY(a.hideJournal());
    QTRY_COMPARE(heard.size(), 3);
    QVERIFY(a.clearJournal());
    QTRY_VERIFY(heard.contains(QStringLiteral("veltras_journal:cleared 0")));
    QCOMPARE(heard.at(2), QStringLiteral("veltras_journal:hidden 0"));
    QTest::qWait(300);
    QCOMPARE(heard.count(added), 2);
}

// The connection breaks during the monitoring: the polls go on from what was read
// last, their rows are kept, and once connected again (after a pause) they are written
// in order, each once; the network is taken again.
void TstMonitorServer::pollsKeptWhileTheServerIsAwayAreWrittenOnce()
{
    Tmdm a;
    QCOMPARE(a.open(), QString());
    QCOMPARE(a.nextMonitoredKrait(m_net1, 0), m_k1);
    QVERIFY(poll(a, m_k1, kT0, 3));
    cutConnection(a);
    for (int i = 1; i <= 3; ++i)
        QVERIFY2(poll(a, m_k1, kT0.addSecs(i), 3 + i), qPrintable(a.lastError()));
    QVERIFY(a.serverLost());
    QCOMPARE(a.backlog().waiting, 3);
    QCOMPARE(a.nextMonitoredKrait(m_net1, 0), m_k1);   // from the ring read last
    QCOMPARE(m_dm->scalar(QStringLiteral("select count(*) from journal")), 2);
    QTRY_VERIFY_WITH_TIMEOUT(a.reachable(), 5000);
    QCOMPARE(a.backlog().waiting, 0);
    QCOMPARE(a.backlog().dropped, 0);
    QCOMPARE(rows(QStringLiteral("select syncevent, syncvalue from journal order by id")),
             QStringLiteral("3|0\n0|3\n0|4\n0|5\n0|6"));
    QCOMPARE(m_dm->scalar(QStringLiteral("select count(*) from (select eventdate, krait, trakt, syncevent from journal"
                                         " group by 1,2,3,4 having count(*)>1) d")),
             0);
    QCOMPARE(m_dm->scalar(QStringLiteral("select LastSync1 from monitordata where krait=?"), {m_k1}), 6);
    QCOMPARE(a.claimedNets(), QVector<int>{m_net1});
    QCOMPARE(m_dm->netMonitors()->value(m_net1), vdb::stationName());
}

// While A was away B took A's network and polled its crate: of A's kept polls only the
// journal rows from before B's first poll are written; B's state of the crate stays.
void TstMonitorServer::networkTakenMeanwhileKeepsTheTakersRows()
{
    Tmdm a, b;
    QCOMPARE(a.open(), QString());
    QCOMPARE(b.open(), QString());
    QCOMPARE(a.nextMonitoredKrait(m_net1, 0), m_k1);
    QVERIFY(poll(a, m_k1, kT0, 3));
    cutConnection(a);
    QVERIFY(poll(a, m_k1, kT0.addSecs(10), 4));   // kept: before B's time
    QCOMPARE(b.nextMonitoredKrait(m_net1, 0), m_k1);
    QVERIFY(poll(b, m_k1, kT0.addSecs(20), 9));   // B's first poll: start row
    QVERIFY(poll(b, m_k1, kT0.addSecs(30), 11));
    QVERIFY(poll(a, m_k1, kT0.addSecs(30), 11));   // kept: B covers it
    QCOMPARE(a.backlog().waiting, 2);
    QTRY_VERIFY_WITH_TIMEOUT(a.reachable(), 5000);
    QCOMPARE(a.claimedNets(), QVector<int>{});
    QCOMPARE(a.backlog().waiting, 0);
    QCOMPARE(a.backlog().dropped, 1);
    QCOMPARE(rows(QStringLiteral("select syncevent, syncvalue from journal order by eventdate, id")),
             QStringLiteral("3|0\n0|3\n0|4\n3|0\n0|9\n0|11"));
    QCOMPARE(rows(QStringLiteral("select state, opmodestart, LastSync1 from monitordata where krait=%1").arg(m_k1)),
             QStringLiteral("1|%1|11").arg(kT0.addSecs(20).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))));
}

// Beyond the limit the oldest kept polls give way, and are counted.
void TstMonitorServer::keptPollsAreBounded()
{
    Tmdm a;
    QCOMPARE(a.open(), QString());
    a.setBacklogLimit(2);
    QCOMPARE(a.nextMonitoredKrait(m_net1, 0), m_k1);
    QVERIFY(poll(a, m_k1, kT0, 3));
    cutConnection(a);
    for (int i = 1; i <= 5; ++i)
        QVERIFY(poll(a, m_k1, kT0.addSecs(i), 10 + i));
    QCOMPARE(a.backlog().waiting, 2);
    QCOMPARE(a.backlog().dropped, 3);
    QTRY_VERIFY_WITH_TIMEOUT(a.reachable(), 5000);
    QCOMPARE(rows(QStringLiteral("select syncvalue from journal where syncevent=0 order by id")),
             QStringLiteral("3\n14\n15"));
}

QTEST_GUILESS_MAIN(TstMonitorServer)
#include "tst_monitorserver.moc"
