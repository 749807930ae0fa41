#include "common/messages.h"
#include "common/programfolder.h"
#include "database/database.h"
#include "database/databaselock.h"
#include "database/tdm.h"
#include "database/journalmodel.h"
#include "database/tmdm.h"
#include "tests/testkit/boxes.h"
#include "tests/testkit/datafolder.h"
#include "tests/testkit/tabledump.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>

namespace msg = common::msg;

using testkit::Boxes;

class TstDatabase : public QObject
{
    Q_OBJECT
private:
    // Temporary folder that holds the test's Data folder and database file; openFreshDatabase
    // fills it, and cleanup releases it last.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The data module under test, opened on the database in m_dir; the helpers below reach the
    // connection through it.
    std::unique_ptr<Tdm> m_dm;
    // Message-box recorder: tests queue answers in it, then read back the caption, text, icon and
    // buttons of each box in seen, or all of them joined by texts().
    std::unique_ptr<Boxes> m_boxes;

    // The connection Tdm holds; direct SQL checks and schema reads go through it, so they see the
    // same file the cursors write.
    QSqlDatabase db() { return m_dm->database(); }
    // Runs the statement through Tdm and returns its first value as a number; besides counts it
    // also reads single fields, for example a SheetN value compared with 1000.
    qint64 count(const QString &sql, const QVariantList &v = {}) { return m_dm->scalar(sql, v); }
    // Runs a statement that must succeed; QVERIFY2 records the engine's text together with the
    // statement and returns from this helper.
    void sql(const QString &s, const QVariantList &v = {})
    {
        const QString err = m_dm->exec(s, v);
        QVERIFY2(err.isEmpty(), qPrintable(err + " in " + s));
    }
    // Adds a crate to the current network and returns its number, or 0 when the question is
    // refused or the post fails; tests compare the result with 0.
    int addKrait(const QString &name)
    {
        const int k = m_dm->addKrait(name);
        return k;
    }
    // A trigger that refuses every change of one kind (INSERT, DELETE) to a table with
    // the message, in the engine's own dialect.
    void refuseChanges(const QString &table, const QString &change, const QString &message)
    {
        // SQLite can raise the message straight from the trigger body; on the other engine,
        // PL/pgSQL needs a trigger function first. Both objects take the name refuse_<table>, so a
        // test can refuse only one kind of change per table.
        if (vdb::engineOf(db()) == vdb::Engine::SQLite) {
            sql(QString("create trigger refuse_%1 before %2 on %1 begin select raise(abort, '%3'); end")
                    .arg(table, change, message));
            return;
        }
        sql(QString("create function refuse_%1() returns trigger language plpgsql as"
                    " $$ begin raise exception '%2'; end $$")
                .arg(table, message));
        sql(QString("create trigger refuse_%1 before %2 on %1 for each row execute function refuse_%1()")
                .arg(table, change));
    }
    // A snapshot of every configuration and monitoring table, for "unchanged" checks.
    QString dump()
    {
        // These eight tables are the ones the tests change; equal text before and after an
        // operation proves that a refused or cancelled step wrote nothing to any of them.
        return testkit::dumpTables(db(), {"Nets", "Kraits", "Complects", "Synch", "Briges", "Commutator", "Journal",
                                          "MonitorData"});
    }
    // A crate with kits, a bridge, connections at both ends, a sync source, journal rows.
    void fillMatrix(int k)
    {
        // Two bridge rows, one in each direction between devices 0 and 16, each carrying 2
        // channels.
        sql("insert into Briges (Krait, DeviceFrom, DeviceTo, ChannelCount) values (?,0,16,2),(?,16,0,2)", {k, k});
        // Two switch rows, one at each end of the link.
        sql("insert into Commutator (Krait, Device, Complect, Channel, DeviceLink, ComplLink, ChannelLink)"
            " values (?,1,1,1,16,0,0),(?,17,1,1,0,0,0)",
            {k, k});
        // One sync source for the crate, order 1 and source 1.
        sql("insert into Synch (Krait, OrderLaw, Source) values (?,1,1)", {k});
        // Exactly one journal row per crate; the network-delete test counts 2 of them after
        // filling two crates.
        sql("insert into Journal (EventDate, Krait, Trakt, SyncEvent, SyncValue) values (46000.5,?,1,3,0)", {k});
    }

private slots:
    // QtTest calls init before each test function and cleanup after it; each _data function
    // supplies the rows for the test function of the same name.
    void init();
    void cleanup();

    // Schema tests: the file, its tables, indexes and reference rows.
    void freshFolderGetsWholeSchema();
    void indexesHaveTheirProperties_data();
    void indexesHaveTheirProperties();
    void builtDatabaseMatchesProgramText();
    void secondOpenKeepsData();
    void rowsWrittenByOtherToolsStillOrderedAndUnique();

    // Network tests: adding, renaming and deleting networks, with their questions and refusals.
    void networkAddAsksAndRefuses();
    void networkNamesMayRepeat();
    void networkWithoutNameIsRefused_data();
    void networkWithoutNameIsRefused();
    void otherTablesReportEngineErrors();
    void networkDeleteCascadesButKeepsJournal();
    void networkDeleteAnsweredNoChangesNothing();

    // Crate tests: new crates get their kits, names are unique, and deletes cascade.
    void newCrateHasKitsAndMonitorRow();
    void crateNamesUniquePerNetworkIgnoringCase();
    void refusedCratePostLeavesDatabaseAsItWas();
    void crateDeleteCascadesWithJournal();
    void crateDeleteCancelledSilentlyWhenListHidden();
    void failingCascadeUndoesEverything_data();
    void failingCascadeUndoesEverything();

    // Board-slot tests: marker values and the release of the channel matrix when a board or trunk
    // changes.
    void slotMarkers_data();
    void slotMarkers();
    void boardChangeReleasesMatrix_data();
    void boardChangeReleasesMatrix();
    void trunkSwitchReleasesMatrix_data();
    void trunkSwitchReleasesMatrix();

    // Field-rule tests: ranges, formats, text lengths and checks made on post.
    void fieldValidation_data();
    void fieldValidation();
    void overLongTextIsRefusedNotCut_data();
    void overLongTextIsRefusedNotCut();
    void movingTheCursorPostsPendingEdit();
    void checkpointEmptiesTheJournalFile();
    void kitsCannotBeAddedOrDeleted();
    void kitSignallingCheck_data();
    void kitSignallingCheck();
    void type10SpeedSetsChannelCount_data();
    void type10SpeedSetsChannelCount();
    void syncSourceRules();
    void postAllStopsAtARefusedDetail();
    void reserveAndMatrixQueries();

    // Monitoring tests: Tmdm statements, the journal browse and the thread connections.
    void monitorResetAtCreation();
    void journalValueTexts_data();
    void journalValueTexts();
    void journalBrowseVisibleNewestFirstWithNames();
    void monitoringStatementsFromWorkerThread();
    void journalBrowseHoldsNoReadSnapshot();
    void threadsThatForgetToCloseLeaveNothingBehind();
    void journalCleanUpKeepsNewestStartRows();

    // Locking tests: waits for the write lock, savepoints and the lock file.
    void postsWaitWhileTheWorkerWrites();
    void postThatCannotTakeTheLockSaysSo();
    void writeTransactionNestsAsSavepoint();
    void databaseLockOutcomes();
};

void TstDatabase::init()
{
    // Boxes is created before the database is opened; a non-empty error text from the opening
    // fails init with that text.
    m_boxes = std::make_unique<Boxes>();
    // Fills both m_dir and m_dm, so every test begins on an empty database of its own.
    const QString err = testkit::openFreshDatabase(m_dir, m_dm);
    QVERIFY2(err.isEmpty(), qPrintable(err));
}

void TstDatabase::cleanup()
{
    // The module goes first so that its connection is closed before the temporary folder and its
    // files are removed.
    m_dm.reset();
    m_boxes.reset();
    m_dir.reset();
}

// ---------------------------------------------------------------- schema

void TstDatabase::freshFolderGetsWholeSchema()
{
    // A server keeps no SQLite file in the folder, so this test applies only to the local engine.
    if (testkit::onServer())
        QSKIP("the SQLite file of a fresh folder: nothing of it on a server");
    // Opening a fresh folder creates the database file under Data.
    QVERIFY(QFile::exists(m_dir->path() + "/Data/ZidiViz_1.db"));
    // Every table with the fields the program uses.
    const QMap<QString, QStringList> fields{
        {"Nets", {"Net", "Name", "IP"}},
        {"Kraits",
         {"Net",
          "Krait",
          "SerNo",
          "Name",
          "Mode5",
          "Err5",
          "SErr5",
          "CErr5",
          "Used5",
          "Sheet16",
          "Type",
          "MatrixState",
          "PreferencesState",
          "Monitor",
          "Parent16",
          "Data16ch5",
          "CtrlUsed5",
          "CtrlChannel5",
          "CRC4En5",
          "CRC4Err5",
          "Filter16",
          "selected",
          "IP",
          "Port",
          "Gate",
          "SubNetMask",
          "Res5",
          "Comm5"}},
        {"Complects",
         {"Krait",     "Board",   "Complect", "DAStrength", "ADStrength", "Type",    "ErrOut",  "ChannelCount",
          "Interface", "Mode",    "SendDTR",  "LoopMode",   "LoopLL",     "LoopRL",  "CSTMode", "TxCInv",
          "RxCInv",    "BitRate", "StopBit",  "Parity",     "StreamCtrl", "BitCount"}},
        {"Synch", {"Krait", "OrderLaw", "Source"}},
        {"Briges", {"Krait", "DeviceFrom", "DeviceTo", "ChannelCount"}},
        {"Commutator", {"Krait", "Device", "Complect", "Channel", "DeviceLink", "ComplLink", "ChannelLink"}},
        {"BoardTypes", {"Type", "WKSCode", "FullName", "ShortName", "Capacity", "DefComplType"}},
        {"ComplTypes", {"Type", "Name", "ShortName", "Capacity", "Signalling", "CountType"}},
        {"ValidTypes", {"BoardType", "ComplType"}},
        {"SyncSource", {"Source", "Name"}},
        {"Events", {"Event", "Name"}},
        {"Journal",
         {"Id", "EventDate", "Krait", "Trakt", "SyncEvent", "SSyncEvent", "CSyncEvent", "CRCSyncEvent", "CRCTxEvent",
          "CRCRxEvent", "SyncValue", "SSyncValue", "CSyncValue", "CRCSyncValue", "CRCTxValue", "CRCRxValue",
          "Visible"}},
        {"MonitorData",
         {"krait", "state", "opmodestart", "active", "BadIP", "LastSync5", "LastSSync5", "LastCSync5", "LastCRCSync5",
          "LastCRCTx5", "LastCRCRx5", "LastTick5", "Res5OnDate"}},
    };
    // db().record returns an empty record for a table that does not exist and indexOf returns -1
    // for a missing field; the failure message names table.field.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const QSqlRecord r = db().record(it.key());
        QVERIFY2(!r.isEmpty(), qPrintable(it.key()));
        for (const QString &f : it.value())
            QVERIFY2(r.indexOf(f) >= 0, qPrintable(it.key() + "." + f));
    }
    // Reference rows the program relies on.
    for (int t : {6, 9, 10, 11, 1000, 1001, 1002, 1003, 1004, 1005})
        QVERIFY2(count("select count(*) from BoardTypes where Type=? and FullName<>''", {t}) == 1,
                 qPrintable(QString::number(t)));
    // Each listed event code must have exactly one named row.
    for (int e : {0, 1, 2, 3, 5, 6})
        QVERIFY2(count("select count(*) from Events where Event=? and Name<>''", {e}) == 1,
                 qPrintable(QString::number(e)));
    // The smallest sync source number is 1.
    QCOMPARE(count("select min(Source) from SyncSource"), 1);
    QVERIFY(count("select count(*) from ComplTypes") > 5);
    // Every accepted kit type and every board's default kit type exists.
    QCOMPARE(
        count("select count(*) from ValidTypes v where not exists (select 1 from ComplTypes c where c.Type=v.ComplType)"
              " or not exists (select 1 from BoardTypes b where b.Type=v.BoardType)"),
        0);
    // Board types below 1000, except type 10, must name a default kit type that exists in
    // ComplTypes.
    QCOMPARE(count("select count(*) from BoardTypes b where b.Type<1000 and b.Type<>10 and not exists"
                   " (select 1 from ComplTypes c where c.Type=b.DefComplType)"),
             0);
    // Text sizes fit the declared fields.
    QCOMPARE(count("select count(*) from BoardTypes where length(ShortName)>10 or length(WKSCode)>14"), 0);
    QCOMPARE(count("select count(*) from SyncSource where length(Name)>30"), 0);
    QCOMPARE(count("select count(*) from Events where length(Name)>40"), 0);
}

