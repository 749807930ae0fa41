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
    bool ok = false;                         // false: end at once (second instance, no database)
    int exitCode = 0;                        // when not ok: the program's exit status
};

// Exit status of the control centre: 0 after a normal end; 1 when start-up or the program
// failed unexpectedly (an exception); 3 another control centre has this database open; 4
// the database's lock could not be checked; 5 the database could not be opened.
enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitAlreadyRunning = 3, ExitLockFailed = 4, ExitDatabaseFailed = 5 };

// Creates the windows of program start for the arguments (without "--home"): with any
// parameter "-a" only the archive window (shown); otherwise the main window with its
// creation steps and the program-start windows.
std::unique_ptr<Program> createProgram(const QStringList &arguments);

// The whole program: creation and the message loop; any exception ends it.
int runProgram(QApplication &app, const QStringList &arguments);

}   // namespace shell
