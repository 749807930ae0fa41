/*
 * Drives the board-file loader window TfBoardFiles end to end against a crate simulator that
 * offers one UDP network and one pseudo-terminal holding two crates. The simulator is started once
 * for the whole run. Each test gets a fresh temporary folder whose "loader" subfolder becomes the
 * program folder, and a message responder that records every box and answers questions with Yes.
 * Tests choose a link with useUdp or useSerial, often shorten the last-block wait with shortWaits,
 * and click a write button. They then compare the recorded boxes and the window state with what
 * the simulator logged or stored for the crate, right after the click returns.
 */
#include "tfboardfiles.h"

#include "common/filenameedit.h"
#include "common/inifile.h"
#include "common/messages.h"
#include "common/programfolder.h"
#include "tools/cratesim/simulator.h"
#include "tests/testkit/gestures.h"
#include "../boardloader2/queuedinput.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTimer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

using namespace common;

// The loader lives in <tmp>/loader, the control centre's "program.ini" in <tmp>.
class TstFileloader : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void startsOnEthernetWithoutStoredState();
    void redButtonDoesNothing();
    void addressChoice_data();
    void addressChoice();
    void serialPortThatCannotOpen();
    void filesArriveByteForByte_data();
    void filesArriveByteForByte();
    void statusBarDuringTransfer();
    void lastBlockWaitIsOneSecond();
    void romWriteErrorOnEveryPass();
    void singleRomWriteErrorOnlyRepeats();
    void noAnswerToHeader();
    void outcomeTexts_data();
    void outcomeTexts();
    void factoryNumber_data();
    void factoryNumber();
    void controlCentreIniIsNeverWritten();
    void installedReadsItsOwnIni();
    void unreadableFileSendsNothing_data();
    void unreadableFileSendsNothing();
    void storedChoiceWins();
    void oneBlockFillsTheBar();
    void clicksDuringAWriteAreDropped();
    void failedPortIsNotRetriedOnFocusChange();
    void enterWritesNothing();
    void portBoxShowsADevicePath();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);
    void useUdp(TfBoardFiles &w);
    bool useSerial(TfBoardFiles &w);
    void shortWaits(TfBoardFiles &w);
    void writeCentreIni(int packetPasses, int filePasses);

    // Shared by every test: created and started once in initTestCase, and stopped and freed in
    // cleanupTestCase. Per-test state lives in it only as faults and logs, which init resets.
    cratesim::Simulator *m_sim = nullptr;
    // Recreated by init and deleted by cleanup, so files, "program.ini" and "LoadFiles.ini" never
    // carry over from one test to the next.
    QTemporaryDir *m_dir = nullptr;
    QString m_home;
    // Every box the loader raised through the responder, in order. Write tests usually expect two:
    // index 0 is the confirmation question and index 1 is the result.
    QVector<msg::Box> m_boxes;
    // The reply given to Yes/No questions. Any other box is answered with Ok.
    msg::Answer m_answer = msg::Answer::Yes;
    // Optional hook that the responder calls after recording a box and before answering it. It
    // runs while the loader waits on that box, so a test can read the window mid-transfer or
    // schedule events from it.
    std::function<void(const msg::Box &)> m_onBox;
};

// The crate that file writes target. The factory-number tests use the other crate, "100001", which
// is the one reached as the local crate.
static const QByteArray kCrate = "100002";

void TstFileloader::initTestCase()
{
    // The simulator starts its own thread, so anything it relies on must exist before start() is
    // called.
    testkit::makeGestureManager();   // before the simulator's thread
    m_sim = new cratesim::Simulator;
    QString err;
    // Port 0 is not used as a fixed number: tests read the actual UDP port back with udpPort(0)
    // and the terminal path with ptyPath(0). The fixed seed keeps the simulator's behaviour
    // repeatable between runs.
    QVERIFY2(m_sim->loadScenario(R"({"seed":7,"networks":[{"name":"N","address":"127.0.0.2","port":0,"pty":true,
        "crates":[{"serial":"100001"},{"serial":"100002"}]}]})",
                                 &err),
             qPrintable(err));
    QVERIFY2(m_sim->start(&err), qPrintable(err));
}

void TstFileloader::cleanupTestCase()
{
    m_sim->stop();
    delete m_sim;
}

void TstFileloader::init()
{
    // Program folder is <tmp>/loader, and writeCentreIni puts "program.ini" one level above it in
    // <tmp>. This is the layout the loader reads its pass counts from.
    m_dir = new QTemporaryDir;
    m_home = m_dir->filePath("loader");
    QDir().mkpath(m_home);
    setProgramFolder(m_home);
    m_boxes.clear();
    m_answer = msg::Answer::Yes;
    m_onBox = nullptr;
    // Returning an answer instead of showing a real box lets a click finish without user input.
    // Yes/No boxes get m_answer and every other box gets Ok.
    msg::setResponder([this](const msg::Box &b) {
        m_boxes << b;
        if (m_onBox)
            m_onBox(b);
        return b.buttons == msg::Buttons::YesNo ? m_answer : msg::Answer::Ok;
    });
    // Both crates are reset, because a test may leave a fault such as silence or an "always" error
    // reply on either of them.
    for (const QByteArray &s : {QByteArray("100001"), kCrate}) {
        m_sim->setFaults(s, cratesim::Faults());
        m_sim->clearLog(s);
    }
}

