#pragma once
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <cstdio>
#include <functional>
#include <vector>

// velctl: the command line for operators and scripts. Every subcommand lives in a file of
// its own (cmd_*.cpp) and registers itself with VELCTL_COMMAND; main() finds the program
// folder (--home DIR or VELTRAS_HOME), then hands the rest of the arguments to the command.
namespace velctl {

struct Io
{
    QTextStream err{stderr};
    // Raw output (images, workbooks written to standard output).
    std::FILE *out = stdout;
    bool writeOut(const QByteArray &bytes) const;
};

// Exit status of every command: done, failed (no database, unknown serial number, a file
// that cannot be written, ...), or wrong arguments (nothing was looked at). "check"
// follows the monitoring-plugin convention instead (CheckStatus).
enum ExitStatus { ExitDone = 0, ExitFailed = 1, ExitUsage = 2 };
enum CheckStatus { CheckOk = 0, CheckWarning = 1, CheckCritical = 2, CheckUnknown = 3 };

// args: the command's own arguments (after its words). Returns the exit status.
using Runner = std::function<int(const QStringList &args, Io &io)>;

struct Command
{
    QStringList words;   // "image", "settings"
    QString usage;       // "SERIAL"
    QString summary;
    Runner run;
    QString details;   // further lines of "velctl COMMAND --help"
    // A monitoring plugin: every failure is one status line on standard output and the
    // exit status UNKNOWN (pluginFailure).
    bool plugin = false;
};

// "VELTRAS8 UNKNOWN - message" on standard output; returns CheckUnknown.
int pluginFailure(Io &io, const QString &message);

std::vector<Command> &commands();

struct Registrar
{
    Registrar(Command c) { commands().push_back(std::move(c)); }
};

// Opens the program folder's database for reading under the connection name "velctl".
// Returns an empty string or the reason it failed ("no database", engine error).
QString openProgramDatabase();

// Takes the value of "--name VALUE" or "--name=VALUE" out of args. Returns false when the
// option is there without a value.
bool takeOption(QStringList &args, const QString &name, QString *value);

// The serial numbers of "--crates A,B,..." (blanks around them dropped); false when one
// of them is empty.
bool splitSerials(const QString &list, QStringList *serials);

// Text on standard output (UTF-8); false when it could not be written.
bool writeText(Io &io, const QString &text);

}   // namespace velctl

#define VELCTL_CONCAT2(a, b) a##b
#define VELCTL_CONCAT(a, b) VELCTL_CONCAT2(a, b)
#define VELCTL_COMMAND(...) static const ::velctl::Registrar VELCTL_CONCAT(velctlRegistrar, __LINE__){__VA_ARGS__};
