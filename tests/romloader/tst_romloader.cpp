/*
 * Drives the ROM loader's main form against a pseudo-terminal that stands in for the serial port,
 * and checks the exact bytes sent: the file, one kind byte, then a four-byte sum of the file's
 * bytes, lowest byte first. Each test gets an empty temporary program folder. It writes the port's
 * device into the form's ini file before the form is built, because the form reads the setting
 * when it is constructed. Message boxes are recorded instead of shown, so each test can check the
 * error text, or that there was none.
 */
#include "tfmainform.h"
#include "ptyreader.h"
#include "../boardloader2/queuedinput.h"

#include "common/filenameedit.h"
#include "common/inifile.h"
#include "common/messages.h"
#include "common/programfolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

using namespace common;

class TstRomloader : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void clicksDuringAWriteAreDropped();
    void portClosesOnlyWhenTheDriverHasSentAll();
    void cleanup();
    void streamArrivesWhole_data();
    void streamArrivesWhole();
    void exampleStreamOfThreeBytes();
    void secondWriteAfterFailedOne();
    void unopenablePortIsReported();
    void defaultPortIsCom2AndKept();
    void overLongFileIsRefused();
    void largestFileGoesWhole();
    void fileNameIsStored();

private:
    // Returns an empty path if the file cannot be written, so the form then gets no usable file
    // name.
    QString writeFile(const QString &name, const QByteArray &bytes);
    void usePort(const QString &device);

    QTemporaryDir *m_dir = nullptr;
    QVector<msg::Box> m_boxes;
};

// A new temporary folder for every test keeps one test's ini settings and files out of the next.
// The responder records every box and answers Ok.
void TstRomloader::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    setProgramFolder(m_dir->path());
    m_boxes.clear();
    msg::setResponder([this](const msg::Box &b) {
        m_boxes << b;
        return msg::Answer::Ok;
    });
}

void TstRomloader::cleanup()
{
    // Clears the responder before the folder goes, so a later box is not added to a finished
    // test's list.
    msg::setResponder({});
    delete m_dir;
    m_dir = nullptr;
}

QString TstRomloader::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir->filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

void TstRomloader::usePort(const QString &device)
{
    IniFile ini(TfMainForm::iniPath());
    ini.writeString("Port", "Device", device);
}

// Builds the stream the form must send. For example, the file 01 02 03 of kind 'U' sums to 6 and
// gives 01 02 03 55 06 00 00 00. The sum is kept in 32 bits, so files of any allowed size carry
// all four bytes.
static QByteArray expectedStream(const QByteArray &file, char kind)
{
    quint32 sum = 0;
    for (char c : file)
        sum += quint8(c);
    QByteArray s = file;
    s.append(kind);
    s.append(char(sum & 0xFF)).append(char((sum >> 8) & 0xFF)).append(char((sum >> 16) & 0xFF)).append(char(sum >> 24));
    return s;
}

// The expected kinds give '3' to a name whose last extension is rbf in any case, and 'U' to
// anything else, including ".rbf" in the middle of a name.
void TstRomloader::streamArrivesWhole_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    QTest::addColumn<char>("kind");
    QTest::newRow("CONFIG.RBF upper case") << "CONFIG.RBF" << 5000 << '3';
    QTest::newRow("lower .rbf") << "top.rbf" << 1 << '3';
    QTest::newRow("prog.mem") << "prog.mem" << 4097 << 'U';
    QTest::newRow("no extension") << "firmware" << 300 << 'U';
    QTest::newRow("rbf only in the middle") << "x.rbf.bak" << 10 << 'U';
}

void TstRomloader::streamArrivesWhole()
{
    QFETCH(QString, name);
    QFETCH(int, size);
    QFETCH(char, kind);
    PtyReader pty;
    QVERIFY(pty.isValid());
    usePort(pty.slavePath());
    QByteArray file(size, 0);
    // A varying pattern ((i*37+11) & 0xFF) shows dropped or reordered bytes, which a constant fill
    // would hide.
    for (int i = 0; i < size; ++i)
        file[i] = char((i * 37 + 11) & 0xFF);
    TfMainForm form;
    form.FilenameEdit1->setFileName(writeFile(name, file));
    form.Button1Click();
    const QByteArray want = expectedStream(file, kind);
    QCOMPARE(pty.waitFor(want.size(), 5000), want);
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(!form.XComm1->isOpen());
    QCOMPARE(form.ProgressBar1->value(), 0);
    // The bar's maximum counts the whole stream: the file plus the kind byte plus the four sum
    // bytes. The bar is back at 0 after the send.
    QCOMPARE(form.ProgressBar1->maximum(), size + 5);
}