void TstDatabase::indexesHaveTheirProperties_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("index");
    // Each key column is written as name:collation, with :desc added for a descending key; columns
    // are joined by commas in index order.
    QTest::addColumn<QString>("columns");   // "Name:NOCASE" / "EventDate:NOCASE:desc"
    QTest::addColumn<bool>("unique");
    // Each row gives table, index name, key columns and uniqueness; for example, byName is unique
    // over Net with binary comparison and Name ignoring case.
    QTest::newRow("Nets onName") << "Nets"
                                 << "onName"
                                 << "Name:NOCASE" << false;
    QTest::newRow("Nets primary") << "Nets"
                                  << "Nets_primary"
                                  << "Net:BINARY" << true;
    QTest::newRow("Kraits primary") << "Kraits"
                                    << "Kraits_primary"
                                    << "Net:BINARY,Krait:BINARY" << true;
    QTest::newRow("Kraits byKrait") << "Kraits"
                                    << "byKrait"
                                    << "Krait:NOCASE" << true;
    QTest::newRow("Kraits byName") << "Kraits"
                                   << "byName"
                                   << "Net:BINARY,Name:NOCASE" << true;
    QTest::newRow("Complects primary") << "Complects"
                                       << "Complects_primary"
                                       << "Krait:BINARY,Board:BINARY,Complect:BINARY" << true;
    QTest::newRow("Synch primary") << "Synch"
                                   << "Synch_primary"
                                   << "Krait:BINARY,OrderLaw:BINARY" << true;
    QTest::newRow("Synch byOrder") << "Synch"
                                   << "byOrder"
                                   << "Krait:BINARY,OrderLaw:NOCASE" << true;
    QTest::newRow("Synch bySource") << "Synch"
                                    << "bySource"
                                    << "Krait:BINARY,Source:NOCASE" << true;
    QTest::newRow("Briges primary") << "Briges"
                                    << "Briges_primary"
                                    << "Krait:BINARY,DeviceFrom:BINARY,DeviceTo:BINARY" << true;
    QTest::newRow("Commutator primary") << "Commutator"
                                        << "Commutator_primary"
                                        << "Krait:BINARY,Device:BINARY,Complect:BINARY,Channel:NOCASE" << true;
    QTest::newRow("BoardTypes primary") << "BoardTypes"
                                        << "BoardTypes_primary"
                                        << "Type:BINARY" << true;
    QTest::newRow("BoardTypes byWKSCode") << "BoardTypes"
                                          << "byWKSCode"
                                          << "WKSCode:NOCASE" << false;
    QTest::newRow("BoardTypes byShortName") << "BoardTypes"
                                            << "byShortName"
                                            << "ShortName:NOCASE" << false;
    QTest::newRow("BoardTypes byFullName") << "BoardTypes"
                                           << "byFullName"
                                           << "FullName:NOCASE" << false;
    QTest::newRow("ComplTypes primary") << "ComplTypes"
                                        << "ComplTypes_primary"
                                        << "Type:BINARY" << true;
    QTest::newRow("ValidTypes primary") << "ValidTypes"
                                        << "ValidTypes_primary"
                                        << "BoardType:BINARY,ComplType:NOCASE" << true;
    QTest::newRow("SyncSource primary") << "SyncSource"
                                        << "SyncSource_primary"
                                        << "Source:BINARY" << true;
    QTest::newRow("Events primary") << "Events"
                                    << "Events_primary"
                                    << "Event:BINARY" << true;
    QTest::newRow("Journal primary") << "Journal"
                                     << "Journal_primary"
                                     << "Id:BINARY,EventDate:BINARY,Krait:BINARY,Trakt:BINARY" << true;
    QTest::newRow("Journal byEventDate") << "Journal"
                                         << "byEventDate"
                                         << "EventDate:NOCASE:desc" << false;
}

void TstDatabase::indexesHaveTheirProperties()
{
    if (testkit::onServer())
        QSKIP("SQLite's index list (the server's schema: tst_dbserver): nothing of it on a server");
    QFETCH(QString, table);
    QFETCH(QString, index);
    QFETCH(QString, columns);
    QFETCH(bool, unique);
    QSqlQuery q(db());
    // index_list gives one row per index on the table, with its name and a unique flag; the loop
    // also checks the flag of the matching index.
    QVERIFY(q.exec(QString("pragma index_list(%1)").arg(table)));
    bool found = false;
    while (q.next())
        if (q.value("name").toString() == index) {
            found = true;
            QCOMPARE(q.value("unique").toBool(), unique);
        }
    QVERIFY2(found, qPrintable(index));
    // index_xinfo also lists auxiliary columns (the row id), marked with key 0; these are skipped,
    // so only the declared key columns remain.
    QVERIFY(q.exec(QString("pragma index_xinfo(%1)").arg(index)));
    QStringList cols;
    while (q.next()) {
        if (!q.value("key").toBool())
            continue;
        // coll is the collation name, such as BINARY or NOCASE.
        QString c = q.value("name").toString() + ":" + q.value("coll").toString();
        if (q.value("desc").toBool())
            c += ":desc";
        cols << c;
    }
    QCOMPARE(cols.join(',').toUpper(), columns.toUpper());
}

void TstDatabase::builtDatabaseMatchesProgramText()
{
    if (testkit::onServer())
        QSKIP("the SQLite file the build installs: nothing of it on a server");
    // The build installs a ready database; it must be the very schema a first start makes.
    const QString built = qEnvironmentVariable("VELTRAS_BINARY_DIR") + "/bin/Data/ZidiViz_1.db";
    if (!QFile::exists(built))
        QSKIP("the installed database is not built in this build folder");
    // Builds one comparable list: every schema object's type, name and SQL text in a fixed order,
    // then each reference table's rows sorted by their first two columns and joined by '|'.
    auto schema = [](QSqlDatabase d) {
        QStringList out;
        QSqlQuery q(d);
        q.exec("select type, name, sql from sqlite_master where name not like 'sqlite_%' order by type, name");
        while (q.next())
            out << q.value(0).toString() + " " + q.value(1).toString() + " " + q.value(2).toString();
        for (const char *t : {"BoardTypes", "ComplTypes", "ValidTypes", "SyncSource", "Events"}) {
            q.exec(QString("select * from %1 order by 1, 2").arg(t));
            while (q.next()) {
                QStringList vals;
                for (int i = 0; i < q.record().count(); ++i)
                    vals << q.value(i).toString();
                out << vals.join('|');
            }
        }
        return out;
    };
    {
        // A separate, named, read-only connection, so the installed file is only read.
        QSqlDatabase b = QSqlDatabase::addDatabase("QSQLITE", "built");
        b.setDatabaseName(built);
        b.setConnectOptions("QSQLITE_OPEN_READONLY");
        QVERIFY(b.open());
        // The installed file must equal, object for object and row for row, the database that a
        // first start creates in the temporary folder.
        QCOMPARE(schema(b), schema(db()));
        b.close();
    }
    // Removed after the block ends, so that b, the last handle to the connection, is already gone.
    QSqlDatabase::removeDatabase("built");
}

void TstDatabase::secondOpenKeepsData()
{
    // addNet returns the new network's number, greater than 0 on success.
    QVERIFY(m_dm->addNet("Сеть Север") > 0);
    // The first module is destroyed and a new one is opened, so the name must come back from the
    // stored file rather than from the cursor's memory.
    m_dm.reset();
    m_dm = std::make_unique<Tdm>();
    QVERIFY(m_dm->open().isEmpty());
    QCOMPARE(m_dm->dbNets->recordCount(), 1);
    QCOMPARE(m_dm->dbNets->stringValue("Name"), QString("Сеть Север"));
}

void TstDatabase::rowsWrittenByOtherToolsStillOrderedAndUnique()
{
    if (testkit::onServer())
        QSKIP("a file written by the sqlite3 shell: nothing of it on a server");
    // The module is closed so that the plain connection below is the only one writing to the file.
    m_dm.reset();
    {
        // A plain connection knows only SQLite's Latin-only letter-case rule.
        QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "raw");
        raw.setDatabaseName(m_dir->path() + "/Data/ZidiViz_1.db");
        QVERIFY(raw.open());
        QSqlQuery q(raw);
        // Written through a connection without the module's letter-case rule, where NOCASE folds
        // only Latin letters; after reopening, the module must order the names ignoring Cyrillic
        // case: альфа, Бета, Сеть Север.
        QVERIFY(q.exec("insert into Nets (Name) values ('Сеть Север'), ('Бета'), ('альфа')"));
        // Data16ch1 is given explicitly because new crates must have it filled in (see the check
        // of required defaults below).
        QVERIFY(q.exec("insert into Kraits (Net, Name, Data16ch1) values (1, 'Узел', 0)"));
        // finish releases the statement before the connection is closed.
        q.finish();
        raw.close();
    }
    QSqlDatabase::removeDatabase("raw");
    m_dm = std::make_unique<Tdm>();
    // The module reopens the file that another tool wrote, and its network cursor must come back
    // in name order.
    QVERIFY(m_dm->open().isEmpty());
    QStringList names;
    for (int i = 0; i < m_dm->dbNets->recordCount(); ++i)
        names << m_dm->dbNets->value(i, "Name").toString();
    QCOMPARE(names, QStringList({"альфа", "Бета", "Сеть Север"}));
    // 'УЗЕЛ' differs from 'Узел' only in Cyrillic case; the module's rule must treat the two as
    // equal and refuse the second crate in the same network.
    QVERIFY(!m_dm->exec("insert into Kraits (Net, Name) values (1, 'УЗЕЛ')").isEmpty());
}

// ---------------------------------------------------------------- networks

void TstDatabase::networkAddAsksAndRefuses()
{
    // The first question is answered No: addNet returns 0, writes nothing and leaves the cursor in
    // Browse.
    m_boxes->answers << msg::Answer::No;
    QCOMPARE(m_dm->addNet("Отказ"), 0);
    QCOMPARE(count("select count(*) from Nets"), 0);
    QCOMPARE(m_dm->dbNets->state(), vdb::DbCursor::Browse);
    // texts() joins each box as caption|text.
    QCOMPARE(m_boxes->texts(), QString("Добавление|Добавить сеть?"));
    QCOMPARE(m_boxes->seen.at(0).buttons, msg::Buttons::YesNo);

    // The spy is created only after the refused attempt, so it counts the signals of the
    // successful add alone.
    QSignalSpy changed(m_dm.get(), &Tdm::netsChanged);
    const int net = m_dm->addNet("Сеть Юг");
    QVERIFY(net > 0);
    // The test checks that netsChanged came at least once, not an exact number of times.
    QVERIFY(changed.count() > 0);
    QCOMPARE(count("select count(*) from Nets where Net=? and Name='Сеть Юг'", {net}), 1);
    // renameNet renames the current row, which is the network just added.
    QVERIFY(m_dm->renameNet("Сеть Запад"));
    QCOMPARE(count("select count(*) from Nets where Net=? and Name='Сеть Запад'", {net}), 1);
}

void TstDatabase::networkNamesMayRepeat()
{
    // Four names that differ only in case; all are accepted, because onName is not unique.
    QVERIFY(m_dm->addNet("бета") > 0);
    QVERIFY(m_dm->addNet("Альфа") > 0);
    QVERIFY(m_dm->addNet("Бета") > 0);
    QVERIFY(m_dm->addNet("альфа") > 0);
    // onName order ignores case; equal names are allowed.
    QStringList names;
    for (int i = 0; i < m_dm->dbNets->recordCount(); ++i)
        names << m_dm->dbNets->value(i, "Name").toString().toLower();
    QCOMPARE(names, QStringList({"альфа", "альфа", "бета", "бета"}));
}

void TstDatabase::networkWithoutNameIsRefused_data()
{
    QTest::addColumn<QString>("name");
    // An empty string leaves Name unset; a string of blanks sets it; both count as no name.
    QTest::newRow("nothing typed") << "";
    QTest::newRow("blanks only") << "   ";
}

void TstDatabase::networkWithoutNameIsRefused()
{
    QFETCH(QString, name);
    vdb::DbCursor *nets = m_dm->dbNets;
    // The insert starts directly on the cursor, not through addNet, so no add question is asked.
    QVERIFY(nets->insert());
    if (!name.isEmpty())
        QVERIFY(nets->setValue("Name", name));
    m_boxes->clear();
    // The refused post keeps the row in Insert, so the operator can still type a name.
    QVERIFY(!nets->post());
    QCOMPARE(m_boxes->texts(), QString("Ошибка|Необходимо задать название сети!"));
    QCOMPARE(nets->state(), vdb::DbCursor::Insert);   // the operator may still type a name
    QCOMPARE(count("select count(*) from Nets"), 0);
    QVERIFY(nets->setValue("Name", "Сеть"));
    QVERIFY(nets->post());
    QCOMPARE(count("select count(*) from Nets where Name='Сеть'"), 1);
    // Renaming to nothing is refused the same way; the stored name stays.
    m_boxes->clear();
    // Same input as a rename of the stored row: refused with the same text.
    QVERIFY(nets->setValue("Name", name));
    QVERIFY(!nets->post());
    QCOMPARE(m_boxes->texts(), QString("Ошибка|Необходимо задать название сети!"));
    // cancel throws away the edit; the stored name must still be there.
    nets->cancel();
    QCOMPARE(count("select count(*) from Nets where Name='Сеть'"), 1);
    // The operation of the networks window refuses it too.
    QCOMPARE(m_dm->addNet(name), 0);
    QCOMPARE(count("select count(*) from Nets"), 1);
}

