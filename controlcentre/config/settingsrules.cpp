/*
 * Rules for the crate settings editor and the reservation view, written without state and without
 * widgets: wide-board capacity from the neighbouring slots, port channel choices, reserve-trunk
 * choices, the reservation table's texts and colours, and conversion between Comm values and a 5 x
 * 5 cross-connect grid. Arrays are indexed by slot (16) or trunk (5) from 0, while the numbers
 * stored in them are 1-based.
 */
#include "config/settingsrules.h"

#include <QByteArray>

namespace config {

// The check starts at the slot after this one and goes round the group. For example, slot 6 gives
// base 4 and pos 1; the checks are then slot 7 against marker +0, slot 8 against +1 and slot 5
// against +2. The first slot that is not free fixes the capacity at 8, 16 or 24.
int wideBoardCapacity(int boardType, int slot, const std::array<int, 16> &sheet, const std::array<int, 16> &parent)
{
    if (slot < 1 || slot > 16)
        return 0;
    const int base = ((slot - 1) / 4) * 4;   // first slot of the group, 0-based
    const int pos = (slot - 1) % 4;
    // Board type 11 uses markers 1003..1005; every other type uses 1000..1002.
    const int markerBase = boardType == 11 ? 1003 : 1000;
    const int capacities[3] = {8, 16, 24};
    for (int k = 0; k < 3; ++k) {
        const int other = base + (pos + 1 + k) % 4;   // 0-based slot index
        const int s = sheet[size_t(other)];
        const bool free = s == 0 || (s == markerBase + k && parent[size_t(other)] == slot);
        if (!free)
            return capacities[k];
    }
    return 31;
}

// For example, capacity 31 with 10 channels on the other port gives "---" and then "1".."21". When
// the other port has the whole capacity, only "---" is left.
QStringList portChannelItems(int capacity, int otherPortCount)
{
    QStringList items{QStringLiteral("---")};
    for (int i = 1; i <= capacity - otherPortCount; ++i)
        items << QString::number(i);
    return items;
}

bool trunkIsReserve(int t, const std::array<int, 5> &res)
{
    for (int m = 1; m <= 5; ++m)
        if (m != t && res[size_t(m - 1)] == t)
            return true;
    return false;
}

// n must be 1..5. The result is in ascending trunk order after the leading 0. A Res of 0 or less
// means the trunk has no reserve.
QVector<int> reserveChoices(int n, const std::array<bool, 5> &used, const std::array<int, 5> &res,
                            const std::array<bool, 5> &trunkInMatrix)
{
    QVector<int> out{0};
    const int current = res[size_t(n - 1)];
    for (int r = 1; r <= 5; ++r) {
        if (r == n)
            continue;
        const size_t i = size_t(r - 1);
        const bool offered = used[i] && res[i] <= 0 && !trunkInMatrix[i] && !trunkIsReserve(r, res);
        // The current reserve is listed even when it no longer passes the test, so the present
        // value is always among the choices.
        if (offered || r == current)
            out << r;
    }
    return out;
}

ReserveCells fillReserveCells(const std::array<bool, 5> &used, const std::array<int, 5> &res)
{
    ReserveCells c;
    const QString none = QStringLiteral("---");
    for (int n = 1; n <= 5; ++n) {
        const size_t i = size_t(n - 1);
        if (!used[i]) {
            c.trunk[i] = none;
            c.reserve[i] = none;
            continue;
        }
        const int r = res[i];
        if (r <= 0) {
            // This keeps a "---" that an earlier trunk wrote when it named this trunk as its
            // reserve.
            if (c.trunk[i].isEmpty())
                c.trunk[i] = QString::number(n);
            c.reserve[i] = none;
        } else {
            c.trunk[i] = QString::number(n);
            if (r <= 5)
                c.trunk[size_t(r - 1)] = none;
            c.reserve[i] = QString::number(r);
        }
    }
    return c;
}

ReserveColours reserveColours(const ReserveCells &cells, bool noExchange, const QByteArray &reply)
{
    ReserveColours col;
    // With noExchange, every cell stays Neutral, because the enum's first value comes from the
    // zero-initialised arrays.
    if (noExchange)
        return col;
    for (size_t i = 0; i < 5; ++i) {
        if (cells.trunk[i] == QLatin1String("---"))
            continue;
        const int at = 5 + int(i);
        // Byte 5 + i of the reply is non-zero when trunk i + 1 has switched to its reserve; a
        // missing byte counts as not switched.
        const bool switched = at < reply.size() && reply.at(at) != 0;
        col.trunk[i] = switched ? CellColour::Alarm : CellColour::Normal;
        col.reserve[i] = switched ? CellColour::Normal : CellColour::Neutral;
    }
    return col;
}

CrossGrid crossGridFromComm(const std::array<int, 5> &comm, const std::array<bool, 5> &used)
{
    CrossGrid g{};
    for (int n = 1; n <= 5; ++n) {
        const int m = comm[size_t(n - 1)];
        // A pair is marked only when both trunks are in use and m is a different trunk in 1..5.
        if (m >= 1 && m <= 5 && m != n && used[size_t(n - 1)] && used[size_t(m - 1)])
            g[size_t(n - 1)][size_t(m - 1)] = true;
    }
    return g;
}

void crossGridToggle(CrossGrid &g, int n, int m, bool on)
{
    // Everything touching n or m is cleared first, so each trunk ends up in at most one pair, and
    // the grid stays symmetric.
    for (int i = 0; i < 5; ++i) {
        for (int t : {n - 1, m - 1}) {
            g[size_t(t)][size_t(i)] = false;
            g[size_t(i)][size_t(t)] = false;
        }
    }
    g[size_t(n - 1)][size_t(m - 1)] = on;
    g[size_t(m - 1)][size_t(n - 1)] = on;
}

std::array<int, 5> commFromCrossGrid(const CrossGrid &g)
{
    std::array<int, 5> comm{};
    // On a symmetric grid, this gives Comm n = m and Comm m = n.
    for (int n = 0; n < 5; ++n)
        for (int m = 0; m < 5; ++m)
            if (g[size_t(n)][size_t(m)]) {
                comm[size_t(n)] = m + 1;
                break;
            }
    return comm;
}

}   // namespace config
