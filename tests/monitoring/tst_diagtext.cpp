// Byte layouts and texts of the diagnostic exchanges, and the compact line store with
// its saved file.
#include "common/cyrillic.h"
#include "devicelink/diagtext.h"
#include "monitoring/loglines.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace devicelink::diag;

namespace {

// Reply codes of the channel-log poll.
constexpr quint8 LogPoll = crateproto::code(crateproto::Command::LogPoll);
// These helpers build replies byte for byte, so the decoder can be fed without a crate.
constexpr quint8 TrunkLost = crateproto::code(crateproto::Reply::TrunkLost);
// A record reply is the channel index bytes 0x31 0x00, a count byte, then 8 bytes per record: the
// stamp in 4 bytes low byte first, then keys, sensors, rx and tx. rec(200, 0x25, 5, 6, 13) becomes
// C8 00 00 00 25 05 06 0D.
QByteArray recordReply(const QVector<LogRecord> &recs)
{
    QByteArray d("\x31\x00", 2);
    d.append(char(recs.size()));
    for (const LogRecord &r : recs) {
        for (int i = 0; i < 4; ++i)
            d.append(char((r.stamp >> (8 * i)) & 0xFF));
        d.append(char(r.keys));
        d.append(char(r.sensors));
        d.append(char(r.rx));
        d.append(char(r.tx));
    }
    return d;
}
// A loss reply is only the 4-byte stamp, low byte first.
QByteArray lostReply(quint32 stamp)
{
    QByteArray d;
    for (int i = 0; i < 4; ++i)
        d.append(char((stamp >> (8 * i)) & 0xFF));
    return d;
}
LogRecord rec(quint32 stamp, quint8 keys = 0, quint8 sensors = 0, quint8 rx = 0, quint8 tx = 0)
{
    return LogRecord{stamp, keys, sensors, rx, tx};
}
}   // namespace

// Tests the pure functions and the decoder with hand-built replies; no crate or thread is
// involved.
class TstDiagText : public QObject
{
    Q_OBJECT
private slots:
    void channelIndexBytes_data();
    void channelIndexBytes();
    void loopPositions_data();
    void loopPositions();
    void fieldTexts_data();
    void fieldTexts();
    void recordTimesArePadded();
    void trunkLostOncePerLoss();
    void trunkLostEarlierThanPreviousLine();
    void unansweredPolls();
    void truncatedRecordReply();
    void kitParameters();
    void boardTestBytes_data();
    void boardTestBytes();
    void boardFigures_data();
    void boardFigures();
    void speedsCycle_data();
    void speedsCycle();
    void savedLogIsCp1251WithCrLf();
    void saveFailureIsReported();
    void storeKeepsLinesCompact();
};

// The rows fit index (trunk - 1) * 32 + channel in the low byte, with a high byte of 0. Trunk 2,
// channel 17 gives 49 = 0x31, and trunk 5, channel 31 gives 159 = 0x9F.
void TstDiagText::channelIndexBytes_data()
{
    QTest::addColumn<int>("trunk");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("trunk 2 channel 17") << 2 << 17 << QByteArray("\x31\x00", 2);
    QTest::newRow("trunk 1 channel 1") << 1 << 1 << QByteArray("\x01\x00", 2);
    QTest::newRow("trunk 5 channel 31") << 5 << 31 << QByteArray("\x9F\x00", 2);
}

void TstDiagText::channelIndexBytes()
{
    QFETCH(int, trunk);
    QFETCH(int, channel);
    QFETCH(QByteArray, bytes);
    QCOMPARE(devicelink::diag::channelIndexBytes(trunk, channel), bytes);
}

// The rows fit kit positions (slot - 1) * 8 + (kit - 1) for slots 1 to 16 and kits 1 to 8, and
// trunk positions 128 + (trunk - 1) * 32 + slot for trunks 1 to 5. Slot 0, trunk slot 16 and
// anything out of range give -1.
void TstDiagText::loopPositions_data()
{
    QTest::addColumn<bool>("kit");
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("position");
    QTest::newRow("slot 1 kit 1") << true << 1 << 1 << 0;
    QTest::newRow("slot 3 kit 2") << true << 3 << 2 << 17;
    QTest::newRow("slot 16 kit 8") << true << 16 << 8 << 127;
    QTest::newRow("slot 17") << true << 17 << 1 << -1;
    QTest::newRow("kit 9") << true << 1 << 9 << -1;
    QTest::newRow("trunk 2 slot 17") << false << 2 << 17 << 177;
    QTest::newRow("trunk 1 slot 1") << false << 1 << 1 << 129;
    QTest::newRow("trunk 5 slot 31") << false << 5 << 31 << 287;
    QTest::newRow("slot 0 has none") << false << 1 << 0 << -1;
    QTest::newRow("slot 16 has none") << false << 3 << 16 << -1;
    QTest::newRow("trunk 6") << false << 6 << 1 << -1;
}

