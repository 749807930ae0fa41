// Block transfer: a header announces kind, address and checksum of a file, then the
// crate asks for 128-byte blocks one by one (any block, also one sent before) and
// confirms the whole file with Reply::Done. The read-back runs the other way round.
#include "crateproto/link.h"

#include <cstring>

namespace crateproto {

namespace {

// Appends the low bytes of v, least significant first: v = 0x10000 with 4 bytes gives 00 00 01 00.
void putLe(QByteArray &out, quint32 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char(quint8(v >> (8 * i))));
}

}   // namespace

// Header attempts, the block loop and any exception all end in one TransferReport; framesSent
// counts SendPacket calls, not their individual passes.
TransferReport CrateLink::SendFile(QByteArrayView destination, TransferKind kind, quint32 address, const quint8 *buffer,
                                   int length, const ProgressFn &progress)
{
    int frames = 0;
    auto exchange = [&](Command command, const QByteArray &data) {
        ++frames;
        return SendPacket(destination, command, data);
    };
    Progress at;
    auto report = [&progress, &at]() {
        if (progress)
            progress(at);
    };
    TransferReport result;
    try {
        result.outcome = [&]() -> TransferOutcome {
            // Example: length 300 gives 3 blocks, the last one 300 - 256 = 44 bytes, and
            // at.maximum becomes 2.
            length = qBound(0, length, TransferBufferSize);
            const quint16 fileSum = checksum(buffer, length);
            const int blocks = (length + BlockSize - 1) / BlockSize;
            at.maximum = blocks - 1;
            report();

            Transport *t = currentTransport();
            if (m_opt.sweepBeforeTransfer && t && !t->isSerial())
                t->sweep();

            // Each attempt is a whole SendPacket call, which makes its own passes.
            const int attempts = readSetting("SendFile", "PassCount", 4);

            QByteArray header;
            putLe(header, address, 4);
            header.append(char(quint8(kind)));
            putLe(header, fileSum, 2);
            bool open = false;
            // Only NoValidReply or BadChecksum leads to another attempt; a Timeout, or an Ok reply
            // other than NextBlock, gives up at once.
            for (int a = 0; a < attempts && !open; ++a) {
                const Result r = exchange(Command::TransferHeader, header);
                if (r == Result::Ok && reply().is(Reply::NextBlock))
                    open = true;
                else if (r == Result::Ok || r == Result::Timeout)
                    break;
            }
            if (!open)
                return TransferOutcome::NoLink;
            ++at.position;
            report();

            int next = 0;
            // The crate picks the next block through data bytes 0-1 of its NextBlock reply, so
            // blocks may repeat or arrive out of order.
            while (next < blocks) {
                const int b = next;
                at.position = b + 1;
                report();
                const bool last = b == blocks - 1;
                const int size = last ? length - b * BlockSize : BlockSize;
                QByteArray data;
                // A block frame carries its 2-byte number followed by up to 128 bytes of the file.
                putLe(data, quint32(b), 2);
                data.append(reinterpret_cast<const char *>(buffer + b * BlockSize), size);
                bool moved = false;
                for (int a = 0; a < attempts && !moved; ++a) {
                    const Result r = exchange(last ? Command::LastBlock : Command::Block, data);
                    // The wait follows every exchange of the last block, including a failed one.
                    if (last && m_opt.lastBlockWaitMs > 0) {
                        if (Transport *lt = currentTransport())
                            lt->sleepMs(m_opt.lastBlockWaitMs);
                    }
                    // A failed exchange is simply retried within the remaining attempts.
                    if (r != Result::Ok)
                        continue;
                    const FrameView rep = reply();
                    if (rep.is(Reply::NextBlock)) {
                        next = rep.data16(0);
                        moved = true;
                    } else if (rep.is(Reply::Done)) {
                        // When a control program is accepted, the return is delayed by
                        // programLoadWaitMs.
                        if (kind == TransferKind::Program && m_opt.programLoadWaitMs > 0) {
                            if (Transport *lt = currentTransport())
                                lt->sleepMs(m_opt.programLoadWaitMs);
                        }
                        return TransferOutcome::Done;
                    } else if (rep.is(Reply::Error) && m_opt.stopOnErrorCodes) {
                        // Only these two codes end the transfer; any other error reply, and every
                        // error reply when stopOnErrorCodes is off, falls through to another
                        // attempt.
                        if (rep.data(0) == code(ErrorCode::BadFileChecksum))
                            return TransferOutcome::BadFileChecksum;
                        if (rep.data(0) == code(ErrorCode::RomWriteError))
                            return TransferOutcome::RomWriteError;
                    }
                }
                if (!moved)
                    return TransferOutcome::TooManyErrors;
            }
            // The crate asked for a block beyond the end of the file.
            return TransferOutcome::TooManyErrors;
        }();
    } catch (const SilentAbort &) {
        // A raised stop flag ends as Aborted; any other std::exception ends as Exception and
        // carries its text.
        result.outcome = TransferOutcome::Aborted;
    } catch (const std::exception &e) {
        result.outcome = TransferOutcome::Exception;
        result.exceptionText = QString::fromUtf8(e.what());
    }
    // The frame count is reported however the transfer ended.
    result.framesSent = frames;
    return result;
}

FetchOutcome CrateLink::FetchFile(QByteArrayView destination, TransferKind kind, quint32 address, quint8 *buffer,
                                  int capacity, int length, const ProgressFn &progress)
{
    // Limiting length to capacity keeps both the requested area and the final sum within the
    // buffer.
    length = qBound(0, length, capacity);
    QByteArray header;
    putLe(header, address, 4);
    header.append(char(quint8(kind)));
    // The read header is 9 bytes: a 4-byte address, the kind, and a 4-byte length.
    putLe(header, quint32(length), 4);

    const Result r = SendPacket(destination, Command::ReadHeader, header);
    // An Ok reply other than Done, or a Timeout, counts as NoLink; NoValidReply or BadChecksum
    // counts as NotRead.
    if (r != Result::Ok || !reply().is(Reply::Done))
        return r == Result::Ok || r == Result::Timeout ? FetchOutcome::NoLink : FetchOutcome::NotRead;
    // A header reply without the checksum of the area: nothing to compare with.
    if (reply().dataLength() < 2)
        return FetchOutcome::NotRead;
    // This is the crate's sum of the area, compared with the copied bytes once every block is in.
    const quint16 expected = reply().data16(0);
    const int blocks = (length + BlockSize - 1) / BlockSize;
    // Unlike SendFile, each block gets a single SendPacket call and no further attempts.
    for (int b = 0; b < blocks; ++b) {
        if (m_stop && m_stop->load())
            throw SilentAbort();
        QByteArray req;
        putLe(req, quint32(b), 2);
        // Each block brings 128 bytes, the last one too; a shorter reply would leave
        // the bytes of an earlier frame in the image.
        if (SendPacket(destination, Command::Block, req) != Result::Ok || !reply().is(Reply::NextBlock)
            || reply().dataLength() < BlockSize)
            return FetchOutcome::NoLink;
        // The copy stops at the end of the caller's buffer.
        const int off = b * BlockSize;
        // Example: capacity and length 1000 give 8 blocks; the last block starts at 896 and copies
        // 104 bytes.
        const int n = qMin(BlockSize, capacity - off);
        std::memcpy(buffer + off, m_reply + OffData, size_t(n));
        if (progress)
            progress(Progress{b + 1, blocks});
    }
    return checksum(buffer, length) == expected ? FetchOutcome::Done : FetchOutcome::NotRead;
}

}   // namespace crateproto
