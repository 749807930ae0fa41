// The crate settings windows driving the device-link thread against the simulated crates.
#include "tests/testkit/linkfixture.h"
#include "tests/testkit/serve.h"
#include "tests/testkit/threadspy.h"

#include "config/settingsimage.h"
#include "config/settingswindows.h"
#include "config/tfkraitpreferences.h"
#include "database/settingsrows.h"
#include "database/tdm.h"
#include "devicelink/settingslink.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMutex>
#include <QProcess>
#include <QSqlRecord>
#include <QTableWidget>
#include <QtTest>

namespace {

using testkit::serveUntil;

quint16 freePort(const char *address = "127.0.0.2")
{
    for (quint16 p = quint16(41000 + QCoreApplication::applicationPid() % 19000);; p = quint16(p + 11)) {
        QUdpSocket a;
        if (a.bind(QHostAddress(QLatin1String(address)), p))
            return p;
    }
}

}   // namespace

class TstSettingsLink : public QObject
{
    Q_OBJECT
private slots:
    void writeReadBackAndVelctl_data();
    void writeReadBackAndVelctl();
    void typedAddressIsWhereTheCrateIsReached_data();
    void typedAddressIsWhereTheCrateIsReached();

private:
    QString rowText(TLinkFixture &f, int krait);
};

QString TstSettingsLink::rowText(TLinkFixture &f, int krait)
{
    QSqlQuery q(f.db());
    q.prepare("select * from kraits where krait=?");
    q.addBindValue(krait);
    if (!q.exec() || !q.next())
        return {};
    QStringList out;
    const QSqlRecord r = q.record();
    for (int i = 0; i < r.count(); ++i)
        if (r.fieldName(i).compare("selected", Qt::CaseInsensitive) != 0
            && r.fieldName(i).compare("PreferencesState", Qt::CaseInsensitive) != 0)
            out << r.fieldName(i) + "=" + q.value(i).toString();
    return out.join(',');
}

void TstSettingsLink::writeReadBackAndVelctl_data()
{
    QTest::addColumn<bool>("serial");
    QTest::newRow("udp") << false;
    QTest::newRow("pty") << true;
}

