/*
 * Works out the program folder once at start and answers later path lookups from it.
 * initProgramFolder takes the --home option or VELTRAS_HOME when one is given. Otherwise, for an
 * installed executable, it takes the user's data folder and fills it from the installation's share
 * folder. The choice is kept in g_folder through setProgramFolder, and programFolder and
 * programFile read it. While nothing is kept, they fall back to the executable's folder, or to the
 * current folder when there is no application object.
 */
#include "programfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace common {
namespace {
// Absolute path of the chosen folder; empty means no choice was made, so programFolder falls back.
QString g_folder;

// Copies the files of `from` that `to` lacks (folders included); never overwrites.
void seedFolder(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // Keeps the layout below the source: from/sub/a.txt lands at to/sub/a.txt.
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(source));
        if (QFileInfo::exists(target))
            continue;
        QDir().mkpath(QFileInfo(target).absolutePath());
        // Owner write is added to each copied file, so the program can change its copy even when
        // the file in the share folder cannot be written.
        if (QFile::copy(source, target))
            QFile::setPermissions(target, QFile::permissions(target) | QFile::WriteOwner);
    }
}
}   // namespace

QStringList initProgramFolder(const QStringList &arguments, bool create)
{
    QStringList rest;
    QString chosen = qEnvironmentVariable("VELTRAS_HOME");
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        // A trailing "--home" with no value after it fails this test, and also the next one, so it
        // is passed on as an ordinary argument.
        if (a == QLatin1String("--home") && i + 1 < arguments.size()) {
            chosen = arguments.at(++i);
        } else if (a.startsWith(QLatin1String("--home="))) {
            // mid(7) skips the seven characters of "--home="; "--home=" alone gives an empty text,
            // which clears a folder taken from VELTRAS_HOME.
            chosen = a.mid(7);
        } else {
            rest << a;
        }
    }
    if (!chosen.isEmpty()) {
        if (create)
            QDir().mkpath(chosen);
        setProgramFolder(chosen);
    } else if (const QString share = installedShareFolder(); !share.isEmpty()) {
        const QString user = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (!user.isEmpty()) {
            setProgramFolder(QDir(user).filePath(QStringLiteral("veltras8")));
            if (create)
                seedFolder(share, programFolder());
        }
    }
    return rest;
}

QString installedShareFolder()
{
    // applicationDirPath needs an application object; without one there is no installation to
    // find.
    if (!QCoreApplication::instance())
        return QString();
    const QDir share(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/veltras8"));
    // canonicalPath resolves the "..", so the stored path is a plain absolute one.
    return share.exists() ? share.canonicalPath() : QString();
}

QString programFolder()
{
    if (!g_folder.isEmpty())
        return g_folder;
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}

void setProgramFolder(const QString &folder)
{
    g_folder = folder.isEmpty() ? QString() : QFileInfo(folder).absoluteFilePath();
}

QString programFile(const QString &name)
{
    return QDir(programFolder()).filePath(name);
}

}   // namespace common
