/*
 * Manages one XDG autostart desktop entry per program folder, named after a hash of the folder's
 * path, whose Exec= line runs this executable with the arguments that lead it to that folder.
 * write() creates the entry atomically; write() and remove() both also delete the shared entry of
 * earlier versions, but only when it runs this program here. exists() and that cleanup recognise
 * the shared entry by comparing its lines with the Exec= line execValue() produces now.
 */
#include "autostart.h"

#include "common/programfolder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace shell::autostart {

QString folder()
{
    // A non-empty value replaces the standard location entirely, with no "autostart" appended.
    const QString over = qEnvironmentVariable("VELTRAS_AUTOSTART_DIR");
    if (!over.isEmpty())
        return over;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("autostart"));
}

QString entryPath(const QString &programFolder)
{
    const QDir home(programFolder.isEmpty() ? common::programFolder() : programFolder);
    // canonicalPath() is empty when the folder does not exist; the cleaned absolute path is then
    // hashed instead, so a missing folder still gets a stable name.
    QString path = home.canonicalPath();
    if (path.isEmpty())
        path = QDir::cleanPath(home.absolutePath());
    // Twelve hex digits are the first six bytes of the SHA-1 digest.
    const QByteArray tag = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    return QDir(folder()).filePath(QLatin1String(valueName) + QLatin1Char('-') + QLatin1String(tag)
                                   + QStringLiteral(".desktop"));
}

QString sharedEntryPath()
{
    return QDir(folder()).filePath(QLatin1String(valueName) + QStringLiteral(".desktop"));
}

namespace {

// The shared entry of earlier versions runs this program with this folder.
bool sharedEntryIsOurs()
{
    QFile f(sharedEntryPath());
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QString own =
        QStringLiteral("Exec=") + execValue(QCoreApplication::applicationFilePath(), programArguments());
    // Lines are trimmed and must match exactly, quoting included, so an entry written for other
    // arguments or another executable is not ours and stays.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (QString::fromUtf8(line).trimmed() == own)
            return true;
    return false;
}

bool removeFile(const QString &path, QString *error)
{
    QFile f(path);
    // A dangling symlink reports as not existing yet must still be removed; a path with nothing
    // there counts as success.
    if (!f.exists() && !QFileInfo(path).isSymLink())
        return true;
    if (!f.remove()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

}   // namespace

bool exists()
{
    return QFileInfo::exists(entryPath()) || sharedEntryIsOurs();
}

QStringList programArguments()
{
    const QString folder = QDir(common::programFolder()).canonicalPath();
    const QString own = QDir(QCoreApplication::applicationDirPath()).canonicalPath();
    // No arguments when the folder cannot be resolved or is the executable's own directory.
    if (folder.isEmpty() || folder == own)
        return {};
    return {QStringLiteral("--home"), folder};
}

QString execValue(const QString &executable, const QStringList &arguments)
{
    // Each argument quoted: inside the quotes ", `, $ and \ take a backslash; then the
    // string-value level doubles every backslash, and a literal % is written %%.
    QStringList words;
    for (const QString &arg : QStringList{executable} + arguments) {
        QString word;
        for (const QChar c : arg) {
            // Example: the argument a"b becomes the word a\"b, quoted as "a\"b"; the second pass
            // doubles the backslash, giving "a\\"b" in the entry.
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                word += QLatin1Char('\\');
            word += c;
        }
        words << QLatin1Char('"') + word + QLatin1Char('"');
    }
    const QString quoted = words.join(QLatin1Char(' '));
    QString value;
    // Backslashes are doubled, and newline, return and tab are written as \n, \r and \t, so a
    // value can never break the entry's line.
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

bool write(const QString &executable, const QStringList &arguments, QString *error)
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
                             .arg(QLatin1String(valueName), execValue(executable, arguments));
    f.write(text.toUtf8());
    // On a failed commit the temporary file is discarded and any earlier entry stays as it was.
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    // The folder's own entry takes the place of the shared one of earlier versions.
    return !sharedEntryIsOurs() || removeFile(sharedEntryPath(), error);
}

bool remove(QString *error)
{
    // The folder's own entry goes first; if that fails, the shared entry is left untouched.
    if (!removeFile(entryPath(), error))
        return false;
    return !sharedEntryIsOurs() || removeFile(sharedEntryPath(), error);
}

}   // namespace shell::autostart