void TstDatabase::otherTablesReportEngineErrors()
{
    // Every insert into Nets now fails inside the engine with this message.
    refuseChanges("Nets", "insert", "Запись сетей запрещена");
    m_boxes->clear();
    QCOMPARE(m_dm->addNet("Сеть"), 0);
    // Two boxes: the add question first, then the engine's error shown with an Error icon.
    QCOMPARE(m_boxes->seen.size(), 2);
    QVERIFY2(m_boxes->seen[1].text.contains("Запись сетей запрещена"), qPrintable(m_boxes->texts()));
    QCOMPARE(m_boxes->seen[1].icon, msg::Icon::Error);
    QCOMPARE(count("select count(*) from Nets"), 0);
}

void TstDatabase::networkDeleteCascadesButKeepsJournal()
{
    // addNet makes the new network current, so the crate added next belongs to it.
    const int other = m_dm->addNet("Другая");
    const int ko = addKrait("Крейт О");
    fillMatrix(ko);
    // The second network becomes current; k1 and k2 belong to it, and ko stays in the first
    // network.
    const int net = m_dm->addNet("Удаляемая");
    const int k1 = addKrait("Крейт 1"), k2 = addKrait("Крейт 2");
    QVERIFY(other > 0 && net > 0 && ko > 0 && k1 > 0 && k2 > 0);
    fillMatrix(k1);
    fillMatrix(k2);
    // deleteNet works on the current network, so the one to delete is located first.
    QVERIFY(m_dm->locateNet(net));
    m_boxes->clear();
    QVERIFY(m_dm->deleteNet());
    QCOMPARE(m_boxes->texts(), QString("Удаление|Удалить сеть и все ее устройства?"));
    // The deleted network's crates and every row hanging on them are gone from each table.
    for (const char *t : {"Complects", "Commutator", "Briges", "Synch", "MonitorData", "Kraits"})
        QCOMPARE(count(QString("select count(*) from %1 where Krait in (?,?)").arg(t), {k1, k2}), 0);
    QCOMPARE(count("select count(*) from Nets where Net=?", {net}), 0);
    // The journal rows of the deleted crates stay.
    QCOMPARE(count("select count(*) from Journal where Krait in (?,?)", {k1, k2}), 2);
    // The other network is untouched.
    QCOMPARE(count("select count(*) from Complects where Krait=?", {ko}), 136);
    QCOMPARE(count("select count(*) from Commutator where Krait=?", {ko}), 2);
    QCOMPARE(count("select count(*) from MonitorData where Krait=?", {ko}), 1);
    // The cursor now holds only the other network.
    QCOMPARE(m_dm->dbNets->recordCount(), 1);
}

void TstDatabase::networkDeleteAnsweredNoChangesNothing()
{
    m_dm->addNet("Сеть");
    const int k = addKrait("Крейт");
    fillMatrix(k);
    const QString before = dump();
    // Enter is answered to the delete question and counts as refusal: no table may change.
    m_boxes->answers << testkit::Boxes::enter;
    QVERIFY(!m_dm->deleteNet());
    QCOMPARE(dump(), before);
}

// ---------------------------------------------------------------- crates

void TstDatabase::newCrateHasKitsAndMonitorRow()
{
    const int net = m_dm->addNet("Сеть");
    m_boxes->clear();
    // The add question is answered No: addKrait returns 0 and no crate row exists.
    m_boxes->answers << msg::Answer::No;
    QCOMPARE(addKrait("Отказ"), 0);
    QCOMPARE(m_boxes->texts(), QString("Добавление|Добавить устройство?"));
    QCOMPARE(count("select count(*) from Kraits"), 0);

    const int k = addKrait("Крейт 1");
    QVERIFY(k > 0);
    // Each new crate gets 136 kit rows.
    QCOMPARE(count("select count(*) from Complects where Krait=?", {k}), 136);
    // Board*100+Complect turns each pair into a single number (board 17 kit 8 gives 1708); 136
    // distinct numbers in the ranges 1..17 and 1..8, with zero levels and no type, prove one
    // default row per position.
    QCOMPARE(count("select count(distinct Board*100+Complect) from Complects where Krait=? and Board between 1 and 17"
                   " and Complect between 1 and 8 and ADStrength=0 and DAStrength=0 and Type is null",
                   {k}),
             136);
    // A new crate also gets one monitoring row.
    QCOMPARE(count("select count(*) from MonitorData where krait=?", {k}), 1);
    QCOMPARE(count("select Net from Kraits where Krait=?", {k}), net);
    QCOMPARE(count("select Mode1+Mode2+Mode3+Mode4+Mode5 from Kraits where Krait=?", {k}), 5);
    QCOMPARE(count("select Used1+Used2+Used3+Used4+Used5+Err1+SErr3+CErr5 from Kraits where Krait=?", {k}), 0);
    // Sheet1 is filled in, and Sheet1+Sheet16 adds up to 0.
    QCOMPARE(count("select Sheet1+Sheet16 from Kraits where Krait=? and Sheet1 is not null", {k}), 0);
    // Required fields got their defaults.
    QCOMPARE(count("select count(*) from Kraits where Krait=? and Data16ch1 is not null and CtrlChannel5 is not null"
                   " and Filter16 is not null and selected is not null",
                   {k}),
             1);
    // The details follow the new crate.
    QCOMPARE(m_dm->dbKraits->intValue("Krait"), k);
    QCOMPARE(m_dm->dbComplects->recordCount(), 136);
    // Row 135 is the last kit row; the test expects BoardType 65535 there.
    QCOMPARE(m_dm->dbComplects->value(135, "BoardType").toInt(), 65535);
    QCOMPARE(m_dm->dbComplects->value(1, "TwinName").toString(), QString("1.2"));
}

void TstDatabase::crateNamesUniquePerNetworkIgnoringCase()
{
    const int n1 = m_dm->addNet("Первая");
    QVERIFY(addKrait("Узел Центр") > 0);
    m_boxes->clear();
    // Within one network the same name in another letter case is refused with the duplicate-value
    // box, and the cursor stays in Insert.
    QCOMPARE(addKrait("УЗЕЛ центр"), 0);
    QCOMPARE(m_boxes->seen.last().text, QString("Не должно быть одинаковых значений!"));
    QCOMPARE(m_boxes->seen.last().caption, QString("Ошибка!"));
    QCOMPARE(m_boxes->seen.last().icon, msg::Icon::Error);
    QCOMPARE(m_dm->dbKraits->state(), vdb::DbCursor::Insert);
    // cancel ends the refused insert; the network keeps its single crate.
    m_dm->dbKraits->cancel();
    QCOMPARE(count("select count(*) from Kraits where Net=?", {n1}), 1);

    // The second network becomes current; there the same name is accepted.
    m_dm->addNet("Вторая");
    QVERIFY(addKrait("УЗЕЛ центр") > 0);
}

void TstDatabase::refusedCratePostLeavesDatabaseAsItWas()
{
    m_dm->addNet("Сеть");
    const int k1 = addKrait("Первый");
    QVERIFY(k1 > 0);
    // A stray kit row takes the place the next crate's kits need: the after-post rules
    // fail half-way, and nothing of the new crate may remain.
    sql("insert into Complects (Krait, Board, Complect) values (?,9,5)", {k1 + 1});
    const QString before = dump();
    m_boxes->clear();
    QCOMPARE(addKrait("Второй"), 0);
    // The two boxes are the add question, then the duplicate-value error, joined by a newline.
    QCOMPARE(m_boxes->texts(), QString("Добавление|Добавить устройство?\nОшибка!|Не должно быть одинаковых значений!"));
    QCOMPARE(m_dm->dbKraits->state(), vdb::DbCursor::Insert);
    // The typed name stays in the cursor, so the operator can change it and post again.
    QCOMPARE(m_dm->dbKraits->stringValue("Name"), QString("Второй"));
    QCOMPARE(dump(), before);

    // An edit refused by the unique name keeps the row in edit and the table as it was.
    m_dm->dbKraits->cancel();
    // With the stray row gone, the next add succeeds.
    sql("delete from Complects where Krait=?", {k1 + 1});
    QVERIFY(addKrait("Третий") > 0);
    const QString before2 = dump();
    // 'первый' equals the first crate's name ignoring case; the post is refused, the row stays in
    // Edit with the typed name, and the table is unchanged.
    QVERIFY(m_dm->dbKraits->setValue("Name", "первый"));
    QVERIFY(!m_dm->dbKraits->post());
    QCOMPARE(m_dm->dbKraits->state(), vdb::DbCursor::Edit);
    QCOMPARE(m_dm->dbKraits->stringValue("Name"), QString("первый"));
    QCOMPARE(dump(), before2);
}

void TstDatabase::crateDeleteCascadesWithJournal()
{
    m_dm->addNet("Сеть");
    const int k1 = addKrait("Первый"), k2 = addKrait("Второй");
    fillMatrix(k1);
    fillMatrix(k2);
    // The crate delete asks its question only when this callback reports the crate list as
    // visible.
    m_dm->crateListVisible = [] { return true; };
    QVERIFY(m_dm->locateKrait(k1));
    m_boxes->clear();
    // The first attempt is answered with Enter, which refuses; the crate is still there.
    m_boxes->answers << testkit::Boxes::enter;
    QVERIFY(!m_dm->deleteKrait());
    QCOMPARE(m_boxes->texts(), QString("Удаление|Удалить устройство?"));
    QCOMPARE(count("select count(*) from Kraits where Krait=?", {k1}), 1);

    QVERIFY(m_dm->deleteKrait());
    // Unlike the network delete, the crate delete also removes the crate's journal rows. The other
    // crate's rows in each table must remain, so the delete is not table-wide.
    for (const char *t : {"Complects", "Commutator", "Briges", "Synch", "MonitorData", "Journal", "Kraits"}) {
        QCOMPARE(count(QString("select count(*) from %1 where Krait=?").arg(t), {k1}), 0);
        QVERIFY(count(QString("select count(*) from %1 where Krait=?").arg(t), {k2}) > 0);
    }
}

void TstDatabase::crateDeleteCancelledSilentlyWhenListHidden()
{
    m_dm->addNet("Сеть");
    const int k = addKrait("Крейт");
    // With the list hidden, the delete returns false without asking anything and without showing
    // any box.
    m_dm->crateListVisible = [] { return false; };
    m_boxes->clear();
    QVERIFY(!m_dm->deleteKrait());
    QVERIFY(m_boxes->seen.isEmpty());
    QCOMPARE(count("select count(*) from Kraits where Krait=?", {k}), 1);
}

void TstDatabase::failingCascadeUndoesEverything_data()
{
    QTest::addColumn<bool>("wholeNetwork");
    QTest::newRow("network") << true;
    QTest::newRow("crate") << false;
}

void TstDatabase::failingCascadeUndoesEverything()
{
    QFETCH(bool, wholeNetwork);
    m_dm->addNet("Сеть");
    const int k = addKrait("Крейт");
    fillMatrix(k);
    // A statement half-way through the cascade fails (kits, connections and bridges
    // are already gone by then): nothing of the deletion may remain.
    refuseChanges("Synch", "delete", "Источник занят");
    const QString before = dump();
    m_dm->crateListVisible = [] { return true; };
    m_boxes->clear();
    // One row runs the network delete and the other the crate delete; both must refuse.
    QVERIFY(!(wholeNetwork ? m_dm->deleteNet() : m_dm->deleteKrait()));
    // The delete question, then the engine error with an Error icon.
    QCOMPARE(m_boxes->seen.size(), 2);
    QVERIFY2(m_boxes->seen[1].text.contains("Источник занят"), qPrintable(m_boxes->texts()));
    QCOMPARE(m_boxes->seen[1].icon, msg::Icon::Error);
    // The equal dump proves that the whole cascade was rolled back, not only the failing step.
    QCOMPARE(dump(), before);
    // The cursors still hold the network and the crate.
    QCOMPARE(m_dm->dbNets->recordCount(), 1);
    QCOMPARE(m_dm->dbKraits->recordCount(), 1);
}

// ---------------------------------------------------------------- slot markers

