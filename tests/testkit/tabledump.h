#pragma once
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

namespace testkit {

// Every row of the tables named, in rowid order, as text: for "nothing changed" checks.
inline QString dumpTables(const QSqlDatabase &db, const QStringList &tables)
{
    QString out;
    for (const QString &t : tables) {
        QSqlQuery q(db);
        q.exec(QString("select * from %1 order by rowid").arg(t));
        out += QString("[%1]\n").arg(t);
        while (q.next()) {
            QStringList vals;
            for (int i = 0; i < q.record().count(); ++i)
                vals << q.value(i).toString();
            out += vals.join(',') + "\n";
        }
    }
    return out;
}

}   // namespace testkit