void TstDiagText::loopPositions()
{
    QFETCH(bool, kit);
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, position);
    QCOMPARE(kit ? kitLoopPosition(a, b) : trunkLoopPosition(a, b), position);
}

// Signalling values fall into four groups of four, each with its own text, and 16 and above or
// negative values give dashes. Sensors are three bits and keys six bits, high bit first.
// Signalling and sensor texts carry three trailing spaces as column padding; keys carry none.
void TstDiagText::fieldTexts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    const std::pair<int, const char *> sig[] = {{0, "0001   "},  {3, "0001   "},  {4, "0101   "},   {6, "0101   "},
                                                {8, "1001   "},  {11, "1001   "}, {12, "1101   "},  {13, "1101   "},
                                                {15, "1101   "}, {16, "----   "}, {255, "----   "}, {-1, "----   "}};
    for (const auto &[v, t] : sig)
        QTest::addRow("signalling %d", v) << "sig" << v << QString::fromLatin1(t);
    const std::pair<int, const char *> sens[] = {{0, "000   "},
                                                 {1, "001   "},
                                                 {5, "101   "},
                                                 {7, "111   "},
                                                 {8, "---   "}};
    for (const auto &[v, t] : sens)
        QTest::addRow("sensors %d", v) << "sens" << v << QString::fromLatin1(t);
    QTest::newRow("keys 0x25") << "keys" << 0x25 << "100101";
    QTest::newRow("keys 0") << "keys" << 0 << "000000";
    QTest::newRow("keys 0xFF, bits 6 and 7 ignored") << "keys" << 0xFF << "111111";
}

void TstDiagText::fieldTexts()
{
    QFETCH(QString, kind);
    QFETCH(int, value);
    QFETCH(QString, text);
    if (kind == QLatin1String("sig"))
        QCOMPARE(signallingText(value), text);
    else if (kind == QLatin1String("sens"))
        QCOMPARE(sensorText(value), text);
    else
        QCOMPARE(keysText(quint8(value)), text);
}

