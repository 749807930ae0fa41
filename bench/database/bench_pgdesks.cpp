// bench_pgdesks [--stat ROWS] [--start ROWS] [--repeat N]: the desks' figures on a
// PostgreSQL server (PGHOST, PGUSER: "scripts/pgtest.sh start DIR" gives one), each in a
// database of its own that is dropped at the end:
//   --stat: the statistics workbook of a journal of ROWS rows (default 1,000,000) over 50
//           crates and 5 trunks, as the statistics window writes it;
//   --start: start-up with a journal of ROWS rows (default 10,000,000): the program's data
//           modules opened (Tdm, Tmdm) and the alerts window's first page read, N times
//           (default 5; the first opening loads the driver), each and the median printed.
// Without either option both run. --keep leaves the databases on the server (their names
// are printed) for a look at the plans. Prints figures only.
#include "common/inifile.h"
#include "common/programfolder.h"
#include "database/database.h"
#include "database/dbserver.h"
#include "benchserver.h"
#include "database/journalmodel.h"
#include "database/statistics.h"
#include "database/tdm.h"
#include "database/tmdm.h"
#include "monitoring/statreport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

using bench::admin;

// A database of its own on the server with the schema, named in the program folder's
// "program.ini".
QString makeDatabase(const QString &name, const QString &folder)
{
    QString err = admin(QStringLiteral("create database %1 template template0 encoding 'UTF8'").arg(name));
    if (!err.isEmpty())
        return err;
    common::IniFile ini(folder + QStringLiteral("/program.ini"));
    ini.writeString(QStringLiteral("Database"), QStringLiteral("Engine"), QStringLiteral("PostgreSQL"));
    ini.writeString(QStringLiteral("Database"), QStringLiteral("Host"), qEnvironmentVariable("PGHOST"));
    ini.writeString(QStringLiteral("Database"), QStringLiteral("User"), qEnvironmentVariable("PGUSER"));
    ini.writeString(QStringLiteral("Database"), QStringLiteral("Name"), name);
    err = vdb::connectServer(QStringLiteral("init"), vdb::databaseSettings(), vdb::OpenMode::ReadWrite);
    if (err.isEmpty()) {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("init"), false);
        err = vdb::initServerDatabase(db);
    }
    vdb::closeDatabase(QStringLiteral("init"));
    return err;
}

// 5 networks of 10 crates (keys 1..50, all selected for the statistics) and a journal of
// `rows` rows, written by the server itself: a row every 3 s, crate after crate, trunk
// after trunk; one row in 500 (and the first of every trunk) a reference row (codes 3 or
// 5, values 0), the others random codes -1..4 and values below 4000.
QString fill(QSqlDatabase &db, qint64 rows)
{
    QString err;
    for (int n = 1; n <= 5 && err.isEmpty(); ++n)
        err = vdb::exec(db, QStringLiteral("insert into Nets (Net, Name) values (?, ?)"),
                        {n, QStringLiteral("Сеть %1").arg(n)});
    for (int k = 1; k <= 50 && err.isEmpty(); ++k)
        err = vdb::exec(db, QStringLiteral("insert into Kraits (Krait, Net, SerNo, Name, Selected) values (?,?,?,?,1)"),
                        {k, (k - 1) / 10 + 1, QStringLiteral("%1").arg(k, 6, 10, QLatin1Char('0')),
                         QStringLiteral("Пункт связи %1").arg(k)});
    if (err.isEmpty())
        err = vdb::syncIdentitySequences(db);
    // Each of the six events and values drawn on its own.
    QStringList codes, values;
    for (int i = 0; i < 6; ++i) {
        codes << QStringLiteral("case when r then c else floor(random()*6)::int-1 end");
        values << QStringLiteral("case when r then 0 else floor(random()*4000)::int end");
    }
    // In slices, so that the server's memory stays small.
    const qint64 slice = 1000000;
    for (qint64 from = 0; from < rows && err.isEmpty(); from += slice) {
        const qint64 to = qMin(rows, from + slice) - 1;
        // Put together without arg(): the statement's own "%" are the modulo.
        err =
            vdb::exec(db,
                      QStringLiteral("insert into Journal (EventDate, Krait, Trakt, SyncEvent, SSyncEvent, CSyncEvent,"
                                     " CRCSyncEvent, CRCTxEvent, CRCRxEvent, SyncValue, SSyncValue, CSyncValue,"
                                     " CRCSyncValue, CRCTxValue, CRCRxValue)"
                                     " select 46023.0 + g*3.0/86400.0, g%50+1, (g/50)%5+1, ")
                          + codes.join(QLatin1Char(',')) + QLatin1Char(',') + values.join(QLatin1Char(','))
                          + QStringLiteral(" from (select g, (g < 250 or random() < 0.002) as r, (3 + 2*(g%2)) as c"
                                           " from generate_series(?::bigint, ?::bigint) g) s"),
                      {from, to});
    }
    if (err.isEmpty())
        err = vdb::exec(db, QStringLiteral("vacuum analyze"));
    return err;
}

