#pragma once
#include <QSqlDatabase>
#include <QString>

#include <functional>

// The upgrade path of a site that grows: an SQLite database moves to a PostgreSQL server.
namespace vdb {

// Copies every table of the SQLite database file `sourceFile` (every row, the journal
// with its ids) into `target`, an open connection to an empty database on a PostgreSQL
// server, in one transaction: the server's schema is made, the rows go in with COPY, the
// identity sequences are moved past the copied ids. The file is only read. A target
// that holds any table is refused; any failure rolls the whole copy back, so the target
// is left empty. progress, when given, hears each table when it is done, with its row
// count. Returns the error text, empty on success.
QString copyToServer(const QString &sourceFile, QSqlDatabase &target,
                     const std::function<void(const QString &table, qint64 rows)> &progress = {});

}   // namespace vdb
