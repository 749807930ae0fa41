/*
 * Carries images to a board over Ethernet or a serial line, passing the board's console output to
 * an OutputMemo and progress to four bars. Over Ethernet, commands go as UDP datagrams to whoever
 * sent the last datagram read, so the file connection needs the board to have been heard first;
 * packets then go over TCP to that port plus 10, each answered by a token there, while WellWrite
 * confirmations and restart announcements arrive on the command socket and are kept in shared
 * flags. A second UDP socket sends and hears a presence beacon between packets. Over serial,
 * images go byte by byte, paced against an estimate of line time, with '>' acknowledgements read
 * back.
 */
#include "boardlink.h"

#include "common/inifile.h"
#include "common/programfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QSerialPort>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>

namespace bl2 {

// ---------------------------------------------------------------- settings

QString LinkSettings::iniPath()
{
    return common::programFile(QStringLiteral("boardloader2.INI"));
}

LinkSettings LinkSettings::load()
{
    // Values start at the struct's defaults, are replaced by any found in the INI file, then by
    // environment variables; a port variable counts only if it parses as 1 to 65535, and an empty
    // string variable leaves the earlier value.
    LinkSettings s;
    common::IniFile ini(iniPath());
    const QString sec = QStringLiteral("Network");
    s.commandPort = quint16(ini.readInteger(sec, QStringLiteral("CommandPort"), s.commandPort));
    s.beaconPort = quint16(ini.readInteger(sec, QStringLiteral("BeaconPort"), s.beaconPort));
    s.beaconAddress = ini.readString(sec, QStringLiteral("BeaconAddress"), s.beaconAddress);
    s.com1 = ini.readString(QStringLiteral("Ports"), QStringLiteral("COM1"), s.com1);
    s.com2 = ini.readString(QStringLiteral("Ports"), QStringLiteral("COM2"), s.com2);
    auto env = [](const char *name) { return qEnvironmentVariable(name); };
    bool ok = false;
    int v = env("BOARDLOADER2_COMMAND_PORT").toInt(&ok);
    if (ok && v > 0 && v < 65536)
        s.commandPort = quint16(v);
    v = env("BOARDLOADER2_BEACON_PORT").toInt(&ok);
    if (ok && v > 0 && v < 65536)
        s.beaconPort = quint16(v);
    if (!env("BOARDLOADER2_BEACON_ADDRESS").isEmpty())
        s.beaconAddress = env("BOARDLOADER2_BEACON_ADDRESS");
    if (!env("BOARDLOADER2_COM1").isEmpty())
        s.com1 = env("BOARDLOADER2_COM1");
    if (!env("BOARDLOADER2_COM2").isEmpty())
        s.com2 = env("BOARDLOADER2_COM2");
    return s;
}

QString LinkSettings::devicePath(const QString &comName) const
{
    // COM1 and COM2 map to the configured device paths; any other name reaches the serial port
    // unchanged.
    if (comName == QLatin1String("COM1"))
        return com1;
    if (comName == QLatin1String("COM2"))
        return com2;
    return comName;
}

// ---------------------------------------------------------------- the link

BoardLink::BoardLink(OutputMemo *memo, const LinkSettings &settings) : m_memo(memo), m_settings(settings)
{}

BoardLink::~BoardLink()
{
    // All four channels are released here, so a link may be destroyed with any of them open.
    CloseFileChannel();
    CloseCommandSocket();
    CloseSecuritySocket();
    CloseSerial();
}

void BoardLink::pause(int ms)
{
    // Input reaches the windows now (and is dropped by a busy window's InputBlocker)
    // rather than being kept back and replayed when the wait is over.
    QCoreApplication::processEvents();
    // With ms of 0 or less, pending events are processed and nothing sleeps.
    if (ms > 0)
        QThread::msleep(ulong(ms));
}

Bar BoardLink::barOf(Kind k)
{
    // Kinds without a bar of their own, Unknown included, show on the AT91 bar.
    switch (k) {
    case Kind::Altera:
        return Bar::Altera;
    case Kind::Data:
        return Bar::Data;
    default:
        return Bar::AT91;
    }
}

void BoardLink::setBar(Bar b, int min, int max, int value)
{
    // A max below min is raised to min and the value clamped into range: setBar(b, 0, 100, 150)
    // stores 100. The callback, when set, hears every call, even one that changes nothing.
    BarState &s = m_bars[size_t(b)];
    s.minimum = min;
    s.maximum = qMax(min, max);
    s.value = qBound(s.minimum, value, s.maximum);
    if (m_progress)
        m_progress(b, s);
}

void BoardLink::setBarValue(Bar b, int value)
{
    const BarState &s = m_bars[size_t(b)];
    setBar(b, s.minimum, s.maximum, value);
}

void BoardLink::stepBar(Bar b, int step)
{
    // Stepping past the end stops at the maximum, since setBar clamps.
    setBarValue(b, m_bars[size_t(b)].value + step);
}

void BoardLink::barToEnd(Bar b)
{
    setBarValue(b, m_bars[size_t(b)].maximum);
}

void BoardLink::resetBars(bool last)
{
    // Ranges are kept and only values return to 0; the overall bar is cleared only after the last
    // image, so it accumulates across the images of a load.
    for (Bar b : {Bar::AT91, Bar::Altera, Bar::Data})
        setBarValue(b, 0);
    if (last)
        setBarValue(Bar::Overall, 0);
}

// ---- command socket

bool BoardLink::OpenCommandSocket(bool startup)
{
    CloseCommandSocket();
    m_cmd = new QUdpSocket;
    // The board is on the operator's own network: no desktop proxy carries the loader's
    // traffic (and none is looked up).
    m_cmd->setProxy(QNetworkProxy::NoProxy);
    // Bound to every IPv4 interface on the configured port. On failure the socket is deleted, so
    // m_cmd stays null and later sends and reads do nothing.
    if (!m_cmd->bind(QHostAddress::AnyIPv4, m_settings.commandPort)) {
        if (startup)
            m_memo->addLine(QStringLiteral("Ошибка инициализации Ethernet интерфейса."));
        else
            m_memo->addLine(QStringLiteral("Bind error with err = ") + QString::number(int(m_cmd->error())));
        delete m_cmd;
        m_cmd = nullptr;
        return false;
    }
    return true;
}

void BoardLink::CloseCommandSocket()
{
    delete m_cmd;
    m_cmd = nullptr;
}

void BoardLink::sendDatagram(const QByteArray &bytes)
{
    if (!m_cmd || m_boardPort == 0)
        return;   // no board address yet: commands go nowhere
    m_cmd->writeDatagram(bytes, m_boardAddr, m_boardPort);
}

void BoardLink::SendCommand(const QString &command)
{
    sendDatagram(command.toLatin1());
}

bool BoardLink::readRawDatagram(QByteArray *data)
{
    if (!m_cmd || !m_cmd->hasPendingDatagrams())
        return false;
    // At most 1025 bytes are taken; Qt drops the rest of a longer datagram.
    QByteArray buf(1025, 0);
    QHostAddress from;
    quint16 port = 0;
    const qint64 n = m_cmd->readDatagram(buf.data(), buf.size(), &from, &port);
    if (n < 0)
        return false;
    buf.truncate(n);
    // Every datagram read resets the board address, as plain IPv4, and port, so later commands and
    // the file connection go to whoever sent last.
    m_boardAddr = QHostAddress(from.toIPv4Address());
    m_boardPort = port;
    *data = buf;
    return true;
}

// Walks a datagram or a block: console bytes, console frames (datagrams only) and a
// reply token that runs to the end of the data.
QString BoardLink::walkBlock(const QByteArray &d, bool frames)
{
    QString token;
    const auto *b = reinterpret_cast<const unsigned char *>(d.constData());
    const qsizetype n = d.size();
    qsizetype i = 0;
    // A marker is the four bytes 20, 21, 22, 23, all of them inside the data.
    auto isMarker = [&](qsizetype at) {
        return at + 3 < n && b[at] == 20 && b[at + 1] == 21 && b[at + 2] == 22 && b[at + 3] == 23;
    };
    while (i < n) {
        const unsigned char c = b[i];
        // A frame is 1, 2, 3, 4, 5, a count byte and one further byte, then the payload, which
        // reaches the console even when suppressConsole is set. In a TCP block a byte 1 is console
        // text like any other.
        if (c == 1 && frames) {
            if (!(i + 4 < n && b[i + 1] == 2 && b[i + 2] == 3 && b[i + 3] == 4 && b[i + 4] == 5))
                break;   // not a frame: the rest is dropped
            if (i + 5 >= n)
                break;
            const int count = b[i + 5];
            const qsizetype start = i + 7;
            if (isMarker(start)) {
                // The token runs from the marker to the end of the datagram, not only to the
                // frame's count.
                token = QString::fromLatin1(d.constData() + start + 4, n - start - 4);
                break;
            }
            const qsizetype end = qMin(n, start + count);
            for (qsizetype k = start; k < end; ++k)
                m_memo->consoleByte(b[k]);
            i = end;
            continue;
        }
        if (c == 20) {
            if (isMarker(i)) {
                token = QString::fromLatin1(d.constData() + i + 4, n - i - 4);
                break;
            }
            // A 20 that starts no marker skips itself and the next four bytes, none shown.
            // Example: 'A', 20, 21, 22, 23, 'O', 'K' gives console 'A' and token "OK".
            i += 5;
            continue;
        }
        if (!suppressConsole)
            m_memo->consoleByte(c);
        ++i;
    }
    return token;
}

QString BoardLink::ReceiveUdp(int n)
{
    // n + 1 polls 10 ms apart: n = 20 waits about 200 ms. Only the first datagram to arrive is
    // walked; an empty result means none came or it held no token.
    for (int i = 0; i <= n; ++i) {
        QByteArray d;
        if (readRawDatagram(&d)) {
            const QString t = walkBlock(d, true);
            m_memo->refresh();
            return t;
        }
        pause(10);
    }
    return QString();
}

// ---- file connection

bool BoardLink::ConnectFileChannel(int limitSeconds)
{
    CloseFileChannel();
    // The socket is created before the board port is checked, so m_file is non-null after every
    // call.
    m_file = new QTcpSocket;
    m_file->setProxy(QNetworkProxy::NoProxy);
    if (m_boardPort == 0)
        return false;
    // The wait is limitSeconds whole seconds; on timeout the attempt is aborted and false
    // returned.
    m_file->connectToHost(m_boardAddr, quint16(m_boardPort + 10));
    const bool ok = m_file->waitForConnected(limitSeconds * 1000);
    if (!ok)
        m_file->abort();
    return ok;
}

bool BoardLink::fileChannelOpen() const
{
    return m_file && m_file->state() == QAbstractSocket::ConnectedState;
}

void BoardLink::CloseFileChannel()
{
    if (m_file) {
        m_file->abort();
        delete m_file;
        m_file = nullptr;
    }
}

QString BoardLink::ReceiveTcp(int n)
{
    QString token;
    bool gotBlock = false;
    for (int i = 0; i <= n; ++i) {
        bool waiting = false;
        // A zero-timeout wait pulls in what the system has received without blocking.
        if (m_file && m_file->state() == QAbstractSocket::ConnectedState && m_file->bytesAvailable() == 0)
            m_file->waitForReadyRead(0);
        if (m_file)
            waiting = m_file->bytesAvailable() > 0;
        // A connection the board has closed brings nothing more: no use polling on.
        if (!waiting && (!m_file || m_file->state() != QAbstractSocket::ConnectedState))
            break;
        if (waiting) {
            // Blocks of 220 bytes or more are neither shown nor searched; a later token replaces
            // an earlier one.
            const QByteArray block = m_file->read(1025);
            gotBlock = true;
            if (block.size() < 220) {
                const QString t = walkBlock(block, false);
                if (!t.isEmpty())
                    token = t;
            }
            continue;
        }
        // The loop ends early only when data has come, a token is known and nothing more waits;
        // otherwise all n + 1 polls run, 1 ms then 10 ms each, so n = 600 allows roughly 6 s.
        if (gotBlock && !token.isEmpty())
            break;
        pause(i == 0 ? 1 : 10);
    }
    m_memo->refresh();
    return token;
}

QByteArray BoardLink::loadImage(const QString &path, Kind kind, int blockByte, bool *ok, bool serial)
{
    *ok = false;
    QFile f(unquotedPath(path));
    if (!f.open(QIODevice::ReadOnly)) {
        m_message = serial && !quotedPath(path) ? QStringLiteral("Не могу открыть файл")
                                                : QStringLiteral("Не могу открыть файл.");
        return QByteArray();
    }
    // A Data image gets the block byte in front, so its file may be one byte smaller than the
    // limit.
    const qsizetype limit = (serial ? MaxSerialImage : MaxTcpImage) - (kind == Kind::Data ? 1 : 0);
    if (f.size() > limit) {
        m_message = QStringLiteral("Файл %1 больше %2 байт и не может быть загружен.")
                        .arg(QFileInfo(f.fileName()).fileName())
                        .arg(limit);
        return QByteArray();
    }
    QByteArray image;
    if (kind == Kind::Data)
        image.append(char(blockByte & 0xFF));
    image.append(f.readAll());
    // Over Ethernet, images above MaxLastData but not above FullData are refused; the check counts
    // the block byte, the message gives the file's own size.
    if (!serial && image.size() > MaxLastData && image.size() <= FullData) {
        m_message = QStringLiteral("Файл %1 размером %2 байт не может быть передан по Ethernet.")
                        .arg(QFileInfo(f.fileName()).fileName())
                        .arg(f.size());
        return QByteArray();
    }
    *ok = true;
    return image;
}

bool BoardLink::reconnectAfterRepeat()
{
    // The old connection goes first and up to 8 s is allowed for the new one; each repeat shows as
    // a "*" in the memo.
    CloseFileChannel();
    m_memo->appendText(QStringLiteral("*"));
    m_memo->refresh();
    if (!ConnectFileChannel(8)) {
        if (!m_file)
            m_memo->addLine(QStringLiteral("Невозможно создать TCP сокет при повторном соединении."));
        else
            m_memo->addLine(QStringLiteral("Ошибка в сети. Не удается создать новое соединение. Повторите загрузку."));
        return false;
    }
    return true;
}

bool BoardLink::isAnnouncement(const QString &token)
{
    return token == QLatin1String("Loa_Me") || token == QLatin1String("LoadMe");
}

void BoardLink::beginLoad()
{
    // Starts a load: confirmations owed by earlier images no longer hold back this one's.
    m_owedWellWrites = 0;
    m_restarted = false;
    m_wellWriteSeen = false;
}

// A token read from the command socket during a load. A "WellWrite" settles the oldest
// confirmation owed; with none owed it is the current image's once its last packet has
// been acknowledged, and a stray one before that. An announcement means the board's
// loader has started again.
void BoardLink::noteToken(const QString &t)
{
    if (t == QLatin1String("WellWrite")) {
        if (m_owedWellWrites > 0)
            --m_owedWellWrites;
        else if (m_imageDone)
            m_wellWriteSeen = true;
    } else if (isAnnouncement(t)) {
        m_restarted = true;
    }
}

// The command socket is read between packets; what it brings is noted for the load.
QString BoardLink::receiveUdpNoting(int n)
{
    const QString t = ReceiveUdp(n);
    noteToken(t);
    return t;
}

// The file connection went: a board that restarted says so by announcing itself.
bool BoardLink::watchForRestart()
{
    // Each poll is one read of the command socket and a 10 ms pause when empty, up to
    // RestartWatchPolls or until an announcement arrives.
    for (int i = 0; i < RestartWatchPolls && !m_restarted; ++i)
        noteToken(ReceiveUdp(0));
    return m_restarted;
}

SendResult BoardLink::sendPackets(const QVector<FilePacket> &packets, Kind kind, bool last, bool prepare)
{
    const Bar bar = barOf(kind);
    // The overall bar moves only for Data images of a real load, never in a preparation step.
    const bool overall = !prepare && kind == Kind::Data;
    bool failed = false;
    bool repeat = false;
    qsizetype idx = 0;
    // Cleared per image, so a WellWrite before this image's last packet is acknowledged counts
    // neither as its confirmation nor as owed.
    m_imageDone = false;
    while (idx < packets.size() && !failed) {
        const FilePacket &p = packets.at(idx);
        const bool isLast = idx == packets.size() - 1;
        if (m_file) {
            m_file->write(p.bytes);
            m_file->flush();
        }
        if (isLast && !prepare) {
            // Bars reach their end before the reply to the last packet is read.
            barToEnd(bar);
            if (last && overall)
                barToEnd(Bar::Overall);
        }
        const QString reply = ReceiveTcp(600);
        if (prepare) {
            // In a preparation step any reply but ReptPack, even none, moves to the next packet;
            // no bar moves.
            if (reply != QLatin1String("ReptPack") && isLast)
                m_imageDone = true;
            receiveUdpNoting(20);
            if (m_restarted)
                return SendResult::Restarted;
            if (reply == QLatin1String("ReptPack")) {
                if (!reconnectAfterRepeat())
                    return watchForRestart() ? SendResult::Restarted : SendResult::LinkLost;
            } else {
                ++idx;
            }
            pause(220);
            SendBeacon();
            continue;
        }
        // The image bar steps by 2048 and the overall bar by the distance to the next packet's
        // offset, never negative.
        if (reply == QLatin1String("NextPack")) {
            if (isLast)
                m_imageDone = true;
            if (!isLast) {
                stepBar(bar, 2048);
                const qsizetype next = packets.at(idx + 1).offset;
                if (overall)
                    stepBar(Bar::Overall, int(qMax<qsizetype>(0, next - p.offset)));
            }
            repeat = false;
            ++idx;
        } else if (reply == QLatin1String("ReptPack")) {
            if (!reconnectAfterRepeat())
                failed = true;
            repeat = false;
        } else if (!reply.isEmpty()) {
            m_memo->appendText(QStringLiteral("Ошибка сети. ?->") + reply + QStringLiteral("<-?"));
            if (repeat)
                failed = true;
            repeat = true;
        } else {
            failed = true;
        }
        if (failed)
            break;
        // Between packets the command socket is read for about 200 ms so a restart stops the
        // transfer, then a 220 ms pause and a beacon.
        receiveUdpNoting(20);
        if (m_restarted)
            break;
        pause(220);
        SendBeacon();
    }
    m_memo->refresh();
    // A failure followed by the board's announcement is reported as a restart, not a lost link.
    if (m_restarted || (failed && watchForRestart()))
        return SendResult::Restarted;
    return failed ? SendResult::LinkLost : SendResult::Ok;
}

SendResult BoardLink::SendFileTcp(const QString &path, const QString &kindName, int blockByte, bool last)
{
    m_message.clear();
    // Flags of the previous image are cleared before any check, so an early return leaves none
    // set.
    m_wellWriteSeen = false;
    m_restarted = false;
    const Kind kind = kindFromName(kindName);
    if (kind == Kind::Unknown || !extensionFits(path, kind))
        return SendResult::BadFile;
    bool ok = false;
    const QByteArray image = loadImage(path, kind, blockByte, &ok, false);
    if (!ok)
        return SendResult::BadFile;
    if (!fileChannelOpen())
        return SendResult::LinkLost;
    // The image bar spans the image's byte count, block byte included.
    setBar(barOf(kind), 0, int(image.size()), 0);
    const SendResult r = sendPackets(cutImage(image, kind), kind, last, false);
    resetBars(last);
    return r;
}

bool BoardLink::WaitWellWrite(int polls, int beaconEvery)
{
    // Marks the image done, so a WellWrite that noteToken sees now confirms it.
    m_imageDone = true;
    for (int i = 0; i < polls; ++i) {
        // Beacons go on poll 0 and every beaconEvery polls after, so with 50 on polls 0, 50, 100;
        // 0 sends none.
        if (beaconEvery > 0 && i % beaconEvery == 0)
            SendBeacon();
        if (!m_wellWriteSeen)
            noteToken(ReceiveUdp(0));
        if (m_restarted)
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

// The file of a preparation step: "patch.mem" (or the name given) in the program folder,
// or the ALTERA configuration named in the window. 0 when it is there, else 1 or 3.
static SendResult preparePath(const QString &name, Kind kind, const QString &alteraPath, QString *path)
{
    if (kind == Kind::Altera) {
        // The ALTERA path needs the right extension and must exist; that failure is AlteraMissing,
        // while a missing program-folder file is BadFile.
        if (!extensionFits(alteraPath, Kind::Altera) || !QFileInfo::exists(unquotedPath(alteraPath)))
            return SendResult::AlteraMissing;
        *path = unquotedPath(alteraPath);
        return SendResult::Ok;
    }
    *path = common::programFile(name);
    return QFileInfo::exists(*path) ? SendResult::Ok : SendResult::BadFile;
}

SendResult BoardLink::SendPrepareFileTcp(const QString &name, const QString &kindName, const QString &alteraPath)
{
    m_message.clear();
    m_wellWriteSeen = false;
    m_restarted = false;
    const Kind kind = kindFromName(kindName);
    QString path;
    const SendResult missing = preparePath(name, kind, alteraPath, &path);
    if (missing != SendResult::Ok)
        return missing;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        m_message = kind == Kind::Altera ? QStringLiteral("Не могу открыть файл Конфигурации Альтеры.")
                                         : QStringLiteral("Не могу открыть файл patch.mem в папке программы ")
                                               + QDir::toNativeSeparators(common::programFolder()) + QLatin1Char('.');
        return SendResult::BadFile;
    }
    // The same size rules as loadImage over Ethernet, without a block byte in front.
    if (f.size() > MaxTcpImage || (f.size() > MaxLastData && f.size() <= FullData)) {
        m_message = QStringLiteral("Файл %1 размером %2 байт не может быть передан.")
                        .arg(QFileInfo(path).fileName())
                        .arg(f.size());
        return SendResult::BadFile;
    }
    if (!fileChannelOpen())
        return SendResult::LinkLost;
    // Sent as a preparation step: no bars, never the last image.
    return sendPackets(cutImage(f.readAll(), kind), kind, false, true);
}

// ---- presence beacon

bool BoardLink::OpenSecuritySocket()
{
    CloseSecuritySocket();
    m_security = new QUdpSocket;
    m_security->setProxy(QNetworkProxy::NoProxy);
    // Shared binding lets other programs on this machine use the beacon port as well.
    if (!m_security->bind(QHostAddress::AnyIPv4, m_settings.beaconPort,
                          QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        m_memo->addLine(QStringLiteral("Невозможно создать security сокет."));
        m_memo->addLine(QStringLiteral("Ошибка инициализации Ethernet интерфейса."));
        delete m_security;
        m_security = nullptr;
        return false;
    }
    // Loopback lets this socket hear its own datagrams, which is how its own address is learnt
    // below.
    m_security->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    const QByteArray zeros(11, 0);
    // An 11-byte zero probe, unlike any beacon, is sent and 100 ms allowed for it to come back.
    m_security->writeDatagram(zeros, QHostAddress(m_settings.beaconAddress), m_settings.beaconPort);
    m_security->waitForReadyRead(100);
    m_ownAddr = QHostAddress(QStringLiteral("255.255.255.255"));
    // Each sender becomes m_ownAddr; beacons are passed over, and the first non-beacon datagram,
    // normally the looped-back probe, ends the loop with its sender kept. If nothing arrives the
    // address stays 255.255.255.255.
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

void BoardLink::CloseSecuritySocket()
{
    delete m_security;
    m_security = nullptr;
}

void BoardLink::SendBeacon()
{
    if (!m_security)
        return;
    const QByteArray beacon = QByteArray(10, 1) + QByteArray(1, char(255));
    m_security->writeDatagram(beacon, QHostAddress(m_settings.beaconAddress), m_settings.beaconPort);
}

bool BoardLink::ReceiveBeacon()
{
    if (!m_security || !m_security->hasPendingDatagrams())
        return false;
    QByteArray buf(1025, 0);
    QHostAddress from;
    // One datagram per call; this host's own datagrams are ignored.
    const qint64 n = m_security->readDatagram(buf.data(), buf.size(), &from);
    buf.truncate(qMax<qint64>(0, n));
    const QHostAddress src(from.toIPv4Address());
    if (src == m_ownAddr)
        return false;
    // Any other sender is remembered, even when what it sent is not a beacon.
    m_foreignAddr = src;
    return buf.size() >= 11 && buf.left(11) == QByteArray(10, 1) + QByteArray(1, char(255));
}

// ---- serial line

bool BoardLink::OpenSerial(const QString &comName)
{
    CloseSerial();
    m_serial = new QSerialPort;
    m_serial->setPortName(m_settings.devicePath(comName));
    if (!m_serial->open(QIODevice::ReadWrite)) {
        delete m_serial;
        m_serial = nullptr;
        return false;
    }
    // 57600 baud with 8 data bits, no parity and 2 stop bits is 11 bits per byte, about 5236 bytes
    // a second.
    m_serial->setBaudRate(57600);
    m_serial->setDataBits(QSerialPort::Data8);
    m_serial->setParity(QSerialPort::NoParity);
    m_serial->setStopBits(QSerialPort::TwoStop);
    m_serial->setFlowControl(QSerialPort::NoFlowControl);
    discardSerialInput();
    return true;
}

void BoardLink::CloseSerial()
{
    if (m_serial) {
        m_serial->close();
        delete m_serial;
        m_serial = nullptr;
    }
}

bool BoardLink::serialOpen() const
{
    return m_serial && m_serial->isOpen();
}

int BoardLink::serialWaiting()
{
    if (!m_serial)
        return 0;
    // Up to four zero-timeout waits move what the driver holds into Qt's buffer, so bytesAvailable
    // counts it.
    for (int i = 0; i < 4 && m_serial->waitForReadyRead(0); ++i) {
    }
    return int(m_serial->bytesAvailable());
}

QByteArray BoardLink::readSerial(int n)
{
    if (!m_serial)
        return QByteArray();
    return m_serial->read(n);
}

void BoardLink::discardSerialInput()
{
    if (!m_serial)
        return;
    // The driver's input is cleared, then whatever still arrives is read and dropped until the
    // port is quiet.
    m_serial->clear(QSerialPort::Input);
    while (serialWaiting() > 0)
        m_serial->readAll();
}

void BoardLink::writeSerial(const QByteArray &bytes)
{
    if (!m_serial)
        return;
    putSerial(bytes.constData(), bytes.size(), false);
}

qint64 BoardLink::serialAheadNs() const
{
    // Nanoseconds until the line has sent all that was written, by putSerial's estimate; negative
    // once idle, 0 before the first write.
    return m_lineClock.isValid() ? m_lineFreeNs - m_lineClock.nsecsElapsed() : 0;
}

// Writes to the port no further ahead of the line than its output buffer holds: a write
// that would go beyond waits until a good part of the buffer has gone out.
void BoardLink::putSerial(const char *data, qsizetype n, bool keepPainting)
{
    if (!m_serial || n <= 0)
        return;
    if (!m_lineClock.isValid())
        m_lineClock.start();
    // room is the line time of the buffer space left after this write; when more is pending, the
    // wait brings it down to 256 bytes' time below room, rounded up to whole ms.
    const qint64 room = qint64(SerialOutputBuffer - n) * SerialByteNs;
    const qint64 ahead = serialAheadNs();
    if (ahead > room) {
        const qint64 target = qMax<qint64>(0, room - 256 * SerialByteNs);
        const int ms = int((ahead - target + 999999) / 1000000);
        if (keepPainting)
            pause(ms);
        else
            QThread::msleep(ulong(ms));
    }
    // Counting from now when the line has gone idle keeps idle time from being saved up for a
    // burst.
    m_lineFreeNs = qMax(m_lineFreeNs, m_lineClock.nsecsElapsed()) + n * SerialByteNs;
    m_serial->write(data, n);
    m_serial->flush();
}

// Waits until what was written has left the port: the driver has it, and its line time
// has passed.
void BoardLink::flushSerial()
{
    // Up to 200 waits of 500 ms each.
    for (int i = 0; m_serial && i < 200 && m_serial->bytesToWrite() > 0; ++i)
        m_serial->waitForBytesWritten(500);
}

void BoardLink::drainSerial(bool keepPainting)
{
    if (!m_serial)
        return;
    flushSerial();
    for (qint64 ahead = serialAheadNs(); ahead > 0; ahead = serialAheadNs()) {
        // Steps of at most 50 ms until the estimated line time has passed; keepPainting keeps
        // events flowing meanwhile.
        const int ms = int(qMin<qint64>((ahead + 999999) / 1000000, 50));
        if (keepPainting)
            pause(ms);
        else
            QThread::msleep(ulong(ms));
    }
}

void BoardLink::SendSerialCommand(const QString &command)
{
    QByteArray bytes;
    // Each known command is five repeats of one control byte, "unknown" a single byte; other
    // strings send nothing.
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

QString BoardLink::readSerialTokenText()
{
    QByteArray text;
    int waited = 0;
    for (;;) {
        if (serialWaiting() == 0) {
            // SerialTokenWaitMs of silence ends the text; the count restarts with each byte
            // received.
            if (waited >= SerialTokenWaitMs)
                break;
            pause(10);
            waited += 10;
            continue;
        }
        waited = 0;
        const QByteArray c = m_serial->read(1);
        // A zero byte ends the token and is not part of it.
        if (c.isEmpty() || c.at(0) == 0)
            break;
        if (text.size() >= MaxSerialToken)
            return QString();   // a run this long is line noise, not a reply
        text += c;
    }
    return QString::fromLatin1(text);
}

QString BoardLink::ReceiveSerial()
{
    QString token;
    if (!m_serial)
        return token;
    auto tokenAfterMarker = [this]() -> QString {
        // Three bytes must complete the marker after the 20 already read; one 10 ms wait is
        // allowed for them.
        if (serialWaiting() < 3)
            pause(10);
        if (serialWaiting() < 3)
            return QString();
        const QByteArray three = m_serial->read(3);
        if (three != QByteArray("\x15\x16\x17", 3))
            return QString();
        return readSerialTokenText();
    };
    while (token.isEmpty() && serialWaiting() > 0) {
        const unsigned char b = uchar(m_serial->read(1).at(0));
        // With the console shown, every byte but a marker start goes to the memo; with
        // suppressConsole only frame payloads are shown and other loose bytes dropped.
        if (!suppressConsole) {
            if (b == 20)
                token = tokenAfterMarker();
            else
                m_memo->consoleByte(b);
        } else if (b == 1) {
            if (serialWaiting() < 7)
                pause(10);
            if (serialWaiting() >= 7) {
                // Six bytes: 2, 3, 4, 5, the payload count and one more, as in walkBlock's frames;
                // up to two 70 ms waits are allowed for the payload.
                const QByteArray six = m_serial->read(6);
                if (six.left(4) == QByteArray("\x02\x03\x04\x05", 4)) {
                    const int count = uchar(six.at(4));
                    for (int k = 0; k < 2 && serialWaiting() < count; ++k)
                        pause(70);
                    const QByteArray payload = m_serial->read(count);
                    const auto *p = reinterpret_cast<const unsigned char *>(payload.constData());
                    for (qsizetype k = 0; k < payload.size(); ++k) {
                        if (p[k] == 20 && k + 3 < payload.size() && p[k + 1] == 21 && p[k + 2] == 22
                            && p[k + 3] == 23) {
                            const qsizetype s = k + 4;
                            qsizetype e = payload.indexOf('\0', s);
                            if (e < 0)
                                e = payload.size();
                            // The token runs to the first zero byte or the payload's end; bytes
                            // before the marker are already on the console.
                            token = QString::fromLatin1(payload.mid(s, e - s));
                            break;
                        }
                        m_memo->consoleByte(p[k]);
                    }
                }
            }
        } else if (b == 20) {
            token = tokenAfterMarker();
        }
        m_memo->refresh();
    }
    m_memo->refresh();
    return token;
}

SendResult BoardLink::SendFileSerial(const QString &path, const QString &kindName, int blockByte, bool last)
{
    m_message.clear();
    m_restarted = false;
    const Kind kind = kindFromName(kindName);
    if (kind == Kind::Unknown || !extensionFits(path, kind))
        return SendResult::BadFile;
    bool ok = false;
    const QByteArray image = loadImage(path, kind, blockByte, &ok, true);
    if (!ok)
        return SendResult::BadFile;
    if (!serialOpen())
        return SendResult::LinkLost;   // no line to send on: reported as a lost link
    const QByteArray stream = serialStream(image, kind);
    const Bar bar = barOf(kind);
    const bool overall = kind == Kind::Data;
    // The bar spans 0 to the stream size minus 1 and steps once per byte sent.
    setBar(bar, 0, int(stream.size() - 1), 0);
    // An announcement that was already on its way when the stream began is no restart:
    // what waits now is dropped, and only one heard after the board's first '>' (the
    // board has taken up this stream; the line keeps the order) counts.
    discardSerialInput();
    bool acked = false;
    int unacked = 0;
    // What the board says besides its '>': a board that restarts announces its loader.
    QByteArray heard;
    const QByteArray marker("\x14\x15\x16\x17", 4);
    // A '>' resets the unacknowledged count, marks the stream taken up and clears what was heard;
    // other bytes go to the console and the last 16 are kept, so an announcement split across
    // reads is still found.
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
            m_memo->consoleByte(uchar(c));
            heard.append(c);
        }
        if (heard.contains(marker + "Loa_Me") || heard.contains(marker + "LoadMe")) {
            // An announcement before the first '>' is dropped as stale.
            if (acked)
                m_restarted = true;
            heard.clear();
        }
        heard = heard.right(16);
    };
    for (qsizetype i = 0; i < stream.size(); ++i) {
        putSerial(stream.constData() + i, 1, true);
        stepBar(bar, 1);
        if (overall)
            stepBar(Bar::Overall, 1);
        if (i == stream.size() - 1) {
            if (kind == Kind::Data)
                barToEnd(bar);
            if (last && overall)
                barToEnd(Bar::Overall);
        }
        ++unacked;
        readAcks();
        if (m_restarted) {
            // Nothing more for this board: let what is on its way leave the port, and
            // forget what the board said meanwhile; its next announcement starts anew.
            drainSerial(true);
            discardSerialInput();
            resetBars(true);
            m_memo->refresh();
            return SendResult::Restarted;
        }
        // 1500 unacknowledged bytes take about 290 ms on the line; a terminal without a
        // line rate gets that long for the board's '>' before the transfer is given up.
        for (int w = 0; unacked >= 1500 && w < SerialAckWaitMs / 10; ++w) {
            pause(10);
            readAcks();
        }
        // Still no '>' after the wait: the transfer ends as a lost link with bars cleared.
        if (unacked >= 1500) {
            resetBars(true);
            m_memo->refresh();
            return SendResult::LinkLost;
        }
        // The memo is refreshed at bytes 0, 1024, 2048 and so on.
        if ((i & 1023) == 0)
            m_memo->refresh();
    }
    drainSerial(true);
    pause(100);
    resetBars(last);
    // The answer is awaited for 901 polls for AT91, 1201 for other kinds.
    return awaitWriteOk(kind == Kind::AT91 ? 901 : 1201, acked);
}

// Polls the serial line every 10 ms for "wr__ok"; an announcement instead, once the board
// has taken up the stream, means the board restarted.
SendResult BoardLink::awaitWriteOk(int polls, bool boardTookStream)
{
    // Each poll reads what waits and then pauses 10 ms, so 901 polls last at least about 9 s.
    for (int i = 0; i < polls; ++i) {
        const QString t = ReceiveSerial();
        if (t == QLatin1String("wr__ok"))
            return SendResult::Ok;
        // Before the board has taken the stream, an announcement may be an old one and is passed
        // over.
        if (isAnnouncement(t) && boardTookStream) {
            m_restarted = true;
            return SendResult::Restarted;
        }
        pause(10);
    }
    return SendResult::LinkLost;
}

SendResult BoardLink::SendPrepareFileSerial(const QString &name, const QString &kindName, const QString &alteraPath)
{
    m_message.clear();
    m_restarted = false;
    const Kind kind = kindFromName(kindName);
    QString path;
    const SendResult missing = preparePath(name, kind, alteraPath, &path);
    if (missing != SendResult::Ok)
        return missing;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        m_message = QStringLiteral("Не могу открыть файл.");
        return SendResult::BadFile;
    }
    if (f.size() > MaxSerialImage) {
        m_message = QStringLiteral("Файл %1 больше %2 байт и не может быть загружен.")
                        .arg(QFileInfo(path).fileName())
                        .arg(MaxSerialImage);
        return SendResult::BadFile;
    }
    if (!serialOpen())
        return SendResult::LinkLost;
    const QByteArray stream = serialStream(f.readAll(), kind);
    QElapsedTimer began;
    began.start();
    for (qsizetype i = 0; i < stream.size(); ++i)
        putSerial(stream.constData() + i, 1, true);
    // What the board said during the stream goes; its answer to the stream is still to
    // come (the last bytes may still be on the line).
    flushSerial();
    discardSerialInput();
    drainSerial(true);
    // With no acknowledgements to go by, an announcement counts as a restart only if the stream
    // itself took at least StaleAnnouncementMs; 501 polls for AT91, 1001 otherwise.
    return awaitWriteOk(kind == Kind::AT91 ? 501 : 1001, began.elapsed() >= StaleAnnouncementMs);
}

}   // namespace bl2
