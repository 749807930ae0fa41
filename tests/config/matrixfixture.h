/*
 * Builds crates in memory for tests. A table gives each board type a short name and a kit
 * capacity. putBoard fills one 1-based slot and its eight kit rows, and putTrunk switches on one
 * 1-based trunk. randomCrate fills a whole crate from a caller's QRandomGenerator using only those
 * two helpers, so the same seed gives the same crate. putBoard re-sorts the kits by board and then
 * complect, so boards may be placed in any order.
 */
#pragma once
#include "config/matrixcrate.h"
#include "config/matrixmodel.h"
#include "database/matrixstore.h"

#include <QRandomGenerator>

// Crates described in memory, the way the data module reads them.
namespace fixture {

// One row of the board table: the type code stored in a slot, its short name and how many kits it
// holds.
struct BoardType
{
    int type;
    const char *shortName;
    int capacity;
};

// The type codes skip 8, so boardType(8) and any code not listed here fall through to the unknown
// entry.
inline const BoardType boardTypes[] = {{1, "АК-8", 8},   {2, "СК-8", 8},  {3, "ТЧ4-8", 8}, {4, "ТЧ2-8", 8},
                                       {5, "СЛ-4", 4},   {6, "ЦС-31", 1}, {7, "СЛС-2", 2}, {9, "С64-8", 8},
                                       {10, "НПД-4", 4}, {11, "СС-2", 2}};

// Searches the table in order and returns the first match. An unknown code comes back with name
// "?" and capacity 0; for example, boardType(8) gives {8, "?", 0}.
inline BoardType boardType(int type)
{
    for (const BoardType &t : boardTypes)
        if (t.type == type)
            return t;
    return {type, "?", 0};
}

// Puts a board of the given type in slot b with its kits. channels: channel counts of
// kits 1..n (missing kits get 1); kitType: Complects.Type of every kit; signalling of the
// kit type.
inline void putBoard(vdb::MatrixCrate &c, int b, int type, QVector<int> channels = {}, int kitType = 1,
                     bool signalling = false)
{
    // Slots are 1-based: slot b writes index b-1 of sheet, shortName and capacity, so slot 1 is
    // index 0.
    const BoardType t = boardType(type);
    c.sheet[size_t(b - 1)] = type;
    c.shortName[size_t(b - 1)] = QString::fromUtf8(t.shortName);
    c.capacity[size_t(b - 1)] = t.capacity;
    // Drops the kits this board already had, so refilling a slot replaces its eight rows instead
    // of adding eight more.
    c.kits.erase(std::remove_if(c.kits.begin(), c.kits.end(), [b](const vdb::MatrixKitRow &r) { return r.board == b; }),
                 c.kits.end());
    // Every board gets eight kits whatever its capacity; a 4-kit board still has complects 1..8.
    for (int k = 1; k <= 8; ++k) {
        vdb::MatrixKitRow r;
        r.board = b;
        r.complect = k;
        r.type = kitType;
        // Kits past the end of channels get 1. For example, channels {12, 8} gives kit 1 twelve
        // channels, kit 2 eight, and kits 3..8 one each.
        r.channelCount = k - 1 < channels.size() ? channels[k - 1] : 1;
        r.typeName = QStringLiteral("К%1").arg(kitType);
        r.signalling = signalling;
        c.kits.append(r);
    }
    // Keeps kits ordered by board, then complect, which is the order the data module reads them
    // in.
    std::sort(c.kits.begin(), c.kits.end(), [](const vdb::MatrixKitRow &x, const vdb::MatrixKitRow &y) {
        return x.board != y.board ? x.board < y.board : x.complect < y.complect;
    });
}

// Trunks are 1-based like slots. A ctrlSlot of 0 leaves control off and still stores channel 1;
// ctrlSlot 5 turns control on with channel 5.
inline void putTrunk(vdb::MatrixCrate &c, int n, bool data16 = false, int ctrlSlot = 0)
{
    const size_t i = size_t(n - 1);
    c.used[i] = true;
    c.data16[i] = data16;
    c.ctrlUsed[i] = ctrlSlot > 0;
    c.ctrlChannel[i] = ctrlSlot > 0 ? ctrlSlot : 1;
}

// A crate with random boards and trunks; most slots taken.
inline vdb::MatrixCrate randomCrate(QRandomGenerator &rng)
{
    vdb::MatrixCrate c;
    c.krait = 1;
    c.serNo = QStringLiteral("100001");
    c.name = QStringLiteral("Случайный");
    // Each of the 16 slots is left empty one time in five (bounded(5) gives 0..4).
    for (int b = 1; b <= 16; ++b) {
        if (rng.bounded(5) == 0)
            continue;
        const BoardType t = boardTypes[rng.bounded(int(std::size(boardTypes)))];
        QVector<int> channels;
        for (int k = 0; k < 8; ++k)
            channels << (t.type == 6 || t.type == 11 ? 1 + rng.bounded(31) : rng.bounded(3));
        // Type 10 draws its kit type from -1..8 and every other type from 0..3, because the upper
        // bound is exclusive. Signalling is on half the time.
        putBoard(c, b, t.type, channels, t.type == 10 ? rng.bounded(-1, 9) : rng.bounded(0, 4), rng.bounded(2) == 1);
    }
    // Each of the five trunks is used three times in four. A third of the used trunks get a
    // control channel of 1..31, and one in six gets a reserve trunk of 1..5.
    for (int n = 1; n <= 5; ++n) {
        if (rng.bounded(4) == 0)
            continue;
        putTrunk(c, n, rng.bounded(2) == 1, rng.bounded(3) == 0 ? rng.bounded(1, 32) : 0);
        if (rng.bounded(6) == 0)
            c.reserve[size_t(n - 1)] = rng.bounded(1, 6);
    }
    return c;
}

}   // namespace fixture
