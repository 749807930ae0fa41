#pragma once
#include <QHash>
#include <QSqlDatabase>
#include <QString>

// Which station monitors which network, on a PostgreSQL server: the device link of a
// station holds a session-level advisory lock per network it polls, on its own
// connection. The server drops the locks of a connection that ends (the program's end,
// a crash, a lost connection), so another station that reaches the network can take it.
// On SQLite there is one station: every lock is granted and nobody else is shown.
namespace vdb::netlocks {

// The first key of the two-key advisory locks: the networks of this system (the second
// key is Nets.Net).
inline constexpr int lockClass = 0x56384e54;   // "V8NT"

// Takes the lock of a network for this connection when nobody holds it. True when the
// connection holds it now; false when another session does, or on error (*error).
bool tryLock(QSqlDatabase &db, int net, QString *error = nullptr);
// Gives back a lock this connection holds.
bool unlock(QSqlDatabase &db, int net, QString *error = nullptr);

// The station (the application name of the holding connection, stationName() of dbserver.h)
// monitoring each network of the database, by Nets.Net; networks nobody monitors are
// absent. Empty on SQLite.
QHash<int, QString> holders(QSqlDatabase &db, QString *error = nullptr);

// true when the connection to the server is broken (the server restarted, the network
// went away): the connection must be opened again. Never on SQLite.
bool connectionLost(const QSqlDatabase &db);

}   // namespace vdb::netlocks
