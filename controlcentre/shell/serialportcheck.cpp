/*
 * Answers only when the serial interface is chosen and the system lists no ports; then a non-empty
 * typed name still counts if it names an existing device.
 */
#include "serialportcheck.h"

#include <QDir>
#include <QFileInfo>

namespace shell {

QString missingSerialPortText(bool serialInterface, const QString &portName, const QStringList &systemPorts)
{
    if (!serialInterface || !systemPorts.isEmpty())
        return QString();
    const QString name = portName.trimmed();
    if (!name.isEmpty()) {
        // A bare name such as ttyUSB0 is looked up as /dev/ttyUSB0, while an absolute path such as
        // a pseudo-terminal's is checked as given.
        const QString path = QDir::isAbsolutePath(name) ? name : QStringLiteral("/dev/") + name;
        if (QFileInfo::exists(path))
            return QString();
    }
    return QStringLiteral("В системе нет последовательных портов, канал управления не открыт.\r\n"
                          "Выберите интерфейс \"Ethernet\" или укажите порт\r\n"
                          "в окне \"Системные настройки\".");
}

}   // namespace shell