void TstFileloader::cleanup()
{
    // The responder captures this object. It is cleared before the folder goes so that no later
    // box reaches a finished test.
    msg::setResponder({});
    delete m_dir;
}

QString TstFileloader::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir->filePath(name);
    QFile f(path);
    // The open result is not checked. The tests that pass a path which cannot be read use
    // unreadableFileSendsNothing, not this helper.
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

void TstFileloader::writeCentreIni(int packetPasses, int filePasses)
{
    QFile f(m_dir->filePath("program.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // CRLF line ends and Latin-1 bytes. SendPacket/PassCount sets how many passes one packet gets,
    // as the request counts below confirm. For example, writeCentreIni(3, 4) yields exactly 3
    // Block requests when every pass fails.
    f.write(QStringLiteral("[SendPacket]\r\nPassCount=%1\r\n[SendFile]\r\nPassCount=%2\r\n")
                .arg(packetPasses)
                .arg(filePasses)
                .toLatin1());
}

void TstFileloader::useUdp(TfBoardFiles &w)
{
    // The port spin box is set before the address. The address edit re-applies the target at once,
    // so the target then has both values.
    w.RxSpinEdit4->setValue(m_sim->udpPort(0));
    w.panel.Edit3->setText(m_sim->udpAddress(0).toString());
}

bool TstFileloader::useSerial(TfBoardFiles &w)
{
    // The port name must be in the combo before the serial radio button is clicked, because the
    // click is what opens the port. The return value reports whether that open succeeded.
    w.ComboBox1->setEditText(m_sim->ptyPath(0));
    w.RadioButton1->click();
    return w.serial().isOpen();
}

void TstFileloader::shortWaits(TfBoardFiles &w)
{
    crateproto::LinkOptions o = w.link().options();
    // The loader's own wait after the last block is 1000 ms, as lastBlockWaitIsOneSecond measures.
    // 20 ms keeps the transfer tests fast.
    o.lastBlockWaitMs = 20;
    w.link().setOptions(o);
}

static QByteArray pattern(int n, int seed)
{
    QByteArray b(n, 0);
    // 13 is odd, so 13*i covers all 256 byte values within each 256 bytes. The (i >> 9) term
    // shifts the sequence by one every 512 bytes, so blocks taken from different places differ.
    // For example, with seed 1, byte 0 is 1 and byte 512 is 2.
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 13 + seed + (i >> 9)) & 0xFF);
    return b;
}

void TstFileloader::startsOnEthernetWithoutStoredState()
{
    TfBoardFiles w;
    // With no "LoadFiles.ini" in the fresh program folder, the window starts on Ethernet with an
    // empty address. It therefore shows the invalid-address warning and disables every write
    // button and the port box.
    QVERIFY(w.RadioButton2->isChecked());
    QVERIFY(!w.RadioButton1->isChecked());
    QCOMPARE(w.panel.Button1->text(), QString("Задайте правильный IP адрес!"));
    QVERIFY(w.button1Warning());
    QVERIFY(w.panel.Button1->styleSheet().contains("red"));
    QVERIFY(!w.panel.Button2->isEnabled());
    QVERIFY(!w.panel.Button3->isEnabled());
    QVERIFY(!w.panel.Button4->isEnabled());
    QVERIFY(!w.ComboBox1->isEnabled());
    QCOMPARE(w.RxSpinEdit4->value(), 45679);
    QCOMPARE(w.ComboBox1->currentText(), QString("COM1"));
}

void TstFileloader::redButtonDoesNothing()
{
    TfBoardFiles w;
    // Button1 is forced on while it still shows a warning. The click must raise no box and send
    // nothing, so the warning state, not the enabled flag, blocks the write.
    w.panel.Edit1->setText("123456");
    w.panel.Button1->setEnabled(true);
    w.panel.Button1->click();
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(m_sim->requestCount("100001"), 0);
}

void TstFileloader::addressChoice_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("caption");
    QTest::newRow("plain") << "127.0.0.2"
                           << "Записать заводской номер в крейт с IP=127.0.0.2";
    QTest::newRow("blanks in fields") << " 127. 0 .0 .2 "
                                      << "Записать заводской номер в крейт с IP=127. 0 .0 .2";
    // Invalid rows: a field above 255, only three fields, a letter, and an empty field between
    // dots.
    QTest::newRow("256") << "10.0.0.256"
                         << "Задайте правильный IP адрес!";
    QTest::newRow("three fields") << "10.0.0"
                                  << "Задайте правильный IP адрес!";
    QTest::newRow("letters") << "10.0.x.1"
                             << "Задайте правильный IP адрес!";
    QTest::newRow("empty field") << "10..0.1"
                                 << "Задайте правильный IP адрес!";
}

