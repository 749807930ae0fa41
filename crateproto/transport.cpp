#include "crateproto/transport.h"
#include "crateproto/linklog.h"

#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QSerialPort>
#include <QThread>
#include <QUdpSocket>

#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <termios.h>
#endif

namespace crateproto {

// ---------------------------------------------------------------- Transport

Transport::~Transport() = default;

void Transport::checkStop() const
{
    if (m_stop && m_stop->load(std::memory_order_relaxed))
        throw SilentAbort();
}

void Transport::sleepMs(int ms) const
{
    QDeadlineTimer deadline(qMax(0, ms));
    for (;;) {
        checkStop();
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return;
        QThread::msleep(quint64(qMin<qint64>(left, StopPollMs)));
    }
}

// ---------------------------------------------------------------- serial line

SerialTransport::SerialTransport() = default;

SerialTransport::~SerialTransport()
{
    close();
}

bool SerialTransport::open(const QString &name)
{
    close();
    m_name = name.trimmed();
    if (!m_port)
        m_port = std::make_unique<QSerialPort>();
    m_port->setPortName(m_name);
    m_port->setReadBufferSize(65535);
    if (!m_port->open(QIODevice::ReadWrite)) {
        m_error = m_port->errorString();
        return false;
    }
    const bool ok = m_port->setBaudRate(57600) && m_port->setDataBits(QSerialPort::Data8)
                    && m_port->setParity(QSerialPort::NoParity) && m_port->setStopBits(QSerialPort::OneStop)
                    && m_port->setFlowControl(QSerialPort::NoFlowControl);
    if (!ok) {
        m_error = m_port->errorString();
        m_port->close();
        return false;
    }
    m_error.clear();
    m_decoder.reset();
    return true;
}

void SerialTransport::close()
{
    if (m_port && m_port->isOpen())
        m_port->close();
}

bool SerialTransport::isOpen() const
{
    return m_port && m_port->isOpen();
}

QString SerialTransport::errorString() const
{
    return m_error;
}

bool SerialTransport::readByte(quint8 *byte, int timeoutMs)
{
    QDeadlineTimer deadline(qMax(0, timeoutMs));
    for (;;) {
        checkStop();
        char c;
        if (m_port->bytesAvailable() > 0 && m_port->getChar(&c)) {
            *byte = quint8(c);
            return true;
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return false;
        m_port->waitForReadyRead(int(qMin<qint64>(left, StopPollMs)));
        if (m_port->error() == QSerialPort::ResourceError)
            return false;   // the device went away: nothing more will come
    }
}

void SerialTransport::sweep()
{
    if (!isOpen())
        return;
    for (;;) {
        if (m_port->bytesAvailable() == 0)
            m_port->waitForReadyRead(0);
        if (m_port->bytesAvailable() == 0)
            return;
        checkStop();
        char c;
        m_port->getChar(&c);
    }
}

void SerialTransport::drain()
{
    // Hand our own queue to the driver, then wait until the driver has sent it.
    // The time is bounded by what the bytes take on the line plus a second.
    QDeadlineTimer deadline(qint64(m_out.size()) * 10 * 1000 / 57600 + 1000);
    while (m_port->bytesToWrite() > 0 && !deadline.hasExpired()) {
        checkStop();
        m_port->waitForBytesWritten(StopPollMs);
    }
    if (!m_drain)
        return;
#if defined(Q_OS_UNIX) && defined(TIOCOUTQ)
    const int fd = int(m_port->handle());
    for (;;) {
        int queued = 0;
        if (fd < 0 || ::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0 || deadline.hasExpired())
            return;
        checkStop();
        QThread::usleep(qBound(100, queued * 10 * 1000000 / 57600, StopPollMs * 1000));
    }
#endif
}

bool SerialTransport::transmit(const quint8 *frame, int size)
{
    if (!isOpen())
        return false;
    sweep();
    encodeSerial(frame, size, m_out);
    if (lcLink().isDebugEnabled())
        logFrame('>', QStringLiteral("serial ") + m_name, frame, size);
    // One byte at a time, so that a stop request is seen before every byte.
    for (qsizetype i = 0; i < m_out.size(); ++i) {
        checkStop();
        m_port->putChar(m_out[i]);
    }
    drain();
    return true;
}

Result SerialTransport::receive(quint8 *buf, int *size, int /*timeoutMs*/)
{
    *size = 0;
    if (!isOpen())
        return Result::Timeout;
    m_decoder.reset();
    quint8 b;
    while (readByte(&b, m_byteTimeout)) {
        const SerialDecoder::Status s = m_decoder.push(b);
        if (s == SerialDecoder::NeedMore)
            continue;
        const int n = m_decoder.frameSize();
        std::memcpy(buf, m_decoder.frame(), size_t(n));
        std::memset(buf + n, 0, size_t(ReplyBufferSize - n));
        *size = n;
        if (lcLink().isDebugEnabled())
            logFrame('<', QStringLiteral("serial ") + m_name, buf, n,
                     s == SerialDecoder::FrameOk ? nullptr : "bad sum");
        return s == SerialDecoder::FrameOk ? Result::Ok : Result::BadChecksum;
    }
    return Result::Timeout;
}

// ---------------------------------------------------------------- UDP

UdpTransport::UdpTransport() = default;
UdpTransport::~UdpTransport() = default;

bool UdpTransport::bind(const QHostAddress &address, quint16 port)
{
    m_bindAddress = address;
    m_bindPort = port;
    m_socket.reset();
    return ensureSocket();
}

bool UdpTransport::ensureSocket()
{
    if (m_socket)
        return true;
    auto s = std::make_unique<QUdpSocket>();
    // The crates are on the operator's own network: no desktop proxy carries their frames
    // (and none is looked up).
    s->setProxy(QNetworkProxy::NoProxy);
    if (!s->bind(m_bindAddress, m_bindPort)) {
        m_error = s->errorString();
        return false;
    }
    m_error.clear();
    m_socket = std::move(s);
    return true;
}

quint16 UdpTransport::localPort() const
{
    return m_socket ? m_socket->localPort() : 0;
}

QString UdpTransport::errorString() const
{
    return m_error;
}

void UdpTransport::setDestination(const QString &host, quint16 port)
{
    m_target.host = host;
    m_target.port = port;
}

bool UdpTransport::transmit(const quint8 *frame, int size)
{
    const QHostAddress to(m_target.host.trimmed());
    if (m_target.host.trimmed().isEmpty() || to.isNull() || to.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    if (!ensureSocket())
        return false;
    checkStop();
    // Whatever waits in the socket now (a late reply to an earlier request, datagrams of
    // someone else) can never be the reply to this frame: drop it, as the serial line
    // empties its input before each request.
    dropPending();
    m_sentTo = to;
    m_sentPort = m_target.port;
    if (lcLink().isDebugEnabled())
        logFrame('>', QStringLiteral("udp %1:%2").arg(to.toString()).arg(m_target.port), frame, size);
    return m_socket->writeDatagram(reinterpret_cast<const char *>(frame), size, to, m_target.port) == size;
}

int UdpTransport::readPending(QByteArray &area)
{
    QHostAddress from;
    quint16 fromPort = 0;
    const qint64 n = m_socket->readDatagram(area.data(), area.size(), &from, &fromPort);
    if (n < 0)
        return -1;
    if (m_checkSender && !m_sentTo.isNull()
        && (fromPort != m_sentPort || !from.isEqual(m_sentTo, QHostAddress::ConvertV4MappedToIPv4))) {
        if (lcLink().isDebugEnabled())
            logFrame('<', QStringLiteral("udp %1:%2").arg(from.toString()).arg(fromPort),
                     reinterpret_cast<const quint8 *>(area.constData()), int(qMin<qint64>(n, area.size())),
                     "not the crate's: skipped");
        return -1;
    }
    // A datagram longer than the receive area arrives cut; that counts as too long.
    return int(qMin<qint64>(n, area.size()));
}

Result UdpTransport::receive(quint8 *buf, int *size, int timeoutMs)
{
    *size = 0;
    if (!ensureSocket())
        return Result::Timeout;
    QByteArray area(8192, '\0');
    QDeadlineTimer deadline(qMax(0, timeoutMs));
    for (;;) {
        checkStop();
        // Datagrams of other senders are skipped and the wait goes on within the same
        // time-out; however fast they come, the time-out still ends the wait.
        while (m_socket->hasPendingDatagrams()) {
            const qint64 pending = m_socket->pendingDatagramSize();
            const int n = readPending(area);
            if (n < 0) {
                if (deadline.hasExpired())
                    return Result::Timeout;
                checkStop();
                continue;
            }
            // A datagram longer than the reply buffer is never copied into it.
            const qint64 length = qMax<qint64>(pending, n);
            if (lcLink().isDebugEnabled())
                logFrame('<', QStringLiteral("udp %1:%2").arg(m_sentTo.toString()).arg(m_sentPort),
                         reinterpret_cast<const quint8 *>(area.constData()), n, length > n ? "cut" : nullptr);
            return acceptDatagram(reinterpret_cast<const quint8 *>(area.constData()), length, buf, size);
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return Result::Timeout;
        m_socket->waitForReadyRead(int(qMin<qint64>(left, StopPollMs)));
    }
}

void UdpTransport::dropPending()
{
    // Bounded, so that a sender faster than this loop cannot hold the request back.
    char byte;
    for (int i = 0; i < MaxDroppedBeforeSend && m_socket->hasPendingDatagrams(); ++i)
        m_socket->readDatagram(&byte, 1);
}

void UdpTransport::sweep()
{
    if (!m_socket)
        return;
    QByteArray area(8192, '\0');
    for (;;) {
        checkStop();
        if (!m_socket->hasPendingDatagrams() && !m_socket->waitForReadyRead(100))
            return;
        while (m_socket->hasPendingDatagrams())
            m_socket->readDatagram(area.data(), area.size());
    }
}

}   // namespace crateproto
