// Several stations on one database: the alerts window's journal follows rows another
// station commits (the server's notifications), and edits of one row from two desks.
// Each station is a connection of its own to the program's database: the SQLite file, or
// the tests' PostgreSQL server (tst_desks_pg).
#include "common/programfolder.h"
#include "database/database.h"
#include "database/dbcursor.h"
#include "database/journalmodel.h"
#include "monitoring/tfalerts.h"
#include "tests/testkit/pgserver.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <future>
#include <memory>
#include <thread>

// Test slots for several stations on one database: the journal and alerts window following another
// station's commits, and write conflicts between two cursors on one Nets row. The server-only
// cases skip themselves on SQLite.
class TstDesks : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void rowsCommittedElsewhereReachTheAlertsWindow_data();
    void rowsCommittedElsewhereReachTheAlertsWindow();
    void hidingElsewhereReachesTheJournal();
    void editsFromTwoDesks_data();
    void editsFromTwoDesks();
    void postWaitsForTheOtherStationsTransaction();
    void rowHeldTooLongIsReportedNotOverwritten();

private:
    // A station's own connection to the program's database.
    QSqlDatabase station(const QString &name);
    // A network row, its key.
    int addNet(const QString &name, const QString &ip);
    // A new network row, and desk A's cursor on the networks (connection "a") at it; its
    // post errors go to m_shown. Null when it cannot be had.
    std::unique_ptr<vdb::DbCursor> deskOnNewNet();

    // A fresh temporary folder, made the program folder by init() for each test, so one test's
    // settings and files never reach the next.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Set only when the tests run against the server; configure() writes that server into
    // program.ini in the temporary folder and returns an empty string on success.
    std::unique_ptr<testkit::ServerDatabase> m_server;
    // Last post error reported by the cursor from deskOnNewNet(); that helper clears it before it
    // makes the cursor.
    QString m_shown;
};

// The program folder must be set before any station opens, because every openDatabase call after
// this goes through it.
void TstDesks::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    common::setProgramFolder(m_dir->path());
    if (testkit::onServer()) {
        m_server = std::make_unique<testkit::ServerDatabase>();
        QCOMPARE(m_server->configure(m_dir->filePath(QStringLiteral("program.ini"))), QString());
    }
}

// Stations are closed first, then the server object and the folder are released, so no station
// connection outlives the database it points at. Connections whose names start with testkit-admin
// are left open.
void TstDesks::cleanup()
{
    for (const QString &c : QSqlDatabase::connectionNames())
        if (!c.startsWith(QStringLiteral("testkit-admin")))
            vdb::closeDatabase(c);
    m_server.reset();
    m_dir.reset();
}

// Opens the named connection only on its first use. A failed open is only warned about; the caller
// gets a handle that may not be open, since database(name, false) never tries to open it again.
QSqlDatabase TstDesks::station(const QString &name)
{
    if (!QSqlDatabase::contains(name)) {
        const QString err = vdb::openDatabase(name);
        if (!err.isEmpty())
            qWarning("%s", qPrintable(err));
    }
    return QSqlDatabase::database(name, false);
}

// Inserts through the "seed" station and returns the Net key of the new row, or -1 when the insert
// fails.
int TstDesks::addNet(const QString &name, const QString &ip)
{
    QSqlDatabase db = station(QStringLiteral("seed"));
    QSqlQuery q(db);
    // returningRowId adds whatever the connection's dialect needs so that insertedRowId can read
    // the new rowid from this same query; the rowid is then looked up to get the Net key.
    q.prepare(QStringLiteral("insert into Nets (Name, IP) values (?, ?)") + vdb::returningRowId(db));
    q.addBindValue(name);
    q.addBindValue(ip);
    if (!q.exec())
        return -1;
    const qint64 rid = vdb::insertedRowId(q);
    return int(vdb::scalar(db, QStringLiteral("select Net from Nets where rowid=?"), {rid}));
}

