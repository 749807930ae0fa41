/*
 * Plays a board's loader on UDP and TCP and on a pseudo-terminal serial line, so tests can send
 * images to it and check what arrived. The board announces itself with a token, takes commands,
 * gathers images of kinds 'U', '3' and 'w' from checksummed TCP packets or serial streams, and
 * confirms each write after a simulated flash delay. Everything it hears is noted in lists guarded
 * by m_lock, and the getters hand out detached copies because the board runs in a thread of its
 * own, owned by BoardThread. Options inject faults at given packet numbers, silence replies or
 * slow the flash. start must run first, since reset and the timers use the sockets and timers it
 * makes.
 */
#include "boardsim.h"

#include <QMetaObject>
#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <utility>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace boardsim {

namespace {

// Four bytes that open every token and reply the board sends.
const QByteArray Marker("\x14\x15\x16\x17", 4);

// Byte sum modulo 2^32, used as the closing sum of packets, streams and whole images.
quint32 sum(const char *d, qsizetype n)
{
    quint32 s = 0;
    for (qsizetype i = 0; i < n; ++i)
        s += uchar(d[i]);
    return s;
}

// Little-endian 32-bit read: bytes 01 02 00 00 give 513.
quint32 le(const char *d)
{
    return quint32(uchar(d[0])) | quint32(uchar(d[1])) << 8 | quint32(uchar(d[2])) << 16 | quint32(uchar(d[3])) << 24;
}

// Cyrillic letters map by offset, so U+0410 becomes 0xC0 and U+044F becomes 0xFF; Ё and ё become
// 0xA8 and 0xB8, and anything else outside ASCII becomes '?'.
QByteArray cp1251(const QString &s)
{
    // The board's console speaks Windows-1251; the simulator needs only ASCII and Cyrillic.
    QByteArray out;
    for (QChar c : s) {
        const ushort u = c.unicode();
        if (u < 0x80)
            out.append(char(u));
        else if (u >= 0x410 && u <= 0x44F)
            out.append(char(0xC0 + (u - 0x410)));
        else if (u == 0x401)
            out.append(char(0xA8));
        else if (u == 0x451)
            out.append(char(0xB8));
        else
            out.append('?');
    }
    return out;
}

// What a test reads is its own copy: the board keeps appending to its lists in its thread,
// and a list shared with a reader would be grown in place once the reader lets go of it.
template <typename T>
T ownCopy(const T &v)
{
    T c = v;
    // The copy gets its own data while the lock is still held.
    c.detach();
    return c;
}

}   // namespace

// The stored parameters start from the options and change only when a parameter write is accepted.
Board::Board(const Options &o, QObject *parent) : QObject(parent), m_o(o), m_params(o.params)
{}

Board::~Board()
{
    // Releases the sockets and the pseudo-terminal even when stop was never called.
    stop();
}

QVector<Board::Image> Board::images() const
{
    QMutexLocker l(&m_lock);
    return ownCopy(m_images);
}
QVector<Board::PacketInfo> Board::packets() const
{
    QMutexLocker l(&m_lock);
    return ownCopy(m_packets);
}
QStringList Board::commands() const
{
    QMutexLocker l(&m_lock);
    return ownCopy(m_commands);
}
QStringList Board::errors() const
{
    QMutexLocker l(&m_lock);
    return ownCopy(m_errors);
}
QByteArray Board::storedParams() const
{
    QMutexLocker l(&m_lock);
    return ownCopy(m_params);
}
// Empty until start has opened a pseudo-terminal.
QString Board::slavePath() const
{
    QMutexLocker l(&m_lock);
    return m_slave;
}
// 0 until start has bound the UDP socket, or when binding failed.
quint16 Board::udpPort() const
{
    QMutexLocker l(&m_lock);
    return m_port;
}
int Board::connections() const
{
    QMutexLocker l(&m_lock);
    return m_connections;
}