void TstDatabase::slotMarkers_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("type");
    // Channel counts written to kits 1 and 2 of the board.
    QTest::addColumn<QList<int>>("counts");    // kit 1, kit 2 channel counts
    // Expected Sheet1..8 after the second post; the tests treat values from 1000 up as markers.
    QTest::addColumn<QList<int>>("sheets");    // expected Sheet1..8 after post
    // Expected Parent1..8: the slot that each marker belongs to, 0 where there is none.
    QTest::addColumn<QList<int>>("parents");   // expected Parent1..8
    // For example, type 6 in slot 3 with 20 channels: Sheet3 stays 6, Sheet1 becomes 1001 and
    // Sheet4 becomes 1000, and both record parent slot 3.
    QTest::newRow("type 6 slot 3, 20 channels")
        << 3 << 6 << QList<int>{20, 0} << QList<int>{1001, 0, 6, 1000, 0, 0, 0, 0}
        << QList<int>{3, 0, 0, 3, 0, 0, 0, 0};
    QTest::newRow("type 6 slot 3, 25 channels")
        << 3 << 6 << QList<int>{25, 0} << QList<int>{1001, 1002, 6, 1000, 0, 0, 0, 0}
        << QList<int>{3, 3, 0, 3, 0, 0, 0, 0};
    // Eight channels place no marker; nine channels place only the 1000 in slot 4.
    QTest::newRow("type 6 slot 3, 8 channels")
        << 3 << 6 << QList<int>{8, 0} << QList<int>{0, 0, 6, 0, 0, 0, 0, 0} << QList<int>{0, 0, 0, 0, 0, 0, 0, 0};
    QTest::newRow("type 6 slot 3, 9 channels")
        << 3 << 6 << QList<int>{9, 0} << QList<int>{0, 0, 6, 1000, 0, 0, 0, 0} << QList<int>{0, 0, 0, 3, 0, 0, 0, 0};
    // For type 11 the markers may come from the slots after the board (here 5, 6 and 8) as well as
    // from the slots before it.
    QTest::newRow("type 11 slot 8, 12+10 channels")
        << 8 << 11 << QList<int>{12, 10} << QList<int>{0, 0, 0, 0, 1003, 1004, 0, 11}
        << QList<int>{0, 0, 0, 0, 8, 8, 0, 0};
    QTest::newRow("type 11 slot 5, 31 channels")
        << 5 << 11 << QList<int>{16, 15} << QList<int>{0, 0, 0, 0, 11, 1003, 1004, 1005}
        << QList<int>{0, 0, 0, 0, 0, 5, 5, 5};
    // Kit 3 is given 30 channels below, but only kits 1 and 2 count for type 11: 4+4 channels
    // place no marker.
    QTest::newRow("type 11 counts only two kits")
        << 2 << 11 << QList<int>{4, 4} << QList<int>{0, 11, 0, 0, 0, 0, 0, 0} << QList<int>{0, 0, 0, 0, 0, 0, 0, 0};
}

void TstDatabase::slotMarkers()
{
    QFETCH(int, slot);
    QFETCH(int, type);
    QFETCH(QList<int>, counts);
    QFETCH(QList<int>, sheets);
    QFETCH(QList<int>, parents);
    m_dm->addNet("Сеть");
    const int k = addKrait("Крейт");
    vdb::DbCursor *kr = m_dm->dbKraits;
    // The board type is posted before any channel counts exist, so this first post places no
    // markers.
    QVERIFY(kr->setValue(QString("Sheet%1").arg(slot), type));
    QVERIFY(kr->post());
    // The boards window sets the channel counts of the board's kits.
    sql("update Complects set ChannelCount=? where Krait=? and Board=? and Complect=1", {counts[0], k, slot});
    sql("update Complects set ChannelCount=? where Krait=? and Board=? and Complect=2", {counts[1], k, slot});
    sql("update Complects set ChannelCount=30 where Krait=? and Board=? and Complect=3", {k, slot});
    int shown = 0;
    // The module opens the boards window through these callbacks; shown counts how many times it
    // was asked to show it.
    m_dm->boardsWindowVisible = [] { return true; };
    m_dm->boardsWindowShow = [&shown] { ++shown; };
    // An edit followed by a post, with no field changed, still runs the after-post rules, which
    // read the new channel counts and place the markers.
    QVERIFY(kr->edit());
    QVERIFY(kr->post());
    QVERIFY(shown > 0);
    // Only slots 1..8 are covered by the expected lists.
    for (int b = 1; b <= 8; ++b) {
        QCOMPARE(count(QString("select Sheet%1 from Kraits where Krait=?").arg(b), {k}), sheets[b - 1]);
        QCOMPARE(count(QString("select Parent%1 from Kraits where Krait=?").arg(b), {k}), parents[b - 1]);
    }
    // Back to an ordinary board: its markers go with the next post.
    QVERIFY(kr->setValue(QString("Sheet%1").arg(slot), 1));
    QVERIFY(kr->post());
    for (int b = 1; b <= 16; ++b)
        QVERIFY2(count(QString("select Sheet%1 from Kraits where Krait=?").arg(b), {k}) < 1000,
                 qPrintable(QString::number(b)));
    // The lookup field SheetName<slot> shows the name of board type 1.
    QCOMPARE(kr->value("SheetName" + QString::number(slot)).toString(),
             QString::fromUtf8("Плата абонентских комплектов"));
}

void TstDatabase::boardChangeReleasesMatrix_data()
{
    // 0 queues Enter, which refuses; 1 queues Yes.
    QTest::addColumn<int>("answer");   // 0 = Enter, 1 = Yes
    QTest::newRow("Enter keeps everything") << 0;
    QTest::newRow("Yes releases the board") << 1;
}

void TstDatabase::boardChangeReleasesMatrix()
{
    QFETCH(int, answer);
    m_dm->addNet("Сеть");
    const int k = addKrait("Крейт");
    const int other = addKrait("Соседний");
    vdb::DbCursor *kr = m_dm->dbKraits;
    QVERIFY(m_dm->locateKrait(k));
    // Board 2 gets type 3 and the change is posted first, so the next change of the slot is a
    // change of a board already in place.
    QVERIFY(kr->setValue("Sheet2", 3));
    QVERIFY(kr->post());
    // The board's kits get non-default values, so the reset to defaults can be seen.
    sql("update Complects set Type=4, ADStrength=-3, DAStrength=5, ChannelCount=1 where Krait=? and Board=2", {k});
    // Board 2 (device 1) bridged to trunk 1 (device 16), and to board 5 (device 4).
    sql("insert into Briges (Krait, DeviceFrom, DeviceTo, ChannelCount) values "
        "(?,1,16,2),(?,16,1,2),(?,1,4,1),(?,4,1,1),(?,4,16,3)",
        {k, k, k, k, k});
    // Switch rows: the board's connection and its far end, plus a connection of board 5 and its
    // far end.
    sql("insert into Commutator (Krait, Device, Complect, Channel, DeviceLink, ComplLink, ChannelLink) values"
        " (?,2,1,1,16,0,0),(?,17,1,1,1,0,0),(?,5,1,1,16,0,1),(?,17,1,2,4,0,0)",
        {k, k, k, k});
    // The same bridge in another crate must not be touched.
    sql("insert into Briges (Krait, DeviceFrom, DeviceTo, ChannelCount) values (?,1,16,2)", {other});
    const QString before = dump();
    m_boxes->clear();
    m_boxes->answers << (answer ? std::optional(msg::Answer::Yes) : testkit::Boxes::enter);
    // setValue itself asks the question and returns true only for Yes; the box shows exactly once.
    QCOMPARE(kr->setValue("Sheet2", 1), bool(answer));
    QCOMPARE(m_boxes->seen.size(), 1);
    QCOMPARE(m_boxes->seen[0].caption, QString("Внимение!"));
    QCOMPARE(m_boxes->seen[0].text,
             QString("Эта плата задействована в матрице каналов.\r\nИзменение ее типа повлечет освобождение\r\n"
                     "связанных с ней каналов связи.\r\n\r\nПродолжить?"));
    // On Enter the slot keeps type 3 and no table changes.
    if (!answer) {
        QCOMPARE(kr->intValue("Sheet2"), 3);
        QCOMPARE(dump(), before);
        return;
    }
    QCOMPARE(kr->intValue("Sheet2"), 1);
    // The release writes at setValue time, before any post: bridges to or from device 1 carry no
    // channels.
    QCOMPARE(count("select sum(ChannelCount) from Briges where Krait=? and (DeviceFrom=1 or DeviceTo=1)", {k}), 0);
    // The bridge between devices 4 and 16 keeps its 3 channels.
    QCOMPARE(count("select ChannelCount from Briges where Krait=? and DeviceFrom=4 and DeviceTo=16", {k}), 3);
    QCOMPARE(count("select ChannelCount from Briges where Krait=?", {other}), 2);
    // Both ends of the board's connection are free, the other connection stays.
    QCOMPARE(
        count("select count(*) from Commutator where Krait=? and DeviceLink=-1 and ComplLink=-1 and ChannelLink=-1",
              {k}),
        2);
    // Board 5's connection stays.
    QCOMPARE(count("select DeviceLink from Commutator where Krait=? and Device=5", {k}), 16);
    // The board's kits take the new type's default kit type, levels 0, one channel.
    QCOMPARE(count("select count(*) from Complects where Krait=? and Board=2 and Type=1 and ADStrength=0"
                   " and DAStrength=0 and ChannelCount=1",
                   {k}),
             8);
    // The slot change itself is stored only by the post.
    QVERIFY(kr->post());
    QCOMPARE(count("select Sheet2 from Kraits where Krait=?", {k}), 1);
}

void TstDatabase::trunkSwitchReleasesMatrix_data()
{
    // The value that Used2 starts with; true means the handler is switching the trunk off.
    QTest::addColumn<bool>("switchingOff");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("released");
    QTest::newRow("off, Enter") << true << 0 << true << false;
    QTest::newRow("off, Yes") << true << 1 << true << true;
    // Switching a trunk on asks no question, but its matrix rows are still released.
    QTest::newRow("on never asks") << false << 0 << false << true;
}

void TstDatabase::trunkSwitchReleasesMatrix()
{
    QFETCH(bool, switchingOff);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, released);
    m_dm->addNet("Сеть");
    const int k = addKrait("Крейт");
    vdb::DbCursor *kr = m_dm->dbKraits;
    // Used2 is set to the starting state and posted before the matrix rows are added.
    QVERIFY(kr->setValue("Used2", switchingOff));
    QVERIFY(kr->post());
    // Trunk 2 is device 17: bridged to board 1; time slot 3 of trunk 2 linked to board 1.
    sql("insert into Briges (Krait, DeviceFrom, DeviceTo, ChannelCount) values (?,17,0,1),(?,0,17,1)", {k, k});
    // Rows linked to trunk 2, plus one row of trunk 1 (Complect 1) that links elsewhere and must
    // be kept.
    sql("insert into Commutator (Krait, Device, Complect, Channel, DeviceLink, ComplLink, ChannelLink) values"
        " (?,17,2,3,0,0,0),(?,1,1,1,17,0,2),(?,17,1,3,0,0,1)",
        {k, k, k});
    QVERIFY(kr->edit());
    m_boxes->clear();
    m_boxes->answers << (answer ? std::optional(msg::Answer::Yes) : testkit::Boxes::enter);
    // The boards window calls the handler before the check box changes the field.
    const bool ok = m_dm->slotChange("Used2");
    // The result is true unless the question was asked and answered with Enter.
    QCOMPARE(ok, !asked || answer == 1);
    QCOMPARE(m_boxes->seen.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(m_boxes->seen[0].caption, QString("Внимание!"));
        QCOMPARE(m_boxes->seen[0].text,
                 QString("Этот тракт задействован в матрице каналов.\r\nЕго отключение повлечет освобождение\r\n"
                         "связанных с ним каналов связи.\r\n\r\nПродолжить?"));
    }
    // Released: both bridges carry no channels. Kept: their 2 channels remain.
    QCOMPARE(count("select sum(ChannelCount) from Briges where Krait=?", {k}), released ? 0 : 2);
    // Two switch rows are freed (DeviceLink -1) when released, none when kept.
    QCOMPARE(count("select count(*) from Commutator where Krait=? and DeviceLink=-1", {k}), released ? 2 : 0);
    // Trunk 1's time slot is not touched.
    QCOMPARE(count("select DeviceLink from Commutator where Krait=? and Device=17 and Complect=1", {k}), 0);
    QCOMPARE(count("select ChannelLink from Commutator where Krait=? and Device=17 and Complect=1", {k}), 1);
    // Kits are not reset for a trunk.
    QCOMPARE(count("select count(*) from Complects where Krait=? and ChannelCount is not null", {k}), 0);
}

// ---------------------------------------------------------------- field rules

