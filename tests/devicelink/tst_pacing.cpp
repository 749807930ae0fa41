// Pacing of the device link against crates that answer at once (UDP loopback): the
// current-states polling waits until the window has taken each update and keeps a least
// period per poll; the monitoring ring keeps a least period per crate, which does not
// slow a ring whose round takes longer anyway.
#include "tests/testkit/linkfixture.h"

#include <QElapsedTimer>
#include <QtTest>

class TstPacing : public QObject
{
    Q_OBJECT
private slots:
    void statesWaitForTheWindow();
    void statesKeepTheirPeriod();
    void ringKeepsAPeriodPerCrate();
    void slowRingIsNotSlowedByThePeriod();
};

namespace {

// Crates 100001.. of one network behind 127.0.0.2, reached over Ethernet.
void setUp(TLinkFixture &f, int crates, bool monitoring)
{
    QStringList list;
    for (int i = 0; i < crates; ++i)
        list << QStringLiteral("{\"serial\":\"%1\"}").arg(100001 + i);
    const QByteArray sc = QStringLiteral("{\"seed\":2,\"networks\":[{\"name\":\"N\",\"address\":\"127.0.0.2\","
                                         "\"port\":0,\"crates\":[%1]}]}")
                              .arg(list.join(','))
                              .toUtf8();
    const QString err = f.startSim(sc);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const int net = f.addNet(QStringLiteral("Сеть"));
    for (int i = 0; i < crates; ++i) {
        TKraitRow k;
        k.serial = QString::number(100001 + i);
        k.ip = i == 0 ? QStringLiteral("127.0.0.2") : QString();
        k.port = f.sim.udpPort(0);
        f.addKrait(net, k);
    }
    f.setMonitoring(monitoring);
    f.startThread(false);
    QTRY_VERIFY_WITH_TIMEOUT(f.splashClosed > 0, 15000);
    QVERIFY(f.thread->lineOpen());
}

int stateRequests(TLinkFixture &f, int crate)
{
    return f.sim.requestCount(QByteArray::number(crate), crateproto::Command::State);
}

}   // namespace

void TstPacing::statesWaitForTheWindow()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    f.setSetting("Monitoring", "StatesPeriod", 0);   // only the hand-over paces it
    setUp(f, 1, false);
    if (QTest::currentTestFailed())
        return;
    f.postStates(QStringLiteral("100001"), {1, 2});
    QTRY_VERIFY(f.stateUpdates > 2);
    // The user-interface thread is busy and takes no update: the worker does not poll on.
    const int before = stateRequests(f, 100001);
    QThread::msleep(600);
    const int during = stateRequests(f, 100001) - before;
    QVERIFY2(during <= 1, qPrintable(QString::number(during)));
    // Once it is free again, the polling goes on, one update per poll.
    const int updates = f.stateUpdates;
    QTRY_VERIFY(f.stateUpdates > updates + 5);
    f.thread->RequestMode(devicelink::Rq::Idle);
    QTRY_COMPARE(f.mode(), int(devicelink::Rq::Idle));
}

void TstPacing::statesKeepTheirPeriod()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    f.setSetting("Monitoring", "StatesPeriod", 1000);
    setUp(f, 1, false);
    if (QTest::currentTestFailed())
        return;
    f.postStates(QStringLiteral("100001"), {1});
    QTRY_VERIFY(f.stateUpdates > 0);
    const int before = stateRequests(f, 100001);
    QElapsedTimer t;
    t.start();
    QTest::qWait(3000);
    const int polls = stateRequests(f, 100001) - before;
    const qint64 ms = t.elapsed();
    QVERIFY2(polls <= ms / 1000 + 1 && polls >= 2, qPrintable(QString("%1 polls in %2 ms").arg(polls).arg(ms)));
    // A reset posted meanwhile does not wait for the rest of the period.
    const int resets = f.sim.requestCount("100001", crateproto::Command::Reset);
    t.restart();
    f.postStates(QStringLiteral("100001"), {1}, QStringLiteral("10000"));
    QTRY_COMPARE(f.sim.requestCount("100001", crateproto::Command::Reset), resets + 1);
    QVERIFY2(t.elapsed() < 600, qPrintable(QString::number(t.elapsed())));
    f.thread->RequestMode(devicelink::Rq::Idle);
    QTRY_COMPARE(f.mode(), int(devicelink::Rq::Idle));
}

void TstPacing::ringKeepsAPeriodPerCrate()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    f.setSetting("Monitoring", "CratePeriod", 300);
    setUp(f, 3, true);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(f.thread->pollCount >= 3);
    int before[3];
    for (int i = 0; i < 3; ++i)
        before[i] = stateRequests(f, 100001 + i);
    QElapsedTimer t;
    t.start();
    QTest::qWait(1500);
    const qint64 ms = t.elapsed();
    for (int i = 0; i < 3; ++i) {
        const int polls = stateRequests(f, 100001 + i) - before[i];
        QVERIFY2(polls <= ms / 300 + 1 && polls >= 2,
                 qPrintable(QString("crate %1: %2 polls in %3 ms").arg(100001 + i).arg(polls).arg(ms)));
    }
}

void TstPacing::slowRingIsNotSlowedByThePeriod()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    // Three crates answering after 100 ms: a round takes 300 ms, longer than the period,
    // so the ring never waits.
    f.setSetting("Monitoring", "CratePeriod", 250);
    f.setSetting("SendPacket", "LocalTimeout", 1000);
    f.setSetting("SendPacket", "RemoteTimeout", 1000);
    setUp(f, 3, true);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(f.thread->pollCount >= 3);
    QCOMPARE(f.sim.command("delay * 100").left(2), QStringLiteral("ok"));
    QTest::qWait(300);
    const qint64 p0 = f.thread->pollCount;
    QElapsedTimer t;
    t.start();
    QTest::qWait(2400);
    const qint64 polls = f.thread->pollCount - p0;
    const qint64 ms = t.elapsed();
    // About ms / 100 polls; a pause of the period after each poll would give ms / 350.
    QVERIFY2(polls >= ms * 6 / 1000, qPrintable(QString("%1 polls in %2 ms").arg(polls).arg(ms)));
}

QTEST_MAIN(TstPacing)
#include "tst_pacing.moc"
