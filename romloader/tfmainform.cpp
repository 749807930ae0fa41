/*
 * Writes one chosen file into a board over a serial port as a single stream, and reads no answer
 * back. Button1Click opens the port at 57600 baud, 8N1, and reads the file under a size limit.
 * buildStream then makes the stream, and writeStream sends it a byte at a time under a progress
 * bar. drain closes the port only once Qt's buffer and the driver's queue are empty, or its
 * deadline has passed. The port name is read from the INI file once, at construction, and the file
 * name is kept in the same file through FormStorage.
 */
#include "tfmainform.h"

#include "common/busyinput.h"
#include "common/filenameedit.h"
#include "common/firmwarefile.h"
#include "common/formstorage.h"
#include "common/inifile.h"
#include "common/messages.h"
#include "common/programfolder.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QSerialPort>
#include <QVBoxLayout>
#include <QThread>
#include <QtEndian>

#if defined(Q_OS_UNIX)
#include <sys/ioctl.h>
#include <termios.h>
#endif

TfMainForm::TfMainForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TfMainForm"));
    setWindowTitle(QStringLiteral("Загрузка платы управления"));

    FilenameEdit1 = new common::FilenameEdit(this);
    FilenameEdit1->setObjectName(QStringLiteral("FilenameEdit1"));
    FilenameEdit1->setFilter(
        QStringLiteral("Файл конфигурации ALTERA|*.rbf|Управляющая рограмма|*.mem|Все файлы (*.*)|*.*"));
    FilenameEdit1->setMinimumWidth(320);

    Button1 = new QPushButton(QStringLiteral("Запись"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button1->setAutoDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TfMainForm::Button1Click);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    XComm1 = new QSerialPort(this);
    XComm1->setObjectName(QStringLiteral("XComm1"));

    auto *top = new QHBoxLayout;
    top->addWidget(FilenameEdit1, 1);
    top->addWidget(Button1);
    auto *l = new QVBoxLayout(this);
    l->addLayout(top);
    l->addWidget(ProgressBar1);

    // The port name is read only here, so a changed INI entry takes effect at the next start; with
    // no [Port] Device entry it is "COM2".
    common::IniFile ini(iniPath());
    m_portName = ini.readString(QStringLiteral("Port"), QStringLiteral("Device"), QStringLiteral("COM2"));

    m_storage = std::make_unique<common::FormStorage>(this, objectName(), iniPath());
    m_storage->addProperty(FilenameEdit1, "fileName", QStringLiteral("FileName"));
    m_storage->restore();
}

TfMainForm::~TfMainForm() = default;

QString TfMainForm::iniPath()
{
    // Without an application object, or with an executable whose base name is empty, the name
    // falls back to "romloader", giving "romloader.INI" in the program folder.
    QString base = QCoreApplication::instance() ? QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName()
                                                : QString();
    if (base.isEmpty())
        base = QStringLiteral("romloader");
    return common::programFile(base + QStringLiteral(".INI"));
}

QByteArray TfMainForm::buildStream(const QByteArray &file, const QString &fileName)
{
    // Each byte is added as unsigned and the sum wraps at 2^32: bytes 01 FF give 256, appended as
    // 00 01 00 00 by qToLittleEndian.
    quint32 sum = 0;
    for (char c : file)
        sum += quint8(c);
    // The suffix is compared in lower case, so "A.RBF" gets the kind byte '3', while every other
    // suffix, ".mem" among them, gets 'U'; a 10-byte file thus gives a 15-byte stream.
    const bool config = QFileInfo(fileName).suffix().toLower() == QLatin1String("rbf");
    QByteArray out = file;
    out.append(config ? '3' : 'U');
    char le[4];
    qToLittleEndian(sum, le);
    out.append(le, 4);
    return out;
}

