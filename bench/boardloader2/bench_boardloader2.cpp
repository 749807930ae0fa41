// Loads a 228000-byte control program into the simulated board over TCP on loopback and
// over a pseudo-terminal, and prints the time per packet (and per byte on the serial line)
// beside what the protocol's own pacing and a 57600-baud line allow. Then a whole automatic
// load of the control program and the ALTERA configuration over the serial line with the
// board at its real rate (57600 baud, reading and answering no faster than the line),
// timed against the line's own time for the two streams. Never fails a build.
#include "boardlink.h"
#include "boardsim.h"
#include "sequencer.h"

#include "common/messages.h"
#include "common/programfolder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QTcpServer>
#include <QThread>
#include <cstdio>

using namespace bl2;

static quint16 freePort()
{
    // Candidate ports start at 41000 and step by 37. A candidate p is taken only when UDP p on
    // loopback, UDP p + 1 on every IPv4 address and TCP p + 10 on loopback all bind, so the first
    // try checks 41000, 41001 and 41010.
    for (quint16 p = 41000; p < 60000; p += 37) {
        QUdpSocket u, any;
        QTcpServer t;
        if (u.bind(QHostAddress::LocalHost, p) && any.bind(QHostAddress::AnyIPv4, p + 1)
            && t.listen(QHostAddress::LocalHost, quint16(p + 10)))
            return p;
    }
    // Zero when no candidate below 60000 passes. The probing sockets close at the end of each
    // pass, so the ports are free again when the caller gets them.
    return 0;
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The image size comes from the first argument when one is given, so 1000 makes a 1000-byte
    // program; otherwise it is 228000.
    const qsizetype size = argc > 1 ? QByteArray(argv[1]).toLongLong() : 228000;
    QTemporaryDir dir;
    common::setProgramFolder(dir.path());
    // Every message box the loader raises is printed and answered Ok at once, so no dialog waits
    // for a user during the run.
    common::msg::setResponder([](const common::msg::Box &b) {
        std::printf("box: %s\n", qPrintable(b.text));
        return common::msg::Answer::Ok;
    });
    // A file of the size asked for, with a pattern of its own.
    auto makeFile = [&](const QString &name, int mul, int add, QByteArray *bytes) {
        bytes->resize(size);
        for (qsizetype i = 0; i < size; ++i)
            (*bytes)[i] = char((i * mul + add) & 0xFF);
        const QString p = dir.filePath(name);
        QFile f(p);
        if (f.open(QIODevice::WriteOnly))
            f.write(*bytes);
        return p;
    };
    QByteArray program;
    const QString path = makeFile(QStringLiteral("control.mem"), 131, 7, &program);
    // The packet count from cutImage is the divisor for every per-packet figure below.
    const int packets = int(cutImage(program, Kind::AT91).size());
    std::printf("control program: %lld bytes, %d file packets\n", static_cast<long long>(size), packets);

    // ---- TCP on loopback
    {
        // The same port serves as the link's command port and as the simulated board's loader
        // port.
        const quint16 loaderPort = freePort();
        LinkSettings s;
        s.commandPort = loaderPort;
        OutputMemo memo;
        BoardLink link(&memo, s);
        link.OpenCommandSocket();
        boardsim::Board::Options o;
        o.loaderPort = loaderPort;
        o.udpPort = freePort();
        o.console.clear();
        boardsim::BoardThread sim(o);
        QString t;
        // Up to five 100 ms reads wait for the board's "Loa_Me" announcement before the load is
        // answered.
        for (int i = 0; i < 5 && t != QLatin1String("Loa_Me"); ++i)
            t = link.ReceiveUdp(100);
        link.SendCommand(QStringLiteral("LoadAsw"));
        // A failed handshake prints a line and still returns 0, so the run ends without an error
        // status.
        if (link.ReceiveUdp(100) != QLatin1String("LoadRdy") || !link.ConnectFileChannel(3)) {
            std::printf("TCP: the board did not open its file connection\n");
            return 0;
        }
        QElapsedTimer timer;
        timer.start();
        const int r = int(link.SendFileTcp(path, QStringLiteral("AT91")));
        // This time covers the file transfer alone.
        const qint64 ms = timer.elapsed();
        bool written = false;
        // Up to 1001 non-blocking reads wait for "WellWrite", and that wait is counted only in
        // total.
        for (int i = 0; i < 1001 && !written; ++i)
            written = link.ReceiveUdp(0) == QLatin1String("WellWrite");
        const qint64 total = timer.elapsed();
        // The transfer counts as intact only when the last image the simulator stored equals the
        // generated bytes.
        const bool same = !sim.sim()->images().isEmpty() && sim.sim()->images().last().bytes == program;
        std::printf("TCP loopback: result %d, %s, transfer %.2f s, %.1f ms per packet; with \"WellWrite\" %.2f s\n", r,
                    same ? "received byte for byte" : "IMAGE DIFFERS", ms / 1000.0, double(ms) / packets,
                    total / 1000.0);
        std::printf("  the protocol's own pacing per packet: up to 21 command-socket polls (~210 ms when the board\n"
                    "  sends nothing) + 220 ms pause = ~430 ms; ratio measured/paced = %.2f\n",
                    (double(ms) / packets) / 430.0);
    }

    // ---- pseudo-terminal
    {
        boardsim::Board::Options o;
        o.ethernet = false;
        o.serial = true;
        o.console.clear();
        boardsim::BoardThread sim(o);
        LinkSettings s;
        // The link's COM1 is the simulator's pseudo-terminal slave, so OpenSerial("COM1") reaches
        // the simulated board.
        s.com1 = sim.sim()->slavePath();
        OutputMemo memo;
        BoardLink link(&memo, s);
        if (!link.OpenSerial(QStringLiteral("COM1"))) {
            std::printf("serial: cannot open %s\n", qPrintable(s.com1));
            return 0;
        }
        QElapsedTimer timer;
        timer.start();
        const int r = int(link.SendFileSerial(path, QStringLiteral("AT91")));
        const qint64 ms = timer.elapsed();
        const bool same = !sim.sim()->images().isEmpty() && sim.sim()->images().last().bytes == program;
        // With the default 228000 bytes this is 228005 × 11 / 57600 ≈ 43.5 s.
        const double lineSeconds = double(size + 5) * 11.0 / 57600.0;   // 8 data bits, 2 stop bits
        std::printf(
            "pseudo-terminal: result %d, %s, %.2f s with \"wr__ok\", %.2f us per byte, %.1f ms per 2048 bytes\n", r,
            same ? "received byte for byte" : "IMAGE DIFFERS", ms / 1000.0, ms * 1000.0 / double(size + 5),
            ms * 2048.0 / double(size + 5));
        std::printf("  a 57600-baud line needs %.1f s for the stream; ratio measured/line = %.3f\n", lineSeconds,
                    (ms / 1000.0) / lineSeconds);
    }

    // ---- the whole automatic load at the line's rate
    {
        QByteArray altera;
        const QString alteraPath = makeFile(QStringLiteral("config.rbf"), 37, 11, &altera);
        boardsim::Board::Options o;
        o.ethernet = false;
        o.serial = true;
        // Here the simulator paces itself to 57600 baud, unlike the pseudo-terminal run above.
        o.lineBaud = 57600;
        o.console.clear();
        boardsim::BoardThread sim(o);
        LinkSettings s;
        s.com1 = sim.sim()->slavePath();
        Choices c;
        c.iface = QStringLiteral("COM1");
        c.files.programPath = path;
        c.files.altera = true;
        c.files.alteraPath = alteraPath;
        Sequencer::Hooks h;
        // The sequencer reads its choices through this hook and gets a copy of c: interface COM1,
        // the control program and the ALTERA file.
        h.choices = [&c] { return c; };
        Sequencer seq(false, h, s);
        seq.start();
        qint64 loadMs = 0;
        QElapsedTimer wall;
        wall.start();
        // Ticks 20 ms apart until the simulator has seen "LoadEnding" or ten minutes have passed.
        while (!sim.sim()->commands().contains(QStringLiteral("LoadEnding")) && wall.elapsed() < 600000) {
            QElapsedTimer tick;
            tick.start();
            seq.tick();
            loadMs = qMax(loadMs, tick.elapsed());   // the tick that ran the load
            QThread::msleep(20);
        }
        const auto images = sim.sim()->images();
        // Both images must arrive in order, the control program first and then the ALTERA
        // configuration.
        const bool same = images.size() == 2 && images.at(0).bytes == program && images.at(1).bytes == altera;
        // Two streams of size + 5 bytes at 11 bits per byte; the default 228000 bytes give about
        // 87.1 s.
        const double lineSeconds = double(2 * (size + 5)) * 11.0 / 57600.0;
        std::printf("serial at 57600 baud, automatic load of the control program and the ALTERA configuration\n"
                    "  (%lld bytes each): %s, %.2f s from announcement to \"LoadEnding\"\n",
                    static_cast<long long>(size), same ? "both received byte for byte" : "IMAGES DIFFER",
                    loadMs / 1000.0);
        std::printf("  the line's own time for the two streams: %.2f s; ratio measured/line = %.3f\n", lineSeconds,
                    (loadMs / 1000.0) / lineSeconds);
        // Whatever the sequencer wrote to its output window is printed after the figures.
        if (!seq.memo.text().isEmpty())
            std::printf("  output window:\n%s\n", qPrintable(seq.memo.text()));
    }
    return 0;
}