// The station "a" must be opened before the cursor is made, because the cursor names its
// connection rather than opening one.
std::unique_ptr<vdb::DbCursor> TstDesks::deskOnNewNet()
{
    const int net = addNet(QStringLiteral("Сеть"), QStringLiteral("10.0.0.1"));
    station(QStringLiteral("a"));
    m_shown.clear();
    auto a = std::make_unique<vdb::DbCursor>(QStringLiteral("a"), QStringLiteral("Nets"));
    // Captures this rather than a local, so the error lands in m_shown, which lives as long as the
    // test object and longer than the returned cursor.
    a->onPostError = [this](const QString &e) { m_shown = e; };
    if (!a->open() || !a->locate(QStringLiteral("Net"), net))
        return nullptr;
    return a;
}

void TstDesks::rowsCommittedElsewhereReachTheAlertsWindow_data()
{
    // Six comma-separated codes, given to the six event columns in the insert's order. Per the
    // rows below, a 0, 1 or 6 makes the window alarm, while rows holding only 2, 3, 5 or -1 do
    // not.
    QTest::addColumn<QString>("events");   // SyncEvent..CRCRxEvent of the row
    QTest::addColumn<bool>("alarms");
    QTest::newRow("counter grew") << "-1,-1,-1,0,-1,-1" << true;
    QTest::newRow("sync lost") << "1,-1,-1,-1,-1,-1" << true;
    QTest::newRow("crate silent") << "6,6,6,6,6,6" << true;
    QTest::newRow("sync restored") << "2,-1,-1,-1,-1,-1" << false;
    QTest::newRow("monitoring started") << "3,3,3,3,3,3" << false;
    QTest::newRow("counters reset") << "5,5,5,5,5,5" << false;
}

void TstDesks::rowsCommittedElsewhereReachTheAlertsWindow()
{
    QFETCH(QString, events);
    QFETCH(bool, alarms);
    // The notification path exists only on the server; on SQLite the window is told by the
    // station's own worker.
    if (!testkit::onServer())
        QSKIP("on SQLite the station's own worker tells the window (tst_monitoringwindows)");
    vdb::JournalModel journal;
    QCOMPARE(journal.open(), QString());
    QVERIFY(journal.listens());
    TfAlerts w;
    // Beeping is stubbed out, so only soundOn() shows whether the alarm fired.
    w.beep = [] {};
    w.setJournal(&journal);
    // Unchecked first, so that its state after the commit shows whether the alert checked it.
    w.CheckBox1->setChecked(false);
    QCOMPARE(journal.rowCount(), 0);

    // Another station's monitoring commit: nothing shows before the commit.
    QSqlDatabase other = station(QStringLiteral("other"));
    QVERIFY(other.transaction());
    // EventDate 46000.5, Krait 5 and Trakt 2, followed by the six codes, fill the nine
    // placeholders.
    QVariantList values{46000.5, 5, 2};
    for (const QString &e : events.split(QLatin1Char(',')))
        values << e.toInt();
    QCOMPARE(vdb::exec(other,
                       QStringLiteral("insert into Journal (EventDate, Krait, Trakt, SyncEvent, SSyncEvent, CSyncEvent,"
                                      " CRCSyncEvent, CRCTxEvent, CRCRxEvent) values (?,?,?,?,?,?,?,?,?)"),
                       values),
             QString());
    // The insert is still uncommitted here; after 300 ms the journal must still be empty, which
    // shows that it follows commits and not pending writes.
    QTest::qWait(300);
    QCOMPARE(journal.rowCount(), 0);
    QElapsedTimer shown;
    shown.start();
    QVERIFY(other.commit());
    QTRY_VERIFY_WITH_TIMEOUT(journal.rowCount() == 1, 1000);
    // The row must arrive within one second of the commit, measured from just before commit() is
    // called.
    QVERIFY2(shown.elapsed() < 1000, qPrintable(QString::number(shown.elapsed())));
    QCOMPARE(journal.value(0, QStringLiteral("Trakt")).toInt(), 2);
    // It alerts as the station's own monitoring does: the window shows, the alarm sounds.
    QCOMPARE(w.soundOn(), alarms);
    QCOMPARE(w.isVisible(), alarms);
    QCOMPARE(w.CheckBox1->isChecked(), alarms);
}

