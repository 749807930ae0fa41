/*
 * Simulates one crate's side of the crateproto request/reply protocol. handle() dispatches each
 * request by command code to a small handler, which checks the data length and ranges, changes the
 * crate's state and answers with either an echo of the command or a reply code. State is shared
 * across calls: trunk counters and loss countdowns advance on state polls, a write transfer runs
 * from writeHeader through writeBlock, a read-back runs from readHeader through readBlock, and
 * LogStart must precede LogPoll. The caller passes in the random generator and the current time,
 * and the Faults set through the control commands alter polls, block writes and read-backs.
 */
#include "tools/cratesim/crate.h"

#include "crateproto/frame.h"
#include "crateproto/link.h"

#include <QRandomGenerator>

namespace cratesim {

namespace {

// Reads a little-endian 16-bit value at byte k. The caller must make sure bytes k and k+1 exist.
quint16 le16(const QByteArray &d, int k)
{
    return quint16(quint8(d.at(k)) | (quint8(d.at(k + 1)) << 8));
}

quint32 le32(const QByteArray &d, int k)
{
    return quint32(quint8(d.at(k))) | (quint32(quint8(d.at(k + 1))) << 8) | (quint32(quint8(d.at(k + 2))) << 16)
           | (quint32(quint8(d.at(k + 3))) << 24);
}

void put16(QByteArray &d, quint16 v)
{
    d.append(char(v & 0xFF));
    d.append(char(v >> 8));
}

void put32(QByteArray &d, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        d.append(char((v >> (8 * i)) & 0xFF));
}

// With percent 0 the generator is not called at all, so an unused fault does not shift the random
// sequence. With 100 the draw always succeeds.
bool draw(QRandomGenerator &rng, int percent)
{
    return percent > 0 && int(rng.bounded(100)) < percent;
}

QString dotted(const quint8 *b)
{
    return QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
}

using crateproto::Command;
using crateproto::ErrorCode;

// A reply echoes its request's code, or carries one of the protocol's reply codes.
Reply reply(Command echo, QByteArray data = {})
{
    return Reply{crateproto::code(echo), std::move(data)};
}

Reply reply(crateproto::Reply code, QByteArray data = {})
{
    return Reply{crateproto::code(code), std::move(data)};
}

}   // namespace

// The order of these names is the counter index order used throughout, and counterByName relies on
// it.
QStringList counterNames()
{
    return {QStringLiteral("sync"),    QStringLiteral("ssync"), QStringLiteral("csync"),
            QStringLiteral("crcsync"), QStringLiteral("crctx"), QStringLiteral("crcrx")};
}

int counterByName(const QString &name)
{
    // Returns -1 for an unknown name. The lookup ignores case.
    return int(counterNames().indexOf(name.toLower()));
}

QString EthernetSettings::ipText() const
{
    return dotted(ip);
}
QString EthernetSettings::gatewayText() const
{
    return dotted(gateway);
}
QString EthernetSettings::maskText() const
{
    return dotted(mask);
}

// Checks only the fields listed here; for example a foreignSerial or an errorCommand without its
// percent or code does not count.
bool Faults::any() const
{
    return silent || losePercent || garblePercent || foreignPercent || truncatePercent || oversizePercent || delayMs
           || errorCode || resendPercent || !askBlocks.isEmpty() || shortReadBytes || syncLossPercent;
}

Crate::Crate() : settingsImage(defaultSettingsImage())
{}

// Offsets 297 and up are read per trunk as reserve numbers by switchedToReserve and reservation. A
// value of 0xFF there fails the "reserve < TrunkCount" test, so such a trunk has no reserve.
QByteArray Crate::defaultSettingsImage()
{
    // An unconfigured crate: all trunks in use, no sources listed, no control
    // channels, no reserves, no error outputs.
    QByteArray img(SettingsImageSize, '\0');
    img[0] = char(0x1F);
    for (int i = 5; i <= 12; ++i)
        img[i] = char(8);
    for (int i = 286; i <= 290; ++i)
        img[i] = char(0xFF);
    for (int i = 297; i <= 318; ++i)
        img[i] = char(0xFF);
    return img;
}

Reply Crate::error(crateproto::ErrorCode code)
{
    return reply(crateproto::Reply::Error, QByteArray(1, char(crateproto::code(code))));
}

const StoredFile *Crate::latestFile(int kind) const
{
    // Searches from the newest file backwards and skips files with a rejected checksum, so a
    // failed upload never hides the last good one.
    for (auto it = log.files.crbegin(); it != log.files.crend(); ++it)
        if (it->kind == kind && it->checksumOk)
            return &*it;
    return nullptr;
}

quint32 Crate::runningTime(int trunk, qint64 nowMs) const
{
    // For example, a start 2500 ms ago gives 2 s. A start in the future gives 0.
    const qint64 ms = nowMs - trunks[trunk].tickStartMs;
    return ms > 0 ? quint32(ms / 1000) : 0;
}

void Crate::setRunningTime(int trunk, quint32 seconds, qint64 nowMs)
{
    trunks[trunk].tickStartMs = nowMs - qint64(seconds) * 1000;
}

quint8 Crate::reportedSyncSource() const
{
    // When the sync source is a trunk index and that trunk is lost, 8 is reported instead of the
    // index.
    if (syncSource >= 0 && syncSource < TrunkCount && trunkLost(syncSource))
        return 8;
    return quint8(syncSource);
}

bool Crate::switchedToReserve(int trunk) const
{
    if (trunks[trunk].reserveForced)
        return true;
    const quint8 reserve = quint8(settingsImage.at(297 + trunk));
    // Unless forced, a trunk counts as switched only when it is in use, its configured reserve is
    // another valid trunk, and it has lost sync.
    return trunks[trunk].used && reserve < TrunkCount && reserve != trunk && trunkLost(trunk);
}

std::optional<Reply> Crate::handle(const Request &req, const RouteInfo &route, QRandomGenerator &rng, qint64 nowMs)
{
    const QByteArray &d = req.data;
    switch (Command(req.command)) {
    case Command::Identify:   // identification
        return reply(crateproto::Reply::Done, serial);
    case Command::FactoryNumber: {   // factory number
        // The factory number must be exactly six ASCII digits. It then replaces the serial, which
        // identifies the crate from the next request on.
        if (d.size() != 6)
            return error(ErrorCode::BadData);
        for (char c : d)
            if (c < '0' || c > '9')
                return error(ErrorCode::BadData);
        serial = d;
        log.factoryNumbers.append(d);
        return reply(crateproto::Reply::Done, serial);
    }
    case Command::State:
        return statePoll(rng, nowMs);
    case Command::Reset:
        return reset(d, nowMs);
    case Command::SetLoop: {   // set the loopback
        if (d.size() != 2)
            return error(ErrorCode::BadData);
        const quint16 pos = le16(d, 0);
        // Accepts positions 0..287 or NoLoop. The reply echoes the stored position with the Loop
        // code.
        if (pos > 287 && pos != NoLoop)
            return error(ErrorCode::BadData);
        loop = pos;
        log.loopsSet.append(pos);
        QByteArray out;
        put16(out, loop);
        return reply(Command::Loop, out);
    }
    case Command::Loop: {
        QByteArray out;
        put16(out, loop);
        return reply(Command::Loop, out);
    }
    case Command::Route:   // route of the control packets
        return reply(Command::Route,
                     route.hops.join(QStringLiteral(" -> ")).toLatin1().left(crateproto::MaxDataLength));
    case Command::LogStart: {   // channel log start
        if (d.size() != 2)
            return error(ErrorCode::BadData);
        const quint16 ch = le16(d, 0);
        // Each trunk owns 32 channel numbers, and positions 0 and 16 within a trunk are refused.
        // For example 33 is accepted for trunk 1, but 48 is refused.
        if (ch >= TrunkCount * 32 || ch % 32 == 0 || ch % 32 == 16)
            return error(ErrorCode::BadData);
        logActive = true;
        logChannel = ch;
        logStartMs = nowMs;
        logLastStamp = 0;
        QByteArray out;
        put16(out, ch);
        out.append('\0');
        // Starting a log answers like an empty poll: the channel followed by a record count of 0.
        return reply(Command::LogPoll, out);
    }
    case Command::LogPoll:
        if (!logActive)
            return error(ErrorCode::NoTransfer);
        return channelLogPoll(rng, nowMs);
    case Command::LogStop:
        logActive = false;
        return reply(Command::LogStop);
    case Command::Keys: {   // kit keys
        if (d.size() != 2 || quint8(d.at(0)) > 127)
            return error(ErrorCode::BadData);
        keys[quint8(d.at(0))] = quint8(d.at(1)) & 0x3F;
        log.keysWritten.append(KitKeys{quint8(d.at(0)), quint8(quint8(d.at(1)) & 0x3F)});
        return reply(Command::Keys);
    }
    case Command::Sensors: {   // kit sensors; a second byte names the kit, else the first kit in test
        if (d.isEmpty() || d.size() > 2)
            return error(ErrorCode::BadData);
        // A second byte names the kit. Without it, the first kit put into test is used, and with
        // none in test the answer is 0.
        int kit = d.size() == 2 ? quint8(d.at(1)) : (kitsInTest.isEmpty() ? -1 : kitsInTest.first());
        quint8 bits = 0;
        if (kit >= 0)
            bits = sensorsOverride.contains(kit) ? sensorsOverride.value(kit) : quint8(keys.value(kit) & 7);
        return reply(Command::Sensors, QByteArray(1, char(bits)));
    }
    case Command::KitIntoTest: {   // put a kit into test
        if (d.size() != 2 || quint8(d.at(0)) > 127)
            return error(ErrorCode::BadData);
        const int kit = quint8(d.at(0));
        if (!kitsInTest.contains(kit))
            kitsInTest.append(kit);
        return reply(Command::KitIntoTest);
    }
    case Command::EndTest:
        if (d.size() != 1)
            return error(ErrorCode::BadData);
        kitsInTest.clear();
        return reply(Command::EndTest);
    case Command::Reservation:
        return reservation();
    case Command::BoardTest:
        return boardTest(d);
    case Command::Ethernet: {   // Ethernet settings
        if (d.size() != 14)
            return error(ErrorCode::BadData);
        EthernetSettings e;
        for (int i = 0; i < 4; ++i) {
            e.ip[i] = quint8(d.at(i));
            e.gateway[i] = quint8(d.at(4 + i));
            e.mask[i] = quint8(d.at(8 + i));
        }
        // The port is big-endian, unlike the little-endian fields elsewhere. For example bytes 1f
        // 90 give 8080.
        e.port = quint16((quint8(d.at(12)) << 8) | quint8(d.at(13)));
        log.ethernet.append(e);
        return reply(Command::Ethernet);
    }
    case Command::TransferHeader:
        return writeHeader(d);
    case Command::Block:
        // A Block request with exactly two data bytes is a read-back request for that block
        // number. Any other length is treated as a write, which writeBlock checks further.
        if (d.size() == 2)
            return readBlock(d);
        return writeBlock(Command(req.command), d, rng);
    case Command::LastBlock:
        return writeBlock(Command(req.command), d, rng);
    case Command::ReadHeader:
        return readHeader(d);
    default:
        return error(ErrorCode::UnknownCommand);
    }
}

void Crate::advanceTrunk(int t, QRandomGenerator &rng)
{
    Trunk &tr = trunks[t];
    for (int c = 0; c < CounterCount; ++c) {
        if (!tr.script[c].isEmpty()) {
            tr.counters[c] = tr.script[c].takeFirst();
        } else if (tr.grow[c] && tr.counters[c] != CounterLost) {
            const quint32 v = quint32(tr.counters[c]) + tr.grow[c];
            tr.counters[c] = quint16(qMin<quint32>(v, CounterLost - 1));
        }
    }
    // Traced with syncLossPolls 3: the poll that draws the loss sets Sync lost with 3 polls left;
    // the next two polls count down to 2 and 1 and stay lost; the third restores syncBeforeLoss +
    // 1. A Sync value from a script is overwritten while the countdown runs.
    if (tr.lossPollsLeft > 0) {
        if (--tr.lossPollsLeft == 0)   // synchronisation comes back with one more loss counted
            tr.counters[Sync] = quint16(qMin<quint32>(quint32(tr.syncBeforeLoss) + 1, CounterLost - 1));
        else
            tr.counters[Sync] = CounterLost;
    } else if (tr.counters[Sync] != CounterLost && draw(rng, faults.syncLossPercent)) {
        tr.syncBeforeLoss = tr.counters[Sync];
        tr.counters[Sync] = CounterLost;
        tr.lossPollsLeft = qMax(1, faults.syncLossPolls);
    }
}

Reply Crate::statePoll(QRandomGenerator &rng, qint64 nowMs)
{
    QByteArray out;
    out.reserve(TrunkCount * 17);
    // All trunks advance before the source is reported, so a loss drawn in this poll already shows
    // in this reply's source byte.
    for (int t = 0; t < TrunkCount; ++t) {
        if (trunks[t].used)
            advanceTrunk(t, rng);
    }
    const quint8 source = reportedSyncSource();
    for (int t = 0; t < TrunkCount; ++t) {
        const Trunk &tr = trunks[t];
        if (tr.used) {
            put32(out, runningTime(t, nowMs));
            for (int c = 0; c < CounterCount; ++c)
                put16(out, tr.counters[c]);
        } else {   // nothing plugged in: no time, no synchronisation
            put32(out, 0);
            for (int c = 0; c < CounterCount; ++c)
                put16(out, CounterLost);
        }
        // Each trunk record holds a 4-byte running time, one 16-bit value per counter and the
        // source byte, which is repeated in every record.
        out.append(char(source));
    }
    return reply(Command::State, out);
}

Reply Crate::reset(const QByteArray &mask, qint64 nowMs)
{
    if (mask.size() != TrunkCount)
        return error(ErrorCode::BadData);
    // The mask has one '0' or '1' character per trunk; for example "10100" resets the first and
    // third trunks.
    for (char c : mask)
        if (c != '0' && c != '1')
            return error(ErrorCode::BadData);
    for (int t = 0; t < TrunkCount; ++t) {
        if (mask.at(t) != '1')
            continue;
        Trunk &tr = trunks[t];
        const bool lost = tr.lossPollsLeft > 0 || tr.counters[Sync] == CounterLost;
        for (int c = 0; c < CounterCount; ++c)
            if (tr.counters[c] != CounterLost)
                tr.counters[c] = 0;
        if (lost)
            tr.syncBeforeLoss = 0;
        tr.tickStartMs = nowMs;
    }
    log.resets.append(ResetRecord{mask, QDateTime::currentDateTime()});
    return reply(Command::Reset);
}

Reply Crate::writeHeader(const QByteArray &d)
{
    // The header holds a 4-byte little-endian address, a kind byte and a 2-byte little-endian
    // checksum. Any earlier transfer is discarded, and the reply asks for block 0.
    if (d.size() != 7)
        return error(ErrorCode::BadData);
    m_transfer = Transfer();
    m_transfer.open = true;
    m_transfer.address = le32(d, 0);
    m_transfer.kind = quint8(d.at(4));
    m_transfer.checksum = le16(d, 5);
    QByteArray out;
    put16(out, 0);
    return reply(crateproto::Reply::NextBlock, out);
}

Reply Crate::writeBlock(Command cmd, const QByteArray &d, QRandomGenerator &rng)
{
    if (!m_transfer.open)
        return error(ErrorCode::NoTransfer);
    if (d.size() < 3 || d.size() > 2 + crateproto::BlockSize)
        return error(ErrorCode::BadData);
    const int b = le16(d, 0);
    const QByteArray payload = d.mid(2);
    auto next = [](int block) {
        QByteArray out;
        put16(out, quint16(block));
        return reply(crateproto::Reply::NextBlock, out);
    };

    // Once a file is stored, only a repeat of its last block is answered, with Done. Any other
    // block is refused.
    if (m_transfer.done) {
        // The acknowledgement of the whole file got lost: say it again.
        if (cmd == Command::LastBlock && b == m_transfer.lastBlock)
            return reply(crateproto::Reply::Done);
        return error(ErrorCode::NoTransfer);
    }

    // A repeated block overwrites the earlier copy.
    m_transfer.blocks[b] = payload;
    if (cmd == Command::LastBlock)
        m_transfer.lastBlock = b;

    // Each askblock entry is used once. It drops the wanted block and asks for it, even if the
    // wanted block had already arrived.
    for (int i = 0; i < faults.askBlocks.size(); ++i) {
        if (faults.askBlocks.at(i).first == b) {
            const int want = faults.askBlocks.takeAt(i).second;
            m_transfer.blocks.remove(want);
            return next(want);
        }
    }
    if (draw(rng, faults.resendPercent)) {
        m_transfer.blocks.remove(b);
        return next(b);
    }

    // Asks for the lowest missing block. For example, with blocks 0, 1 and 3 received and 3 marked
    // last, block 2 is requested. Before a last block is seen, only blocks up to the current one
    // are checked.
    const int known = m_transfer.lastBlock >= 0 ? m_transfer.lastBlock : b;
    for (int i = 0; i <= known; ++i) {
        if (!m_transfer.blocks.contains(i))
            return next(i);
    }
    // All blocks so far are present but the end is unknown, so the next block in order is
    // requested.
    if (m_transfer.lastBlock < 0)
        return next(b + 1);

    QByteArray file;
    for (int i = 0; i <= m_transfer.lastBlock; ++i)
        file += m_transfer.blocks.value(i);
    StoredFile f;
    f.kind = m_transfer.kind;
    f.address = m_transfer.address;
    f.data = file;
    f.headerChecksum = m_transfer.checksum;
    f.checksumOk = crateproto::checksum(file) == m_transfer.checksum;
    f.received = QDateTime::currentDateTime();
    // A rejected file is logged once. The transfer stays open and not done, so each repeat
    // recomputes the checksum and answers the same error again.
    if (!f.checksumOk) {
        // Kept open so that a repeated last block gets the same answer.
        if (!m_transfer.rejected)
            log.files.append(f);
        m_transfer.rejected = true;
        return error(ErrorCode::BadFileChecksum);
    }
    log.files.append(f);
    m_transfer.done = true;
    // A settings file at address 0 replaces the live image, cut or zero-padded to
    // SettingsImageSize. Later reads and reservation replies see the new image.
    if (f.kind == crateproto::code(crateproto::TransferKind::Settings) && f.address == 0) {
        settingsImage = file.left(SettingsImageSize);
        settingsImage.append(QByteArray(SettingsImageSize - settingsImage.size(), '\0'));
    }
    return reply(crateproto::Reply::Done);
}

// Always returns exactly length bytes. Settings addresses at or above SettingsReadAddress read the
// live image; other addresses read the newest good file of that kind, relative to its address.
// Data is zero-filled past the end, before the file's start, or when there is no file. For
// example, a 300-byte file at 0x1000 read at 0x1100 for 64 bytes gives 44 data bytes and 20 zeros.
QByteArray Crate::areaFor(quint32 address, int kind, quint32 length) const
{
    QByteArray src;
    quint32 offset = address;
    if (kind == crateproto::code(crateproto::TransferKind::Settings) && address >= SettingsReadAddress) {
        src = settingsImage;
        offset = address - SettingsReadAddress;
    } else if (const StoredFile *f = latestFile(kind)) {
        src = f->data;
        offset = address >= f->address ? address - f->address : quint32(src.size());
    }
    QByteArray area = offset < quint32(src.size()) ? src.mid(int(offset), int(length)) : QByteArray();
    area.append(QByteArray(int(length) - area.size(), '\0'));
    return area;
}

Reply Crate::readHeader(const QByteArray &d)
{
    if (d.size() != 9)
        return error(ErrorCode::BadData);
    const quint32 address = le32(d, 0);
    const int kind = quint8(d.at(4));
    const quint32 length = le32(d, 5);
    // The length must be 1..TransferBufferSize. An accepted header replaces any earlier read-back
    // area.
    if (length == 0 || length > quint32(crateproto::TransferBufferSize))
        return error(ErrorCode::BadData);
    m_read.open = true;
    m_read.area = areaFor(address, kind, length);
    QByteArray out;
    // The reply carries the checksum of the whole area so the reader can check the blocks it
    // fetches.
    put16(out, crateproto::checksum(m_read.area));
    return reply(crateproto::Reply::Done, out);
}

Reply Crate::readBlock(const QByteArray &d)
{
    if (!m_read.open)
        return error(ErrorCode::NoTransfer);
    const int b = le16(d, 0);
    // Block b covers bytes from b × BlockSize onward. Blocks past the end come back as zeros, and
    // a shortread fault cuts each block to that many bytes.
    QByteArray out = m_read.area.mid(b * crateproto::BlockSize, crateproto::BlockSize);
    out.append(QByteArray(crateproto::BlockSize - out.size(), '\0'));
    if (faults.shortReadBytes > 0)
        out.truncate(faults.shortReadBytes);
    return reply(crateproto::Reply::NextBlock, out);
}

Reply Crate::channelLogPoll(QRandomGenerator &rng, qint64 nowMs)
{
    const int trunk = logChannel / 32;
    // Stamps count 5 ms units since LogStart; for example 1234 ms gives 246.
    const quint32 stamp = quint32(qMax<qint64>(0, nowMs - logStartMs) / 5);
    if (logScripted) {
        if (logScript.isEmpty()) {
            QByteArray out;
            put16(out, logChannel);
            out.append('\0');
            return reply(Command::LogPoll, out);
        }
        const LogAnswer a = logScript.takeFirst();
        if (a.command == crateproto::code(crateproto::Reply::TrunkLost))
            return reply(crateproto::Reply::TrunkLost, a.data);
        QByteArray out;
        put16(out, logChannel);
        // The record count is the data length divided by 8, matching the packing done by the
        // logrecords command.
        out.append(char(a.data.size() / 8));
        out.append(a.data);
        return reply(Command::LogPoll, out);
    }
    if (trunkLost(trunk)) {
        QByteArray out;
        put32(out, stamp);
        return reply(crateproto::Reply::TrunkLost, out);
    }
    // A few signalling changes since the last poll, spread between the two stamps.
    const int n = stamp > logLastStamp ? int(rng.bounded(4)) : 0;
    QByteArray out;
    put16(out, logChannel);
    out.append(char(n));
    for (int i = 0; i < n; ++i) {
        const quint32 t = logLastStamp + (stamp - logLastStamp) * quint32(i + 1) / quint32(n);
        put32(out, t);
        // Random keys fall in 0..63, sensors in 0..7, and rx and tx in 0..15.
        out.append(char(rng.bounded(64)));
        out.append(char(rng.bounded(8)));
        out.append(char(rng.bounded(16)));
        out.append(char(rng.bounded(16)));
    }
    logLastStamp = stamp;
    return reply(Command::LogPoll, out);
}

Reply Crate::boardTest(const QByteArray &d)
{
    // Byte 0 must be at most 15, byte 1 is a clear mask for the four boards, and in bytes 2..5 bit
    // 7 makes that board's error count grow.
    if (d.size() != 6 || quint8(d.at(0)) > 15)
        return error(ErrorCode::BadData);
    log.boardTests.append(d);
    const quint8 clear = quint8(d.at(1));
    QByteArray out;
    for (int k = 0; k < 4; ++k) {
        // Clearing takes precedence, so a board whose clear bit is set does not grow in the same
        // request.
        if (clear & (1 << k))
            boardErrors[k] = 0;
        else if (quint8(d.at(2 + k)) & 0x80)
            boardErrors[k] += boardErrorGrow[k];
    }
    for (int k = 0; k < 4; ++k)
        out.append(char(boardStatus[k]));
    for (int k = 0; k < 4; ++k)
        put32(out, boardErrors[k]);
    return reply(Command::BoardTest, out);
}

Reply Crate::reservation() const
{
    QByteArray out;
    // The reply carries the configured reserve byte of each trunk, then one switched flag per
    // trunk.
    for (int t = 0; t < TrunkCount; ++t)
        out.append(settingsImage.at(297 + t));
    for (int t = 0; t < TrunkCount; ++t)
        out.append(char(switchedToReserve(t) ? 1 : 0));
    return reply(Command::Reservation, out);
}

}   // namespace cratesim