void TfMainForm::Button1Click()
{
    XComm1->setPortName(m_portName);
    // The port is opened before the file is read, so each refusal below closes it again before its
    // message.
    if (!XComm1->open(QIODevice::ReadWrite)) {
        common::msg::error(QStringLiteral("Не могу открыть %1.").arg(m_portName), QStringLiteral("Ошибка"), this);
        return;
    }
    XComm1->setBaudRate(QSerialPort::Baud57600);
    XComm1->setDataBits(QSerialPort::Data8);
    XComm1->setParity(QSerialPort::NoParity);
    XComm1->setStopBits(QSerialPort::OneStop);
    XComm1->setFlowControl(QSerialPort::NoFlowControl);
    XComm1->setReadBufferSize(2048);

    // One more byte than the limit tells an over-long file from one that just fits.
    const common::FirmwareFile f = common::readFirmwareFile(FilenameEdit1->fileName(), maxFileSize + 1);
    if (!f.ok()) {
        XComm1->close();
        // A file that opened but holds nothing is named as such: there was nothing wrong
        // with opening it.
        const QFileInfo info(FilenameEdit1->fileName());
        // Empty means a regular file of length 0 that opens, with nothing read and a full size of
        // 0; any other failure gets the plain cannot-open text.
        const bool empty = info.isFile() && info.size() == 0 && f.fullSize == 0 && f.data.isEmpty()
                           && QFile(info.filePath()).open(QIODevice::ReadOnly);
        common::msg::error(empty ? f.error : QStringLiteral("Не могу открыть файл."), QStringLiteral("Ошибка"), this);
        return;
    }
    // Either size over 299996 refuses the file; the message shows fullSize, which can exceed the
    // bytes actually read.
    if (f.fullSize > maxFileSize || f.data.size() > maxFileSize) {
        XComm1->close();
        common::msg::error(QStringLiteral("Файл длиннее %1 байт (%2 байт), он не может быть записан в плату.")
                               .arg(maxFileSize)
                               .arg(f.fullSize),
                           QStringLiteral("Ошибка"), this);
        return;
    }
    writeStream(buildStream(f.data, FilenameEdit1->fileName()));
}

void TfMainForm::writeStream(const QByteArray &stream)
{
    // Clicks and keys made during the write are dropped, not replayed after it.
    common::InputBlocker block(this);
    // The window stays disabled until drain and close are done, so Button1 cannot start a second
    // write meanwhile.
    setEnabled(false);
    ProgressBar1->setRange(0, int(stream.size()));
    ProgressBar1->setValue(0);
    for (int i = 0; i < stream.size(); ++i) {
        XComm1->write(stream.constData() + i, 1);
        // A byte that is not taken in time is left behind; the next one follows.
        XComm1->waitForBytesWritten(byteTimeoutMs);
        ProgressBar1->setValue(i + 1);
        // Events are processed at i = 0, 1024, 2048 and so on, so the bar repaints while the loop
        // runs.
        if ((i & 0x3FF) == 0)
            QCoreApplication::processEvents();
    }
    drain(stream.size());
    ProgressBar1->setValue(0);
    XComm1->close();
    setEnabled(true);
}

int TfMainForm::driverQueued(QSerialPort *port)
{
#if defined(Q_OS_UNIX) && defined(TIOCOUTQ)
    // TIOCOUTQ reports the bytes still in the driver's output queue; an invalid handle, a failed
    // ioctl or a platform without it gives 0, which ends drain's waiting.
    int queued = 0;
    const int fd = int(port->handle());
    if (fd >= 0 && ::ioctl(fd, TIOCOUTQ, &queued) == 0)
        return queued;
#else
    Q_UNUSED(port);
#endif
    return 0;
}

// Closing the port gives the line back its old settings: first Qt's buffer goes to the
// driver, then the driver sends what it holds (the kind byte and the sum are the tail).
// Bounded by the line time of the whole stream plus a second.
void TfMainForm::drain(qsizetype streamBytes)
{
    // Allows 10 bit times per byte at 57600 baud, plus a second: 15 bytes give 2 + 1000 = 1002 ms,
    // and 300001 bytes give 52083 + 1000 = 53083 ms. The product is taken in qint64 because 300001
    // * 10 * 1000 exceeds an int.
    QDeadlineTimer deadline(qint64(streamBytes) * 10 * 1000 / 57600 + 1000);
    while (XComm1->bytesToWrite() > 0 && !deadline.hasExpired())
        XComm1->waitForBytesWritten(byteTimeoutMs);
    XComm1->flush();
    while (!deadline.hasExpired()) {
        // Without a probe the queue counts as empty and the loop ends at once.
        const int queued = m_driverQueue ? m_driverQueue(XComm1) : 0;
        if (queued <= 0)
            break;
        // Each pause lasts about the line time of the queued bytes, kept within 100 µs to 20 ms:
        // 100 bytes give 17361 µs, and 1 byte gives 173 µs.
        QThread::usleep(ulong(qBound(100, queued * 10 * 1000000 / 57600, 20000)));
    }
}

void TfMainForm::closeEvent(QCloseEvent *e)
{
    // The stored control values, the file name among them, are written here, as the window closes.
    m_storage->save();
    QDialog::closeEvent(e);
}
