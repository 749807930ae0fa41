#pragma once
// One simulated crate: its state (serial number, trunks and counters, loopback, kits
// under test, stored files, settings image) and the answer it gives to each request.
// No input or output here: the network (simulator.cpp) hands requests in and sends the
// replies out, and applies the faults that concern the wire (lost, garbled, foreign,
// delayed replies, a silent crate).
#include "crateproto/codes.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

class QRandomGenerator;

namespace cratesim {

// The six counters of a trunk record, in record order.
enum Counter { Sync, SSync, CSync, CRCSync, CRCTx, CRCRx, CounterCount };

constexpr quint16 CounterLost = 0xFFFF;
constexpr quint16 NoLoop = 0xFFFF;
constexpr int TrunkCount = 5;
constexpr int SettingsImageSize = 1024;
constexpr quint32 SettingsReadAddress = 0x10000;

// Counter names as the control lines and the scenario spell them.
QStringList counterNames();
int counterByName(const QString &name);   // -1 when unknown

struct Request
{
    quint8 command = 0;
    quint32 packetNumber = 0;
    QByteArray destination;
    QByteArray source;
    QByteArray data;
};

struct Reply
{
    quint8 command = 0;
    QByteArray data;
};

struct StoredFile
{
    int kind = 0;
    quint32 address = 0;
    QByteArray data;
    quint16 headerChecksum = 0;   // the sum announced by the transfer header
    bool checksumOk = false;      // false: the crate answered BadFileChecksum and kept nothing
    QDateTime received;
};

struct ResetRecord
{
    QByteArray mask;   // five characters '0'/'1', trunk 1 first
    QDateTime when;
};

struct EthernetSettings
{
    quint8 ip[4] = {};
    quint8 gateway[4] = {};
    quint8 mask[4] = {};
    quint16 port = 0;
    QString ipText() const;
    QString gatewayText() const;
    QString maskText() const;
};

struct KitKeys
{
    int kit = 0;
    quint8 keys = 0;
};

// Faults that a crate shows on command. Percentages are 0..100; the draws come from
// the simulator's seeded generator, so a test sees the same sequence every run.
struct Faults
{
    bool silent = false;       // answers nothing at all
    int losePercent = 0;       // the request is carried out, the reply is lost
    int garblePercent = 0;     // the reply arrives with a wrong checksum
    int foreignPercent = 0;    // the reply names another crate as its source
    int truncatePercent = 0;   // the reply stops part-way
    int oversizePercent = 0;   // the reply comes padded to a 400-byte datagram
    QByteArray foreignSerial = "999999";
    int delayMs = 0;   // every reply leaves this much later
    // Error replies instead of carrying the request out.
    int errorCode = 0;       // an ErrorCode; 0 = off
    int errorCommand = -1;   // only this command, -1 = any
    int errorCount = 0;      // replies still to spoil; -1 = every one
    // Block transfers.
    int resendPercent = 0;              // a received block is taken as damaged and asked again
    QList<QPair<int, int>> askBlocks;   // one-shot: after block .first ask for .second
    int shortReadBytes = 0;             // > 0: read-back blocks carry only this many data bytes
    // Random synchronisation loss of a used trunk at a state poll.
    int syncLossPercent = 0;
    int syncLossPolls = 2;   // how many polls a loss lasts

    bool any() const;
};

struct Trunk
{
    bool used = true;
    quint16 counters[CounterCount] = {};
    QList<quint16> script[CounterCount];   // values handed out at the next polls, in order
    quint16 grow[CounterCount] = {};       // added at every poll
    qint64 tickStartMs = 0;                // running time = (now - start) / 1000
    int lossPollsLeft = 0;                 // a random loss in progress
    quint16 syncBeforeLoss = 0;
    bool reserveForced = false;   // reported as switched to its reserve
};

// Everything a test may want to look at afterwards.
struct CrateLog
{
    // The latest requests (a long demo run keeps only the last RequestsKept) and the
    // number received of each command since the log was cleared.
    static constexpr int RequestsKept = 20000;
    QList<Request> requests;
    QHash<int, int> commandCounts;
    int requestTotal = 0;
    QList<StoredFile> files;   // accepted and rejected, in order
    QList<ResetRecord> resets;
    QList<quint16> loopsSet;            // positions set by Command::SetLoop
    QList<EthernetSettings> ethernet;   // Command::Ethernet writes
    QList<QByteArray> factoryNumbers;   // Command::FactoryNumber writes
    QList<KitKeys> keysWritten;         // Command::Keys
    QList<QByteArray> boardTests;       // the six bytes of every Command::BoardTest
};

// Context of the network a request arrives through.
struct RouteInfo
{
    QStringList hops;   // serial numbers from the entry crate to this one
};

class Crate
{
public:
    Crate();