// Absolute times are stamp * 5 ms padded to seven digits, and the relative time is the gap to the
// previous line. Stamp 80 gives 400; then 200 gives 1000, with 600 relative.
void TstDiagText::recordTimesArePadded()
{
    ChannelLogDecoder d;
    const QStringList start = d.start(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    QCOMPARE(start, QStringList({QString(), QStringLiteral("Мониторинг начат 2026-03-04 05:06:07"),
                                 QStringLiteral("---------------------------------------------")}));
    QCOMPARE(d.reply(LogPoll, recordReply({rec(80)})).size(), 1);   // 400 ms
    const QStringList l = d.reply(LogPoll, recordReply({rec(200, 0x25, 5, 6, 13)}));
    QCOMPARE(l, QStringList({QStringLiteral("0001000   000600   0101   1101   101   100101")}));
    QCOMPARE(d.previousMs(), quint64(1000));
    // Times past seven digits keep all their digits.
    QCOMPARE(d.reply(LogPoll, recordReply({rec(2000000)})).first().left(18), QStringLiteral("10000000   9999000"));
    QCOMPARE(d.stop(QDateTime(QDate(2026, 3, 4), QTime(5, 7, 0))),
             QStringList({QStringLiteral("Мониторинг завершен 2026-03-04 05:07:00")}));
}

// rec(100) is 500 ms, so the loss at 150 is 750 ms, 250 after it. A second loss report while still
// lost writes nothing; a record reply, even an empty one, re-arms the loss line.
void TstDiagText::trunkLostOncePerLoss()
{
    ChannelLogDecoder d;
    d.start(QDateTime::currentDateTime());
    d.reply(LogPoll, recordReply({rec(100)}));
    const QString lost = QStringLiteral("0000750   000250  ------ Тракт пропал -------");
    QCOMPARE(d.reply(TrunkLost, lostReply(150)), QStringList({lost}));
    QCOMPARE(d.reply(TrunkLost, lostReply(160)), QStringList());   // still lost: no line
    QCOMPARE(d.reply(LogPoll, recordReply({})), QStringList());    // records again (none) re-arm
    QCOMPARE(d.reply(TrunkLost, lostReply(200)).size(), 1);
    QCOMPARE(d.reply(crateproto::code(crateproto::Command::State), QByteArray(10, '\0')),
             QStringList());   // other commands ignored
}

void TstDiagText::trunkLostEarlierThanPreviousLine()
{
    // A loss stamped before the previous line (500 ms against 2000) is printed at the previous
    // time with relative 0, and previousMs stays at 2000 rather than going back.
    ChannelLogDecoder d;
    d.start(QDateTime::currentDateTime());
    d.reply(LogPoll, recordReply({rec(400)}));   // 2000 ms
    QCOMPARE(d.reply(TrunkLost, lostReply(100)),
             QStringList({QStringLiteral("0002000   000000  ------ Тракт пропал -------")}));
    QCOMPARE(d.previousMs(), quint64(2000));
}

void TstDiagText::unansweredPolls()
{
    // The no-answer line comes on the third unanswered poll in a row and on each one after. An
    // answer resets the count, and start resets it to 0.
    ChannelLogDecoder d;
    d.start(QDateTime::currentDateTime());
    QCOMPARE(d.noReply(QStringLiteral("100001")), QStringList());
    QCOMPARE(d.noReply(QStringLiteral("100001")), QStringList());
    const QStringList third{QStringLiteral("Нет ответа от устройства 100001")};
    QCOMPARE(d.noReply(QStringLiteral("100001")), third);
    QCOMPARE(d.noReply(QStringLiteral("100001")), third);
    d.reply(LogPoll, recordReply({}));   // an answer starts the count again
    QCOMPARE(d.noReply(QStringLiteral("100001")), QStringList());
    QCOMPARE(d.unanswered(), 1);
    d.start(QDateTime::currentDateTime());
    QCOMPARE(d.unanswered(), 0);
}

void TstDiagText::truncatedRecordReply()
{
    // Three records take 3 + 3 * 8 = 27 bytes. Cutting 4 leaves half of the third, which is
    // dropped while the two whole records are kept. A single byte is too short for the head and
    // gives no records.
    QByteArray d = recordReply({rec(1), rec(2), rec(3)});
    d.chop(4);   // the third record is cut
    const QVector<LogRecord> r = parseLogRecords(d);
    QCOMPARE(r.size(), 2);
    QCOMPARE(r[1].stamp, quint32(2));
    QVERIFY(parseLogRecords(QByteArray("\x01", 1)).isEmpty());
}

void TstDiagText::kitParameters()
{
    // Key flag i becomes bit i, so flags 0, 2 and 5 give 0x25.
    QCOMPARE(kitKeyByte({true, false, true, false, false, true}), quint8(0x25));
    KitParams p;
    p.kit[1] = 17;
    p.writeKeys[0] = true;
    p.keys[0] = 0x25;
    // Round-trips through the encoded form; an unset kit comes back as -1 and an unset write flag
    // as false.
    const KitParams q = decodeKitParams(encodeKitParams(p));
    QCOMPARE(q.kit[0], -1);
    QCOMPARE(q.kit[1], 17);
    QVERIFY(q.writeKeys[0] && !q.writeKeys[1]);
    QCOMPARE(q.keys[0], quint8(0x25));
    // A sensor request is 0x01 followed by the kit number: 17 = 0x11.
    QCOMPARE(sensorRequest(17), QByteArray("\x01\x11", 2));
}

void TstDiagText::boardTestBytes_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<QByteArray>("bytes");
    // The bytes are 02 for slot 3, the mask byte, then one byte per kit. A tested kit with the
    // board loop only gives C0, one with both loops E0, and an untested kit 00 whatever its modes.
    QTest::newRow("start") << 15 << QByteArray::fromHex("020FC0000000");
    QTest::newRow("tick") << 0 << QByteArray::fromHex("0200C0000000");
    QTest::newRow("clear kit 3") << 4 << QByteArray::fromHex("0204C0000000");
    QTest::newRow("all four tested") << 15 << QByteArray::fromHex("020FC0E0E0E0");
}

void TstDiagText::boardTestBytes()
{
    QFETCH(int, mask);
    QFETCH(QByteArray, bytes);
    // The data table has no column for the other kits, so the row tag decides whether they are
    // tested.
    const bool all = QByteArray(QTest::currentDataTag()) == "all four tested";
    std::array<BoardKitChoice, 4> kits{};
    kits[0].test = true;
    kits[0].boardLoop = true;      // "заворот"
    kits[0].digitalLoop = false;   // "ПСП"
    // The other kits are off, with their modes left at "заворот": they are sent as 0.
    for (int k = 1; k < 4; ++k)
        kits[size_t(k)] = BoardKitChoice{all, true, true};
    QCOMPARE(devicelink::diag::boardTestBytes(3, quint8(mask), kits), bytes);
}