void TstSettingsLink::writeReadBackAndVelctl()
{
    QFETCH(bool, serial);
    TLinkFixture f;
    QVERIFY(f.ok());
    // Questions are answered Yes; every box is kept.
    // Boxes the worker posts come from its thread.
    QList<common::msg::Box> boxes;
    QMutex boxLock;
    common::msg::setResponder([&boxes, &boxLock](const common::msg::Box &b) {
        QMutexLocker l(&boxLock);
        boxes << b;
        return b.buttons == common::msg::Buttons::YesNo ? common::msg::Answer::Yes : common::msg::Answer::Ok;
    });
    const quint16 port = freePort();
    const QString err = f.startSim(QStringLiteral("{\"seed\":5,\"networks\":[{\"name\":\"A\",\"address\":\"127.0.0.2\","
                                                  "\"port\":%1,\"pty\":%2,\"crates\":[{\"serial\":\"100001\"}]}]}")
                                       .arg(port)
                                       .arg(serial ? "true" : "false")
                                       .toUtf8());
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const int net = f.addNet("Сеть");
    TKraitRow row;
    row.serial = "100001";
    row.ip = "127.0.0.2";
    row.port = port;
    row.monitor = false;
    row.used = {true, true, true, false, false};
    row.crc4en = {true, false, true, false, false};
    // CErr2 without a control channel on trunk 2: not in the image, kept by the read-back.
    row.cerr = {true, true, false, false, false};
    const int k = f.addKrait(net, row);
    QSqlQuery q(f.db());
    // Every field the read-back writes starts with a value (NULL would come back as 0).
    for (int b = 1; b <= 16; ++b)
        QVERIFY(q.exec(QString("update kraits set sheet%1=0 where krait=%2").arg(b).arg(k)));
    QVERIFY(q.exec(QString("update kraits set mode2=0, mode3=0, mode4=0, mode5=0 where krait=%1").arg(k)));
    QVERIFY(q.exec(
        QString("update kraits set sheet1=9, sheet2=11, sheet5=6, sheet6=1000, data16ch2=1, ctrlused1=1, "
                "ctrlchannel1=7, filter1=1, filter6=1, res1=3, comm1=2, comm2=1, comm3=0, comm4=0, comm5=0, mode1=1, "
                "preferencesstate=0 "
                "where krait=%1")
            .arg(k)));
    QVERIFY(q.exec(QString("insert into complects (krait, board, complect, errout, type) values "
                           "(%1,1,1,1,9),(%1,1,2,0,9)")
                       .arg(k)));
    QVERIFY(
        q.exec(QString("insert into complects (krait, board, complect, channelcount, mode, bitrate, bitcount) values "
                       "(%1,2,1,12,0,7,8),(%1,2,2,8,1,0,0)")
                   .arg(k)));
    QVERIFY(q.exec(QString("insert into synch (krait, orderlaw, source) values (%1,1,2),(%1,2,9)").arg(k)));

    // The thread with the settings link's handlers, as the program starts it.
    f.thread = std::make_unique<TCOMThread>(f.dbFile(), QCoreApplication::instance());
    f.thread->setInterface(serial, serial ? f.sim.ptyPath(0) : QString());
    f.thread->setMonitoringAllowed(false);
    // Owned by the thread, as in the program: it goes only once the worker has stopped.
    devicelink::SettingsLink &link = *new devicelink::SettingsLink(*f.thread, f.thread.get());
    int opened = 0;
    connect(f.thread.get(), &TCOMThread::lineOpeningDone, this, [&opened] { ++opened; });
    f.thread->RequestMode(devicelink::Rq::OpenLine);
    f.thread->start(QThread::LowPriority);
    QVERIFY(serveUntil([&] { return opened > 0; }, 15000));
    QVERIFY(f.thread->lineOpen());

    Tdm dm;
    QCOMPARE(dm.open(f.dbFile()), QString());
    QVERIFY(dm.locateNet(net));
    QVERIFY(dm.locateKrait(k));
    TfKraitPreferences prefs(&dm);
    TfReadConfig readConfig(&dm);
    TfEthSetup eth(&dm);
    devicelink::WindowLink windowLink;
    windowLink.thread = f.thread.get();
    windowLink.settings = &link;
    for (devicelink::LinkedWindow *w : std::initializer_list<devicelink::LinkedWindow *>{&prefs, &readConfig, &eth})
        w->attach(windowLink);
    const QString before = rowText(f, k);
    QVERIFY(!before.isEmpty());

    // A failed write leaves PreferencesState as it was.
    testkit::ThreadSpy finished(f.thread.get(), &TCOMThread::transferFinished);
    f.sim.command("silent 100001 on");
    prefs.show();
    prefs.Button1Click();
    QVERIFY(serveUntil([&] { return finished.size() == 1; }, 60000));
    QCOMPARE(finished.at(0).at(0).value<devicelink::TransferKind>(), devicelink::TransferKind::Settings);
    QCOMPARE(finished.at(0).at(1).value<devicelink::TransferOutcome>(), devicelink::TransferOutcome::NoLink);
    QVERIFY(serveUntil([&] { return prefs.isEnabled(); }, 5000));
    QCOMPARE(f.scalar("select preferencesstate from kraits where krait=?", {k}).toInt(), 0);
    QVERIFY(f.sim.settingsImage("100001") != prefs.lastImage());

    // The write that arrives: the crate holds the editor's bytes, the row is marked.
    f.sim.command("silent 100001 off");
    prefs.Button1Click();
    QVERIFY(serveUntil([&] { return finished.size() == 2; }, 60000));
    QCOMPARE(finished.at(1).at(1).value<devicelink::TransferOutcome>(), devicelink::TransferOutcome::Done);
    QCOMPARE(prefs.lastImage().size(), 1024);
    QCOMPARE(f.sim.settingsImage("100001"), prefs.lastImage());
    QVERIFY(serveUntil([&] { return f.scalar("select preferencesstate from kraits where krait=?", {k}).toInt() == 1; },
                       5000));

    // velctl on a copy of the database gives the same bytes.
    QCOMPARE(vdb::checkpoint(dm.connectionName()), QString());
    QTemporaryDir home;
    QVERIFY(QDir(home.path()).mkpath("Data"));
    QVERIFY(QFile::copy(f.dbFile(), home.path() + "/Data/ZidiViz_1.db"));
    QProcess velctl;
    velctl.start(qEnvironmentVariable("VELTRAS_BINARY_DIR") + "/bin/velctl",
                 {"--home", home.path(), "image", "settings", "100001"});
    QVERIFY(velctl.waitForFinished(30000));
    QCOMPARE(velctl.exitCode(), 0);
    QCOMPARE(velctl.readAllStandardOutput(), f.sim.settingsImage("100001"));

    // Read back over a spoilt row: the row comes back as it was written.
    QVERIFY(q.exec(QString("update kraits set data16ch2=0, crc4en1=0, crc4en2=1, sheet2=0, sheet6=0, filter6=0, "
                           "used3=0, selected=1 where krait=%1")
                       .arg(k)));
    QVERIFY(rowText(f, k) != before);
    dm.dbKraits->refresh();
    testkit::ThreadSpy read(&link, &devicelink::SettingsLink::configRead);
    testkit::ThreadSpy readProgress(&link, &devicelink::SettingsLink::readProgress);
    readConfig.show();
    readConfig.CheckBox1->setChecked(true);
    readConfig.Button1Click();
    QVERIFY(serveUntil([&] { return read.size() == 1 && readConfig.isEnabled(); }, 30000));
    QCOMPARE(read.at(0).at(1).toBool(), true);
    // The window hears of every one of the eight blocks.
    QCOMPARE(readProgress.size(), 8);
    for (int i = 0; i < readProgress.size(); ++i)
        QCOMPARE(readProgress.at(i).at(0).value<devicelink::Progress>(), (devicelink::Progress{i + 1, 8}));
    {
        // Field by field, so a failure names the fields that differ.
        const QStringList got = rowText(f, k).split(','), want = before.split(',');
        QStringList differ;
        for (int i = 0; i < qMin(got.size(), want.size()); ++i)
            if (got[i] != want[i])
                differ << want[i] + " -> " + got[i];
        QCOMPARE(differ.join("; "), QString());
    }
    QCOMPARE(f.scalar("select selected from kraits where krait=?", {k}).toInt(), 0);

    // A crate whose blocks come short: the read fails at the first block and the row
    // keeps what it holds, however the stale bytes would have summed.
    QCOMPARE(f.sim.command("shortread 100001 100"), QString("ok"));
    QVERIFY(q.exec(QString("update kraits set sheet2=0 where krait=%1").arg(k)));
    const QString spoilt = rowText(f, k);
    dm.dbKraits->refresh();
    {
        QMutexLocker l(&boxLock);
        boxes.clear();
    }
    readConfig.Button1Click();
    QVERIFY(serveUntil([&] { return read.size() == 2 && readConfig.isEnabled(); }, 30000));
    QCOMPARE(read.at(1).at(1).toBool(), false);
    QCOMPARE(readProgress.size(), 8);
    QCOMPARE(rowText(f, k), spoilt);
    QCOMPARE(f.sim.log("100001").requests.last().data, QByteArray::fromHex("0000"));
    QVERIFY(serveUntil(
        [&] {
            QMutexLocker l(&boxLock);
            QStringList texts;
            for (const auto &b : boxes)
                texts << b.text;
            return texts.contains("Нет связи с оборудованием.") && texts.contains("Не удалось считать конфигурацию!");
        },
        5000));
    QCOMPARE(f.sim.command("shortread 100001 0"), QString("ok"));

    // Ethernet settings: command 224 with the port most significant byte first.
    eth.show();
    eth.Edit1->setText("127.0.0.2");
    eth.Edit2->setText("127.0.0.1");
    eth.Edit3->setText("255.0.0.0");
    testkit::ThreadSpy ethDone(&link, &devicelink::SettingsLink::ethernetFinished);
    eth.Button1Click();
    QVERIFY(serveUntil([&] { return ethDone.size() == 1 && eth.isEnabled(); }, 30000));
    QCOMPARE(ethDone.at(0).at(0).toBool(), true);
    const auto log = f.sim.log("100001").ethernet;
    QCOMPARE(log.size(), 1);
    // The window offers the crate's own port; the crate reads it most significant byte first.
    QCOMPARE(log.first().port, quint16(f.scalar("select port from kraits where krait=?", {k}).toUInt()));
    QCOMPARE(log.first().ipText(), QString("127.0.0.2"));
    QVERIFY(serveUntil(
        [&] {
            QMutexLocker l(&boxLock);
            for (const auto &b : boxes)
                if (b.text == "Настройки Ethernet успешно записаны.")
                    return true;
            return false;
        },
        5000));
    eth.hide();
    common::msg::setResponder({});
}

