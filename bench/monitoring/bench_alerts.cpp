// The alerts window following a journal that grows by 1,000,000 rows while it is shown
// (a flapping trunk, written in batches as the monitoring polls write them): resident
// memory of the program and rows held by the browse every 100,000 rows, and the time the
// user-interface thread spends per batch. Prints figures only.
//   bench_alerts [rows] [batch]
#include "resident.h"

#include "database/database.h"
#include "database/journalmodel.h"
#include "database/tmdm.h"
#include "monitoring/tfalerts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTableView>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int total = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    const int batch = argc > 2 ? QByteArray(argv[2]).toInt() : 100;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("ZidiViz_1.db"));
    if (!vdb::createDatabase(file).isEmpty() || !vdb::openDatabase(QStringLiteral("writer"), file).isEmpty()) {
        std::fprintf(stderr, "database set-up failed\n");
        return 1;
    }
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("writer"));
    QSqlQuery(db).exec(QStringLiteral("insert into nets (name) values ('N')"));
    QSqlQuery(db).exec(QStringLiteral("insert into kraits (net, serno, name) values (1, '100001', 'Узел')"));
    QSqlQuery(db).exec(QStringLiteral("insert into monitordata (krait) values (1)"));

    Tmdm mdm;
    if (!mdm.open(file).isEmpty()) {
        std::fprintf(stderr, "monitoring data module failed\n");
        return 1;
    }
    vdb::JournalModel journal;
    if (!journal.open(file).isEmpty()) {
        std::fprintf(stderr, "journal browse failed\n");
        return 1;
    }
    TfAlerts w;
    w.beep = [] {};
    w.setJournal(&journal);
    w.show();
    QCoreApplication::processEvents();

    QSqlQuery q(db);
    q.prepare(QStringLiteral("insert into journal (eventdate,krait,trakt,syncevent,ssyncevent,csyncevent,crcsyncevent,"
                             "crctxevent,crcrxevent,syncvalue,ssyncvalue,csyncvalue,crcsyncvalue,crctxvalue,crcrxvalue)"
                             " values (?,1,2,?,-1,-1,-1,-1,-1,?,0,0,0,0,0)"));
    const double start = vdb::toDayNumber(QDateTime::currentDateTime());
    std::printf("alerts window shown, %d live rows written in batches of %d\n", total, batch);
    std::printf("%10s %12s %12s %14s\n", "rows", "resident MB", "browse rows", "ui ms/batch");
    std::printf("%10d %12.1f %12d %14s\n", 0, residentMb(), journal.rowCount(), "-");
    std::fflush(stdout);
    qint64 uiNanos = 0;
    int batches = 0;
    for (int written = 0; written < total;) {
        db.transaction();
        for (int i = 0; i < batch && written < total; ++i, ++written) {
            q.addBindValue(start + written / 86400.0 / 10.0);
            q.addBindValue(written % 2);   // lost, restored, lost, ...
            q.addBindValue(written % 2 ? 0 : 65535);
            q.exec();
        }
        db.commit();
        QElapsedTimer ui;
        ui.start();
        w.JournalRowsAdded();
        QCoreApplication::processEvents();   // the window's read of the new rows
        if (batches % 10 == 0)
            w.Timer1Timer();   // the once-a-second selection of the newest row
        uiNanos += ui.nsecsElapsed();
        ++batches;
        if (written % 100000 == 0) {
            std::printf("%10d %12.1f %12d %14.3f\n", written, residentMb(), journal.rowCount(),
                        uiNanos / 1e6 / batches);
            std::fflush(stdout);
            uiNanos = 0;
            batches = 0;
        }
    }
    return 0;
}