    QByteArray serial;
    QString name;
    int syncSource = 0;   // 0..4 trunks, 5 external, 6 ШОТ, 8..15 internal
    Trunk trunks[TrunkCount];
    quint16 loop = NoLoop;
    QByteArray settingsImage;   // what the read-back at 0x10000 returns
    Faults faults;
    CrateLog log;

    // Kit test state.
    QList<int> kitsInTest;
    QHash<int, quint8> keys;
    QHash<int, quint8> sensorsOverride;
    // Line-board test: per kit status byte, error count and growth per poll.
    quint8 boardStatus[4] = {};
    quint32 boardErrors[4] = {};
    quint32 boardErrorGrow[4] = {};
    // Channel log.
    bool logActive = false;
    quint16 logChannel = 0;
    qint64 logStartMs = 0;
    quint32 logLastStamp = 0;
    // Scripted answers to the log polls, one per poll, in order: a record reply (the
    // echo of LogPoll) or a TrunkLost reply. While scripted, polls past the script's end
    // get a record reply without records instead of random changes.
    struct LogAnswer
    {
        quint8 command = crateproto::code(crateproto::Command::LogPoll);
        QByteArray data;   // records: 8 bytes each; TrunkLost: the 4-byte stamp
    };
    bool logScripted = false;
    QList<LogAnswer> logScript;

    // The default settings image of a crate nobody has configured yet.
    static QByteArray defaultSettingsImage();

    // Answers one request addressed to this crate (after the network routed it and
    // the error fault did not take it). No value: the crate sends nothing.
    std::optional<Reply> handle(const Request &req, const RouteInfo &route, QRandomGenerator &rng, qint64 nowMs);

    // The latest accepted file of a kind, or null.
    const StoredFile *latestFile(int kind) const;
    quint32 runningTime(int trunk, qint64 nowMs) const;
    void setRunningTime(int trunk, quint32 seconds, qint64 nowMs);
    bool trunkLost(int trunk) const { return trunks[trunk].counters[Sync] == CounterLost; }
    // The source byte the state reply carries (internal generator while the trunk the
    // crate takes its clock from has lost synchronisation).
    quint8 reportedSyncSource() const;
    bool switchedToReserve(int trunk) const;

    static Reply error(crateproto::ErrorCode code);

private:
    struct Transfer
    {
        bool open = false;
        bool done = false;       // the whole file was accepted (answers a repeated last block)
        bool rejected = false;   // a checksum failure was recorded for this transfer
        quint32 address = 0;
        quint8 kind = 0;
        quint16 checksum = 0;
        QMap<int, QByteArray> blocks;
        int lastBlock = -1;
    };
    struct ReadSession
    {
        bool open = false;
        QByteArray area;
    };

    Reply statePoll(QRandomGenerator &rng, qint64 nowMs);
    void advanceTrunk(int t, QRandomGenerator &rng);
    Reply reset(const QByteArray &mask, qint64 nowMs);
    Reply writeHeader(const QByteArray &d);
    Reply writeBlock(crateproto::Command cmd, const QByteArray &d, QRandomGenerator &rng);
    Reply readHeader(const QByteArray &d);
    Reply readBlock(const QByteArray &d);
    Reply channelLogPoll(QRandomGenerator &rng, qint64 nowMs);
    Reply boardTest(const QByteArray &d);
    Reply reservation() const;
    QByteArray areaFor(quint32 address, int kind, quint32 length) const;

    Transfer m_transfer;
    ReadSession m_read;
};

}   // namespace cratesim
