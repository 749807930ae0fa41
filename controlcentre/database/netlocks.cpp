/*
 * Wraps PostgreSQL's session advisory locks, keyed by lockClass and a network number, behind calls
 * that do nothing on other engines. There, lockCall returns true, holders returns an empty map and
 * connectionLost returns false. tryLock and unlock differ only in the server function they name.
 * holders maps each locked network to the application name of the session holding it.
 * connectionLost works from the libpq handle under the Qt driver.
 */
#include "database/netlocks.h"

#include "database/database.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <libpq-fe.h>

namespace vdb::netlocks {

namespace {

bool onServer(const QSqlDatabase &db)
{
    return engineOf(db) == Engine::PostgreSQL;
}

bool lockCall(QSqlDatabase &db, const char *function, int net, QString *error)
{
    if (!onServer(db))
        return true;
    QSqlQuery q(db);
    // The function name and lockClass are formatted into the text; only the network is bound.
    q.prepare(QStringLiteral("select %1(%2, ?)").arg(QLatin1String(function)).arg(lockClass));
    q.addBindValue(net);
    // An error returns false, the same result as a lock held elsewhere; only *error tells the two
    // apart.
    if (!q.exec() || !q.next()) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    return q.value(0).toBool();
}

}   // namespace

bool tryLock(QSqlDatabase &db, int net, QString *error)
{
    return lockCall(db, "pg_try_advisory_lock", net, error);
}

bool unlock(QSqlDatabase &db, int net, QString *error)
{
    return lockCall(db, "pg_advisory_unlock", net, error);
}

QHash<int, QString> holders(QSqlDatabase &db, QString *error)
{
    QHash<int, QString> out;
    if (!onServer(db))
        return out;
    // A two-key advisory lock shows its first key as classid, its second as objid.
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // objsubid=2 keeps two-key locks, granted drops sessions still waiting, and the database
    // filter leaves out locks held in other databases on the server.
    if (!q.exec(QStringLiteral("select l.objid::integer, a.application_name\n"
                               " from pg_locks l\n"
                               " inner join pg_stat_activity a on a.pid=l.pid\n"
                               " where l.locktype='advisory' and l.objsubid=2 and l.granted\n"
                               "   and l.classid=%1\n"
                               "   and l.database=(select oid from pg_database where datname=current_database())")
                    .arg(lockClass))) {
        if (error)
            *error = q.lastError().text();
        return out;
    }
    while (q.next())
        out.insert(q.value(0).toInt(), q.value(1).toString());
    return out;
}

bool connectionLost(const QSqlDatabase &db)
{
    if (!onServer(db))
        return false;
    // The driver closes a connection it found broken.
    if (!db.isOpen())
        return true;
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    // Only the PostgreSQL driver's handle type is inspected; any other handle is taken as a live
    // connection.
    if (!h.isValid() || qstrcmp(h.typeName(), "pg_conn*") != 0)
        return false;
    PGconn *conn = *static_cast<PGconn *const *>(h.data());
    if (!conn || PQstatus(conn) == CONNECTION_BAD)
        return true;
    switch (PQtransactionStatus(conn)) {
    case PQTRANS_UNKNOWN:
        return true;
    case PQTRANS_INERROR:   // a statement failed inside a transaction: the server is there
    case PQTRANS_ACTIVE:
        return false;
    // An idle state gives no verdict and falls through to the probe.
    default:
        break;
    }
    // A statement failed outside a failed transaction: ask the server once.
    PGresult *r = PQexec(conn, "select 1");
    const bool answered = PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    return !answered || PQstatus(conn) == CONNECTION_BAD;
}

}   // namespace vdb::netlocks
