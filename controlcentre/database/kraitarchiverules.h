#pragma once
#include "database/kraitarchive.h"

#include <QSqlDatabase>
#include <QString>
#include <QVector>

// The data rules an imported crate must keep: the same rules the crate list, the boards
// window and the settings and matrix editors apply to what the operator types, so that an
// archive cannot bring in what no editor would have let through.
namespace kraitarchive {

// Rows a crate can hold at most.
inline constexpr int maxCommutatorRows = 16 * 8 * 32 + 5 * 32;   // every channel of every device
inline constexpr int maxBrigeRows = 21 * 21;                     // every pair of devices
inline constexpr int maxSynchRows = 8;                           // the settings image's list

// tables: the five tables of tableNames(), in that order, already checked against the
// schema (columns present, values of the columns' kinds). Board and kit types are looked
// up in the database's reference tables. Returns the first fault as a text that names the
// table, the field and the value; empty when every value keeps the rules.
QString checkDataRules(QSqlDatabase &db, const QVector<Table> &tables);

}   // namespace kraitarchive
