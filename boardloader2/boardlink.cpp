#include "boardlink.h"

#include "common/cyrillic.h"
#include "common/inifile.h"
#include "common/messages.h"
#include "common/programfolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QSerialPort>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>

namespace bl2 {

// ---------------------------------------------------------------- output window

void OutputMemo::clear()
{
    m_lines.clear();
    m_open = false;
    m_dirty = true;
}

void OutputMemo::newLine()
{
    if (m_lines.isEmpty() || !m_open)
        m_lines << QString();
    m_lines << QString();
    m_open = true;
    m_dirty = true;
}

void OutputMemo::appendText(const QString &text)
{
    if (m_lines.isEmpty() || !m_open)
        m_lines << QString();
    m_lines.last() += text;
    m_open = true;
    m_dirty = true;
}

void OutputMemo::addLine(const QString &line)
{
    // A line added after text ending in a line break takes the empty last line's place.
    if (m_open && !m_lines.isEmpty() && m_lines.last().isEmpty())
        m_lines.last() = line;
    else
        m_lines << line;
    m_open = false;
    m_dirty = true;
    refresh();
}

void OutputMemo::consoleByte(unsigned char b)
{
    if (b == 9)
        clear();
    else if (b == 13)
        newLine();
    else if (b >= 32)
        appendText(QString(common::cp1251Char(b)));
}

void OutputMemo::refresh()
{
    if (!m_view || !m_dirty)
        return;
    m_dirty = false;
    m_view->setPlainText(text());
    if (QScrollBar *sb = m_view->verticalScrollBar())
        sb->setValue(sb->maximum());
}

// ---------------------------------------------------------------- settings

QString LinkSettings::iniPath()
{
    return common::programFile(QStringLiteral("boardloader2.INI"));
}

LinkSettings LinkSettings::load()
{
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
    if (comName == QLatin1String("COM1"))
        return com1;
    if (comName == QLatin1String("COM2"))
        return com2;
    return comName;
}

// ---------------------------------------------------------------- images and packets

Kind kindFromName(const QString &name)
{
    if (name == QLatin1String("AT91"))
        return Kind::AT91;
    if (name == QLatin1String("Altera"))
        return Kind::Altera;
    if (name == QLatin1String("Data"))
        return Kind::Data;
    return Kind::Unknown;
}

char kindByte(Kind k)
{
    switch (k) {
    case Kind::AT91: return 'U';
    case Kind::Altera: return '3';
    case Kind::Data: return 'w';
    default: return 0;
    }
}

quint32 byteSum(const char *data, qsizetype size)
{
    quint32 s = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    for (qsizetype i = 0; i < size; ++i)
        s += p[i];
    return s;
}

static void putLe(QByteArray &a, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        a.append(char((v >> (8 * i)) & 0xFF));
}

static QByteArray fullPacket(const QByteArray &image, quint32 offset, char marker)
{
    QByteArray p;
    p.reserve(PacketSize);
    putLe(p, offset);
    p.append(image.constData() + offset, FullData);
    p.append(marker);
    putLe(p, byteSum(p));
    return p;
}

static QByteArray lastPacket(const QByteArray &image, quint32 offset, quint32 imageSum, char marker)
{
    QByteArray p;
    const qsizetype r = image.size() - offset;
    p.reserve(r + 13);
    putLe(p, offset);
    p.append(image.constData() + offset, r);
    putLe(p, imageSum);
    p.append(marker);
    putLe(p, byteSum(p));
    return p;
}

QVector<FilePacket> cutImage(const QByteArray &image, Kind kind)
{
    QVector<FilePacket> out;
    const qsizetype n = image.size();
    const char kb = kindByte(kind);
    const quint32 total = byteSum(image);
    if (n >= MaxLastData + 1 && n <= FullData)
        return out;   // 2036..2039 bytes: no valid cut
    if (kind == Kind::Data && n < MaxLastData) {
        out.append({0, lastPacket(image, 0, total, kb), false});
        out.append({0, lastPacket(image, 0, total, char(kb | 0x80)), true});
        return out;
    }
    qsizetype off = 0;
    while (n - off > MaxLastData) {
        qsizetype start = off;
        if (n - off <= FullData)
            start = n - 1 - FullData;   // overlap, leaving the final byte for the last packet
        out.append({quint32(start), fullPacket(image, quint32(start), start == 0 ? kb : char(1)), false});
        off = start + FullData;
    }
    out.append({quint32(off), lastPacket(image, quint32(off), total, char(kb | 0x80)), true});
    return out;
}

QByteArray serialStream(const QByteArray &image, Kind kind)
{
    QByteArray s;
    s.reserve(image.size() + 5);
    s.append(kindByte(kind));
    s.append(image);
    putLe(s, byteSum(s));
    return s;
}

static bool quoted(const QString &path)
{
    return path.size() >= 2 && path.startsWith(QLatin1Char('"')) && path.endsWith(QLatin1Char('"'));
}

QString unquotedPath(const QString &path)
{
    return quoted(path) ? path.mid(1, path.size() - 2) : path;
}

bool extensionFits(const QString &path, Kind kind)
{
    const QString p = path.toLower();
    switch (kind) {
    case Kind::AT91: return p.endsWith(QLatin1String(".mem")) || p.endsWith(QLatin1String(".mem\""));
    case Kind::Altera: return p.endsWith(QLatin1String(".rbf")) || p.endsWith(QLatin1String(".rbf\""));
    case Kind::Data: return true;
    default: return false;
    }
}

// ---------------------------------------------------------------- the link

BoardLink::BoardLink(OutputMemo *memo, const LinkSettings &settings)
    : m_memo(memo), m_settings(settings)
{
}

BoardLink::~BoardLink()
{
    CloseFileChannel();
    CloseCommandSocket();
    CloseSecuritySocket();
    CloseSerial();
}

void BoardLink::pause(int ms)
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (ms > 0)
        QThread::msleep(ulong(ms));
}

