#pragma once
#include <QString>
#include <QStringList>

// Start with the desktop session: an XDG autostart entry whose command is the full path
// of the program's executable. Every program folder has an entry of its own,
// "WKS_VLT8_2-<12 hex digits of the folder's SHA-1>.desktop", so installations side by
// side (a demo folder and the real one) each keep their own choice. The folder is
// $XDG_CONFIG_HOME/autostart (~/.config/autostart); the environment variable
// VELTRAS_AUTOSTART_DIR points it elsewhere (tests).
//
// Earlier versions wrote one "WKS_VLT8_2.desktop" for every folder. Such an entry counts
// as this folder's only when its command is this program with this folder; it is then
// replaced by the folder's own entry or removed with it, and otherwise left alone.
namespace shell::autostart {

inline constexpr const char *valueName = "WKS_VLT8_2";

QString folder();
// Entry of a program folder (canonical path; the program folder in force by default).
QString entryPath(const QString &programFolder = QString());
// Entry of earlier versions, shared by every folder.
QString sharedEntryPath();
// This folder's entry exists (its own, or the shared one running this program here).
bool exists();
// Writes this folder's entry for the executable with its arguments (atomically); false
// with *error on failure.
bool write(const QString &executable, const QStringList &arguments = {}, QString *error = nullptr);

// The arguments the session must give the program so that it finds this program folder:
// "--home <folder>" when the folder is not the executable's own (given with --home or
// VELTRAS_HOME, which the session does not have), else none.
QStringList programArguments();
// Removes this folder's entry; true when it is gone (also when there was none). Entries
// of other folders stay.
bool remove(QString *error = nullptr);

// The Exec= value that runs exactly this file with these arguments, each quoted and
// escaped for a desktop entry.
QString execValue(const QString &executable, const QStringList &arguments = {});

}   // namespace shell::autostart
