#pragma once
#include <QSqlDatabase>
#include <QString>
#include <QVector>
#include <array>

// One crate's rows of Kraits, Complects and Synch as plain values: what the settings image
// is built from and what its read-back gives back. NULL fields read as 0 / false.
namespace vdb {

struct KraitSettingsRow
{
    int krait = 0;
    QString serNo;
    QString name;
    std::array<bool, 5> used{}, mode{}, err{}, sErr{}, cErr{}, data16ch{}, ctrlUsed{}, crc4En{}, crc4Err{};
    std::array<int, 5> ctrlChannel{}, res{}, comm{};
    std::array<int, 16> sheet{};
    std::array<bool, 16> filter{};
};

struct KitRow
{
    int board = 0;
    int complect = 0;
    int daStrength = 0;
    int adStrength = 0;
    int type = 0;
    bool errOut = false;
    int channelCount = 0;
    int interface = 0;
    bool mode = false;   // true: synchronous
    bool sendDtr = false;
    int loopMode = 0;
    bool loopLL = false;
    bool loopRL = false;
    int cstMode = 0;
    bool txcInv = false;
    bool rxcInv = false;
    int bitRate = 0;
    int stopBit = 0;
    int parity = 0;
    int streamCtrl = 0;
    int bitCount = 0;
};

struct SynchRow
{
    int orderLaw = 0;
    int source = 0;
};

struct CrateSettingsRows
{
    KraitSettingsRow krait;
    QVector<KitRow> kits;      // ascending (Board, Complect)
    QVector<SynchRow> synch;   // ascending OrderLaw
};

// Reads the rows of the crate with this serial number. Returns the error text: empty on
// success, "unknown serial ..." when no crate has it, or the engine's error.
QString loadCrateSettings(QSqlDatabase &db, const QString &serial, CrateSettingsRows *out);
// The same by the crate's key.
QString loadCrateSettings(QSqlDatabase &db, int krait, CrateSettingsRows *out);

// The crate row fields a configuration read-back takes over from the crate.
struct ReadBackRow
{
    std::array<bool, 5> used{}, mode{}, err{}, sErr{}, cErr{}, data16ch{}, crc4En{}, crc4Err{};
    // The image carries CErr n only while trunk n has a control channel; where it has none
    // the stored CErr n is kept.
    std::array<bool, 5> cErrKnown{true, true, true, true, true};
    std::array<int, 16> sheet{};
    std::array<bool, 16> filter{};
};

// The fields of a crate row that a read-back takes over, as the row holds them now.
ReadBackRow readBackFields(const KraitSettingsRow &row);

// Stores a read-back into the crate row (key krait) in one transaction and clears its
// "selected" mark. Returns the error text (empty on success).
QString storeReadBack(QSqlDatabase &db, int krait, const ReadBackRow &row);

// Ethernet parameters of a crate row.
QString storeEthernet(QSqlDatabase &db, int krait, const QString &ip, int port, const QString &gate,
                      const QString &mask);

// Queries of the crate settings editor.
// Kits that use line signalling and are connected to trunk n (1..5) of the crate; -1 on error.
qint64 signallingKitsOnTrunk(QSqlDatabase &db, int krait, int trunk);
// Free channels (0-based) of trunk n of the crate in the matrix, in the order returned.
QVector<int> freeTrunkChannels(QSqlDatabase &db, int krait, int trunk);
// ChannelCount of a kit row (0 when none).
int kitChannelCount(QSqlDatabase &db, int krait, int board, int complect);
// Comm1..Comm5 of the crate. Returns the error text.
QString storeComm(QSqlDatabase &db, int krait, const std::array<int, 5> &comm);
// Key of the crate with this serial number, 0 when none.
int kraitBySerial(QSqlDatabase &db, const QString &serial);

}   // namespace vdb
