// velctl status, check and journal, run as a program on the database that the device-link
// thread writes while it monitors simulated crates over UDP loopback.
#include "tests/testkit/linkfixture.h"

#include "database/tmdm.h"
#include "tests/testkit/programrun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {

using Run = testkit::ProgramRun;

// Starts the built velctl from VELTRAS_BINARY_DIR/bin and returns what testkit::finishRun
// collects: exit status, standard output and standard error.
Run velctl(const QStringList &args)
{
    QProcess p;
    p.start(qEnvironmentVariable("VELTRAS_BINARY_DIR") + "/bin/velctl", args);
    return testkit::finishRun(p);
}

// A program folder with a fresh database, opened under `connection`; the error text.
QString freshProgramFolder(const QString &home, const QString &connection)
{
    // On failure, returns an error text instead of creating or opening anything.
    if (!QDir(home).mkpath("Data"))
        return "no Data folder";
    // The database file name that velctl reads; checkRefusals creates the same name under the
    // shared home.
    const QString file = home + "/Data/ZidiViz_1.db";
    const QString err = vdb::createDatabase(file);
    // Opens the database only if creation reported no error; an empty result means both steps
    // succeeded.
    return err.isEmpty() ? vdb::openDatabase(connection, file) : err;
}

// Two crates with names, both on one simulated network.
QByteArray twoCrates()
{
    return QByteArray("{\"seed\":3,\"networks\":[{\"name\":\"N\",\"address\":\"127.0.0.2\",\"port\":0,\"pty\":false,"
                      "\"crates\":[{\"serial\":\"100001\",\"name\":\"A\"},{\"serial\":\"100002\",\"name\":\"B\"}]}]}");
}

}   // namespace

// Runs velctl as a separate process on databases written by the link worker or by the tests
// themselves. Only m_home is shared between tests; journalFormats and databaseOfAnEarlierVersion
// build their own folders.
class TstVelctlMonitor : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_home;
    QString home() const { return m_home.path(); }
    // Prepends --home so velctl reads this test's program folder.
    Run run(const QStringList &args) { return velctl(QStringList{"--home", home()} + args); }
    // The crates of `status --json`, by serial number.
    QHash<QString, QJsonObject> statusCrates(QString *error)
    {
        // Any nonzero status, JSON error or non-object document yields an empty hash, with the
        // status, the parse message and both outputs in the error text.
        const Run r = run({"status", "--json"});
        QHash<QString, QJsonObject> out;
        QJsonParseError pe;
        const QJsonDocument doc = QJsonDocument::fromJson(r.out, &pe);
        if (r.status != 0 || pe.error != QJsonParseError::NoError || !doc.isObject()) {
            *error = QString::number(r.status) + " " + pe.errorString() + " " + QString::fromUtf8(r.out + r.err);
            return out;
        }
        // Flattens networks into one hash keyed by serial; a repeated serial would keep only the
        // last crate.
        for (const QJsonValue &net : doc.object().value("networks").toArray())
            for (const QJsonValue &c : net.toObject().value("crates").toArray())
                out.insert(c.toObject().value("serial").toString(), c.toObject());
        return out;
    }

private slots:
    // Data is created here so checkRefusals can create its database whatever the test order.
    void initTestCase() { QVERIFY(QDir(home()).mkpath("Data")); }
    void monitoringThroughTheLine();
    void checkRefusals_data();
    void checkRefusals();
    void journalFormats();
    void helpAndVersion();
    void databaseOfAnEarlierVersion();
};

