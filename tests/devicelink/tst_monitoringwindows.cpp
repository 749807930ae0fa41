// The alerts window's alarm and the current-states window's table texts.
#include "linkfixture.h"

#include "common/messages.h"
#include "common/programfolder.h"
#include "database/database.h"
#include "database/tmdm.h"
#include "monitoring/tfalerts.h"
#include "monitoring/tfcurrentstates.h"

#include <QCheckBox>
#include <QLabel>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

// Tests the alerts window's alarm cycle (checkbox, showing, beeping, speed button), its journal
// grid, and the current-states window's texts. The alarm tests call Alert and Timer1Timer by hand
// and count beeps through the replaceable beep hook.
class TstMonitoringWindows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void alarmWhileHiddenChecksAndShows();
    void alarmWhileVisibleAndUncheckedDoesNothing();
    void speedButtonStopsBeeping();
    void bandsShowJournalNewestFirst();
    void timeText_data();
    void timeText();
    void coefficient_data();
    void coefficient();
    void displayRefresh();
    void windowCreatedAfterTheWorkerStartedGetsAlerts();

private:
    // Program folder for every test, set again before each one, and the home of the bands database
    // file.
    QTemporaryDir m_dir;
};

void TstMonitoringWindows::init()
{
    common::setProgramFolder(m_dir.path());
}

// The window is attached only after at least two polls, so the no-answer alarm must reach a window
// created while the worker is already running.
void TstMonitoringWindows::windowCreatedAfterTheWorkerStartedGetsAlerts()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    const QByteArray sc = "{\"seed\":1,\"networks\":[{\"name\":\"N\",\"address\":\"127.0.0.2\",\"port\":0,"
                          "\"crates\":[{\"serial\":\"100001\",\"trunks\":[1]}]}]}";
    const QString err = f.startSim(sc);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    // The krait row must carry the simulated crate's serial and reach the simulator on network 0's
    // UDP port, or the worker would get no answers from it.
    TKraitRow k;
    k.serial = "100001";
    k.ip = "127.0.0.2";
    k.port = f.sim.udpPort(0);
    f.addKrait(f.addNet("Сеть"), k);
    f.startThread(false);
    QTRY_VERIFY_WITH_TIMEOUT(f.thread->pollCount >= 2, 10000);

    // The window comes after the worker has been running for a while.
    TfAlerts w;
    w.setJournal(f.thread->mdm()->dbJournal());
    w.setThread(f.thread.get());
    // A no-op beep keeps the test silent; soundOn still reports whether the alarm is running.
    w.beep = [] {};
    QVERIFY(!w.soundOn());
    QVERIFY(f.sim.command("silent 100001 on").startsWith("ok"));   // one no-answer alert
    // soundOn becomes true only if the alert raised by the silenced crate reached this window
    // through setThread.
    QTRY_VERIFY_WITH_TIMEOUT(w.soundOn(), 10000);
    QVERIFY(w.isVisible());
    // Its journal shows the outage row once the worker has told it.
    QTRY_VERIFY_WITH_TIMEOUT(f.thread->mdm()->dbJournal()->rowCount() >= 1, 5000);
}

// Alert on a hidden window with the checkbox cleared sets the checkbox, shows the window and
// starts the sound; each Timer1Timer call beeps once, so two calls give 2 and a third after hiding
// gives 3.
void TstMonitoringWindows::alarmWhileHiddenChecksAndShows()
{
    TfAlerts w;
    int beeps = 0;
    w.beep = [&] { ++beeps; };
    // Cleared first so that the checked state afterwards can only come from Alert.
    w.CheckBox1->setChecked(false);
    QVERIFY(!w.isVisible());
    w.Alert();
    QVERIFY(w.CheckBox1->isChecked());
    QVERIFY(w.isVisible());
    QVERIFY(w.soundOn());
    QVERIFY(w.SpeedButton1->isEnabled());
    QVERIFY(w.Label1->isVisible());
    // Timer ticks are driven by hand rather than waited for, so the beep count is exact.
    w.Timer1Timer();
    w.Timer1Timer();
    QCOMPARE(beeps, 2);
    // Hiding does not stop the sound.
    w.Button2Click();
    QVERIFY(!w.isVisible());
    w.Timer1Timer();
    QCOMPARE(beeps, 3);
}

// The opposite case: when the window is already visible and the checkbox is cleared, Alert starts
// nothing, and a timer tick gives 0 beeps.
void TstMonitoringWindows::alarmWhileVisibleAndUncheckedDoesNothing()
{
    TfAlerts w;
    int beeps = 0;
    w.beep = [&] { ++beeps; };
    w.show();
    w.CheckBox1->setChecked(false);
    w.Alert();
    QVERIFY(!w.soundOn());
    QVERIFY(!w.SpeedButton1->isEnabled());
    QVERIFY(!w.Label1->isVisible());
    w.Timer1Timer();
    QCOMPARE(beeps, 0);
}

