#pragma once
#include "database/databaselock.h"

#include <QString>

namespace shell {

// With the SQLite database: one control centre per database, for every user of the
// machine: the lock beside the database file (vdb::DatabaseLock). Control centres of
// other program folders, each with its own database, run side by side.
// With the database on a PostgreSQL server, which every station shares: one control
// centre per station, i.e. per user and machine, whatever program folder or database it
// uses: the lock beside stationFile() in the user's runtime folder.
// The lock of a crashed instance goes with its process.
class SingleInstance
{
public:
    using Outcome = vdb::DatabaseLock::Outcome;

    // databaseFile: the SQLite database guarded (empty = the database of the program
    // folder, or the station when "program.ini" names a server).
    explicit SingleInstance(const QString &databaseFile = QString());
    // "<runtime folder>/veltras-station": what the lock guards on a server.
    static QString stationFile();

    // Taken when this process now holds the lock (or held it already), Busy when another
    // control centre (or a restore) has the database, Failed when the lock could not be
    // checked (errorText() says why).
    Outcome take();
    bool tryLock() { return take() == Outcome::Taken; }
    bool isLocked() const { return m_lock.isLocked(); }
    QString lockPath() const { return m_lock.lockPath(); }
    QString errorText() const { return m_lock.errorText(); }

    // The messages of the two refusals.
    static QString busyText();
    static QString busyCaption();
    static QString failedText(const QString &error);

private:
    vdb::DatabaseLock m_lock;
};

}   // namespace shell
