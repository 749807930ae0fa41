#include "singleinstance.h"

SingleInstance::SingleInstance(const QString &databaseFile) : m_lock(databaseFile)
{}

SingleInstance::Outcome SingleInstance::take()
{
    return m_lock.tryLock();
}

QString SingleInstance::busyText()
{
    return QStringLiteral("Это приложение уже запущено.\r\nЕго иконка находится на системной панели.");
}

QString SingleInstance::busyCaption()
{
    return QStringLiteral("Нет смысла");
}

QString SingleInstance::failedText(const QString &error)
{
    return QStringLiteral("Не удалось проверить, не запущено ли уже приложение:\r\n") + error
           + QStringLiteral("\r\n\r\nПроверьте права доступа к папке базы данных.");
}