void TstFileloader::addressChoice()
{
    QFETCH(QString, typed);
    QFETCH(QString, caption);
    TfBoardFiles w;
    w.panel.Edit3->setText(typed);   // re-applied at once, no click
    QCOMPARE(w.panel.Button1->text(), caption);
    const bool valid = !caption.startsWith("Задайте");
    QCOMPARE(w.button1Warning(), !valid);
    QCOMPARE(w.panel.Button2->isEnabled(), valid);
    QCOMPARE(w.panel.Button4->isEnabled(), valid);
    if (valid) {
        QCOMPARE(w.udp().target().host, QString("127.0.0.2").left(typed.contains("10.") ? 0 : 9));
        // Changing the port spin box alone updates the target, so no click is needed.
        w.RxSpinEdit4->setValue(1234);
        QCOMPARE(w.udp().target().port, quint16(1234));
    }
}

void TstFileloader::serialPortThatCannotOpen()
{
    TfBoardFiles w;
    w.ComboBox1->setEditText(m_dir->filePath("no-such-tty"));
    w.RadioButton1->click();
    // Exactly one error box appears for the failed open, and Button1 switches to the port-not-open
    // warning.
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].icon, msg::Icon::Error);
    QCOMPARE(w.panel.Button1->text(), QString("Не открыт COM-порт!"));
    QVERIFY(w.button1Warning());
    QVERIFY(!w.panel.Button3->isEnabled());
    // The same window opens a port that exists.
    QVERIFY(useSerial(w));
    QCOMPARE(w.panel.Button1->text(), QString("Записать заводской номер в локальный крейт"));
    QVERIFY(!w.button1Warning());
    QVERIFY(w.panel.Button3->isEnabled());
    // Ethernet again closes the port.
    w.RadioButton2->click();
    // Switching back to Ethernet closes the serial port rather than leaving it held.
    QVERIFY(!w.serial().isOpen());
}

void TstFileloader::filesArriveByteForByte_data()
{
    QTest::addColumn<bool>("serial");
    QTest::addColumn<int>("kind");
    // For kind 5 the "size" column is the length of the transitions file (5 bytes). The crate
    // receives 20 bytes, because the loader packs both files and the spin-box value into one
    // transfer.
    QTest::addColumn<int>("size");   // of the file (the transitions file for kind 5)
    QTest::addColumn<int>("sent");   // bytes expected in the crate
    for (bool serial : {false, true}) {
        const char *t = serial ? "pty" : "udp";
        QTest::addRow("%s: .bin of 210000 whole", t) << serial << 4 << 210000 << 210000;
        // A .bin longer than 220000 bytes is cut to its first 220000. 210000 fits whole.
        QTest::addRow("%s: .bin of 230000 cut to 220000", t) << serial << 4 << 230000 << 220000;
        QTest::addRow("%s: .mem of 3000", t) << serial << 3 << 3000 << 3000;
        QTest::addRow("%s: debug automaton example", t) << serial << 5 << 5 << 20;
    }
}

void TstFileloader::filesArriveByteForByte()
{
    QFETCH(bool, serial);
    QFETCH(int, kind);
    QFETCH(int, size);
    QFETCH(int, sent);
    TfBoardFiles w;
    shortWaits(w);
    if (serial)
        QVERIFY(useSerial(w));
    else
        useUdp(w);
    w.panel.Edit2->setText(QString::fromLatin1(kCrate));
    QByteArray expected;
    if (kind == 5) {
        // Kind 5 takes two files and RxSpinEdit1. The 20 expected bytes are compared whole, so
        // their layout is fixed by this test.
        w.panel.FilenameEdit2->setFileName(writeFile("t.aut", QByteArray::fromHex("1112131415")));
        w.panel.FilenameEdit3->setFileName(writeFile("f.end", QByteArray::fromHex("212223")));
        w.panel.RxSpinEdit1->setValue(2);
        expected = QByteArray::fromHex("0a000000020106000000111213141500212223"
                                       "00");
        w.panel.Button3->click();
    } else {
        const QByteArray content = pattern(size, kind);
        expected = content.left(sent);
        (kind == 4 ? w.panel.FilenameEdit1 : w.panel.FilenameEdit4)->setFileName(writeFile("f", content));
        (kind == 4 ? w.panel.Button2 : w.panel.Button4)->click();
    }
    // Two boxes: the confirmation answered Yes, then the result. A .mem file adds a second line
    // about the program loading later.
    QCOMPARE(m_boxes.size(), 2);
    QCOMPARE(m_boxes[1].text, kind == 3 ? QString("Данные записаны.\r\nПрограмма будет загружена через 10-20с.")
                                        : QString("Данные записаны."));
    QCOMPARE(m_boxes[1].caption, QString("Готово"));
    const QList<cratesim::StoredFile> files = m_sim->files(kCrate, kind);
    QCOMPARE(files.size(), 1);
    QCOMPARE(files[0].data.size(), sent);
    QVERIFY(files[0].data == expected);
    // Each stored file begins at address 0 and arrives as exactly one file for that kind.
    QCOMPARE(files[0].address, quint32(0));
    // After the result box the window is enabled again, the progress bar is back at 0, and both
    // status panels are empty.
    QVERIFY(w.isEnabled());
    QCOMPARE(w.panel.ProgressBar1->value(), 0);
    QVERIFY(w.statusText(0).isEmpty());
    QVERIFY(w.statusText(1).isEmpty());
}