void TstRomloader::exampleStreamOfThreeBytes()
{
    PtyReader pty;
    QVERIFY(pty.isValid());
    usePort(pty.slavePath());
    TfMainForm form;
    form.FilenameEdit1->setFileName(writeFile("prog.mem", QByteArray::fromHex("010203")));
    form.Button1Click();
    QCOMPARE(pty.waitFor(8, 3000).toHex(' '), QByteArray("01 02 03 55 06 00 00 00"));
}

void TstRomloader::secondWriteAfterFailedOne()
{
    PtyReader pty;
    QVERIFY(pty.isValid());
    usePort(pty.slavePath());
    TfMainForm form;
    form.FilenameEdit1->setFileName(m_dir->filePath("missing.mem"));
    form.Button1Click();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, QString("Не могу открыть файл."));
    QCOMPARE(m_boxes[0].caption, QString("Ошибка"));
    QCOMPARE(m_boxes[0].icon, msg::Icon::Error);
    QVERIFY(!form.XComm1->isOpen());
    QTest::qWait(50);
    QVERIFY(pty.received().isEmpty());

    m_boxes.clear();
    form.FilenameEdit1->setFileName(writeFile("prog.mem", QByteArray::fromHex("a0b0")));
    form.Button1Click();
    // The earlier failure leaves nothing behind: a0+b0 sums to 0x150, sent as 50 01 00 00 after
    // the kind 'U'.
    QCOMPARE(pty.waitFor(7, 3000).toHex(' '), QByteArray("a0 b0 55 50 01 00 00"));
    QVERIFY(m_boxes.isEmpty());

    // An empty file is refused, as empty rather than as one that cannot be opened, and
    // sends nothing.
    const QString empty = writeFile("empty.mem", QByteArray());
    form.FilenameEdit1->setFileName(empty);
    form.Button1Click();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, QString("Файл \"%1\" пуст.").arg(QDir::toNativeSeparators(empty)));
    QTest::qWait(50);
    // Still only the 7 bytes of the earlier send.
    QCOMPARE(pty.received().size(), 7);
}

void TstRomloader::unopenablePortIsReported()
{
    const QString device = m_dir->filePath("no-such-tty");
    usePort(device);
    TfMainForm form;
    form.FilenameEdit1->setFileName(writeFile("prog.mem", "abc"));
    form.Button1Click();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, QString("Не могу открыть %1.").arg(device));
    QCOMPARE(m_boxes[0].caption, QString("Ошибка"));
    // The error leaves the form usable.
    QVERIFY(form.isEnabled());
}

void TstRomloader::defaultPortIsCom2AndKept()
{
    {
        TfMainForm form;
        QCOMPARE(form.portName(), QString("COM2"));
        form.FilenameEdit1->setFileName(writeFile("prog.mem", "abc"));
        form.Button1Click();
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].text, QString("Не могу открыть COM2."));
    }
    // The setting is in the file for the operator to change.
    IniFile ini(TfMainForm::iniPath(), true);
    QCOMPARE(ini.value("Port", "Device"), QString("COM2"));
}

void TstRomloader::overLongFileIsRefused()
{
    PtyReader pty;
    QVERIFY(pty.isValid());
    usePort(pty.slavePath());
    TfMainForm form;
    // One byte over the limit is refused before the port is opened.
    form.FilenameEdit1->setFileName(writeFile("big.mem", QByteArray(TfMainForm::maxFileSize + 1, 'x')));
    form.Button1Click();
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes[0].text.contains("299996"), qPrintable(m_boxes[0].text));
    QCOMPARE(m_boxes[0].icon, msg::Icon::Error);
    QVERIFY(!form.XComm1->isOpen());
    QTest::qWait(50);
    QVERIFY(pty.received().isEmpty());
}

