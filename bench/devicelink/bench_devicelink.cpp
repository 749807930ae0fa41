// Monitoring throughput: the device-link thread polls 50 simulated crates over UDP
// loopback, every poll writing journal rows (counters that grow at every poll), for a
// few seconds. Prints polls per second, the time per poll spent outside the exchange
// (decoding, database, procedures) and the line time of one poll at 57600 baud; with
// the alerts window following the journal, at several journal sizes, also the time the
// user-interface thread spends per poll and the time from the worker's creation to the
// alerts window ready to show.
//
// With --postgresql the same polls run with the database on a PostgreSQL server (a
// throwaway cluster this program starts with scripts/pgtest.sh, on a Unix socket), at
// 0 and 1,000,000 journal rows: the worker's own time per poll there, with the
// station's network lock and the notification of every commit that adds rows.
#include "tests/testkit/linkfixture.h"

#include "database/tmdm.h"
#include "database/journalmodel.h"
#include "monitoring/tfalerts.h"

#include <QApplication>
#include <QProcess>
#include <QElapsedTimer>
#include <QTextStream>
#include <cstdio>

namespace {

constexpr int Crates = 50;
constexpr int RunMs = 3000;

// 57600 baud, 8N1: ten bit times per byte. A frame of n bytes takes 1 + 2 (n - 1) bytes
// on the line. State request: 20 bytes; reply: 20 + 85 bytes.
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
    double uiMs = 0;
    double stepMs = 0;   // wall time per poll outside the exchange (the ring, the locks too)
    double startMs = 0;
    qint64 rows = 0;
    int shown = 0;
};

// Visible journal rows written before the run, as a long-running installation has them.
void prefill(TLinkFixture &f, int rows)
{
    QSqlDatabase db = f.db();
    if (vdb::engineOf(db) == vdb::Engine::PostgreSQL) {
        // One statement on the server: the same rows, made there.
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("insert into journal (eventdate,krait,trakt,syncevent,ssyncevent,csyncevent,"
                                   "crcsyncevent,crctxevent,crcrxevent,syncvalue,ssyncvalue,csyncvalue,crcsyncvalue,"
                                   "crctxvalue,crcrxvalue)"
                                   " select %1 + i * (400.0 / %2), 1 + i %% %3, 1 + i %% 5, 0,-1,-1,-1,-1,0,"
                                   " i %% 1000, 0,0,0,0, i %% 777 from generate_series(0, %2 - 1) i")
                        .arg(vdb::toDayNumber(QDateTime::currentDateTime()) - 400.0, 0, 'f', 6)
                        .arg(qMax(1, rows))
                        .arg(Crates)
                        .replace(QStringLiteral("%%"), QStringLiteral("%")))
            && rows > 0)
            std::fprintf(stderr, "prefill: %s\n", qPrintable(q.lastError().text()));
        q.exec(QStringLiteral("analyze journal"));
        return;
    }
    db.transaction();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("insert into journal (eventdate,krait,trakt,syncevent,ssyncevent,csyncevent,crcsyncevent,"
                             "crctxevent,crcrxevent,syncvalue,ssyncvalue,csyncvalue,crcsyncvalue,crctxvalue,crcrxvalue)"
                             " values (?,?,?,0,-1,-1,-1,-1,0,?,0,0,0,0,?)"));
    const double start = vdb::toDayNumber(QDateTime::currentDateTime()) - 400.0;
    for (int i = 0; i < rows; ++i) {
        q.addBindValue(start + i * (400.0 / qMax(1, rows)));
        q.addBindValue(1 + i % Crates);
        q.addBindValue(1 + i % 5);
        q.addBindValue(i % 1000);
        q.addBindValue(i % 777);
        q.exec();
    }
    db.commit();
}

