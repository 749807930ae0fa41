// Monitoring throughput: the device-link thread polls 50 simulated crates over UDP
// loopback, every poll writing journal rows (counters that grow at every poll), for a
// few seconds. Prints polls per second, the time per poll spent outside the exchange
// (decoding, database, procedures) and the line time of one poll at 57600 baud.
#include "tests/devicelink/linkfixture.h"

#include "database/tmdm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <cstdio>

namespace {

constexpr int Crates = 50;
constexpr int RunMs = 3000;

// 57600 baud, 8N1: ten bit times per byte. A frame of n bytes takes 1 + 2 (n - 1) bytes
// on the line. Request 0x88: 20 bytes; reply: 20 + 85 bytes.
double lineMsPerPoll()
{
    const int request = 1 + 2 * (20 - 1);
    const int reply = 1 + 2 * (105 - 1);
    return (request + reply) * 10.0 * 1000.0 / 57600.0;
}

struct Figures
{
    double pollsPerSecond = 0;
    double ownMs = 0;
    double exchangeMs = 0;
    qint64 rows = 0;
};

Figures run(bool refreshJournal)
{
    TLinkFixture f;
    QStringList crates;
    for (int i = 0; i < Crates; ++i)
        crates << QStringLiteral("{\"serial\":\"%1\"}").arg(100001 + i);
    const QByteArray sc = QStringLiteral("{\"seed\":3,\"networks\":[{\"name\":\"B\",\"address\":\"127.0.0.2\","
                                         "\"port\":0,\"crates\":[%1]}]}").arg(crates.join(',')).toUtf8();
    const QString err = f.startSim(sc);
    if (!err.isEmpty() || !f.ok()) {
        std::fprintf(stderr, "set-up failed: %s\n", qPrintable(err));
        std::exit(1);
    }
    const int net = f.addNet(QStringLiteral("Бенч"));
    for (int i = 0; i < Crates; ++i) {
        TKraitRow k;
        k.serial = QString::number(100001 + i);
        k.ip = i == 0 ? QStringLiteral("127.0.0.2") : QString();
        k.port = f.sim.udpPort(0);
        k.err = {true, true, true, true, true};
        k.crc4en = k.crc4err = {true, true, true, true, true};
        f.addKrait(net, k);
        f.sim.growCounter(k.serial.toLatin1(), 1, cratesim::Sync, 1);
        f.sim.growCounter(k.serial.toLatin1(), 3, cratesim::CRCRx, 2);
    }
    f.startThread(false);
    if (refreshJournal)   // the alerts window following the journal
        QObject::connect(f.thread.get(), &TCOMThread::journalRowsAdded, f.thread->mdm(),
                         [&f] { f.thread->mdm()->refreshAll(); });
    // Warm-up: every crate polled once (start rows), then measure.
    QElapsedTimer t;
    t.start();
    while (f.thread->pollCount < Crates && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const qint64 p0 = f.thread->pollCount, n0 = f.thread->pollNanos, e0 = f.thread->exchangeNanos;
    t.restart();
    while (t.elapsed() < RunMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const qint64 polls = f.thread->pollCount - p0;
    const double secs = t.nsecsElapsed() / 1e9;
    const double pollMs = (f.thread->pollNanos - n0) / 1e6;
    const double exchMs = (f.thread->exchangeNanos - e0) / 1e6;
    f.setMonitoring(false);
    Figures out;
    out.pollsPerSecond = polls / secs;
    out.ownMs = polls ? (pollMs - exchMs) / polls : 0;
    out.exchangeMs = polls ? exchMs / polls : 0;
    out.rows = f.scalar(QStringLiteral("select count(*) from journal")).toLongLong();
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const double line = lineMsPerPoll();
    std::printf("monitoring over UDP loopback, %d crates, %d ms per run\n", Crates, RunMs);
    std::printf("57600-baud line time of one poll (39 + 209 bytes on the line): %.2f ms\n", line);
    for (bool refresh : {false, true}) {
        const Figures f = run(refresh);
        std::printf("%s:\n", refresh ? "with the alerts window's journal re-read after each poll"
                                     : "journal writes only");
        std::printf("  polls per second            %8.1f\n", f.pollsPerSecond);
        std::printf("  exchange per poll           %8.3f ms\n", f.exchangeMs);
        std::printf("  own time per poll           %8.3f ms  (%.1f%% of the line time)\n", f.ownMs,
                    100.0 * f.ownMs / line);
        std::printf("  journal rows at the end     %8lld\n", static_cast<long long>(f.rows));
    }
    return 0;
}
