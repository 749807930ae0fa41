/*
 * Tests the board file window TfBoardFiles and the access code watcher by setting the window's
 * panel widgets directly and checking the boxes it shows and the requests it posts. init gives
 * each test a fresh temporary program folder and a message responder that records every box and
 * answers Yes/No questions from m_answer, so no dialog ever blocks; cleanup removes both. The
 * window is attached to a link built by recorder(), which only collects posted requests.
 * Data-driven cases cover factory number checks, the size limits per file kind, the debug
 * automaton image layout, unreadable files, loader host parsing, stored settings, the start switch
 * and code matching.
 */
#include "firmware/tfboardfiles.h"
#include "firmware/accesscode.h"

#include "common/filenameedit.h"
#include "common/firmwarefile.h"
#include "common/inifile.h"
#include "common/messages.h"
#include "common/programfolder.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

using namespace common;

class TstFirmware : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void factoryNumber_data();
    void factoryNumber();
    void fileKinds_data();
    void fileKinds();
    void debugAutomatonExample();
    void debugAutomatonPadding_data();
    void debugAutomatonPadding();
    void unreadableFilesPostNothing_data();
    void unreadableFilesPostNothing();
    void withoutLinkNothingIsPosted();
    void loaderHost_data();
    void loaderHost();
    void trayIconFollowsWindow();
    void storedValues();
    void startSwitch_data();
    void startSwitch();
    void accessCode_data();
    void accessCode();
    void accessCodeIsASetting();
    void accessCodeFromKeys();

private:
    // Creates or overwrites name inside the current test's temporary folder and returns the full
    // path, ready to hand to a file name edit.
    QString writeFile(const QString &name, const QByteArray &bytes);
    // Created anew in init and deleted in cleanup; its path is also the program folder, so ini
    // files written by the window land here and disappear with it.
    QTemporaryDir *m_dir = nullptr;
    // Every box the window showed, in order: index 0 is normally the question and index 1 any
    // error that follows it.
    QVector<msg::Box> m_boxes;
    // Only consulted for YesNo boxes; init resets it to Yes, so a test that wants No must set it
    // before clicking.
    msg::Answer m_answer = msg::Answer::Yes;
    // Requests captured by the recorder link, in the order they were posted.
    QVector<TfBoardFiles::Request> m_posted;
    // A device link that records what the window posts.
    devicelink::WindowLink recorder()
    {
        devicelink::WindowLink link;
        // Returns true for each post, so the window sees a working link; the lambda captures this,
        // so the link must not outlive the test object.
        link.post = [this](const devicelink::Request &r) {
            m_posted << r;
            return true;
        };
        return link;
    }
};

void TstFirmware::init()
{
    m_dir = new QTemporaryDir;
    setProgramFolder(m_dir->path());
    m_boxes.clear();
    m_posted.clear();
    m_answer = msg::Answer::Yes;
    // Answers from m_answer at call time, so a change made before a click takes effect for that
    // click; every other kind of box gets Ok.
    msg::setResponder([this](const msg::Box &b) {
        m_boxes << b;
        return b.buttons == msg::Buttons::YesNo ? m_answer : msg::Answer::Ok;
    });
}

void TstFirmware::cleanup()
{
    // The empty responder goes in before the folder is deleted, so nothing left over can call into
    // this test's lambda.
    msg::setResponder({});
    delete m_dir;
}

QString TstFirmware::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir->filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// Bytes depend on both index and seed, so a shifted or truncated copy fails comparison; for seed
// 5, byte 0 is 5 and byte 1 is (7 + 5) & 0xFF = 12, and the i >> 8 term shifts the cycle every 256
// bytes.
static QByteArray pattern(int n, int seed)
{
    QByteArray b(n, 0);
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 7 + seed + (i >> 8)) & 0xFF);
    return b;
}

