#pragma once
#include <QString>
#include <QStringList>

// The folder where a program finds "program.ini", "Shell.ini", its database folder,
// "Archives" and "Templates". By default the executable's folder; a test, a demo or a
// second installation points it elsewhere with the option "--home DIR" (or "--home=DIR")
// or the environment variable VELTRAS_HOME. The option wins over the variable.
namespace common {

// Call once at start with the program's arguments; returns the arguments without the
// --home option, so the program's own switches ("-a", "-d", "-m") keep their places.
// A chosen folder that does not exist is created, unless create is false.
QStringList initProgramFolder(const QStringList &arguments, bool create = true);

QString programFolder();
void setProgramFolder(const QString &folder);

// programFolder() + "/" + name
QString programFile(const QString &name);

} // namespace common