void TstSettingsLink::typedAddressIsWhereTheCrateIsReached_data()
{
    QTest::addColumn<bool>("typed");   // typed into the Ethernet settings, or an old row
    QTest::newRow("typed with leading zeros") << true;
    QTest::newRow("old row with leading zeros") << false;
}

void TstSettingsLink::typedAddressIsWhereTheCrateIsReached()
{
    QFETCH(bool, typed);
    TLinkFixture f;
    QVERIFY(f.ok());
    // The crate answers on 127.0.0.10 only. Read as octal, "010" would be .8.
    const quint16 port = freePort("127.0.0.10");
    const QString err =
        f.startSim(QStringLiteral("{\"seed\":5,\"networks\":[{\"name\":\"A\",\"address\":\"127.0.0.10\","
                                  "\"port\":%1,\"crates\":[{\"serial\":\"100001\"}]}]}")
                       .arg(port)
                       .toUtf8());
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const int net = f.addNet("Сеть");
    TKraitRow row;
    row.serial = "100001";
    row.ip = typed ? QString() : QStringLiteral("127.000.000.010");
    row.port = port;
    row.monitor = false;
    const int k = f.addKrait(net, row);
    if (typed) {
        Tdm dm;
        QCOMPARE(dm.open(f.dbFile()), QString());
        QVERIFY(dm.locateNet(net));
        QVERIFY(dm.locateKrait(k));
        TfEthSetup eth(&dm);
        eth.show();
        eth.Edit1->clear();
        QTest::keyClicks(eth.Edit1, "127.000.000.010");
        eth.Edit2->setText("127.0.0.1");
        eth.Edit3->setText("255.0.0.0");
        eth.SpinEdit1->setValue(port);
        eth.close();   // closing with valid texts stores them
        QCOMPARE(f.scalar("select ip from kraits where krait=?", {k}).toString(), QString("127.0.0.10"));
    }
    // The line is opened over Ethernet: the network is found through the crate's address.
    f.setMonitoring(false);
    f.startThread(false);
    QVERIFY(serveUntil([&] { return f.splashClosed > 0; }, 15000));
    QCOMPARE(f.networks, QStringList{"Сеть"});
    // The crate that answered the probe at that address is the one of the row.
    QCOMPARE(f.scalar("select ip from nets where net=?", {net}).toString(), QString("127.0.0.10"));
    QVERIFY(!f.boxTexts().contains("Из точки подключения не видно ни одной сети!"));
}

QTEST_MAIN(TstSettingsLink)
#include "tst_settingslink.moc"
