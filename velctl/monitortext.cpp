/*
 * Turns journal rows from the program database into text and JSON for command output, and parses
 * date options. readMonitorRecords fills the event-name table and crate list, then closes the
 * database. describeEntry and entryJson then use that table to label event codes.
 */
#include "velctl/monitortext.h"
#include "velctl/command.h"

#include "database/database.h"

#include <QJsonArray>
#include <QSqlDatabase>
#include <QTimeZone>

namespace velctl {

QString isoTime(const QDateTime &t)
{
    // Converting to a fixed offset equal to the current one keeps the wall-clock time but makes
    // the offset part of the value, so the ISO text ends with it.
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString plainTime(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString describeEntry(const vdb::JournalEntry &e, const QHash<int, QString> &names)
{
    auto name = [&names](int code) { return names.value(code, QStringLiteral("event %1").arg(code)); };
    // If all six codes are equal and not negative, the whole row is named once. If all six are
    // negative, every counter is skipped below and the result is empty.
    if (std::all_of(e.events.begin(), e.events.end(), [&e](int c) { return c == e.events[0]; }) && e.events[0] >= 0)
        return name(e.events[0]);
    QStringList parts;
    for (int c = 0; c < 6; ++c) {
        if (e.events[c] < 0)
            continue;
        QString part = QLatin1String(vdb::counterNames()[c]) + QStringLiteral(": ") + name(e.events[c]);
        // Values of 65535 or more are left out of the text, while entryJson still reports them.
        if (e.values[c] < 65535)
            part += QLatin1Char(' ') + QString::number(e.values[c]);
        parts << part;
    }
    return parts.join(QStringLiteral(", "));
}

QJsonObject entryJson(const vdb::JournalEntry &e, const QHash<int, QString> &names)
{
    QJsonObject events;
    for (int c = 0; c < 6; ++c) {
        // A negative code means the counter has no event, so the counter gets no key.
        if (e.events[c] < 0)
            continue;
        events.insert(QLatin1String(vdb::counterNames()[c]),
                      QJsonObject{{QStringLiteral("code"), e.events[c]},
                                  {QStringLiteral("name"), names.value(e.events[c])},
                                  {QStringLiteral("value"), e.values[c]}});
    }
    return QJsonObject{{QStringLiteral("id"), e.id},
                       {QStringLiteral("time"), isoTime(e.when)},
                       {QStringLiteral("serial"), e.serno},
                       {QStringLiteral("crate"), e.name},
                       {QStringLiteral("trunk"), e.trunk ? QJsonValue(*e.trunk) : QJsonValue(QJsonValue::Null)},
                       {QStringLiteral("events"), events}};
}

QString readMonitorRecords(QVector<vdb::CrateView> *crates, QHash<int, QString> *names, const QString &serno)
{
    QString err = openProgramDatabase();
    if (!err.isEmpty())
        return err;
    {
        // The inner block drops this handle before closeDatabase runs, so the connection is no
        // longer in use when it is closed.
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("velctl"));
        err = vdb::readEventNames(db, names);
        // Crates are read only when the names were read, so the first error is the one returned.
        if (err.isEmpty())
            err = vdb::readCrateViews(db, crates, serno);
    }
    vdb::closeDatabase(QStringLiteral("velctl"));
    return err;
}

QDateTime parseWhen(const QString &text, bool endOfDay)
{
    const QDate day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (day.isValid())
        return endOfDay ? QDateTime(day, QTime(23, 59, 59, 999)) : QDateTime(day, QTime(0, 0));
    QString t = text;
    // A blank becomes 'T' so both spellings match the same formats, and the format with seconds is
    // tried first.
    t.replace(QLatin1Char(' '), QLatin1Char('T'));
    for (const char *format : {"yyyy-MM-ddThh:mm:ss", "yyyy-MM-ddThh:mm"}) {
        const QDateTime at = QDateTime::fromString(t, QLatin1String(format));
        if (at.isValid())
            return at;
    }
    return QDateTime();
}

}   // namespace velctl