void TstFileloader::statusBarDuringTransfer()
{
    TfBoardFiles w;
    shortWaits(w);
    useUdp(w);
    w.panel.Edit2->setText(QString::fromLatin1(kCrate));
    w.panel.FilenameEdit4->setFileName(writeFile("p.mem", pattern(1000, 3)));
    QString panel0, panel1;
    int progressMax = -1;
    bool enabledMeanwhile = true;
    // The panels are read when the success box appears, because by the time the click returns they
    // have already been cleared.
    m_onBox = [&](const msg::Box &b) {
        if (b.caption == "Готово") {
            panel0 = w.statusText(0);
            panel1 = w.statusText(1);
            progressMax = w.panel.ProgressBar1->maximum();
        }
    };
    // The window is sampled at every step of the progress bar. enabledMeanwhile stays true only if
    // the window was enabled at every step, so the check below requires it to be disabled
    // throughout.
    QObject::connect(w.panel.ProgressBar1, &QProgressBar::valueChanged, this,
                     [&](int) { enabledMeanwhile = enabledMeanwhile && w.isEnabled(); });
    w.panel.Button4->click();
    QCOMPARE(panel0, QString(" Запись программного файла..."));
    // The second status panel holds two digits, a colon and two digits.
    QVERIFY2(QRegularExpression("^\\d\\d:\\d\\d$").match(panel1).hasMatch(), qPrintable(panel1));
    // 1000 bytes in blocks of at most 128 give ceil(1000/128) = 8 blocks. The bar's maximum is the
    // last block index, 7.
    QCOMPARE(progressMax, 7);   // 8 blocks
    QVERIFY(!enabledMeanwhile);
}

void TstFileloader::lastBlockWaitIsOneSecond()
{
    TfBoardFiles w;   // the loader's own wait, not shortened
    useUdp(w);
    w.panel.Edit2->setText(QString::fromLatin1(kCrate));
    w.panel.FilenameEdit1->setFileName(writeFile("a.bin", pattern(100, 1)));
    QElapsedTimer t;
    t.start();
    w.panel.Button2->click();
    const qint64 ms = t.elapsed();
    QCOMPARE(m_boxes.last().text, QString("Данные записаны."));
    // The upper bound allows for the small transfer itself on top of the unshortened 1000 ms wait.
    QVERIFY2(ms >= 1000 && ms < 1900, qPrintable(QString::number(ms)));
}

void TstFileloader::romWriteErrorOnEveryPass()
{
    writeCentreIni(3, 4);
    TfBoardFiles w;
    shortWaits(w);
    useUdp(w);
    cratesim::Faults f;
    f.errorCode = 5;
    f.errorCommand = crateproto::code(crateproto::Command::Block);
    // errorCount -1 makes every Block request fail with code 5. With PassCount 3 that gives three
    // failed passes, then the ROM-write error box and no stored file.
    f.errorCount = -1;
    m_sim->setFaults(kCrate, f);
    w.panel.Edit2->setText(QString::fromLatin1(kCrate));
    w.panel.FilenameEdit1->setFileName(writeFile("a.bin", pattern(1000, 1)));
    w.panel.Button2->click();
    QCOMPARE(m_boxes.size(), 2);
    QCOMPARE(m_boxes[1].text, QString("Ошибка записи файла в ПЗУ платы."));
    QCOMPARE(m_boxes[1].caption, QString("Ошибка"));
    QCOMPARE(m_boxes[1].icon, msg::Icon::Error);
    QVERIFY(m_sim->files(kCrate, crateproto::TransferKind::MainAutomata).isEmpty());
    // Every pass of the one SendPacket got the error reply; no further attempt followed.
    QCOMPARE(m_sim->requestCount(kCrate, crateproto::Command::Block), 3);
}

void TstFileloader::singleRomWriteErrorOnlyRepeats()
{
    TfBoardFiles w;
    shortWaits(w);
    useUdp(w);
    cratesim::Faults f;
    f.errorCode = 5;
    f.errorCommand = crateproto::code(crateproto::Command::Block);
    // Only one Block request fails. That block is sent again on the next pass and the whole file
    // still arrives unchanged.
    f.errorCount = 1;
    m_sim->setFaults(kCrate, f);
    const QByteArray content = pattern(1000, 9);
    w.panel.Edit2->setText(QString::fromLatin1(kCrate));
    w.panel.FilenameEdit1->setFileName(writeFile("a.bin", content));
    w.panel.Button2->click();
    QCOMPARE(m_boxes.last().text, QString("Данные записаны."));
    QCOMPARE(m_sim->files(kCrate, crateproto::TransferKind::MainAutomata).size(), 1);
    QVERIFY(m_sim->files(kCrate, crateproto::TransferKind::MainAutomata)[0].data == content);
    QCOMPARE(m_sim->requestCount(kCrate, crateproto::Command::Block), 7 + 1);   // blocks 0..6, one of them twice
}