// The worker polls two crates; velctl follows what it records: all answering, errors
// counted, a trunk losing synchronisation, a crate that stops answering, and a monitoring
// that stopped altogether.
void TstVelctlMonitor::monitoringThroughTheLine()
{
    // The fixture's database lives in the Data folder of the home that velctl reads, so velctl
    // sees what the worker writes.
    TLinkFixture f(home() + "/Data");
    QVERIFY(f.ok());
    QString err = f.startSim(twoCrates());
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const int net = f.addNet(QStringLiteral("Сеть"));
    TKraitRow a;
    a.serial = "100001";
    a.ip = "127.0.0.2";
    a.port = f.sim.udpPort(0);
    // Crate A uses trunks 1 and 2, which status later lists as its two trunks.
    a.used = {true, true, false, false, false};
    a.err = {true, true, false, false, false};
    TKraitRow b = a;
    b.serial = "100002";
    b.ip = "127.0.0.5";
    // Crate B uses trunk 1 only.
    b.used = {true, false, false, false, false};
    const int ka = f.addKrait(net, a);
    const int kb = f.addKrait(net, b);
    // Same as B but with monitoring off: status lists it as the third crate, and the check counts
    // only 2.
    TKraitRow idle = b;
    idle.serial = "100009";   // described but not monitored: no part of the check
    idle.monitor = false;
    f.addKrait(net, idle);
    f.startThread(false);
    // Starts at {-1}, so the comparisons with {kb} and {} below can pass only after the signal has
    // arrived.
    QVector<int> silent{-1};   // the tray's tooltip names these crates
    // Context object for the connection, so it ends with this test's locals.
    QObject receiver;
    connect(f.thread.get(), &TCOMThread::silentCratesChanged, &receiver,
            [&silent](const QVector<int> &k) { silent = k; });
    // Both crates must have a recorded answer first, or the check would not report 2 answering.
    QTRY_VERIFY_WITH_TIMEOUT(!f.scalar("select LastAnswer from monitordata where krait=?", {kb}).isNull(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!f.scalar("select LastAnswer from monitordata where krait=?", {ka}).isNull(), 10000);

    Run r = run({"check"});
    QVERIFY2(r.status == 0, r.out.constData());
    // The answer age varies, so only the name of its performance value is checked.
    QVERIFY2(r.text().startsWith("VELTRAS8 OK - 2 crates answering"), r.out.constData());
    QVERIFY2(r.text().contains("| crates=2;;;0 answering=2;;;0 lossofsync=0;;;0 errors=0;;;0 answer_age="),
             r.out.constData());
    // The check writes exactly one line.
    QCOMPARE(r.out.count('\n'), 1);

    QHash<QString, QJsonObject> crates = statusCrates(&err);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    QCOMPARE(crates.size(), 3);
    QCOMPARE(crates["100001"]["answering"].toBool(), true);
    QCOMPARE(crates["100009"]["monitored"].toBool(), false);
    QVERIFY(crates["100009"]["lastAnswer"].isNull());
    const QDateTime answered = QDateTime::fromString(crates["100001"]["lastAnswer"].toString(), Qt::ISODateWithMs);
    QVERIFY(answered.isValid());
    // The recorded answer must be within 10 s of now, showing the worker is writing live.
    QVERIFY(qAbs(answered.secsTo(QDateTime::currentDateTime())) < 10);
    const QJsonArray trunks = crates["100001"]["trunks"].toArray();
    QCOMPARE(trunks.size(), 2);   // the trunks in use
    QCOMPARE(trunks[1]["trunk"].toInt(), 2);
    // The first poll started the monitoring of the trunk: event 3 on every counter.
    QCOMPARE(trunks[1]["lastEvent"]["events"]["sync"]["code"].toInt(), 3);
    QCOMPARE(trunks[1]["lastEvent"]["serial"].toString(), QStringLiteral("100001"));

    // Errors counted on trunk 1: a warning.
    QVERIFY(f.sim.command("counter 100001 1 sync 3").startsWith("ok"));
    // The check treats the journal row with sync event 0 on trunk 1 as counted errors, which gives
    // exit status 1 (WARNING).
    QVERIFY(f.sim.command("grow 100001 1 sync 2").startsWith("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(
        f.scalar("select count(*) from journal where krait=? and trakt=1 and syncevent=0", {ka}).toInt() > 0, 10000);
    r = run({"check"});
    QVERIFY2(r.status == 1, r.out.constData());
    QVERIFY2(r.text().startsWith("VELTRAS8 WARNING - 100001 \"Пункт 100001\" trunk 1 errors at "), r.out.constData());
    QVERIFY2(r.text().contains("errors=1;;;0"), r.out.constData());
    QVERIFY(f.sim.command("grow 100001 1 sync 0").startsWith("ok"));

    // Trunk 2 loses its frame synchronisation: critical, also for that crate alone.
    QVERIFY(f.sim.command("counter 100001 2 sync lost").startsWith("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(
        f.scalar("select count(*) from journal where krait=? and trakt=2 and syncevent=1", {ka}).toInt() > 0, 10000);
    // --crate narrows the check: A is critical (2) because of trunk 2, while B alone is OK (0).
    r = run({"check", "--crate", "100001"});
    QVERIFY2(r.status == 2, r.out.constData());
    QVERIFY2(r.text().contains("100001 \"Пункт 100001\" trunk 2 loss of synchronisation (sync)"), r.out.constData());
    QVERIFY2(r.text().contains("lossofsync=1;;;0"), r.out.constData());
    r = run({"check", "--crate", "100002"});
    QVERIFY2(r.status == 0, r.out.constData());
    crates = statusCrates(&err);
    // Index 1 of the trunks array is trunk 2, the second trunk in use.
    QCOMPARE(crates["100001"]["trunks"][1]["lossOfSync"].toBool(), true);
    QCOMPARE(crates["100001"]["trunks"][1]["lastEvent"]["events"]["sync"]["code"].toInt(), 1);
    QVERIFY(f.sim.command("counter 100001 2 sync 0").startsWith("ok"));
    // Waits for event 2 on trunk 2, so the later check no longer reports loss of synchronisation
    // there.
    QTRY_VERIFY_WITH_TIMEOUT(
        f.scalar("select count(*) from journal where krait=? and trakt=2 and syncevent=2", {ka}).toInt() > 0, 10000);

    // Crate 100002 stops answering: critical at once (its no-answer row), well within the age.
    QVERIFY(f.sim.command("silent 100002 on").startsWith("ok"));
    // The wait ends when exactly one no-answer row (event 6) exists for crate B.
    QTRY_VERIFY_WITH_TIMEOUT(f.scalar("select count(*) from journal where krait=? and syncevent=6", {kb}).toInt() == 1,
                             10000);
    // A one-hour limit keeps the answer age out of it, so the critical state comes from the
    // no-answer row alone.
    r = run({"check", "--max-age", "3600"});
    QVERIFY2(r.status == 2, r.out.constData());
    QVERIFY2(r.text().startsWith("VELTRAS8 CRITICAL - 100002 \"Пункт 100002\" not answering since "),
             r.out.constData());
    QVERIFY2(r.text().contains("answering=1;;;0"), r.out.constData());
    // Trunk 2 has its synchronisation back; the errors of trunk 1 still count within the
    // hour, after the critical part.
    QVERIFY2(!r.text().contains("loss of synchronisation"), r.out.constData());
    // The trunk 1 warning still appears, after the critical part and separated by "; ".
    QVERIFY2(r.text().contains("; 100001 \"Пункт 100001\" trunk 1 errors at "), r.out.constData());
    crates = statusCrates(&err);
    QCOMPARE(crates["100002"]["answering"].toBool(), false);
    QVERIFY(!crates["100002"]["lastNoAnswer"].isNull());
    r = run({"status"});
    QVERIFY2(r.text().contains("100002 \"Пункт 100002\": monitored, NOT ANSWERING since"), r.out.constData());

    // The tray's list of silent crates is exactly crate B.
    QTRY_COMPARE_WITH_TIMEOUT(silent, QVector<int>{kb}, 5000);
    // It answers again: the outage is over.
    QVERIFY(f.sim.command("silent 100002 off").startsWith("ok"));
    // Once B answers again, the signal carries an empty list.
    QTRY_COMPARE_WITH_TIMEOUT(silent, QVector<int>{}, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(run({"check", "--crate", "100002"}).status == 0, 10000);

    // The monitoring stops (no control centre, or a window holds it): the answers age.
    f.setMonitoring(false);
    // 2300 ms is more than the 1 s limit, so the last answers of both crates are too old.
    QTest::qWait(2300);
    r = run({"check", "--max-age", "1"});
    QVERIFY2(r.status == 2, r.out.constData());
    QVERIFY2(r.text().contains(QRegularExpression("100001 \"Пункт 100001\" last answered [0-9]+ s ago")),
             r.out.constData());
    // The third field of answer_age carries the --max-age limit of 1.
    QVERIFY2(r.text().contains(QRegularExpression("answer_age=[0-9]+s;;1;0")), r.out.constData());
}

// Every failure of the check is one UNKNOWN line on standard output with status 3.
void TstVelctlMonitor::checkRefusals_data()
{
    // Each row gives the arguments and a fragment of the UNKNOWN message expected.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("age without value") << QStringList{"check", "--max-age"} << "missing its value";
    QTest::newRow("age not a number") << QStringList{"check", "--max-age", "5m"} << "--max-age takes";
    QTest::newRow("age zero") << QStringList{"check", "--max-age", "0"} << "--max-age takes";
    QTest::newRow("unknown option") << QStringList{"check", "--warn"} << "unexpected argument: --warn";
    QTest::newRow("unknown crate") << QStringList{"check", "--crate", "999999"} << "no crate with serial number 999999";
    // EMPTY and MISSING are replaced in checkRefusals with a fresh empty folder and a path inside
    // it that does not exist.
    QTest::newRow("no database") << QStringList{"--home", "EMPTY", "check"} << "no database";
    QTest::newRow("no program folder") << QStringList{"--home", "MISSING", "check"} << "no program folder";
}

void TstVelctlMonitor::checkRefusals()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir empty;
    args.replaceInStrings("EMPTY", empty.path());
    args.replaceInStrings("MISSING", empty.filePath("not-here"));
    // The database is ensured here, so the other rows fail for their argument and not for a
    // missing database.
    if (!QFileInfo::exists(home() + "/Data/ZidiViz_1.db"))
        QCOMPARE(vdb::createDatabase(home() + "/Data/ZidiViz_1.db"), QString());
    // Rows with their own --home call velctl directly, so run() does not add the shared home
    // before it.
    const Run r = args.first() == "--home" ? velctl(args) : run(args);
    QCOMPARE(r.status, 3);
    QVERIFY2(r.text().startsWith("VELTRAS8 UNKNOWN - "), r.out.constData());
    QVERIFY2(r.text().contains(message), r.out.constData());
    QCOMPARE(r.out.count('\n'), 1);
}

// The journal in the order written, as JSON lines and CSV, filtered by crate and time.
void TstVelctlMonitor::journalFormats()
{
    // Four journal rows at fixed offsets from t0, read back in three formats and with several
    // filters.
    QTemporaryDir dir;
    QCOMPARE(freshProgramFolder(dir.path(), "journal-prep"), QString());
    {
        QSqlDatabase db = QSqlDatabase::database("journal-prep");
        QCOMPARE(vdb::exec(db, "insert into nets (net, name) values (1, 'N')"), QString());
        // The comma and quotes in the first name test CSV quoting.
        QCOMPARE(vdb::exec(db,
                           "insert into kraits (krait, net, serno, name) values (1, 1, '100001', 'Узел, \"главный\"'),"
                           " (2, 1, '100002', 'Второй')"),
                 QString());
        const QDateTime t0(QDate(2026, 3, 1), QTime(10, 0));
        // Six events and six values, in column order sync to crcrx; trakt is a QVariant so that a
        // row can have no trunk (null).
        struct Row
        {
            int krait;
            QVariant trakt;
            int minutes;
            QList<int> events, values;
        };
        // Offsets of 0 min, 5 min, 24 h and 25 h from t0; the third row has no trunk and event 6
        // everywhere.
        const QList<Row> rows{
            {1, 1, 0, {3, 3, 3, 3, 3, 3}, {0, 0, 0, 0, 0, 0}},
            {2, 1, 5, {-1, -1, -1, -1, -1, 0}, {0, 0, 0, 0, 0, 9}},
            {1, QVariant(), 60 * 24, {6, 6, 6, 6, 6, 6}, {0, 0, 0, 0, 0, 0}},
            {1, 2, 60 * 25, {1, -1, -1, -1, -1, -1}, {65535, 0, 0, 0, 0, 0}},
        };
        for (const Row &r : rows) {
            // Date, krait and trunk, then 6 events and 6 values: 15 values for the 15
            // placeholders.
            QVariantList v{vdb::toDayNumber(t0.addSecs(r.minutes * 60)), r.krait, r.trakt};
            for (int e : r.events)
                v << e;
            for (int x : r.values)
                v << x;
            QCOMPARE(vdb::exec(db,
                               "insert into journal (eventdate, krait, trakt, syncevent, ssyncevent, csyncevent,"
                               " crcsyncevent, crctxevent, crcrxevent, syncvalue, ssyncvalue, csyncvalue,"
                               " crcsyncvalue, crctxvalue, crcrxvalue) values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                               v),
                     QString());
        }
    }
    vdb::closeDatabase("journal-prep");
    auto journal = [&](const QStringList &args) { return velctl(QStringList{"--home", dir.path(), "journal"} + args); };

    // One JSON object per line; the empty piece after the last newline is skipped.
    Run r = journal({"--json"});
    QVERIFY2(r.status == 0, r.err.constData());
    QList<QJsonValue> lines;
    for (const QByteArray &line : r.out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError pe;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &pe);
        QVERIFY2(pe.error == QJsonParseError::NoError, line.constData());
        lines << QJsonValue(doc.object());
    }
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0)["id"].toInt(), 1);
    QCOMPARE(lines.at(0)["crate"].toString(), QStringLiteral("Узел, \"главный\""));
    // All six events of row 1 are listed; in row 2 only crcrx appears, because events of -1 are
    // left out.
    QCOMPARE(lines.at(0)["events"].toObject().size(), 6);
    QCOMPARE(lines.at(0)["events"]["ssync"]["name"].toString(), QStringLiteral("Начало контроля"));
    QCOMPARE(lines.at(1)["events"].toObject().keys(), QStringList{"crcrx"});
    QCOMPARE(lines.at(1)["events"]["crcrx"]["value"].toInt(), 9);
    // The null trakt becomes a null trunk.
    QVERIFY(lines.at(2)["trunk"].isNull());
    // 25 hours after t0 at 10:00 gives 11:00 on the following day.
    QCOMPARE(QDateTime::fromString(lines.at(3)["time"].toString(), Qt::ISODateWithMs),
             QDateTime(QDate(2026, 3, 2), QTime(11, 0)));

    // Crate 100001 from the following day onward: rows 3 and 4 plus the header give 3 lines, ended
    // by CRLF.
    r = journal({"--csv", "--crates", "100001", "--from", "2026-03-02"});
    QVERIFY2(r.status == 0, r.err.constData());
    QStringList csv = QString::fromUtf8(r.out).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(csv.size(), 3);
    QVERIFY(csv[0].startsWith("id,time,serial,crate,trunk,sync_event,sync_name,sync_value,ssync_event"));
    // Row 3 has an empty trunk and sync event 6; the name's quotes are doubled inside a quoted
    // field.
    QVERIFY2(csv[1].startsWith("3,") && csv[1].contains(",100001,\"Узел, \"\"главный\"\"\",,6,"), qPrintable(csv[1]));
    // Row 4: trunk 2, event 1 with its name and value 65535, then empty fields for the ssync event
    // of -1.
    QVERIFY2(csv[2].contains(",2,1,Потеря синхронизации,65535,,,,"), qPrintable(csv[2]));

    // A from of 10:05 drops row 1, and a --to given as a bare date still takes row 2 but not the
    // rows 24 h later: one text line.
    r = journal({"--from", "2026-03-01T10:05", "--to", "2026-03-01"});
    QVERIFY2(r.status == 0, r.err.constData());
    QCOMPARE(r.text(), QStringLiteral("2026-03-01 10:05:00 100002 \"Второй\" trunk 1: crcrx: Ошибки 9\n"));

    // Unlike the check, the journal refuses bad arguments with status 2 and an unknown crate with
    // 1, writing only to standard error.
    const QList<QPair<QStringList, int>> refused{{{"--from", "01.03.2026"}, 2},
                                                 {{"--from", "2026-03-02", "--to", "2026-03-01"}, 2},
                                                 {{"--json", "--csv"}, 2},
                                                 {{"--crates", ","}, 2},
                                                 {{"--crates", "999999"}, 1}};
    for (const auto &[args, status] : refused) {
        r = journal(args);
        QVERIFY2(r.status == status, qPrintable(args.join(' ') + " -> " + QString::number(r.status)));
        QVERIFY(r.out.isEmpty());
        QVERIFY(!r.err.isEmpty());
    }
}

// Help on standard output with status 0, for the program and every command; the version.
void TstVelctlMonitor::helpAndVersion()
{
    Run r = velctl({"--help"});
    QCOMPARE(r.status, 0);
    QVERIFY(r.err.isEmpty());
    const QStringList commands{"status", "check", "journal", "report", "image settings", "image matrix"};
    for (const QString &c : commands)
        QVERIFY2(r.text().contains("\n  " + c + " "), qPrintable(c));
    QVERIFY(r.text().contains("Exit status: 0 done, 1 failed"));
    QCOMPARE(velctl({"-h"}).out, r.out);
    for (const QString &c : commands)
        for (const char *flag : {"--help", "-h"}) {
            // The two-word commands are split into separate arguments.
            const Run h = velctl(c.split(' ') + QStringList{flag});
            QVERIFY2(h.status == 0, qPrintable(c));
            QVERIFY2(h.text().startsWith("Usage: velctl [--home DIR] " + c + " "), qPrintable(h.text()));
            QVERIFY(h.err.isEmpty());
        }
    QVERIFY(velctl({"check", "--help"}).text().contains("CRITICAL"));
    // Help even where the program folder is missing: nothing is looked at.
    QCOMPARE(velctl({"--home", home() + "/not-here", "status", "--help"}).status, 0);
    r = velctl({"--version"});
    QCOMPARE(r.status, 0);
    QVERIFY2(QRegularExpression("^velctl [0-9]+\\.[0-9]+").match(r.text()).hasMatch(), r.out.constData());
    // Wrong arguments stay wrong: usage on standard error, status 2.
    r = velctl({"statuz"});
    QCOMPARE(r.status, 2);
    QVERIFY(r.out.isEmpty());
    QVERIFY(r.err.contains("unknown command"));
}

// A database written before the last answers were recorded: velctl reads it as it is
// (read-only, nothing upgraded), and the monitoring module brings it up to date in place.
void TstVelctlMonitor::databaseOfAnEarlierVersion()
{
    // Builds a database, then drops the byKraitTrakt index and the LastAnswer column to get the
    // earlier layout.
    QTemporaryDir dir;
    QCOMPARE(freshProgramFolder(dir.path(), "old"), QString());
    const QString file = dir.path() + "/Data/ZidiViz_1.db";
    {
        QSqlDatabase db = QSqlDatabase::database("old");
        QCOMPARE(vdb::exec(db, "insert into nets (net, name) values (1, 'N')"), QString());
        QCOMPARE(vdb::exec(
                     db,
                     "insert into kraits (krait, net, serno, name, monitor, used1) values (1, 1, '100001', 'K', 1, 1)"),
                 QString());
        QCOMPARE(vdb::exec(db, "insert into monitordata (krait) values (1)"), QString());
        QCOMPARE(vdb::exec(db, "drop index byKraitTrakt"), QString());
        QCOMPARE(vdb::exec(db, "alter table MonitorData drop column LastAnswer"), QString());
    }
    vdb::closeDatabase("old");
    // Without the column, status still lists the crate, with no answer recorded.
    Run r = velctl({"--home", dir.path(), "status"});
    QVERIFY2(r.status == 0, r.err.constData());
    QVERIFY2(r.text().contains("100001 \"K\": monitored, no answer recorded"), r.out.constData());
    r = velctl({"--home", dir.path(), "check"});
    // With no answer recorded, the check is critical.
    QCOMPARE(r.status, 2);
    QVERIFY2(r.text().contains("has not answered yet"), r.out.constData());

    {
        // Opening through Tmdm adds the column and the index again and keeps the one monitordata
        // row.
        Tmdm mdm;
        QCOMPARE(mdm.open(file), QString());
        QSqlDatabase db = mdm.threadDb();
        QVERIFY(db.record("MonitorData").indexOf("LastAnswer") >= 0);
        QCOMPARE(vdb::scalar(db, "select count(*) from sqlite_master where name='byKraitTrakt'"), 1);
        QCOMPARE(vdb::scalar(db, "select count(*) from monitordata where krait=1"), 1);
        // The answer goes into the column that was just added.
        QVERIFY(mdm.storeAnswer(1, QDateTime::currentDateTime()));
    }
    // Opened again, with the column there already; the answer is kept.
    Tmdm again;
    QCOMPARE(again.open(file), QString());
    // The stored answer is recent, so the check now passes.
    r = velctl({"--home", dir.path(), "check"});
    QVERIFY2(r.status == 0, r.out.constData());
}

QTEST_MAIN(TstVelctlMonitor)
#include "tst_velctlmonitor.moc"