void TstFirmware::factoryNumber_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("error");   // empty: posted
    QTest::newRow("six digits") << "012345" << true << "";
    // The digit error is only ever expected for six-character input, so the letter, blank and
    // non-ASCII rows all keep length six and no row fails both checks.
    QTest::newRow("five digits") << "12345" << true << "Длина должна быть 6 цифр!";
    QTest::newRow("seven digits") << "1234567" << true << "Длина должна быть 6 цифр!";
    QTest::newRow("empty") << "" << true << "Длина должна быть 6 цифр!";
    QTest::newRow("a letter") << "12a456" << true << "Доступны только цифры!";
    QTest::newRow("a blank") << "12345 " << true << "Доступны только цифры!";
    // A check built on QChar::isDigit alone would accept this character, since it counts any
    // Unicode decimal digit; the row expects it to be refused.
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("12345\u0663") << true << "Доступны только цифры!";
    // The error column is not read here, because the No branch is tested before the error text.
    QTest::newRow("answer No") << "123456" << false << "-";
}

// The question is asked before any check of the typed number, so even empty or malformed input
// first gets the Yes/No box and only a Yes leads on to validation or posting.
void TstFirmware::factoryNumber()
{
    QFETCH(QString, typed);
    QFETCH(bool, yes);
    QFETCH(QString, error);
    TfBoardFiles w;
    w.attach(recorder());
    w.panel.Edit1->setText(typed);
    // Must come before the click, because the responder reads m_answer while the click is being
    // handled.
    m_answer = yes ? msg::Answer::Yes : msg::Answer::No;
    w.panel.Button1->click();
    QVERIFY(m_boxes.size() >= 1);
    QCOMPARE(m_boxes[0].text, QString("Записать заводской номер в локальный крейт?"));
    QCOMPARE(m_boxes[0].caption, QString("Запись зав.№"));
    QCOMPARE(m_boxes[0].icon, msg::Icon::Question);
    if (!yes) {
        QCOMPARE(m_boxes.size(), 1);
        QVERIFY(m_posted.isEmpty());
    } else if (error.isEmpty()) {
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_posted.size(), 1);
        QCOMPARE(m_posted[0].code, devicelink::Rq::WriteSerial);
        QCOMPARE(m_posted[0].targetSerial, typed);
        // Unlike the file sends in fileKinds, writing the factory number leaves the window
        // enabled.
        QVERIFY(w.isEnabled());   // not disabled for this request
    } else {
        QCOMPARE(m_boxes.size(), 2);
        QCOMPARE(m_boxes[1].text, error);
        QCOMPARE(m_boxes[1].icon, msg::Icon::Error);
        QVERIFY(m_posted.isEmpty());
    }
}

// Button 2 sends a .bin as kind 4 cut to 200000 bytes and button 4 a .mem as kind 3 cut to 250000;
// the sent column is the expected image size, for example 210000 gives 200000 and 250001 gives
// 250000, and the question names the crate typed into Edit2.
void TstFirmware::fileKinds_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("sent");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("caption");
    const QString mainQ = "Записать основные автоматы в крейт №123456?";
    const QString progQ = "Записать программу в крейт №123456?";
    QTest::newRow("small .bin") << 2 << "a.bin" << 129 << 4 << 129 << mainQ << "Запись основных автоматов";
    QTest::newRow(".bin of 200000 whole")
        << 2 << "a.bin" << 200000 << 4 << 200000 << mainQ << "Запись основных автоматов";
    QTest::newRow(".bin of 210000 cut") << 2 << "a.bin" << 210000 << 4 << 200000 << mainQ
                                        << "Запись основных автоматов";
    QTest::newRow(".mem of 250000 whole") << 4 << "p.mem" << 250000 << 3 << 250000 << progQ << "Запись программы";
    QTest::newRow(".mem of 250001 cut") << 4 << "p.mem" << 250001 << 3 << 250000 << progQ << "Запись программы";
    QTest::newRow("one-byte program") << 4 << "p.mem" << 1 << 3 << 1 << progQ << "Запись программы";
}