void Board::start()
{
    // Both the serial pacing and the flash timing measure from this clock.
    m_clock.start();
    if (paced()) {
        // A precise 1 ms timer drives pacedTick, which moves bytes at the line's rate.
        m_pace = new QTimer(this);
        m_pace->setTimerType(Qt::PreciseTimer);
        m_pace->setInterval(1);
        connect(m_pace, &QTimer::timeout, this, &Board::pacedTick);
    }
    if (m_o.ethernet) {
        m_udp = new QUdpSocket(this);
        m_udp->setProxy(QNetworkProxy::NoProxy);
        if (!m_udp->bind(m_o.bindAddress, m_o.udpPort))
            qWarning("boardsim: cannot bind UDP port %u", m_o.udpPort);
        {
            QMutexLocker l(&m_lock);
            // The port actually bound is read back, so udpPort 0 gets the port the system chose.
            m_port = m_udp->localPort();
        }
        connect(m_udp, &QUdpSocket::readyRead, this, &Board::readUdp);
        m_server = new QTcpServer(this);
        m_server->setProxy(QNetworkProxy::NoProxy);
        // The file connection listens ten ports above the UDP port: 5000 gives 5010.
        if (!m_server->listen(m_o.bindAddress, quint16(m_port + 10)))
            qWarning("boardsim: cannot listen on TCP port %u", m_port + 10);
        connect(m_server, &QTcpServer::newConnection, this, &Board::newConnection);
    }
    if (m_o.serial) {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        // The board opens the slave end itself and puts it in raw mode, so bytes pass the line
        // unchanged.
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0) {
            const QString path = QString::fromLocal8Bit(ptsname(m_master));
            m_slaveFd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
            termios t{};
            if (m_slaveFd >= 0 && tcgetattr(m_slaveFd, &t) == 0) {
                cfmakeraw(&t);
                tcsetattr(m_slaveFd, TCSANOW, &t);
            }
            // A non-blocking master lets the read loops stop when read returns nothing instead of
            // blocking.
            fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
            m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
            connect(m_notifier, &QSocketNotifier::activated, this, &Board::serialRead);
            QMutexLocker l(&m_lock);
            m_slave = path;
        } else {
            qWarning("boardsim: no pseudo-terminal");
        }
        // Polls every 20 ms for the quiet that ends a serial stream.
        m_gap = new QTimer(this);
        m_gap->setInterval(20);
        connect(m_gap, &QTimer::timeout, this, &Board::serialStreamEnd);
    }
    m_announce = new QTimer(this);
    m_announce->setInterval(m_o.announceMs);
    connect(m_announce, &QTimer::timeout, this, &Board::announce);
    // Starts announcing at once and then on the announcement timer.
    reset();
}

// Every pointer is nulled and both descriptors set to -1, so a second call, such as the
// destructor's, does nothing.
void Board::stop()
{
    delete m_announce;
    m_announce = nullptr;
    delete m_pace;
    m_pace = nullptr;
    delete m_notifier;
    m_notifier = nullptr;
    if (m_master >= 0)
        ::close(m_master);
    if (m_slaveFd >= 0)
        ::close(m_slaveFd);
    m_master = m_slaveFd = -1;
    delete m_conn;
    m_conn = nullptr;
    delete m_server;
    m_server = nullptr;
    delete m_udp;
    m_udp = nullptr;
}

void Board::reset()
{
    // Puts the board back into its loader with nothing received; this also ends a dead board's
    // silence.
    m_state = State::Loader;
    m_engaged = false;
    m_leaveArmed = false;
    m_current.clear();
    m_currentKind = 0;
    m_dead = false;
    m_gotAt91 = m_gotAltera = false;
    m_runByte = -1;
    m_runCount = 0;
    // A loader that took an earlier announcement may already be sending: let it finish,
    // and hold the board for it (an announcement now would read as a restart).
    if (m_sstate == SState::Stream) {
        m_engaged = true;
        return;
    }
    m_sstate = SState::Idle;
    // The console text goes out before the first announcement.
    if (!m_o.console.isEmpty())
        sendConsoleFrame(m_o.console);
    if (m_announce)
        m_announce->start();
    announce();
}

void Board::announce()
{
    // A board that is running, held by a loader or dead stays silent.
    if (m_state != State::Loader || m_engaged || m_dead)
        return;
    sendToken(m_o.needPrepare ? QStringLiteral("LoadMe") : QStringLiteral("Loa_Me"));
}

void Board::sendToken(const QString &token)
{
    // The token goes to both lines when both are open; the serial copy ends with a zero byte.
    const QByteArray t = Marker + token.toLatin1();
    if (m_udp)
        m_udp->writeDatagram(t, m_o.loaderAddress, m_o.loaderPort);
    if (m_master >= 0)
        serialWrite(t + QByteArray(1, '\0'));
}

