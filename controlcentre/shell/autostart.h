#pragma once
#include <QString>

// Start with the desktop session: an XDG autostart entry "WKS_VLT8_2.desktop" whose
// command is the full path of the program's executable. The folder is
// $XDG_CONFIG_HOME/autostart (~/.config/autostart); the environment variable
// VELTRAS_AUTOSTART_DIR points it elsewhere (tests, a second installation).
namespace shell::autostart {

inline constexpr const char *valueName = "WKS_VLT8_2";

QString folder();
QString entryPath();
bool exists();
// Writes the entry for the executable (atomically); false with *error on failure.
bool write(const QString &executable, QString *error = nullptr);
// Removes the entry; true when it is gone (also when there was none).
bool remove(QString *error = nullptr);

// The Exec= value that runs exactly this file, quoted and escaped for a desktop entry.
QString execValue(const QString &executable);

} // namespace shell::autostart