void TstDatabase::fieldValidation_data()
{
    QTest::addColumn<QString>("cursor");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");
    // An empty message means the value is accepted with no box; any other text is the one expected
    // error box.
    QTest::addColumn<QString>("message");   // empty = accepted
    QTest::newRow("IP ok") << "Kraits"
                           << "IP" << QVariant("192.168.1.20") << "";
    // An address of blanks counts as no address and is accepted.
    QTest::newRow("IP blanks = empty") << "Kraits"
                                       << "IP" << QVariant("   ") << "";
    // An address needs four dot-separated numbers from 0 to 255; three parts, five parts, letters,
    // an empty part or 256 are refused.
    QTest::newRow("IP three parts") << "Kraits"
                                    << "IP" << QVariant("10.0.1") << "Неверный формат!";
    QTest::newRow("IP part above 255") << "Kraits"
                                       << "IP" << QVariant("10.0.256.1") << "Неверный формат!";
    QTest::newRow("IP letters") << "Kraits"
                                << "IP" << QVariant("10.a.1.1") << "Неверный формат!";
    QTest::newRow("IP five parts") << "Kraits"
                                   << "IP" << QVariant("1.2.3.4.5") << "Неверный формат!";
    QTest::newRow("IP empty part") << "Kraits"
                                   << "IP" << QVariant("1..3.4") << "Неверный формат!";
    // Port accepts 0..65535; one past either end is refused.
    QTest::newRow("Port 0") << "Kraits"
                            << "Port" << QVariant(0) << "";
    QTest::newRow("Port 65535") << "Kraits"
                                << "Port" << QVariant(65535) << "";
    QTest::newRow("Port 65536") << "Kraits"
                                << "Port" << QVariant(65536) << "Значение должно быть от 0 до 65535!";
    QTest::newRow("Port -1") << "Kraits"
                             << "Port" << QVariant(-1) << "Значение должно быть от 0 до 65535!";
    // ADStrength accepts -7..0 and DAStrength accepts 0..7; one past each end is refused with the
    // range in the text.
    QTest::newRow("AD -7") << "Complects"
                           << "ADStrength" << QVariant(-7) << "";
    QTest::newRow("AD 0") << "Complects"
                          << "ADStrength" << QVariant(0) << "";
    QTest::newRow("AD 1") << "Complects"
                          << "ADStrength" << QVariant(1) << "Значение должно быть в пределах -7..0";
    QTest::newRow("AD -8") << "Complects"
                           << "ADStrength" << QVariant(-8) << "Значение должно быть в пределах -7..0";
    QTest::newRow("DA 7") << "Complects"
                          << "DAStrength" << QVariant(7) << "";
    QTest::newRow("DA 8") << "Complects"
                          << "DAStrength" << QVariant(8) << "Значение должно быть в пределах 0..7";
    QTest::newRow("DA -1") << "Complects"
                           << "DAStrength" << QVariant(-1) << "Значение должно быть в пределах 0..7";
}

void TstDatabase::fieldValidation()
{
    QFETCH(QString, cursor);
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    QFETCH(QString, message);
    m_dm->addNet("Сеть");
    // A new crate is current in both cursors, so the kit cursor stands on its first kit.
    QVERIFY(addKrait("Крейт") > 0);
    vdb::DbCursor *c = cursor == "Kraits" ? m_dm->dbKraits : m_dm->dbComplects;
    // Kept so that the test can check that a refused value leaves the field as it was.
    const QVariant old = c->value(field);
    m_boxes->clear();
    // setValue itself checks the value and returns false when it refuses it.
    const bool ok = c->setValue(field, value);
    QCOMPARE(ok, message.isEmpty());
    if (message.isEmpty()) {
        QVERIFY(m_boxes->seen.isEmpty());
        QVERIFY(c->post());
        // The stored value is compared as text, which covers both numbers and addresses.
        QCOMPARE(c->value(field).toString(), value.toString());
    } else {
        QCOMPARE(m_boxes->seen.size(), 1);
        QCOMPARE(m_boxes->seen[0].text, message);
        QCOMPARE(m_boxes->seen[0].icon, msg::Icon::Error);
        // After a refusal the cursor still shows the old value.
        QCOMPARE(c->value(field), old);
    }
}

void TstDatabase::overLongTextIsRefusedNotCut_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("input");
    // An empty message means the text is stored exactly as typed; otherwise setValue must refuse
    // with that text and must not store a cut copy.
    QTest::addColumn<QString>("message");   // empty = stored as typed
    // 100 Cyrillic letters fit in Name and 101 are refused, so the limit counts characters, not
    // bytes.
    QTest::newRow("name fits") << "Name" << QString(100, QChar(0x0416)) << "";
    QTest::newRow("name one too long") << "Name" << QString(101, QChar(0x0416)) << vdb::DbCursor::tooLongText(100);
    QTest::newRow("serial fits") << "SerNo"
                                 << "123456"
                                 << "";
    // SerNo takes 6 characters; "1234567" cut to 6 would equal the other crate's serial.
    QTest::newRow("serial one too long") << "SerNo"
                                         << "1234567" << vdb::DbCursor::tooLongText(6);
    // The address is checked as typed: cut to 15 it would be a valid other address.
    QTest::newRow("IP with a long part") << "IP"
                                         << "192.168.100.1000"
                                         << "Неверный формат!";
    // Gate gets the length message for 15 characters; the first 15 characters of the input are a
    // valid address.
    QTest::newRow("gate too long") << "Gate"
                                   << "192.168.100.1000" << vdb::DbCursor::tooLongText(15);
    QTest::newRow("gate fits") << "Gate"
                               << "192.168.100.100"
                               << "";
}

void TstDatabase::overLongTextIsRefusedNotCut()
{
    QFETCH(QString, field);
    QFETCH(QString, input);
    QFETCH(QString, message);
    m_dm->addNet("Сеть");
    const int k = addKrait("Крейт");
    // Another crate already has the serial that a cut "1234567" would become.
    sql("insert into Kraits (Net, Name, SerNo, IP, Gate) values (?, 'Другой', '123456', '192.168.100.100',"
        " '192.168.100.100')",
        {m_dm->dbNets->value("Net")});
    // The direct insert is not in the cursor until refresh; locating k again makes the first crate
    // current.
    m_dm->dbKraits->refresh();
    QVERIFY(m_dm->locateKrait(k));
    const QString before = dump();
    m_boxes->clear();
    const bool ok = m_dm->dbKraits->setValue(field, input);
    QCOMPARE(ok, message.isEmpty());
    if (!message.isEmpty()) {
        QCOMPARE(m_boxes->texts(), "Ошибка|" + message);
        QCOMPARE(m_boxes->seen[0].icon, msg::Icon::Error);
        // The cursor must not keep the typed text after the refusal.
        QVERIFY(m_dm->dbKraits->value(field).toString() != input);
        m_dm->dbKraits->cancel();
        // Cancel, then compare: the table holds neither the typed text nor a cut copy.
        QCOMPARE(dump(), before);   // nothing stored, nothing cut
        return;
    }
    QVERIFY(m_boxes->seen.isEmpty());
    QVERIFY(m_dm->dbKraits->post());
    QSqlQuery q(db());
    // Read back directly with SQL, so the test checks what is stored and not the cursor's copy.
    QVERIFY(q.exec(QString("select %1 from Kraits where Krait=%2").arg(field).arg(k)) && q.next());
    QCOMPARE(q.value(0).toString(), input);
}

// Grids post the row being edited when the operator moves to another row.
void TstDatabase::movingTheCursorPostsPendingEdit()
{
    const int n1 = m_dm->addNet("Первая");
    m_dm->addNet("Вторая");
    QVERIFY(m_dm->locateNet(n1));
    vdb::DbCursor *nets = m_dm->dbNets;
    // Position of the first network in the cursor, which locateNet made current.
    const int row = nets->recNo();
    // setData through the model index posts at once: the new name is in the table before anything
    // else happens.
    QVERIFY(nets->setData(nets->index(row, nets->fieldColumn("Name")), "Главная"));
    QCOMPARE(count("select count(*) from Nets where Name='Главная'"), 1);
    // setValue only starts an edit; the row stays in Edit until something posts it.
    QVERIFY(nets->setValue("Name", "Резервная"));
    QCOMPARE(nets->state(), vdb::DbCursor::Edit);
    // Moving to the other row posts the pending edit and returns the cursor to Browse.
    QVERIFY(nets->setRecNo(row == 0 ? 1 : 0));
    QCOMPARE(nets->state(), vdb::DbCursor::Browse);
    QCOMPARE(count("select count(*) from Nets where Name='Резервная' and Net=?", {n1}), 1);
    // The crates follow the current network.
    QVERIFY(m_dm->locateNet(n1));
    QVERIFY(addKrait("Крейт") > 0);
    QCOMPARE(m_dm->dbKraits->recordCount(), 1);
    QVERIFY(nets->setRecNo(nets->recNo() == 0 ? 1 : 0));
    QCOMPARE(m_dm->dbKraits->recordCount(), 0);
    QCOMPARE(m_dm->dbComplects->recordCount(), 0);
}

void TstDatabase::checkpointEmptiesTheJournalFile()
{
    // The WAL file belongs to SQLite alone.
    if (testkit::onServer())
        QSKIP("SQLite's WAL file: nothing of it on a server");
    m_dm->addNet("Сеть");
    QVERIFY(addKrait("Крейт") > 0);
    const QString wal = m_dir->path() + "/Data/ZidiViz_1.db-wal";
    // After the writes, the journal file holds pages that are not yet in the main file.
    QVERIFY(QFileInfo(wal).size() > 0);
    // checkpoint returns an empty text on success and leaves the journal file empty.
    QCOMPARE(vdb::checkpoint(m_dm->connectionName()), QString());
    QCOMPARE(QFileInfo(wal).size(), 0);
    // The database file alone now holds the rows.
    QSqlDatabase copy = QSqlDatabase::addDatabase("QSQLITE", "copy");
    // Only the main file is copied, so a row that is missing from it would be missing from the
    // copy.
    QFile::copy(m_dir->path() + "/Data/ZidiViz_1.db", m_dir->path() + "/copy.db");
    copy.setDatabaseName(m_dir->path() + "/copy.db");
    QVERIFY(copy.open());
    QSqlQuery q(copy);
    QVERIFY(q.exec("select count(*) from Complects") && q.next());
    // All 136 kits of the new crate are in the copy, so the checkpoint moved them into the main
    // file.
    QCOMPARE(q.value(0).toInt(), 136);
    q.finish();
    copy.close();
    // The handle is dropped before removeDatabase, so that no open handle to the "copy" connection
    // is left.
    copy = QSqlDatabase();
    QSqlDatabase::removeDatabase("copy");
}

void TstDatabase::kitsCannotBeAddedOrDeleted()
{
    m_dm->addNet("Сеть");
    const int k = addKrait("Крейт");
    m_boxes->clear();
    // The kit cursor refuses insert and remove without showing any box; the crate keeps its 136
    // kits.
    QVERIFY(!m_dm->dbComplects->insert());
    QVERIFY(!m_dm->dbComplects->remove());
    QVERIFY(m_boxes->seen.isEmpty());
    QCOMPARE(count("select count(*) from Complects where Krait=?", {k}), 136);
}

void TstDatabase::kitSignallingCheck_data()
{
    QTest::addColumn<bool>("data16");    // Data16ch2 of the crate
    // Type 1 needs line signalling and type 4 does not.
    QTest::addColumn<int>("kitType");    // 1 needs signalling, 4 does not
    // 17 is a trunk in these rows and 5 is a board.
    QTest::addColumn<int>("linkedTo");   // device index the kit is connected to
    QTest::addColumn<bool>("refused");
    // The only refusal is a kit that needs signalling, connected to a trunk that carries data.
    QTest::newRow("trunk carries data, kit needs signalling") << true << 1 << 17 << true;
    QTest::newRow("trunk carries signalling") << false << 1 << 17 << false;
    QTest::newRow("kit needs none") << true << 4 << 17 << false;
    QTest::newRow("connected to a board") << true << 1 << 5 << false;
}

void TstDatabase::kitSignallingCheck()
{
    QFETCH(bool, data16);
    QFETCH(int, kitType);
    QFETCH(int, linkedTo);
    QFETCH(bool, refused);
    m_dm->addNet("Сеть");
    const int k = addKrait("Крейт");
    // Data16ch2 chooses whether that trunk carries data; Sheet3=3 places a board in slot 3.
    sql("update Kraits set Data16ch2=?, Sheet3=3 where Krait=?", {data16, k});
    // Kit 2 of board 3: channel 1 unconnected, channel 2 connected.
    sql("insert into Commutator (Krait, Device, Complect, Channel, DeviceLink, ComplLink, ChannelLink) values"
        " (?,3,2,1,-1,-1,-1),(?,3,2,2,?,0,6)",
        {k, k, linkedTo});
    // The direct writes are not in the cursors until refreshAll.
    m_dm->refreshAll();
    // locate lands on kit 1 of board 3 and next moves to kit 2, as the check that follows
    // confirms.
    QVERIFY(m_dm->dbComplects->locate("Board", 3));
    QVERIFY(m_dm->dbComplects->next());
    QCOMPARE(m_dm->dbComplects->intValue("Complect"), 2);
    const QString before = dump();
    m_boxes->clear();
    // setValue accepts the type; the signalling check runs on post.
    QVERIFY(m_dm->dbComplects->setValue("Type", kitType));
    QCOMPARE(m_dm->dbComplects->post(), !refused);
    if (refused) {
        QCOMPARE(m_boxes->seen.size(), 1);
        QCOMPARE(m_boxes->seen[0].text,
                 QString("Этот комплект скоммутирован на тракт,\r\nв котором отключена линейная сигнализация,\r\n"
                         "а выбранный интерфейс ее требует.\r\nДля выбора этого интерфейса требуется\r\n"
                         "коммутировать комплект на тракт с\r\nвключенной линейной сигнализацией."));
        // A refused post keeps the kit in Edit with its new type and writes nothing.
        QCOMPARE(m_dm->dbComplects->state(), vdb::DbCursor::Edit);
        QCOMPARE(dump(), before);
    } else {
        QVERIFY(m_boxes->seen.isEmpty());
        QCOMPARE(count("select Type from Complects where Krait=? and Board=3 and Complect=2", {k}), kitType);
    }
}

