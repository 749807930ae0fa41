#pragma once
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

// The benchmarks' PostgreSQL server (PGHOST, PGUSER).
namespace bench {

// Runs a statement on the server's maintenance database "postgres" (a database made or
// dropped); returns the error text.
inline QString admin(const QString &sql)
{
    QString err;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin"));
        db.setConnectOptions(QStringLiteral("dbname=postgres"));
        if (!db.open()) {
            err = db.lastError().text();
        } else {
            QSqlQuery q(db);
            if (!q.exec(sql))
                err = q.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("admin"));
    return err;
}

}   // namespace bench
