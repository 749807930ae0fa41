#pragma once
// Crate frames: layout, checksum, packet numbering and the serial nibble coding.
//
// A frame (all numbers little-endian):
//   0       command (bit 7 always set; the serial coding relies on it)
//   1..4    packet number, 0xFFFFFC00 | n with a 10-bit n
//   5..10   destination serial number, six ASCII characters ("000000" = whoever
//           answers at the connection point)
//   11..16  source: 0xFF x 6 in a request, the answering crate's serial in a reply
//   17      data length 0..255
//   18..    data
//   18+len  checksum, 16-bit sum of bytes 0..17+len, low byte first
// A frame is len + 20 bytes, at most 275.
//
// On the serial line byte 0 goes as it is, every following byte (checksum included)
// as two bytes: its low four bits, then its high four bits. Only a start byte has
// bit 7 set, so it resynchronises the receiver.
//
// This file is shared by the device link, the loaders and the crate simulator; it
// depends on nothing but QtCore.
#include "crateproto/codes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace crateproto {

// Sizes
constexpr int HeaderSize = 18;      // bytes before the data
constexpr int FrameOverhead = 20;   // header + checksum
constexpr int MaxDataLength = 255;
constexpr int MaxFrameSize = MaxDataLength + FrameOverhead;   // 275
constexpr int ReplyBufferSize = 300;                          // the device link's reply buffer
constexpr int SerialLength = 6;

// Field offsets
constexpr int OffCommand = 0;
constexpr int OffPacketNumber = 1;
constexpr int OffDestination = 5;
constexpr int OffSource = 11;
constexpr int OffLength = 17;
constexpr int OffData = 18;

constexpr int BlockSize = 128;

// The six bytes 0xFF that stand for the control centre as a source.
QByteArray hostAddress();
// "000000": whichever crate answers at the connection point.
QByteArray anyCrate();

// 16-bit sum of the bytes, each unsigned, carries beyond 16 bits dropped.
quint16 checksum(const quint8 *data, int size);
quint16 checksum(QByteArrayView bytes);

// True when size >= 2 and the sum of the first size - 2 bytes equals the last two
// bytes read low byte first.
bool checksumValid(const quint8 *frame, int size);

// Writes the checksum of bytes 0 .. size-1 at frame[size], frame[size+1].
void appendChecksum(quint8 *frame, int size);

// Packet numbers: g := 0xFFFFFC00 + ((g AND 0x3FF) + 1) AND 0x3FF.
// Building a frame and transmitting it each take one, so transmitted frames carry
// even numbers two apart; the first transmitted frame after reset carries 0xFFFFFC02.
class PacketCounter
{
public:
    quint32 take();
    quint32 value() const { return m_g; }
    void reset(quint32 g = 0) { m_g = g; }

private:
    quint32 m_g = 0;
};

// Builds a frame into buf (at least ReplyBufferSize bytes): zeroes ReplyBufferSize
// bytes, writes command, packet number, destination (six characters, padded with
// '0' / cut when the text has another length), source (hostAddress() when empty),
// length and data. Returns HeaderSize + data length, the size without checksum;
// the data is cut to MaxDataLength bytes.
int buildFrame(quint8 *buf, quint8 command, quint32 packetNumber, QByteArrayView destination, QByteArrayView data,
               QByteArrayView source = {});

// Same, as a complete frame with its checksum.
QByteArray makeFrame(quint8 command, quint32 packetNumber, QByteArrayView destination, QByteArrayView data,
                     QByteArrayView source = {});

// Read-only view of a frame held elsewhere (the reply buffer, a datagram).
class FrameView
{
public:
    FrameView(const quint8 *bytes, int size) : m_p(bytes), m_size(size) {}
    explicit FrameView(QByteArrayView bytes)
        : m_p(reinterpret_cast<const quint8 *>(bytes.data())), m_size(int(bytes.size()))
    {}

    // True when the buffer holds at least a header, the whole frame its length byte
    // announces, and a right checksum.
    bool isComplete() const;
    bool isValid() const;

    int size() const { return m_size; }
    quint8 command() const { return at(OffCommand); }
    bool is(Command c) const { return command() == code(c); }
    bool is(Reply r) const { return command() == code(r); }
    quint32 packetNumber() const;
    QByteArray destination() const { return field(OffDestination, SerialLength); }
    QByteArray source() const { return field(OffSource, SerialLength); }
    int dataLength() const { return at(OffLength); }
    // Data byte k (0 outside the buffer).
    quint8 data(int k) const { return at(OffData + k); }
    // Little-endian 16-bit value at data bytes k, k+1.
    quint16 data16(int k) const { return quint16(data(k) | (data(k + 1) << 8)); }
    QByteArray dataBytes() const;
    int frameSize() const { return dataLength() + FrameOverhead; }

private:
    quint8 at(int i) const { return (i >= 0 && i < m_size) ? m_p[i] : 0; }
    QByteArray field(int off, int n) const;
    const quint8 *m_p;
    int m_size;
};

// A reply as one datagram of size bytes: Result::Ok when it fits the reply buffer and
// its checksum is right (it is then copied to buf, the rest of the buffer zeroed, and
// *replySize set); Result::BadChecksum otherwise, and buf is left untouched. A datagram
// longer than ReplyBufferSize is never copied.
Result acceptDatagram(const quint8 *datagram, qint64 size, quint8 *buf, int *replySize);

// Serial coding of a complete frame (checksum included): 1 + 2 (n - 1) bytes.
QByteArray encodeSerial(QByteArrayView frame);
void encodeSerial(const quint8 *frame, int size, QByteArray &out);

// Streaming decoder of the serial coding. Feed it bytes one at a time; it reports
// a frame when the position reaches the length announced by byte 17 + 20.
// Bytes before the first start byte are ignored; a start byte anywhere drops the
// partial frame and begins a new one.
class SerialDecoder
{
public:
    enum Status { NeedMore, FrameOk, FrameBadChecksum };

    Status push(quint8 byte);
    // Feeds bytes until a frame ends; consumed tells how many were used.
    Status push(const quint8 *bytes, int size, int *consumed);

    // The last frame completed (valid after FrameOk / FrameBadChecksum until the
    // next start byte).
    const quint8 *frame() const { return m_buf; }
    int frameSize() const { return m_pos; }
    QByteArray frameBytes() const { return QByteArray(reinterpret_cast<const char *>(m_buf), m_pos); }
    bool inFrame() const { return m_inFrame; }
    void reset();

private:
    quint8 m_buf[MaxFrameSize + 1] = {};
    int m_pos = 0;
    int m_expected = 0;   // 0 until byte 17 is complete
    bool m_inFrame = false;
    bool m_highNibble = false;
};

}   // namespace crateproto
