#pragma once
#include "database/monitorview.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

// Texts of the monitoring records for velctl status, check and journal.
namespace velctl {

// Local time with its offset from UTC, ISO 8601: "2024-05-01T10:00:00.250+03:00".
QString isoTime(const QDateTime &t);
// Local time for people: "2024-05-01 10:00:00".
QString plainTime(const QDateTime &t);

// What a journal row says: the event name when all six codes agree (start, reset, no
// answer), else "sync: <name> 7, crcrx: <name> 3" for every counter with an event.
QString describeEntry(const vdb::JournalEntry &e, const QHash<int, QString> &names);

// {"id", "time", "serial", "crate", "trunk", "events": {"sync": {"code", "name", "value"}, ...}}
// (only the counters with an event; "trunk" null for the no-answer rows).
QJsonObject entryJson(const vdb::JournalEntry &e, const QHash<int, QString> &names);

// Values of date options: "YYYY-MM-DD" (the day's start, or its end when endOfDay) or
// "YYYY-MM-DDThh:mm[:ss]" (also with a blank), local time. Invalid when unreadable.
QDateTime parseWhen(const QString &text, bool endOfDay);

// Opens the program folder's database, reads the journal's event names and the crates
// (only the one with serial number `serno` when given) and closes it again. Returns the
// error text, empty on success.
QString readMonitorRecords(QVector<vdb::CrateView> *crates, QHash<int, QString> *names,
                           const QString &serno = QString());

}   // namespace velctl