void Board::sendConsoleFrame(const QString &text)
{
    // The text is cut to 250 bytes before the carriage return, so the length fits in its single
    // byte (at most 251). The frame is five fixed bytes, the length, a zero byte and the payload.
    const QByteArray payload = cp1251(text).left(250) + "\r";
    const QByteArray frame = QByteArray("\x01\x02\x03\x04\x05", 5) + char(payload.size()) + char(0) + payload;
    if (m_udp)
        m_udp->writeDatagram(frame, m_o.loaderAddress, m_o.loaderPort);
    if (m_master >= 0)
        serialWrite(frame);
}

// The loader has spoken to the board: it is held. With a leave token set, the board
// leaves its loader on its own a while later, as after its reset button.
void Board::engage()
{
    m_engaged = true;
    // The leave timer is armed once per reset; a negative delay or an empty token switches it off.
    if (m_leaveArmed || m_o.leaveAfterMs < 0 || m_o.leaveToken.isEmpty())
        return;
    m_leaveArmed = true;
    QTimer::singleShot(m_o.leaveAfterMs, this, [this] {
        // A board that left its loader in the meantime ignores the timer.
        if (m_state != State::Loader)
            return;
        sendToken(m_o.leaveToken);
        m_state = State::Running;
        m_engaged = false;
        QMutexLocker l(&m_lock);
        m_commands << QStringLiteral("left:") + m_o.leaveToken;
    });
}

void Board::leaveLoader()
{
    m_engaged = false;
    // Preparing applies only while a board that needs preparation is unprepared and has received a
    // 'U' image in this round.
    const bool preparing = m_o.needPrepare && !m_prepared && m_gotAt91;
    if (preparing) {
        if (m_o.boardFault) {
            sendConsoleFrame(QStringLiteral("Неисправность платы"));
        } else if (m_o.startFails && !m_gotAltera) {
            sendConsoleFrame(QStringLiteral("Загрузите файл конфигурации Альтеры. "));
        } else {
            m_prepared = true;
            sendConsoleFrame(QStringLiteral("Запуск управляющей программы."));
        }
        // Cleared so the next round must send its images again; only the third outcome marks the
        // board prepared.
        m_gotAt91 = m_gotAltera = false;
        // The board restarts into its loader and announces itself again; it says nothing
        // while it restarts (a slow machine may run the announcement timer first).
        m_engaged = true;
        QTimer::singleShot(300, this, [this] { reset(); });
        return;
    }
    // Without preparation the board leaves for good and stops announcing.
    m_state = State::Running;
    sendConsoleFrame(QStringLiteral("Запуск управляющей программы."));
}

// ---------------------------------------------------------------- Ethernet

void Board::readUdp()
{
    while (m_udp && m_udp->hasPendingDatagrams()) {
        QByteArray d(int(m_udp->pendingDatagramSize()), 0);
        QHostAddress from;
        quint16 port = 0;
        m_udp->readDatagram(d.data(), d.size(), &from, &port);
        // Replies always go to the address and port that spoke last.
        m_o.loaderAddress = from;
        m_o.loaderPort = port;
        // A dead board still drains its datagrams but ignores them.
        if (!m_dead)
            onCommand(d);
    }
}

void Board::onCommand(const QByteArray &d)
{
    static bool paramsNext = false;
    // Right after GetParams, a 12-byte datagram is the new parameter block; a datagram of any
    // other size is read as a command.
    if (paramsNext && d.size() == 12) {
        paramsNext = false;
        {
            QMutexLocker l(&m_lock);
            m_commands << QStringLiteral("params");
            // With paramsWriteFails the write is noted but the stored parameters stay as they
            // were, and the answer says "_bd".
            if (!m_o.paramsWriteFails)
                m_params = d;
        }
        if (!m_o.paramsWriteUnanswered)
            sendToken(m_o.paramsWriteFails ? QStringLiteral("GetParams_bd") : QStringLiteral("GetParams_wr"));
        return;
    }
    const QString cmd = QString::fromLatin1(d);
    {
        QMutexLocker l(&m_lock);
        m_commands << cmd;
    }
    // Any command holds the board, which stops the announcements.
    engage();
    if (cmd == QLatin1String("LoadAsw")) {
        if (!m_o.noLoadRdy)
            sendToken(QStringLiteral("LoadRdy"));
    } else if (cmd == QLatin1String("LEC")) {
        leaveLoader();
    } else if (cmd == QLatin1String("SendParams")) {
        // The parameters are answered over UDP after two header bytes.
        if (!m_o.paramsReadUnanswered)
            m_udp->writeDatagram(QByteArray("\x01\x01", 2) + m_params, m_o.loaderAddress, m_o.loaderPort);
    } else if (cmd == QLatin1String("GetParams")) {
        paramsNext = true;
        sendToken(QStringLiteral("GetParams"));
    } else if (cmd == QLatin1String("WizInit")) {
        // The board's network chip starts again: the file connection goes, and the next
        // chunk comes on a new one. An image still open is lost.
        if (!m_current.isEmpty())
            reject(QStringLiteral("WizInit with an image still open"));
        if (m_conn) {
            m_conn->abort();
            m_conn->deleteLater();
            m_conn = nullptr;
        }
        m_tcpBuf.clear();
    }
}

