#include "database/dbarchive.h"

#include "database/database.h"
#include "database/databaselock.h"
#include "database/ziparchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>
#include <unistd.h>
#include <sqlite3.h>

namespace vdb {

namespace {

std::function<bool(RestoreStep, const QString &)> g_fault;

bool injected(RestoreStep step, const QString &name)
{
    return g_fault && g_fault(step, name);
}

QString injectedText(const QString &name)
{
    return QStringLiteral("injected failure: ") + name;
}

int percent(qint64 part, qint64 whole)
{
    if (whole <= 0)
        return part > 0 ? 100 : 0;
    return int(qBound(qint64(0), part * 100 / whole, qint64(100)));
}

// A name the archive may hold for a file of the database folder: a bare file name.
bool isBareFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20)
            return false;
    return true;
}

QString databaseFileName()
{
    return QFileInfo(databaseFile()).fileName();
}

bool renameFile(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// The progress callbacks, each optional.
struct Reporter
{
    const ArchiveProgress &progress;
    void step(const QString &file, int filePercent, int totalPercent) const
    {
        if (progress.step)
            progress.step(file, filePercent, totalPercent);
    }
    void busy(bool on) const
    {
        if (progress.busy)
            progress.busy(on);
    }
};

}   // namespace

void setRestoreFaultForTests(std::function<bool(RestoreStep, const QString &)> fault)
{
    g_fault = std::move(fault);
}

ArchiveResult saveDatabaseArchive(const QString &dataFolder, const QString &zipPath, const ArchiveProgress &progress)
{
    ArchiveResult result;
    QString err;
    const Reporter report{progress};
    const auto step = [&report](const QString &f, int a, int b) { report.step(f, a, b); };
    const auto busy = [&report](bool on) { report.busy(on); };

    // Links are followed: a database kept elsewhere and linked into the folder is
    // archived with its contents. A link that leads to no file is refused.
    const QDir dataDir(dataFolder);
    const QFileInfoList found = dataDir.exists()
                                    ? dataDir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)
                                    : QFileInfoList();

    // A database is archived as a consistent copy taken with SQLite itself, so a control
    // centre may go on writing meanwhile; its WAL files are in that copy already and stay
    // out, as does the lock beside it.
    struct Item
    {
        QString name;
        QString path;   // the file read into the archive
        QFileInfo info;
    };
    QList<Item> files;
    QStringList skipped{DatabaseLock::lockPathFor(databaseFileName())};
    QTemporaryDir snapshots;
    for (const QFileInfo &fi : found) {
        if (fi.isSymLink() && !QFileInfo(fi.symLinkTarget()).isFile()) {
            err = QStringLiteral("link to no file: ") + fi.fileName();
            break;
        }
        if (isDatabaseFile(fi.absoluteFilePath()))
            skipped << companionFiles(fi.fileName()) << DatabaseLock::lockPathFor(fi.fileName());
    }
    for (const QFileInfo &fi : found) {
        if (!err.isEmpty())
            break;
        // The lock and journals, and what a restore broken off by a crash left behind.
        if (skipped.contains(fi.fileName()) || fi.fileName().startsWith(QLatin1String(".restore-")))
            continue;
        if (!fi.isFile()) {
            err = QStringLiteral("not a regular file: ") + fi.fileName();
            break;
        }
        Item item{fi.fileName(), fi.absoluteFilePath(), fi};
        if (isDatabaseFile(fi.absoluteFilePath())) {
            if (!snapshots.isValid()) {
                err = QStringLiteral("no temporary folder: ") + snapshots.errorString();
                break;
            }
            step(fi.fileName(), 0, 0);
            item.path = snapshots.filePath(fi.fileName());
            const QString e = snapshotDatabase(fi.absoluteFilePath(), item.path);
            if (!e.isEmpty()) {
                err = fi.fileName() + QStringLiteral(": ") + e;
                break;
            }
            item.info = QFileInfo(item.path);
        }
        files << item;
    }
    if (err.isEmpty() && files.isEmpty())
        err = QStringLiteral("no files in ") + dataDir.path();

    ZipWriter zip;
    if (err.isEmpty())
        err = zip.create(zipPath);
    qint64 total = 0, done = 0;
    for (const Item &item : files)
        total += item.info.size();
    for (const Item &item : files) {
        if (!err.isEmpty())
            break;
        auto fileDone = std::make_shared<qint64>(0);
        const QString name = item.name;
        const qint64 size = item.info.size();
        err = zip.addFile(name, item.path, [&, fileDone, name, size](qint64 n) {
            *fileDone += n;
            done += n;
            step(name, percent(*fileDone, size), percent(done, total));
        });
    }
    if (err.isEmpty()) {
        busy(true);
        err = zip.commit();   // an existing archive of that name is replaced only now
        busy(false);
    }
    result.ok = err.isEmpty();
    result.error = err;
    return result;
}

