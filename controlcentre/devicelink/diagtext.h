#pragma once
// Byte layouts, decoding and texts of the diagnostic exchanges: the channel log, the
// route trace, the kit test, the line-board test and the loopback positions. Pure
// functions: the worker, the windows and the tests call the same code.
#include "crateproto/codes.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>
#include <array>

namespace devicelink::diag {

// ---- loopback ------------------------------------------------------------------------
constexpr quint16 NoLoop = 65535;
constexpr int LoopPositions = 288;
// Board slot 1..16, kit 1..8 -> 0..127; -1 outside.
int kitLoopPosition(int slot, int kit);
// Trunk 1..5, time slot 1..15 or 17..31 -> 129..287; -1 outside (slots 0 and 16 included).
int trunkLoopPosition(int trunk, int timeSlot);

// ---- channel state log ---------------------------------------------------------------
// Channel index sent with the start command: (trunk - 1) * 32 + channel.
quint16 channelIndex(int trunk, int channel);
QByteArray channelIndexBytes(int trunk, int channel);   // least significant byte first

struct LogRecord
{
    quint32 stamp = 0;   // units of 5 ms
    quint8 keys = 0;
    quint8 sensors = 0;
    quint8 rx = 0;
    quint8 tx = 0;
};
// Records of a record reply's data part (byte 2: count, records of 8 bytes from byte 3).
// A reply shorter than its count says yields the whole records it holds.
QVector<LogRecord> parseLogRecords(const QByteArray &data);

QString signallingText(int value);   // "0001   " ... "----   "
QString sensorText(int value);       // "000   " ... "111   ", "---   "
QString keysText(quint8 keys);       // bits 5..0, most significant first
QString zeroPadded(quint64 value, int digits);
QString recordLine(quint64 absMs, quint64 relMs, const LogRecord &r);
QString trunkLostLine(quint64 absMs, quint64 relMs);
QString dateTimeText(const QDateTime &t);   // yyyy-mm-dd hh:nn:ss

// What the capture keeps between polls, and the lines each event adds.
class ChannelLogDecoder
{
public:
    // Request 11: the capture starts (the previous time is 0, the trunk is present).
    QStringList start(const QDateTime &now);
    // A valid reply of the poll.
    QStringList reply(quint8 command, const QByteArray &data);
    // No reply, or a reply with a wrong checksum.
    QStringList noReply(const QString &serial);
    QStringList stop(const QDateTime &now) const;
    int unanswered() const { return m_unanswered; }
    quint64 previousMs() const { return m_prevMs; }
    bool trunkPresent() const { return m_trunkPresent; }

private:
    quint64 m_prevMs = 0;
    bool m_trunkPresent = true;
    int m_unanswered = 0;
};

// Header of the log and of its saved file.
QStringList logHeader();
QString logSeparator();   // "--------+--------+------+------+-----+-------"

// ---- route trace ---------------------------------------------------------------------
QString traceSeparator();
bool isSerialNumber(const QString &text);    // exactly six decimal digits
QString traceText(const QByteArray &data);   // the crate's route text as one line

// ---- kit test ------------------------------------------------------------------------
quint8 kitKeyByte(const std::array<bool, 6> &keys);
// The parameters of requests 15..17: kit numbers (-1 = "---"), write-keys flags, key bytes.
struct KitParams
{
    int kit[2] = {-1, -1};
    bool writeKeys[2] = {false, false};
    quint8 keys[2] = {0, 0};
};
QByteArray encodeKitParams(const KitParams &p);
KitParams decodeKitParams(const QByteArray &data);
// The sensor request: 1 and the kit number, so the crate knows which kit is meant.
QByteArray sensorRequest(int kit);

// ---- line-board test -----------------------------------------------------------------
struct BoardKitChoice
{
    bool test = false;
    bool boardLoop = true;     // "Режим К7-ДМ-ЦП": "заворот" (true) or "ПСП"
    bool digitalLoop = true;   // "Цифровой режим": "заворот" (true) or "ПСП"
};
QByteArray boardTestBytes(int slot, quint8 clearMask, const std::array<BoardKitChoice, 4> &kits);
struct BoardTestReply
{
    quint8 status[4] = {};
    quint32 errors[4] = {};
};
bool parseBoardTestReply(const QByteArray &data, BoardTestReply *out);
bool boardLoss(quint8 status);
bool boardAllOnes(quint8 status);
bool boardAllZeros(quint8 status);
// "0.00E-00": two decimals, exponent with at least two digits, sign only when negative.
QString scientificText(double value);
QString elapsedText(qint64 seconds);   // "#00:00:00"
// Errors per bit: count / (seconds * speed); 0 below one second.
double errorRatio(quint32 errors, qint64 seconds, quint32 speed);
// The speed list of the speed buttons; the next one after a caption (1200 after 64000
// and after anything not in the list).
const QVector<quint32> &boardSpeeds();
QString nextSpeed(const QString &caption);

}   // namespace devicelink::diag
