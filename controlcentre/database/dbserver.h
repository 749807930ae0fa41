#pragma once
#include "database/database.h"

#include <QSqlDatabase>
#include <QString>

// The network database on a PostgreSQL server, shared by several stations. "program.ini"
// says where it is:
//
//   [Database]
//   Engine=PostgreSQL
//   Service=veltras            a service of pg_service.conf (host, port, dbname, user...)
//   ; or, without a service file:
//   Host=db1,db2               one host or several, in libpq's own syntax
//   Port=5432,5432             one port, or one per host
//   Name=veltras               the database
//   User=operator1
//   TargetSessionAttrs=read-write   with several hosts: the one that takes writes
//   ConnectTimeout=10          seconds per host
//
// Keys left out take libpq's defaults (PGHOST, PGDATABASE...; a service's own values).
// The password never goes into "program.ini": libpq reads it from its password file
// (~/.pgpass, or the file PGPASSFILE names) or from the service file. A "Password" key is
// refused with a message, and nothing is opened.
//
// On the server the schema is the built-in one (schemaText()) translated by
// serverSchemaText(): the same tables, columns, keys and rules. Text comparisons
// "collate nocase" use the database's own collation "nocase" (ICU, case-insensitive for
// every alphabet: "Цех" = "цех"), which the unique name indexes are built with; the keys
// Net, Krait and Journal.Id are identity columns; every table has an identity column
// "rowid", last, that locates a row as SQLite's rowid does.
namespace vdb {

struct DatabaseSettings
{
    Engine engine = Engine::SQLite;
    QString service;
    QString host;
    QString port;
    QString name;
    QString user;
    QString targetSessionAttrs;
    int connectTimeout = 10;
    // A setting refused (a password, an unknown engine, a value libpq cannot take): no
    // connection is made, and this is the message.
    QString error;

    // The libpq connection string ("keyword='value' ..."), with application_name naming
    // the station, "user@machine": the server shows each station's connections by it.
    QString connectionString() const;
    // Where the database is, for messages: "служба veltras" or "узел db1, база veltras".
    QString describe() const;
};

// The station, "user@machine": the application name of this program's connections to the
// server, by which the networks window shows who monitors a network (netlocks.h).
QString stationName();

// "[Database]" of the given "program.ini"; nothing is written to the file.
DatabaseSettings readDatabaseSettings(const QString &iniFile);
// "[Database]" of the program folder's "program.ini".
DatabaseSettings databaseSettings();

// Connects to the server's database under the given connection name, nothing more (no
// look at its tables). Returns the error text, empty on success.
QString connectServer(const QString &connectionName, const DatabaseSettings &settings, OpenMode mode);

// Opens the server's database under the given connection name for the calling thread;
// read-only makes every transaction of the connection read-only. A database without the
// system's tables is refused (an empty one with the hint to run "velctl db init").
// Returns the error text, empty on success.
QString openServerDatabase(const QString &connectionName, const DatabaseSettings &settings, OpenMode mode);

// The message for a server that cannot be reached.
QString unreachableMessage(const DatabaseSettings &settings, const QString &driverText);
// true when an opening's error text is that message (the server did not answer, as
// opposed to a database it refused or one without the system's tables).
bool isUnreachableMessage(const QString &error);

// The built-in schema as PostgreSQL statements (see above).
QString serverSchemaText();

// The tables of the system present in an open database (any engine), as the engine
// names them.
QStringList presentTables(const QSqlDatabase &db);

// Creates the schema and the reference rows in an empty database on the server, in one
// transaction; a database that has any table already is refused and left as it was.
// Returns the error text, empty on success.
QString initServerDatabase(QSqlDatabase &db);

// Moves each identity column's sequence past the largest id in its table, so that rows
// inserted afterwards (without an id) get new ones; after rows were written with their
// ids (the reference rows, a copy of another database). Returns the error text.
QString syncIdentitySequences(QSqlDatabase &db);

}   // namespace vdb