void TstFirmware::fileKinds()
{
    QFETCH(int, button);
    QFETCH(QString, name);
    QFETCH(int, size);
    QFETCH(int, kind);
    QFETCH(int, sent);
    QFETCH(QString, question);
    QFETCH(QString, caption);
    // Seeding with the size gives each row different bytes.
    const QByteArray content = pattern(size, size);
    TfBoardFiles w;
    w.attach(recorder());
    w.show();
    w.panel.Edit2->setText("123456");
    (button == 2 ? w.panel.FilenameEdit1 : w.panel.FilenameEdit4)->setFileName(writeFile(name, content));
    (button == 2 ? w.panel.Button2 : w.panel.Button4)->click();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, question);
    QCOMPARE(m_boxes[0].caption, caption);
    QCOMPARE(m_posted.size(), 1);
    const TfBoardFiles::Request &r = m_posted[0];
    QCOMPARE(r.code, devicelink::Rq::SendFile);
    QCOMPARE(int(r.kind), kind);
    QCOMPARE(r.address, 0u);
    QCOMPARE(r.targetSerial, QString("123456"));
    QCOMPARE(r.image.size(), sent);
    // The image must equal the file's first bytes, so cutting keeps the start of the file and
    // drops the tail.
    QVERIFY(r.image == content.left(sent));
    QVERIFY(!w.isEnabled());   // the link enables it again when the transfer ends

    // A No to the question sends nothing.
    m_posted.clear();
    // The recorder never ends a transfer, so the window is enabled again by hand before testing
    // that a No posts nothing and leaves it enabled.
    m_answer = msg::Answer::No;
    w.setEnabled(true);
    (button == 2 ? w.panel.Button2 : w.panel.Button4)->click();
    QVERIFY(m_posted.isEmpty());
    QVERIFY(w.isEnabled());
}

// Checks the debug automaton image byte for byte, using a 5-byte transitions file, a 3-byte final
// states file and spin values 2 and 1.
void TstFirmware::debugAutomatonExample()
{
    TfBoardFiles w;
    w.attach(recorder());
    w.panel.Edit2->setText("000777");
    // Five bytes is odd, so the image pads this part with one zero byte.
    w.panel.FilenameEdit2->setFileName(writeFile("t.aut", QByteArray::fromHex("1112131415")));
    w.panel.FilenameEdit3->setFileName(writeFile("f.end", QByteArray::fromHex("212223")));
    w.panel.RxSpinEdit1->setValue(2);
    w.panel.RxSpinEdit2->setValue(1);
    w.panel.Button3->click();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, QString("Записать отладочный автомат в крейт №000777?"));
    QCOMPARE(m_boxes[0].caption, QString("Запись отладочного автомата"));
    QCOMPARE(m_posted.size(), 1);
    QCOMPARE(int(m_posted[0].kind), 5);
    QCOMPARE(m_posted[0].image.size(), 20);
    // Layout traced: a little-endian total of padded data, 6 + 4 = 10 (0a 00 00 00); the two spin
    // values 02 01; the padded size of the transitions, 6 (06 00 00 00); then 11..15 plus a pad 00
    // and 21 22 23 plus a pad 00, for 10 + 10 = 20 bytes.
    QCOMPARE(m_posted[0].image.toHex(' '), QByteArray("0a 00 00 00 02 01 06 00 00 00 11 12 13 14 15 00 21 22 23 00"));
}

// At the limit, 199999 is padded up to 200000; over the limit, 200003 and 200001 are first cut to
// 200000 and then need no padding, which shows cutting happens before padding.
void TstFirmware::debugAutomatonPadding_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("e");
    QTest::newRow("both even") << 4 << 2;
    QTest::newRow("both odd") << 1 << 1;
    QTest::newRow("at the limit and odd") << 200000 << 199999;
    QTest::newRow("both over the limit") << 200003 << 200001;
}