void Board::newConnection()
{
    // A dead board refuses new connections. Otherwise the newest connection replaces the current
    // one and starts with an empty buffer.
    while (QTcpSocket *s = m_server->nextPendingConnection()) {
        if (m_dead) {
            s->abort();
            s->deleteLater();
            continue;
        }
        if (m_conn)
            m_conn->deleteLater();
        m_conn = s;
        m_tcpBuf.clear();
        {
            QMutexLocker l(&m_lock);
            ++m_connections;
        }
        connect(s, &QTcpSocket::readyRead, this, &Board::readTcp);
    }
}

void Board::readTcp()
{
    auto *s = qobject_cast<QTcpSocket *>(sender());
    // Data from a connection that has been replaced is left unread.
    if (!s || s != m_conn)
        return;
    m_tcpBuf += s->readAll();
    for (;;) {
        // A full packet is 2048 bytes: a 4-byte offset, 2039 data bytes, the marker at 2043 and a
        // 4-byte sum; bit 7 of the marker clear means more packets follow.
        if (m_tcpBuf.size() >= 2048 && !(uchar(m_tcpBuf.at(2043)) & 0x80)) {
            const QByteArray p = m_tcpBuf.left(2048);
            m_tcpBuf.remove(0, 2048);
            processPacket(p, true);
            continue;
        }
        // A last packet: valid when its closing sum covers the rest of it.
        const qsizetype n = m_tcpBuf.size();
        // A last packet is 4 offset bytes, r data bytes, a 4-byte image total, the marker and a
        // 4-byte sum, r+13 bytes in all (r=100 gives 113). While its sum does not match, the bytes
        // stay in the buffer for more to arrive.
        if (n >= 13 && n <= 2048 && le(m_tcpBuf.constData() + n - 4) == sum(m_tcpBuf.constData(), n - 4)) {
            const QByteArray p = m_tcpBuf;
            m_tcpBuf.clear();
            processPacket(p, false);
        }
        break;
    }
}

// A packet the board will not take: noted for the tests, answered with a token the
// loader does not expect, and the image started so far is dropped.
void Board::reject(const QString &why)
{
    {
        QMutexLocker l(&m_lock);
        m_errors << why;
    }
    m_current.clear();
    m_currentKind = 0;
    // The refusal is written on the file connection.
    if (m_conn)
        m_conn->write(Marker + "BadPack");
}

// Puts packet data into the image: it must follow on from what came before; a rewrite of
// bytes already there is taken only when it brings the same bytes.
bool Board::place(quint32 offset, const char *data, qsizetype n)
{
    // With 4078 bytes held, data at 4078 is appended, data at 2039 must match the bytes already
    // there, and data at 5000 is refused as a gap.
    const qsizetype have = m_current.size();
    if (qsizetype(offset) > have) {
        reject(QStringLiteral("gap: packet at %1, image has %2 bytes").arg(offset).arg(have));
        return false;
    }
    const qsizetype overlap = qMin(have - qsizetype(offset), n);
    if (overlap > 0 && memcmp(m_current.constData() + offset, data, size_t(overlap)) != 0) {
        reject(QStringLiteral("rewrite at %1 with other bytes").arg(offset));
        return false;
    }
    if (qsizetype(offset) + n > have)
        m_current.resize(offset + n);
    memcpy(m_current.data() + offset, data, size_t(n));
    return true;
}

// The marker bytes that open an image.
static bool isKindByte(unsigned char k)
{
    return k == 'U' || k == '3' || k == 'w';
}

