// Frame layout, checksum, packet numbering and the serial nibble coding.
#include "crateproto/frame.h"

#include <QtTest>

using namespace crateproto;

namespace {

// Spaces are removed before decoding, so spaced hex such as "FE 02 FC" and packed hex such as
// "FE02FC" give the same bytes.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Feeds all bytes; returns the statuses of the frames that ended, and the frames.
struct Decoded
{
    QList<int> statuses;
    QList<QByteArray> frames;
};

// A fresh decoder is fed one byte at a time. NeedMore results are dropped. Every other status is
// kept together with the decoder's frame bytes at that moment, so a frame that fails its checksum
// is still returned and its size can be checked.
Decoded decodeAll(const QByteArray &line)
{
    SerialDecoder d;
    Decoded out;
    for (char c : line) {
        const auto s = d.push(quint8(c));
        if (s != SerialDecoder::NeedMore) {
            out.statuses.append(int(s));
            out.frames.append(d.frameBytes());
        }
    }
    return out;
}

QByteArray identificationFrame()
{
    PacketCounter c;
    c.take();   // building takes one number, transmitting the next
    // With anyCrate() as destination and no data, the frame is the 20 bytes compared in
    // identificationFrameBytes: 18 header bytes and a two-byte checksum.
    return makeFrame(code(Command::Identify), c.take(), anyCrate(), {});
}

}   // namespace

class TstCrateFrame : public QObject
{
    Q_OBJECT
private slots:
    void identificationFrameBytes();
    void identificationSerialForm();
    void packetNumbersRunTwoApart();
    void framesOfLength0And255_data();
    void framesOfLength0And255();
    void decoderResynchronises_data();
    void decoderResynchronises();
    void decoderFlagsBadChecksum();
    void frameViewRejectsShortAndLongInput_data();
    void frameViewRejectsShortAndLongInput();
    void checksumDropsCarries();
};

void TstCrateFrame::identificationFrameBytes()
{
    QCOMPARE(identificationFrame().toHex(' ').toUpper(),
             QByteArray("FE 02 FC FF FF 30 30 30 30 30 30 FF FF FF FF FF FF 00 14 0B"));
}

void TstCrateFrame::identificationSerialForm()
{
    const QByteArray line = encodeSerial(identificationFrame());
    QCOMPARE(line, hex("FE 02 00 0C 0F 0F 0F 0F 0F 00 03 00 03 00 03 00 03 00 03 00 03 0F 0F 0F 0F 0F 0F "
                       "0F 0F 0F 0F 0F 0F 00 00 04 01 0B 00"));
    // 39 = 1 + 2 × 19. The first frame byte goes over unchanged and each of the other 19 frame
    // bytes becomes two line bytes.
    QCOMPARE(line.size(), 39);
    const Decoded d = decodeAll(line);
    // Exactly one frame ends in the whole line, with FrameOk, and the decoder hands back the same
    // 20 bytes that were coded.
    QCOMPARE(d.statuses, QList<int>{SerialDecoder::FrameOk});
    QCOMPARE(d.frames.value(0), identificationFrame());
}

void TstCrateFrame::packetNumbersRunTwoApart()
{
    // Build + transmit take one number each: frames on the line carry 2, 4, ... and
    // wrap within the low ten bits.
    PacketCounter c;
    QList<quint32> onLine;
    // 513 pairs make one full turn of the 512 even values (2, 4, ..., 1022, 0) and one step into
    // the next turn. Entry i holds 0xFFFFFC00 + (2 × (i + 1)) mod 1024, so i = 510 gives 1022 and
    // i = 511 gives 1024 mod 1024 = 0.
    for (int i = 0; i < 513; ++i) {
        c.take();
        onLine.append(c.take());
    }
    QCOMPARE(onLine.first(), 0xFFFFFC02u);
    QCOMPARE(onLine.at(1), 0xFFFFFC04u);
    QCOMPARE(onLine.at(510), 0xFFFFFFFEu);   // 1022
    QCOMPARE(onLine.at(511), 0xFFFFFC00u);   // wraps to 0
    QCOMPARE(onLine.at(512), 0xFFFFFC02u);
    for (quint32 n : onLine)
        QCOMPARE(n & 1u, 0u);
    // A counter that starts from a stray value is pulled back into the frame range.
    c.reset(0x12345);
    // 0x12345 & 0x3FF is 0x345, and the take adds one, giving 0x346 on top of the fixed 0xFFFFFC00
    // base.
    QCOMPARE(c.take(), 0xFFFFFC00u + 0x346u);
}

