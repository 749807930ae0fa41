/*
 * Runs the velctl command line. Commands in other files add themselves to the registry here during
 * static initialisation, and this file also holds the helpers they share. main takes the
 * program-folder options off the arguments and answers --help and --version itself. It then picks
 * the registered command whose words match the longest prefix of what remains, and answers that
 * command's --help. A missing program folder is refused. Only then is the command's runner called
 * with the remaining arguments.
 */
#include "velctl/command.h"

#include "common/programfolder.h"
#include "database/database.h"
#include "database/dbserver.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlDatabase>

#include <algorithm>

namespace velctl {

// A function-local static is built on first use, so a Registrar in any file, running during static
// initialisation in any order, finds the vector ready.
std::vector<Command> &commands()
{
    static std::vector<Command> list;
    return list;
}

// Succeeds only when every byte was written and the flush succeeded, so each call's output reaches
// the stream before the command goes on.
bool Io::writeOut(const QByteArray &bytes) const
{
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out) != size_t(bytes.size()))
        return false;
    return std::fflush(out) == 0;
}

QString openProgramDatabase()
{
    // Every command only reads: a database the user may not write, or one on read-only
    // media, serves as well, and nothing of it changes. The program's database is the
    // one "program.ini" names: the file (never created here) or a server's.
    const vdb::DatabaseSettings settings = vdb::databaseSettings();
    // Only the SQLite case checks that the file exists, so no empty file is made. With a settings
    // error or a server engine, the check is skipped and openDatabase's result is returned.
    if (settings.error.isEmpty() && settings.engine == vdb::Engine::SQLite && !QFileInfo(vdb::databaseFile()).isFile())
        return QStringLiteral("no database: ") + vdb::databaseFile();
    return vdb::openDatabase(QStringLiteral("velctl"), QString(), vdb::OpenMode::ReadOnly);
}

// Only the first occurrence is taken. {"--to-postgresql","--from","a.db"} gives "a.db" and leaves
// {"--to-postgresql"}. An absent option returns true and leaves value untouched. The following
// argument is taken as the value even when it looks like an option: {"--from","--json"} gives
// "--json".
bool takeOption(QStringList &args, const QString &name, QString *value)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == name) {
            if (i + 1 >= args.size())
                return false;
            *value = args.at(i + 1);
            args.remove(i, 2);
            return true;
        }
        if (a.startsWith(name + QLatin1Char('='))) {
            *value = a.mid(name.size() + 1);
            args.removeAt(i);
            return true;
        }
    }
    return true;
}

// split keeps empty fields, so "A,,B" or "A," returns false, while " A , B " gives {"A","B"}.
bool splitSerials(const QString &list, QStringList *serials)
{
    *serials = list.split(QLatin1Char(','));
    for (QString &serial : *serials)
        serial = serial.trimmed();
    return !serials->contains(QString());
}

bool writeText(Io &io, const QString &text)
{
    return io.writeOut(text.toUtf8());
}

// The plugin status line goes to standard output, where monitoring systems read it, and not to
// standard error.
int pluginFailure(Io &io, const QString &message)
{
    writeText(io, QStringLiteral("VELTRAS8 UNKNOWN - ") + message + QLatin1Char('\n'));
    return CheckUnknown;
}

}   // namespace velctl