void Board::processPacket(const QByteArray &p, bool full)
{
    // Packets are ignored when there is no file connection or the board is dead.
    if (!m_conn || m_dead)
        return;
    const quint32 offset = le(p.constData());
    const unsigned char marker = uchar(full ? p.at(2043) : p.at(p.size() - 5));
    {
        QMutexLocker l(&m_lock);
        // Every packet is logged before any fault injection or check.
        m_packets.append({offset, int(p.size()), marker});
    }
    // Counts from 0 since the last finished image or restart, and each injected fault compares
    // against this number.
    const int no = m_packetNo++;
    // The restart, repeat and garbage faults fire once each; after a dropped link the dead board
    // takes no more packets.
    if (no == m_o.restartAt && !m_restartDone) {
        restart();
        return;
    }
    if (no == m_o.dropLinkAt) {
        m_dead = true;
        m_conn->abort();
        return;
    }
    if (no == m_o.reptPackAt && !m_reptDone) {
        m_reptDone = true;
        m_conn->write(Marker + "ReptPack");
        return;
    }
    if (no == m_o.badReplyAt && !m_badDone) {
        m_badDone = true;
        m_conn->write(Marker + "Garbage");
        return;
    }
    if (full) {
        // The sum covers the first 2044 bytes; on a mismatch a repeat is asked for and nothing is
        // placed.
        if (le(p.constData() + 2044) != sum(p.constData(), 2044)) {
            m_conn->write(Marker + "ReptPack");
            return;
        }
        // Offset 0 opens a new image, and a confirmation held by a slow flash write is released
        // first.
        if (offset == 0) {
            if (m_heldConfirmation)   // the slow write ends as the next image begins
                std::exchange(m_heldConfirmation, nullptr)();
            if (!isKindByte(marker))
                return reject(QStringLiteral("first packet marker %1").arg(marker));
            m_current.clear();
            m_currentKind = char(marker);
        } else if (m_currentKind == 0) {
            return reject(QStringLiteral("packet at %1 without a first packet").arg(offset));
        } else if (marker != 1) {
            return reject(QStringLiteral("marker %1 of the packet at %2").arg(marker).arg(offset));
        }
        if (!place(offset, p.constData() + 4, 2039))
            return;
        m_conn->write(Marker + "NextPack");
        return;
    }
    // r is the data length: the packet less its 13 bytes of offset, total, marker and sum.
    const qsizetype r = p.size() - 13;
    const quint32 total = le(p.constData() + 4 + r);
    if (!(marker & 0x80)) {
        // A short "Data" image opens with its only packet; it comes again with bit 7 set.
        if (offset != 0 || marker != 'w')
            return reject(QStringLiteral("opening marker %1 at %2").arg(marker).arg(offset));
        m_current.clear();
        m_currentKind = 'w';
        // Placed into an empty image, which cannot be refused.
        place(0, p.constData() + 4, r);
        m_conn->write(Marker + "NextPack");
        return;
    }
    const char kind = char(marker & 0x7F);
    if (offset == 0 && m_heldConfirmation)
        std::exchange(m_heldConfirmation, nullptr)();
    // An image of the same kind already open with data continues; this takes the resent 'w'
    // packet, whose bytes must match.
    if (offset == 0 && !(m_currentKind == kind && !m_current.isEmpty())) {
        if (!isKindByte(uchar(kind)))
            return reject(QStringLiteral("last packet kind %1").arg(marker));
        m_current.clear();
        m_currentKind = kind;
    }
    if (m_currentKind == 0)
        return reject(QStringLiteral("last packet at %1 without a first packet").arg(offset));
    if (kind != m_currentKind)
        return reject(QStringLiteral("last packet kind %1 after first kind %2").arg(int(kind)).arg(int(m_currentKind)));
    if (!place(offset, p.constData() + 4, r))
        return;
    // The last packet has to end exactly where the image ends: with 4078 bytes held, a last packet
    // at 2039 with 100 bytes ends at 2139 and is refused.
    if (qsizetype(offset) + r != m_current.size())
        return reject(QStringLiteral("last packet at %1 ends before the image").arg(offset));
    // The packet is acknowledged before the image sum is checked, so a broken image still gets
    // "NextPack".
    m_conn->write(Marker + "NextPack");
    // The total in the last packet must equal the sum of the whole image.
    if (total != sum(m_current.constData(), m_current.size())) {
        QMutexLocker l(&m_lock);
        m_errors << QStringLiteral("image sum");
        return;   // a broken image is not written, and no "WellWrite" follows
    }
    finishImage(m_currentKind);
}

