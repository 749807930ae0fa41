#pragma once
#include <QString>
#include <QStringList>
#include <QVector>
#include <array>

// Rules of the crate settings editor and the reservation view that need no window:
// the windows and the tests call these.
namespace config {

// Usable channel capacity of a wide board (type 6 or 11) in slot c (1..16): 8, 16, 24 or
// 31 from the other three slots of its group of four, taken cyclically after c. A slot
// counts as free when it is empty or holds this board's extension marker of the matching
// position with Parent = c.
int wideBoardCapacity(int boardType, int slot, const std::array<int, 16> &sheet, const std::array<int, 16> &parent);

// Channel-count items of a two-port board's port: "---" then "1".."capacity - other".
QStringList portChannelItems(int capacity, int otherPortCount);

// The reserve trunks offered to trunk n (1..5): "---" first, then every other trunk r in
// use, without a reserve of its own, with no channels in the matrix and not already the
// reserve of another trunk; the current choice is always listed. Values: 0 = "---".
// trunkInMatrix[r-1]: the trunk's device carries channels.
QVector<int> reserveChoices(int n, const std::array<bool, 5> &used, const std::array<int, 5> &res,
                            const std::array<bool, 5> &trunkInMatrix);
// true when Res m = t for some trunk m != t.
bool trunkIsReserve(int t, const std::array<int, 5> &res);

// The reservation view's two columns ("Тракт", "Резерв") for trunks 1..5.
struct ReserveCells
{
    std::array<QString, 5> trunk;
    std::array<QString, 5> reserve;
};
ReserveCells fillReserveCells(const std::array<bool, 5> &used, const std::array<int, 5> &res);

enum class CellColour { Neutral, Alarm, Normal };
struct ReserveColours
{
    std::array<CellColour, 5> trunk{};
    std::array<CellColour, 5> reserve{};
};
// Colours from a reservation-state reply (command 156): data bytes 5..9 non-zero for a
// trunk switched to its reserve. noExchange: the last poll got no valid answer.
ReserveColours reserveColours(const ReserveCells &cells, bool noExchange, const QByteArray &reply);

// The 5 x 5 timeslot-0 cross-connect grid: checked[n-1][m-1] for column n, row m.
using CrossGrid = std::array<std::array<bool, 5>, 5>;
CrossGrid crossGridFromComm(const std::array<int, 5> &comm, const std::array<bool, 5> &used);
// Checking or clearing cell (n, m): clears rows and columns n and m, then sets (n, m)
// and (m, n) to the new state.
void crossGridToggle(CrossGrid &g, int n, int m, bool on);
// Comm n per column: the first checked row, 0 when none.
std::array<int, 5> commFromCrossGrid(const CrossGrid &g);

}   // namespace config