// CPU seconds (user + system) of this process so far: the machine may be shared, and the
// server's own share runs in its processes.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int statistics(const QString &folder, qint64 rows)
{
    QDir().mkpath(folder + QStringLiteral("/Templates"));
    const QString tpl = QCoreApplication::applicationDirPath() + QStringLiteral("/Templates/Statistic-.xlsx");
    if (!QFile::copy(tpl, folder + QStringLiteral("/Templates/Statistic-.xlsx"))) {
        std::fprintf(stderr, "no template at %s\n", qPrintable(tpl));
        return 1;
    }
    QString err = vdb::openDatabase(QStringLiteral("stat"));
    if (!err.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(err));
        return 1;
    }
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("stat"), false);
    QElapsedTimer t;
    t.start();
    err = fill(db, rows);
    if (!err.isEmpty()) {
        std::fprintf(stderr, "fill failed: %s\n", qPrintable(err));
        return 1;
    }
    std::printf("statistics: journal of %lld rows filled in %.1f s\n", rows, double(t.elapsed()) / 1000.0);
    std::fflush(stdout);
    stats::Filter f;
    for (int k = 1; k <= 50; ++k)
        f.kraits << k;
    statreport::Options o;
    o.templatePath = statreport::templatePath();
    o.outputPath = folder + QStringLiteral("/report.xlsx");
    o.title = statreport::reportTitle(std::nullopt, std::nullopt);
    // The query with its references and Koeff alone, to tell it from the workbook's share.
    t.restart();
    double cpu = cpuSeconds();
    qint64 read = 0;
    err = stats::readReport(db, f, [&read](const stats::Row &) {
        ++read;
        return true;
    });
    if (!err.isEmpty()) {
        std::fprintf(stderr, "query failed: %s\n", qPrintable(err));
        return 1;
    }
    std::printf("statistics: query alone, %lld rows in %.2f s wall, %.2f s CPU here\n", read,
                double(t.elapsed()) / 1000.0, cpuSeconds() - cpu);
    std::fflush(stdout);
    t.restart();
    cpu = cpuSeconds();
    qint64 written = 0;
    err = statreport::writeReport(db, f, o, &written);
    if (!err.isEmpty()) {
        std::fprintf(stderr, "report failed: %s\n", qPrintable(err));
        return 1;
    }
    std::printf("statistics: report of %lld rows (workbook %.1f MB) in %.2f s wall, %.2f s CPU here\n", written,
                double(QFileInfo(o.outputPath).size()) / 1048576.0, double(t.elapsed()) / 1000.0, cpuSeconds() - cpu);
    std::fflush(stdout);
    return 0;
}

