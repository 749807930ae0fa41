#pragma once
#include <QStringList>
#include <QWidget>
#include <memory>

class TfArchive;

// Program start of the control centre.
namespace shell {

class ControlCentre;

struct Program
{
    Program();
    ~Program();
    std::unique_ptr<TfArchive> archive;      // "-a": the only window
    std::unique_ptr<ControlCentre> centre;   // otherwise the control centre with its windows
    bool ok = false;                      // false: end at once (second instance, no database)
};

// Creates the windows of program start for the arguments (without "--home"): with any
// parameter "-a" only the archive window (shown); otherwise the main window with its
// creation steps and the program-start windows.
std::unique_ptr<Program> createProgram(const QStringList &arguments);

// The whole program: creation and the message loop; any exception ends it.
int runProgram(QApplication &app, const QStringList &arguments);

} // namespace shell