void TstFirmware::debugAutomatonPadding()
{
    QFETCH(int, a);
    QFETCH(int, e);
    const QByteArray ta = pattern(a, 1), fe = pattern(e, 2);
    TfBoardFiles w;
    w.attach(recorder());
    w.panel.FilenameEdit2->setFileName(writeFile("t.aut", ta));
    w.panel.FilenameEdit3->setFileName(writeFile("f.end", fe));
    w.panel.Button3->click();
    QCOMPARE(m_posted.size(), 1);
    const QByteArray img = m_posted[0].image;
    // Mirrors the rule under test: cut to 200000, then round up to even, so 1 becomes 2 and 199999
    // becomes 200000.
    const int ra = qMin(a, 200000), re = qMin(e, 200000);
    const quint32 pa = quint32(ra + ra % 2), pe = quint32(re + re % 2);
    QCOMPARE(quint32(img.size()), pa + pe + 10);
    QCOMPARE(qFromLittleEndian<quint32>(img.constData()), pa + pe);
    // A fresh window in a fresh folder has both spin values at 1, since this test never sets them.
    QCOMPARE(int(img[4]), 1);
    QCOMPARE(int(img[5]), 1);
    QCOMPARE(qFromLittleEndian<quint32>(img.constData() + 6), pa);
    // Only the data bytes are compared; the padding bytes after each part are not checked.
    QVERIFY(img.mid(10, ra) == ta.left(ra));
    QVERIFY(img.mid(10 + int(pa), re) == fe.left(re));
}

void TstFirmware::unreadableFilesPostNothing_data()
{
    QTest::addColumn<int>("button");
    // "none" leaves the file name empty, and "ok" writes three readable bytes so that only the
    // other file is at fault.
    QTest::addColumn<QString>("first");   // "missing", "empty", "ok", "none"
    QTest::addColumn<QString>("second");
    QTest::newRow("missing .bin") << 2 << "missing"
                                  << "";
    QTest::newRow("empty .bin") << 2 << "empty"
                                << "";
    QTest::newRow("no file chosen") << 4 << "none"
                                    << "";
    QTest::newRow("empty .mem") << 4 << "empty"
                                << "";
    QTest::newRow("missing transitions") << 3 << "missing"
                                         << "ok";
    QTest::newRow("missing final states") << 3 << "ok"
                                          << "missing";
    QTest::newRow("empty final states") << 3 << "ok"
                                        << "empty";
}

void TstFirmware::unreadableFilesPostNothing()
{
    QFETCH(int, button);
    QFETCH(QString, first);
    QFETCH(QString, second);
    // missing gives a path in the folder that is never created, empty gives a zero-byte file, ok
    // gives a three-byte file and any other value an empty name.
    auto make = [this](const QString &how, const QString &name) {
        if (how == "missing")
            return m_dir->filePath("nope-" + name);
        if (how == "empty")
            return writeFile(name, QByteArray());
        if (how == "ok")
            return writeFile(name, "abc");
        return QString();
    };
    TfBoardFiles w;
    w.attach(recorder());
    if (button == 3) {
        w.panel.FilenameEdit2->setFileName(make(first, "t.aut"));
        w.panel.FilenameEdit3->setFileName(make(second, "f.end"));
        w.panel.Button3->click();
    } else {
        (button == 2 ? w.panel.FilenameEdit1 : w.panel.FilenameEdit4)->setFileName(make(first, "x.bin"));
        (button == 2 ? w.panel.Button2 : w.panel.Button4)->click();
    }
    // Two boxes: the question, answered Yes, then an error, so files are read only after the
    // question has been answered.
    QCOMPARE(m_boxes.size(), 2);
    QCOMPARE(m_boxes[1].icon, msg::Icon::Error);
    QVERIFY2(!m_boxes[1].text.isEmpty(), "an error text");
    QVERIFY(m_posted.isEmpty());
    // Nothing was sent, so the window never disabled itself.
    QVERIFY(w.isEnabled());
}

