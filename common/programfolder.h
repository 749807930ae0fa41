#pragma once
#include <QString>
#include <QStringList>

// The folder where a program finds "program.ini", "Shell.ini", its database folder,
// "Archives" and "Templates". By default the executable's folder; a test, a demo or a
// second installation points it elsewhere with the option "--home DIR" (or "--home=DIR")
// or the environment variable VELTRAS_HOME. The option wins over the variable.
namespace common {

// Installed (the executable in a folder with ../share/veltras8 beside it, as in /usr/bin),
// the default program folder is the user's data folder, $XDG_DATA_HOME/veltras8
// (~/.local/share/veltras8), and it gets the files of share/veltras8 it lacks (the report
// template) when the program starts; the database is made by the program itself.

// Call once at start with the program's arguments; returns the arguments without the
// --home option, so the program's own switches ("-a", "-d", "-m") keep their places.
// A chosen folder that does not exist is created, unless create is false.
QStringList initProgramFolder(const QStringList &arguments, bool create = true);

// share/veltras8 of the installation the executable belongs to; empty when the program
// runs from a build folder.
QString installedShareFolder();

QString programFolder();
void setProgramFolder(const QString &folder);

// programFolder() + "/" + name
QString programFile(const QString &name);

}   // namespace common