void Board::finishImage(char kind)
{
    {
        QMutexLocker l(&m_lock);
        m_images.append({kind, m_current});
    }
    m_current.clear();
    // The counters restart, so fault options count packets of the next image.
    m_currentKind = 0;
    m_packetNo = 0;
    m_reptDone = m_badDone = false;
    if (kind == 'U')
        m_gotAt91 = true;
    if (kind == '3')
        m_gotAltera = true;
    if (m_o.noWellWrite)
        return;
    const QString text = kind == 'U' ? QStringLiteral("Управляющая программа записана во флэш-память.")
                         : kind == '3' ? QStringLiteral("Конфигурация Альтеры записана во флэш-память.")
                                       : QStringLiteral("Данные записаны.");
    // While it is being prepared the board writes quietly.
    const bool quiet = m_o.needPrepare && !m_prepared;
    // The console line, when not quiet, and "WellWrite" go in one datagram, over UDP only.
    confirmWritten(kind, m_o.wellWriteDelayMs, [this, text, quiet] {
        const QByteArray payload = cp1251(text) + "\r";
        const QByteArray d =
            (quiet ? QByteArray() : QByteArray("\x01\x02\x03\x04\x05", 5) + char(payload.size()) + char(0) + payload)
            + Marker + "WellWrite";
        if (m_udp)
            m_udp->writeDatagram(d, m_o.loaderAddress, m_o.loaderPort);
    });
}

// ---------------------------------------------------------------- serial line

qint64 Board::byteNs() const
{
    // Nanoseconds per byte: 10 bits at 115200 baud give 86805 ns; qMax keeps a baud of 0 from
    // dividing by zero.
    return qint64(m_o.lineBitsPerByte) * 1000000000LL / qMax(1, m_o.lineBaud);
}

void Board::serialWrite(const QByteArray &b)
{
    if (m_master < 0)
        return;
    if (paced()) {
        // The first byte of a reply reaches the other end one byte time after it starts.
        const qint64 now = m_clock.nsecsElapsed();
        // The start time is set only when nothing is queued, so a reply in progress keeps its
        // schedule.
        if (m_tx.isEmpty())
            m_txNextNs = qMax(m_txNextNs, now + byteNs());
        m_tx += b;
        m_pace->start();
        return;
    }
    // Without pacing, bytes go out at once.
    serialWriteNow(b);
}

// One turn of the paced line: the bytes whose line time has passed are taken off the line
// (reading) or handed to it (replies).
void Board::pacedTick()
{
    const qint64 now = m_clock.nsecsElapsed();
    const qint64 per = byteNs();
    if (!m_rxIdle && m_master >= 0 && now >= m_rxNextNs) {
        // Bytes whose time has passed are read: 3.5 byte times late gives 4. The count is capped
        // at the 512-byte buffer.
        const qint64 due = qMin<qint64>((now - m_rxNextNs) / per + 1, 512);
        char buf[512];
        const ssize_t n = ::read(m_master, buf, size_t(due));
        if (n > 0) {
            // The schedule moves by the bytes actually read, not to now.
            m_rxNextNs += n * per;
            for (ssize_t i = 0; i < n && m_master >= 0; ++i)
                serialByte(uchar(buf[i]));
        }
        // Fewer bytes than due, or none, means the line is quiet; the notifier is enabled again to
        // wake on the next burst.
        if (n < due) {   // the line has gone quiet
            m_rxIdle = true;
            if (m_notifier)
                m_notifier->setEnabled(true);
        }
    }
    if (!m_tx.isEmpty() && now >= m_txNextNs) {
        // Replies leave the same way, at most as many bytes as are queued.
        const qsizetype due = qsizetype(qMin<qint64>((now - m_txNextNs) / per + 1, m_tx.size()));
        serialWriteNow(m_tx.left(due));
        m_tx.remove(0, due);
        m_txNextNs += due * per;
    }
    // The timer stops once nothing is read or queued.
    if (m_rxIdle && m_tx.isEmpty() && m_pace)
        m_pace->stop();
}

void Board::serialWriteNow(const QByteArray &b)
{
    if (m_master < 0)
        return;
    qsizetype done = 0;
    // The non-blocking master may take only part of the bytes; a refused write waits 200 µs, and
    // after 1000 tries the rest is not written.
    for (int tries = 0; done < b.size() && tries < 1000; ++tries) {
        const ssize_t n = ::write(m_master, b.constData() + done, size_t(b.size() - done));
        if (n > 0)
            done += n;
        else
            QThread::usleep(200);
    }
}

