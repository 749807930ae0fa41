#pragma once
#include <QString>

// The lock beside a database file ("ZidiViz_1.db.lock"): whoever works with the database
// file itself (a running control centre, a restore from an archive) holds it. The lock is
// an advisory lock on that file taken through the system, so it is shared by every user of
// the machine and vanishes with the process that held it: a crashed program leaves
// nothing to clean up. The file itself stays; it is created readable and writable for all,
// so that another user's program can lock it too.
namespace vdb {

class DatabaseLock
{
public:
    enum Outcome {
        Taken,   // this object holds the lock now
        Busy,    // another program holds it
        Failed   // the lock could not be checked (no access to the folder or file, ...)
    };

    // databaseFile: the database the lock stands beside; empty = databaseFile().
    explicit DatabaseLock(const QString &databaseFile = QString());
    ~DatabaseLock();
    DatabaseLock(const DatabaseLock &) = delete;
    DatabaseLock &operator=(const DatabaseLock &) = delete;

    // Tries once, without waiting. The folder of the database is created when missing.
    Outcome tryLock();
    void unlock();
    bool isLocked() const { return m_fd >= 0; }

    QString lockPath() const { return m_path; }
    // For Failed: what went wrong, for the operator.
    QString errorText() const { return m_error; }

    // Whether someone holds the lock, without creating the lock file: Taken (here: free,
    // nobody holds it), Busy or Failed.
    static Outcome probe(const QString &databaseFile = QString(), QString *error = nullptr);

    // The name of the lock file of a database file ("<file>.lock").
    static QString lockPathFor(const QString &databaseFile);

private:
    QString m_path;
    QString m_error;
    int m_fd = -1;
};

}   // namespace vdb
