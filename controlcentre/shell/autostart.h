#pragma once
#include <QString>
#include <QStringList>

// Start with the desktop session: an XDG autostart entry "WKS_VLT8_2.desktop" whose
// command is the full path of the program's executable. The folder is
// $XDG_CONFIG_HOME/autostart (~/.config/autostart); the environment variable
// VELTRAS_AUTOSTART_DIR points it elsewhere (tests, a second installation).
namespace shell::autostart {

inline constexpr const char *valueName = "WKS_VLT8_2";

QString folder();
QString entryPath();
bool exists();
// Writes the entry for the executable with its arguments (atomically); false with
// *error on failure.
bool write(const QString &executable, const QStringList &arguments = {}, QString *error = nullptr);

// The arguments the session must give the program so that it finds this program folder:
// "--home <folder>" when the folder is not the executable's own (given with --home or
// VELTRAS_HOME, which the session does not have), else none.
QStringList programArguments();
// Removes the entry; true when it is gone (also when there was none).
bool remove(QString *error = nullptr);

// The Exec= value that runs exactly this file with these arguments, each quoted and
// escaped for a desktop entry.
QString execValue(const QString &executable, const QStringList &arguments = {});

} // namespace shell::autostart