void Board::serialRead()
{
    if (paced()) {
        // Bytes are taken at the line's rate: the first one of a burst one byte time from now.
        m_notifier->setEnabled(false);
        if (m_rxIdle) {
            m_rxIdle = false;
            m_rxNextNs = m_clock.nsecsElapsed() + byteNs();
        }
        m_pace->start();
        return;
    }
    char buf[4096];
    // Without pacing, everything waiting is read in one go.
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            serialByte(uchar(buf[i]));
    }
}

void Board::serialByte(unsigned char b)
{
    if (m_dead)
        return;
    // While the board boots, bytes are lost; each one pushes back the quiet that ends the boot.
    if (m_sstate == SState::Booting) {
        m_lastByte.restart();
        return;
    }
    if (m_sstate == SState::Stream) {
        m_stream.append(char(b));
        // restartAt counts in 2048-byte units, the kind byte included: restartAt 2 restarts the
        // board once 4096 bytes have arrived.
        if (m_o.restartAt >= 0 && !m_restartDone && m_stream.size() >= qsizetype(m_o.restartAt) * 2048) {
            restart();
            return;
        }
        // One '>' goes back for every serialAckEvery bytes; the kind byte counts as the first.
        if (++m_sinceAck >= m_o.serialAckEvery) {
            m_sinceAck = 0;
            if (!m_o.noSerialAck)
                serialWrite(">");
        }
        m_lastByte.restart();
        return;
    }
    if (m_sstate == SState::Params) {
        m_stream.append(char(b));
        // After 12 bytes the parameters are complete and the line returns to idle.
        if (m_stream.size() == 12) {
            m_sstate = SState::Idle;
            {
                QMutexLocker l(&m_lock);
                m_commands << QStringLiteral("params");
                if (!m_o.paramsWriteFails)
                    m_params = m_stream;
            }
            if (!m_o.paramsWriteUnanswered)
                sendToken(m_o.paramsWriteFails ? QStringLiteral("Get_bd") : QStringLiteral("Get_wr"));
        }
        return;
    }
    m_viaSerial = true;
    engage();
    // A kind byte opens a stream; from then on, bytes go into it until serialStreamEnd closes it.
    if (b == 'U' || b == '3' || b == 'w') {
        m_sstate = SState::Stream;
        m_stream = QByteArray(1, char(b));
        m_sinceAck = 1;
        m_lastByte.restart();
        m_gap->start();
        return;
    }
    if (b == 0xAA) {
        QMutexLocker l(&m_lock);
        m_commands << QStringLiteral("unknown");
        return;
    }
    if (b == 0x1E || b == 0x1D || b == 0x1C) {
        // 0x1E, 0x1D and 0x1C act only after five of the same in a row: 1E 1E 1D starts a new run
        // of one for 1D.
        if (m_runByte == b)
            ++m_runCount;
        else
            m_runByte = b, m_runCount = 1;
        if (m_runCount < 5)
            return;
        m_runByte = -1;
        m_runCount = 0;
        if (b == 0x1E) {
            {
                QMutexLocker l(&m_lock);
                m_commands << QStringLiteral("LoadEnding");
            }
            leaveLoader();
        } else if (b == 0x1D) {
            {
                QMutexLocker l(&m_lock);
                m_commands << QStringLiteral("SendParams");
            }
            QByteArray answer = m_params;
            // The parameters are cut or padded with zeros to paramsAnswerLength and sent without a
            // header.
            answer.resize(m_o.paramsAnswerLength, char(0));
            serialWrite(answer);
        } else {
            {
                QMutexLocker l(&m_lock);
                m_commands << QStringLiteral("GetParams");
            }
            m_sstate = SState::Params;
            m_stream.clear();
        }
    }
}

