/*
 * Drives the loader's Ethernet side: a UDP command socket whose replies also give it the board's
 * address, a TCP file connection to that address's port plus 10 that carries image packets one at
 * a time, and a UDP socket for presence beacons. Commands and the file connection both need a
 * board address, which exists only after readRawDatagram has read a datagram from the board.
 * During a load, sendPackets writes each packet and waits for the TCP reply token. It then reads
 * the command socket, and noteToken turns what it finds into the shared restart flag and the
 * write-confirmation counters. All waits go through the core, so its idle callback runs on every
 * poll.
 */
#include "ethernetlink.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QUdpSocket>

namespace bl2 {

EthernetLink::~EthernetLink()
{
    // The file connection is aborted before its socket is deleted; the close methods also accept
    // sockets that were never opened, since they only delete and null the pointers.
    CloseFileChannel();
    CloseCommandSocket();
    CloseSecuritySocket();
}

// ---- command socket

bool EthernetLink::OpenCommandSocket(bool startup)
{
    // Reopening drops any earlier socket first, so repeated calls never leave two command sockets.
    CloseCommandSocket();
    m_cmd = new QUdpSocket;
    // The board is on the operator's own network: no desktop proxy carries the loader's
    // traffic (and none is looked up).
    m_cmd->setProxy(QNetworkProxy::NoProxy);
    // On a failed bind the text written depends on whether this is the startup attempt, and the
    // socket is deleted so commandSocketOpen() reports false.
    if (!m_cmd->bind(QHostAddress::AnyIPv4, m_core.m_settings.commandPort)) {
        if (startup)
            m_core.m_memo->addLine(QStringLiteral("Ошибка инициализации Ethernet интерфейса."));
        else
            m_core.m_memo->addLine(QStringLiteral("Bind error with err = ") + QString::number(int(m_cmd->error())));
        delete m_cmd;
        m_cmd = nullptr;
        return false;
    }
    return true;
}

void EthernetLink::CloseCommandSocket()
{
    delete m_cmd;
    m_cmd = nullptr;
}

void EthernetLink::sendDatagram(const QByteArray &bytes)
{
    if (!m_cmd || m_boardPort == 0)
        return;   // no board address yet: commands go nowhere
    m_cmd->writeDatagram(bytes, m_boardAddr, m_boardPort);
}

void EthernetLink::SendCommand(const QString &command)
{
    // toLatin1 turns each character into one byte, so the datagram is as long as the command.
    sendDatagram(command.toLatin1());
}

bool EthernetLink::readRawDatagram(QByteArray *data)
{
    if (!m_cmd || !m_cmd->hasPendingDatagrams())
        return false;
    // The buffer holds 1025 bytes; Qt discards whatever part of a longer datagram does not fit,
    // and the buffer is then cut to the length actually read.
    QByteArray buf(1025, 0);
    QHostAddress from;
    quint16 port = 0;
    const qint64 n = m_cmd->readDatagram(buf.data(), buf.size(), &from, &port);
    if (n < 0)
        return false;
    buf.truncate(n);
    // Every datagram read makes its sender the board address; building it from toIPv4Address
    // stores a plain IPv4 address.
    m_boardAddr = QHostAddress(from.toIPv4Address());
    m_boardPort = port;
    *data = buf;
    return true;
}

// Walks a datagram or a block: console bytes, console frames (datagrams only) and a
// reply token that runs to the end of the data.
QString EthernetLink::walkBlock(const QByteArray &d, bool frames)
{
    // Returns the text after the first marker, or an empty string. Console bytes before the marker
    // go to the memo unless the core suppresses them.
    QString token;
    const auto *b = reinterpret_cast<const unsigned char *>(d.constData());
    const qsizetype n = d.size();
    qsizetype i = 0;
    auto isMarker = [&](qsizetype at) {
        return at + 3 < n && b[at] == 20 && b[at + 1] == 21 && b[at + 2] == 22 && b[at + 3] == 23;
    };
    while (i < n) {
        const unsigned char c = b[i];
        // A frame is a five-byte header, a count byte, one skipped byte and count payload bytes.
        // For example, a header at 0 with count 3 sends bytes 7 to 9 to the console and resumes at
        // 10. Frame payload ignores suppressConsole, and a count that runs past the end is cut at
        // n.
        if (c == 1 && frames) {
            if (!(i + 4 < n && b[i + 1] == 2 && b[i + 2] == 3 && b[i + 3] == 4 && b[i + 4] == 5))
                break;   // not a frame: the rest is dropped
            // A header without its count byte ends the walk.
            if (i + 5 >= n)
                break;
            const int count = b[i + 5];
            const qsizetype start = i + 7;
            // A marker where the payload would start makes the rest of the data the token instead
            // of console output.
            if (isMarker(start)) {
                token = QString::fromLatin1(d.constData() + start + 4, n - start - 4);
                break;
            }
            const qsizetype end = qMin(n, start + count);
            for (qsizetype k = start; k < end; ++k)
                m_core.m_memo->consoleByte(b[k]);
            i = end;
            continue;
        }
        if (c == 20) {
            if (isMarker(i)) {
                token = QString::fromLatin1(d.constData() + i + 4, n - i - 4);
                break;
            }
            // A 20 that does not begin the marker is skipped together with the four bytes after
            // it.
            i += 5;
            continue;
        }
        if (!m_core.suppressConsole)
            m_core.m_memo->consoleByte(c);
        ++i;
    }
    return token;
}

QString EthernetLink::ReceiveUdp(int n)
{
    // Polls n + 1 times, waiting up to 10 ms after each empty poll. It returns on the first
    // datagram even if that carried no token, so one call walks at most one datagram.
    for (int i = 0; i <= n; ++i) {
        QByteArray d;
        if (readRawDatagram(&d)) {
            const QString t = walkBlock(d, true);
            m_core.m_memo->refresh();
            return t;
        }
        m_core.waitForInput(m_cmd, 10);
    }
    return QString();
}

// ---- file connection

bool EthernetLink::ConnectFileChannel(int limitSeconds)
{
    CloseFileChannel();
    m_file = new QTcpSocket;
    m_file->setProxy(QNetworkProxy::NoProxy);
    // Without a board address no connection is attempted and fileChannelOpen() stays false.
    if (m_boardPort == 0)
        return false;
    // The file port is the reply port plus 10: replies from port 5000 mean a connection to 5010.
    m_file->connectToHost(m_boardAddr, quint16(m_boardPort + 10));
    // A failed attempt is aborted so the socket is left unconnected.
    const bool ok = m_file->waitForConnected(limitSeconds * 1000);
    if (!ok)
        m_file->abort();
    return ok;
}

bool EthernetLink::fileChannelOpen() const
{
    return m_file && m_file->state() == QAbstractSocket::ConnectedState;
}

void EthernetLink::CloseFileChannel()
{
    if (m_file) {
        m_file->abort();
        delete m_file;
        m_file = nullptr;
    }
}

QString EthernetLink::ReceiveTcp(int n)
{
    QString token;
    bool gotBlock = false;
    for (int i = 0; i <= n; ++i) {
        bool waiting = false;
        // A zero-timeout waitForReadyRead lets the socket take in data that has already arrived
        // before bytesAvailable is checked.
        if (m_file && m_file->state() == QAbstractSocket::ConnectedState && m_file->bytesAvailable() == 0)
            m_file->waitForReadyRead(0);
        if (m_file)
            waiting = m_file->bytesAvailable() > 0;
        // A connection the board has closed brings nothing more: no use polling on.
        if (!waiting && (!m_file || m_file->state() != QAbstractSocket::ConnectedState))
            break;
        if (waiting) {
            // A block of 220 bytes or more is consumed without being walked, so neither its
            // console bytes nor a token in it are seen. A later token replaces an earlier one.
            const QByteArray block = m_file->read(1025);
            gotBlock = true;
            if (block.size() < 220) {
                const QString t = walkBlock(block, false);
                if (!t.isEmpty())
                    token = t;
            }
            // After data the loop polls again at once, so a burst is drained before any wait.
            continue;
        }
        // A token has come and the connection is now quiet, so the reply is complete.
        if (gotBlock && !token.isEmpty())
            break;
        // The first wait is 1 ms and later ones 10 ms, so with n = 600 a silent but open
        // connection is polled for about six seconds.
        m_core.waitForInput(m_file, i == 0 ? 1 : 10);
    }
    m_core.m_memo->refresh();
    return token;
}

bool EthernetLink::reconnectAfterRepeat()
{
    // The board asked for the packet again: the old connection is closed, an asterisk marks the
    // retry in the output, and the new connection gets eight seconds.
    CloseFileChannel();
    m_core.m_memo->appendText(QStringLiteral("*"));
    m_core.m_memo->refresh();
    if (!ConnectFileChannel(8)) {
        if (!m_file)
            m_core.m_memo->addLine(QStringLiteral("Невозможно создать TCP сокет при повторном соединении."));
        else
            m_core.m_memo->addLine(
                QStringLiteral("Ошибка в сети. Не удается создать новое соединение. Повторите загрузку."));
        return false;
    }
    return true;
}

void EthernetLink::beginLoad()
{
    m_owedWellWrites = 0;
    m_core.m_restarted = false;
    m_wellWriteSeen = false;
}

// A token read from the command socket during a load. A "WellWrite" settles the oldest
// confirmation owed; with none owed it is the current image's once its last packet has
// been acknowledged, and a stray one before that. An announcement means the board's
// loader has started again.
void EthernetLink::noteToken(const QString &t)
{
    if (t == QLatin1String("WellWrite")) {
        if (m_owedWellWrites > 0)
            --m_owedWellWrites;
        else if (m_imageDone)
            m_wellWriteSeen = true;
    } else if (LinkCore::isAnnouncement(t)) {
        m_core.m_restarted = true;
    }
}

// The command socket is read between packets; what it brings is noted for the load.
QString EthernetLink::receiveUdpNoting(int n)
{
    const QString t = ReceiveUdp(n);
    noteToken(t);
    return t;
}

// The file connection went: a board that restarted says so by announcing itself.
bool EthernetLink::watchForRestart()
{
    // Each poll is one ReceiveUdp(0), which waits at most about 10 ms when nothing arrives, so the
    // watch lasts roughly one second. It stops as soon as an announcement is noted.
    for (int i = 0; i < RestartWatchPolls && !m_core.m_restarted; ++i)
        noteToken(ReceiveUdp(0));
    return m_core.m_restarted;
}

SendResult EthernetLink::sendPackets(const QVector<FilePacket> &packets, Kind kind, bool last, bool prepare)
{
    const Bar bar = LinkCore::barOf(kind);
    const bool overall = !prepare && kind == Kind::Data;
    bool failed = false;
    bool repeat = false;
    qsizetype idx = 0;
    // m_imageDone is false for each new image until the last packet's reply is accepted; this is
    // how noteToken tells this image's confirmation from a stray one.
    m_imageDone = false;
    while (idx < packets.size() && !failed) {
        const FilePacket &p = packets.at(idx);
        const bool isLast = idx == packets.size() - 1;
        if (m_file) {
            m_file->write(p.bytes);
            m_file->flush();
        }
        // Bars jump to their end before the last packet's reply is awaited. The overall bar does
        // so only for a data image that ends the load, and no bar moves in a preparation step.
        if (isLast && !prepare) {
            m_core.barToEnd(bar);
            if (last && overall)
                m_core.barToEnd(Bar::Overall);
        }
        const QString reply = ReceiveTcp(600);
        // A preparation step advances on any reply except ReptPack, an empty one included, so
        // silence does not fail it. Only a restart or a failed reconnect stops it early.
        if (prepare) {
            if (reply != QLatin1String("ReptPack") && isLast)
                m_imageDone = true;
            receiveUdpNoting(20);
            if (m_core.m_restarted)
                return SendResult::Restarted;
            if (reply == QLatin1String("ReptPack")) {
                if (!reconnectAfterRepeat())
                    return watchForRestart() ? SendResult::Restarted : SendResult::LinkLost;
            } else {
                ++idx;
            }
            // Between packets there is a 220 ms pause and then a beacon.
            m_core.wait(220);
            SendBeacon();
            continue;
        }
        if (reply == QLatin1String("NextPack")) {
            if (isLast)
                m_imageDone = true;
            if (!isLast) {
                // The image bar steps a fixed 2048 per packet, while the overall bar steps by the
                // gap to the next packet's offset: offsets 4096 and 6144 add 2048.
                m_core.stepBar(bar, 2048);
                const qsizetype next = packets.at(idx + 1).offset;
                if (overall)
                    m_core.stepBar(Bar::Overall, int(qMax<qsizetype>(0, next - p.offset)));
            }
            repeat = false;
            ++idx;
        } else if (reply == QLatin1String("ReptPack")) {
            // After a successful reconnect idx is unchanged, so the same packet is written again.
            if (!reconnectAfterRepeat())
                failed = true;
            repeat = false;
        } else if (!reply.isEmpty()) {
            // An unknown reply makes the loop resend the packet once; a second unknown reply in a
            // row fails. NextPack and ReptPack clear the flag.
            m_core.m_memo->appendText(QStringLiteral("Ошибка сети. ?->") + reply + QStringLiteral("<-?"));
            if (repeat)
                failed = true;
            repeat = true;
        } else {
            // No token before the reply wait ran out means the link is lost.
            failed = true;
        }
        if (failed)
            break;
        // The command socket is read after every packet, so a restart announcement stops the load
        // before the next packet.
        receiveUdpNoting(20);
        if (m_core.m_restarted)
            break;
        m_core.wait(220);
        SendBeacon();
    }
    m_core.m_memo->refresh();
    // A failure counts as a restart if the board announces itself during the watch; otherwise the
    // link is lost.
    if (m_core.m_restarted || (failed && watchForRestart()))
        return SendResult::Restarted;
    return failed ? SendResult::LinkLost : SendResult::Ok;
}

SendResult EthernetLink::SendFileTcp(const QString &path, const QString &kindName, int blockByte, bool last)
{
    // A confirmation noted for an earlier image is forgotten. beginSend also clears the core's
    // message and restart flag before the file is checked.
    m_wellWriteSeen = false;
    Kind kind = Kind::Unknown;
    QByteArray image;
    const SendResult begun = m_core.beginSend(path, kindName, blockByte, false, &kind, &image);
    if (begun != SendResult::Ok)
        return begun;
    if (!fileChannelOpen())
        return SendResult::LinkLost;
    // The image's bar spans its byte count. resetBars then returns the bars to zero whatever the
    // result, and clears the overall bar only when this was the last image.
    m_core.setBar(LinkCore::barOf(kind), 0, int(image.size()), 0);
    const SendResult r = sendPackets(cutImage(image, kind), kind, last, false);
    m_core.resetBars(last);
    return r;
}

bool EthernetLink::WaitWellWrite(int polls, int beaconEvery)
{
    // Setting m_imageDone here lets a confirmation that arrives during this wait count even when
    // sendPackets left the flag false.
    m_imageDone = true;
    for (int i = 0; i < polls; ++i) {
        // The first poll always sends a beacon: with 200 polls and beaconEvery 50, beacons go out
        // before polls 0, 50, 100 and 150.
        if (beaconEvery > 0 && i % beaconEvery == 0)
            SendBeacon();
        // A confirmation already noted between packets is taken without reading the socket.
        if (!m_wellWriteSeen)
            noteToken(ReceiveUdp(0));
        if (m_core.m_restarted)
            return false;
        if (m_wellWriteSeen) {
            m_wellWriteSeen = false;
            return true;
        }
    }
    // The board took the whole image: its confirmation may still come, and is then this
    // image's, not the next one's.
    ++m_owedWellWrites;
    return false;
}

SendResult EthernetLink::SendPrepareFileTcp(const QString &name, const QString &kindName, const QString &alteraPath)
{
    m_wellWriteSeen = false;
    Kind kind = Kind::Unknown;
    QByteArray image;
    const SendResult begun = m_core.beginPrepare(name, kindName, alteraPath, false, &kind, &image);
    if (begun != SendResult::Ok)
        return begun;
    if (!fileChannelOpen())
        return SendResult::LinkLost;
    // A preparation step sets no bar range and does not reset the bars afterwards.
    return sendPackets(cutImage(image, kind), kind, false, true);
}

// ---- presence beacon

bool EthernetLink::OpenSecuritySocket()
{
    CloseSecuritySocket();
    m_security = new QUdpSocket;
    m_security->setProxy(QNetworkProxy::NoProxy);
    // The shared, reuse-hinted binding lets other sockets on this host bind the same beacon port.
    if (!m_security->bind(QHostAddress::AnyIPv4, m_core.m_settings.beaconPort,
                          QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        m_core.m_memo->addLine(QStringLiteral("Невозможно создать security сокет."));
        m_core.m_memo->addLine(QStringLiteral("Ошибка инициализации Ethernet интерфейса."));
        delete m_security;
        m_security = nullptr;
        return false;
    }
    // Multicast loopback is on so this host's own datagrams can come back. An 11-byte zero probe
    // is sent, and replies get up to 100 ms.
    m_security->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    const QByteArray zeros(11, 0);
    m_security->writeDatagram(zeros, QHostAddress(m_core.m_settings.beaconAddress), m_core.m_settings.beaconPort);
    m_security->waitForReadyRead(100);
    // The own address starts as the broadcast address and becomes the sender of each datagram
    // read. Reading stops after the first datagram that is not a beacon, so that sender is kept,
    // or the last beacon's sender when every datagram is a beacon.
    m_ownAddr = QHostAddress(QStringLiteral("255.255.255.255"));
    while (m_security->hasPendingDatagrams()) {
        QByteArray buf(1025, 0);
        QHostAddress from;
        const qint64 n = m_security->readDatagram(buf.data(), buf.size(), &from);
        m_ownAddr = QHostAddress(from.toIPv4Address());
        buf.truncate(qMax<qint64>(0, n));
        if (!(buf.size() >= 11 && buf.left(11) == QByteArray(10, 1) + QByteArray(1, char(255))))
            break;
    }
    return true;
}

void EthernetLink::CloseSecuritySocket()
{
    delete m_security;
    m_security = nullptr;
}

void EthernetLink::SendBeacon()
{
    if (!m_security)
        return;
    // This is the same 11-byte pattern that OpenSecuritySocket and ReceiveBeacon compare against.
    const QByteArray beacon = QByteArray(10, 1) + QByteArray(1, char(255));
    m_security->writeDatagram(beacon, QHostAddress(m_core.m_settings.beaconAddress), m_core.m_settings.beaconPort);
}

bool EthernetLink::ReceiveBeacon()
{
    if (!m_security || !m_security->hasPendingDatagrams())
        return false;
    QByteArray buf(1025, 0);
    QHostAddress from;
    const qint64 n = m_security->readDatagram(buf.data(), buf.size(), &from);
    buf.truncate(qMax<qint64>(0, n));
    const QHostAddress src(from.toIPv4Address());
    // Datagrams from the own address are dropped. Any other sender is recorded as foreign even
    // when its datagram is not a beacon.
    if (src == m_ownAddr)
        return false;
    m_foreignAddr = src;
    return buf.size() >= 11 && buf.left(11) == QByteArray(10, 1) + QByteArray(1, char(255));
}

}   // namespace bl2