void TstDesks::hidingElsewhereReachesTheJournal()
{
    if (!testkit::onServer())
        QSKIP("on SQLite the station's own worker tells the window (tst_monitoringwindows)");
    QSqlDatabase other = station(QStringLiteral("other"));
    // Both rows are in before the journal opens, so open() itself must load 2.
    QCOMPARE(vdb::exec(other, QStringLiteral("insert into Journal (EventDate, Krait, Trakt, SyncEvent)"
                                             " values (46000.5, 5, 1, 2), (46000.6, 5, 2, 2)")),
             QString());
    vdb::JournalModel journal;
    QCOMPARE(journal.open(), QString());
    QCOMPARE(journal.rowCount(), 2);
    // Counts reloads caused by notifications, so that the hide below is shown to cost exactly one
    // reload.
    QSignalSpy reloaded(&journal, &vdb::JournalModel::reloadedOnNotification);
    // "Очистить" on the other desk.
    QCOMPARE(vdb::exec(other, QStringLiteral("update Journal set Visible=0 where Visible<>0")), QString());
    QTRY_COMPARE_WITH_TIMEOUT(journal.rowCount(), 0, 1000);
    QCOMPARE(reloaded.size(), 1);
    // The journal cleared there: rows deleted, the newest ones written again.
    QCOMPARE(vdb::exec(other, QStringLiteral("insert into Journal (EventDate, Krait, Trakt, SyncEvent)"
                                             " values (46000.7, 5, 3, 2)")),
             QString());
    // A plain insert outside a transaction reaches the journal on its own.
    QTRY_COMPARE_WITH_TIMEOUT(journal.rowCount(), 1, 1000);
    // The delete and the new row are committed together; afterwards only the row with Trakt 4 may
    // show.
    QVERIFY(other.transaction());
    QCOMPARE(vdb::exec(other, QStringLiteral("delete from Journal")), QString());
    QCOMPARE(vdb::exec(other, QStringLiteral("insert into Journal (EventDate, Krait, Trakt, SyncEvent)"
                                             " values (46000.8, 5, 4, 2)")),
             QString());
    QVERIFY(other.commit());
    QTRY_COMPARE_WITH_TIMEOUT(journal.value(0, QStringLiteral("Trakt")).toInt(), 4, 1000);
    QCOMPARE(journal.rowCount(), 1);
}

void TstDesks::editsFromTwoDesks_data()
{
    // Desk A read the row, then desk B changed it; then A posts its edit (or deletes).
    QTest::addColumn<QString>("bDoes");   // "name", "ip", "delete", "" (nothing)
    QTest::addColumn<QString>("aDoes");   // "name", "delete"
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("nameAfter");   // in the database
    QTest::addColumn<QString>("ipAfter");
    // The expected refusal texts come from the cursor itself, so the table follows any change to
    // the wording.
    const QString changed = vdb::DbCursor::changedElsewhereText(), deleted = vdb::DbCursor::deletedElsewhereText();
    QTest::newRow("same field") << "name"
                                << "name" << changed << "Сеть Б"
                                << "10.0.0.1";
    // Different fields: B's new IP and A's new name both end up in the row.
    QTest::newRow("other field") << "ip"
                                 << "name" << QString() << "Сеть А"
                                 << "10.0.0.2";
    QTest::newRow("row deleted, edit") << "delete"
                                       << "name" << deleted << QString() << QString();
    QTest::newRow("row deleted, delete") << "delete"
                                         << "delete" << deleted << QString() << QString();
    QTest::newRow("nothing") << ""
                             << "name" << QString() << "Сеть А"
                             << "10.0.0.1";
    // A delete still goes through after B's rename; only a deletion by B refuses A.
    QTest::newRow("changed, then deleted here") << "name"
                                                << "delete" << QString() << QString() << QString();
}