void Board::serialStreamEnd()
{
    // The stream carries no length: it has ended when the line is quiet and its last four
    // bytes are the sum of the others. A line quiet for long without that is a broken stream.
    if (m_sstate == SState::Booting) {
        // The boot ends once the line has been quiet for serialGapMs.
        if (m_lastByte.elapsed() >= m_o.serialGapMs) {
            m_sstate = SState::Idle;
            m_gap->stop();
        }
        return;
    }
    if (m_sstate != SState::Stream) {
        m_gap->stop();
        return;
    }
    if (m_lastByte.elapsed() < m_o.serialGapMs)
        return;
    const QByteArray s = m_stream;
    // The sum covers the kind byte and the data: 'U', 100 data bytes and a 4-byte sum make 105
    // bytes.
    const bool whole = s.size() >= 5 && le(s.constData() + s.size() - 4) == sum(s.constData(), s.size() - 4);
    // A stream without a matching sum is given up to 3 s of quiet before it is dropped.
    if (!whole && m_lastByte.elapsed() < 3000)
        return;
    m_gap->stop();
    m_sstate = SState::Idle;
    if (!whole)
        return;   // broken stream: nothing written
    // The image is the stream without its kind byte and sum.
    m_current = s.mid(1, s.size() - 5);
    const char kind = s.at(0);
    {
        QMutexLocker l(&m_lock);
        m_images.append({kind, m_current});
    }
    if (kind == 'U')
        m_gotAt91 = true;
    if (kind == '3')
        m_gotAltera = true;
    if (m_o.noWriteOk)
        return;
    const bool quiet = m_o.needPrepare && !m_prepared;
    // The confirmation goes over the serial line only: a console line unless quiet, then "wr__ok"
    // with a zero byte.
    confirmWritten(kind, 0, [this, kind, quiet] {
        if (!quiet)
            sendConsoleFrame(kind == 'U' ? QStringLiteral("Управляющая программа записана.")
                             : kind == '3' ? QStringLiteral("Конфигурация Альтеры записана.")
                                           : QStringLiteral("Данные записаны."));
        serialWrite(Marker + "wr__ok" + QByteArray(1, '\0'));
    });
}

int Board::flashDelay(char kind)
{
    // -1 means no slow write; slowFlashKind 0 slows every kind.
    if (m_o.slowFlashMs > 0 && (m_o.slowFlashKind == 0 || m_o.slowFlashKind == kind))
        return m_o.slowFlashMs;
    return -1;
}

// The flash writes one image after the other; the confirmation goes when this one's
// write has ended.
void Board::confirmWritten(char kind, int baseDelayMs, std::function<void()> send)
{
    const int slow = flashDelay(kind);
    // Such a confirmation waits until the next image's first TCP packet releases it.
    if (slow >= 0 && m_o.slowFlashUntilNextImage) {
        m_heldConfirmation = std::move(send);
        return;
    }
    const qint64 now = m_clock.elapsed();
    // Writes follow one another: at 1000 ms with the flash busy until 1200 and a 500 ms write, it
    // is free at 1700 and the confirmation goes in 700 ms.
    const qint64 from = qMax(now, m_flashFreeAt);
    m_flashFreeAt = from + (slow >= 0 ? slow : baseDelayMs);
    QTimer::singleShot(int(m_flashFreeAt - now), this, std::move(send));
}

// The board restarts (a power dip, a watchdog): the file connection goes, what it was
// receiving is lost, and its loader announces itself again. Bytes still arriving on the
// serial line while it boots are lost too.
void Board::restart()
{
    m_restartDone = true;
    {
        QMutexLocker l(&m_lock);
        m_commands << QStringLiteral("restart");
    }
    if (m_conn) {
        m_conn->abort();
        m_conn->deleteLater();
        m_conn = nullptr;
    }
    m_tcpBuf.clear();
    m_packetNo = 0;
    m_reptDone = m_badDone = false;
    // The stream state is cleared before reset, which would otherwise return early and never
    // announce; a board that was receiving a stream then boots and drops bytes.
    const bool serial = m_sstate == SState::Stream;
    m_sstate = SState::Idle;
    m_stream.clear();
    reset();
    if (serial) {
        m_sstate = SState::Booting;
        m_lastByte.restart();
        m_gap->start();
    }
}

// ---------------------------------------------------------------- thread

BoardThread::BoardThread(const Board::Options &o) : m_thread(new QThread), m_sim(new Board(o))
{
    // The board is moved before the thread starts. The blocking call makes its sockets and timers
    // in that thread, ready when the constructor returns.
    m_sim->moveToThread(m_thread);
    m_thread->start();
    QMetaObject::invokeMethod(m_sim, &Board::start, Qt::BlockingQueuedConnection);
}

BoardThread::~BoardThread()
{
    // The board is deleted in its own thread, where its sockets and timers live, before the thread
    // is stopped; the wait is at most 5 s.
    QMetaObject::invokeMethod(
        m_sim, [s = m_sim] { delete s; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait(5000);
    delete m_thread;
}

void BoardThread::reset()
{
    // Runs in the board's thread and returns when the reset is done.
    QMetaObject::invokeMethod(m_sim, &Board::reset, Qt::BlockingQueuedConnection);
}

}   // namespace boardsim
