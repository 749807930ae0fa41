// Pacing of the device link against crates that answer at once (UDP loopback):
//  - the current-states window polling one crate: state requests per second, CPU time
//    of the worker and of the user-interface thread, resident memory before and after;
//  - the monitoring ring over three crates: state requests per crate and second, CPU
//    time of the worker;
//  - the ring time of 50 crates (time for every crate to be polled once), all answering
//    and with five of them silent.
// The periods are the program's defaults unless given: --states-period MS and
// --crate-period MS write them into the bench's "program.ini" first. Prints figures only.
#include "resident.h"
#include "tests/testkit/linkfixture.h"

#include "database/tdm.h"
#include "monitoring/tfcurrentstates.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <pthread.h>

namespace {

int g_statesPeriod = -1;   // -1: the program's default
int g_cratePeriod = -1;

double threadCpuMs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Lets the user-interface thread serve events (and sleep when there are none) for ms.
// A flood of queued events would hold off a timer that ends a nested loop, so the time
// is looked at after every pass.
void serve(int ms)
{
    QElapsedTimer t;
    t.start();
    QTimer wake;
    wake.start(20);
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

QByteArray scenario(int crates)
{
    QStringList list;
    for (int i = 0; i < crates; ++i)
        list << QStringLiteral("{\"serial\":\"%1\"}").arg(100001 + i);
    return QStringLiteral("{\"seed\":5,\"networks\":[{\"name\":\"B\",\"address\":\"127.0.0.2\",\"port\":0,"
                          "\"crates\":[%1]}]}")
        .arg(list.join(','))
        .toUtf8();
}

// A network of crates reached over Ethernet, the worker started with its CPU clock known.
struct Bench
{
    TLinkFixture f;
    clockid_t worker{};
    std::atomic_bool clockKnown{false};

    explicit Bench(int crates, bool monitoring)
    {
        // The program's defaults unless given on the command line.
        common::IniFile ini(common::programFile(QStringLiteral("program.ini")));
        ini.deleteKey(QStringLiteral("Monitoring"), QStringLiteral("StatesPeriod"));
        ini.deleteKey(QStringLiteral("Monitoring"), QStringLiteral("CratePeriod"));
        if (g_statesPeriod >= 0)
            f.setSetting("Monitoring", "StatesPeriod", g_statesPeriod);
        if (g_cratePeriod >= 0)
            f.setSetting("Monitoring", "CratePeriod", g_cratePeriod);
        const QString err = f.startSim(scenario(crates));
        if (!err.isEmpty() || !f.ok()) {
            std::fprintf(stderr, "set-up failed: %s\n", qPrintable(err));
            std::exit(1);
        }
        const int net = f.addNet(QStringLiteral("Бенч"));
        for (int i = 0; i < crates; ++i) {
            TKraitRow k;
            k.serial = QString::number(100001 + i);
            k.ip = i == 0 ? QStringLiteral("127.0.0.2") : QString();
            k.port = f.sim.udpPort(0);
            k.err = {true, true, true, true, true};
            f.addKrait(net, k);
        }
        f.setMonitoring(monitoring);
        f.beforeStart = [this](TCOMThread &t) {
            QObject::connect(
                &t, &QThread::started, &t,
                [this] {
                    pthread_getcpuclockid(pthread_self(), &worker);
                    clockKnown = true;
                },
                Qt::DirectConnection);
        };
        f.startThread(false);
        QElapsedTimer t;
        t.start();
        while ((!clockKnown || f.splashClosed == 0) && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
};

void currentStates(int runMs)
{
    Bench b(1, false);
    Tdm dm;
    if (!dm.open(b.f.dbFile()).isEmpty()) {
        std::fprintf(stderr, "configuration data module failed\n");
        std::exit(1);
    }
    TfCurrentStates w;
    w.setData(&dm);
    w.attach({b.f.thread.get()});
    const double rss0 = residentMb();
    w.show();
    serve(300);   // the first replies
    const int r0 = b.f.sim.requestCount("100001", crateproto::Command::State);
    const double w0 = threadCpuMs(b.worker), u0 = threadCpuMs(CLOCK_THREAD_CPUTIME_ID);
    QElapsedTimer t;
    t.start();
    serve(runMs);
    const double secs = t.nsecsElapsed() / 1e9;
    const double wMs = threadCpuMs(b.worker) - w0, uMs = threadCpuMs(CLOCK_THREAD_CPUTIME_ID) - u0;
    const int polls = b.f.sim.requestCount("100001", crateproto::Command::State) - r0;
    const double rss1 = residentMb();
    QElapsedTimer closing;
    closing.start();
    w.hide();
    // The worker is idle once the window's request 0 is taken.
    while (b.f.thread->currentMode() != devicelink::Rq::Idle && closing.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::printf("current states, one crate answering at once, %.1f s:\n", secs);
    std::printf("  state requests per second   %9.1f\n", polls / secs);
    std::printf("  worker CPU                  %9.1f %%\n", 100.0 * wMs / 1e3 / secs);
    std::printf("  user-interface CPU          %9.1f %%\n", 100.0 * uMs / 1e3 / secs);
    std::printf("  resident memory             %9.1f -> %.1f MB\n", rss0, rss1);
    std::printf("  window hidden to worker idle %8.1f ms\n", closing.nsecsElapsed() / 1e6);
    std::fflush(stdout);
}

void ring(int runMs)
{
    Bench b(3, true);
    serve(500);
    int r0[3];
    for (int i = 0; i < 3; ++i)
        r0[i] = b.f.sim.requestCount(QByteArray::number(100001 + i), crateproto::Command::State);
    const double w0 = threadCpuMs(b.worker);
    QElapsedTimer t;
    t.start();
    serve(runMs);
    const double secs = t.nsecsElapsed() / 1e9;
    const double wMs = threadCpuMs(b.worker) - w0;
    std::printf("monitoring ring, three crates answering at once, %.1f s:\n", secs);
    for (int i = 0; i < 3; ++i)
        std::printf("  state requests per second, %d %9.1f\n", 100001 + i,
                    (b.f.sim.requestCount(QByteArray::number(100001 + i), crateproto::Command::State) - r0[i]) / secs);
    std::printf("  worker CPU                  %9.1f %%\n", 100.0 * wMs / 1e3 / secs);
    std::fflush(stdout);
}

void ringTime(int silent)
{
    constexpr int Crates = 50;
    Bench b(Crates, true);
    for (int i = 0; i < silent; ++i)
        b.f.sim.command(QStringLiteral("silent %1 on").arg(100001 + Crates - 1 - i));
    // Warm-up: one ring (start rows, the silent crates' outage rows).
    QElapsedTimer t;
    t.start();
    while (b.f.thread->pollCount < Crates && t.elapsed() < 60000)
        serve(20);
    constexpr int Rings = 3;
    const qint64 p0 = b.f.thread->pollCount;
    const double w0 = threadCpuMs(b.worker);
    t.restart();
    while (b.f.thread->pollCount < p0 + Rings * Crates && t.elapsed() < 120000)
        serve(5);
    const double ms = t.nsecsElapsed() / 1e6;
    const qint64 polls = b.f.thread->pollCount - p0;
    std::printf("ring of %d crates, %d of them silent (time-outs 2 x 150 ms):\n", Crates, silent);
    std::printf("  ring time                   %9.1f ms  (%lld polls in %.1f s)\n",
                ms * Crates / qMax<qint64>(1, polls), static_cast<long long>(polls), ms / 1e3);
    std::printf("  worker CPU                  %9.1f %%\n", 100.0 * (threadCpuMs(b.worker) - w0) / ms);
    std::fflush(stdout);
}

}   // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int runMs = 5000;
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--states-period")
            g_statesPeriod = QByteArray(argv[i + 1]).toInt();
        else if (a == "--crate-period")
            g_cratePeriod = QByteArray(argv[i + 1]).toInt();
        else if (a == "--ms")
            runMs = QByteArray(argv[i + 1]).toInt();
    }
    currentStates(runMs);
    ring(runMs);
    ringTime(0);
    ringTime(5);
    return 0;
}
