#include "database/databaselock.h"

#include "database/database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vdb {

namespace {
QString systemError(const QString &path, int code)
{
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(code)));
}
}   // namespace

QString DatabaseLock::lockPathFor(const QString &databaseFile)
{
    return databaseFile + QStringLiteral(".lock");
}

DatabaseLock::DatabaseLock(const QString &databaseFile)
    : m_path(lockPathFor(databaseFile.isEmpty() ? vdb::databaseFile() : databaseFile))
{}

DatabaseLock::~DatabaseLock()
{
    unlock();
}

DatabaseLock::Outcome DatabaseLock::tryLock()
{
    if (m_fd >= 0)
        return Taken;
    m_error.clear();
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder)) {
        m_error = QStringLiteral("не удалось создать папку %1").arg(QDir::toNativeSeparators(folder));
        return Failed;
    }
    const QByteArray name = QFile::encodeName(m_path);
    int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
        // A new file: every user of the machine may lock it (the creation mask would
        // otherwise take the write bits of the others).
        ::fchmod(fd, 0666);
    } else if (errno == EEXIST) {
        fd = ::open(name.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        m_error = systemError(m_path, errno);
        return Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK)
            return Busy;
        m_error = systemError(m_path, e);
        return Failed;
    }
    // The holder's process number, for whoever looks at the file.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) < 0) {
        // Only informative; the lock itself is what counts.
    }
    m_fd = fd;
    return Taken;
}

DatabaseLock::Outcome DatabaseLock::probe(const QString &databaseFile, QString *error)
{
    const QString path = lockPathFor(databaseFile.isEmpty() ? vdb::databaseFile() : databaseFile);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return Taken;   // whoever holds the lock has the file
        if (error)
            *error = systemError(path, errno);
        return Failed;
    }
    Outcome out = Taken;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            out = Busy;
        } else {
            out = Failed;
            if (error)
                *error = systemError(path, errno);
        }
    }
    ::close(fd);   // also drops the lock taken for the test
    return out;
}

void DatabaseLock::unlock()
{
    if (m_fd < 0)
        return;
    // The file stays: removing it would let a program that has just opened it lock a file
    // that no longer has a name.
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

}   // namespace vdb