// The loader's own words for each way a transfer ends.
void TstFileloader::outcomeTexts_data()
{
    using crateproto::TransferKind;
    using crateproto::TransferOutcome;
    QTest::addColumn<TransferOutcome>("outcome");
    QTest::addColumn<TransferKind>("kind");
    QTest::addColumn<QString>("text");   // empty: nothing is shown
    QTest::addColumn<QString>("caption");
    QTest::addColumn<msg::Icon>("icon");
    QTest::newRow("automata written") << TransferOutcome::Done << TransferKind::MainAutomata << "Данные записаны."
                                      << "Готово" << msg::Icon::None;
    QTest::newRow("program written") << TransferOutcome::Done << TransferKind::Program
                                     << "Данные записаны.\r\nПрограмма будет загружена через 10-20с."
                                     << "Готово" << msg::Icon::None;
    QTest::newRow("no exchange") << TransferOutcome::NoLink << TransferKind::Program << "Нет обмена по RS-232."
                                 << "Ошибка" << msg::Icon::Error;
    QTest::newRow("too many errors") << TransferOutcome::TooManyErrors << TransferKind::DebugAutomaton
                                     << "Много ошибок по RS-232. Данные не записаны."
                                     << "Ошибка" << msg::Icon::Error;
    QTest::newRow("bad file checksum") << TransferOutcome::BadFileChecksum << TransferKind::Program
                                       << "Неверная контрольная сумма файла."
                                       << "Ошибка" << msg::Icon::Error;
    QTest::newRow("ROM write error") << TransferOutcome::RomWriteError << TransferKind::Program
                                     << "Ошибка записи файла в ПЗУ платы."
                                     << "Ошибка" << msg::Icon::Error;
    QTest::newRow("exception") << TransferOutcome::Exception << TransferKind::Program << "Неизвестное сообщение"
                               << "SendFile" << msg::Icon::None;
    QTest::newRow("stopped") << TransferOutcome::Aborted << TransferKind::Program << ""
                             << "" << msg::Icon::None;
}

void TstFileloader::outcomeTexts()
{
    QFETCH(crateproto::TransferOutcome, outcome);
    QFETCH(crateproto::TransferKind, kind);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    QFETCH(msg::Icon, icon);
    // outcomeMessage is static, so the mapping is checked without a window or a link. An empty
    // optional means no box, which is the Aborted case.
    const auto box = TfBoardFiles::outcomeMessage(crateproto::TransferReport{outcome, QString(), 0}, kind);
    QCOMPARE(box.has_value(), !text.isEmpty());
    // value_or supplies an empty Box when no box is produced, so the three compares still run and
    // expect empty text, caption and no icon.
    QCOMPARE(box.value_or(msg::Box{}).text, text);
    QCOMPARE(box.value_or(msg::Box{}).caption, caption);
    QCOMPARE(box.value_or(msg::Box{}).icon, icon);
}

void TstFileloader::noAnswerToHeader()
{
    // One pass per packet. A crate that stays silent must cost a single transfer header and no
    // retry.
    writeCentreIni(1, 2);
    TfBoardFiles w;
    useUdp(w);
    cratesim::Faults f;
    f.silent = true;
    m_sim->setFaults(kCrate, f);
    w.panel.Edit2->setText(QString::fromLatin1(kCrate));
    w.panel.FilenameEdit4->setFileName(writeFile("p.mem", "abc"));
    QElapsedTimer t;
    t.start();
    w.panel.Button4->click();
    QCOMPARE(m_boxes.last().text, QString("Нет обмена по RS-232."));
    QCOMPARE(m_boxes.last().icon, msg::Icon::Error);
    // A time-out ends the transfer at once: one header, one pass of 1000 ms.
    QCOMPARE(m_sim->requestCount(kCrate, crateproto::Command::TransferHeader), 1);
    // The bound leaves room for one 1000 ms time-out but not a second one.
    QVERIFY2(t.elapsed() < 1800, qPrintable(QString::number(t.elapsed())));
}

void TstFileloader::factoryNumber_data()
{
    QTest::addColumn<bool>("serial");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("refused");
    QTest::newRow("udp") << false << false << false;
    QTest::newRow("pty") << true << false << false;
    QTest::newRow("udp, no answer") << false << true << false;
    QTest::newRow("udp, every pass answered with an error") << false << false << true;
    QTest::newRow("pty, every pass answered with an error") << true << false << true;
}