void TstDesks::editsFromTwoDesks()
{
    QFETCH(QString, bDoes);
    QFETCH(QString, aDoes);
    QFETCH(QString, refusal);
    QFETCH(QString, nameAfter);
    QFETCH(QString, ipAfter);
    const int net = addNet(QStringLiteral("Сеть"), QStringLiteral("10.0.0.1"));
    QVERIFY(net > 0);
    station(QStringLiteral("a"));
    station(QStringLiteral("b"));
    vdb::DbCursor a(QStringLiteral("a"), QStringLiteral("Nets")), b(QStringLiteral("b"), QStringLiteral("Nets"));
    QString shown;
    a.onPostError = [&](const QString &e) { shown = e; };
    // Remove errors go to the same lambda, so the "delete" rows are checked through shown as well.
    a.onRemoveError = a.onPostError;
    QVERIFY2(a.open(), qPrintable(a.lastError()));
    QVERIFY2(b.open(), qPrintable(b.lastError()));
    QVERIFY(a.locate(QStringLiteral("Net"), net));
    QVERIFY(b.locate(QStringLiteral("Net"), net));

    if (bDoes == QLatin1String("name"))
        QVERIFY(b.setValue(QStringLiteral("Name"), QStringLiteral("Сеть Б")) && b.post());
    else if (bDoes == QLatin1String("ip"))
        QVERIFY(b.setValue(QStringLiteral("IP"), QStringLiteral("10.0.0.2")) && b.post());
    else if (bDoes == QLatin1String("delete"))
        QVERIFY(b.remove());

    bool done = false;
    if (aDoes == QLatin1String("name")) {
        QVERIFY(a.setValue(QStringLiteral("Name"), QStringLiteral("Сеть А")));
        done = a.post();
    } else {
        done = a.remove();
    }
    // An empty refusal means A's write must succeed and show nothing; otherwise it must fail, show
    // exactly that text and report a conflict, never a busy database.
    QCOMPARE(done, refusal.isEmpty());
    QCOMPARE(shown, refusal);
    QCOMPARE(a.lastWriteConflicted(), !refusal.isEmpty());
    QCOMPARE(a.lastWriteFoundTheDatabaseBusy(), false);
    // After a refusal the desk shows the row as the database has it.
    QCOMPARE(a.state(), vdb::DbCursor::Browse);
    QSqlDatabase db = station(QStringLiteral("seed"));
    QSqlQuery q(db);
    QVERIFY(q.prepare(QStringLiteral("select Name, IP from Nets where Net=?")));
    q.addBindValue(net);
    QVERIFY(q.exec());
    // A null nameAfter means the row must be gone both from the database and from A's cursor.
    if (nameAfter.isNull()) {
        QVERIFY(!q.next());
        QCOMPARE(a.recordCount(), 0);
        return;
    }
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), nameAfter);
    QCOMPARE(q.value(1).toString(), ipAfter);
    QCOMPARE(a.stringValue(QStringLiteral("Name")), nameAfter);
    QCOMPARE(a.stringValue(QStringLiteral("IP")), ipAfter);
}

