// boardsim: a simulated control-board loader for boardloader2 (UDP/TCP on loopback and a
// pseudo-terminal). Prints the board's UDP port and the terminal's path, then runs.
#include "boardsim.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

// Parses the command line into Board::Options, starts the board and prints where it can be reached
// before entering the event loop. Anything printed goes to stdout, one line per transport.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Simulated control-board loader (version 2 protocol)."));
    p.addHelpOption();
    // The default of 0 is passed to the board unchanged. The port that is printed is read back
    // from sim.udpPort() after start(), not taken from this option.
    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                  QStringLiteral("Board UDP port (file port = +10)."), QStringLiteral("port"),
                                  QStringLiteral("0"));
    const QCommandLineOption loader(QStringLiteral("loader-port"), QStringLiteral("Loader command port."),
                                    QStringLiteral("port"), QStringLiteral("45678"));
    const QCommandLineOption pty(QStringLiteral("pty"), QStringLiteral("Also serve a pseudo-terminal."));
    const QCommandLineOption noEth(QStringLiteral("no-ethernet"), QStringLiteral("Serial only."));
    const QCommandLineOption prep(QStringLiteral("prepare"),
                                  QStringLiteral("Ask for the preparation step (\"LoadMe\")."));
    const QCommandLineOption fail(
        QStringLiteral("fail"),
        QStringLiteral("Failure: noloadrdy, rept:N, drop:N, bad:N, nowellwrite, noack, nowrok, startfails, paramsbad, "
                       "fault, restart:N (restart on packet N of a file; serial: after N x 2048 stream bytes)."),
        QStringLiteral("what"));
    const QCommandLineOption baud(QStringLiteral("baud"),
                                  QStringLiteral("Serial line at this rate (e.g. 57600): the board reads and replies "
                                                 "no faster than the line carries (default: terminal speed)."),
                                  QStringLiteral("rate"), QStringLiteral("0"));
    const QCommandLineOption slow(
        QStringLiteral("slow-flash"),
        QStringLiteral(
            "Flash writes of MS milliseconds before their confirmation; KIND mem, rbf or data limits it to one kind."),
        QStringLiteral("ms[:kind]"));
    const QCommandLineOption
        confirm(QStringLiteral("confirm-delay"),
                QStringLiteral("Milliseconds from the last packet to \"WellWrite\" (default 600; 0: at once)."),
                QStringLiteral("ms"), QStringLiteral("600"));
    const QCommandLineOption
        leave(QStringLiteral("leave"),
              QStringLiteral("Leave the loader on its own with Ld_En_ or Ld_End, MS after the loader first spoke."),
              QStringLiteral("token:ms"));
    // Every option must be registered before process(). On an unknown option or a missing value,
    // process() prints an error and ends the program; --help prints the usage and ends it too.
    p.addOptions({port, loader, pty, noEth, prep, fail, confirm, leave, baud, slow});
    p.process(app);

    boardsim::Board::Options o;
    // toUInt() yields 0 for text that is not a number. The cast to quint16 keeps only the low 16
    // bits, so 70000 becomes 4464.
    o.udpPort = quint16(p.value(port).toUInt());
    o.loaderPort = quint16(p.value(loader).toUInt());
    o.serial = p.isSet(pty);
    o.ethernet = !p.isSet(noEth);
    o.needPrepare = p.isSet(prep);
    // A negative or unreadable value is clamped to 0, which the help text describes as sending
    // "WellWrite" at once.
    o.wellWriteDelayMs = qMax(0, p.value(confirm).toInt());
    o.lineBaud = qMax(0, p.value(baud).toInt());
    if (p.isSet(slow)) {
        // The value has the form "ms[:kind]". For example "250:rbf" gives 250 ms and kind '3',
        // while "250" alone leaves the kind section empty.
        o.slowFlashMs = qMax(0, p.value(slow).section(QLatin1Char(':'), 0, 0).toInt());
        const QString kind = p.value(slow).section(QLatin1Char(':'), 1, 1);
        // An empty or unrecognised kind name maps to 0, so no kind is selected and no error is
        // reported.
        o.slowFlashKind = kind == QLatin1String("mem")    ? 'U'
                          : kind == QLatin1String("rbf")  ? '3'
                          : kind == QLatin1String("data") ? 'w'
                                                          : 0;
    }
    if (p.isSet(leave)) {
        // The value has the form "token:ms". For example "Ld_End:1500" gives the token Ld_End and
        // 1500 ms. A value without a colon keeps the whole text as the token and gets 0 ms.
        o.leaveToken = p.value(leave).section(QLatin1Char(':'), 0, 0);
        o.leaveAfterMs = p.value(leave).section(QLatin1Char(':'), 1, 1).toInt();
    }
    // --fail may be given several times, each value as "name[:N]". N is 0 when absent,
    // unrecognised names are ignored, and a later value with the same name overrides an earlier
    // one.
    for (const QString &f : p.values(fail)) {
        const QString name = f.section(QLatin1Char(':'), 0, 0);
        const int n = f.section(QLatin1Char(':'), 1, 1).toInt();
        if (name == QLatin1String("noloadrdy"))
            o.noLoadRdy = true;
        else if (name == QLatin1String("rept"))
            o.reptPackAt = n;
        else if (name == QLatin1String("drop"))
            o.dropLinkAt = n;
        else if (name == QLatin1String("bad"))
            o.badReplyAt = n;
        else if (name == QLatin1String("nowellwrite"))
            o.noWellWrite = true;
        else if (name == QLatin1String("noack"))
            o.noSerialAck = true;
        else if (name == QLatin1String("nowrok"))
            o.noWriteOk = true;
        else if (name == QLatin1String("startfails"))
            o.startFails = true;
        else if (name == QLatin1String("paramsbad"))
            o.paramsWriteFails = true;
        else if (name == QLatin1String("fault"))
            o.boardFault = true;
        else if (name == QLatin1String("restart"))
            o.restartAt = n;
    }
    // The options are copied into the board at construction, so all parsing must be finished
    // before this line.
    boardsim::Board sim(o);
    // start() must run before udpPort() and slavePath() are read below, so the printed values are
    // the ones in use.
    sim.start();
    QTextStream out(stdout);
    if (o.ethernet)
        out << "udp " << sim.udpPort() << " tcp " << sim.udpPort() + 10 << Qt::endl;
    if (o.serial)
        out << "pty " << sim.slavePath() << Qt::endl;
    // Everything after this point runs from Qt events until the application quits.
    return app.exec();
}
