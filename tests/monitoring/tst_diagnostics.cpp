// The diagnostic windows end to end: the device-link thread with the diagnostic
// handlers installed, against the crate simulator over UDP and a pseudo-terminal.
#include "tests/testkit/linkfixture.h"

#include "common/cyrillic.h"
#include "config/tfsetloop.h"
#include "devicelink/diagnosticslink.h"
#include "monitoring/loglines.h"
#include "monitoring/tflogview.h"
#include "monitoring/tfsettestintervals.h"
#include "monitoring/tftrace.h"
#include "monitoring/tfviewfl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QtTest>

using devicelink::DiagnosticsLink;
using devicelink::Rq;

namespace {

QByteArray scenario(bool pty, const QStringList &serials)
{
    QStringList crates;
    for (const QString &s : serials)
        crates << QStringLiteral("{\"serial\":\"%1\",\"name\":\"%1\"}").arg(s);
    return QStringLiteral("{\"seed\":5,\"networks\":[{\"name\":\"N\",\"address\":\"127.0.0.2\",\"port\":0,"
                          "\"pty\":%1,\"crates\":[%2]}]}")
        .arg(pty ? "true" : "false", crates.join(','))
        .toUtf8();
}

// Simulator, database rows and a started thread with the diagnostic handlers, over UDP
// (serial = false) or the network's pseudo-terminal.
struct Rig
{
    // Members are destroyed in reverse order of declaration, so f, which holds the thread, is torn
    // down before link; declaring link after f would leave the running thread with handlers of a
    // destroyed object.
    DiagnosticsLink link;   // outlives the thread that calls its handlers
    TLinkFixture f;

    // Returns false if the fixture is unusable, if the simulator refuses the scenario (startSim
    // returns a non-empty error text), if the splash does not close within 10 s, or if the thread
    // is not idle with an open line within 5 s more. Each serial becomes a crate row of one
    // network, and every row points at the same simulator port.
    bool start(bool serial, const QStringList &serials = {QStringLiteral("100001")})
    {
        // The || short-circuits, so the simulator is not started when the fixture already failed.
        if (!f.ok() || !f.startSim(scenario(serial, serials)).isEmpty())
            return false;
        const int net = f.addNet(QStringLiteral("Сеть"));
        for (const QString &s : serials) {
            TKraitRow k;
            k.serial = s;
            k.ip = QStringLiteral("127.0.0.2");
            k.port = f.sim.udpPort(0);
            k.monitor = false;
            f.addKrait(net, k);
        }
        f.setMonitoring(false);
        // The handlers must be in place before the thread runs, so they go in through the
        // fixture's beforeStart hook. The lambda captures this, so the Rig has to stay where it is
        // while the thread lives.
        f.beforeStart = [this](TCOMThread &t) { link.install(t); };
        // Over UDP the device path is empty; with serial the thread opens the network's
        // pseudo-terminal.
        f.startThread(serial, serial ? f.sim.ptyPath(0) : QString());
        // splashClosed must be exactly 1, meaning the splash closed once.
        if (!QTest::qWaitFor([this] { return f.splashClosed == 1; }, 10000))
            return false;
        // Computed before clearBoxes, so the boxes of the opening are dropped whatever the
        // outcome. Mode 0 is the idle request.
        const bool ready = QTest::qWaitFor([this] { return f.mode() == 0; }, 5000) && f.thread->lineOpen();
        f.clearBoxes();   // what the line opening reported
        return ready;
    }
    // Starts as above and gives the window the thread and the diagnostic handlers.
    template <class Window>
    bool startWith(Window &w, bool serial, const QStringList &serials = {QStringLiteral("100001")})
    {
        if (!start(serial, serials))
            return false;
        // The window gets the thread pointer and the handlers. In every test the window is
        // declared after the Rig, so it is destroyed first, while both still exist.
        w.attach({f.thread.get(), &link});
        return true;
    }
};

// The rows of a test run once over UDP and once over the network's pseudo-terminal.
void overUdpAndPty()
{
    // The serial column feeds Rig::start(serial): false runs over UDP, true over the
    // pseudo-terminal.
    QTest::addColumn<bool>("serial");
    QTest::newRow("udp") << false;
    QTest::newRow("pty") << true;
}

}   // namespace

