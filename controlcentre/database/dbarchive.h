#pragma once
#include <QString>
#include <functional>

// The database archive: every file of the database folder in one zip file under its bare
// name, and back. The archive window, the tests and the command line call these; none of
// them asks or shows anything.
namespace vdb {

struct ArchiveProgress
{
    // The file being worked on, its share done and the whole job's share done (percent).
    std::function<void(const QString &file, int filePercent, int totalPercent)> step;
    // A stretch of work without steps begins (true) or ends (false): writing the archive
    // out on its close.
    std::function<void(bool)> busy;
};

struct ArchiveResult
{
    bool ok = false;
    bool inUse = false;   // a restore refused: a control centre has the database open
    QString error;
};

// Zips every file of dataFolder (links followed; a link that leads to no file is an
// error) into zipPath. A database goes in as a consistent copy taken with SQLite's online
// backup, without its -wal/-shm files and its lock. An existing file of that name is
// replaced only by a complete archive.
ArchiveResult saveDatabaseArchive(const QString &dataFolder, const QString &zipPath,
                                  const ArchiveProgress &progress = {});

// Restores dataFolder from zipPath, all or nothing. Refused while a control centre holds
// the database's lock; the lock is held for the whole restore. Every entry name must be a
// bare file name; every entry is unpacked with its checksum checked; an entry that is a
// database (the system's database under its own name, or any SQLite file) must pass
// SQLite's integrity check, and the system's database must have the system's tables. Only
// then are the files put in place, each with one rename, the old ones kept until all are
// in; a failure puts the old ones back. A database being replaced is checkpointed first,
// so that no -wal/-shm of an old file is ever left beside a new one; -wal/-shm/-journal
// entries of the archive and lock files are not restored.
ArchiveResult restoreDatabaseArchive(const QString &dataFolder, const QString &zipPath,
                                     const ArchiveProgress &progress = {});

// The steps of a restore after the archive has been read, in order. Tests make each one
// fail in turn (the function returns true to fail the step for that file).
enum class RestoreStep { Unpack, Check, Checkpoint, KeepOld, PutInPlace, Finish };
void setRestoreFaultForTests(std::function<bool(RestoreStep step, const QString &name)> fault);

}   // namespace vdb