void TstDatabase::type10SpeedSetsChannelCount_data()
{
    // The index stored in the kit's Type field for a type 10 board; -1 means off.
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("name");
    // Off gives 0 channels, indexes 0..7 give one channel, and index 8 gives two.
    QTest::newRow("off") << -1 << 0 << "Выключен";
    QTest::newRow("1200") << 0 << 1 << "1200 бит/с";
    QTest::newRow("48000") << 7 << 1 << "48000 бит/с";
    QTest::newRow("64000") << 8 << 2 << "64000 бит/с";
}

void TstDatabase::type10SpeedSetsChannelCount()
{
    QFETCH(int, speed);
    QFETCH(int, channels);
    QFETCH(QString, name);
    m_dm->addNet("Сеть");
    const int k = addKrait("Крейт");
    // Slot 4 gets board type 10, and the kits of board 4 show BoardType 10.
    QVERIFY(m_dm->dbKraits->setValue("Sheet4", 10));
    QVERIFY(m_dm->dbKraits->post());
    QVERIFY(m_dm->dbComplects->locate("Board", 4));
    QCOMPARE(m_dm->dbComplects->value("BoardType").toInt(), 10);
    // The speed index goes into Type; the lookup field BaudRate shows its name.
    QVERIFY(m_dm->dbComplects->setValue("Type", speed));
    QCOMPARE(m_dm->dbComplects->value("BaudRate").toString(), name);
    QVERIFY(m_dm->dbComplects->post());
    // The post derives the kit's channel count from the speed.
    QCOMPARE(count("select ChannelCount from Complects where Krait=? and Board=4 and Complect=1", {k}), channels);
}

void TstDatabase::syncSourceRules()
{
    m_dm->addNet("Сеть");
    const int k1 = addKrait("Первый");
    vdb::DbCursor *s = m_dm->dbSynch;
    m_boxes->clear();
    // Insert asks first; No refuses it.
    m_boxes->answers << msg::Answer::No;
    QVERIFY(!s->insert());
    QCOMPARE(m_boxes->texts(), QString("Добавление|Добавить запись?"));

    // A new sync row takes the current crate's number.
    QVERIFY(s->insert());
    QCOMPARE(s->intValue("Krait"), k1);
    QVERIFY(s->setValue("OrderLaw", 1));
    m_boxes->clear();
    // A row without a source is refused on post and stays in Insert.
    QVERIFY(!s->post());   // no source
    QCOMPARE(m_boxes->texts(), QString("Ошибка|Необходимо задать источник синхронизации!"));
    QCOMPARE(m_boxes->seen[0].icon, msg::Icon::Error);
    QCOMPARE(s->state(), vdb::DbCursor::Insert);
    QVERIFY(s->setValue("Source", 6));
    QVERIFY(s->post());
    // SynchSource is the lookup name of the source number.
    QCOMPARE(s->stringValue("SynchSource"), QString("Внешний источник"));

    const QString before = dump();
    const QString dup = "Ошибка!|Не может быть одинаковых значений\r\nприоритетов или источников синхронизации!";
    // (2,6) repeats the source with another order; (1,2) repeats the order with another source;
    // both are refused with the same text and leave the table as it was.
    for (const auto &row : QList<QPair<int, int>>{{2, 6}, {1, 2}}) {   // same source; same priority
        QVERIFY(s->insert());
        s->setValue("OrderLaw", row.first);
        s->setValue("Source", row.second);
        m_boxes->clear();
        QVERIFY(!s->post());
        QCOMPARE(m_boxes->texts(), dup);
        QCOMPARE(s->state(), vdb::DbCursor::Insert);
        s->cancel();
        QCOMPARE(dump(), before);
    }
    // The same source on another crate is fine.
    const int k2 = addKrait("Второй");
    QVERIFY(s->insert());
    s->setValue("OrderLaw", 1);
    s->setValue("Source", 6);
    QVERIFY(s->post());
    QCOMPARE(count("select count(*) from Synch where Source=6 and Krait in (?,?)", {k1, k2}), 2);

    m_boxes->clear();
    // Enter to the delete question refuses it; the second remove has no scripted answer queued,
    // and the row is deleted.
    m_boxes->answers << testkit::Boxes::enter;
    QVERIFY(!s->remove());
    QCOMPARE(m_boxes->texts(), QString("Удаление|Удалить запись?"));
    QVERIFY(s->remove());
    QCOMPARE(count("select count(*) from Synch where Krait=?", {k2}), 0);
}

void TstDatabase::postAllStopsAtARefusedDetail()
{
    m_dm->addNet("Сеть");
    const int k = addKrait("Крейт");
    // Trunk 1 carries data and slot 1 has a board.
    sql("update Kraits set Data16ch1=1, Sheet1=3 where Krait=?", {k});
    // Kit 1 of board 1 is connected to device 16.
    sql("insert into Commutator (Krait, Device, Complect, Channel, DeviceLink, ComplLink, ChannelLink) values "
        "(?,1,1,1,16,0,0)",
        {k});
    m_dm->refreshAll();
    QVERIFY(m_dm->dbComplects->locate("Board", 1));
    // Kit type 1 needs signalling: setValue takes it, and the post refuses it.
    QVERIFY(m_dm->dbComplects->setValue("Type", 1));   // needs signalling: refused on post
    // A pending crate edit that postAll also has to store.
    QVERIFY(m_dm->dbKraits->setValue("Gate", "10.0.0.1"));
    QString err;
    // postAll stops at the refused kit; that kit stays in Edit with the value it was given.
    QVERIFY(!m_dm->postAll(&err));
    QCOMPARE(m_dm->dbComplects->state(), vdb::DbCursor::Edit);
    QCOMPARE(m_dm->dbComplects->intValue("Type"), 1);
    // With a type that needs no signalling, postAll stores both the kit and the crate's Gate.
    QVERIFY(m_dm->dbComplects->setValue("Type", 4));
    QVERIFY(m_dm->postAll(&err));
    QCOMPARE(count("select Type from Complects where Krait=? and Board=1 and Complect=1", {k}), 4);
    QCOMPARE(count("select count(*) from Kraits where Krait=? and Gate='10.0.0.1'", {k}), 1);
}

void TstDatabase::reserveAndMatrixQueries()
{
    m_dm->addNet("Сеть");
    const int k = addKrait("Крейт");
    vdb::DbCursor *kr = m_dm->dbKraits;
    // Res1 names trunk 3, so trunk 3 is a reserve.
    QVERIFY(kr->setValue("Res1", 3));
    // Res4 names trunk 4 itself, which does not make trunk 4 a reserve; trunk 1 is named by
    // nobody.
    QVERIFY(kr->setValue("Res4", 4));   // a trunk naming itself is no reserve
    QVERIFY(kr->post());
    QVERIFY(m_dm->trunkIsReserve(3));
    QVERIFY(!m_dm->trunkIsReserve(1));
    QVERIFY(!m_dm->trunkIsReserve(4));
    // Device 18 appears only as the target of a 5-channel bridge and as the source of a 0-channel
    // one; device 2 is the source of the 5-channel bridge.
    sql("insert into Briges (Krait, DeviceFrom, DeviceTo, ChannelCount) values (?,18,2,0),(?,2,18,5)", {k, k});
    // A device does not count as in the matrix when it is only a bridge's target, or when its only
    // source row carries 0 channels; bridges of another crate do not count.
    QVERIFY(!m_dm->deviceInMatrix(k, 18));
    QVERIFY(m_dm->deviceInMatrix(k, 2));
    QVERIFY(!m_dm->deviceInMatrix(k + 1, 2));
}

// ---------------------------------------------------------------- monitoring module

void TstDatabase::monitorResetAtCreation()
{
    const int net = m_dm->addNet("Сеть");
    const int k1 = addKrait("Первый"), k2 = addKrait("Второй");
    // Every monitoring field is filled with a value that is not the default; each LastX<n> gets
    // n*7, so LastSync1 is 7.
    QString set = "update MonitorData set state=1, active=1, opmodestart='2026-01-02 03:04:05'";
    for (const char *f : {"LastSync", "LastSSync", "LastCSync", "LastCRCSync", "LastCRCTx", "LastCRCRx"})
        for (int n = 1; n <= 5; ++n)
            set += QString(", %1%2=%3").arg(f).arg(n).arg(n * 7);
    for (int n = 1; n <= 5; ++n)
        set += QString(", Res%1OnDate=46000.25, LastTick%1=99").arg(n);
    set += ", LastAnswer='2026-01-02T00:04:05.250Z'";
    sql(set);
    // The local engine resets the monitoring rows as Tmdm opens.
    Tmdm mdm;
    QVERIFY(mdm.open().isEmpty());
    // On a server the open leaves the rows as written, and monitorsNet(net) resets them, including
    // state.
    if (testkit::onServer()) {
        // On a server the opening leaves every crate as it is (another station may be
        // watching it); the taking of a network resets its crates, state too.
        QCOMPARE(count("select count(*) from MonitorData where state=1 and LastSync1=7"), 2);
        QVERIFY(mdm.monitorsNet(net));
    }
    for (int k : {k1, k2}) {
        QSqlQuery q(db());
        QVERIFY(q.exec(QString("select * from MonitorData where krait=%1").arg(k)));
        QVERIFY(q.next());
        const QSqlRecord r = q.record();
        int reset = 0;
        // Every Last* field except LastTick* and LastAnswer must now be -1, and every Res* field
        // must be NULL.
        for (int i = 0; i < r.count(); ++i) {
            const QString f = r.fieldName(i);
            if (f.startsWith("Last", Qt::CaseInsensitive) && !f.startsWith("LastTick", Qt::CaseInsensitive)
                && f.compare("LastAnswer", Qt::CaseInsensitive) != 0) {
                QCOMPARE(q.value(i).toInt(), -1);
                ++reset;
            }
            if (f.startsWith("Res", Qt::CaseInsensitive))
                QVERIFY2(q.value(i).isNull(), qPrintable(f));
        }
        // 6 counter names × 5 trunks = 30 reset fields.
        QCOMPARE(reset, 30);
        QCOMPARE(q.value("active").toInt(), 0);
        // Kept: the start-up code resets state itself.
        QCOMPARE(q.value("state").toInt(), testkit::onServer() ? 0 : 1);
        QCOMPARE(q.value("LastTick3").toInt(), 99);
        // When the crate last answered outlives the program's start.
        QCOMPARE(q.value("LastAnswer").toString(), QString("2026-01-02T00:04:05.250Z"));
    }
    // resetStates sets state to 0 on every monitoring row.
    QVERIFY(mdm.resetStates());
    QCOMPARE(count("select count(*) from MonitorData where state=0"), 2);
}

void TstDatabase::journalValueTexts_data()
{
    QTest::addColumn<QVariant>("event");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    // A value is shown as a number only when the event is 0 or above, the value is not NULL and
    // the value is below 65535.
    QTest::newRow("event 2, 17") << QVariant(2) << QVariant(17) << "17";
    QTest::newRow("event 0, 0") << QVariant(0) << QVariant(0) << "0";
    QTest::newRow("65535 = no value") << QVariant(2) << QVariant(65535) << "";
    QTest::newRow("above 65535") << QVariant(0) << QVariant(70000) << "";
    QTest::newRow("65534") << QVariant(1) << QVariant(65534) << "65534";
    QTest::newRow("no event") << QVariant(-1) << QVariant(17) << "";
    QTest::newRow("NULL value") << QVariant(3) << QVariant() << "";
}

