/*
 * Builds, checks and parses crate frames, and carries them through the serial line's nibble
 * coding. buildFrame lays out the header and data in a caller's buffer, and makeFrame adds the
 * 16-bit sum. FrameView reads fields back from a received buffer and returns 0 for any byte beyond
 * its size. acceptDatagram admits a UDP reply into the reply buffer only when its sum is right,
 * and SerialDecoder rebuilds frames byte by byte from the coding that encodeSerial produces.
 * PacketCounter and SerialDecoder keep state between calls; the free functions keep none.
 */
#include "crateproto/frame.h"

#include <cstring>

namespace crateproto {

QByteArray hostAddress()
{
    return QByteArray(SerialLength, char(0xFF));
}

QByteArray anyCrate()
{
    return QByteArray("000000");
}

quint16 checksum(const quint8 *data, int size)
{
    quint32 sum = 0;
    for (int i = 0; i < size; ++i)
        sum += data[i];
    // Example: bytes 0xFF and 0x02 sum to 0x0101; a total beyond 0xFFFF keeps only its low 16
    // bits.
    return quint16(sum & 0xFFFF);
}

quint16 checksum(QByteArrayView bytes)
{
    return checksum(reinterpret_cast<const quint8 *>(bytes.data()), int(bytes.size()));
}

bool checksumValid(const quint8 *frame, int size)
{
    if (size < 2)
        return false;
    // A frame ending in 0x34 0x12 claims the sum 0x1234.
    const quint16 stored = quint16(frame[size - 2] | (frame[size - 1] << 8));
    return checksum(frame, size - 2) == stored;
}

void appendChecksum(quint8 *frame, int size)
{
    const quint16 sum = checksum(frame, size);
    // The caller's buffer must hold size + 2 bytes.
    frame[size] = quint8(sum & 0xFF);
    frame[size + 1] = quint8(sum >> 8);
}

quint32 PacketCounter::take()
{
    // Only the low ten bits count. Starting from 0 the values run 0xFFFFFC01, 0xFFFFFC02, and so
    // on; after low bits 0x3FF the count wraps to 0xFFFFFC00.
    m_g = 0xFFFFFC00u + (((m_g & 0x3FFu) + 1u) & 0x3FFu);
    return m_g;
}

static void putSerial(quint8 *dst, QByteArrayView text, char pad)
{
    for (int i = 0; i < SerialLength; ++i)
        dst[i] = quint8(i < text.size() ? text[i] : pad);
}

int buildFrame(quint8 *buf, quint8 command, quint32 packetNumber, QByteArrayView destination, QByteArrayView data,
               QByteArrayView source)
{
    // Zeroing the whole buffer leaves no bytes of an earlier frame behind the new one.
    std::memset(buf, 0, ReplyBufferSize);
    // Data longer than 255 bytes is cut, so the length byte always matches what is copied.
    const int len = int(qMin<qsizetype>(data.size(), MaxDataLength));
    buf[OffCommand] = command;
    for (int i = 0; i < 4; ++i)
        buf[OffPacketNumber + i] = quint8(packetNumber >> (8 * i));
    putSerial(buf + OffDestination, destination, '0');
    if (source.isEmpty())
        std::memset(buf + OffSource, 0xFF, SerialLength);
    else
        putSerial(buf + OffSource, source, '0');
    buf[OffLength] = quint8(len);
    if (len > 0)
        std::memcpy(buf + OffData, data.data(), size_t(len));
    return HeaderSize + len;
}

QByteArray makeFrame(quint8 command, quint32 packetNumber, QByteArrayView destination, QByteArrayView data,
                     QByteArrayView source)
{
    // A frame of at most 275 bytes plus its checksum fits this 300-byte buffer.
    quint8 buf[ReplyBufferSize];
    const int n = buildFrame(buf, command, packetNumber, destination, data, source);
    appendChecksum(buf, n);
    return QByteArray(reinterpret_cast<const char *>(buf), n + 2);
}

bool FrameView::isComplete() const
{
    // This does not look at the checksum, and a buffer longer than the announced frame also counts
    // as complete.
    return m_size >= FrameOverhead && m_size >= frameSize();
}

bool FrameView::isValid() const
{
    // Validity also requires the buffer to end exactly at the announced frame size.
    return isComplete() && m_size == frameSize() && checksumValid(m_p, m_size);
}

quint32 FrameView::packetNumber() const
{
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v |= quint32(at(OffPacketNumber + i)) << (8 * i);
    return v;
}

QByteArray FrameView::field(int off, int n) const
{
    QByteArray r(n, '\0');
    for (int i = 0; i < n; ++i)
        r[i] = char(at(off + i));
    return r;
}

QByteArray FrameView::dataBytes() const
{
    // The count is limited by both the length byte and the bytes actually present, so a truncated
    // frame yields only what it holds.
    const int n = qBound(0, qMin(dataLength(), m_size - OffData), MaxDataLength);
    return QByteArray(reinterpret_cast<const char *>(m_p + OffData), n);
}

Result acceptDatagram(const quint8 *datagram, qint64 size, quint8 *buf, int *replySize)
{
    // The size test comes before the checksum, so an oversized datagram is rejected without being
    // summed.
    if (size < 2 || size > ReplyBufferSize || !checksumValid(datagram, int(size)))
        return Result::BadChecksum;
    const int n = int(size);
    std::memcpy(buf, datagram, size_t(n));
    // The tail is zeroed, so reads past the new reply see zeros and not bytes of the previous
    // frame.
    std::memset(buf + n, 0, size_t(ReplyBufferSize - n));
    if (replySize)
        *replySize = n;
    return Result::Ok;
}

void encodeSerial(const quint8 *frame, int size, QByteArray &out)
{
    out.clear();
    if (size <= 0)
        return;
    // Example: a 20-byte frame becomes 1 + 38 = 39 bytes, and byte 0xA5 goes out as 0x05 then
    // 0x0A, both with bit 7 clear.
    out.reserve(1 + 2 * (size - 1));
    out.append(char(frame[0]));
    for (int i = 1; i < size; ++i) {
        out.append(char(frame[i] & 0x0F));
        out.append(char(frame[i] >> 4));
    }
}

QByteArray encodeSerial(QByteArrayView frame)
{
    QByteArray out;
    encodeSerial(reinterpret_cast<const quint8 *>(frame.data()), int(frame.size()), out);
    return out;
}

void SerialDecoder::reset()
{
    m_pos = 0;
    m_expected = 0;
    m_inFrame = false;
    m_highNibble = false;
}

SerialDecoder::Status SerialDecoder::push(quint8 byte)
{
    // A start byte restarts assembly wherever the decoder is and clears the buffer.
    if (byte & 0x80) {
        std::memset(m_buf, 0, sizeof m_buf);
        m_buf[0] = byte;
        m_pos = 1;
        m_expected = 0;
        m_inFrame = true;
        m_highNibble = false;
        return NeedMore;
    }
    // Between frames every byte that is not a start byte is dropped.
    if (!m_inFrame)
        return NeedMore;
    if (!m_highNibble) {
        // The low nibble arrives first and waits in its slot until the high nibble completes the
        // byte.
        m_buf[m_pos] = byte & 0x0F;
        m_highNibble = true;
        return NeedMore;
    }
    m_buf[m_pos] = quint8(m_buf[m_pos] | ((byte & 0x0F) << 4));
    m_highNibble = false;
    ++m_pos;
    // Once byte 17 is complete the frame size is known: length 3 gives 3 + 20 = 23, so the frame
    // ends when m_pos reaches 23. The largest value, 275, stays within the 276-byte buffer.
    if (m_pos == OffLength + 1)
        m_expected = m_buf[OffLength] + FrameOverhead;
    if (m_expected > 0 && m_pos >= m_expected) {
        // The frame is done; wait for the next start byte.
        m_inFrame = false;
        return checksumValid(m_buf, m_pos) ? FrameOk : FrameBadChecksum;
    }
    return NeedMore;
}

SerialDecoder::Status SerialDecoder::push(const quint8 *bytes, int size, int *consumed)
{
    // Feeding stops at the first finished frame, so that frame can be read before a later start
    // byte clears it; the caller resumes after *consumed bytes.
    for (int i = 0; i < size; ++i) {
        const Status s = push(bytes[i]);
        if (s != NeedMore) {
            if (consumed)
                *consumed = i + 1;
            return s;
        }
    }
    if (consumed)
        *consumed = size;
    return NeedMore;
}

}   // namespace crateproto