void TstFileloader::factoryNumber()
{
    QFETCH(bool, serial);
    QFETCH(bool, silent);
    QFETCH(bool, refused);
    // Two passes per packet, so a crate that never answers or always refuses receives exactly two
    // factory-number requests.
    writeCentreIni(2, 4);
    TfBoardFiles w;
    if (serial)
        QVERIFY(useSerial(w));
    else
        useUdp(w);
    if (silent) {
        cratesim::Faults f;
        f.silent = true;
        m_sim->setFaults("100001", f);
    }
    if (refused)
        QVERIFY(m_sim
                    ->command(QStringLiteral("error 100001 2 %1 always")
                                  .arg(crateproto::code(crateproto::Command::FactoryNumber)))
                    .startsWith("ok"));
    w.panel.Edit1->setText("654321");
    w.panel.Button1->click();
    QCOMPARE(m_boxes.size(), 2);
    // The factory number goes to the local crate, so the question names no crate number.
    QCOMPARE(m_boxes[0].text, QString("Записать заводской номер в локальный крейт?"));
    if (silent || refused) {
        QCOMPARE(m_boxes[1].text, QString("Не удалось прописать."));
        QCOMPARE(m_boxes[1].icon, msg::Icon::Error);
        QCOMPARE(m_sim->requestCount("100001", crateproto::Command::FactoryNumber),
                 2);                          // SendPacket/PassCount of ../program.ini
        QVERIFY(m_sim->hasCrate("100001"));   // the crate keeps its number
        QVERIFY(!m_sim->hasCrate("654321"));
    } else {
        QCOMPARE(m_boxes[1].text, QString("Заводской номер записан."));
        QCOMPARE(m_boxes[1].caption, QString("Готово"));
        const cratesim::CrateLog log = m_sim->log("654321");
        QCOMPARE(log.factoryNumbers.size(), 1);
        QCOMPARE(log.factoryNumbers[0], QByteArray("654321"));
        QCOMPARE(log.requests.size(), 1);
        // The request is addressed to "000000" rather than to the crate's own number.
        QCOMPARE(log.requests[0].destination, QByteArray("000000"));
        QCOMPARE(log.requests[0].packetNumber, 0xFFFFFC02u);   // first frame of the window
        // The crate now answers to the new number; give it its own back.
        w.panel.Edit1->setText("100001");
        w.panel.Button1->click();
        QCOMPARE(m_boxes.last().text, QString("Заводской номер записан."));
        QVERIFY(m_sim->hasCrate("100001"));
    }
}

void TstFileloader::controlCentreIniIsNeverWritten()
{
    {
        TfBoardFiles w;
        useUdp(w);
        w.panel.Edit1->setText("100001");
        w.panel.Button1->click();
    }
    QVERIFY(!QFile::exists(m_dir->filePath("program.ini")));
    writeCentreIni(3, 4);
    // The exact bytes are taken before a full file write so that any rewrite of the file, even
    // with equal values, shows up in the compare.
    const QByteArray before = [this] {
        QFile f(m_dir->filePath("program.ini"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    {
        TfBoardFiles w;
        shortWaits(w);
        useUdp(w);
        w.panel.Edit2->setText(QString::fromLatin1(kCrate));
        w.panel.FilenameEdit1->setFileName(writeFile("a.bin", "xyz"));
        w.panel.Button2->click();
        QCOMPARE(m_boxes.last().text, QString("Данные записаны."));
    }
    QFile f(m_dir->filePath("program.ini"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    // The loader keeps its own state in "LoadFiles.ini" inside the program folder instead.
    QVERIFY(QFile::exists(programFile("LoadFiles.ini")));
}

// Installed (/usr/bin with /usr/share/veltras8 beside it), every program uses the user's
// data folder, and the loader takes its passes from that folder's "program.ini", not from
// the one above it. This program, copied into a scratch installation, runs this test there.
void TstFileloader::installedReadsItsOwnIni()
{
    // In a normal run there is no installed share folder. The test then builds a scratch usr/bin
    // and usr/share tree, copies this executable into it, and runs only this test there. The
    // outcome is judged by the child's exit code and its PASS line.
    if (installedShareFolder().isEmpty()) {
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath("usr/bin")) && QDir().mkpath(root.filePath("usr/share/veltras8")));
        const QString exe = root.filePath("usr/bin/tst_fileloader");
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), exe));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // VELTRAS_HOME is removed and XDG_DATA_HOME is pointed into the scratch tree, so the
        // child's program folder is derived from its install location alone. The offscreen
        // platform lets it run without a display.
        env.remove("VELTRAS_HOME");
        env.insert("XDG_DATA_HOME", root.filePath("data"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(exe, {"installedReadsItsOwnIni"});
        QVERIFY(p.waitForFinished(60000));
        const QByteArray out = p.readAll();
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, out.constData());
        QVERIFY2(out.contains("PASS   : TstFileloader::installedReadsItsOwnIni()"), out.constData());
        return;
    }
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    QVERIFY(!data.isEmpty());
    // Inside the child, the empty argument makes the program folder resolve from the installation
    // to a subfolder of XDG_DATA_HOME, as the next compare checks.
    initProgramFolder({});
    QCOMPARE(programFolder(), QDir(data).filePath("veltras8"));
    auto writeIni = [](const QString &path, int passes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[SendPacket]\r\nPassCount=%1\r\n").arg(passes).toLatin1());
    };
    // Different pass counts in the two candidate files: 2 in the program's own folder and 5 in the
    // folder above it. The two factory-number requests counted below show which one was read.
    writeIni(QDir(data).filePath("veltras8/program.ini"), 2);
    writeIni(QDir(data).filePath("program.ini"), 5);
    QVERIFY(
        m_sim
            ->command(
                QStringLiteral("error 100001 2 %1 always").arg(crateproto::code(crateproto::Command::FactoryNumber)))
            .startsWith("ok"));
    TfBoardFiles w;
    useUdp(w);
    w.panel.Edit1->setText("654321");
    w.panel.Button1->click();
    QCOMPARE(m_boxes.last().text, QString("Не удалось прописать."));
    QCOMPARE(m_sim->requestCount("100001", crateproto::Command::FactoryNumber), 2);
    QCOMPARE(TfBoardFiles::controlCentreIni(), QDir(data).filePath("veltras8/program.ini"));
}

void TstFileloader::unreadableFileSendsNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("missing") << "missing";
    QTest::newRow("empty") << "empty";
    QTest::newRow("a folder") << "folder";
}