void TstCrateFrame::framesOfLength0And255_data()
{
    QTest::addColumn<int>("length");
    // The lengths cover no data at all, a single byte, more than one 128-byte block, and 255, the
    // largest value one length byte can hold.
    QTest::newRow("empty") << 0;
    QTest::newRow("one byte") << 1;
    QTest::newRow("block") << 130;
    QTest::newRow("longest") << 255;
}

void TstCrateFrame::framesOfLength0And255()
{
    QFETCH(int, length);
    QByteArray data(length, '\0');
    for (int i = 0; i < length; ++i)
        data[i] = char(0x80 + (i * 37) % 128);   // bytes with bit 7 set must survive the coding
    const QByteArray frame = makeFrame(code(Command::Block), 0xFFFFFC10, "123456", data, "654321");
    // The 20 extra bytes are the 18 header bytes before the data and the two checksum bytes after
    // it.
    QCOMPARE(frame.size(), length + 20);
    const FrameView v(frame);
    QVERIFY(v.isValid());
    QCOMPARE(v.dataLength(), length);
    QCOMPARE(v.dataBytes(), data);
    QCOMPARE(v.destination(), QByteArray("123456"));
    QCOMPARE(v.source(), QByteArray("654321"));
    QCOMPARE(v.packetNumber(), 0xFFFFFC10u);

    const QByteArray line = encodeSerial(frame);
    // Every byte after the first is sent as two bytes below 0x10. None of them can equal the start
    // byte, which is 0xFE in the identification line.
    QCOMPARE(line.size(), 1 + 2 * (frame.size() - 1));
    for (int i = 1; i < line.size(); ++i)
        QVERIFY(quint8(line[i]) < 0x10);

    // The frame ends exactly at length + 20 bytes: one byte less is still incomplete.
    SerialDecoder d;
    int used = 0;
    // The buffer overload reports in used how many bytes it took. All bytes but the last are
    // consumed, and the frame is still open.
    QCOMPARE(d.push(reinterpret_cast<const quint8 *>(line.constData()), int(line.size()) - 1, &used),
             SerialDecoder::NeedMore);
    QCOMPARE(used, int(line.size()) - 1);
    QCOMPARE(d.push(quint8(line.back())), SerialDecoder::FrameOk);
    QCOMPARE(d.frameBytes(), frame);
}

void TstCrateFrame::decoderResynchronises_data()
{
    const QByteArray good = encodeSerial(makeFrame(code(Reply::Done), 0xFFFFFC06, "000000", "abc", "100001"));
    const QByteArray other =
        encodeSerial(makeFrame(code(Command::State), 0xFFFFFC08, "000000", QByteArray(40, 'x'), "100002"));
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<QByteArray>("lastFrame");
    // The five noise bytes come before any start byte and are skipped without a status.
    QTest::newRow("noise before the first start byte")
        << hex("00 0F 03 07 0A") + good << QList<int>{SerialDecoder::FrameOk} << QByteArray("abc");
    // 21 line bytes are the start byte plus frame bytes 1 to 10 in nibble form, so the cut falls
    // inside the header. Decoding restarts at the second frame's start byte, and only that frame
    // ends.
    QTest::newRow("start byte mid-frame drops the partial frame")
        << good.left(21) + other << QList<int>{SerialDecoder::FrameOk} << QByteArray(40, 'x');
    // 35 = 1 + 2 × 17 line bytes reach frame byte 17, the length byte, so the cut comes just after
    // it. The second copy starts over and is the only frame that ends.
    QTest::newRow("start byte right after the length byte")
        << good.left(35) + good << QList<int>{SerialDecoder::FrameOk} << QByteArray("abc");
    QTest::newRow("two frames back to back")
        << good + other << QList<int>{SerialDecoder::FrameOk, SerialDecoder::FrameOk} << QByteArray(40, 'x');
    QTest::newRow("bytes after a frame are ignored until a start byte")
        << good + hex("01 02 03") + good << QList<int>{SerialDecoder::FrameOk, SerialDecoder::FrameOk}
        << QByteArray("abc");
    // Without a start byte nothing ends. lastFrame stays empty and is not used.
    QTest::newRow("only noise") << hex("00 01 02 7F 7E") << QList<int>{} << QByteArray();
}

