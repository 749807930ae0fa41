/*
 * Pure helpers that turn the diagnostic exchanges into bytes to send and text to show, with no
 * state except in ChannelLogDecoder. Encoders build the request data parts: loop positions,
 * channel index, kit parameters, the sensor request and the six line-board test bytes. Parsers
 * read reply data parts, reading multi-byte fields least significant byte first, and they never
 * read past the bytes given. The text helpers build the fixed-width columns of the channel log.
 * ChannelLogDecoder carries the previous time, the trunk presence and the count of missed polls
 * from one poll to the next, so its start, reply, noReply and stop calls must go through one
 * object in order.
 */
#include "diagtext.h"
#include "requests.h"

#include "common/cyrillic.h"

#include <cmath>

namespace devicelink::diag {

// Kits of one slot are eight consecutive positions: slot 3, kit 2 gives 8*2 + 1 = 17.
int kitLoopPosition(int slot, int kit)
{
    if (slot < 1 || slot > 16 || kit < 1 || kit > 8)
        return -1;
    return 8 * (slot - 1) + (kit - 1);
}

// Trunk 1, slot 1 gives 128 + 0 + 1 = 129, and trunk 5, slot 31 gives 128 + 128 + 31 = 287, so
// time slot 0 of each trunk (position 128 + 32*k) is never produced.
int trunkLoopPosition(int trunk, int timeSlot)
{
    if (trunk < 1 || trunk > 5 || timeSlot < 1 || timeSlot > 31 || timeSlot == 16)
        return -1;
    return 128 + 32 * (trunk - 1) + timeSlot;
}

// No range check is made, so the caller must pass a valid trunk and channel.
quint16 channelIndex(int trunk, int channel)
{
    return quint16((trunk - 1) * 32 + channel);
}

// Trunk 2, channel 5 gives index 37, sent as the bytes 0x25, 0x00.
QByteArray channelIndexBytes(int trunk, int channel)
{
    const quint16 i = channelIndex(trunk, channel);
    QByteArray b;
    b.append(char(i & 0xFF));
    b.append(char(i >> 8));
    return b;
}

// Bytes 0 and 1 are not read. Record i occupies bytes 3+8i to 10+8i. With a count of 3 and 20
// bytes, the loop takes two records, because the third would end at byte 27.
QVector<LogRecord> parseLogRecords(const QByteArray &data)
{
    QVector<LogRecord> out;
    if (data.size() < 3)
        return out;
    const int n = quint8(data.at(2));
    const auto *p = reinterpret_cast<const quint8 *>(data.constData());
    for (int i = 0; i < n && 3 + 8 * (i + 1) <= data.size(); ++i) {
        const quint8 *r = p + 3 + 8 * i;
        LogRecord rec;
        // Four stamp bytes, least significant first, then one byte each for keys, sensors, rx and
        // tx.
        rec.stamp = quint32(r[0]) | quint32(r[1]) << 8 | quint32(r[2]) << 16 | quint32(r[3]) << 24;
        rec.keys = r[4];
        rec.sensors = r[5];
        rec.rx = r[6];
        rec.tx = r[7];
        out.append(rec);
    }
    return out;
}

// Only values 0..15 have a pattern, chosen by value / 4: 6 falls in 4..7 and gives "0101   ".
// Every column keeps the same width, including the "----" case.
QString signallingText(int value)
{
    if (value >= 0 && value <= 3)
        return QStringLiteral("0001   ");
    if (value >= 4 && value <= 7)
        return QStringLiteral("0101   ");
    if (value >= 8 && value <= 11)
        return QStringLiteral("1001   ");
    if (value >= 12 && value <= 15)
        return QStringLiteral("1101   ");
    return QStringLiteral("----   ");
}

QString sensorText(int value)
{
    if (value < 0 || value > 7)
        return QStringLiteral("---   ");
    // Three binary digits, zero-padded: 5 gives "101   ".
    return QStringLiteral("%1   ").arg(value, 3, 2, QLatin1Char('0'));
}

QString keysText(quint8 keys)
{
    // Bits above 5 are dropped, so 0x45 shows as "000101".
    return QStringLiteral("%1").arg(keys & 0x3F, 6, 2, QLatin1Char('0'));
}

QString zeroPadded(quint64 value, int digits)
{
    // The digit count is a minimum width, so a larger value widens the column instead of being
    // cut.
    return QStringLiteral("%1").arg(value, digits, 10, QLatin1Char('0'));
}

QString recordLine(quint64 absMs, quint64 relMs, const LogRecord &r)
{
    return zeroPadded(absMs, 7) + QLatin1String("   ") + zeroPadded(relMs, 6) + QLatin1String("   ")
           + signallingText(r.rx) + signallingText(r.tx) + sensorText(r.sensors) + keysText(r.keys);
}

QString trunkLostLine(quint64 absMs, quint64 relMs)
{
    return zeroPadded(absMs, 7) + QLatin1String("   ") + zeroPadded(relMs, 6) + QLatin1String("  ")
           + QStringLiteral("------ Тракт пропал -------");
}

QString dateTimeText(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QStringList ChannelLogDecoder::start(const QDateTime &now)
{
    // The next record's relative time is measured from 0, so the first line shows its absolute
    // time twice.
    m_prevMs = 0;
    m_trunkPresent = true;
    m_unanswered = 0;
    return {QString(), QStringLiteral("Мониторинг начат ") + dateTimeText(now),
            QStringLiteral("---------------------------------------------")};
}

QStringList ChannelLogDecoder::reply(quint8 command, const QByteArray &data)
{
    QStringList lines;
    // Any valid reply, even one with another command, clears the missed-poll count.
    m_unanswered = 0;
    if (command == crateproto::code(crateproto::Command::LogPoll)) {
        // A poll reply marks the trunk present again, which lets one later trunk-lost reply print
        // its line.
        m_trunkPresent = true;
        for (const LogRecord &r : parseLogRecords(data)) {
            // Each stamp unit is 5 ms: a stamp of 200 gives 1000 ms.
            const quint64 abs = quint64(r.stamp) * 5;
            // A record older than the previous line shows a relative time of 0 rather
            // than a wrapped-around difference.
            const quint64 rel = abs >= m_prevMs ? abs - m_prevMs : 0;
            lines << recordLine(abs, rel, r);
            m_prevMs = abs;
        }
    } else if (command == crateproto::code(crateproto::Reply::TrunkLost) && m_trunkPresent && data.size() >= 4) {
        m_trunkPresent = false;
        const auto *p = reinterpret_cast<const quint8 *>(data.constData());
        const quint32 stamp = quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
        // The lost time is never earlier than the previous line. With a stamp of 200 (1000 ms)
        // after a line at 1200 ms, the line reads 1200 with a relative time of 0.
        const quint64 abs = qMax<quint64>(quint64(stamp) * 5, m_prevMs);
        lines << trunkLostLine(abs, abs - m_prevMs);
        m_prevMs = abs;
    }
    return lines;
}

QStringList ChannelLogDecoder::noReply(const QString &serial)
{
    // The count keeps rising until a reply clears it, so the third miss and every miss after it
    // each add a line.
    ++m_unanswered;
    if (m_unanswered >= 3)
        return {QStringLiteral("Нет ответа от устройства ") + serial};
    return {};
}

QStringList ChannelLogDecoder::stop(const QDateTime &now) const
{
    return {QStringLiteral("Мониторинг завершен ") + dateTimeText(now)};
}

QStringList logHeader()
{
    return {QStringLiteral("Абс.вр. |Отн.вр. |Прием |Перед.|Датч.|  Ключи"),
            QStringLiteral("    мс. |    мс. |      |      | CBA | 543210")};
}

QString logSeparator()
{
    return QStringLiteral("--------+--------+------+------+-----+-------");
}

QString traceSeparator()
{
    return QStringLiteral("-------------------------------------------------");
}

bool isSerialNumber(const QString &text)
{
    return devicelink::validSerial(text);
}

QString traceText(const QByteArray &data)
{
    return common::fromCp1251(data);
}

quint8 kitKeyByte(const std::array<bool, 6> &keys)
{
    quint8 b = 0;
    for (int k = 0; k < 6; ++k)
        if (keys[k])
            b |= quint8(1 << k);
    return b;
}

QByteArray encodeKitParams(const KitParams &p)
{
    QByteArray b;
    // Six bytes in all, three per kit: the number (0xFF for "---", which includes -1), the write
    // flag as 1 or 0, and the keys cut to six bits.
    for (int i = 0; i < 2; ++i) {
        b.append(char(p.kit[i] < 0 || p.kit[i] > 127 ? 0xFF : p.kit[i]));
        b.append(char(p.writeKeys[i] ? 1 : 0));
        b.append(char(p.keys[i] & 0x3F));
    }
    return b;
}

KitParams decodeKitParams(const QByteArray &data)
{
    KitParams p;
    // Only whole three-byte groups are read. A missing group keeps its defaults: kit -1, no write,
    // keys 0.
    for (int i = 0; i < 2 && data.size() >= 3 * (i + 1); ++i) {
        const quint8 kit = quint8(data.at(3 * i));
        p.kit[i] = kit > 127 ? -1 : kit;
        p.writeKeys[i] = data.at(3 * i + 1) != 0;
        p.keys[i] = quint8(data.at(3 * i + 2)) & 0x3F;
    }
    return p;
}

QByteArray sensorRequest(int kit)
{
    QByteArray b;
    b.append(char(1));
    b.append(char(kit));
    return b;
}

QByteArray boardTestBytes(int slot, quint8 clearMask, const std::array<BoardKitChoice, 4> &kits)
{
    QByteArray b;
    // The slot goes on the line zero-based: slot 1 is sent as 0.
    b.append(char(slot - 1));
    b.append(char(clearMask));
    for (const BoardKitChoice &k : kits) {
        // A kit out of test is sent as 0 whatever its modes show.
        quint8 v = 0;
        if (k.test) {
            // Bit 7 marks a kit under test, bit 6 board loop and bit 5 digital loop: a kit in test
            // with board loop only gives 0xC0.
            v = 0x80;
            if (k.boardLoop)
                v |= 0x40;
            if (k.digitalLoop)
                v |= 0x20;
        }
        b.append(char(v));
    }
    return b;
}

bool parseBoardTestReply(const QByteArray &data, BoardTestReply *out)
{
    // Layout: four status bytes, then four 32-bit error counts at bytes 4, 8, 12 and 16. A short
    // reply returns false and leaves *out untouched.
    if (data.size() < 20)
        return false;
    const auto *p = reinterpret_cast<const quint8 *>(data.constData());
    for (int k = 0; k < 4; ++k) {
        out->status[k] = p[k];
        const quint8 *e = p + 4 + 4 * k;
        out->errors[k] = quint32(e[0]) | quint32(e[1]) << 8 | quint32(e[2]) << 16 | quint32(e[3]) << 24;
    }
    return true;
}

bool boardLoss(quint8 status)
{
    return status & 0x20;
}

bool boardAllOnes(quint8 status)
{
    return status & 0x10;
}

bool boardAllZeros(quint8 status)
{
    return status & 0x08;
}

QString scientificText(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0.00E00");
    if (value == 0)
        return QStringLiteral("0.00E00");
    const bool negative = value < 0;
    double a = std::fabs(value);
    // For 0.00123, floor(log10) is -3 and the mantissa is 1.23, which gives "1.23E-03".
    int exp = int(std::floor(std::log10(a)));
    double mantissa = a / std::pow(10.0, exp);
    // Rounding to two decimals may carry into the next power of ten.
    mantissa = std::round(mantissa * 100.0) / 100.0;
    // 9.996 rounds to 10.00 and becomes "1.00E01". The < 1 branch only fixes log10 landing just
    // above an exact power of ten.
    if (mantissa >= 10.0) {
        mantissa /= 10.0;
        ++exp;
    } else if (mantissa < 1.0) {
        mantissa *= 10.0;
        --exp;
    }
    QString s = negative ? QStringLiteral("-") : QString();
    s += QString::number(mantissa, 'f', 2) + QLatin1Char('E');
    if (exp < 0)
        s += QLatin1Char('-');
    s += QStringLiteral("%1").arg(std::abs(exp), 2, 10, QLatin1Char('0'));
    return s;
}

QString elapsedText(qint64 seconds)
{
    // 3725 s gives "01:02:05". Hours are not wrapped, so 100 hours or more widens the first field.
    if (seconds < 0)
        seconds = 0;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

double errorRatio(quint32 errors, qint64 seconds, quint32 speed)
{
    if (seconds < 1 || speed == 0)
        return 0;
    // In floating point: seconds * speed overflows 32 bits after some 18 hours at 64000.
    return double(errors) / (double(seconds) * double(speed));
}

const QVector<quint32> &boardSpeeds()
{
    static const QVector<quint32> s{1200, 2400, 4800, 8000, 9600, 16000, 32000, 48000, 64000};
    return s;
}

QString nextSpeed(const QString &caption)
{
    const QVector<quint32> &s = boardSpeeds();
    bool ok = false;
    const quint32 v = caption.toUInt(&ok);
    const int i = ok ? s.indexOf(v) : -1;
    // "9600" gives "16000". Both "64000" and an unparsable caption give "1200".
    if (i < 0 || i + 1 >= s.size())
        return QString::number(s.first());
    return QString::number(s.at(i + 1));
}

}   // namespace devicelink::diag