void TstFileloader::unreadableFileSendsNothing()
{
    QFETCH(QString, how);
    TfBoardFiles w;
    useUdp(w);
    w.panel.Edit2->setText(QString::fromLatin1(kCrate));
    // Three cases: a path that does not exist, a file of zero bytes, and the temporary folder
    // itself. Each must end in an error box after the confirmation, with no request sent to the
    // crate.
    const QString path = how == "missing" ? m_dir->filePath("nope.mem")
                         : how == "empty" ? writeFile("e.mem", QByteArray())
                                          : m_dir->path();
    w.panel.FilenameEdit4->setFileName(path);
    w.panel.Button4->click();
    QCOMPARE(m_boxes.size(), 2);
    QCOMPARE(m_boxes[1].icon, msg::Icon::Error);
    QCOMPARE(m_sim->requestCount(kCrate), 0);
    QVERIFY(w.statusText(0).isEmpty());
}

void TstFileloader::storedChoiceWins()
{
    {
        TfBoardFiles w;
        QVERIFY(useSerial(w));
        w.panel.Edit2->setText("100002");
        w.RxSpinEdit4->setValue(5000);
        // Closing the window stores its choices in "LoadFiles.ini". The checked states are written
        // as the strings "True" and "False".
        w.close();
    }
    const IniFile ini(programFile("LoadFiles.ini"), true);
    QCOMPARE(ini.value("TfBoardFiles", "RadioButton1_Checked"), QString("True"));
    QCOMPARE(ini.value("TfBoardFiles", "RadioButton2_Checked"), QString("False"));
    // A new window restores the serial choice and reopens the stored port by itself, together with
    // the crate number and the UDP port.
    TfBoardFiles again;
    QVERIFY(again.RadioButton1->isChecked());
    QVERIFY(again.serial().isOpen());
    QCOMPARE(again.serial().portName(), m_sim->ptyPath(0));
    QCOMPARE(again.panel.Edit2->text(), QString("100002"));
    QCOMPARE(again.RxSpinEdit4->value(), 5000);
    QCOMPARE(again.panel.Button1->text(), QString("Записать заводской номер в локальный крейт"));
}

// A transfer of one block (128 bytes or less) shows a bar that fills, not a busy animation.
void TstFileloader::oneBlockFillsTheBar()
{
    TfBoardFiles w;
    shortWaits(w);
    useUdp(w);
    w.panel.Edit2->setText(QString::fromLatin1(kCrate));
    w.panel.FilenameEdit4->setFileName(writeFile("tiny.mem", pattern(20, 5)));
    int lowestMax = INT_MAX, highestValue = 0;
    // The lowest maximum and the highest value are tracked over every change. This shows the bar
    // never became a busy bar (maximum 0) and that it reached full.
    QObject::connect(w.panel.ProgressBar1, &QProgressBar::valueChanged, this, [&](int v) {
        lowestMax = qMin(lowestMax, w.panel.ProgressBar1->maximum());
        highestValue = qMax(highestValue, v);
    });
    w.panel.Button4->click();
    // Only the first line is compared, because a .mem write adds a second line to the success
    // text.
    QCOMPARE(m_boxes.last().text.section("\r\n", 0, 0), QString("Данные записаны."));
    QCOMPARE(lowestMax, 1);
    QCOMPARE(highestValue, 1);
    QCOMPARE(w.panel.ProgressBar1->value(), 0);
}

// Clicks on a write button made while a transfer runs are dropped, not replayed after it.
void TstFileloader::clicksDuringAWriteAreDropped()
{
    TfBoardFiles w;
    useUdp(w);
    // The window is shown because the queued clicks are real input events and need a visible
    // button to land on.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.panel.Edit2->setText(QString::fromLatin1(kCrate));
    w.panel.FilenameEdit4->setFileName(writeFile("p.mem", pattern(6000, 9)));
    int queued = 0;
    // Only the first Yes/No box schedules clicks. 50 ms after it is answered, the transfer of 6000
    // bytes is still running, since the 1000 ms last-block wait is not shortened.
    m_onBox = [&](const msg::Box &b) {
        if (b.buttons != msg::Buttons::YesNo || queued)
            return;
        // The transfer starts once this confirmation is answered; the clicks arrive during it.
        QTimer::singleShot(50, &w, [&] {
            bl2test::queueClick(w.panel.Button4);
            bl2test::queueClick(w.panel.Button4);
            queued = 2;
        });
    };
    QTest::mouseClick(w.panel.Button4, Qt::LeftButton);
    QCOMPARE(queued, 2);
    // This waits long enough for any replayed click to have started a second write, which would
    // add a header and a second question.
    QTest::qWait(1500);
    QCOMPARE(m_sim->requestCount(kCrate, crateproto::Command::TransferHeader), 1);   // one transfer header: one write
    int asked = 0;
    for (const msg::Box &b : m_boxes)
        asked += b.buttons == msg::Buttons::YesNo;
    QCOMPARE(asked, 1);
}

