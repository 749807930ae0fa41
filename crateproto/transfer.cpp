// Block transfer: a header announces kind, address and checksum of a file, then the
// crate asks for 128-byte blocks one by one (any block, also one sent before) and
// confirms the whole file with 0x82. The read-back runs the other way round.
#include "crateproto/link.h"

#include <cstring>

namespace crateproto {

namespace {

const QString ErrorCaption = QStringLiteral("Ошибка");

TransferReport failure(TransferOutcome outcome, const QString &text)
{
    TransferReport r;
    r.outcome = outcome;
    r.text = text;
    r.caption = ErrorCaption;
    r.icon = MessageIcon::Error;
    return r;
}

void putLe(QByteArray &out, quint32 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char(quint8(v >> (8 * i))));
}

}   // namespace

TransferReport CrateLink::SendFile(QByteArrayView destination, int kind, quint32 address, const quint8 *buffer,
                                   int length, const Progress &progress)
{
    int frames = 0;
    auto exchange = [&](quint8 command, const QByteArray &data) {
        ++frames;
        return SendPacket(destination, command, data);
    };
    TransferReport report;
    try {
        report = [&]() -> TransferReport {
            length = qBound(0, length, TransferBufferSize);
            const quint16 fileSum = checksum(buffer, length);
            const int blocks = (length + BlockSize - 1) / BlockSize;
            if (progress.setMaximum)
                progress.setMaximum(blocks - 1);

            Transport *t = currentTransport();
            if (m_opt.sweepBeforeTransfer && t && !t->isSerial())
                t->sweep();

            const int attempts = readSetting("SendFile", "PassCount", 4);

            QByteArray header;
            putLe(header, address, 4);
            header.append(char(quint8(kind)));
            putLe(header, fileSum, 2);
            bool open = false;
            for (int a = 0; a < attempts && !open; ++a) {
                const int r = exchange(CmdTransferHeader, header);
                if (r == ResultOk && reply().command() == ReplyNextBlock)
                    open = true;
                else if (r == ResultOk || r == ResultTimeout)
                    break;
            }
            if (!open)
                return failure(TransferOutcome::NoLink, m_opt.noLinkText);
            if (progress.step)
                progress.step();

            int next = 0;
            while (next < blocks) {
                const int b = next;
                if (progress.setPosition)
                    progress.setPosition(b + 1);
                const bool last = b == blocks - 1;
                const int size = last ? length - b * BlockSize : BlockSize;
                QByteArray data;
                putLe(data, quint32(b), 2);
                data.append(reinterpret_cast<const char *>(buffer + b * BlockSize), size);
                bool moved = false;
                for (int a = 0; a < attempts && !moved; ++a) {
                    const int r = exchange(last ? CmdLastBlock : CmdBlock, data);
                    if (last && m_opt.lastBlockWaitMs > 0) {
                        if (Transport *lt = currentTransport())
                            lt->sleepMs(m_opt.lastBlockWaitMs);
                    }
                    if (r != ResultOk)
                        continue;
                    const FrameView rep = reply();
                    if (rep.command() == ReplyNextBlock) {
                        next = rep.data16(0);
                        moved = true;
                    } else if (rep.command() == ReplyDone) {
                        if (kind == 3 && m_opt.programLoadWaitMs > 0) {
                            if (Transport *lt = currentTransport())
                                lt->sleepMs(m_opt.programLoadWaitMs);
                        }
                        TransferReport done;
                        done.outcome = TransferOutcome::Done;
                        done.text = QStringLiteral("Данные записаны.");
                        if (kind == 3)
                            done.text += m_opt.programDoneSuffix;
                        done.caption = QStringLiteral("Готово");
                        done.icon = MessageIcon::None;
                        return done;
                    } else if (rep.command() == ReplyError && m_opt.stopOnErrorCodes) {
                        if (rep.data(0) == 1)
                            return failure(TransferOutcome::BadFileChecksum,
                                           QStringLiteral("Неверная контрольная сумма файла."));
                        if (rep.data(0) == 5)
                            return failure(TransferOutcome::RomWriteError,
                                           QStringLiteral("Ошибка записи файла в ПЗУ платы."));
                    }
                }
                if (!moved)
                    return failure(TransferOutcome::TooManyErrors, m_opt.tooManyErrorsText);
            }
            // The crate asked for a block beyond the end of the file.
            return failure(TransferOutcome::TooManyErrors, m_opt.tooManyErrorsText);
        }();
    } catch (const SilentAbort &) {
        report = TransferReport();
        report.outcome = TransferOutcome::Exception;
        report.text = QStringLiteral("Неизвестное сообщение");
        report.caption = QStringLiteral("SendFile");
        report.icon = MessageIcon::None;
        report.aborted = true;
    } catch (const std::exception &e) {
        report = TransferReport();
        report.outcome = TransferOutcome::Exception;
        report.text = QString::fromUtf8(e.what());
        if (report.text.isEmpty())
            report.text = QStringLiteral("Неизвестное сообщение");
        report.caption = QStringLiteral("SendFile");
        report.icon = MessageIcon::None;
    }
    report.framesSent = frames;
    return report;
}

FetchResult CrateLink::FetchFile(QByteArrayView destination, int kind, quint32 address, quint8 *buffer, int capacity,
                                 int length, const Progress &progress)
{
    FetchResult res;
    length = qBound(0, length, capacity);
    QByteArray header;
    putLe(header, address, 4);
    header.append(char(quint8(kind)));
    putLe(header, quint32(length), 4);
    const auto noLink = [&res, this]() {
        res.ok = false;
        res.message = m_opt.noLinkText;
        res.caption = ErrorCaption;
        return res;
    };

    const int r = SendPacket(destination, CmdReadHeader, header);
    if (r != ResultOk || reply().command() != ReplyDone) {
        if (r == ResultOk || r == ResultTimeout)
            return noLink();
        return res;
    }
    // A header reply without the checksum of the area: nothing to compare with.
    if (reply().dataLength() < 2)
        return res;
    const quint16 expected = reply().data16(0);
    const int blocks = (length + BlockSize - 1) / BlockSize;
    if (progress.setMaximum)
        progress.setMaximum(blocks);
    for (int b = 0; b < blocks; ++b) {
        if (m_stop && m_stop->load())
            throw SilentAbort();
        QByteArray req;
        putLe(req, quint32(b), 2);
        // Each block brings 128 bytes, the last one too; a shorter reply would leave
        // the bytes of an earlier frame in the image.
        if (SendPacket(destination, CmdBlock, req) != ResultOk || reply().command() != ReplyNextBlock
            || reply().dataLength() < BlockSize)
            return noLink();
        // The copy stops at the end of the caller's buffer.
        const int off = b * BlockSize;
        const int n = qMin(BlockSize, capacity - off);
        std::memcpy(buffer + off, m_reply + OffData, size_t(n));
        if (progress.setPosition)
            progress.setPosition(b + 1);
    }
    res.ok = checksum(buffer, length) == expected;
    return res;
}

}   // namespace crateproto
