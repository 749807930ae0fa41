#include "singleinstance.h"

#include "database/dbserver.h"

#include <QStandardPaths>

namespace {

// The file the lock stands beside: the database file on SQLite; on a server, a file of
// the user's session on this machine (its runtime folder), whatever database is used.
QString guardedFile(const QString &databaseFile)
{
    if (databaseFile.isEmpty() && vdb::databaseSettings().engine == vdb::Engine::PostgreSQL)
        return shell::SingleInstance::stationFile();
    return databaseFile;
}

}   // namespace

shell::SingleInstance::SingleInstance(const QString &databaseFile) : m_lock(guardedFile(databaseFile))
{}

QString shell::SingleInstance::stationFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/veltras-station");
}

shell::SingleInstance::Outcome shell::SingleInstance::take()
{
    return m_lock.tryLock();
}

QString shell::SingleInstance::busyText()
{
    return QStringLiteral("Это приложение уже запущено.\r\nЕго иконка находится на системной панели.");
}

QString shell::SingleInstance::busyCaption()
{
    return QStringLiteral("Нет смысла");
}

QString shell::SingleInstance::failedText(const QString &error)
{
    return QStringLiteral("Не удалось проверить, не запущено ли уже приложение:\r\n") + error
           + QStringLiteral("\r\n\r\nПроверьте права доступа к папке базы данных.");
}
