#include "programfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace common {
namespace {
QString g_folder;
}

QStringList initProgramFolder(const QStringList &arguments, bool create)
{
    QStringList rest;
    QString chosen = qEnvironmentVariable("VELTRAS_HOME");
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a == QLatin1String("--home") && i + 1 < arguments.size()) {
            chosen = arguments.at(++i);
        } else if (a.startsWith(QLatin1String("--home="))) {
            chosen = a.mid(7);
        } else {
            rest << a;
        }
    }
    if (!chosen.isEmpty()) {
        if (create)
            QDir().mkpath(chosen);
        setProgramFolder(chosen);
    }
    return rest;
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

} // namespace common