namespace {

// A file of the folder that a restore changes, and what became of it.
struct Placement
{
    QString target;   // the file in the database folder
    QString kept;     // a second name of the old file while the restore runs; empty: none was there
    bool placed = false;
    bool movedAside = false;   // an old journal: only moved away from the target
};

// Writes the WAL journal of a database no program has open back into its file; the
// last connection's close then removes the -wal and -shm. Failures are left to the
// caller, which moves any journal that remains aside.
void writeBackJournal(const QString &file)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_exec(db, "pragma wal_checkpoint(truncate)", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
}

}   // namespace

ArchiveResult restoreDatabaseArchive(const QString &dataFolder, const QString &zipPath, const ArchiveProgress &progress)
{
    struct Entry
    {
        quint64 index;
        QString name;
        qint64 size;
        std::unique_ptr<QTemporaryFile> temp;
    };
    ArchiveResult result;
    std::vector<Entry> entries;
    QString err;
    qint64 total = 0;
    const Reporter report{progress};
    const auto step = [&report](const QString &f, int a, int b) { report.step(f, a, b); };
    const auto busy = [&report](bool on) { report.busy(on); };
    const QDir dataDir(dataFolder);
    const QString dbFile = dataDir.filePath(databaseFileName());

    // A database that a control centre has open is never replaced under it.
    QString lockError;
    switch (DatabaseLock::probe(dbFile, &lockError)) {
    case DatabaseLock::Taken:
        break;
    case DatabaseLock::Busy:
        result.inUse = true;
        result.error = QStringLiteral("in use");
        return result;
    case DatabaseLock::Failed:
        result.error = lockError;
        return result;
    }

    ZipReader zip;
    err = zip.open(zipPath);
    QVector<ZipReader::Entry> listed;
    if (err.isEmpty())
        err = zip.entries(&listed);

    // Every name is checked before anything is written.
    if (err.isEmpty()) {
        for (const ZipReader::Entry &z : std::as_const(listed)) {
            if (z.size < 0) {
                err = QStringLiteral("entry without a size: ") + z.name;
                break;
            }
            if (!isBareFileName(z.name)) {
                err = QStringLiteral("entry name is not a bare file name: ") + z.name;
                break;
            }
            const QFileInfo target(dataDir.filePath(z.name));
            if (target.isDir() && !target.isSymLink()) {
                err = QStringLiteral("a folder is in the way: ") + z.name;
                break;
            }
            entries.push_back({z.index, z.name, z.size, nullptr});
        }
        // Locks belong to the programs running now, not to the archive. The WAL files of
        // a database belong to the file they were written beside: over a restored file
        // SQLite would replay them, so they never come from an archive.
        QStringList names;
        for (const Entry &e : entries)
            names << e.name;
        names << databaseFileName();
        auto companionOfListed = [&](const QString &name) {
            for (const QString &suffix :
                 {QStringLiteral(".lock"), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
                if (name.endsWith(suffix) && names.contains(name.chopped(suffix.size())))
                    return true;
            return false;
        };
        std::erase_if(entries, [&](const Entry &e) { return companionOfListed(e.name); });
        for (const Entry &e : entries)
            total += e.size;
        if (err.isEmpty() && entries.empty())
            err = QStringLiteral("the archive is empty");
    }
    if (err.isEmpty() && !dataDir.exists() && !QDir().mkpath(dataDir.path()))
        err = QStringLiteral("cannot create ") + dataDir.path();

    // Unpack into temporary files beside the targets; the checksums are verified on the way.
    if (err.isEmpty()) {
        busy(true);
        qint64 done = 0;
        for (Entry &e : entries) {
            e.temp = std::make_unique<QTemporaryFile>(dataDir.filePath(QStringLiteral(".restore-XXXXXX")));
            if (!e.temp->open()) {
                err = e.temp->errorString();
                break;
            }
            qint64 fileDone = 0;
            step(e.name, 0, percent(done, total));
            err = zip.read(e.index, [&](const char *block, qint64 got) {
                if (e.temp->write(block, got) != got)
                    return e.temp->errorString();
                fileDone += got;
                done += got;
                if (fileDone > e.size)
                    return QStringLiteral("entry larger than declared: ") + e.name;
                step(e.name, percent(fileDone, e.size), percent(done, total));
                return QString();
            });
            if (err.isEmpty() && fileDone != e.size)
                err = QStringLiteral("entry shorter than declared: ") + e.name;
            if (err.isEmpty() && !e.temp->flush())
                err = e.temp->errorString();
            if (err.isEmpty() && ::fsync(e.temp->handle()) != 0)
                err = e.temp->errorString();
            if (err.isEmpty() && injected(RestoreStep::Unpack, e.name))
                err = injectedText(e.name);
            if (!err.isEmpty())
                break;
        }
        busy(false);
    }

    // The databases of the archive are checked before anything of the folder changes:
    // the system's database must be one (its name may hold nothing else) with the
    // system's tables, and every database must pass SQLite's integrity check.
    for (Entry &e : entries) {
        if (!err.isEmpty())
            break;
        e.temp->close();
        const bool ours = e.name == databaseFileName();
        if (ours || isDatabaseFile(e.temp->fileName())) {
            const QString problem = checkDatabaseFile(e.temp->fileName(), true);
            if (!problem.isEmpty())
                err = e.name + QStringLiteral(": ") + problem;
        }
        if (err.isEmpty() && injected(RestoreStep::Check, e.name))
            err = injectedText(e.name);
    }

    // From here on the database files change: the lock keeps a control centre from
    // opening them meanwhile.
    DatabaseLock lock(dbFile);
    if (err.isEmpty()) {
        switch (lock.tryLock()) {
        case DatabaseLock::Taken:
            break;
        case DatabaseLock::Busy:
            result.inUse = true;
            err = QStringLiteral("in use");
            break;
        case DatabaseLock::Failed:
            err = lock.errorText();
            break;
        }
    }

    // A database being replaced is brought up to date in its own file first: its WAL
    // journal written back, and its -wal/-shm gone with the last connection. Whatever
    // journal is left (the old file is damaged or no database) is moved aside with the
    // old file and comes back only if the restore fails. So no old journal is ever left
    // beside a new file, not even after a crash.
    std::vector<Placement> placements;
    const QString keptPrefix = dataDir.filePath(QStringLiteral(".restore-old-%1-").arg(qint64(::getpid())));
    auto keptName = [&] { return keptPrefix + QString::number(placements.size()); };
    for (const Entry &e : entries) {
        if (!err.isEmpty())
            break;
        const QString target = dataDir.filePath(e.name);
        const QStringList companions = companionFiles(target);
        auto anyLeft = [&] {
            return std::any_of(companions.begin(), companions.end(),
                               [](const QString &c) { return QFileInfo::exists(c); });
        };
        if (!anyLeft())
            continue;
        if (isDatabaseFile(target))
            writeBackJournal(target);
        if (injected(RestoreStep::Checkpoint, e.name)) {
            err = injectedText(e.name);
            break;
        }
        for (const QString &c : companions) {
            if (!QFileInfo::exists(c))
                continue;
            Placement p{c, keptName(), true, true};
            QFile::remove(p.kept);
            if (!renameFile(c, p.kept)) {
                err = QStringLiteral("cannot move aside ") + c;
                break;
            }
            placements.push_back(p);
        }
    }

    // Put the files in place. The old file keeps a second name until every new one is in,
    // so a failure can put it back; each new file comes in with one rename, which replaces
    // the directory entry itself (a link standing under a target's name is replaced, never
    // followed) and leaves either the old file or the new one under the name, never none.
    for (Entry &e : entries) {
        if (!err.isEmpty())
            break;
        Placement p;
        p.target = dataDir.filePath(e.name);
        const QFileInfo old(p.target);
        if (old.exists() || old.isSymLink()) {
            p.kept = keptName();
            QFile::remove(p.kept);
            if (injected(RestoreStep::KeepOld, e.name)
                || ::link(QFile::encodeName(p.target).constData(), QFile::encodeName(p.kept).constData()) != 0) {
                err = QStringLiteral("cannot keep the old ") + p.target;
                break;
            }
        }
        placements.push_back(p);
        e.temp->setPermissions(old.exists() && !old.isSymLink()
                                   ? old.permissions()
                                   : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        if (injected(RestoreStep::PutInPlace, e.name) || !renameFile(e.temp->fileName(), p.target)) {
            err = QStringLiteral("cannot replace ") + p.target;
            break;
        }
        e.temp->setAutoRemove(false);
        placements.back().placed = true;
    }
    if (err.isEmpty() && injected(RestoreStep::Finish, QString()))
        err = injectedText(QString());
    if (!err.isEmpty()) {
        // Back as it was: the old files under their names again, new ones gone.
        for (auto it = placements.rbegin(); it != placements.rend(); ++it) {
            if (it->movedAside) {
                renameFile(it->kept, it->target);
            } else if (!it->kept.isEmpty()) {
                if (it->placed)
                    renameFile(it->kept, it->target);
                else
                    QFile::remove(it->kept);
            } else if (it->placed) {
                QFile::remove(it->target);
            }
        }
    } else {
        for (const Placement &p : placements)
            if (!p.kept.isEmpty())
                QFile::remove(p.kept);
    }
    entries.clear();   // removes the temporary files left behind by a failure
    result.ok = err.isEmpty();
    if (!result.inUse)
        result.error = err;
    else
        result.error = QStringLiteral("in use");
    return result;
}

}   // namespace vdb