void TstRomloader::largestFileGoesWhole()
{
    PtyReader pty;
    QVERIFY(pty.isValid());
    usePort(pty.slavePath());
    // A file of exactly the limit is accepted. The period-251 pattern never lines up with
    // power-of-two buffer sizes.
    QByteArray file(TfMainForm::maxFileSize, 0);
    for (int i = 0; i < file.size(); ++i)
        file[i] = char(0xFF - (i % 251));
    TfMainForm form;
    form.FilenameEdit1->setFileName(writeFile("CONFIG.rbf", file));
    form.Button1Click();
    const QByteArray want = expectedStream(file, '3');
    const QByteArray got = pty.waitFor(want.size(), 10000);
    // The sizes are compared on their own first, and the streams then only for equality.
    QCOMPARE(got.size(), want.size());
    QVERIFY(got == want);
    QVERIFY(m_boxes.isEmpty());
}

void TstRomloader::fileNameIsStored()
{
    const QString path = writeFile("keep.mem", "z");
    {
        TfMainForm form;
        form.FilenameEdit1->setFileName(path);
        // Closing the form stores the file name. A second form reads it back from the same ini
        // file.
        form.close();
    }
    QCOMPARE(IniFile(TfMainForm::iniPath(), true).value("TfMainForm", "FilenameEdit1_FileName"), path);
    TfMainForm again;
    QCOMPARE(again.FilenameEdit1->fileName(), path);
}

// Two clicks made while a file is written give no further writes.
void TstRomloader::clicksDuringAWriteAreDropped()
{
    PtyReader pty;
    QVERIFY(pty.isValid());
    usePort(pty.slavePath());
    const QByteArray file(20000, 'r');
    TfMainForm form;
    form.FilenameEdit1->setFileName(writeFile("prog.mem", file));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    int queued = 0;
    // The zero-delay timer can only fire while the event loop runs, which here happens inside the
    // click's handler. So queued is 2 on return only if the two clicks were queued during the
    // write.
    QTimer::singleShot(0, &form, [&] {
        bl2test::queueClick(form.Button1);
        bl2test::queueClick(form.Button1);
        queued = 2;
    });
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCOMPARE(queued, 2);   // they came while the write ran
    const QByteArray want = expectedStream(file, 'U');
    QCOMPARE(pty.waitFor(want.size(), 5000), want);
    // Extra time for any further write, which would show as a longer stream.
    QTest::qWait(1000);
    QCOMPARE(pty.received().size(), want.size());
    QVERIFY(form.Button1->isEnabled());
}

// The port is closed (and its old settings come back) only after the driver has sent
// the tail of the stream, not when Qt's own buffer is empty.
void TstRomloader::portClosesOnlyWhenTheDriverHasSentAll()
{
    PtyReader pty;
    QVERIFY(pty.isValid());
    usePort(pty.slavePath());
    TfMainForm form;
    form.FilenameEdit1->setFileName(writeFile("prog.mem", QByteArray(300, 'm')));
    QElapsedTimer sinceFirst;
    bool openWhileQueued = true;
    int probes = 0;
    // The probe reports 5 bytes still held by the driver for the first 300 ms after its first
    // call, then 0. It also records whether the port was open at every call.
    form.setDriverQueueProbe([&](QSerialPort *port) {
        if (probes++ == 0)
            sinceFirst.start();
        openWhileQueued = openWhileQueued && port->isOpen();
        return sinceFirst.elapsed() < 300 ? 5 : 0;   // the driver still holds the tail
    });
    QElapsedTimer t;
    t.start();
    form.Button1Click();
    QVERIFY(probes >= 2);
    QVERIFY(openWhileQueued);
    // The click handler returns only after the probe has reported an empty queue.
    QVERIFY(t.elapsed() >= 300);
    QVERIFY(!form.XComm1->isOpen());
    // 300 bytes of file plus the kind byte and four sum bytes.
    QCOMPARE(pty.waitFor(305, 3000).size(), 305);
}

QTEST_MAIN(TstRomloader)
#include "tst_romloader.moc"
