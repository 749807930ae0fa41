/*
 * Reads the [Database] section of program.ini into DatabaseSettings and turns it into libpq
 * connection options for Qt's QPSQL driver. Connecting and opening a server database both report
 * failure as a returned message, with an empty string meaning success. readDatabaseSettings puts
 * its refusal in the settings' error field, and connectServer returns that field before it tries
 * anything. initServerDatabase fills an empty server database in one transaction. It rewrites the
 * SQLite schema text into PostgreSQL form with serverSchemaText, adds the reference rows, then
 * moves every identity sequence past the rows just written.
 */
#include "database/dbserver.h"

#include "common/inifile.h"
#include "common/programfolder.h"
#include "database/journalnotify.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>

namespace vdb {

namespace {

// Every key this file reads lives in this one section of program.ini.
const QString section = QStringLiteral("Database");

// A value in libpq's quoting: single quotes, with \ and ' escaped.
QString quoted(const QString &value)
{
    // Backslashes are doubled before quotes are escaped, or the backslash added for a quote would
    // be doubled too. Example: a'b\c becomes a\'b\\c, then 'a\'b\\c'.
    QString v = value;
    v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    v.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}

}   // namespace

// An empty Engine value means SQLite, and a SQLite engine returns at once without reading any
// server key. Several checks assign s.error in turn, so when more than one fails, the message of
// the last failing check is the one kept.
DatabaseSettings readDatabaseSettings(const QString &iniFile)
{
    DatabaseSettings s;
    const common::IniFile ini(iniFile, true);
    const QString engine = ini.value(section, QStringLiteral("Engine")).trimmed();
    if (engine.isEmpty() || engine.compare(QStringLiteral("SQLite"), Qt::CaseInsensitive) == 0) {
        s.engine = Engine::SQLite;
    } else if (engine.compare(QStringLiteral("PostgreSQL"), Qt::CaseInsensitive) == 0) {
        s.engine = Engine::PostgreSQL;
    } else {
        s.error = QStringLiteral("В файле program.ini указан неизвестный вид базы данных: [Database] Engine=%1. "
                                 "Допустимо SQLite или PostgreSQL.")
                      .arg(engine);
        return s;
    }
    if (s.engine == Engine::SQLite)
        return s;
    // The Password key is refused whenever it is present, even when its value is empty.
    if (ini.contains(section, QStringLiteral("Password"))) {
        s.error = QStringLiteral("В файле program.ini задан пароль базы данных ([Database] Password). Пароль в "
                                 "program.ini не хранится: уберите его оттуда и запишите в файл паролей "
                                 "PostgreSQL (~/.pgpass или файл, названный в PGPASSFILE) или в файл служб "
                                 "(pg_service.conf).");
        return s;
    }
    // Every server value is trimmed. A missing key gives an empty string, which connectionString
    // later leaves out.
    const auto text = [&](const char *key) { return ini.value(section, QLatin1String(key)).trimmed(); };
    s.service = text("Service");
    s.host = text("Host");
    s.port = text("Port");
    s.name = text("Name");
    s.user = text("User");
    s.targetSessionAttrs = text("TargetSessionAttrs");
    const QString timeout = text("ConnectTimeout");
    // An empty ConnectTimeout keeps the value DatabaseSettings starts with. "30" gives 30 seconds,
    // while "0", "4000" or "abc" set the error and leave the timeout unchanged.
    if (!timeout.isEmpty()) {
        bool ok = false;
        const int t = timeout.toInt(&ok);
        if (!ok || t < 1 || t > 3600)
            s.error = QStringLiteral("В файле program.ini неверное время ожидания связи с сервером: "
                                     "[Database] ConnectTimeout=%1 (число секунд от 1 до 3600).")
                          .arg(timeout);
        else
            s.connectTimeout = t;
    }
    // The driver takes ";" for a separator of its options: no value may hold one.
    for (const QString *v : {&s.service, &s.host, &s.port, &s.name, &s.user, &s.targetSessionAttrs})
        if (v->contains(QLatin1Char(';')))
            s.error = QStringLiteral("В файле program.ini в разделе [Database] недопустимое значение: %1").arg(*v);
    return s;
}

DatabaseSettings databaseSettings()
{
    return readDatabaseSettings(common::programFile(QStringLiteral("program.ini")));
}

// Example: USER=ops on machine desk2 gives "ops@desk2". LOGNAME is tried when USER is empty, and
// "operator" when both are empty.
QString stationName()
{
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("LOGNAME");
    if (user.isEmpty())
        user = QStringLiteral("operator");
    return user + QLatin1Char('@') + QSysInfo::machineHostName();
}

// Builds space-separated key='value' pairs, skipping empty values. connect_timeout and
// application_name are never empty, so both are always present. Example: host "db1,db2" and port
// "5432,5433" give host='db1,db2' port='5432,5433' followed by the timeout and the station.
QString DatabaseSettings::connectionString() const
{
    QStringList parts;
    const auto add = [&](const char *key, const QString &value) {
        if (!value.isEmpty())
            parts << QLatin1String(key) + QLatin1Char('=') + quoted(value);
    };
    add("service", service);
    add("host", host);
    add("port", port);
    add("dbname", name);
    add("user", user);
    add("target_session_attrs", targetSessionAttrs);
    add("connect_timeout", QString::number(connectTimeout));
    // The station (user and machine): the networks window shows who monitors a network
    // by it.
    add("application_name", stationName());
    return parts.join(QLatin1Char(' '));
}

// The readable form of the settings used inside error messages. Only the parts that are set are
// listed, and the default text is used when none are.
QString DatabaseSettings::describe() const
{
    QStringList parts;
    if (!service.isEmpty())
        parts << QStringLiteral("служба %1").arg(service);
    if (!host.isEmpty())
        parts << QStringLiteral("узел %1").arg(host);
    if (!port.isEmpty())
        parts << QStringLiteral("порт %1").arg(port);
    if (!name.isEmpty())
        parts << QStringLiteral("база %1").arg(name);
    if (!user.isEmpty())
        parts << QStringLiteral("пользователь %1").arg(user);
    return parts.isEmpty() ? QStringLiteral("по умолчанию") : parts.join(QStringLiteral(", "));
}

namespace {
// The fixed start of every "no connection" message, so isUnreachableMessage can tell such messages
// apart from other errors.
const QString kUnreachable = QStringLiteral("Нет связи с сервером базы данных PostgreSQL");
}   // namespace

QString unreachableMessage(const DatabaseSettings &settings, const QString &driverText)
{
    return kUnreachable + QStringLiteral(" (%1): %2").arg(settings.describe(), driverText.trimmed());
}

// Recognises only messages built by unreachableMessage, by their prefix.
bool isUnreachableMessage(const QString &error)
{
    return error.startsWith(kUnreachable);
}

// Lists the base tables of the current schema on PostgreSQL, or every table in sqlite_master
// otherwise. A failed query also yields an empty list, which openServerDatabase then reports as an
// empty database.
QStringList presentTables(const QSqlDatabase &db)
{
    QStringList out;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    const QString sql = engineOf(db) == Engine::PostgreSQL
                            ? QStringLiteral("select table_name from information_schema.tables"
                                             " where table_schema=current_schema() and table_type='BASE TABLE'")
                            : QStringLiteral("select name from sqlite_master where type='table'");
    if (q.exec(sql))
        while (q.next())
            out << q.value(0).toString();
    return out;
}

// An already open QPSQL connection with the same name and identical options is kept as it is. Any
// other connection under that name is closed and removed before a new one is added.
QString connectServer(const QString &connectionName, const DatabaseSettings &settings, OpenMode mode)
{
    if (!settings.error.isEmpty())
        return settings.error;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return QStringLiteral("Нет драйвера PostgreSQL для Qt (пакет libqt6sql6-psql).");
    const QString options = settings.connectionString();
    if (QSqlDatabase::contains(connectionName)) {
        {
            QSqlDatabase db = QSqlDatabase::database(connectionName, false);
            if (db.isOpen() && db.driverName() == QLatin1String("QPSQL") && db.connectOptions() == options)
                return QString();
            db.close();
        }
        QSqlDatabase::removeDatabase(connectionName);
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    // Everything goes through the options, in libpq's syntax: several hosts and ports
    // ("a,b" / "5432,5433") do not fit the driver's own host name and port number.
    db.setConnectOptions(options);
    // The server's own text is preferred, and Qt's general error text is used when the server gave
    // none.
    if (!db.open())
        return unreachableMessage(settings, db.lastError().databaseText().isEmpty() ? db.lastError().text()
                                                                                    : db.lastError().databaseText());
    QSqlQuery q(db);
    // Read-only mode makes every transaction of this session read-only by default. If setting that
    // fails, the connection is closed and the server's message returned.
    if (mode == OpenMode::ReadOnly && !q.exec(QStringLiteral("set default_transaction_read_only = on"))) {
        const QString err = q.lastError().text();
        db.close();
        return err;
    }
    return QString();
}

// After connecting, this checks that every system table is present, ignoring letter case. An empty
// database gets the init hint rather than the list of missing tables. On either error the
// connection is closed, so a later connectServer opens a fresh one.
QString openServerDatabase(const QString &connectionName, const DatabaseSettings &settings, OpenMode mode)
{
    QString err = connectServer(connectionName, settings, mode);
    if (!err.isEmpty())
        return err;
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    const QStringList tables = presentTables(db);
    QStringList missing;
    for (const QString &t : systemTables())
        if (!tables.contains(t, Qt::CaseInsensitive))
            missing << t;
    if (tables.isEmpty())
        err = QStringLiteral("База данных на сервере PostgreSQL (%1) пуста: создайте в ней таблицы командой "
                             "\"velctl db init\".")
                  .arg(settings.describe());
    else if (!missing.isEmpty())
        err = QStringLiteral("База данных на сервере PostgreSQL (%1) не является базой данных центра управления: "
                             "нет таблиц %2")
                  .arg(settings.describe(), missing.join(QStringLiteral(", ")));
    if (!err.isEmpty())
        db.close();
    return err;
}

// Rewrites the schema line by line. It relies on each table starting with a line "create table
// name (" and ending with a line that begins with ")". Index lines are fixed using the column
// types recorded from the tables before them.
QString serverSchemaText()
{
    // Column types by table, for the index lines: "collate nocase" on a number column
    // (SQLite lets it pass, it never applies to numbers) is left out.
    static const QRegularExpression createTable(QStringLiteral("^create table (\\w+) \\($"),
                                                QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression column(QStringLiteral("^\\s+(\\w+) (\\w+)"));
    static const QRegularExpression indexColumn(QStringLiteral("(\\w+) collate nocase"),
                                                QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression indexOn(QStringLiteral("^create (?:unique )?index \\w+ on (\\w+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    // An ICU collation at level 2 compares letters without regard to case. Being
    // non-deterministic, it gives the nocase collation named in the schema a PostgreSQL meaning.
    out << QStringLiteral("-- Text compared without regard to letter case in every alphabet.")
        << QStringLiteral("create collation if not exists nocase (provider = icu, locale = 'und-u-ks-level2',"
                          " deterministic = false);");
    QHash<QString, QHash<QString, QString>> types;   // table -> column -> SQLite type
    QString table;
    // table is non-empty only between a create table line and its closing line. Lines outside any
    // table are copied as they are, apart from index lines.
    for (QString line : schemaText().split(QLatin1Char('\n'))) {
        line.remove(QLatin1Char('\r'));
        const QRegularExpressionMatch ct = createTable.match(line);
        if (ct.hasMatch()) {
            table = ct.captured(1).toLower();
            out << line;
            continue;
        }
        // Cursors locate rows by rowid, so each table gets its own rowid column. The comma is
        // added to the previous column line, because SQL allows none after the last column.
        if (!table.isEmpty() && line.startsWith(QLatin1Char(')'))) {
            // A row locator of our own, as SQLite has one in every table.
            out.last() += QLatin1Char(',');
            out << QStringLiteral("  rowid bigint generated by default as identity unique") << line;
            table.clear();
            continue;
        }
        if (!table.isEmpty()) {
            const QRegularExpressionMatch c = column.match(line);
            // The recorded type is the SQLite word as written, for example varchar for
            // varchar(30). Index lines compare against it, not against the replaced type.
            if (c.hasMatch()) {
                const QString name = c.captured(1);
                const QString type = c.captured(2).toLower();
                types[table].insert(name.toLower(), type);
                if (line.contains(QStringLiteral("integer primary key autoincrement"))) {
                    line.replace(QStringLiteral("integer primary key autoincrement"),
                                 QStringLiteral("integer generated by default as identity primary key"));
                } else if (type == QLatin1String("boolean")) {
                    // Stored as 0/1 on both engines, so every statement reads and writes the same.
                    line.replace(QStringLiteral(" boolean"), QStringLiteral(" smallint"));
                } else if (type == QLatin1String("datetime")) {
                    // The journal's dates are day numbers; the monitoring times are text.
                    line.replace(QStringLiteral(" datetime"),
                                 name.compare(QStringLiteral("EventDate"), Qt::CaseInsensitive) == 0
                                     ? QStringLiteral(" double precision")
                                     : QStringLiteral(" varchar(30)"));
                }
            }
            out << line;
            continue;
        }
        // Keeps "collate nocase" only on varchar columns. Example: (EventDate collate nocase, Name
        // collate nocase), with EventDate datetime and Name varchar, becomes (EventDate, Name
        // collate nocase). Text between matches is copied from position from onward, then the rest
        // after the last match is appended.
        const QRegularExpressionMatch on = indexOn.match(line);
        if (on.hasMatch()) {
            const QHash<QString, QString> cols = types.value(on.captured(1).toLower());
            QString fixed;
            qsizetype from = 0;
            for (auto it = indexColumn.globalMatch(line); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                fixed += line.mid(from, m.capturedStart() - from);
                fixed +=
                    cols.value(m.captured(1).toLower()) == QLatin1String("varchar") ? m.captured(0) : m.captured(1);
                from = m.capturedEnd();
            }
            line = fixed + line.mid(from);
        }
        out << line;
    }
    // Every commit that adds journal rows, hides or deletes them notifies the stations'
    // alerts windows (journalnotify.h), whoever wrote them (the device link, a desk that
    // deletes a network, velctl); the network is not known here (0). The server sends
    // one notification per payload and transaction, at the commit.
    out << QStringLiteral("-- The journal's notifications to the stations.")
        << QStringLiteral("create function journal_notify() returns trigger language plpgsql as $$ begin perform "
                          "pg_notify('%1', tg_argv[0]); return null; end $$;")
               .arg(QLatin1String(journalnotify::channel))
        << QStringLiteral("create trigger journal_added after insert on journal for each statement execute function "
                          "journal_notify('%1 0');")
               .arg(QLatin1String(journalnotify::added))
        << QStringLiteral("create trigger journal_hidden after update or delete or truncate on journal for each "
                          "statement execute function journal_notify('%1 0');")
               .arg(QLatin1String(journalnotify::hidden));
    return out.join(QLatin1Char('\n'));
}

// For each identity column, sets its sequence so the next generated value is one above the
// column's largest. Example: max 7 gives 8 next, and an empty table gives 1. Without this, rows
// inserted with explicit ids would collide with generated ones. The column list is read out
// completely first, because the same query object then runs each setval.
QString syncIdentitySequences(QSqlDatabase &db)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("select table_name, column_name from information_schema.columns"
                               " where table_schema=current_schema() and is_identity='YES'")))
        return q.lastError().text();
    QList<QPair<QString, QString>> columns;
    while (q.next())
        columns.append({q.value(0).toString(), q.value(1).toString()});
    for (const auto &[table, col] : std::as_const(columns)) {
        // Names from the catalogue, quoted as identifiers; nothing of a user's.
        const QString t = QLatin1Char('"') + table + QLatin1Char('"');
        const QString c = QLatin1Char('"') + col + QLatin1Char('"');
        if (!q.exec(QStringLiteral("select setval(pg_get_serial_sequence('%1', '%2'), coalesce(max(%3), 0) + 1, false)"
                                   " from %1")
                        .arg(t, col, c)))
            return q.lastError().text();
    }
    return QString();
}

// Refuses any engine other than PostgreSQL, and any database that already has tables. For the
// error message it names at most five of those tables, adding "..." when there are more.
QString initServerDatabase(QSqlDatabase &db)
{
    if (engineOf(db) != Engine::PostgreSQL)
        return QStringLiteral("База данных не на сервере PostgreSQL");
    const QStringList tables = presentTables(db);
    if (!tables.isEmpty())
        return QStringLiteral("База данных на сервере не пуста (таблицы %1): таблицы создаются только в пустой "
                              "базе данных.")
            .arg(tables.mid(0, 5).join(QStringLiteral(", ")) + (tables.size() > 5 ? QStringLiteral("...") : QString()));
    const QString schema = serverSchemaText();
    const QString reference = referenceText();
    // The PostgreSQL schema always holds the collation and the journal triggers, so emptiness is
    // checked on the SQLite schema text itself.
    if (schemaText().isEmpty() || reference.isEmpty())
        return QStringLiteral("Нет описания базы данных в программе.");
    // One transaction: the schema, the reference rows and the sequences, or nothing.
    if (!db.transaction())
        return db.lastError().text();
    // The schema and the reference rows run as one script, joined by a statement separator.
    QString err = executeScript(db, schema + QStringLiteral(";\n") + reference, false);
    if (err.isEmpty())
        err = syncIdentitySequences(db);
    // A failure in the script or in the sequences rolls everything back, leaving the database
    // empty as it was.
    if (!err.isEmpty()) {
        db.rollback();
        return err;
    }
    if (!db.commit())
        return db.lastError().text();
    return QString();
}

}   // namespace vdb
