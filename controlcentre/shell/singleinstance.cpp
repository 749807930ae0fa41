#include "singleinstance.h"

shell::SingleInstance::SingleInstance(const QString &databaseFile) : m_lock(databaseFile)
{}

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
