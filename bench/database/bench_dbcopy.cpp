// bench_dbcopy [ROWS]: fills an SQLite journal of ROWS rows (default 1,000,000) over 50
// crates and 5 trunks, makes a database of its own on the PostgreSQL server of PGHOST /
// PGUSER, copies the file into it as "velctl db copy --to-postgresql" does, prints the
// time per table and in all, and drops the database.
#include "database/database.h"
#include "database/dbcopy.h"
#include "database/dbserver.h"
#include "benchserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using bench::admin;

// Writes the test journal into the SQLite file through its own "fill" connection and returns the
// first error text, or an empty string.
QString fill(const QString &file, qint64 rows)
{
    QString err = vdb::openDatabase(QStringLiteral("fill"), file);
    if (!err.isEmpty())
        return err;
    {
        // The enclosing block ends this QSqlDatabase copy before closeDatabase removes the
        // connection.
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("fill"), false);
        // Every insert runs in one transaction, which is committed only if no statement failed.
        db.transaction();
        // Makes 50 crates, each named with its number and given a six-digit serial, so crate 7
        // gets "000007".
        for (int k = 1; k <= 50 && err.isEmpty(); ++k)
            err =
                vdb::exec(db, QStringLiteral("insert into Kraits (Krait, Net, Name, SerNo) values (?, 1, ?, ?)"),
                          {k, QStringLiteral("Крейт %1").arg(k), QStringLiteral("%1").arg(k, 6, 10, QLatin1Char('0'))});
        QSqlQuery q(db);
        q.prepare(QStringLiteral("insert into Journal (EventDate, Krait, Trakt, SyncEvent, SSyncEvent, CSyncEvent,"
                                 " CRCSyncEvent, CRCTxEvent, CRCRxEvent, SyncValue, SSyncValue, CSyncValue,"
                                 " CRCSyncValue, CRCTxValue, CRCRxValue) values (?,?,?,0,0,0,0,0,0,?,?,?,?,?,?)"));
        for (qint64 i = 0; i < rows && err.isEmpty(); ++i) {
            // There are 2880 rows per unit of EventDate, so row 2880 lands on 46001.0.
            q.bindValue(0, 46000.0 + double(i) / 2880.0);
            // Crates cycle through 1..50 and trunks through 1..5, so row 57 goes to crate 8, trunk
            // 3.
            q.bindValue(1, int(i % 50) + 1);
            q.bindValue(2, int(i % 5) + 1);
            for (int c = 0; c < 6; ++c)
                q.bindValue(3 + c, int((i * 7 + c) % 1000));
            if (!q.exec())
                err = q.lastError().text();
        }
        if (err.isEmpty())
            db.commit();
    }
    vdb::closeDatabase(QStringLiteral("fill"));
    return err;
}

}   // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/bench.db");
    QElapsedTimer t;
    t.start();
    QString err = fill(file, rows);
    if (!err.isEmpty()) {
        std::fprintf(stderr, "fill: %s\n", qPrintable(err));
        return 1;
    }
    std::printf("SQLite journal of %lld rows made in %.1f s\n", rows, double(t.elapsed()) / 1000.0);
    // The database name carries the process id, so runs going on at the same time on one server
    // use separate databases.
    const QString name = QStringLiteral("bench_dbcopy_%1").arg(QCoreApplication::applicationPid());
    // A failed create ends the run with status 1 before there is anything to drop.
    err = admin(QStringLiteral("create database %1 template template0 encoding 'UTF8'").arg(name));
    if (!err.isEmpty()) {
        std::fprintf(stderr, "server: %s\n", qPrintable(err));
        return 1;
    }
    vdb::DatabaseSettings s;
    s.engine = vdb::Engine::PostgreSQL;
    s.name = name;
    err = vdb::connectServer(QStringLiteral("target"), s, vdb::OpenMode::ReadWrite);
    if (err.isEmpty()) {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("target"), false);
        t.restart();
        // The callback prints each table as the copy reports it, with its row count and the
        // seconds since the copy began.
        err = vdb::copyToServer(file, db, [&](const QString &table, qint64 n) {
            std::printf("  %-12s %9lld rows  at %6.2f s\n", qPrintable(table), n, double(t.elapsed()) / 1000.0);
        });
        const double secs = double(t.elapsed()) / 1000.0;
        if (err.isEmpty())
            std::printf("copy of %lld journal rows: %.2f s (%.0f rows/s)\n", rows, secs, double(rows) / secs);
    }
    vdb::closeDatabase(QStringLiteral("target"));
    // The database is dropped whether the copy worked or not; any copy error is reported only
    // after that.
    admin(QStringLiteral("drop database if exists %1 with (force)").arg(name));
    if (!err.isEmpty()) {
        std::fprintf(stderr, "copy: %s\n", qPrintable(err));
        return 1;
    }
    return 0;
}
