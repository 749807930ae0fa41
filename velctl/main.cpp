#include "velctl/command.h"

#include "common/programfolder.h"
#include "database/database.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlDatabase>

namespace velctl {

std::vector<Command> &commands()
{
    static std::vector<Command> list;
    return list;
}

bool Io::writeOut(const QByteArray &bytes) const
{
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out) != size_t(bytes.size()))
        return false;
    return std::fflush(out) == 0;
}

QString openProgramDatabase()
{
    const QString file = vdb::databaseFile();
    if (!QFileInfo(file).isFile())
        return QStringLiteral("no database: ") + file;
    // Every command only reads: a database the user may not write, or one on read-only
    // media, serves as well, and nothing of it changes.
    return vdb::openDatabase(QStringLiteral("velctl"), file, vdb::OpenMode::ReadOnly);
}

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

} // namespace velctl

namespace {

void usage(velctl::Io &io)
{
    io.err << "usage: velctl [--home DIR] COMMAND ...\n";
    for (const velctl::Command &c : velctl::commands())
        io.err << "  velctl [--home DIR] " << c.words.join(QLatin1Char(' ')) << ' ' << c.usage << "\n      "
               << c.summary << "\n";
    io.err.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = common::initProgramFolder(app.arguments().mid(1), false);
    velctl::Io io;
    // A program folder that is not there is a mistake in the arguments, never created.
    if (!QFileInfo(common::programFolder()).isDir()) {
        io.err << "velctl: no program folder " << common::programFolder() << "\n";
        return velctl::ExitUsage;
    }
    if (args.isEmpty() || args.constFirst() == QLatin1String("--help") || args.constFirst() == QLatin1String("-h")) {
        usage(io);
        return args.isEmpty() ? velctl::ExitUsage : velctl::ExitDone;
    }
    // The longest run of words that names a command.
    const velctl::Command *best = nullptr;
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
    const int status = best->run(args.mid(best->words.size()), io);
    io.err.flush();
    return status;
}