// Without attach a readable file gets only the question and no error, yet a missing file still
// gets its error, so the file is read even when there is no link to post to.
void TstFirmware::withoutLinkNothingIsPosted()
{
    TfBoardFiles w;
    w.panel.FilenameEdit4->setFileName(writeFile("p.mem", "abc"));
    w.panel.Button4->click();
    QCOMPARE(m_boxes.size(), 1);   // the question only
    QVERIFY(w.isEnabled());
    w.panel.FilenameEdit4->setFileName(m_dir->filePath("missing.mem"));
    w.panel.Button4->click();
    // One box from the first click plus the question and the error from the second.
    QCOMPARE(m_boxes.size(), 3);   // the file is read all the same and its error shown
    QCOMPARE(m_boxes[2].icon, msg::Icon::Error);
}

// A host comes back only for exactly four dot-separated decimal fields of 0 to 255 with no blanks;
// every other input gives an empty string.
void TstFirmware::loaderHost_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("host");
    QTest::newRow("valid") << "10.0.0.7"
                           << "10.0.0.7";
    QTest::newRow("field 256") << "10.0.0.256"
                               << "";
    QTest::newRow("three fields") << "10.0.0"
                                  << "";
    QTest::newRow("five fields") << "10.0.0.1.2"
                                 << "";
    QTest::newRow("blank inside") << "10.0. 0.1"
                                  << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("loopback") << "127.0.0.1"
                              << "127.0.0.1";
}

void TstFirmware::loaderHost()
{
    QFETCH(QString, typed);
    QFETCH(QString, host);
    TfBoardFiles w;
    w.panel.Edit3->setText(typed);
    QCOMPARE(w.loaderHost(), host);
}

// Showing emits false exactly once, and closing ends with true.
void TstFirmware::trayIconFollowsWindow()
{
    TfBoardFiles w;
    QVector<bool> seen;
    connect(&w, &TfBoardFiles::trayIconWanted, this, [&seen](bool v) { seen << v; });
    w.show();
    QCOMPARE(seen, QVector<bool>{false});
    w.close();
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.last(), true);
}

void TstFirmware::storedValues()
{
    const QString bin = writeFile("a.bin", "1"), aut = writeFile("t.aut", "2"), end = writeFile("f.end", "3"),
                  mem = writeFile("p.mem", "4");
    {
        TfBoardFiles w;
        w.show();
        w.panel.FilenameEdit1->setFileName(bin);
        w.panel.FilenameEdit2->setFileName(aut);
        w.panel.FilenameEdit3->setFileName(end);
        w.panel.FilenameEdit4->setFileName(mem);
        w.panel.RxSpinEdit1->setValue(2);
        w.panel.Edit1->setText("111111");
        w.panel.Edit2->setText("222222");
        w.panel.Edit3->setText("127.0.0.9");
        w.close();
    }
    IniFile ini(programFile("Shell.ini"), true);
    QCOMPARE(ini.value("TfBoardFiles", "FilenameEdit4_FileName"), mem);
    QCOMPARE(ini.value("TfBoardFiles", "RxSpinEdit1_Value"), QString("2"));
    QVERIFY(!ini.contains("TfBoardFiles", "Edit1_Text"));
    TfBoardFiles again;
    QCOMPARE(again.panel.FilenameEdit1->fileName(), bin);
    QCOMPARE(again.panel.FilenameEdit2->fileName(), aut);
    QCOMPARE(again.panel.FilenameEdit3->fileName(), end);
    QCOMPARE(again.panel.RxSpinEdit1->value(), 2);
    // RxSpinEdit2 was never set, so the restored window still shows 1 for it.
    QCOMPARE(again.panel.RxSpinEdit2->value(), 1);
    QVERIFY(again.panel.Edit1->text().isEmpty());
    QVERIFY(again.panel.Edit2->text().isEmpty());
    QVERIFY(again.panel.Edit3->text().isEmpty());
}

