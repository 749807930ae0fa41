// The board file window driving the device-link thread against the simulated crates.
#include "tests/testkit/linkfixture.h"
#include "tests/testkit/serve.h"

#include "firmware/tfboardfiles.h"

#include "common/filenameedit.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

namespace {

using testkit::serveUntil;

// Two networks on the same UDP port at two loopback addresses: the crate of the
// database's network answers at .2, crate 100002 lives only behind .3.
QByteArray twoNetworks(quint16 port, bool pty)
{
    // One simulator configuration: %1 is the shared port of both networks and %2 the pty flag of
    // network A only.
    return QStringLiteral("{\"seed\":3,\"networks\":["
                          "{\"name\":\"A\",\"address\":\"127.0.0.2\",\"port\":%1,\"pty\":%2,"
                          "\"crates\":[{\"serial\":\"100001\"},{\"serial\":\"100002\"}]},"
                          "{\"name\":\"B\",\"address\":\"127.0.0.3\",\"port\":%1,"
                          "\"crates\":[{\"serial\":\"100003\"},{\"serial\":\"100004\"}]}]}")
        .arg(port)
        .arg(pty ? "true" : "false")
        .toUtf8();
}

// Starts at 40000 plus the process id modulo 20000 so that parallel runs tend to pick different
// ports, steps by 7 with quint16 wrap-around, and accepts the first port both loopback addresses
// can bind.
quint16 freePort()
{
    // Any port free on both addresses will do; start from one the process picks.
    for (quint16 p = quint16(40000 + QCoreApplication::applicationPid() % 20000);; p = quint16(p + 7)) {
        // Both sockets are destroyed at the end of each pass, so the chosen port is free again
        // when the simulator binds it.
        QUdpSocket a, b;
        if (a.bind(QHostAddress("127.0.0.2"), p) && b.bind(QHostAddress("127.0.0.3"), p))
            return p;
    }
}

// The fixture records every box; the window's questions are answered Yes.
void answerYes()
{
    // setResponder returns the responder it replaces, here the fixture's recorder; the shared
    // pointer lets the new lambda hold it, so every box is still recorded before YesNo boxes are
    // answered Yes.
    auto record = std::make_shared<common::msg::Responder>();
    *record = common::msg::setResponder([record](const common::msg::Box &b) {
        const common::msg::Answer a = (*record)(b);
        return b.buttons == common::msg::Buttons::YesNo ? common::msg::Answer::Yes : a;
    });
}

// Same idea as in the window tests, with a different step and cycle, so files of different sizes
// and seeds differ.
QByteArray pattern(int n, int seed)
{
    QByteArray b(n, 0);
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 11 + seed + (i >> 10)) & 0xFF);
    return b;
}

}   // namespace

class TstFirmwareLink : public QObject
{
    Q_OBJECT
private slots:
    void filesArrive_data();
    void filesArrive();
    void programWaitsFifteenSeconds();
    void typedAddress_data();
    void typedAddress();
    void factoryNumber();
    void lineNotOpen();

private:
    // Starts the simulator, the database rows and the thread; the line is open on return.
    bool start(TLinkFixture &f, bool serial);
    QString file(TLinkFixture &f, const QString &name, const QByteArray &bytes);
};

// answerYes must run before the thread starts so the fixture records every box; the wait of up to
// 10 s for the splash to close and the clearing of boxes leave each test with only its own boxes.
bool TstFirmwareLink::start(TLinkFixture &f, bool serial)
{
    if (!f.ok())
        return false;
    answerYes();
    const quint16 port = freePort();
    const QString err = f.startSim(twoNetworks(port, serial));
    if (!err.isEmpty()) {
        qWarning("%s", qPrintable(err));
        return false;
    }
    const int net = f.addNet(QStringLiteral("Сеть"));
    TKraitRow a, b;
    a.serial = "100001";
    a.ip = "127.0.0.2";
    a.port = port;
    a.monitor = false;
    b = a;
    b.serial = "100002";
    f.addKrait(net, a);
    f.addKrait(net, b);
    f.setMonitoring(false);
    // Serial mode uses the simulator's pty of network 0; UDP mode passes an empty path.
    f.startThread(serial, serial ? f.sim.ptyPath(0) : QString());
    QElapsedTimer t;
    t.start();
    while (f.splashClosed < 1 && t.elapsed() < 10000)
        QTest::qWait(20);
    f.clearBoxes();
    return f.thread->lineOpen();
}

