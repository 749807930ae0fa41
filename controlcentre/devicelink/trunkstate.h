#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>

// The state reply of a crate (reply 0x88): five trunk records of 17 bytes, and the rules
// that turn two consecutive records of a trunk into journal events.

// Event codes of the journal.
enum TJournalEvent : int {
    evNone = -1,
    evGrew = 0,
    evLost = 1,
    evRestored = 2,
    evStarted = 3,
    evReset = 5,
    evNoAnswer = 6,
};

constexpr quint16 CounterLost = 0xFFFF;
constexpr int TrunkRecordSize = 17;
constexpr int TrunkCount = 5;

// Order of the six counters everywhere below (records, MonitorData, journal columns).
enum TCounter { cSync, cSSync, cCSync, cCRCSync, cCRCTx, cCRCRx, CounterCount };

struct TTrunkRecord
{
    quint32 seconds = 0;
    std::array<quint16, CounterCount> counters{};
    quint8 source = 0;
};

// Record of trunk n (1..5) from the data part of a 0x88 reply; a data part too short for
// it gives a record of zeros and ok = false.
TTrunkRecord decodeTrunkRecord(const QByteArray &data, int trunk, bool *ok = nullptr);
// The inverse, for the simulator side of tests and benchmarks.
QByteArray encodeTrunkRecord(const TTrunkRecord &r);

// Name of a synchronisation source code.
QString syncSourceName(int code);

// What the crate row asks to watch on one trunk.
struct TTrunkWatch
{
    bool err = false;    // frame sync
    bool serr = false;   // multiframe sync
    bool cerr = false;   // control channel
    bool crc4En = false;
    bool crc4Err = false;
};

struct TTrunkEvents
{
    std::array<int, CounterCount> events{evNone, evNone, evNone, evNone, evNone, evNone};
    std::array<int, CounterCount> values{};   // journal values
    bool any() const;                         // at least one event >= 0
    bool alarming() const;                    // at least one event 0 or 1
};

// Whether a journal row with these six events alerts the operator: a counter grew, a
// sync was lost, or the crate fell silent (the rows the monitoring cycle alarms for).
bool journalRowAlarms(const std::array<int, CounterCount> &events);

// Compares the stored counters of a trunk with the new ones. stored holds the
// MonitorData values (-1 after a start, which compares as "not above 0").
TTrunkEvents classifyTrunk(const TTrunkWatch &watch, const std::array<int, CounterCount> &stored,
                           const TTrunkRecord &now);

// Journal date: days since 30 December 1899, time of day as the fraction.
double journalDate(const QDateTime &t = QDateTime::currentDateTime());
