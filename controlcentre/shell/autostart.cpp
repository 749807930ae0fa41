#include "autostart.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace shell::autostart {

QString folder()
{
    const QString over = qEnvironmentVariable("VELTRAS_AUTOSTART_DIR");
    if (!over.isEmpty())
        return over;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("autostart"));
}

QString entryPath()
{
    return QDir(folder()).filePath(QLatin1String(valueName) + QStringLiteral(".desktop"));
}

bool exists()
{
    return QFileInfo::exists(entryPath());
}

QString execValue(const QString &executable)
{
    // One quoted argument: inside the quotes ", `, $ and \ take a backslash; then the
    // string-value level doubles every backslash, and a literal % is written %%.
    QString quoted;
    for (const QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    QString value;
    for (const QChar c : quoted) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('%'))
            value += QStringLiteral("%%");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else
            value += c;
    }
    return value;
}

bool write(const QString &executable, QString *error)
{
    if (!QDir().mkpath(folder())) {
        if (error)
            *error = QStringLiteral("cannot create ") + folder();
        return false;
    }
    QSaveFile f(entryPath());
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Exec=%2\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(QLatin1String(valueName), execValue(executable));
    f.write(text.toUtf8());
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

bool remove(QString *error)
{
    QFile f(entryPath());
    if (!f.exists() && !QFileInfo(entryPath()).isSymLink())
        return true;
    if (!f.remove()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

} // namespace shell::autostart
