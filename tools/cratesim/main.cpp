// cratesim: the simulated crate networks as a program for demos and manual tests.
//
//   cratesim [--control NAME] SCENARIO.json
//
// Prints one line per network (its UDP endpoint, pseudo-terminal and crates), then reads
// control lines from stdin and, with --control, from the local socket NAME; every answer
// ends with an empty line. "quit" (or end of the program by SIGINT/SIGTERM) closes it.
#include "tools/cratesim/simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// The self-pipe lets a signal handler do only one write, which is async-signal-safe, while the
// event loop reacts to the read end.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    // The result is ignored because a full pipe already means a quit is pending.
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

// The empty line after every answer lets a reader tell where a multi-line answer ends.
void print(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputs("\n\n", stdout);
    std::fflush(stdout);
}

}   // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("cratesim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated networks of crates on loopback UDP and pseudo-terminals."));
    parser.addHelpOption();
    QCommandLineOption control(QStringLiteral("control"),
                               QStringLiteral("Also take control lines on the local socket <name>."),
                               QStringLiteral("name"));
    parser.addOption(control);
    parser.addPositionalArgument(QStringLiteral("scenario"), QStringLiteral("Scenario file (JSON)."));
    parser.process(app);
    // Exactly one scenario file is accepted, and anything else shows the help and exits with
    // status 2.
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    cratesim::Simulator sim;
    QString error;
    // A scenario that fails to load or start prints its error and ends the program with status 1
    // before anything is listed.
    if (!sim.loadScenarioFile(parser.positionalArguments().constFirst(), &error) || !sim.start(&error)) {
        std::fprintf(stderr, "cratesim: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    print(sim.command(QStringLiteral("list")).mid(3));

    // "quit" is answered with "ok" and stops the event loop, and the simulator itself is stopped
    // only after exec returns.
    auto answer = [&sim, &app](const QString &line) {
        if (line.trimmed() == QLatin1String("quit")) {
            app.quit();
            return QStringLiteral("ok");
        }
        return sim.command(line);
    };

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[1024];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {   // end of input: keep running, controlled by socket or signal
            input.setEnabled(false);
            return;
        }
        // Partial lines stay in pending until their newline arrives. For example, "list\nqu"
        // answers list and keeps "qu", and empty lines get no answer.
        pending.append(buf, int(n));
        int nl;
        while ((nl = int(pending.indexOf('\n'))) >= 0) {
            const QString line = QString::fromUtf8(pending.left(nl)).trimmed();
            pending.remove(0, nl + 1);
            if (!line.isEmpty())
                print(answer(line));
        }
    });

    QLocalServer server;
    if (parser.isSet(control)) {
        const QString name = parser.value(control);
        // Removing a leftover socket file from an earlier run keeps listen from failing, and
        // UserAccessOption limits connections to the same user.
        QLocalServer::removeServer(name);
        server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!server.listen(name)) {
            std::fprintf(stderr, "cratesim: cannot listen on %s: %s\n", name.toLocal8Bit().constData(),
                         server.errorString().toLocal8Bit().constData());
            return 1;
        }
        QObject::connect(&server, &QLocalServer::newConnection, &app, [&] {
            while (QLocalSocket *s = server.nextPendingConnection()) {
                QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
                // Only complete lines are answered, so a partial line waits in the socket's buffer
                // for the next readyRead. Each connection deletes itself on disconnect.
                QObject::connect(s, &QLocalSocket::readyRead, s, [s, &answer] {
                    while (s->canReadLine()) {
                        const QString line = QString::fromUtf8(s->readLine()).trimmed();
                        if (!line.isEmpty())
                            s->write((answer(line) + QStringLiteral("\n\n")).toUtf8());
                    }
                });
            }
        });
    }

    // If the pipe cannot be made, no handler is installed and the notifier below stays disabled,
    // so SIGINT and SIGTERM keep their default effect.
    if (::pipe(signalPipe) == 0) {
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    QSocketNotifier signalNotifier(signalPipe[0] >= 0 ? signalPipe[0] : STDERR_FILENO, QSocketNotifier::Read);
    signalNotifier.setEnabled(signalPipe[0] >= 0);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    const int rc = app.exec();
    // Stopping after the loop covers every way out: quit, a signal or the application quitting.
    sim.stop();
    return rc;
}