// Each test builds its own Rig, so every slot gets a fresh simulator and thread. The windows are
// driven through their public widgets, and the crate is steered with the simulator's text
// commands.
class TstDiagnostics : public QObject
{
    Q_OBJECT
private slots:
    void loopbackSetAndReadBack_data();
    void loopbackSetAndReadBack();
    void loopbackWindowClicks();
    void loopbackNoAnswerClosesWindow();
    void channelLogCapture_data();
    void channelLogCapture();
    void routeThroughThreeCrates();
    void traceOfErrorAnswersShowsSeparatorsOnly();
    void kitKeysAndSensorsPerKit();
    void kitChangeFailureResetsNumbers();
    void boardTestCountsErrors();
    void serialFieldsRefuseLongerNumbers();
};

void TstDiagnostics::loopbackSetAndReadBack_data()
{
    overUdpAndPty();
}

// Sets the loop to 177 and expects one report of 177, which the simulator must also have stored.
// It then changes the loop on the simulator side only and queries it, so the second report, 42,
// can only come from the crate's answer.
void TstDiagnostics::loopbackSetAndReadBack()
{
    QFETCH(bool, serial);
    Rig r;
    QVERIFY(r.start(serial));
    QList<int> reports;
    connect(&r.link, &DiagnosticsLink::loopPosition, this, [&](int p) { reports << p; });
    r.f.thread->RequestMode(DiagnosticsLink::loopSet(QStringLiteral("100001"), 177), true);
    // The QTRY_ macros keep processing events while they wait, which is how the link's signal
    // reaches the lambda and fills reports.
    QTRY_COMPARE_WITH_TIMEOUT(reports, QList<int>{177}, 5000);
    QCOMPARE(r.f.sim.loop("100001"), quint16(177));
    r.f.sim.command(QStringLiteral("loop 100001 42"));
    r.f.thread->RequestMode(DiagnosticsLink::loopQuery(QStringLiteral("100001")), true);
    QTRY_COMPARE_WITH_TIMEOUT(reports, (QList<int>{177, 42}), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(r.f.mode(), 0, 2000);   // back to the request saved (idle)
    // On failure the texts of any boxes are printed, joined by '|'.
    QVERIFY2(r.f.boxes().isEmpty(), qPrintable(r.f.boxTexts().join(QLatin1Char('|'))));
}

// The sheet and the used flags decide which position buttons are enabled. Kit positions are (slot
// - 1) * 8 + (kit - 1) and trunk positions 128 + (trunk - 1) * 32 + slot, as in tst_diagtext's
// loopPositions.
void TstDiagnostics::loopbackWindowClicks()
{
    Rig r;
    TfSetLoop w;
    QVERIFY(r.startWith(w, false));
    TfSetLoop::Crate c;
    c.serial = QStringLiteral("100001");
    c.sheet.fill(0);
    // sheet[0] is slot 1, so slot 1 holds a board and position 0 (slot 1, kit 1) is enabled, while
    // slot 2, left at 0, disables position 8.
    c.sheet[0] = 5;
    c.sheet[2] = 1000;   // a slot-extension marker counts as a board
    // One flag per trunk, 1 to 5. Trunk 3 is off, so position 128 + 64 + 5 (trunk 3, slot 5) stays
    // disabled, while 177 (trunk 2, slot 17) is enabled.
    c.used = {true, true, false, true, true};
    w.setCrate(c);
    // Set before show, so the query the window sends on showing reads 65535.
    r.f.sim.command(QStringLiteral("loop 100001 65535"));
    w.show();
    // Showing the window sends exactly one Loop request.
    QTRY_COMPARE_WITH_TIMEOUT(r.f.sim.requestCount("100001", crateproto::Command::Loop), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(r.f.mode(), 0, 2000);
    QCOMPARE(w.markedPosition(), -1);   // 65535 marks nothing
    QVERIFY(w.button(0)->isEnabled());
    QVERIFY(!w.button(8)->isEnabled());              // slot 2 empty
    QVERIFY(w.button(17)->isEnabled());              // slot 3, kit 2
    QVERIFY(!w.button(128 + 64 + 5)->isEnabled());   // trunk 3 unused
    QVERIFY(w.button(177)->isEnabled());
    QVERIFY(!w.button(128));   // time slot 0 has no button

    // Clicks one button and waits until the simulator has logged the given total of loop sets.
    // Each click is thus answered before the next, and the log order is the click order.
    auto clickAndWait = [&](int position, int sets) {
        w.button(position)->click();
        return QTest::qWaitFor([&] { return r.f.sim.log("100001").loopsSet.size() == sets; }, 5000);
    };
    QVERIFY(clickAndWait(0, 1));   // first click on the button of position 0 removes
    QVERIFY(clickAndWait(17, 2));
    QTRY_COMPARE_WITH_TIMEOUT(w.markedPosition(), 17, 5000);
    QVERIFY(clickAndWait(17, 3));   // the same button again: removal
    QVERIFY(clickAndWait(17, 4));   // and again
    QVERIFY(clickAndWait(177, 5));
    // A removal sends 65535: the click on 0 and both repeated clicks on 17 send it, while the
    // clicks that set a loop send their position, 17 and 177.
    QCOMPARE(r.f.sim.log("100001").loopsSet, (QList<quint16>{65535, 17, 65535, 65535, 177}));
    QTRY_COMPARE_WITH_TIMEOUT(w.markedPosition(), 177, 5000);
}

void TstDiagnostics::loopbackNoAnswerClosesWindow()
{
    Rig r;
    TfSetLoop w;
    QVERIFY(r.startWith(w, false));
    TfSetLoop::Crate c;
    c.serial = QStringLiteral("100001");
    // Only the serial is set, because the window is expected to close. The crate is silent, so the
    // query on showing gets no answer; the window hides within 10 s and a single box is shown.
    w.setCrate(c);
    r.f.sim.command(QStringLiteral("silent 100001 on"));
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 10000);
    QCOMPARE(r.f.boxTexts(), QStringList{QStringLiteral("Нет связи с оборудованием.")});
}

void TstDiagnostics::channelLogCapture_data()
{
    overUdpAndPty();
}

// Records are stamp:keys:sensors:rx:tx, and the decoded stamp counts 5 ms per unit. Stamp 80
// becomes 400 ms, and 200 becomes 1000 ms, which is 600 after the previous line.
void TstDiagnostics::channelLogCapture()
{
    QFETCH(bool, serial);
    Rig r;
    TfLogView w;
    QVERIFY(r.startWith(w, serial));
    w.eSerial->setText(QStringLiteral("100001"));
    // Trunk 2, channel 17 is channel index (2 - 1) * 32 + 17 = 49, sent as 0x31 0x00 in LogStart
    // and checked below.
    w.cbTrunk->setCurrentText(QStringLiteral("2"));
    w.cbChannel->setCurrentText(QStringLiteral("17"));
    // Records, a trunk loss answered twice, records again, then nothing at all.
    for (const char *line : {"logrecords 100001 80:0:0:0:0,200:0x25:5:6:13", "loglost 100001 250", "loglost 100001 260",
                             "logrecords 100001 300:1:1:1:1", "loglost 100001 100"})
        QCOMPARE(r.f.sim.command(QLatin1String(line)), QStringLiteral("ok"));
    // A record with only three fields is refused by the simulator, so only the five commands above
    // shape the crate's answers.
    QVERIFY(r.f.sim.command(QStringLiteral("logrecords 100001 1:2:3")).startsWith(QLatin1String("error")));
    w.show();
    // Starting locks the serial field and turns the button into "Стоп"; the same button stops the
    // capture below.
    w.bStart->click();
    QVERIFY(!w.eSerial->isEnabled());
    QCOMPARE(w.bStart->text(), QStringLiteral("Стоп"));
    auto has = [&](const QString &s) {
        for (int i = 0; i < w.lines()->count(); ++i)
            if (w.lines()->line(i) == s)
                return true;
        return false;
    };
    // The last loss, stamp 100 (500 ms), is earlier than the 1500 ms line before it, so it is
    // printed at 1500 with a relative time of 0.
    const QString lastLost = QStringLiteral("0001500   000000  ------ Тракт пропал -------");
    auto all = [&] {
        QStringList out;
        for (int i = 0; i < w.lines()->count(); ++i)
            out << w.lines()->line(i);
        return out.join(QLatin1Char('\n'));
    };
    // On timeout every line captured so far is printed.
    QTRY_VERIFY2_WITH_TIMEOUT(has(lastLost), qPrintable(all()), 10000);
    // Once silenced, the crate leaves the polls unanswered, and the no-answer line appears from
    // the third unanswered poll in a row (see tst_diagtext's unansweredPolls).
    r.f.sim.command(QStringLiteral("silent 100001 on"));
    const QString noAnswer = QStringLiteral("Нет ответа от устройства 100001");
    QTRY_VERIFY_WITH_TIMEOUT(w.lines()->count() > 0 && w.lines()->line(w.lines()->count() - 1) == noAnswer, 15000);
    r.f.sim.command(QStringLiteral("silent 100001 off"));
    // The second click stops the capture: the thread goes back to idle and the end line is
    // written.
    w.bStart->click();
    QVERIFY(w.eSerial->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(r.f.mode(), 0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(w.lines()->line(w.lines()->count() - 1).startsWith(QStringLiteral("Мониторинг завершен ")),
                             5000);

    QStringList lines;
    for (int i = 0; i < w.lines()->count(); ++i)
        lines << w.lines()->line(i);
    QCOMPARE(lines.at(0), QString());
    QVERIFY(lines.at(1).startsWith(QStringLiteral("Мониторинг начат ")));
    // Exactly what the crate said, in order; three polls unanswered before the first
    // line about it.
    const QStringList expected{
        QStringLiteral("0000400   000400   0001   0001   000   000000"),
        QStringLiteral("0001000   000600   0101   1101   101   100101"),
        QStringLiteral("0001250   000250  ------ Тракт пропал -------"),
        QStringLiteral("0001500   000250   0001   0001   001   000001"),
        lastLost,
    };
    // Only record and loss lines start with a digit; the empty, start, dash, no-answer and end
    // lines are dropped. The loss at 260 gives no line because the trunk is still lost. The record
    // at 1500 follows the loss line at 1250, so its relative time is 250.
    QStringList got;
    for (const QString &l : lines)
        if (!l.isEmpty() && l.at(0).isDigit())
            got << l;
    QCOMPARE(got, expected);
    // The no-answer line may appear more than once, so only its first place is checked: it must
    // come after the last loss line.
    QVERIFY(lines.count(noAnswer) >= 1);
    const int firstNoAnswer = int(lines.indexOf(noAnswer));
    QVERIFY(firstNoAnswer > int(lines.indexOf(lastLost)));
    // The crate was asked for channel 49 (trunk 2, channel 17) and told to stop.
    const cratesim::CrateLog log = r.f.sim.log("100001");
    // Keeps the data of the last LogStart request, which must be the channel index bytes 0x31
    // 0x00.
    bool started = false;
    for (const cratesim::Request &q : log.requests)
        if (q.command == crateproto::code(crateproto::Command::LogStart))
            started = q.data == QByteArray("\x31\x00", 2);
    QVERIFY(started);
    QCOMPARE(log.commandCounts.value(crateproto::code(crateproto::Command::LogStop)), 1);

    // Saving: the header and every line in the 8-bit code page with CR LF.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QVERIFY(w.saveTo(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith(common::toCp1251(QStringLiteral("Протокол сохранен "))));
    const QList<QByteArray> saved = bytes.split('\n');
    QCOMPARE(saved.size(), 5 + lines.size() + 1);
    for (int i = 0; i + 1 < saved.size(); ++i)
        QVERIFY2(saved[i].endsWith('\r'), qPrintable(QString::number(i)));
    QCOMPARE(saved[2], common::toCp1251(QStringLiteral("Абс.вр. |Отн.вр. |Прием |Перед.|Датч.|  Ключи")) + '\r');
    QCOMPARE(saved[4], QByteArray("--------+--------+------+------+-----+-------\r"));
    QCOMPARE(saved[5 + 3], common::toCp1251(expected[0]) + '\r');

    // A missing folder makes saving fail, with one box.
    r.f.clearBoxes();
    QVERIFY(!w.saveTo(dir.filePath(QStringLiteral("missing/log.txt"))));
    QCOMPARE(r.f.boxTexts(), QStringList{QStringLiteral("Не удалось сохранить.")});
}

void TstDiagnostics::routeThroughThreeCrates()
{
    Rig r;
    TfTrace w;
    // Three crates on one network. The serial field sets the target only for a valid number: both
    // "10000" and "10000a" are rejected.
    QVERIFY(r.startWith(w, false, {QStringLiteral("100001"), QStringLiteral("100002"), QStringLiteral("100003")}));
    w.show();
    w.eSerial->setText(QStringLiteral("10000"));
    QVERIFY(!w.validTarget());
    w.eSerial->setText(QStringLiteral("100003"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Трассировка 100003"));
    w.eSerial->setText(QStringLiteral("10000a"));
    QCOMPARE(w.target(), QStringLiteral("100003"));   // an invalid text keeps the target
    // Showing the window puts the thread into the Trace request even before tracing is checked,
    // yet no Route request is sent in the 500 ms that follow.
    QTRY_COMPARE_WITH_TIMEOUT(int(r.f.thread->currentMode()), int(Rq::Trace), 2000);
    QTest::qWait(500);
    QCOMPARE(r.f.sim.requestCount("100003", crateproto::Command::Route), 0);   // unchecked: nothing sent
    w.cbTrace->setChecked(true);
    QVERIFY(!w.eSerial->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(w.lines()->count() >= 6, 5000);
    w.cbTrace->setChecked(false);
    // The first 300 ms lets a request already under way finish; after that the count must stay the
    // same for the next 300 ms.
    QTest::qWait(300);
    const int sent = r.f.sim.requestCount("100003", crateproto::Command::Route);
    QTest::qWait(300);
    QCOMPARE(r.f.sim.requestCount("100003", crateproto::Command::Route), sent);
    QCOMPARE(w.lines()->line(0), QStringLiteral("-------------------------------------------------"));
    // Each trace pass writes a dash line and then the route as serials joined by " -> ", here
    // through all three crates.
    QCOMPARE(w.lines()->line(1), QStringLiteral("100001 -> 100002 -> 100003"));
    w.close();
    // Closing returns the thread to idle.
    QTRY_COMPARE_WITH_TIMEOUT(r.f.mode(), 0, 2000);
}

void TstDiagnostics::traceOfErrorAnswersShowsSeparatorsOnly()
{
    Rig r;
    TfTrace w;
    QVERIFY(r.startWith(w, false));
    // Makes the simulator answer every Route request of 100001 with an error. Each pass then
    // writes only its dash line, so every line is a separator.
    r.f.sim.command(QStringLiteral("error 100001 5 %1 always").arg(crateproto::code(crateproto::Command::Route)));
    w.show();
    w.eSerial->setText(QStringLiteral("100001"));
    w.cbTrace->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(w.lines()->count() >= 3, 10000);
    w.cbTrace->setChecked(false);
    for (int i = 0; i < w.lines()->count(); ++i)
        QCOMPARE(w.lines()->line(i), QStringLiteral("-------------------------------------------------"));
}

void TstDiagnostics::kitKeysAndSensorsPerKit()
{
    Rig r;
    TfSetTestIntervals w;
    QVERIFY(r.startWith(w, false));
    w.show();
    // A five-digit serial leaves the write-and-read and kit buttons disabled; six digits enable
    // them.
    w.eSerial->setText(QStringLiteral("10000"));
    QVERIFY(!w.bWriteRead->isEnabled() && !w.groups[0].bKit->isEnabled());
    w.eSerial->setText(QStringLiteral("100001"));
    QVERIFY(w.bWriteRead->isEnabled() && w.groups[1].bKit->isEnabled());
    // Sensor values the simulator reports: 3 for kit 5 and 6 for kit 17.
    r.f.sim.command(QStringLiteral("sensors 100001 5 3"));
    r.f.sim.command(QStringLiteral("sensors 100001 17 6"));

    w.setKit(0, 5);
    QTRY_COMPARE_WITH_TIMEOUT(r.f.sim.requestCount("100001", crateproto::Command::KitIntoTest), 1, 5000);
    w.setKit(1, 17);
    // The counts fit one EndTest per kit change, followed by one KitIntoTest for each kit then
    // chosen: 1 after the first change, and 1 + 2 = 3 after the second, with 2 EndTest.
    QTRY_COMPARE_WITH_TIMEOUT(r.f.sim.requestCount("100001", crateproto::Command::KitIntoTest), 3, 5000);
    QCOMPARE(r.f.sim.requestCount("100001", crateproto::Command::EndTest), 2);
    w.groups[0].cbWrite->setChecked(true);
    w.groups[1].cbWrite->setChecked(true);
    // Key boxes 0, 2 and 5 of group 1 set bits 0, 2 and 5, which is key byte 0x25; box 1 of group
    // 2 gives 0x02.
    for (int k : {0, 2, 5})
        w.groups[0].keys[size_t(k)]->setCurrentIndex(1);
    w.groups[1].keys[1]->setCurrentIndex(1);
    w.bWriteRead->click();
    auto sensors = [&](int g) {
        QString s;
        for (QLabel *l : w.groups[size_t(g)].sensors)
            s += l->text();
        return s;
    };
    // Sensor labels read bit 0 first: 6 (binary 110) shows "011" and 3 (binary 011) shows "110".
    QTRY_COMPARE_WITH_TIMEOUT(sensors(1), QStringLiteral("011"), 5000);
    QCOMPARE(sensors(0), QStringLiteral("110"));
    const cratesim::CrateLog log = r.f.sim.log("100001");
    QCOMPARE(log.keysWritten.size(), 2);
    QCOMPARE(log.keysWritten[0].kit, 5);
    QCOMPARE(log.keysWritten[0].keys, quint8(0x25));
    QCOMPARE(log.keysWritten[1].kit, 17);
    QCOMPARE(log.keysWritten[1].keys, quint8(0x02));
    QList<QByteArray> sensorAsks;
    for (const cratesim::Request &q : log.requests)
        if (q.command == crateproto::code(crateproto::Command::Sensors))
            sensorAsks << q.data;
    // Each sensor request is 0x01 followed by the kit number: 0x05 for kit 5 and 0x11 for kit 17.
    QCOMPARE(sensorAsks, (QList<QByteArray>{QByteArray("\x01\x05", 2), QByteArray("\x01\x11", 2)}));

    // Kit 1 "---", kit 2 = 17, keys written only for kit 1: no keys, one sensor request.
    r.f.sim.clearLog("100001");
    // -1 clears group 1's kit. The change sends one EndTest and then KitIntoTest for kit 17 alone.
    w.setKit(0, -1);
    QTRY_COMPARE_WITH_TIMEOUT(r.f.sim.requestCount("100001", crateproto::Command::KitIntoTest), 1, 5000);
    QCOMPARE(r.f.sim.requestCount("100001", crateproto::Command::EndTest), 1);   // cancelling still clears the kits
    w.groups[1].cbWrite->setChecked(false);
    w.bWriteRead->click();
    // A group without a kit shows dashes. Its write box is still checked, yet no Keys request goes
    // out: it has no kit, and group 2's write box is off.
    QTRY_COMPARE_WITH_TIMEOUT(sensors(0), QStringLiteral("---"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(r.f.sim.requestCount("100001", crateproto::Command::Sensors), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(r.f.mode(), 0, 2000);
    QCOMPARE(r.f.sim.requestCount("100001", crateproto::Command::Keys), 0);
    QVERIFY(r.f.boxes().isEmpty());

    w.close();   // closing takes the kits out of test
    QTRY_COMPARE_WITH_TIMEOUT(r.f.sim.requestCount("100001", crateproto::Command::EndTest), 2, 5000);
}

void TstDiagnostics::kitChangeFailureResetsNumbers()
{
    Rig r;
    TfSetTestIntervals w;
    QVERIFY(r.startWith(w, false));
    w.show();
    w.eSerial->setText(QStringLiteral("100001"));
    r.f.sim.command(QStringLiteral("silent 100001 on"));
    w.setKit(0, 3);
    QCOMPARE(w.groups[0].bKit->text(), QStringLiteral("3"));
    QTRY_COMPARE_WITH_TIMEOUT(w.groups[0].bKit->text(), QStringLiteral("---"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(r.f.boxTexts(), QStringList{QStringLiteral("Не удалось прописать.")}, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.lBusy->isVisible(), 2000);
    // A failed exchange of the write-and-read request says so once and is not repeated.
    r.f.clearBoxes();
    w.groups[0].bKit->setText(QStringLiteral("3"));
    w.bWriteRead->click();
    // The crate is still silent, so the box comes exactly once and the thread returns to idle.
    QTRY_COMPARE_WITH_TIMEOUT(r.f.boxTexts(), QStringList{QStringLiteral("Нет связи с оборудованием.")}, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(r.f.mode(), 0, 2000);
}

void TstDiagnostics::boardTestCountsErrors()
{
    Rig r;
    TfViewFL w;
    QVERIFY(r.startWith(w, true));
    QList<QByteArray> replies;
    connect(&r.link, &DiagnosticsLink::boardTestReply, this, [&](const QByteArray &d) { replies << d; });
    w.show();
    w.eSerial->setText(QStringLiteral("100001"));
    w.seSlot->setValue(3);
    w.kits[0].cbTest->setChecked(true);
    w.kits[0].cbDigitalMode->setCurrentIndex(1);   // "ПСП"
    w.kits[2].cbTest->setChecked(true);            // both modes "заворот"
    // The simulator adds 1234 errors per reply to kit 1 with status 0x30, and 10 per reply to kit
    // 3 with status 0, as the checks on kit1 and kit3 below expect.
    r.f.sim.command(QStringLiteral("board 100001 1 0x30 1234"));
    r.f.sim.command(QStringLiteral("board 100001 3 0 10"));
    // Starting locks the serial field and the write button, leaves clear-all usable and turns the
    // button into "Стоп".
    w.bStartClick();
    QVERIFY(!w.eSerial->isEnabled() && !w.bWrite->isEnabled() && w.bClearAll->isEnabled());
    QCOMPARE(w.bStart->text(), QStringLiteral("Стоп"));
    QTRY_VERIFY_WITH_TIMEOUT(replies.size() >= 3, 10000);
    // Clears kit 3 only; at least two more replies are then awaited so the cleared count shows up.
    w.bClearClick(2);   // kit 3 only
    const int beforeClear = int(replies.size());
    QTRY_VERIFY_WITH_TIMEOUT(replies.size() >= beforeClear + 2, 10000);
    // The second click stops; 1300 ms later the simulator must have logged no further board test.
    w.bStartClick();   // stop: nothing more is sent
    QVERIFY(w.eSerial->isEnabled() && w.bWrite->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(r.f.mode(), 0, 3000);
    const int sentAtStop = int(r.f.sim.log("100001").boardTests.size());
    QTest::qWait(1300);
    QCOMPARE(int(r.f.sim.log("100001").boardTests.size()), sentAtStop);

    const QList<QByteArray> sent = r.f.sim.log("100001").boardTests;
    // The bytes are 02 for slot 3, then the mask, then one byte per kit. The mask is 0F at the
    // start, 00 on ticks and 04 (bit 2) when kit 3 is cleared. The kit bytes are C0 for kit 1
    // (tested, digital "ПСП"), 00 for untested kit 2, E0 for kit 3 (both "заворот") and 00 for kit
    // 4.
    QCOMPARE(sent.at(0), QByteArray::fromHex("020FC000E000"));
    QCOMPARE(sent.at(1), QByteArray::fromHex("0200C000E000"));
    QVERIFY(sent.contains(QByteArray::fromHex("0204C000E000")));
    // Kit 1 counts 1234 more at every tick from 0 after the start; kit 3 starts over at
    // its clear.
    QList<quint32> kit1, kit3;
    for (const QByteArray &d : replies) {
        devicelink::diag::BoardTestReply b;
        QVERIFY(devicelink::diag::parseBoardTestReply(d, &b));
        kit1 << b.errors[0];
        kit3 << b.errors[2];
    }
    // Reply i carries 1234 * i for kit 1, the first reply carrying 0.
    for (int i = 0; i < kit1.size(); ++i)
        QCOMPARE(kit1[i], quint32(1234 * i));
    // (a tick already waiting when the clear was posted may still come first)
    int cleared = beforeClear;
    // If a tick was already queued, the reply at beforeClear still shows 10 * beforeClear, and the
    // zero comes one reply later.
    if (kit3[cleared] != 0)
        ++cleared;
    QCOMPARE(kit3[cleared], quint32(0));
    for (int i = 0; i < cleared; ++i)
        QCOMPARE(kit3[i], quint32(10 * i));
    // The display shows the last reply: status 0x30 lights loss and all ones.
    QVERIFY(w.kits[0].leds[0]->isVisible() && w.kits[0].leds[1]->isVisible());
    QVERIFY(!w.kits[0].leds[2]->isVisible());
    QVERIFY(!w.kits[1].leds[0]->isVisible());
    QCOMPARE(w.kits[1].lErrors->text(), QString());
    QCOMPARE(w.kits[0].lErrors->text(), devicelink::diag::scientificText(kit1.last()));

    // Figures of a long run: kit 2 at 64000 bit/s, 10 hours, 2304 errors.
    w.kits[1].cbTest->setChecked(true);
    // Each click moves to the next speed of the cycle (nextSpeed); eight clicks from the start
    // value land on 64000.
    for (int i = 0; i < 8; ++i)
        w.bSpeedClick(1);
    QCOMPARE(w.kits[1].bSpeed->text(), QStringLiteral("64000"));
    const QDateTime t0 = w.startTime(1);
    // The reply is 20 bytes with status 0x30 in byte 0. Bytes 8 and 9 hold kit 2's count low byte
    // first: 2304 = 0x0900, so they are 0x00 and 0x09.
    QByteArray reply(20, '\0');
    reply[4 + 4] = char(2304 & 0xFF);
    reply[4 + 5] = char(2304 >> 8);
    reply[0] = char(0x30);
    w.showReply(reply, t0.addSecs(36000));
    // 2304 errors over 36000 s at 64000 bit/s: 2304 / (36000 * 64000) = 2304 / 2.304e9 = 1e-6.
    QCOMPARE(w.kits[1].lErrors->text(), QStringLiteral("2.30E03"));
    QCOMPARE(w.kits[1].lTime->text(), QStringLiteral("10:00:00"));
    QCOMPARE(w.kits[1].lRatio->text(), QStringLiteral("1.00E-06"));
    // With zero elapsed seconds the ratio shows as plain "0" rather than in the E form.
    w.showReply(reply, w.startTime(0));   // no whole second yet
    QCOMPARE(w.kits[0].lRatio->text(), QStringLiteral("0"));
    QCOMPARE(w.kits[0].lTime->text(), QStringLiteral("00:00:00"));
}

// A serial number one digit too long is refused whole: cut to six digits it would name
// another crate.
void TstDiagnostics::serialFieldsRefuseLongerNumbers()
{
    // No Rig is needed, since the fields are checked on windows without a thread. Pasting seven
    // digits over a selection leaves the text unchanged, typing them keeps the first six, and a
    // letter is refused.
    TfLogView log;
    TfSetTestIntervals kits;
    TfViewFL board;
    for (QLineEdit *e : {log.eSerial, kits.eSerial, board.eSerial}) {
        e->setText(QStringLiteral("999999"));
        e->selectAll();
        e->insert(QStringLiteral("1234567"));   // as a paste does
        QCOMPARE(e->text(), QStringLiteral("999999"));
        e->clear();
        QTest::keyClicks(e, QStringLiteral("1234567"));
        QCOMPARE(e->text(), QStringLiteral("123456"));
        QTest::keyClicks(e, QStringLiteral("x"));
        QCOMPARE(e->text(), QStringLiteral("123456"));
    }
}

// QTEST_MAIN creates the application object the widgets in these tests need.
QTEST_MAIN(TstDiagnostics)
#include "tst_diagnostics.moc"