QString TstFirmwareLink::file(TLinkFixture &f, const QString &name, const QByteArray &bytes)
{
    // Writes into the fixture's folder and returns the full file name for a file name edit.
    QFile out(f.folder() + "/" + name);
    out.open(QIODevice::WriteOnly);
    out.write(bytes);
    return out.fileName();
}

void TstFirmwareLink::filesArrive_data()
{
    QTest::addColumn<bool>("serial");
    QTest::addColumn<int>("kind");
    // Every kind is run once over UDP and once over the pty.
    for (bool serial : {false, true}) {
        const char *t = serial ? "pty" : "udp";
        QTest::addRow("%s: .bin of 210000 cut to 200000", t) << serial << 4;
        QTest::addRow("%s: debug automaton example", t) << serial << 5;
    }
}

void TstFirmwareLink::filesArrive()
{
    QFETCH(bool, serial);
    QFETCH(int, kind);
    TLinkFixture f;
    QVERIFY(start(f, serial));
    TfBoardFiles w;
    w.attach({f.thread.get()});
    w.show();
    w.panel.Edit2->setText("100002");
    // On Ethernet a transfer from this window goes only to the address typed in it.
    w.panel.Edit3->setText("127.0.0.2");
    QByteArray expected;
    if (kind == 4) {
        const QByteArray content = pattern(210000, 4);
        expected = content.left(200000);
        w.panel.FilenameEdit1->setFileName(file(f, "a.bin", content));
        w.panel.Button2->click();
        f.clearBoxes();   // the question; the worker waits for this thread until here
    } else {
        w.panel.FilenameEdit2->setFileName(file(f, "t.aut", QByteArray::fromHex("1112131415")));
        w.panel.FilenameEdit3->setFileName(file(f, "f.end", QByteArray::fromHex("212223")));
        w.panel.RxSpinEdit1->setValue(2);
        w.panel.RxSpinEdit2->setValue(1);
        expected = QByteArray::fromHex("0a00000002010600000011121314150021222300");
        w.panel.Button3->click();
        f.clearBoxes();
    }
    // The window disables itself for a running transfer and becomes enabled again when it ends.
    QVERIFY(!w.isEnabled());
    int progressMax = 0;
    // Records the largest maximum seen while the value changes, because the bar is reset once the
    // transfer ends.
    QObject::connect(w.panel.ProgressBar1, &QProgressBar::valueChanged, &w,
                     [&](int) { progressMax = qMax(progressMax, w.panel.ProgressBar1->maximum()); });
    // serveUntil keeps the simulator served until the window is enabled again, for at most 30 s.
    QVERIFY(serveUntil([&w] { return w.isEnabled(); }, 30000));
    QTRY_COMPARE_WITH_TIMEOUT(f.boxTexts(), QStringList{"Данные записаны."}, 2000);
    QCOMPARE(f.boxes()[0].caption, QString("Готово"));
    const QList<cratesim::StoredFile> got = f.sim.files("100002", kind);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].data.size(), expected.size());
    QVERIFY(got[0].data == expected);
    QCOMPARE(w.panel.ProgressBar1->value(), 0);
    // Blocks numbered from 0; a one-block transfer still fills a bar of one step.
    QCOMPARE(progressMax, qMax(1, int((expected.size() + 127) / 128 - 1)));
}

// After the crate holds the program, the window stays disabled and shows nothing for about 15 s,
// then reports success; the time from arrival to the box must lie between 14.9 and 16.5 s.
void TstFirmwareLink::programWaitsFifteenSeconds()
{
    TLinkFixture f;
    QVERIFY(start(f, false));
    TfBoardFiles w;
    w.attach({f.thread.get()});
    w.show();
    w.panel.Edit2->setText("100002");
    w.panel.Edit3->setText("127.0.0.2");
    const QByteArray program = pattern(1000, 3);
    w.panel.FilenameEdit4->setFileName(file(f, "p.mem", program));
    w.panel.Button4->click();
    f.clearBoxes();
    QTRY_COMPARE_WITH_TIMEOUT(f.sim.files("100002", crateproto::TransferKind::Program).size(), 1, 5000);
    QElapsedTimer sinceAccepted;
    sinceAccepted.start();
    QVERIFY(f.sim.files("100002", crateproto::TransferKind::Program)[0].data == program);
    // At 14 s the window must still be silent and disabled.
    QTest::qWait(14000);
    QVERIFY(f.boxes().isEmpty());
    QVERIFY(!w.isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(f.boxTexts(), QStringList{"Данные записаны."}, 3000);
    const qint64 waited = sinceAccepted.elapsed();
    QVERIFY2(waited >= 14900 && waited < 16500, qPrintable(QString::number(waited)));
    QTRY_VERIFY(w.isEnabled());
}

// Only a valid typed address sends the transfer; an invalid or empty one ends with a no-link
// message and the crate is never contacted.
void TstFirmwareLink::typedAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("arrives");
    QTest::newRow("the other network's address") << "127.0.0.3" << true;
    QTest::newRow("field 256") << "127.0.0.256" << false;
    QTest::newRow("three fields") << "127.0.0" << false;
    QTest::newRow("empty, the database is not asked") << "" << false;
}