namespace {

// Shared by the program help and each command's help, so both describe the exit statuses the same
// way.
const char *const exitText =
    "Exit status: 0 done, 1 failed (no database, unknown serial number, a file that cannot be\n"
    "written), 2 wrong arguments. \"check\" instead: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN\n"
    "(wrong arguments and failures to read are UNKNOWN).\n";

QString commandLine(const velctl::Command &c)
{
    return QStringLiteral("velctl [--home DIR] ") + c.words.join(QLatin1Char(' ')) + QLatin1Char(' ') + c.usage;
}

QString programHelp()
{
    QString t = QStringLiteral(
        "velctl: the command line of the \"Велтрас-8\" control centre for operators, scripts and\n"
        "monitoring systems. It reads the program folder's database (read-only) and needs no display.\n\n"
        "Usage: velctl [--home DIR] COMMAND [ARGUMENTS]\n"
        "       velctl COMMAND --help\n"
        "       velctl --help | --version\n\n"
        "Commands:\n");
    // Commands are listed in the order they were registered.
    for (const velctl::Command &c : velctl::commands())
        t += QStringLiteral("  ") + c.words.join(QLatin1Char(' ')) + QLatin1Char(' ') + c.usage
             + QStringLiteral("\n      ") + c.summary + QLatin1Char('\n');
    t += QStringLiteral("\nOptions:\n"
                        "  --home DIR     the program folder (default: VELTRAS_HOME, else the installed\n"
                        "                 user folder $XDG_DATA_HOME/veltras8, else the program's own folder)\n"
                        "  -h, --help     this help (after a command: the command's help), on standard output\n"
                        "  --version      the version\n\n");
    return t + QString::fromLatin1(exitText);
}

QString commandHelp(const velctl::Command &c)
{
    QString t = QStringLiteral("Usage: ") + commandLine(c) + QStringLiteral("\n\n") + c.summary + QLatin1Char('\n');
    if (!c.details.isEmpty())
        t += QLatin1Char('\n') + c.details + QLatin1Char('\n');
    return t + QLatin1Char('\n') + QString::fromLatin1(exitText);
}

// The usage text goes to standard error and is flushed at once, since main returns right after it.
void usage(velctl::Io &io)
{
    io.err << "usage: velctl [--home DIR] COMMAND ... (velctl --help lists the commands)\n";
    for (const velctl::Command &c : velctl::commands())
        io.err << "  " << commandLine(c) << "\n";
    io.err.flush();
}

bool isHelp(const QString &a)
{
    return a == QLatin1String("--help") || a == QLatin1String("-h");
}

}   // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(VELTRAS_VERSION));
    // initProgramFolder returns the arguments left after the program-folder options, and these are
    // what the commands see.
    QStringList args = common::initProgramFolder(app.arguments().mid(1), false);
    velctl::Io io;
    if (!args.isEmpty() && isHelp(args.constFirst()))
        return velctl::writeText(io, programHelp()) ? velctl::ExitDone : velctl::ExitFailed;
    if (!args.isEmpty() && args.constFirst() == QLatin1String("--version"))
        return velctl::writeText(io, QStringLiteral("velctl %1\n").arg(QStringLiteral(VELTRAS_VERSION)))
                   ? velctl::ExitDone
                   : velctl::ExitFailed;
    if (args.isEmpty()) {
        usage(io);
        return velctl::ExitUsage;
    }
    // The longest run of words that names a command.
    const velctl::Command *best = nullptr;
    // The longest prefix wins. For example, "image matrix 7" matches a command with words
    // {"image","matrix"} over one with {"image"}. With equal lengths the first registered command
    // is kept.
    for (const velctl::Command &c : velctl::commands()) {
        if (args.size() < c.words.size() || args.mid(0, c.words.size()) != c.words)
            continue;
        if (!best || c.words.size() > best->words.size())
            best = &c;
    }
    if (!best) {
        io.err << "velctl: unknown command: " << args.join(QLatin1Char(' ')) << "\n";
        usage(io);
        return velctl::ExitUsage;
    }
    const QStringList rest = args.mid(best->words.size());
    // A --help or -h anywhere after the command words shows that command's help. This is checked
    // before the folder, so help works without a program folder.
    if (std::any_of(rest.cbegin(), rest.cend(), isHelp))
        return velctl::writeText(io, commandHelp(*best)) ? velctl::ExitDone : velctl::ExitFailed;
    // A program folder that is not there is a mistake in the arguments, never created.
    if (!QFileInfo(common::programFolder()).isDir()) {
        // Plugin commands report the missing folder as a status line with UNKNOWN; the others
        // report it as a usage error.
        if (best->plugin)
            return velctl::pluginFailure(io, QStringLiteral("no program folder ") + common::programFolder());
        io.err << "velctl: no program folder " << common::programFolder() << "\n";
        return velctl::ExitUsage;
    }
    const int status = best->run(rest, io);
    // err is a QTextStream and may still hold buffered text. Standard output needs no flush here,
    // because writeOut flushes on each call.
    io.err.flush();
    return status;
}