void TstDesks::postWaitsForTheOtherStationsTransaction()
{
    if (!testkit::onServer())
        QSKIP("SQLite's write lock serialises the whole database (tst_database)");
    const auto desk = deskOnNewNet();
    QVERIFY(desk);
    vdb::DbCursor &a = *desk;
    const int net = a.intValue(QStringLiteral("Net"));
    const QString &shown = m_shown;
    QVERIFY(a.setValue(QStringLiteral("Name"), QStringLiteral("Сеть А")));

    // Desk B renames the network in a transaction that commits a moment later, while A
    // posts: A waits for it, then finds the row changed, and does not overwrite it.
    std::promise<QString> changing;
    std::future<QString> changingNow = changing.get_future();
    // B uses its own connection, opened and closed inside its thread, because a Qt connection is
    // meant for the thread that made it.
    std::thread b([&changing, net] {
        QString err = vdb::openDatabase(QStringLiteral("b"));
        {
            QSqlDatabase db = QSqlDatabase::database(QStringLiteral("b"), false);
            if (err.isEmpty() && !db.transaction())
                err = db.lastError().text();
            if (err.isEmpty())
                err = vdb::exec(db, QStringLiteral("update Nets set Name='Сеть Б' where Net=?"), {net});
            // The future is set before the sleep, so A starts posting while B's update holds the
            // row uncommitted.
            changing.set_value(err);
            // B commits only after 400 ms; A's post must block on the row meanwhile, which the
            // check of at least 200 ms below relies on.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            if (err.isEmpty())
                db.commit();
        }
        vdb::closeDatabase(QStringLiteral("b"));
    });
    const QString err = changingNow.get();
    QElapsedTimer waited;
    waited.start();
    const bool posted = a.post();
    const qint64 ms = waited.elapsed();
    // The thread is joined before any check, so a failed check that returns early never leaves it
    // running.
    b.join();
    QCOMPARE(err, QString());
    QVERIFY2(ms >= 200, qPrintable(QString::number(ms)));
    QVERIFY(!posted);
    QCOMPARE(shown, vdb::DbCursor::changedElsewhereText());
    // After the refusal, A's buffer is reloaded with B's committed name.
    QCOMPARE(a.stringValue(QStringLiteral("Name")), QStringLiteral("Сеть Б"));
    QSqlDatabase seed = station(QStringLiteral("seed"));
    QCOMPARE(vdb::scalar(seed, QStringLiteral("select count(*) from Nets where Name='Сеть Б' and Net=?"), {net}), 1);
}

void TstDesks::rowHeldTooLongIsReportedNotOverwritten()
{
    if (!testkit::onServer())
        QSKIP("SQLite's write lock serialises the whole database (tst_database)");
    const auto desk = deskOnNewNet();
    QVERIFY(desk);
    vdb::DbCursor &a = *desk;
    const int net = a.intValue(QStringLiteral("Net"));
    const QString &shown = m_shown;
    // Bounds A's wait on a row held by another station, so the post below gives up instead of
    // blocking while B's lock stands.
    a.setLockWait(300);
    // Desk B holds the row (a delete that waits for its operator's answer).
    QSqlDatabase b = station(QStringLiteral("b"));
    QVERIFY(b.transaction());
    // select ... for update inside B's open transaction holds the row until rollback.
    QCOMPARE(vdb::exec(b, QStringLiteral("select Net from Nets where Net=? for update"), {net}), QString());
    QVERIFY(a.setValue(QStringLiteral("Name"), QStringLiteral("Сеть А")));
    QVERIFY(!a.post());
    QCOMPARE(shown, vdb::DbCursor::lockedElsewhereText());
    QVERIFY(a.lastWriteFoundTheDatabaseBusy());
    // The operator sees the cursor's own wording, without any text from the database's lock error.
    QVERIFY(!shown.contains(QStringLiteral("locked")));
    // The edit waits in the buffer; once B is done it goes through.
    QCOMPARE(a.state(), vdb::DbCursor::Edit);
    QVERIFY(b.rollback());
    QVERIFY2(a.post(), qPrintable(a.lastError()));
    QCOMPARE(vdb::scalar(b, QStringLiteral("select count(*) from Nets where Name='Сеть А'")), 1);
}

// The moc include is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TstDesks)
#include "tst_desks.moc"
