// libFuzzer target: the serial decoder and the reply parser fed with arbitrary bytes.
// Built and run by run_fuzz.sh (clang, -fsanitize=fuzzer,address,undefined).
//
// Checks beside "no crash, no read or write past a buffer":
// - every frame the decoder completes is a whole frame (length byte + 20 bytes), and a
//   good one codes back to bytes that decode to the same frame;
// - a datagram is taken into the 300-byte reply buffer only when it fits and its
//   checksum is right, and a rejected one leaves the buffer as it was.
#include "crateproto/frame.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace crateproto;

static void require(bool ok)
{
    if (!ok)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Serial line: the whole input as a byte stream.
    SerialDecoder decoder;
    for (size_t i = 0; i < size; ++i) {
        const SerialDecoder::Status s = decoder.push(data[i]);
        if (s == SerialDecoder::NeedMore)
            continue;
        const QByteArray frame = decoder.frameBytes();
        const FrameView v(frame);
        require(frame.size() == v.dataLength() + FrameOverhead);
        require(frame.size() <= MaxFrameSize);
        require((s == SerialDecoder::FrameOk) == v.isValid());
        if (s == SerialDecoder::FrameOk) {
            SerialDecoder again;
            const QByteArray line = encodeSerial(frame);
            int used = 0;
            require(again.push(reinterpret_cast<const quint8 *>(line.constData()), int(line.size()), &used)
                    == SerialDecoder::FrameOk);
            require(used == line.size() && again.frameBytes() == frame);
        }
    }

    // UDP: the whole input as one datagram, into a heap buffer of exactly the reply
    // buffer's size so that the address sanitizer sees any write past it.
    std::unique_ptr<quint8[]> reply(new quint8[ReplyBufferSize]);
    std::memset(reply.get(), 0xA5, ReplyBufferSize);
    int replySize = -1;
    const Result r = acceptDatagram(data, qint64(size), reply.get(), &replySize);
    if (r == Result::Ok) {
        require(size >= 2 && size <= size_t(ReplyBufferSize) && replySize == int(size));
        require(std::memcmp(reply.get(), data, size) == 0);
        // The callers read fields of whatever arrived.
        const FrameView v(reply.get(), replySize);
        (void)v.command();
        (void)v.source();
        (void)v.data16(v.dataLength());
        require(v.dataBytes().size() <= MaxDataLength);
    } else {
        require(r == Result::BadChecksum && replySize == -1);
        for (int i = 0; i < ReplyBufferSize; ++i)
            require(reply[i] == 0xA5);
    }

    // A view straight on the input, as the decoders of later steps use it.
    const FrameView direct(data, int(qMin<size_t>(size, 1 << 20)));
    (void)direct.isValid();
    (void)direct.dataBytes();
    (void)direct.packetNumber();
    return 0;
}
