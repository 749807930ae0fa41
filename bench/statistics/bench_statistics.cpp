// bench_statistics [ROWS] [--repeat N]: fills a journal of ROWS rows (default 1,000,000)
// over 50 crates and 5 trunks, writes the statistics workbook of all of it N times
// (default once; each run and the median are printed) and clears the journal as
// request 10 does. Prints the times and the peak memory of the report.
#include "common/programfolder.h"
#include "database/database.h"
#include "database/statistics.h"
#include "database/tmdm.h"
#include "monitoring/statreport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

// Peak resident memory since the last reset, in MB (Linux: VmHWM).
double peakMb()
{
    // Takes the number after the "VmHWM:" label of the kernel's status text, which the kernel
    // gives in kB, and divides by 1024 for MB. -1 marks an unreadable file or a missing line, so a
    // failed read shows in the printout rather than passing as zero.
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// Same parse for VmRSS, the resident size at this moment; it is the baseline against which the
// report's peak is compared.
double currentMb()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// CPU seconds (user + system) of the process so far: the machine is shared, so wall
// time alone says little.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Seconds and microseconds are added separately before conversion: 1 s 600000 µs user plus 0 s
    // 500000 µs system gives 1 + 1.1 = 2.1 s.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void resetPeak()
{
    // Writing "5" to clear_refs makes Linux reset the peak resident size to the current one, so
    // the next peakMb sees only what came after; if the file cannot be opened the peak stays the
    // lifetime high.
    QFile f("/proc/self/clear_refs");
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Creates 5 nets of 10 crates each, all selected with serial numbers 000001 to 000050, collecting
// their ids in kraits, then the journal rows; returns false at the first failed statement, leaving
// the error on db.
bool fill(QSqlDatabase &db, qint64 rows, QVector<int> *kraits)
{
    QSqlQuery q(db);
    for (int n = 0; n < 5; ++n) {
        q.prepare("insert into nets (name) values (?)");
        q.bindValue(0, QString("Сеть %1").arg(n + 1));
        if (!q.exec())
            return false;
        const int net = q.lastInsertId().toInt();
        for (int k = 0; k < 10; ++k) {
            q.prepare("insert into kraits (net, serno, name, selected) values (?,?,?,1)");
            q.bindValue(0, net);
            q.bindValue(1, QString("%1").arg(n * 10 + k + 1, 6, 10, QChar('0')));
            q.bindValue(2, QString("Пункт связи %1-%2").arg(n + 1).arg(k + 1));
            if (!q.exec())
                return false;
            *kraits << q.lastInsertId().toInt();
        }
    }
    // All journal inserts share one transaction committed at the end; the net and crate inserts
    // above run outside it.
    db.transaction();
    q.prepare("insert into journal (eventdate,krait,trakt,syncevent,ssyncevent,csyncevent,crcsyncevent,crctxevent,"
              "crcrxevent,syncvalue,ssyncvalue,csyncvalue,crcsyncvalue,crctxvalue,crcrxvalue)"
              " values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // A fixed seed makes every run insert the same values, so timings of separate runs compare
    // like with like.
    QRandomGenerator rnd(7);
    const double start = vdb::toDayNumber(QDateTime(QDate(2026, 1, 1), QTime(0, 0)));
    for (qint64 i = 0; i < rows; ++i) {
        // Crates cycle fastest and the trunk changes every 50 rows: row 123 goes to crate index 23
        // and trunk 123 / 50 % 5 + 1 = 3.
        const int k = kraits->at(int(i % kraits->size()));
        const int trunk = int(i / kraits->size() % 5) + 1;
        // The first 250 rows, one per crate and trunk pair, are all reference rows; after them
        // about one row in 500 is.
        const bool reference = rnd.bounded(500) == 0 || i < kraits->size() * 5;
        // Rows are 3 seconds apart, expressed in days: row 28800 falls one day after the start.
        QVariantList v{start + double(i) * 3.0 / 86400.0, k, trunk};
        for (int e = 0; e < 6; ++e)
            v << (reference ? (rnd.bounded(2) ? 3 : 5) : int(rnd.bounded(-1, 5)));
        for (int e = 0; e < 6; ++e)
            v << (reference ? 0 : int(rnd.bounded(4000)));
        for (int c = 0; c < v.size(); ++c)
            q.bindValue(c, v.at(c));
        if (!q.exec())
            return false;
    }
    return db.commit();
}

}   // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qint64 rows = 1000000;
    int repeat = 1;
    // Any argument other than "--repeat" and its value is taken as the row count; a repeat value
    // that is not a positive number becomes 1.
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--repeat" && i + 1 < argc)
            repeat = qMax(1, QByteArray(argv[++i]).toInt());
        else
            rows = QByteArray(argv[i]).toLongLong();
    }
    // The temporary folder serves as program folder, so the database, template copy and workbook
    // live there and are removed at exit.
    QTemporaryDir dir;
    common::setProgramFolder(dir.path());
    QDir().mkpath(dir.path() + "/Templates");
    const QString tpl = QCoreApplication::applicationDirPath() + "/Templates/Statistic-.xlsx";
    if (!QFile::copy(tpl, dir.path() + "/Templates/Statistic-.xlsx")) {
        std::fprintf(stderr, "no template at %s\n", qPrintable(tpl));
        return 1;
    }
    QString err = vdb::openDatabase("bench");
    if (!err.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(err));
        return 1;
    }
    QSqlDatabase db = QSqlDatabase::database("bench");
    QVector<int> kraits;
    QElapsedTimer t;
    t.start();
    if (!fill(db, rows, &kraits)) {
        std::fprintf(stderr, "fill failed: %s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    std::fflush(stdout);
    std::printf("journal: %lld rows over %lld crates and 5 trunks filled in %.1f s\n", rows, qlonglong(kraits.size()),
                double(t.elapsed()) / 1000.0);

    // The filter names every crate created by fill and leaves the rest at defaults.
    stats::Filter f;
    f.kraits = kraits;
    statreport::Options o;
    o.templatePath = statreport::templatePath();
    o.outputPath = dir.path() + "/report.xlsx";
    o.title = statreport::reportTitle(std::nullopt, std::nullopt);
    // The query with references and Koeff alone, to tell it from the workbook's share.
    {
        double cpu = cpuSeconds();
        t.restart();
        qint64 n = 0;
        double sum = 0;
        err = stats::readReport(db, f, [&](const stats::Row &r) {
            ++n;
            sum += r.koeff.value_or(0);
            return true;
        });
        cpu = cpuSeconds() - cpu;
        std::printf("query alone: %lld rows (Koeff sum %.3g) in %.2f s wall, %.2f s CPU\n", n, sum,
                    double(t.elapsed()) / 1000.0, cpu);
    }
    std::vector<double> walls;
    for (int run = 0; run < repeat; ++run) {
        // The baseline is read before the peak is reset, so the "+ MB" figure is the growth during
        // writeReport alone.
        const double before = currentMb();
        resetPeak();
        t.restart();
        double cpu = cpuSeconds();
        qint64 written = 0;
        err = statreport::writeReport(db, f, o, &written);
        const double seconds = double(t.elapsed()) / 1000.0;
        cpu = cpuSeconds() - cpu;
        const double peak = peakMb();
        if (!err.isEmpty()) {
            std::fprintf(stderr, "report failed: %s\n", qPrintable(err));
            return 1;
        }
        walls.push_back(seconds);
        std::printf("report: %lld rows to a workbook of %.1f MB in %.2f s wall, %.2f s CPU (%.0f rows/s of CPU)\n",
                    written, double(QFileInfo(o.outputPath).size()) / 1048576.0, seconds, cpu, double(written) / cpu);
        std::printf("report memory: %.1f MB resident before, peak %.1f MB during (+%.1f MB)\n", before, peak,
                    peak - before);
        std::fflush(stdout);
    }
    if (repeat > 1) {
        // After sorting, walls[size / 2] is the middle run for odd counts and the upper of the two
        // middle ones for even: with 4 runs it is the third fastest.
        std::sort(walls.begin(), walls.end());
        std::printf("report over %d runs: min %.2f s, median %.2f s, max %.2f s wall\n", repeat, walls.front(),
                    walls[walls.size() / 2], walls.back());
    }

    // The journal is cleared through a separate Tmdm opened on the database file; the count
    // afterwards is read through the benchmark's own connection.
    Tmdm mdm;
    err = mdm.open(vdb::databaseFile());
    if (!err.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(err));
        return 1;
    }
    t.restart();
    double cpu = cpuSeconds();
    if (!mdm.clearJournal()) {
        std::fprintf(stderr, "clear failed: %s\n", qPrintable(mdm.lastError()));
        return 1;
    }
    const double clearSeconds = double(t.elapsed()) / 1000.0;
    cpu = cpuSeconds() - cpu;
    QSqlQuery q(db);
    q.exec("select count(*) from journal");
    q.next();
    std::printf("clear journal: %lld rows -> %lld rows in %.2f s wall, %.2f s CPU\n", rows, q.value(0).toLongLong(),
                clearSeconds, cpu);
    return 0;
}
