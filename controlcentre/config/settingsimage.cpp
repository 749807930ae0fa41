/*
 * Converts one crate's database rows into the 1024-byte settings image, and converts an image read
 * back from the crate into crate-row fields. buildSettingsImage starts from an all-zero image and
 * fills it in this order: trunk flag bytes, the synchronisation sources sorted by priority, the
 * slot sheet, the levels and types of each kit, and last the error-output masks and port records.
 * The kit rows are sorted first, so port 2's record can read port 1's record, which is already in
 * the image. decodeReadBack reads back only the fields the image carries and treats bytes past the
 * end as zero. readBackChanges turns two decoded rows into one text per field that differs.
 */
#include "config/settingsimage.h"

#include <algorithm>
#include <cstdlib>

namespace config {

namespace {

// Keeps the low 8 bits, so -1 becomes 0xFF. The "value - 1" fields rely on this: a Res of 0 is
// stored as 0xFF, meaning none.
quint8 lowByte(int v)
{
    return quint8(v & 0xFF);
}

// Flag n goes into bit n, and only the first five flags count; bits 5..7 stay clear. For example,
// {true, false, true, false, false} gives 0b101 = 5.
template <size_t N>
quint8 trunkBits(const std::array<bool, N> &flags)
{
    quint8 b = 0;
    for (size_t n = 0; n < N && n < 5; ++n)
        if (flags[n])
            b |= quint8(1u << n);
    return b;
}

// Every offset the builder passes lies below SettingsImageSize.
void put(QByteArray &image, int offset, quint8 v)
{
    image[offset] = char(v);
}

// Reading past the end gives 0, which lets a short image decode as if it were padded with zeros.
quint8 at(const QByteArray &image, int offset)
{
    return offset < image.size() ? quint8(image.at(offset)) : 0;
}

// Byte k of a port record: k in the upper three bits, a 5-bit value below.
quint8 portByte(int k, int value)
{
    // For example, k = 2 and value 37 give (2 << 5) | (37 & 31) = 64 | 5 = 69. Any bits of value
    // above 31 are lost.
    return quint8((k << 5) | (value & 0x1F));
}

}   // namespace

QByteArray portRecord(const vdb::KitRow &kit, int firstSlot)
{
    QByteArray r(8, '\0');
    r[0] = char(portByte(0, firstSlot));
    r[1] = char(portByte(1, kit.channelCount));
    // The bits are mode in bit 0, sendDtr in bit 1, loopMode in bits 2..3 and loopLL in bit 4. For
    // example, mode 1, sendDtr set and loopMode 2 give 1 + 2 + 8 = 11, and the byte is 64 + 11 =
    // 75.
    r[2] = char(portByte(2, int(kit.mode) + 2 * int(kit.sendDtr) + 4 * kit.loopMode + 16 * int(kit.loopLL)));
    r[3] = char(portByte(3, kit.streamCtrl + 4 * kit.cstMode + 16 * int(kit.txcInv)));
    r[4] = char(portByte(4, kit.bitRate));
    r[5] = char(portByte(5, kit.stopBit + 4 * kit.parity));
    // Only three bits of interface are kept and rxcInv goes to bit 4, so bit 3 is always clear.
    r[6] = char(portByte(6, (kit.interface & 7) + 16 * int(kit.rxcInv)));
    r[7] = char(portByte(7, kit.bitCount + 16 * int(kit.loopRL)));
    return r;
}

QByteArray buildSettingsImage(const vdb::CrateSettingsRows &rows)
{
    const vdb::KraitSettingsRow &k = rows.krait;
    // Any byte that no step below writes stays zero.
    QByteArray image(SettingsImageSize, '\0');

    // Trunk flags; a control-channel error is reported only for a trunk with a control channel.
    put(image, img::Used, trunkBits(k.used));
    put(image, img::Mode, trunkBits(k.mode));
    put(image, img::Err, trunkBits(k.err));
    put(image, img::SErr, trunkBits(k.sErr));
    // A trunk without a control channel gets CErr cleared here and 0xFF in CtrlChannel;
    // decodeReadBack relies on that 0xFF to mark the bit as unknown.
    std::array<bool, 5> cErr{};
    for (size_t n = 0; n < 5; ++n)
        cErr[n] = k.cErr[n] && k.ctrlUsed[n];
    put(image, img::CErr, trunkBits(cErr));

    // Synchronisation sources by priority, at most eight.
    QVector<vdb::SynchRow> synch = rows.synch;
    // The sort is stable, so sources with equal orderLaw keep the order they came in.
    std::stable_sort(synch.begin(), synch.end(),
                     [](const vdb::SynchRow &a, const vdb::SynchRow &b) { return a.orderLaw < b.orderLaw; });
    // Only the first eight sources are written, as source - 1 (source 1 is stored as 0). Unfilled
    // entries hold 8, meaning none.
    for (int i = 0; i < 8; ++i)
        put(image, img::Synch + i, i < synch.size() ? lowByte(synch.at(i).source - 1) : 8);

    // Only the low byte of each sheet value is kept, so extension marker 1000 is stored as 232;
    // decodeReadBack maps it back.
    for (int b = 0; b < 16; ++b)
        put(image, img::Sheet + b, lowByte(k.sheet[size_t(b)]));

    QVector<vdb::KitRow> kits = rows.kits;
    std::stable_sort(kits.begin(), kits.end(), [](const vdb::KitRow &a, const vdb::KitRow &b) {
        // Sorting by board and then complect is what lets both loops stop at the first board above
        // 16, and it puts port 1 before port 2.
        return a.board != b.board ? a.board < b.board : a.complect < b.complect;
    });
    // board must be 1..16; every caller checks onSlot first.
    auto sheetOf = [&k](int board) { return k.sheet[size_t(board - 1)]; };
    auto onSlot = [](const vdb::KitRow &kit) { return kit.board >= 1 && kit.board <= 16 && kit.complect >= 1; };

    // Kit levels and types of every real slot.
    for (const vdb::KitRow &kit : kits) {
        if (kit.board > 16)
            break;
        if (!onSlot(kit) || kit.complect > 8 || sheetOf(kit.board) == 0)
            continue;
        // For example, board 3, complect 2 gives i = 8 * 2 + 1 = 17, which is byte Levels + 17 =
        // 46.
        const int i = 8 * (kit.board - 1) + (kit.complect - 1);
        // For example, daStrength -3 and adStrength 5 give 3 * 8 + 5 = 29.
        put(image, img::Levels + i, lowByte(std::abs(kit.daStrength) * 8 + std::abs(kit.adStrength)));
        put(image, img::KitTypes + i, lowByte(kit.type));
    }

    put(image, img::Data16ch, trunkBits(k.data16ch));
    for (size_t n = 0; n < 5; ++n)
        put(image, img::CtrlChannel + int(n), k.ctrlUsed[n] ? lowByte(k.ctrlChannel[n]) : 0xFF);
    std::array<bool, 5> crcOff{};
    for (size_t n = 0; n < 5; ++n)
        crcOff[n] = !k.crc4En[n];
    put(image, img::Crc4Off, trunkBits(crcOff));
    put(image, img::Crc4Err, trunkBits(k.crc4Err));
    // Slot b goes to byte b / 4, bit b % 4. For example, slot index 6 sets bit 2 of Filter + 1.
    // The upper four bits of each filter byte stay clear.
    for (int b = 0; b < 16; ++b)
        if (k.filter[size_t(b)])
            image[img::Filter + b / 4] = char(quint8(image.at(img::Filter + b / 4)) | (1u << (b % 4)));
    for (size_t n = 0; n < 5; ++n)
        put(image, img::Reserve + int(n), lowByte(k.res[n] - 1));

    // Error-output masks of type-9 and type-10 slots, and the port records of two-port
    // boards. One running mask over all slots: a kit without a row on a later slot keeps
    // the bit the last row with that kit number left.
    for (int i = img::ErrOut; i <= img::Ports; ++i)
        put(image, i, 0xFF);
    quint8 mask = 0xFF;
    for (const vdb::KitRow &kit : kits) {
        if (kit.board > 16)
            break;
        if (!onSlot(kit))
            continue;
        const int sheet = sheetOf(kit.board);
        if ((sheet == 9 || sheet == 10) && kit.complect <= 8) {
            const quint8 bit = quint8(1u << (kit.complect - 1));
            mask = kit.errOut ? quint8(mask | bit) : quint8(mask & ~bit);
            // The board's byte is rewritten after every kit, so the last kit row on that board
            // decides it. For example, with kits 1 (errOut off) and 3 (errOut on), the mask goes
            // 0xFF to 0xFE and stays 0xFE.
            put(image, img::ErrOut + kit.board - 1, mask);
        } else if (sheet == 11 && kit.complect <= 2) {
            // For example, board 2, complect 2 gives 318 + 16 + 8 = 342.
            const int offset = img::Ports + 16 * (kit.board - 1) + 8 * (kit.complect - 1);
            // Port 2 starts after port 1's channels (byte +1 of port 1's record).
            const int firstSlot = kit.complect == 1 ? 0 : (at(image, offset - 8 + 1) & 31);
            const QByteArray rec = portRecord(kit, firstSlot);
            // replace overwrites exactly eight bytes in place, so the image keeps its size.
            image.replace(offset, rec.size(), rec);
        }
    }

    for (size_t n = 0; n < 5; ++n)
        put(image, img::Comm + int(n), lowByte(k.comm[n]));
    return image;
}

vdb::ReadBackRow decodeReadBack(const QByteArray &image)
{
    vdb::ReadBackRow r;
    // When inverted is true, every bit is flipped; only Crc4Off uses this, to get crc4En back.
    auto bits = [&image](int offset, bool inverted) {
        std::array<bool, 5> out{};
        const quint8 v = at(image, offset);
        for (size_t n = 0; n < 5; ++n)
            out[n] = (((v >> n) & 1) != 0) != inverted;
        return out;
    };
    r.used = bits(img::Used, false);
    r.mode = bits(img::Mode, false);
    r.err = bits(img::Err, false);
    r.sErr = bits(img::SErr, false);
    r.cErr = bits(img::CErr, false);
    // Without a control channel (0xFF) the crate is not given CErr n: the bit says nothing.
    for (size_t n = 0; n < 5; ++n)
        r.cErrKnown[n] = at(image, img::CtrlChannel + int(n)) != 0xFF;
    r.data16ch = bits(img::Data16ch, false);
    r.crc4En = bits(img::Crc4Off, true);
    r.crc4Err = bits(img::Crc4Err, false);
    for (int b = 0; b < 16; ++b) {
        // The slot-extension markers 1000..1005 travel as their low bytes 232..237.
        const int sheet = at(image, img::Sheet + b);
        // For example, byte 234 decodes to 1002. Any byte outside 232..237 is taken as it stands.
        r.sheet[size_t(b)] = sheet >= (1000 & 0xFF) && sheet <= (1005 & 0xFF) ? sheet - (1000 & 0xFF) + 1000 : sheet;
        r.filter[size_t(b)] = ((at(image, img::Filter + b / 4) >> (b % 4)) & 1) != 0;
    }
    return r;
}

QStringList readBackChanges(const vdb::ReadBackRow &before, const vdb::ReadBackRow &after,
                            const std::function<QString(int type)> &boardName)
{
    QStringList out;
    auto yesNo = [](bool v) { return v ? QStringLiteral("да") : QStringLiteral("нет"); };
    // Trunk n is compared only where known[n] is set, and the trunk appears 1-based in the text.
    auto flags = [&](const QString &caption, const std::array<bool, 5> &was, const std::array<bool, 5> &now,
                     const std::array<bool, 5> &known) {
        for (size_t n = 0; n < 5; ++n)
            if (known[n] && was[n] != now[n])
                out << QStringLiteral("тракт %1, %2: %3 → %4").arg(n + 1).arg(caption, yesNo(was[n]), yesNo(now[n]));
    };
    // Every flag except CErr is always carried by the image, so it is always compared.
    const std::array<bool, 5> all{true, true, true, true, true};
    flags(QStringLiteral("используется"), before.used, after.used, all);
    flags(QStringLiteral("МЧПИ"), before.mode, after.mode, all);
    flags(QStringLiteral("Ош.синхр"), before.err, after.err, all);
    flags(QStringLiteral("Ош.св.цикл"), before.sErr, after.sErr, all);
    flags(QStringLiteral("Ош.кан.упр."), before.cErr, after.cErr, after.cErrKnown);
    flags(QStringLiteral("Данные в 16КИ"), before.data16ch, after.data16ch, all);
    flags(QStringLiteral("CRC4"), before.crc4En, after.crc4En, all);
    flags(QStringLiteral("Ош.CRC4"), before.crc4Err, after.crc4Err, all);
    // Type 0 reads as "нет". When there is no callback, or the name it gives is blank after
    // trimming, the type number is shown.
    auto board = [&boardName](int type) {
        if (type == 0)
            return QStringLiteral("нет");
        const QString name = boardName ? boardName(type).trimmed() : QString();
        return name.isEmpty() ? QString::number(type) : name;
    };
    // Slot texts come after all the trunk texts, with sheet before filter for each slot.
    for (size_t b = 0; b < 16; ++b) {
        if (before.sheet[b] != after.sheet[b])
            out << QStringLiteral("плата %1: %2 → %3").arg(b + 1).arg(board(before.sheet[b]), board(after.sheet[b]));
        if (before.filter[b] != after.filter[b])
            out << QStringLiteral("плата %1, Шумоподавитель: %2 → %3")
                       .arg(b + 1)
                       .arg(yesNo(before.filter[b]), yesNo(after.filter[b]));
    }
    return out;
}

}   // namespace config
