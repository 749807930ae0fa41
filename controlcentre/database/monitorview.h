#pragma once
#include <QDateTime>
#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>
#include <array>
#include <functional>
#include <optional>

// What the monitoring has recorded, read for the command line (status, check, journal):
// the crates with their monitoring rows, the newest journal row of every trunk, and the
// journal itself. Reads only.
namespace vdb {

// One journal row with its six event codes (NULL read as -1) and values.
struct JournalEntry
{
    qint64 id = 0;
    QDateTime when;   // local time
    int krait = 0;
    QString serno, name;           // of the crate (empty when the crate was deleted)
    std::optional<int> trunk;      // none for the no-answer rows of a crate
    std::array<int, 6> events{};   // Sync, SSync, CSync, CRCSync, CRCTx, CRCRx
    std::array<qint64, 6> values{};
    bool hasEvent(int code) const;
};

// Short names of the six counters, in the order of JournalEntry::events.
const std::array<const char *, 6> &counterNames();   // "sync", "ssync", ...

struct TrunkView
{
    int trunk = 0;
    bool used = false;
    // A watched synchronisation (frame, multiframe, control channel, CRC-4 multiframe)
    // whose last polled counter is the lost mark 65535.
    bool lossOfSync = false;
    QStringList lostCounters;                // counterNames() of those
    std::optional<JournalEntry> lastEvent;   // newest journal row of the trunk
};

struct CrateView
{
    int krait = 0, net = 0;
    QString netName, serno, name;
    bool monitored = false;
    std::optional<QDateTime> lastAnswer;        // MonitorData.LastAnswer
    std::optional<JournalEntry> lastNoAnswer;   // newest no-answer row (event 6)
    std::array<TrunkView, 5> trunks;
    // The newest no-answer row came after the last answer (or there was none since).
    bool silent() const;
};

// Every crate, by network name and crate key; only the crate with serial number `serno`
// when it is given. Returns the error text, empty on success.
QString readCrateViews(QSqlDatabase &db, QVector<CrateView> *out, const QString &serno = QString());

// Journal rows of the crates `kraits` (all crates when empty) written between `from` and
// `to` (local times, both included, either may be open) in the order they were written.
// `each` returning false stops the reading. Returns the error text, empty on success.
struct JournalFilter
{
    std::optional<QDateTime> from, to;
    QVector<int> kraits;
};
QString readJournal(QSqlDatabase &db, const JournalFilter &filter,
                    const std::function<bool(const JournalEntry &)> &each);

// Event names of the Events table by code.
QString readEventNames(QSqlDatabase &db, QHash<int, QString> *out);

}   // namespace vdb
