#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>

// The state reply of a crate (Command::State): five trunk records of 17 bytes, and the
// rules that turn two consecutive records of a trunk into journal events.
namespace devicelink {

// Event codes of the journal (the numbers are those of its rows).
enum class JournalEvent : int {
    None = -1,
    Grew = 0,
    Lost = 1,
    Restored = 2,
    Started = 3,
    Reset = 5,
    NoAnswer = 6,
};

constexpr quint16 CounterLost = 0xFFFF;
constexpr int TrunkRecordSize = 17;
constexpr int TrunkCount = 5;

// The six counters in the order they have everywhere below (records, MonitorData,
// journal columns).
enum class Counter { Sync, SSync, CSync, CRCSync, CRCTx, CRCRx };
constexpr int CounterCount = 6;

// One value per counter, indexed by the counter or by its position.
template <class T>
struct PerCounter : std::array<T, CounterCount>
{
    using std::array<T, CounterCount>::operator[];
    T &operator[](Counter c) { return (*this)[size_t(c)]; }
    const T &operator[](Counter c) const { return (*this)[size_t(c)]; }
};

struct TrunkRecord
{
    quint32 seconds = 0;
    PerCounter<quint16> counters{};
    quint8 source = 0;
};

// Record of trunk n (1..5) from the data part of a state reply; a data part too short
// for it gives a record of zeros and ok = false.
TrunkRecord decodeTrunkRecord(const QByteArray &data, int trunk, bool *ok = nullptr);
// The inverse, for the simulator side of tests and benchmarks.
QByteArray encodeTrunkRecord(const TrunkRecord &r);

// Name of a synchronisation source code.
QString syncSourceName(int code);

// What the crate row asks to watch on one trunk.
struct TrunkWatch
{
    bool err = false;    // frame sync
    bool serr = false;   // multiframe sync
    bool cerr = false;   // control channel
    bool crc4En = false;
    bool crc4Err = false;
};

struct TrunkEvents
{
    PerCounter<JournalEvent> events = noEvents();
    PerCounter<int> values{};   // journal values
    bool any() const;           // at least one event
    bool alarming() const;      // at least one Grew or Lost
    // The events as the journal's numbers (None is -1).
    std::array<int, CounterCount> codes() const;

private:
    static PerCounter<JournalEvent> noEvents();
};

// Whether a journal row with these six events alerts the operator: a counter grew, a
// sync was lost, or the crate fell silent (the rows the monitoring cycle alarms for).
bool journalRowAlarms(const std::array<int, CounterCount> &events);

// Compares the stored counters of a trunk with the new ones. stored holds the
// MonitorData values (-1 after a start, which compares as "not above 0").
TrunkEvents classifyTrunk(const TrunkWatch &watch, const std::array<int, CounterCount> &stored, const TrunkRecord &now);

// Journal date: days since 30 December 1899, time of day as the fraction.
double journalDate(const QDateTime &t = QDateTime::currentDateTime());

}   // namespace devicelink
