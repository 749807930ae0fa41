#pragma once
#include <QSqlDatabase>
#include <QString>
#include <QVector>
#include <array>

// The rows the channel matrix works on: the crate's boards and trunks, its kits, its
// planned counts (Briges) and connections (Commutator). Loading reads them in one go;
// saving replaces the crate's Briges and Commutator rows in one transaction.
namespace vdb {

struct MatrixKitRow
{
    int board = 0;      // 1..16
    int complect = 0;   // 1..8
    int type = 0;       // Complects.Type
    int channelCount = 0;
    QString typeName;   // short name of the kit type
    bool signalling = false;
};

struct MatrixCrate
{
    int krait = 0;
    QString serNo;
    QString name;
    int matrixState = 0;
    std::array<int, 16> sheet{};
    std::array<QString, 16> shortName;
    std::array<int, 16> capacity{};   // kit count of the slot's board type (0 for none)
    std::array<bool, 5> used{};
    std::array<bool, 5> data16{};
    std::array<bool, 5> ctrlUsed{};
    std::array<int, 5> ctrlChannel{};
    std::array<int, 5> reserve{};   // Res n: 0 = none, 1..5 = that trunk
    QVector<MatrixKitRow> kits;     // boards 1..16, by board and kit
    // Trunk t (1..5) is the reserve of another trunk.
    bool trunkIsReserve(int t) const;
};

// One Commutator row: own position 1-based (Device 17 = trunks, Complect = trunk number),
// link 0-based device index, kit index and channel index.
struct CommutatorRow
{
    int device = 0, complect = 0, channel = 0;
    int deviceLink = -1, complLink = -1, channelLink = -1;
};

struct BrigeRow
{
    int deviceFrom = 0, deviceTo = 0, channelCount = 0;
};

// Crate key of a serial number; 0 when no crate has it. *error gets an engine error.
int kraitBySerial(QSqlDatabase &db, const QString &serial, QString *error = nullptr);

// Reads the crate, its kits, planned counts and connections. Returns the error text
// (empty on success; "no crate" when the key is unknown).
QString loadMatrixCrate(QSqlDatabase &db, int krait, MatrixCrate *crate, QVector<BrigeRow> *bridges,
                        QVector<CommutatorRow> *connections);

// Replaces the crate's Briges and Commutator rows in one transaction (the write lock
// taken up front). MatrixState follows the saved matrix: when the rows differ from those
// stored (planned counts above 0 and connections, compared as sets) it becomes
// stateWhenChanged (when >= 0); saving the same matrix again leaves it as it is, so a
// written matrix (2) stays written. *changed tells whether the rows differed. Returns the
// error text; on an error nothing is changed.
QString saveMatrix(QSqlDatabase &db, int krait, const QVector<BrigeRow> &bridges,
                   const QVector<CommutatorRow> &connections, int stateWhenChanged = -1, bool *changed = nullptr);

// Kraits.MatrixState of a crate (0 for NULL or an unknown crate).
int matrixState(QSqlDatabase &db, int krait, QString *error = nullptr);

}   // namespace vdb