int startup(qint64 rows, int repeat)
{
    QString err = vdb::openDatabase(QStringLiteral("fill"));
    if (err.isEmpty()) {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("fill"), false);
        QElapsedTimer t;
        t.start();
        err = fill(db, rows);
        std::printf("start-up: journal of %lld rows filled in %.1f s\n", rows, double(t.elapsed()) / 1000.0);
        std::fflush(stdout);
    }
    vdb::closeDatabase(QStringLiteral("fill"));
    if (!err.isEmpty()) {
        std::fprintf(stderr, "fill failed: %s\n", qPrintable(err));
        return 1;
    }
    std::vector<double> all, dm, mdm, page;
    for (int run = 0; run < repeat; ++run) {
        QElapsedTimer t;
        t.start();
        Tdm d;
        err = d.open();
        const double a = double(t.nsecsElapsed()) / 1e6;
        Tmdm m;
        if (err.isEmpty())
            err = m.open();
        const double b = double(t.nsecsElapsed()) / 1e6;
        vdb::JournalModel journal;
        if (err.isEmpty())
            err = journal.open();
        const double c = double(t.nsecsElapsed()) / 1e6;
        if (!err.isEmpty()) {
            std::fprintf(stderr, "start-up failed: %s\n", qPrintable(err));
            return 1;
        }
        std::printf("start-up %d: Tdm %.1f ms, Tmdm %.1f ms, alerts' first page (%d rows) %.1f ms; in all %.1f ms\n",
                    run + 1, a, b - a, journal.rowCount(), c - b, c);
        std::fflush(stdout);
        all.push_back(c);
        dm.push_back(a);
        mdm.push_back(b - a);
        page.push_back(c - b);
    }
    std::printf("start-up with %lld journal rows, median of %d: Tdm %.1f ms, Tmdm %.1f ms, first page %.1f ms;"
                " in all %.1f ms\n",
                rows, repeat, median(dm), median(mdm), median(page), median(all));
    return 0;
}

}   // namespace

int main(int argc, char **argv)
{
    // Tdm is the user-interface thread's data module: a widget application, off screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qint64 statRows = 0, startRows = 0;
    int repeat = 5;
    bool keep = false;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString next =
            i + 1 < args.size() && !args.at(i + 1).startsWith(QLatin1String("--")) ? args.at(i + 1) : QString();
        if (args.at(i) == QLatin1String("--stat"))
            statRows = next.isEmpty() ? 1000000 : next.toLongLong();
        else if (args.at(i) == QLatin1String("--start"))
            startRows = next.isEmpty() ? 10000000 : next.toLongLong();
        else if (args.at(i) == QLatin1String("--repeat"))
            repeat = qMax(1, next.toInt());
        else if (args.at(i) == QLatin1String("--keep"))
            keep = true;
        if (!next.isEmpty())
            ++i;
    }
    if (!statRows && !startRows) {
        statRows = 1000000;
        startRows = 10000000;
    }
    if (qEnvironmentVariableIsEmpty("PGHOST")) {
        std::fprintf(stderr, "PGHOST (and PGUSER) name the server: scripts/pgtest.sh start DIR\n");
        return 2;
    }
    int rc = 0;
    const QString base = QStringLiteral("bench_desks_%1").arg(QCoreApplication::applicationPid());
    for (const auto &[rows, stat] : {std::pair{statRows, true}, std::pair{startRows, false}}) {
        if (!rows || rc)
            continue;
        QTemporaryDir dir;
        common::setProgramFolder(dir.path());
        const QString name = base + (stat ? QStringLiteral("_stat") : QStringLiteral("_start"));
        const QString err = makeDatabase(name, dir.path());
        if (!err.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(err));
            rc = 1;
        } else {
            rc = stat ? statistics(dir.path(), rows) : startup(rows, repeat);
        }
        for (const QString &c : QSqlDatabase::connectionNames())
            vdb::closeDatabase(c);
        if (keep)
            std::printf("kept: database %s\n", qPrintable(name));
        else
            admin(QStringLiteral("drop database if exists %1 with (force)").arg(name));
    }
    return rc;
}