void TstDatabase::journalValueTexts()
{
    QFETCH(QVariant, event);
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(vdb::JournalModel::valueText(event, value), text);
    // The same through the browse, one pair at a time (each text depends only on its pair).
    sql("insert into Journal (EventDate, Krait, Trakt, SyncEvent, SyncValue, SSyncEvent, SSyncValue,"
        " CSyncEvent, CSyncValue, CRCSyncEvent, CRCSyncValue) values (46000,1,1,?,?,-1,5,0,12,-1,3)",
        {event, value});
    Tmdm mdm;
    QVERIFY(mdm.open().isEmpty());
    vdb::JournalModel journal;
    QVERIFY(journal.open().isEmpty());
    vdb::JournalModel *j = &journal;
    // The single row written above.
    QCOMPARE(j->rowCount(), 1);
    // The browse must give the same text as valueText for the same pair.
    QCOMPARE(j->value(0, "SyncVal").toString(), text);
    QCOMPARE(j->value(0, "SSyncVal").toString(), QString());
    QCOMPARE(j->value(0, "CSyncVal").toString(), QString("12"));   // CRC-4 sync negative, still shown
    QCOMPARE(j->value(0, "crcsyncval").toString(), QString());
}

void TstDatabase::journalBrowseVisibleNewestFirstWithNames()
{
    m_dm->addNet("Сеть");
    const int k = addKrait("Узел Восток");
    // Times are written out of order so that the browse order can be told apart from time order.
    const QDateTime t0(QDate(2026, 12, 1), QTime(10, 0));
    Tmdm mdm;
    QVERIFY(mdm.open().isEmpty());
    vdb::JournalModel journal;
    QVERIFY(journal.open().isEmpty());
    QVERIFY(mdm.insertStartRow(k, 1, t0));
    QVERIFY(mdm.insertEventRow(k, 2, {1, -1, 0, -1, -1, 2}, {65535, 0, 9, 0, 0, 0}, t0.addSecs(120)));
    QVERIFY(mdm.insertNoAnswerRow(k, t0.addSecs(60)));
    // Crate k+100 does not exist and event 42 has no name.
    QVERIFY(mdm.insertEventRow(k + 100, 3, {42, -1, -1, -1, -1, -1}, {1, 0, 0, 0, 0, 0}, t0.addSecs(30)));
    // A row with Visible 0 must not be listed.
    sql("insert into Journal (EventDate, Krait, Trakt, SyncEvent, Visible) values (?,?,1,0,0)",
        {vdb::toDayNumber(t0.addSecs(600)), k});
    journal.refreshAll();
    vdb::JournalModel *j = &journal;
    // Four of the five rows are visible.
    QCOMPARE(j->rowCount(), 4);
    QStringList order;
    for (int r = 0; r < 4; ++r)
        order << j->data(j->index(r, j->fieldColumn("EventDate"))).toString();
    // Newest written first, whatever times the rows carry.
    QCOMPARE(order,
             QStringList({"2026-12-01 10:00:30", "2026-12-01 10:01:00", "2026-12-01 10:02:00", "2026-12-01 10:00:00"}));
    // Row 2 is the event row: the names come from its event codes 1, 0 and 2, while event -1 gives
    // no name.
    QCOMPARE(j->value(2, "seName").toString(), QString("Потеря синхронизации"));
    QCOMPARE(j->value(2, "cseName").toString(), QString("Ошибки"));
    QCOMPARE(j->value(2, "crcreName").toString(), QString("Восстановление синхронизации"));
    QCOMPARE(j->value(2, "sseName").toString(), QString());
    QCOMPARE(j->value(2, "KraitName").toString(), QString("Узел Восток"));
    // SyncVal 65535 shows no text; CSyncVal 9 shows 9.
    QCOMPARE(j->value(2, "SyncVal").toString(), QString());
    QCOMPARE(j->value(2, "CSyncVal").toString(), QString("9"));
    // Row 1 is the no-answer row, which has no trunk.
    QCOMPARE(j->value(1, "seName").toString(), QString("Нет ответа от устройства"));
    QVERIFY(j->value(1, "Trakt").isNull());
    QCOMPARE(j->value(0, "seName").toString(), QString());      // unknown event code
    QCOMPARE(j->value(0, "KraitName").toString(), QString());   // unknown crate
    QCOMPARE(j->value(3, "seName").toString(), QString("Начало контроля"));
    QCOMPARE(journal.eventName(5), QString("Сброс счетчиков оператором"));
    QCOMPARE(journal.kraitName(k), QString("Узел Восток"));

    // hideJournal hides the rows without deleting them: the browse is empty, and all 5 rows are
    // still in the table.
    QVERIFY(mdm.hideJournal());
    journal.refreshAll();
    QCOMPARE(j->rowCount(), 0);
    QCOMPARE(count("select count(*) from Journal"), 5);
}

// The device link runs the monitoring statements in its own thread.
void TstDatabase::monitoringStatementsFromWorkerThread()
{
    const int net = m_dm->addNet("Сеть");
    const int k1 = addKrait("Первый");
    const int k2 = addKrait("Второй");
    const int k3 = addKrait("Третий");
    // Crate 1 has a serial, is monitored, uses trunks 1 and 3, and trunk 3 has its error and CRC-4
    // flags set; crate 2 is not monitored; crate 3 is monitored.
    sql("update Kraits set SerNo='123456', Monitor=1, Used1=1, Used3=1, Err3=1, CRC4En3=1 where Krait=?", {k1});
    sql("update Kraits set Monitor=1 where Krait=?", {k3});
    Tmdm mdm;
    QVERIFY(mdm.open().isEmpty());
    QString failure;
    // Every statement runs in the worker thread; check keeps only the first failure together with
    // Tmdm's last error.
    QThread *worker = QThread::create([&] {
        auto check = [&](bool ok, const char *what) {
            if (!ok && failure.isEmpty())
                failure = QString("%1: %2").arg(what, mdm.lastError());
        };
        QString name;
        check(mdm.netOfSerial("123456", &name) == net && name == "Сеть", "netOfSerial");
        check(mdm.netOfSerial("654321") == 0, "unknown serial");
        check(mdm.kraitOfSerial("123456") == k1, "kraitOfSerial");
        // nextMonitoredKrait goes around the network's monitored crates in order: after 0 comes
        // k1, after k1 comes k3 (k2 is skipped), and after k3 comes k1 again.
        check(mdm.nextMonitoredKrait(net, 0) == k1, "first");
        check(mdm.nextMonitoredKrait(net, k1) == k3, "skips unmonitored");
        check(mdm.nextMonitoredKrait(net, k3) == k1, "wraps");
        check(mdm.nextMonitoredKrait(net + 1, 0) == 0, "other network");
        // beginPoll and commitPoll bracket the writes of one poll.
        check(mdm.beginPoll(), "begin");
        Tmdm::KraitState s;
        check(mdm.readKraitState(k1, s), "read");
        // The trunks are numbered from 0 here, so trunks[2] is trunk 3; its counters are still -1
        // from the reset done at open.
        check(s.serNo == "123456" && s.state == 0 && s.trunks[0].used && !s.trunks[1].used && s.trunks[2].err
                  && s.trunks[2].crc4En && !s.trunks[2].crc4Err && s.trunks[2].last[0] == -1,
              "state fields");
        const QDateTime when(QDate(2026, 12, 13), QTime(9, 30, 15));
        // The first poll sets state 1, the tick, and the start time of operating mode.
        check(mdm.storeFirstPoll(k1, 3, 10000, true, when), "first poll");
        check(mdm.storeCounters(k1, 3, {1, 2, 3, 4, 5, 65535}), "counters");
        check(mdm.insertStartRow(k1, 3, when), "start row");
        check(mdm.insertResetRow(k1, 3, when), "reset row");
        check(mdm.commitPoll(), "commit");
        check(mdm.readKraitState(k1, s) && s.state == 1 && s.trunks[2].lastTick == 10000
                  && s.trunks[2].last == std::array<int, 6>{1, 2, 3, 4, 5, 65535},
              "stored");
        // Only trunks 1..5 exist; trunk 6 is refused.
        check(!mdm.storeCounters(k1, 6, {0, 0, 0, 0, 0, 0}), "trunk 6 refused");
        // The worker closes its own connection before the thread ends.
        mdm.closeThreadConnection();
    });
    worker->start();
    // failure is read only after wait returns, so the main thread never reads it while the worker
    // writes it.
    QVERIFY(worker->wait(20000));
    delete worker;
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // opmodestart is stored as date and time text.
    QCOMPARE(count("select count(*) from MonitorData where krait=? and opmodestart='2026-12-13 09:30:15'", {k1}), 1);
    // The start row puts event 3 in SyncEvent and CRCRxEvent; the reset row puts event 5 in
    // SyncEvent and SSyncEvent, visible.
    QCOMPARE(
        count(
            "select count(*) from Journal where Krait=? and Trakt=3 and SyncEvent=3 and CRCRxEvent=3 and CRCRxValue=0",
            {k1}),
        1);
    QCOMPARE(count("select count(*) from Journal where Krait=? and SyncEvent=5 and SSyncEvent=5 and Visible=1", {k1}),
             1);
    QSqlQuery q(db());
    QVERIFY(q.exec("select EventDate from Journal limit 1") && q.next());
    QCOMPARE(vdb::fromDayNumber(q.value(0).toDouble()), QDateTime(QDate(2026, 12, 13), QTime(9, 30, 15)));
    // The day number is whole days plus the seconds since midnight divided by 86400:
    // (9×3600+30×60+15)/86400 = 34215/86400.
    QVERIFY(qAbs(q.value(0).toDouble() - (46369 + (9 * 3600 + 30 * 60 + 15) / 86400.0)) < 1e-9);
    // k2 exists only so that the walk has an unmonitored crate to skip.
    Q_UNUSED(k2);
}

// A browse that keeps its statement open would stop the WAL journal from being written
// back while the monitoring adds rows.
void TstDatabase::journalBrowseHoldsNoReadSnapshot()
{
    // 700 rows in one transaction, so the browse has more than a handful of rows to fetch.
    QVERIFY(db().transaction());
    for (int i = 0; i < 700; ++i)
        sql("insert into Journal (EventDate, Krait, Trakt, SyncEvent, SyncValue) values (?,1,1,0,?)", {46000.0 + i, i});
    QVERIFY(db().commit());
    Tmdm mdm;
    QVERIFY(mdm.open().isEmpty());
    vdb::JournalModel journal;
    QVERIFY(journal.open().isEmpty());
    QCOMPARE(journal.rowCount(), 700);
    // Newest first: the last row written, with SyncValue 699, comes first.
    QCOMPARE(journal.value(0, "SyncValue").toInt(), 699);
    sql("insert into Journal (EventDate, Krait, Trakt, SyncEvent, SyncValue) values (47000,1,1,0,1)");
    // Another connection writes, then checkpoints; an empty text means the checkpoint completed
    // with the browse open.
    QCOMPARE(vdb::checkpoint(m_dm->connectionName()), QString());
}

void TstDatabase::threadsThatForgetToCloseLeaveNothingBehind()
{
    m_dm->addNet("Сеть");
    const int k = addKrait("Крейт");
    sql("update Kraits set SerNo='000777' where Krait=?", {k});
    {
        Tmdm mdm;
        QVERIFY(mdm.open().isEmpty());
        // Three threads each run a statement and end without calling closeThreadConnection.
        for (int i = 0; i < 3; ++i) {
            int found = -1;
            QString error;
            QThread *t = QThread::create([&] {
                found = mdm.kraitOfSerial("000777");
                error = mdm.lastError();
            });
            t->start();
            QVERIFY(t->wait(10000));
            delete t;
            // Each thread finds the crate by its serial without error.
            QCOMPARE(found, k);
            QCOMPARE(error, QString());
        }
    }
    // Once Tmdm is gone, none of its connections, whose names start with "tmdm", remain.
    for (const QString &name : QSqlDatabase::connectionNames())
        QVERIFY2(!name.startsWith("tmdm"), qPrintable(name));
}

void TstDatabase::journalCleanUpKeepsNewestStartRows()
{
    Tmdm mdm;
    QVERIFY(mdm.open().isEmpty());
    const QDateTime t(QDate(2026, 11, 1), QTime(8, 0));
    // Rows for crate/trunk pairs 1/1, 1/2 and 2/1 at one-second steps.
    QVERIFY(mdm.insertStartRow(1, 1, t));   // older start: goes
    QVERIFY(mdm.insertEventRow(1, 1, {0, -1, -1, -1, -1, -1}, {4, 0, 0, 0, 0, 0}, t.addSecs(1)));
    QVERIFY(mdm.insertResetRow(1, 1, t.addSecs(2)));   // newest for 1/1: stays
    QVERIFY(mdm.insertEventRow(1, 1, {1, -1, -1, -1, -1, -1}, {65535, 0, 0, 0, 0, 0}, t.addSecs(3)));
    QVERIFY(mdm.insertStartRow(1, 2, t.addSecs(4)));   // only one for 1/2: stays
    QVERIFY(mdm.insertEventRow(2, 1, {-1, -1, -1, -1, -1, 3}, {0, 0, 0, 0, 0, 0}, t.addSecs(5)));   // 3 in CRCRx: stays
    QVERIFY(mdm.insertNoAnswerRow(2, t.addSecs(6)));
    // clearJournal keeps only the newest start or reset row of each crate and trunk, plus rows
    // with event 3 in CRCRx, and leaves all of them hidden.
    QVERIFY(mdm.clearJournal());
    QSqlQuery q(db());
    QVERIFY(q.exec("select Krait, Trakt, SyncEvent, CRCRxEvent, Visible from Journal order by Id"));
    QStringList rows;
    while (q.next())
        rows << QString("%1/%2:%3,%4,%5")
                    .arg(q.value(0).toInt())
                    .arg(q.value(1).toInt())
                    .arg(q.value(2).toInt())
                    .arg(q.value(3).toInt())
                    .arg(q.value(4).toInt());
    // Kept: the 1/1 reset row (5,5), the single 1/2 start row (3,3) and the 2/1 row with CRCRx 3.
    // Gone: the older start row, the two event rows and the no-answer row. Visible is 0 on every
    // kept row.
    QCOMPARE(rows, QStringList({"1/1:5,5,0", "1/2:3,3,0", "2/1:-1,3,0"}));
}