void BoardLink::setProgressBars(QProgressBar *at91, QProgressBar *altera, QProgressBar *data, QProgressBar *overall)
{
    m_at91 = at91;
    m_altera = altera;
    m_data = data;
    m_overall = overall;
}

QProgressBar *BoardLink::barOf(Kind k) const
{
    switch (k) {
    case Kind::AT91: return m_at91;
    case Kind::Altera: return m_altera;
    case Kind::Data: return m_data;
    default: return nullptr;
    }
}

void BoardLink::setBar(QProgressBar *bar, int min, int max, int pos)
{
    if (!bar)
        return;
    bar->setRange(min, max);
    bar->setValue(pos);
}

void BoardLink::resetBars(bool last)
{
    for (QProgressBar *b : {m_at91, m_altera, m_data})
        if (b)
            b->setValue(0);
    if (last && m_overall)
        m_overall->setValue(0);
}

static void stepBar(QProgressBar *bar, int step)
{
    if (bar)
        bar->setValue(qMin(bar->maximum(), bar->value() + step));
}

static void barToEnd(QProgressBar *bar)
{
    if (bar)
        bar->setValue(bar->maximum());
}

// ---- command socket

bool BoardLink::OpenCommandSocket(bool startup)
{
    CloseCommandSocket();
    m_cmd = new QUdpSocket;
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
    QByteArray buf(1025, 0);
    QHostAddress from;
    quint16 port = 0;
    const qint64 n = m_cmd->readDatagram(buf.data(), buf.size(), &from, &port);
    if (n < 0)
        return false;
    buf.truncate(n);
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
    auto isMarker = [&](qsizetype at) {
        return at + 3 < n && b[at] == 20 && b[at + 1] == 21 && b[at + 2] == 22 && b[at + 3] == 23;
    };
    while (i < n) {
        const unsigned char c = b[i];
        if (c == 1 && frames) {
            if (!(i + 4 < n && b[i + 1] == 2 && b[i + 2] == 3 && b[i + 3] == 4 && b[i + 4] == 5))
                break;   // not a frame: the rest is dropped
            if (i + 5 >= n)
                break;
            const int count = b[i + 5];
            const qsizetype start = i + 7;
            if (isMarker(start)) {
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
    m_file = new QTcpSocket;
    if (m_boardPort == 0)
        return false;
    m_file->connectToHost(m_boardAddr, quint16(m_boardPort + 10));
    const bool ok = m_file->waitForConnected(limitSeconds * 1000);
    if (!ok)
        m_file->abort();
    return ok;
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
        if (m_file && m_file->state() == QAbstractSocket::ConnectedState && m_file->bytesAvailable() == 0)
            m_file->waitForReadyRead(0);
        if (m_file)
            waiting = m_file->bytesAvailable() > 0;
        // A connection the board has closed brings nothing more: no use polling on.
        if (!waiting && (!m_file || m_file->state() != QAbstractSocket::ConnectedState))
            break;
        if (waiting) {
            const QByteArray block = m_file->read(1025);
            gotBlock = true;
            if (block.size() < 220) {
                const QString t = walkBlock(block, false);
                if (!t.isEmpty())
                    token = t;
            }
            continue;
        }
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
        common::msg::error(serial && !quoted(path) ? QStringLiteral("Не могу открыть файл")
                                                   : QStringLiteral("Не могу открыть файл."),
                           QStringLiteral("Ошибка"));
        return QByteArray();
    }
    const qsizetype limit = (serial ? MaxSerialImage : MaxTcpImage) - (kind == Kind::Data ? 1 : 0);
    if (f.size() > limit) {
        common::msg::error(QStringLiteral("Файл %1 больше %2 байт и не может быть загружен.")
                               .arg(QFileInfo(f.fileName()).fileName()).arg(limit),
                           QStringLiteral("Ошибка"));
        return QByteArray();
    }
    QByteArray image;
    if (kind == Kind::Data)
        image.append(char(blockByte & 0xFF));
    image.append(f.readAll());
    if (!serial && image.size() > MaxLastData && image.size() <= FullData) {
        common::msg::error(QStringLiteral("Файл %1 размером %2 байт не может быть передан по Ethernet.")
                               .arg(QFileInfo(f.fileName()).fileName()).arg(f.size()),
                           QStringLiteral("Ошибка"));
        return QByteArray();
    }
    *ok = true;
    return image;
}

bool BoardLink::reconnectAfterRepeat()
{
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

int BoardLink::sendPackets(const QVector<FilePacket> &packets, Kind kind, bool last, bool prepare)
{
    QProgressBar *bar = prepare ? nullptr : barOf(kind);
    QProgressBar *overall = (!prepare && kind == Kind::Data) ? m_overall : nullptr;
    bool failed = false;
    bool repeat = false;
    qsizetype idx = 0;
    while (idx < packets.size() && !failed) {
        const FilePacket &p = packets.at(idx);
        const bool isLast = idx == packets.size() - 1;
        if (m_file)
            m_file->write(p.bytes), m_file->flush();
        if (isLast) {
            barToEnd(bar);
            if (last)
                barToEnd(overall);
        }
        const QString reply = ReceiveTcp(600);
        if (prepare) {
            ReceiveUdp(20);
            if (reply == QLatin1String("ReptPack")) {
                if (!reconnectAfterRepeat())
                    return 2;
            } else {
                ++idx;
            }
            pause(220);
            SendBeacon();
            continue;
        }
        if (reply == QLatin1String("NextPack")) {
            if (!isLast) {
                stepBar(bar, 2048);
                const qsizetype next = packets.at(idx + 1).offset;
                stepBar(overall, int(qMax<qsizetype>(0, next - p.offset)));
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
        ReceiveUdp(20);
        pause(220);
        SendBeacon();
    }
    m_memo->refresh();
    return failed ? 2 : 0;
}

int BoardLink::SendFileTcp(const QString &path, const QString &kindName, int blockByte, bool last)
{
    const Kind kind = kindFromName(kindName);
    if (kind == Kind::Unknown || !extensionFits(path, kind))
        return 1;
    bool ok = false;
    const QByteArray image = loadImage(path, kind, blockByte, &ok, false);
    if (!ok)
        return 1;
    setBar(barOf(kind), 0, int(image.size()), 0);
    const int r = sendPackets(cutImage(image, kind), kind, last, false);
    resetBars(last);
    return r;
}

// The file of a preparation step: "patch.mem" (or the name given) in the program folder,
// or the ALTERA configuration named in the window. 0 when it is there, else 1 or 3.
static int preparePath(const QString &name, Kind kind, const QString &alteraPath, QString *path)
{
    if (kind == Kind::Altera) {
        if (!extensionFits(alteraPath, Kind::Altera) || !QFileInfo::exists(unquotedPath(alteraPath)))
            return 3;
        *path = unquotedPath(alteraPath);
        return 0;
    }
    *path = common::programFile(name);
    return QFileInfo::exists(*path) ? 0 : 1;
}

int BoardLink::SendPrepareFileTcp(const QString &name, const QString &kindName, const QString &alteraPath)
{
    const Kind kind = kindFromName(kindName);
    QString path;
    if (const int missing = preparePath(name, kind, alteraPath, &path))
        return missing;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        common::msg::error(kind == Kind::Altera ? QStringLiteral("Не могу открыть файл Конфигурации Альтеры.")
                                                : QStringLiteral("Не могу открыть файл patch.mem в рабочей директории."),
                           QStringLiteral("Ошибка"));
        return 1;
    }
    if (f.size() > MaxTcpImage || (f.size() > MaxLastData && f.size() <= FullData)) {
        common::msg::error(QStringLiteral("Файл %1 размером %2 байт не может быть передан.")
                               .arg(QFileInfo(path).fileName()).arg(f.size()),
                           QStringLiteral("Ошибка"));
        return 1;
    }
    return sendPackets(cutImage(f.readAll(), kind), kind, false, true);
}

// ---- presence beacon

bool BoardLink::OpenSecuritySocket()
{
    CloseSecuritySocket();
    m_security = new QUdpSocket;
    if (!m_security->bind(QHostAddress::AnyIPv4, m_settings.beaconPort,
                          QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        m_memo->addLine(QStringLiteral("Невозможно создать security сокет."));
        m_memo->addLine(QStringLiteral("Ошибка инициализации Ethernet интерфейса."));
        delete m_security;
        m_security = nullptr;
        return false;
    }
    m_security->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    const QByteArray zeros(11, 0);
    m_security->writeDatagram(zeros, QHostAddress(m_settings.beaconAddress), m_settings.beaconPort);
    m_security->waitForReadyRead(100);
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
    const qint64 n = m_security->readDatagram(buf.data(), buf.size(), &from);
    buf.truncate(qMax<qint64>(0, n));
    const QHostAddress src(from.toIPv4Address());
    if (src == m_ownAddr)
        return false;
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
    m_serial->clear(QSerialPort::Input);
    while (serialWaiting() > 0)
        m_serial->readAll();
}

void BoardLink::writeSerial(const QByteArray &bytes)
{
    if (!m_serial)
        return;
    m_serial->write(bytes);
    m_serial->flush();
}

static void drainOutput(QSerialPort *s)
{
    if (!s)
        return;
    for (int i = 0; i < 200 && s->bytesToWrite() > 0; ++i)
        s->waitForBytesWritten(500);
}

void BoardLink::SendSerialCommand(const QString &command)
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
    drainOutput(m_serial);
}

QString BoardLink::readSerialTokenText()
{
    QByteArray text;
    int waited = 0;
    for (;;) {
        if (serialWaiting() == 0) {
            if (waited >= SerialTokenWaitMs)
                break;
            pause(10);
            waited += 10;
            continue;
        }
        waited = 0;
        const QByteArray c = m_serial->read(1);
        if (c.isEmpty() || c.at(0) == 0)
            break;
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
        if (!suppressConsole) {
            if (b == 20)
                token = tokenAfterMarker();
            else
                m_memo->consoleByte(b);
        } else if (b == 1) {
            if (serialWaiting() < 7)
                pause(10);
            if (serialWaiting() >= 7) {
                const QByteArray six = m_serial->read(6);
                if (six.left(4) == QByteArray("\x02\x03\x04\x05", 4)) {
                    const int count = uchar(six.at(4));
                    for (int k = 0; k < 2 && serialWaiting() < count; ++k)
                        pause(70);
                    const QByteArray payload = m_serial->read(count);
                    const auto *p = reinterpret_cast<const unsigned char *>(payload.constData());
                    for (qsizetype k = 0; k < payload.size(); ++k) {
                        if (p[k] == 20 && k + 3 < payload.size() && p[k + 1] == 21 && p[k + 2] == 22 && p[k + 3] == 23) {
                            const qsizetype s = k + 4;
                            qsizetype e = payload.indexOf('\0', s);
                            if (e < 0)
                                e = payload.size();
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

int BoardLink::SendFileSerial(const QString &path, const QString &kindName, int blockByte, bool last)
{
    const Kind kind = kindFromName(kindName);
    if (kind == Kind::Unknown || !extensionFits(path, kind))
        return 1;
    bool ok = false;
    const QByteArray image = loadImage(path, kind, blockByte, &ok, true);
    if (!ok)
        return 1;
    const QByteArray stream = serialStream(image, kind);
    QProgressBar *bar = barOf(kind);
    QProgressBar *overall = kind == Kind::Data ? m_overall : nullptr;
    setBar(bar, 0, int(stream.size() - 1), 0);
    int unacked = 0;
    for (qsizetype i = 0; i < stream.size(); ++i) {
        m_serial->write(stream.constData() + i, 1);
        m_serial->flush();
        stepBar(bar, 1);
        stepBar(overall, 1);
        if (i == stream.size() - 1) {
            if (kind == Kind::Data)
                barToEnd(bar);
            if (last)
                barToEnd(overall);
        }
        ++unacked;
        auto readAcks = [&] {
            if (serialWaiting() == 0)
                return;
            const QByteArray in = m_serial->readAll();
            for (char c : in) {
                if (c == '>')
                    unacked = 0;
                else
                    m_memo->consoleByte(uchar(c));
            }
        };
        readAcks();
        // 1500 unacknowledged bytes take about 290 ms on the line; a terminal without a
        // line rate gets that long for the board's '>' before the transfer is given up.
        for (int w = 0; unacked >= 1500 && w < SerialAckWaitMs / 10; ++w) {
            pause(10);
            readAcks();
        }
        if (unacked >= 1500) {
            resetBars(true);
            m_memo->refresh();
            return 2;
        }
        if ((i & 1023) == 0)
            m_memo->refresh();
    }
    drainOutput(m_serial);
    pause(100);
    resetBars(last);
    const int polls = kind == Kind::AT91 ? 901 : 1201;
    for (int i = 0; i < polls; ++i) {
        if (ReceiveSerial() == QLatin1String("wr__ok"))
            return 0;
        pause(10);
    }
    return 2;
}

int BoardLink::SendPrepareFileSerial(const QString &name, const QString &kindName, const QString &alteraPath)
{
    const Kind kind = kindFromName(kindName);
    QString path;
    if (const int missing = preparePath(name, kind, alteraPath, &path))
        return missing;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        common::msg::error(QStringLiteral("Не могу открыть файл."), QStringLiteral("Ошибка"));
        return 1;
    }
    if (f.size() > MaxSerialImage) {
        common::msg::error(QStringLiteral("Файл %1 больше %2 байт и не может быть загружен.")
                               .arg(QFileInfo(path).fileName()).arg(MaxSerialImage),
                           QStringLiteral("Ошибка"));
        return 1;
    }
    if (!m_serial)
        return 2;
    const QByteArray stream = serialStream(f.readAll(), kind);
    for (qsizetype i = 0; i < stream.size(); ++i) {
        m_serial->write(stream.constData() + i, 1);
        m_serial->flush();
    }
    drainOutput(m_serial);
    discardSerialInput();
    const int polls = kind == Kind::AT91 ? 501 : 1001;
    for (int i = 0; i < polls; ++i) {
        if (ReceiveSerial() == QLatin1String("wr__ok"))
            return 0;
        pause(10);
    }
    return 2;
}

} // namespace bl2