Figures run(bool window, int journalRows, const testkit::ServerDatabase *server = nullptr)
{
    TLinkFixture f(QString(), server);
    QStringList crates;
    for (int i = 0; i < Crates; ++i)
        crates << QStringLiteral("{\"serial\":\"%1\"}").arg(100001 + i);
    const QByteArray sc = QStringLiteral("{\"seed\":3,\"networks\":[{\"name\":\"B\",\"address\":\"127.0.0.2\","
                                         "\"port\":0,\"crates\":[%1]}]}")
                              .arg(crates.join(','))
                              .toUtf8();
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
    prefill(f, journalRows);
    QElapsedTimer t;
    t.start();
    // Start-up as far as the journal goes: the worker's data module opened (monitoring
    // data reset, first journal page read), the alerts window made and connected.
    f.startThread(false);
    vdb::JournalModel journal;
    std::unique_ptr<TfAlerts> alerts;
    if (window) {
        journal.open(f.dbFile());
        alerts = std::make_unique<TfAlerts>();
        alerts->beep = [] {};
        alerts->attach({f.thread.get()});
        alerts->setJournal(&journal);
        alerts->show();
    }
    Figures out;
    out.startMs = t.nsecsElapsed() / 1e6;
    // Warm-up: every crate polled once (start rows), then measure.
    t.restart();
    while (f.thread->pollCount < Crates && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const qint64 p0 = f.thread->pollCount, n0 = f.thread->pollNanos, e0 = f.thread->exchangeNanos;
    qint64 uiNanos = 0;
    t.restart();
    while (t.elapsed() < RunMs) {
        QElapsedTimer busy;
        busy.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        uiNanos += busy.nsecsElapsed();
        QThread::msleep(1);
    }
    const qint64 polls = f.thread->pollCount - p0;
    const double secs = t.nsecsElapsed() / 1e9;
    const double pollMs = (f.thread->pollNanos - n0) / 1e6;
    const double exchMs = (f.thread->exchangeNanos - e0) / 1e6;
    f.setMonitoring(false);
    out.pollsPerSecond = polls / secs;
    out.ownMs = polls ? (pollMs - exchMs) / polls : 0;
    out.exchangeMs = polls ? exchMs / polls : 0;
    out.uiMs = polls ? uiNanos / 1e6 / polls : 0;
    out.stepMs = polls ? secs * 1000.0 / polls - out.exchangeMs : 0;
    out.rows = f.scalar(QStringLiteral("select count(*) from journal")).toLongLong();
    out.shown = window ? journal.rowCount() : 0;
    return out;
}

}   // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const double line = lineMsPerPoll();
    std::printf("monitoring over UDP loopback, %d crates, %d ms per run\n", Crates, RunMs);
    std::printf("57600-baud line time of one poll (39 + 209 bytes on the line): %.2f ms\n", line);
    struct Case
    {
        bool window;
        int rows;
    };
    int only = -1;   // --rows N: one journal size with the window
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--rows")
            only = QByteArray(argv[i + 1]).toInt();
    QList<Case> cases{{false, 0}, {true, 0}, {true, 100000}, {true, 1000000}};
    if (only >= 0)
        cases = {{true, only}};
    if (app.arguments().contains(QStringLiteral("--postgresql"))) {
        // A server of our own for the run, removed at the end.
        const QString script = QString::fromUtf8(VELTRAS_SOURCE_DIR) + QStringLiteral("/scripts/pgtest.sh");
        const QString dir = QDir::temp().filePath(QStringLiteral("veltras-bench-pg-%1").arg(app.applicationPid()));
        if (QProcess::execute(script, {QStringLiteral("start"), dir}) != 0) {
            std::fprintf(stderr, "no PostgreSQL server could be started\n");
            return 1;
        }
        qputenv("PGHOST", QFile::encodeName(dir));
        qputenv("PGUSER", "postgres");
        std::printf("database on a PostgreSQL server (Unix socket), worker's data module:\n");
        for (int rows : {0, 1000000}) {
            testkit::ServerDatabase server;
            const Figures f = run(false, rows, &server);
            std::printf("journal writes only, %d journal rows before the run:\n", rows);
            std::printf("  polls per second            %8.1f\n", f.pollsPerSecond);
            std::printf("  exchange per poll           %8.3f ms\n", f.exchangeMs);
            std::printf("  own time per poll           %8.3f ms  (%.2f%% of the line time)\n", f.ownMs,
                        100.0 * f.ownMs / line);
            std::printf("  whole step outside exchange %8.3f ms  (%.2f%% of the line time)\n", f.stepMs,
                        100.0 * f.stepMs / line);
            std::printf("  journal rows at the end     %8lld\n", static_cast<long long>(f.rows));
            std::fflush(stdout);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("testkit-admin"));
        QProcess::execute(script, {QStringLiteral("stop"), dir});
        return 0;
    }
    for (const Case &c : cases) {
        const Figures f = run(c.window, c.rows);
        if (c.window)
            std::printf("alerts window following the journal, %d visible rows before the run:\n", c.rows);
        else
            std::printf("journal writes only, no window:\n");
        std::printf("  polls per second            %8.1f\n", f.pollsPerSecond);
        std::printf("  exchange per poll           %8.3f ms\n", f.exchangeMs);
        std::printf("  own time per poll           %8.3f ms  (%.2f%% of the line time)\n", f.ownMs,
                    100.0 * f.ownMs / line);
        if (c.window) {
            std::printf("  user-interface time per poll %7.3f ms  (%.2f%% of the line time)\n", f.uiMs,
                        100.0 * f.uiMs / line);
            std::printf("  start to window ready       %8.1f ms\n", f.startMs);
            std::printf("  rows in the browse          %8d\n", f.shown);
        }
        std::printf("  journal rows at the end     %8lld\n", static_cast<long long>(f.rows));
        std::fflush(stdout);
    }
    return 0;
}