void TstCrateFrame::decoderResynchronises()
{
    QFETCH(QByteArray, line);
    QFETCH(QList<int>, statuses);
    QFETCH(QByteArray, lastFrame);
    const Decoded d = decodeAll(line);
    QCOMPARE(d.statuses, statuses);
    // With no finished frame there is nothing to view.
    if (!statuses.isEmpty())
        QCOMPARE(FrameView(d.frames.last()).dataBytes(), lastFrame);
}

void TstCrateFrame::decoderFlagsBadChecksum()
{
    QByteArray frame = makeFrame(code(Reply::Done), 0xFFFFFC06, "000000", "abc", "100001");
    // Data start after the 18 header bytes, so byte 19 is the 'b' of "abc".
    frame[19] = char(frame[19] ^ 0x01);   // one data bit flipped
    const Decoded d = decodeAll(encodeSerial(frame));
    QCOMPARE(d.statuses, QList<int>{SerialDecoder::FrameBadChecksum});
    // A frame that fails its checksum is still handed over whole, with the full frame size.
    QCOMPARE(d.frames.value(0).size(), frame.size());
}

void TstCrateFrame::frameViewRejectsShortAndLongInput_data()
{
    const QByteArray good = makeFrame(code(Reply::Done), 0xFFFFFC06, "000000", "abc", "100001");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("good") << good << true;
    QTest::newRow("empty") << QByteArray() << false;
    // 18 bytes are the header alone, without data or checksum.
    QTest::newRow("header only") << good.left(18) << false;
    QTest::newRow("cut before checksum") << good.left(good.size() - 1) << false;
    // One extra byte at the end is enough to make the view invalid: the buffer must end where the
    // frame ends.
    QTest::newRow("trailing byte") << good + '\0' << false;
    QByteArray lying = good;
    // Byte 17 is the length byte. 200 announces 200 data bytes where the buffer holds 3.
    lying[17] = char(200);   // announces more data than there is
    QTest::newRow("length byte larger than the frame") << lying << false;
}

void TstCrateFrame::frameViewRejectsShortAndLongInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    const FrameView v(bytes);
    QCOMPARE(v.isValid(), valid);
    // Reading past the end of a short buffer yields zeros instead of stray memory.
    QCOMPARE(v.data(1000), quint8(0));
    // Data can never be longer than what follows the 18 header bytes. qMax keeps the bound at 0
    // for buffers shorter than the header, such as the empty row.
    QVERIFY(v.dataBytes().size() <= qMax<qsizetype>(0, bytes.size() - 18));
}

void TstCrateFrame::checksumDropsCarries()
{
    QByteArray bytes(300, char(0xFF));   // 300 * 255 = 76500 = 0x12AD4
    // The carry into bit 16 is dropped, so only the low 16 bits of the byte sum remain.
    QCOMPARE(checksum(bytes), quint16(0x2AD4));
    QByteArray withSum = bytes.left(18);
    const quint16 s = checksum(withSum);
    // The sum of the 18 header bytes is appended low byte first, which is the order checksumValid
    // checks at the end of the buffer.
    withSum.append(char(s & 0xFF));
    withSum.append(char(s >> 8));
    QVERIFY(checksumValid(reinterpret_cast<const quint8 *>(withSum.constData()), int(withSum.size())));
    // Changing the high checksum byte breaks the match.
    withSum[19] = char(withSum[19] + 1);
    QVERIFY(!checksumValid(reinterpret_cast<const quint8 *>(withSum.constData()), int(withSum.size())));
    // A single byte cannot hold a two-byte checksum and is rejected.
    QVERIFY(!checksumValid(reinterpret_cast<const quint8 *>(withSum.constData()), 1));
}

QTEST_GUILESS_MAIN(TstCrateFrame)
#include "tst_crateframe.moc"