// A port that cannot be opened is reported once, not again on every change of focus.
void TstFileloader::failedPortIsNotRetriedOnFocusChange()
{
    TfBoardFiles w;
    w.ComboBox1->setEditText(m_dir->filePath("no-such-port"));
    w.RadioButton1->click();
    QCOMPARE(m_boxes.size(), 1);
    // Finishing the edit with the same failed name must not try the port again or add a box.
    emit w.ComboBox1->lineEdit()->editingFinished();
    emit w.ComboBox1->lineEdit()->editingFinished();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(w.panel.Button1->text(), QString("Не открыт COM-порт!"));
    // Another name typed is tried.
    w.ComboBox1->setEditText(m_dir->filePath("other-port"));
    emit w.ComboBox1->lineEdit()->editingFinished();
    QCOMPARE(m_boxes.size(), 2);
}

// The last two tests are defined after the moc include. That still works because the class's slot
// list already declares them.
QTEST_MAIN(TstFileloader)
#include "tst_fileloader.moc"

// Enter pressed out of habit writes nothing into a crate: no write button is the window's
// default, and the question before a write answers "Нет" to Enter. Real boxes here (no
// responder): Enter goes to whatever modal box is open.
void TstFileloader::enterWritesNothing()
{
    writeCentreIni(2, 4);
    TfBoardFiles w;
    QVERIFY(useSerial(w));
    w.panel.Edit1->setText("123456");   // as restored from "LoadFiles.ini"
    w.panel.Edit2->setText(QString::fromLatin1(kCrate));
    const qsizetype filesBefore = m_sim->files(kCrate).size();
    for (QPushButton *b : {w.panel.Button1, w.panel.Button2, w.panel.Button3, w.panel.Button4})
        QVERIFY2(!b->isDefault() && !b->autoDefault(), qPrintable(b->text()));
    // The responder is removed so that real message boxes appear. The timer below then presses
    // Return on whatever modal widget is open every 100 ms and records the text of each message
    // box.
    msg::setResponder({});
    QStringList boxes;
    QTimer enter;
    enter.setInterval(100);
    connect(&enter, &QTimer::timeout, [&] {
        if (QWidget *box = QApplication::activeModalWidget()) {
            if (auto *mb = qobject_cast<QMessageBox *>(box))
                boxes << mb->text();
            QTest::keyClick(box, Qt::Key_Return);
        }
    });
    enter.start();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.panel.Edit1->setFocus();
    // Enter in the factory-number edit must not open any box, and no box means no write was
    // started.
    QTest::keyClick(w.panel.Edit1, Qt::Key_Return);
    QTest::qWait(300);
    QCOMPARE(boxes, QStringList());   // no write was started
    // The question itself: Enter answers No.
    w.panel.Button1->click();
    QCOMPARE(boxes, QStringList{QString("Записать заводской номер в локальный крейт?")});
    w.panel.FilenameEdit4->setFileName(writeFile("prog.mem", pattern(300, 1)));
    w.panel.Button4->click();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.last(), QString("Записать программу в крейт №%1?").arg(QString::fromLatin1(kCrate)));
    enter.stop();
    const bool renumbered = m_sim->hasCrate("123456");
    // The crate is renumbered back before the assertion, so that a failure here does not leave
    // crate "100001" missing for later tests.
    if (renumbered)   // give the crate its own number back for the other cases
        m_sim->command("serial 123456 100001");
    QVERIFY(!renumbered);
    QVERIFY(m_sim->hasCrate("100001"));
    // The count from before the test is compared, because earlier tests may already have stored
    // files on this crate.
    QCOMPARE(m_sim->files(kCrate).size(), filesBefore);
}

// The port box shows a device path whole, not its tail.
void TstFileloader::portBoxShowsADevicePath()
{
    TfBoardFiles w;
    // A typical pseudo-terminal path. The line edit must fit it and "/dev/ttyUSB0", each with 4 px
    // to spare, once the window is laid out.
    w.ComboBox1->setEditText("/dev/pts/12");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QLineEdit *edit = w.ComboBox1->lineEdit();
    QVERIFY(edit->width() >= edit->fontMetrics().horizontalAdvance("/dev/pts/12") + 4);
    QVERIFY(edit->width() >= edit->fontMetrics().horizontalAdvance("/dev/ttyUSB0") + 4);
}