// Only -d exactly, and only as the first argument after the program name, asks for the window at
// start; the check is case-sensitive.
void TstFirmware::startSwitch_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("shown");
    QTest::newRow("-d first") << QStringList{"controlcentre", "-d"} << true;
    QTest::newRow("-d second") << QStringList{"controlcentre", "-a", "-d"} << false;
    QTest::newRow("none") << QStringList{"controlcentre"} << false;
    QTest::newRow("upper case") << QStringList{"controlcentre", "-D"} << false;
}

void TstFirmware::startSwitch()
{
    QFETCH(QStringList, args);
    QFETCH(bool, shown);
    QCOMPARE(TfBoardFiles::wantedAtStart(args), shown);
}

// Characters outside the code are skipped, a code character in the wrong place breaks the match,
// and after a full match the watcher starts over, so two codes in a row count twice and a trailing
// L alone counts nothing.
void TstFirmware::accessCode_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("matches");
    QTest::newRow("the code") << "Lumox" << 1;
    QTest::newRow("upper case") << "LUMOX" << 0;
    QTest::newRow("other letters between are skipped") << "Lu1m2o3x" << 1;
    QTest::newRow("code letter between breaks it") << "Lumoux" << 0;
    QTest::newRow("after noise") << "xxLumoxL" << 1;
    QTest::newRow("twice") << "LumoxLumox" << 2;
}

void TstFirmware::accessCode()
{
    QFETCH(QString, typed);
    QFETCH(int, matches);
    QWidget window;
    firmware::AccessCodeWatcher watcher(&window, firmware::AccessCodeWatcher::defaultCode());
    int count = 0;
    connect(&watcher, &firmware::AccessCodeWatcher::matched, this, [&count] { ++count; });
    for (QChar c : typed)
        watcher.feed(c);
    QCOMPARE(count, matches);
}

// Without a program.ini, configuredCode gives Lumox and writes no file; a value under
// TfBoardFiles/AccessCode replaces it, and a watcher built without a code uses the configured one,
// so the old code then no longer matches.
void TstFirmware::accessCodeIsASetting()
{
    QCOMPARE(firmware::AccessCodeWatcher::configuredCode(), QString("Lumox"));
    QVERIFY(!QFile::exists(programFile("program.ini")));   // the default is not written out
    IniFile(programFile("program.ini")).writeString("TfBoardFiles", "AccessCode", "Qwerty");
    QCOMPARE(firmware::AccessCodeWatcher::configuredCode(), QString("Qwerty"));
    QWidget window;
    firmware::AccessCodeWatcher watcher(&window);
    int count = 0;
    connect(&watcher, &firmware::AccessCodeWatcher::matched, this, [&count] { ++count; });
    for (QChar c : QString("Lumox"))
        watcher.feed(c);
    QCOMPARE(count, 0);
    for (QChar c : QString("Qwerty"))
        watcher.feed(c);
    QCOMPARE(count, 1);
}

// Real key events typed into a child edit reach the watcher, the match fires on the last letter,
// and the edit still receives every key.
void TstFirmware::accessCodeFromKeys()
{
    QWidget window;
    auto *edit = new QLineEdit(&window);
    // The window is shown, activated and the edit focused so the typed keys follow the same path
    // as in real use.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    edit->setFocus();
    firmware::AccessCodeWatcher watcher(&window, "Lumox");
    int count = 0;
    connect(&watcher, &firmware::AccessCodeWatcher::matched, this, [&count] { ++count; });
    QTest::keyClicks(edit, "Lumo");
    QCOMPARE(count, 0);
    QTest::keyClicks(edit, "x");
    QCOMPARE(count, 1);
    QCOMPARE(edit->text(), QString("Lumox"));   // the control still gets the keys
}

QTEST_MAIN(TstFirmware)
#include "tst_firmware.moc"
