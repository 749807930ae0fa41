/*
 * Holds what the Ethernet and serial links share. Settings come from the program folder's INI
 * file, and environment variables take precedence over it. Waits run the idle callback before
 * sleeping, and bar state is forwarded to the progress callback. It also holds the checks that
 * turn a path and kind name into an image ready to send. beginSend and beginPrepare both clear the
 * last message and the restart flag; they then return a result code, and where the file cannot be
 * opened or has the wrong size they leave the reason in m_message.
 */
#include "linkcore.h"

#include "common/inifile.h"
#include "common/programfolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QThread>

namespace bl2 {

// ---------------------------------------------------------------- settings

QString LinkSettings::iniPath()
{
    return common::programFile(QStringLiteral("boardloader2.INI"));
}

LinkSettings LinkSettings::load()
{
    // The struct's defaults are overridden by the INI file's Network and Ports sections, and
    // environment variables override both.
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
    // A port variable counts only if it parses as an integer from 1 to 65535; an empty,
    // non-numeric or out-of-range value such as 70000 leaves the INI value.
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
    // COM1 and COM2 map to the configured device paths; any other name is used as the path itself.
    if (comName == QLatin1String("COM1"))
        return com1;
    if (comName == QLatin1String("COM2"))
        return com2;
    return comName;
}

// ---------------------------------------------------------------- the core

LinkCore::LinkCore(OutputMemo *memo, const LinkSettings &settings) : m_memo(memo), m_settings(settings)
{}

void LinkCore::wait(int ms) const
{
    // The idle callback runs even when ms is zero or negative; nothing sleeps then.
    if (m_idle)
        m_idle();
    if (ms > 0)
        QThread::msleep(ulong(ms));
}

void LinkCore::waitForInput(QIODevice *device, int ms) const
{
    if (m_idle)
        m_idle();
    // The deadline makes each call take about ms when no data comes, even when the device is
    // missing, closed or fails at once, because the unused time is slept. For example, a closed
    // device with ms = 10 sleeps 10 ms. Only ready data returns early.
    const QDeadlineTimer deadline(ms);
    if (device && device->isOpen() && device->waitForReadyRead(ms))
        return;
    const qint64 left = deadline.remainingTime();
    if (left > 0)
        QThread::msleep(ulong(left));
}

Bar LinkCore::barOf(Kind k)
{
    switch (k) {
    case Kind::Altera:
        return Bar::Altera;
    case Kind::Data:
        return Bar::Data;
    default:
        return Bar::AT91;
    }
}

void LinkCore::setBar(Bar b, int min, int max, int value)
{
    BarState &s = m_bars[size_t(b)];
    s.minimum = min;
    // A maximum below the minimum is raised to it and the value is clamped: setBar(b, 0, -5, 3)
    // gives maximum 0 and value 0. The callback sees the clamped state.
    s.maximum = qMax(min, max);
    s.value = qBound(s.minimum, value, s.maximum);
    if (m_progress)
        m_progress(b, s);
}

void LinkCore::setBarValue(Bar b, int value)
{
    const BarState &s = m_bars[size_t(b)];
    setBar(b, s.minimum, s.maximum, value);
}

void LinkCore::stepBar(Bar b, int step)
{
    setBarValue(b, m_bars[size_t(b)].value + step);
}

void LinkCore::barToEnd(Bar b)
{
    setBarValue(b, m_bars[size_t(b)].maximum);
}

void LinkCore::resetBars(bool last)
{
    for (Bar b : {Bar::AT91, Bar::Altera, Bar::Data})
        setBarValue(b, 0);
    // The overall bar keeps its value between images and is cleared only after the last one.
    if (last)
        setBarValue(Bar::Overall, 0);
}

bool LinkCore::isAnnouncement(const QString &token)
{
    return token == QLatin1String("Loa_Me") || token == QLatin1String("LoadMe");
}

QByteArray LinkCore::loadImage(const QString &path, Kind kind, int blockByte, bool *ok, bool serial)
{
    *ok = false;
    QFile f(unquotedPath(path));
    if (!f.open(QIODevice::ReadOnly)) {
        m_message = serial && !quotedPath(path) ? QStringLiteral("Не могу открыть файл")
                                                : QStringLiteral("Не могу открыть файл.");
        return QByteArray();
    }
    // A data image gets a block byte in front, so its file may be at most one byte shorter than
    // the limit.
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
    // Ethernet images larger than MaxLastData and up to FullData are refused. The size checked
    // includes the block byte, while the message shows the file's own size.
    if (!serial && image.size() > MaxLastData && image.size() <= FullData) {
        m_message = QStringLiteral("Файл %1 размером %2 байт не может быть передан по Ethernet.")
                        .arg(QFileInfo(f.fileName()).fileName())
                        .arg(f.size());
        return QByteArray();
    }
    *ok = true;
    return image;
}

// The file of a preparation step: "patch.mem" (or the name given) in the program folder,
// or the ALTERA configuration named in the window. 0 when it is there, else 1 or 3.
static SendResult preparePath(const QString &name, Kind kind, const QString &alteraPath, QString *path)
{
    if (kind == Kind::Altera) {
        // The ALTERA file must have the right extension and exist once its quotes are removed; the
        // other kinds are looked up in the program folder by name.
        if (!extensionFits(alteraPath, Kind::Altera) || !QFileInfo::exists(unquotedPath(alteraPath)))
            return SendResult::AlteraMissing;
        *path = unquotedPath(alteraPath);
        return SendResult::Ok;
    }
    *path = common::programFile(name);
    return QFileInfo::exists(*path) ? SendResult::Ok : SendResult::BadFile;
}

SendResult LinkCore::beginSend(const QString &path, const QString &kindName, int blockByte, bool serial, Kind *kind,
                               QByteArray *image)
{
    m_message.clear();
    m_restarted = false;
    *kind = kindFromName(kindName);
    // An unknown kind or a mismatched extension fails with BadFile and leaves the message empty.
    if (*kind == Kind::Unknown || !extensionFits(path, *kind))
        return SendResult::BadFile;
    bool ok = false;
    *image = loadImage(path, *kind, blockByte, &ok, serial);
    return ok ? SendResult::Ok : SendResult::BadFile;
}

SendResult LinkCore::beginPrepare(const QString &name, const QString &kindName, const QString &alteraPath, bool serial,
                                  Kind *kind, QByteArray *image)
{
    m_message.clear();
    m_restarted = false;
    *kind = kindFromName(kindName);
    QString path;
    const SendResult missing = preparePath(name, *kind, alteraPath, &path);
    if (missing != SendResult::Ok)
        return missing;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (serial)
            m_message = QStringLiteral("Не могу открыть файл.");
        else if (*kind == Kind::Altera)
            m_message = QStringLiteral("Не могу открыть файл Конфигурации Альтеры.");
        else
            m_message = QStringLiteral("Не могу открыть файл patch.mem в папке программы ")
                        + QDir::toNativeSeparators(common::programFolder()) + QLatin1Char('.');
        return SendResult::BadFile;
    }
    // Preparation images get no block byte, so the raw file size is checked: serial against
    // MaxSerialImage, Ethernet against MaxTcpImage and the same refused range as loadImage.
    if (serial && f.size() > MaxSerialImage) {
        m_message = QStringLiteral("Файл %1 больше %2 байт и не может быть загружен.")
                        .arg(QFileInfo(path).fileName())
                        .arg(MaxSerialImage);
        return SendResult::BadFile;
    }
    if (!serial && (f.size() > MaxTcpImage || (f.size() > MaxLastData && f.size() <= FullData))) {
        m_message = QStringLiteral("Файл %1 размером %2 байт не может быть передан.")
                        .arg(QFileInfo(path).fileName())
                        .arg(f.size());
        return SendResult::BadFile;
    }
    *image = f.readAll();
    return SendResult::Ok;
}

}   // namespace bl2