void TstDiagText::boardFigures_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("1234 errors") << 1234.0 << "1.23E03";
    // 2304 / (36000 * 64000) = 2304 / 2.304e9 = 1e-6.
    QTest::newRow("ratio 1e-6") << errorRatio(2304, 36000, 64000) << "1.00E-06";
    QTest::newRow("zero") << 0.0 << "0.00E00";
    // 9999 rounds to 10.0E03, which carries into the exponent and gives 1.00E04.
    QTest::newRow("rounds into next power") << 9999.0 << "1.00E04";
    QTest::newRow("one") << 1.0 << "1.00E00";
    QTest::newRow("large count") << 4294967295.0 << "4.29E09";
    // 10 days at 64000 bit/s: the product leaves 32 bits far behind.
    QTest::newRow("no overflow") << errorRatio(55296, 864000, 64000) << "1.00E-06";
}

void TstDiagText::boardFigures()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(scientificText(value), text);
}

void TstDiagText::speedsCycle_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("1200") << "1200"
                          << "2400";
    QTest::newRow("48000") << "48000"
                           << "64000";
    QTest::newRow("64000 wraps") << "64000"
                                 << "1200";
    QTest::newRow("other text") << "abc"
                                << "1200";
    QTest::newRow("not in list") << "1300"
                                 << "1200";
}

// The speed cycle wraps from 64000 to 1200, and any text outside it restarts at 1200.
void TstDiagText::speedsCycle()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QCOMPARE(nextSpeed(from), to);
    // These checks do not depend on the row and simply repeat for each row. Hours do not wrap:
    // 360000 s is 100 hours. Zero seconds gives a ratio of 0.
    QCOMPARE(elapsedText(36000), QStringLiteral("10:00:00"));
    QCOMPARE(elapsedText(3723), QStringLiteral("01:02:03"));
    QCOMPARE(elapsedText(360000), QStringLiteral("100:00:00"));
    QCOMPARE(errorRatio(100, 0, 64000), 0.0);
}

void TstDiagText::savedLogIsCp1251WithCrLf()
{
    QTemporaryDir dir;
    monitoring::LogLines lines;
    lines.append(QStringList{QString(), QStringLiteral("Мониторинг начат 2026-01-02 03:04:05")});
    lines.append(QStringLiteral("0001000   000600  ------ Тракт пропал -------"));
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    // The header lines come first: {"Протокол", ""} gives the title and an empty line. Each stored
    // line follows, the empty first one included, every one ended by CR LF, so the file ends with
    // the last line's CR LF.
    QVERIFY(lines.save(path, {QStringLiteral("Протокол"), QString()}));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray expected =
        QByteArray("\xCF\xF0\xEE\xF2\xEE\xEA\xEE\xEB\r\n\r\n\r\n")
        + QByteArray("\xCC\xEE\xED\xE8\xF2\xEE\xF0\xE8\xED\xE3 \xED\xE0\xF7\xE0\xF2 2026-01-02 03:04:05\r\n")
        + QByteArray("0001000   000600  ------ \xD2\xF0\xE0\xEA\xF2 \xEF\xF0\xEE\xEF\xE0\xEB -------\r\n");
    QCOMPARE(f.readAll(), expected);
}

void TstDiagText::saveFailureIsReported()
{
    QTemporaryDir dir;
    monitoring::LogLines lines;
    lines.append(QStringLiteral("x"));
    // Saving fails both for a path in a missing folder and for a path that is a folder; an empty
    // header is accepted.
    QVERIFY(!lines.save(dir.filePath(QStringLiteral("no-such-folder/log.txt")), {}));
    QVERIFY(!lines.save(dir.path(), {}));   // a folder, not a file
}

void TstDiagText::storeKeepsLinesCompact()
{
    // Stores 50001 lines and reads them back both by row and through the model index. A stored
    // line may use at most 100 bytes on average, and the line here is 45 characters long.
    monitoring::LogLines lines;
    const QString line = QStringLiteral("0001000   000600   0101   1101   101   100101");
    for (int i = 0; i < 50000; ++i)
        lines.append(line);
    lines.append(QStringLiteral("Нет ответа от устройства 100001"));
    QCOMPARE(lines.count(), 50001);
    QCOMPARE(lines.line(49999), line);
    QCOMPARE(lines.line(50000), QStringLiteral("Нет ответа от устройства 100001"));
    QCOMPARE(lines.data(lines.index(3)).toString(), line);
    QVERIFY2(lines.bytesUsed() / lines.count() <= 100, qPrintable(QString::number(lines.bytesUsed() / lines.count())));
    lines.clear();
    QCOMPARE(lines.count(), 0);
    // After clear, reading a row out of range returns an empty string.
    QCOMPARE(lines.line(0), QString());
}

QTEST_MAIN(TstDiagText)
#include "tst_diagtext.moc"
