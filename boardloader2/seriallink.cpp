#include "seriallink.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QThread>

namespace bl2 {

SerialLink::~SerialLink()
{
    CloseSerial();
}

bool SerialLink::OpenSerial(const QString &comName)
{
    CloseSerial();
    m_serial = new QSerialPort;
    m_serial->setPortName(m_core.m_settings.devicePath(comName));
    if (!m_serial->open(QIODevice::ReadWrite)) {
        delete m_serial;
        m_serial = nullptr;
        return false;
    }
    m_serial->setBaudRate(57600);
    m_serial->setDataBits(QSerialPort::Data8);
    m_serial->setParity(QSerialPort::NoParity);
    m_serial->setStopBits(QSerialPort::TwoStop);
    m_serial->setFlowControl(QSerialPort::NoFlowControl);
    discardSerialInput();
    return true;
}

void SerialLink::CloseSerial()
{
    if (m_serial) {
        m_serial->close();
        delete m_serial;
        m_serial = nullptr;
    }
}

bool SerialLink::serialOpen() const
{
    return m_serial && m_serial->isOpen();
}

int SerialLink::serialWaiting()
{
    if (!m_serial)
        return 0;
    for (int i = 0; i < 4 && m_serial->waitForReadyRead(0); ++i) {
    }
    return int(m_serial->bytesAvailable());
}

QByteArray SerialLink::readSerial(int n)
{
    if (!m_serial)
        return QByteArray();
    return m_serial->read(n);
}

void SerialLink::discardSerialInput()
{
    if (!m_serial)
        return;
    m_serial->clear(QSerialPort::Input);
    while (serialWaiting() > 0)
        m_serial->readAll();
}

void SerialLink::writeSerial(const QByteArray &bytes)
{
    if (!m_serial)
        return;
    putSerial(bytes.constData(), bytes.size(), false);
}

qint64 SerialLink::serialAheadNs() const
{
    return m_lineClock.isValid() ? m_lineFreeNs - m_lineClock.nsecsElapsed() : 0;
}

// Writes to the port no further ahead of the line than its output buffer holds: a write
// that would go beyond waits until a good part of the buffer has gone out.
void SerialLink::putSerial(const char *data, qsizetype n, bool keepPainting)
{
    if (!m_serial || n <= 0)
        return;
    if (!m_lineClock.isValid())
        m_lineClock.start();
    const qint64 room = qint64(SerialOutputBuffer - n) * SerialByteNs;
    const qint64 ahead = serialAheadNs();
    if (ahead > room) {
        const qint64 target = qMax<qint64>(0, room - 256 * SerialByteNs);
        const int ms = int((ahead - target + 999999) / 1000000);
        if (keepPainting)
            m_core.wait(ms);
        else
            QThread::msleep(ulong(ms));
    }
    m_lineFreeNs = qMax(m_lineFreeNs, m_lineClock.nsecsElapsed()) + n * SerialByteNs;
    m_serial->write(data, n);
    m_serial->flush();
}

// Waits until what was written has left the port: the driver has it, and its line time
// has passed.
void SerialLink::flushSerial()
{
    for (int i = 0; m_serial && i < 200 && m_serial->bytesToWrite() > 0; ++i)
        m_serial->waitForBytesWritten(500);
}

void SerialLink::drainSerial(bool keepPainting)
{
    if (!m_serial)
        return;
    flushSerial();
    for (qint64 ahead = serialAheadNs(); ahead > 0; ahead = serialAheadNs()) {
        const int ms = int(qMin<qint64>((ahead + 999999) / 1000000, 50));
        if (keepPainting)
            m_core.wait(ms);
        else
            QThread::msleep(ulong(ms));
    }
}

void SerialLink::SendSerialCommand(const QString &command)
{
    QByteArray bytes;
    if (command == QLatin1String("LoadEnding"))
        bytes = QByteArray(5, char(0x1E));
    else if (command == QLatin1String("SendParams"))
        bytes = QByteArray(5, char(0x1D));
    else if (command == QLatin1String("GetParams"))
        bytes = QByteArray(5, char(0x1C));
    else if (command == QLatin1String("unknown"))
        bytes = QByteArray(1, char(0xAA));
    if (bytes.isEmpty() || !m_serial)
        return;
    writeSerial(bytes);
    drainSerial(false);
}

void SerialLink::waitForBytes(int n, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (serialWaiting() < n && !deadline.hasExpired())
        m_core.waitForInput(m_serial, int(qMax<qint64>(1, deadline.remainingTime())));
}

QString SerialLink::readSerialTokenText()
{
    QByteArray text;
    int waited = 0;
    for (;;) {
        if (serialWaiting() == 0) {
            if (waited >= SerialTokenWaitMs)
                break;
            m_core.waitForInput(m_serial, 10);
            waited += 10;
            continue;
        }
        waited = 0;
        const QByteArray c = m_serial->read(1);
        if (c.isEmpty() || c.at(0) == 0)
            break;
        if (text.size() >= MaxSerialToken)
            return QString();   // a run this long is line noise, not a reply
        text += c;
    }
    return QString::fromLatin1(text);
}

// After the marker's first byte (20): the rest of the marker, then the token up to its
// zero byte.
QString SerialLink::tokenAfterMarker()
{
    waitForBytes(3, 10);
    if (serialWaiting() < 3)
        return QString();
    const QByteArray three = m_serial->read(3);
    if (three != QByteArray("\x15\x16\x17", 3))
        return QString();
    return readSerialTokenText();
}

// After a console frame's first byte (1): the frame's console text goes to the memo, a
// token in it is returned.
QString SerialLink::frameToken()
{
    waitForBytes(7, 10);
    if (serialWaiting() < 7)
        return QString();
    const QByteArray six = m_serial->read(6);
    if (six.left(4) != QByteArray("\x02\x03\x04\x05", 4))
        return QString();
    const int count = uchar(six.at(4));
    waitForBytes(count, 140);
    const QByteArray payload = m_serial->read(count);
    const auto *p = reinterpret_cast<const unsigned char *>(payload.constData());
    for (qsizetype k = 0; k < payload.size(); ++k) {
        if (p[k] == 20 && k + 3 < payload.size() && p[k + 1] == 21 && p[k + 2] == 22 && p[k + 3] == 23) {
            const qsizetype s = k + 4;
            qsizetype e = payload.indexOf('\0', s);
            if (e < 0)
                e = payload.size();
            return QString::fromLatin1(payload.mid(s, e - s));
        }
        m_core.m_memo->consoleByte(p[k]);
    }
    return QString();
}

QString SerialLink::ReceiveSerial()
{
    QString token;
    if (!m_serial)
        return token;
    while (token.isEmpty() && serialWaiting() > 0) {
        const unsigned char b = uchar(m_serial->read(1).at(0));
        if (!m_core.suppressConsole) {
            if (b == 20)
                token = tokenAfterMarker();
            else
                m_core.m_memo->consoleByte(b);
        } else if (b == 1) {
            token = frameToken();
        } else if (b == 20) {
            token = tokenAfterMarker();
        }
        m_core.m_memo->refresh();
    }
    m_core.m_memo->refresh();
    return token;
}

SendResult SerialLink::SendFileSerial(const QString &path, const QString &kindName, int blockByte, bool last)
{
    Kind kind = Kind::Unknown;
    QByteArray image;
    const SendResult begun = m_core.beginSend(path, kindName, blockByte, true, &kind, &image);
    if (begun != SendResult::Ok)
        return begun;
    if (!serialOpen())
        return SendResult::LinkLost;   // no line to send on: reported as a lost link
    return streamFile(serialStream(image, kind), kind, last);
}

// Sends a file's stream a byte at a time, counting the board's '>'s, and waits for its
// "wr__ok".
SendResult SerialLink::streamFile(const QByteArray &stream, Kind kind, bool last)
{
    const Bar bar = LinkCore::barOf(kind);
    const bool overall = kind == Kind::Data;
    m_core.setBar(bar, 0, int(stream.size() - 1), 0);
    // An announcement that was already on its way when the stream began is no restart:
    // what waits now is dropped, and only one heard after the board's first '>' (the
    // board has taken up this stream; the line keeps the order) counts.
    discardSerialInput();
    bool acked = false;
    int unacked = 0;
    // What the board says besides its '>': a board that restarts announces its loader.
    QByteArray heard;
    const QByteArray marker("\x14\x15\x16\x17", 4);
    auto readAcks = [&] {
        if (serialWaiting() == 0)
            return;
        const QByteArray in = m_serial->readAll();
        for (char c : in) {
            if (c == '>') {
                unacked = 0;
                acked = true;
                heard.clear();
                continue;
            }
            m_core.m_memo->consoleByte(uchar(c));
            heard.append(c);
        }
        if (heard.contains(marker + "Loa_Me") || heard.contains(marker + "LoadMe")) {
            if (acked)
                m_core.m_restarted = true;
            heard.clear();
        }
        heard = heard.right(16);
    };
    for (qsizetype i = 0; i < stream.size(); ++i) {
        putSerial(stream.constData() + i, 1, true);
        m_core.stepBar(bar, 1);
        if (overall)
            m_core.stepBar(Bar::Overall, 1);
        if (i == stream.size() - 1) {
            if (kind == Kind::Data)
                m_core.barToEnd(bar);
            if (last && overall)
                m_core.barToEnd(Bar::Overall);
        }
        ++unacked;
        readAcks();
        if (m_core.m_restarted) {
            // Nothing more for this board: let what is on its way leave the port, and
            // forget what the board said meanwhile; its next announcement starts anew.
            drainSerial(true);
            discardSerialInput();
            m_core.resetBars(true);
            m_core.m_memo->refresh();
            return SendResult::Restarted;
        }
        // 1500 unacknowledged bytes take about 290 ms on the line; a terminal without a
        // line rate gets that long for the board's '>' before the transfer is given up.
        const QDeadlineTimer ackDeadline(SerialAckWaitMs);
        while (unacked >= 1500 && !ackDeadline.hasExpired()) {
            m_core.waitForInput(m_serial, 10);
            readAcks();
        }
        if (unacked >= 1500) {
            m_core.resetBars(true);
            m_core.m_memo->refresh();
            return SendResult::LinkLost;
        }
        if ((i & 1023) == 0)
            m_core.m_memo->refresh();
    }
    drainSerial(true);
    m_core.wait(100);
    m_core.resetBars(last);
    return awaitWriteOk(kind == Kind::AT91 ? 901 : 1201, acked);
}

// Polls the serial line every 10 ms for "wr__ok"; an announcement instead, once the board
// has taken up the stream, means the board restarted.
SendResult SerialLink::awaitWriteOk(int polls, bool boardTookStream)
{
    for (int i = 0; i < polls; ++i) {
        const QString t = ReceiveSerial();
        if (t == QLatin1String("wr__ok"))
            return SendResult::Ok;
        if (LinkCore::isAnnouncement(t) && boardTookStream) {
            m_core.m_restarted = true;
            return SendResult::Restarted;
        }
        m_core.wait(10);
    }
    return SendResult::LinkLost;
}

SendResult SerialLink::SendPrepareFileSerial(const QString &name, const QString &kindName, const QString &alteraPath)
{
    Kind kind = Kind::Unknown;
    QByteArray image;
    const SendResult begun = m_core.beginPrepare(name, kindName, alteraPath, true, &kind, &image);
    if (begun != SendResult::Ok)
        return begun;
    if (!serialOpen())
        return SendResult::LinkLost;
    const QByteArray stream = serialStream(image, kind);
    QElapsedTimer began;
    began.start();
    for (qsizetype i = 0; i < stream.size(); ++i)
        putSerial(stream.constData() + i, 1, true);
    // What the board said during the stream goes; its answer to the stream is still to
    // come (the last bytes may still be on the line).
    flushSerial();
    discardSerialInput();
    drainSerial(true);
    return awaitWriteOk(kind == Kind::AT91 ? 501 : 1001, began.elapsed() >= StaleAnnouncementMs);
}

}   // namespace bl2