// Crate posts read before they write (the slot markers of wide boards). While the device
// link commits journal rows at full speed, every post must wait for the write lock within
// the busy time-out instead of failing with "database is locked".
void TstDatabase::postsWaitWhileTheWorkerWrites()
{
    m_dm->addNet("Сеть");
    const int k = addKrait("Крейт");
    QVERIFY(k > 0);
    // The crate is monitored and uses trunk 1, as the worker's poll expects.
    sql("update Kraits set Monitor=1, Used1=1 where Krait=?", {k});
    // A wide board: each post of the crate reads its kits to place the markers.
    m_dm->dbKraits->refresh();
    QVERIFY(m_dm->locateKrait(k));
    // Type 6 in slot 3, as in the slotMarkers row with 20 channels.
    QVERIFY(m_dm->dbKraits->setValue("Sheet3", 6));
    QVERIFY(m_dm->dbKraits->post());
    sql("update Complects set ChannelCount=20 where Krait=? and Board=3 and Complect=1", {k});
    // The counts were written after the post, so no marker is there yet; the posts below must read
    // the kits to place one.
    QCOMPARE(count("select Sheet4 from Kraits where Krait=?", {k}), 0);

    Tmdm mdm;
    QVERIFY(mdm.open().isEmpty());
    // stop ends the worker's loop; polls counts committed polls, and each one adds one journal
    // row.
    std::atomic<bool> stop{false};
    std::atomic<int> polls{0};
    QString workerFailure;
    QThread *worker = QThread::create([&] {
        QDateTime when(QDate(2026, 12, 13), QTime(10, 0));
        while (!stop.load()) {
            // As a monitoring poll does: read the crate's state, then write rows.
            Tmdm::KraitState st;
            // Each step runs only if the one before it succeeded; on the first failure the poll is
            // rolled back, its error is kept and the loop ends.
            const bool ok = mdm.beginPoll() && mdm.readKraitState(k, st) && mdm.insertStartRow(k, 1, when)
                            && mdm.storeCounters(k, 1, {1, 2, 3, 4, 5, polls.load() % 1000}) && mdm.commitPoll();
            if (!ok) {
                mdm.rollbackPoll();
                workerFailure = mdm.lastError();
                break;
            }
            when = when.addSecs(1);
            // Incremented only after the commit, so polls equals the number of journal rows
            // written.
            ++polls;
            // A real poll waits for the crate's reply (tens of milliseconds) between two
            // writes; a short pause keeps the worker writing most of the time here.
            QThread::usleep(2000);
        }
        mdm.closeThreadConnection();
    });
    worker->start();
    // Waits until the worker has written for a while, or has stopped on an error.
    QTRY_VERIFY_WITH_TIMEOUT(polls.load() > 20 || worker->isFinished(), 10000);

    m_boxes->clear();
    int posted = 0;
    const int pollsBefore = polls.load();
    // 200 renames posted one after the other; the loop stops at the first refusal.
    for (int i = 0; i < 200; ++i) {
        if (!m_dm->dbKraits->setValue("Name", QString("Крейт %1").arg(i)) || !m_dm->dbKraits->post())
            break;
        ++posted;
    }
    // Polls committed while the posts ran; at least one is needed to show that the two writers
    // actually overlapped.
    const int pollsDuring = polls.load() - pollsBefore;
    stop = true;
    QVERIFY(worker->wait(20000));
    delete worker;

    // No box at all, so no post reported a busy database.
    QVERIFY2(m_boxes->seen.isEmpty(), qPrintable(m_boxes->texts()));
    QCOMPARE(posted, 200);
    QVERIFY2(workerFailure.isEmpty(), qPrintable(workerFailure));
    QVERIFY2(pollsDuring > 0, "the worker did not write while the posts ran");
    QCOMPARE(count("select count(*) from Kraits where Krait=? and Name='Крейт 199'", {k}), 1);
    // Sheet4 became 1000, so the posts read the kits while the worker was writing.
    QCOMPARE(count("select Sheet4 from Kraits where Krait=?", {k}), 1000);   // the posts did read
    // Every poll committed its journal row.
    QCOMPARE(count("select count(*) from Journal where Krait=?", {k}), polls.load());
}

// Another writer keeps the lock beyond the wait: the post fails, the operator is told why
// (not the duplicate-value text), the row keeps its stored name and the edit stays.
namespace {
// Another connection to the same file, holding the write lock while it lives.
struct WriteLockHolder
{
    explicit WriteLockHolder(const QString &file)
    {
        // The fixed name "holder" allows one holder at a time.
        db = QSqlDatabase::addDatabase("QSQLITE", "holder");
        db.setDatabaseName(file);
        // BEGIN IMMEDIATE takes SQLite's write lock at once and keeps it until the rollback in the
        // destructor.
        ok = db.open() && QSqlQuery(db).exec("begin immediate");
    }
    // Rollback, close, drop the handle, then remove the connection; removing it last means no
    // handle to it is still open.
    ~WriteLockHolder()
    {
        QSqlQuery(db).exec("rollback");
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("holder");
    }
    QSqlDatabase db;
    bool ok = false;
};
}   // namespace

void TstDatabase::postThatCannotTakeTheLockSaysSo()
{
    // The write lock of a SQLite file does not exist on a server.
    if (testkit::onServer())
        QSKIP("SQLite's database write lock: nothing of it on a server");
    m_dm->addNet("Сеть");
    const int k = addKrait("Крейт");
    QVERIFY(k > 0);
    m_dm->dbKraits->refresh();
    QVERIFY(m_dm->locateKrait(k));
    // A short busy wait, so that the post gives up after 200 ms instead of the module's longer
    // wait.
    sql("pragma busy_timeout=200");
    const QString file = m_dir->path() + "/Data/ZidiViz_1.db";
    {
        WriteLockHolder holder(file);
        QVERIFY(holder.ok);
        m_boxes->clear();
        QVERIFY(m_dm->dbKraits->setValue("Name", QString("Другое имя")));
        // The post fails with one box whose text starts with the busy message, not the
        // duplicate-value text; the cursor keeps the typed name.
        QVERIFY(!m_dm->dbKraits->post());
        QCOMPARE(m_boxes->seen.size(), 1);
        QVERIFY2(m_boxes->seen.at(0).text.startsWith("База данных занята"), qPrintable(m_boxes->seen.at(0).text));
        QCOMPARE(m_dm->dbKraits->stringValue("Name"), QString("Другое имя"));
    }
    // The stored row still has its old name.
    QCOMPARE(count("select count(*) from Kraits where Name='Крейт'"), 1);
    // With the lock free again the same edit goes in.
    QVERIFY(m_dm->dbKraits->post());
    QCOMPARE(count("select count(*) from Kraits where Name='Другое имя'"), 1);

    // A delete waits the same time, then says so and leaves the row.
    {
        WriteLockHolder holder(file);
        QVERIFY(holder.ok);
        m_boxes->clear();
        // The delete shows only the busy box, and the cursor reports that its last write found the
        // database busy.
        QVERIFY(!m_dm->deleteKrait());
        QCOMPARE(m_boxes->seen.size(), 1);
        QVERIFY2(m_boxes->seen.at(0).text.startsWith("База данных занята, запись не удалена"),
                 qPrintable(m_boxes->seen.at(0).text));
        QVERIFY(m_dm->dbKraits->lastWriteFoundTheDatabaseBusy());
    }
    // The crate is still in both the cursor and the table.
    QCOMPARE(m_dm->dbKraits->recordCount(), 1);
    QCOMPARE(count("select count(*) from Kraits where Krait=?", {k}), 1);
}

void TstDatabase::writeTransactionNestsAsSavepoint()
{
    QSqlDatabase c = db();
    // The connection starts outside any transaction.
    QVERIFY(!vdb::inTransaction(c));
    {
        // The first WriteTransaction on the connection begins a real transaction and reports
        // outer() true.
        vdb::WriteTransaction outer(c, "outer");
        QVERIFY(outer.begin());
        QVERIFY(outer.outer());
        QVERIFY(vdb::inTransaction(c));
        sql("insert into Nets (Name) values ('Внешняя')");
        {
            // Inside an open transaction, the next WriteTransaction becomes a savepoint and
            // reports outer() false.
            vdb::WriteTransaction inner(c, "inner");
            QVERIFY(inner.begin());
            QVERIFY(!inner.outer());
            sql("insert into Nets (Name) values ('Внутренняя')");
            // Not committed: rolled back to its savepoint when it goes.
        }
        QVERIFY(vdb::inTransaction(c));
        // The commit of the outer transaction stores only the outer row.
        QVERIFY(outer.commit());
    }
    QVERIFY(!vdb::inTransaction(c));
    QCOMPARE(count("select count(*) from Nets where Name='Внешняя'"), 1);
    QCOMPARE(count("select count(*) from Nets where Name='Внутренняя'"), 0);
    {
        // An outer transaction destroyed without a commit rolls back everything it wrote and ends
        // the transaction.
        vdb::WriteTransaction dropped(c, "dropped");
        QVERIFY(dropped.begin());
        sql("insert into Nets (Name) values ('Брошенная')");
    }
    QVERIFY(!vdb::inTransaction(c));
    QCOMPARE(count("select count(*) from Nets where Name='Брошенная'"), 0);
}

void TstDatabase::databaseLockOutcomes()
{
    // The folder of this file is never created here, so the lock has to create it.
    const QString file = m_dir->filePath("Other/base.db");   // its folder does not exist yet
    // The lock file is the database path with .lock appended.
    const QString lockFile = vdb::DatabaseLock::lockPathFor(file);
    QCOMPARE(lockFile, file + ".lock");
    // A probe neither takes the lock nor creates its file.
    QCOMPARE(vdb::DatabaseLock::probe(file), vdb::DatabaseLock::Taken);
    QVERIFY(!QFileInfo::exists(lockFile));

    auto first = std::make_unique<vdb::DatabaseLock>(file);
    // tryLock creates the folder and the lock file, and write permission for others is set so that
    // any user can lock it.
    QCOMPARE(first->tryLock(), vdb::DatabaseLock::Taken);
    QVERIFY(first->isLocked());
    QVERIFY(QFileInfo(lockFile).isFile());
    QCOMPARE(QFileInfo(lockFile).permissions() & QFile::WriteOther, QFile::WriteOther);   // every user may lock it
    // tryLock again on the same object is still Taken.
    QCOMPARE(first->tryLock(), vdb::DatabaseLock::Taken);                                 // held already

    vdb::DatabaseLock second(file);
    // A second object on the same file gets Busy, and so does a probe.
    QCOMPARE(second.tryLock(), vdb::DatabaseLock::Busy);
    QVERIFY(!second.isLocked());
    QCOMPARE(vdb::DatabaseLock::probe(file), vdb::DatabaseLock::Busy);
    // Another database is another lock.
    vdb::DatabaseLock elsewhere(m_dir->filePath("Other/second.db"));
    // Each database file has its own lock.
    QCOMPARE(elsewhere.tryLock(), vdb::DatabaseLock::Taken);

    // The holder goes (as a process that ends or crashes): the lock is free at once.
    first.reset();
    QCOMPARE(second.tryLock(), vdb::DatabaseLock::Taken);
    second.unlock();

    // A lock that cannot be checked says why instead of pretending someone holds it.
    const QString blocked = m_dir->filePath("Blocked/base.db");
    // A folder is created where the lock file belongs, so the lock cannot be created or checked.
    QVERIFY(QDir().mkpath(vdb::DatabaseLock::lockPathFor(blocked)));   // a folder where the file belongs
    vdb::DatabaseLock third(blocked);
    // Failed, not Busy, with an error text that names the lock path in native separators.
    QCOMPARE(third.tryLock(), vdb::DatabaseLock::Failed);
    QVERIFY2(third.errorText().contains(QDir::toNativeSeparators(vdb::DatabaseLock::lockPathFor(blocked))),
             qPrintable(third.errorText()));
    QVERIFY(!third.isLocked());
}

// QTEST_MAIN creates the application and runs every private slot; the .moc include is needed
// because the class with Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(TstDatabase)
#include "tst_database.moc"