void TstFirmwareLink::typedAddress()
{
    QFETCH(QString, typed);
    QFETCH(bool, arrives);
    TLinkFixture f;
    f.setSetting("SendFile", "PassCount", 1);
    QVERIFY(start(f, false));
    TfBoardFiles w;
    w.attach({f.thread.get()});
    w.show();
    // 100004 is reached only through 127.0.0.3; the database knows no such crate.
    w.panel.Edit2->setText("100004");
    w.panel.Edit3->setText(typed);
    const QByteArray content = pattern(300, 8);
    w.panel.FilenameEdit1->setFileName(file(f, "a.bin", content));
    // Baseline of all traffic to the database's network and of unrouted requests, compared again
    // at the end.
    const int before = f.sim.requestCount("100001") + f.sim.requestCount("100002") + f.sim.unroutedCount();
    w.panel.Button2->click();
    f.clearBoxes();
    QVERIFY(serveUntil([&w] { return w.isEnabled(); }, 10000));
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes().size(), 1, 2000);
    if (arrives) {
        QCOMPARE(f.boxTexts(), QStringList{"Данные записаны."});
        QCOMPARE(f.sim.files("100004", crateproto::TransferKind::MainAutomata).size(), 1);
        QVERIFY(f.sim.files("100004", crateproto::TransferKind::MainAutomata)[0].data == content);
    } else {
        QCOMPARE(f.boxTexts(), QStringList{"Нет связи с оборудованием."});
        QCOMPARE(f.sim.requestCount("100004"), 0);
    }
    // Nothing of the transfer went to the network the database names.
    QCOMPARE(f.sim.requestCount("100001") + f.sim.requestCount("100002") + f.sim.unroutedCount(), before);
    // Once the window is enabled again the database's address is back in force.
    QVERIFY(!f.thread->uiSnapshot().loaderHost.has_value());
}

// Over the pty the factory number write goes to destination 000000 rather than to a crate number,
// the crate records the number and the window stays enabled.
void TstFirmwareLink::factoryNumber()
{
    TLinkFixture f;
    QVERIFY(start(f, true));
    TfBoardFiles w;
    w.attach({f.thread.get()});
    w.show();
    w.panel.Edit1->setText("100001");   // the crate keeps answering to its number
    w.panel.Button1->click();
    QVERIFY(w.isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(f.boxTexts(),
                              (QStringList{"Записать заводской номер в локальный крейт?", "Заводской номер записан."}),
                              5000);
    const cratesim::CrateLog log = f.sim.log("100001");
    QCOMPARE(log.factoryNumbers, QList<QByteArray>{"100001"});
    QCOMPARE(log.requests.last().destination, QByteArray("000000"));
}

void TstFirmwareLink::lineNotOpen()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    answerYes();
    f.setMonitoring(false);
    // A pty path that does not exist, so the control line never opens.
    f.startThread(true, f.folder() + "/absent");
    QTRY_COMPARE_WITH_TIMEOUT(f.splashClosed, 1, 10000);
    f.clearBoxes();
    TfBoardFiles w;
    w.attach({f.thread.get()});
    w.show();
    w.panel.Edit2->setText("100002");
    w.panel.FilenameEdit4->setFileName(file(f, "p.mem", "abc"));
    // The question is still asked, then the thread reports the closed line and the window is
    // enabled again.
    w.panel.Button4->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.isEnabled(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(f.boxTexts(),
                              (QStringList{"Записать программу в крейт №100002?", "Не открыт канал управления!"}),
                              2000);
    QCOMPARE(f.boxes()[1].caption, QString("Не работает"));
}

QTEST_MAIN(TstFirmwareLink)
#include "tst_firmwarelink.moc"
