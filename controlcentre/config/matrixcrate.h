#pragma once
#include "config/matrixmodel.h"
#include "database/matrixstore.h"

#include <QVector>

// Between the matrix model and the crate's rows: which devices a crate shows, how its
// boards, kits and trunks describe the devices, and the rows a save writes.
namespace matrix {

struct LoadResult
{
    QVector<int> visible;   // device indexes in display order: boards, then trunks
    int dropped = 0;        // connections removed because a channel cannot carry them
};

// Kit label of a type-10 board by kit number 1..8 ("1", "1.2", "2", ...).
QString twinName(int complect);

// Rebuilds the whole model for the crate: every device is reset, the visible ones are
// described from the crate, then the stored connections and planned counts are loaded and
// every connection a channel can no longer carry is dropped (see LoadResult::dropped).
LoadResult loadCrate(MatrixModel &m, const vdb::MatrixCrate &crate, const QVector<vdb::BrigeRow> &bridges,
                     const QVector<vdb::CommutatorRow> &connections);

// The rows that describe the model: every planned count above 0 in both directions, every
// connected channel at both ends.
void saveRows(const MatrixModel &m, QVector<vdb::BrigeRow> *bridges, QVector<vdb::CommutatorRow> *connections);

// The cross-connect image of the crate as its stored rows describe it: what a write sends
// and what "velctl image matrix" prints. *dropped gets the stored connections the crate
// cannot carry (left out). Returns the error text.
QString storedImage(QSqlDatabase &db, int krait, QVector<quint16> *image, vdb::MatrixCrate *crate = nullptr,
                    int *dropped = nullptr);

// Every planned pair of the visible devices has exactly its planned connections.
// *anyPlanned tells whether some pair was planned at all.
bool isComplete(const MatrixModel &m, const QVector<int> &visible, bool *anyPlanned = nullptr);

}   // namespace matrix