// One tick after Alert gives 1 beep; after the speed button the next tick adds none, and only a
// new Alert makes the following tick beep again (2).
void TstMonitoringWindows::speedButtonStopsBeeping()
{
    TfAlerts w;
    int beeps = 0;
    w.beep = [&] { ++beeps; };
    w.show();
    w.Alert();
    w.Timer1Timer();
    QCOMPARE(beeps, 1);
    w.SpeedButton1->click();
    QVERIFY(!w.soundOn());
    QVERIFY(!w.SpeedButton1->isEnabled());
    QVERIFY(!w.Label1->isVisible());
    w.Timer1Timer();
    QCOMPARE(beeps, 1);
    w.Alert();   // the next alarm starts it again
    w.Timer1Timer();
    QCOMPARE(beeps, 2);
}

// Builds a database with one net, one krait named "Узел", its monitordata row and two journal
// rows, then shows the journal through Tmdm in the alerts grid.
void TstMonitoringWindows::bandsShowJournalNewestFirst()
{
    const QString file = m_dir.filePath("bands.db");
    QVERIFY(vdb::createDatabase(file).isEmpty());
    {
        QVERIFY(vdb::openDatabase("bands", file).isEmpty());
        QSqlDatabase db = QSqlDatabase::database("bands");
        QSqlQuery q(db);
        QVERIFY(q.exec("insert into nets (name) values ('N')"));
        QVERIFY(q.exec("insert into kraits (net, serno, name) values (1, '100001', 'Узел')"));
        QVERIFY(q.exec("insert into monitordata (krait) values (1)"));
        // Older row: trunk 2, sync event 0 with value 7, CRC-4 receive event 0 with value 9, every
        // other event -1.
        QVERIFY(q.exec("insert into journal (eventdate,krait,trakt,syncevent,ssyncevent,csyncevent,crcsyncevent,"
                       "crctxevent,crcrxevent,syncvalue,ssyncvalue,csyncvalue,crcsyncvalue,crctxvalue,crcrxvalue,visible)"
                       " values (46000.5,1,2,0,-1,-1,-1,-1,0,7,0,0,0,0,9,1)"));
        // Newer row: trunk 4, sync event 1 with value 65535; its later eventdate puts it first in
        // the grid.
        QVERIFY(q.exec("insert into journal (eventdate,krait,trakt,syncevent,ssyncevent,csyncevent,crcsyncevent,"
                       "crctxevent,crcrxevent,syncvalue,ssyncvalue,csyncvalue,crcsyncvalue,crctxvalue,crcrxvalue,visible)"
                       " values (46001.5,1,4,1,-1,-1,-1,-1,-1,65535,0,0,0,0,0,1)"));
    }
    vdb::closeDatabase("bands");
    Tmdm mdm;
    QCOMPARE(mdm.open(file), QString());
    TfAlerts w;
    w.setJournal(mdm.dbJournal());
    QAbstractItemModel *m = w.DBGrid1->model();
    QCOMPARE(m->rowCount(), 6);   // two journal rows, three lines each
    // Newest first: trunk 4 (lost), then trunk 2 (grew, CRC-4 receive errors 9).
    QCOMPARE(m->index(0, 4).data().toString(), QStringLiteral("4"));
    // Row 0 is the first line of the newest entry, carrying the crate name in column 2.
    QCOMPARE(m->index(0, 2).data().toString(), QStringLiteral("Узел"));
    // Row 1 is that entry's second line; its sync value 65535 leaves the cell empty.
    QCOMPARE(m->index(1, 1).data().toString(), QString());          // 65535 shows no value
    // Row 3 = 1 × 3 starts the older entry, so its trunk 2 is in column 4.
    QCOMPARE(m->index(3, 4).data().toString(), QStringLiteral("2"));
    // The older entry's second line (row 4) holds its sync value 7.
    QCOMPARE(m->index(4, 1).data().toString(), QStringLiteral("7"));
    // Its third line (row 5) holds the CRC-4 receive value 9 in column 5.
    QCOMPARE(m->index(5, 5).data().toString(), QStringLiteral("9"));
    QVERIFY(m->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
    // Only the first line's leading cell spans two columns; the second line's does not.
    QCOMPARE(w.DBGrid1->columnSpan(0, 0), 2);
    QCOMPARE(w.DBGrid1->columnSpan(1, 0), 1);
}

// Hours are not capped at two digits: 3725 s = 1 h 2 min 5 s gives "01:02:05", and 360000 s = 100
// h gives "100:00:00".
void TstMonitoringWindows::timeText_data()
{
    QTest::addColumn<uint>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("3725") << 3725u << "01:02:05";
    QTest::newRow("zero") << 0u << "00:00:00";
    QTest::newRow("over 99 hours") << 360000u << "100:00:00";
}

void TstMonitoringWindows::timeText()
{
    QFETCH(uint, seconds);
    QFETCH(QString, text);
    QCOMPARE(TfCurrentStates::timeText(seconds), text);
}

void TstMonitoringWindows::coefficient_data()
{
    QTest::addColumn<uint>("seconds");
    QTest::addColumn<QString>("counters");   // sync, ssync, csync, crcsync, crctx, crcrx
    QTest::addColumn<QString>("flags");      // sync, multiframe, control, crc4 as 0/1
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("bad");
    // With zero seconds the text is a bare "0", not in exponent form, and the row is not bad.
    QTest::newRow("time 0") << 0u << "5,0,0,0,0,0" << "1111" << "0" << false;
    QTest::newRow("sum over time") << 100u << "4096,0,0,0,0,0" << "1111" << "2E-005" << false;
    QTest::newRow("rounds to next decade") << 1u << "2047990,0,0,0,0,0" << "1111" << "1E+000" << false;
    // A value of 65535 in a shown counter turns the whole text into dashes and marks the row bad.
    QTest::newRow("lost counter") << 100u << "1,65535,0,0,0,0" << "1111" << "-----" << true;
    // The same counter with the multiframe flag off is left out, so the text is a number and the
    // row is not bad.
    QTest::newRow("lost but not shown") << 100u << "1,65535,0,0,0,0" << "1011" << "5E-009" << false;
    // With the CRC-4 flag off, its three counters of 20480 are ignored and only the zero counters
    // count.
    QTest::newRow("crc off leaves crc out") << 10u << "0,0,0,20480,20480,20480" << "1110" << "0E+000" << false;
}

// Builds TTrunkValues from the comma list in the order sync, ssync, csync, crcsync, crctx, crcrx,
// and the four flags from the characters of the flag string.
void TstMonitoringWindows::coefficient()
{
    QFETCH(uint, seconds);
    QFETCH(QString, counters);
    QFETCH(QString, flags);
    QFETCH(QString, text);
    QFETCH(bool, bad);
    const QStringList c = counters.split(',');
    TTrunkValues v;
    v.seconds = seconds;
    v.sync = c[0].toInt();
    v.ssync = c[1].toInt();
    v.csync = c[2].toInt();
    v.crcsync = c[3].toInt();
    v.crctx = c[4].toInt();
    v.crcrx = c[5].toInt();
    const std::array<bool, 4> f{flags[0] == '1', flags[1] == '1', flags[2] == '1', flags[3] == '1'};
    // Starts false, so rows that expect false pass whether coefficientText clears the flag or
    // leaves it alone.
    bool isBad = false;
    QCOMPARE(TfCurrentStates::coefficientText(v, f, &isBad), text);
    QCOMPARE(isBad, bad);
}

// Row 0 is set up for trunk 2 with sync and multiframe shown and control and CRC-4 off; one data
// row for trunk 2 then fills its cells.
void TstMonitoringWindows::displayRefresh()
{
    TfCurrentStates w;
    w.rows[0].trunk = 2;
    w.rows[0].flags = {true, true, false, false};
    TCurrentStatesData d;
    TTrunkValues v;
    v.trunk = 2;
    v.seconds = 3725;
    v.sync = 65535;
    v.ssync = 3;
    v.crcrx = 4;
    d.rows << v;
    d.sourceName = QStringLiteral("второй тракт");
    // Hidden first so that the visible state afterwards can only come from UpdateStates.
    w.HideStates();
    QVERIFY(!w.statesVisible());
    w.UpdateStates(d);
    QVERIFY(w.statesVisible());
    QCOMPARE(w.Label2->text(), QStringLiteral("второй тракт"));
    const TfCurrentStates::Row &r = w.rows[0];
    QCOMPARE(r.cells[0]->text(), QStringLiteral("01:02:05"));
    // The sync value 65535 shows as "НЕТ", in red and bold.
    QCOMPARE(r.cells[1]->text(), QStringLiteral("НЕТ"));
    QVERIFY(r.cells[1]->styleSheet().contains("red"));
    QVERIFY(r.cells[1]->styleSheet().contains("bold"));
    QCOMPARE(r.cells[2]->text(), QStringLiteral("3"));
    QCOMPARE(r.cells[3]->text(), QStringLiteral("---"));   // control channel not shown
    for (int c = 4; c <= 6; ++c)
        QCOMPARE(r.cells[c]->text(), QStringLiteral("---"));   // CRC-4 off: all three
    // CRC-4 is off, so its cells show dashes in gray even though crcrx is 4.
    QVERIFY(r.cells[4]->styleSheet().contains("gray"));
    // The sync counter of 65535 in a shown column makes the coefficient dashes, as in the "lost
    // counter" data row.
    QCOMPARE(r.cells[7]->text(), QStringLiteral("-----"));
}

QTEST_MAIN(TstMonitoringWindows)
#include "tst_monitoringwindows.moc"
