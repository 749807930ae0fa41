// The alerts window's alarm and the current-states window's table texts.
#include "tests/testkit/linkfixture.h"

#include "common/messages.h"
#include "common/programfolder.h"
#include "database/database.h"
#include "database/tdm.h"
#include "database/journalmodel.h"
#include "database/tmdm.h"
#include "monitoring/tfalerts.h"
#include "monitoring/tfcurrentstates.h"

#include <QCheckBox>
#include <QLabel>
#include <QMutex>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <QScrollBar>

class TstMonitoringWindows : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void alarmWhileHiddenChecksAndShows();
    void alarmWhileVisibleAndUncheckedDoesNothing();
    void speedButtonStopsBeeping();
    void bandsShowJournalNewestFirst();
    void journalFollowsIncrementally();
    void messagesBeyondThePool();
    void timeText_data();
    void timeText();
    void coefficient_data();
    void coefficient();
    void displayRefresh();
    void lateReplyOfTheCrateLeftIsDropped();
    void windowCreatedAfterTheWorkerStartedGetsAlerts();
    void closedLineReportedOncePerOpening();
    void stylesSetOnlyWhenTheyChange();
    void browseHoldsBoundedRowsAsTheJournalGrows();
    void alertTextsAreNotCut();
    void enterOnAlertsClearKeepsTheList();
    void newestFirstWhateverTheClock();
    void deletedCrateOrNetworkLeavesTheAlerts();

private:
    QTemporaryDir m_dir;
};

void TstMonitoringWindows::init()
{
    common::setProgramFolder(m_dir.path());
}

void TstMonitoringWindows::windowCreatedAfterTheWorkerStartedGetsAlerts()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    const QByteArray sc = "{\"seed\":1,\"networks\":[{\"name\":\"N\",\"address\":\"127.0.0.2\",\"port\":0,"
                          "\"crates\":[{\"serial\":\"100001\",\"trunks\":[1]}]}]}";
    const QString err = f.startSim(sc);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    TKraitRow k;
    k.serial = "100001";
    k.ip = "127.0.0.2";
    k.port = f.sim.udpPort(0);
    f.addKrait(f.addNet("Сеть"), k);
    f.startThread(false);
    QTRY_VERIFY_WITH_TIMEOUT(f.thread->pollCount >= 2, 10000);

    // The window comes after the worker has been running for a while.
    TfAlerts w;
    w.attach({f.thread.get()});
    vdb::JournalModel journal;
    QCOMPARE(journal.open(f.dbFile()), QString());
    w.setJournal(&journal);
    w.beep = [] {};
    QVERIFY(!w.soundOn());
    QVERIFY(f.sim.command("silent 100001 on").startsWith("ok"));   // one no-answer alert
    QTRY_VERIFY_WITH_TIMEOUT(w.soundOn(), 10000);
    QVERIFY(w.isVisible());
    // Its journal shows the outage row once the worker has told it.
    QTRY_VERIFY_WITH_TIMEOUT(journal.rowCount() >= 1, 5000);
}

void TstMonitoringWindows::alarmWhileHiddenChecksAndShows()
{
    TfAlerts w;
    int beeps = 0;
    w.beep = [&] { ++beeps; };
    w.CheckBox1->setChecked(false);
    QVERIFY(!w.isVisible());
    w.Alert();
    QVERIFY(w.CheckBox1->isChecked());
    QVERIFY(w.isVisible());
    QVERIFY(w.soundOn());
    QVERIFY(w.SpeedButton1->isEnabled());
    QVERIFY(w.Label1->isVisible());
    w.Timer1Timer();
    w.Timer1Timer();
    QCOMPARE(beeps, 2);
    // Hiding does not stop the sound.
    w.Button2Click();
    QVERIFY(!w.isVisible());
    w.Timer1Timer();
    QCOMPARE(beeps, 3);
}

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
        QVERIFY(
            q.exec("insert into journal (eventdate,krait,trakt,syncevent,ssyncevent,csyncevent,crcsyncevent,"
                   "crctxevent,crcrxevent,syncvalue,ssyncvalue,csyncvalue,crcsyncvalue,crctxvalue,crcrxvalue,visible)"
                   " values (46000.5,1,2,0,-1,-1,-1,-1,0,7,0,0,0,0,9,1)"));
        QVERIFY(
            q.exec("insert into journal (eventdate,krait,trakt,syncevent,ssyncevent,csyncevent,crcsyncevent,"
                   "crctxevent,crcrxevent,syncvalue,ssyncvalue,csyncvalue,crcsyncvalue,crctxvalue,crcrxvalue,visible)"
                   " values (46001.5,1,4,1,-1,-1,-1,-1,-1,65535,0,0,0,0,0,1)"));
    }
    vdb::closeDatabase("bands");
    Tmdm mdm;
    QCOMPARE(mdm.open(file), QString());
    vdb::JournalModel journal;
    QCOMPARE(journal.open(file), QString());
    TfAlerts w;
    w.setJournal(&journal);
    auto *m = qobject_cast<monitoring::AlertBands *>(w.DBGrid1->model());
    QVERIFY(m);
    QCOMPARE(m->rowCount(), 2);   // two journal rows, one band each
    // Newest first: trunk 4 (lost), then trunk 2 (grew, CRC-4 receive errors 9).
    QCOMPARE(m->cellText(0, 0, 4), QStringLiteral("4"));
    QCOMPARE(m->cellText(0, 0, 2), QStringLiteral("Узел"));
    QCOMPARE(m->cellText(0, 0, 0), QStringLiteral("2025-12-10 12:00:00"));
    QCOMPARE(m->cellText(0, 1, 0), QStringLiteral("Потеря синхронизации"));
    QCOMPARE(m->cellText(0, 1, 1), QString());   // 65535 shows no value
    QCOMPARE(m->cellText(1, 0, 4), QStringLiteral("2"));
    QCOMPARE(m->cellText(1, 1, 1), QStringLiteral("7"));
    QCOMPARE(m->cellText(1, 2, 5), QStringLiteral("9"));
    QCOMPARE(m->cellText(1, 2, 4), QStringLiteral("Ошибки"));
    // Line 1 has three cells of two columns: the odd columns carry nothing of their own.
    for (int c : {1, 3, 5})
        QCOMPARE(m->cellText(0, 0, c), QString());
    QCOMPARE(m->cellText(2, 0, 0), QString());   // no third band
    // One band per view row, three lines high.
    QCOMPARE(w.DBGrid1->rowHeight(0), 3 * (w.fontMetrics().height() + 4));
    if (const QString dir = qEnvironmentVariable("VEL_SHOT_DIR"); !dir.isEmpty()) {
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.grab().save(dir + "/alerts-bands.png"));
    }
}

// The browse reads page by page and follows the journal incrementally: rows written
// later come in at the top, hidden rows go, and nothing is read twice.
void TstMonitoringWindows::journalFollowsIncrementally()
{
    const QString file = m_dir.filePath("follow.db");
    QVERIFY(vdb::createDatabase(file).isEmpty());
    QVERIFY(vdb::openDatabase("follow", file).isEmpty());
    QSqlDatabase db = QSqlDatabase::database("follow");
    auto insert = [&](int n, double date, bool visible) {
        QSqlQuery q(db);
        q.prepare("insert into journal (eventdate,krait,trakt,syncevent,syncvalue,visible) values (?,1,1,0,?,?)");
        q.addBindValue(date);
        q.addBindValue(n);
        q.addBindValue(visible ? 1 : 0);
        return q.exec();
    };
    const int rows = vdb::JournalModel::FirstPage + vdb::JournalModel::NextPage + 10;
    QVERIFY(db.transaction());
    for (int i = 0; i < rows; ++i)
        QVERIFY(insert(i, 46000.0 + (i / 3) / 1440.0, i % 5 != 4));   // equal dates in threes; every fifth hidden
    QVERIFY(db.commit());
    const int visible = rows - rows / 5;

    Tmdm mdm;
    QCOMPARE(mdm.open(file), QString());
    vdb::JournalModel journal;
    QCOMPARE(journal.open(file), QString());
    vdb::JournalModel *j = &journal;
    TfAlerts w;
    w.setJournal(j);
    QAbstractItemModel *bands = w.DBGrid1->model();
    QCOMPARE(j->rowCount(), int(vdb::JournalModel::FirstPage));
    QCOMPARE(bands->rowCount(), j->rowCount());
    while (bands->canFetchMore(QModelIndex()))
        bands->fetchMore(QModelIndex());
    QCOMPARE(j->rowCount(), visible);
    QCOMPARE(bands->rowCount(), visible);
    // Newest written first, every visible row once.
    QSet<qint64> ids;
    for (int r = 0; r < j->rowCount(); ++r) {
        ids.insert(j->value(r, "Id").toLongLong());
        if (r > 0)
            QVERIFY(j->value(r - 1, "Id").toLongLong() > j->value(r, "Id").toLongLong());
        QVERIFY(j->value(r, "SyncValue").toInt() % 5 != 4);
    }
    QCOMPARE(int(ids.size()), visible);

    // New rows: added at the top, no reset, the window's selection follows the newest.
    QSignalSpy resets(bands, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(bands, &QAbstractItemModel::rowsInserted);
    QVERIFY(insert(100000, 47000.0, true));
    QVERIFY(insert(100001, 47000.5, true));
    QVERIFY(insert(100002, 47001.0, false));
    w.JournalRowsAdded();
    w.JournalRowsAdded();   // a burst reads once
    QTRY_COMPARE(inserted.size(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 0);
    QCOMPARE(inserted.at(0).at(2).toInt(), 1);
    QCOMPARE(resets.size(), 0);
    QCOMPARE(j->rowCount(), visible + 2);
    QCOMPARE(j->value(0, "SyncValue").toInt(), 100001);
    QCOMPARE(j->value(1, "SyncValue").toInt(), 100000);
    QCOMPARE(j->fetchNew(), 0);   // nothing new: nothing read twice
    w.Timer1Timer();
    QCOMPARE(w.DBGrid1->selectionModel()->selectedRows().value(0).row(), 0);

    // "Очистить" hides every row: the browse is empty, later rows show again.
    QVERIFY(mdm.hideJournal());
    w.JournalChanged();
    QCOMPARE(bands->rowCount(), 0);
    QVERIFY(insert(100003, 47002.0, true));
    QCOMPARE(j->fetchNew(), 1);
    QCOMPARE(bands->rowCount(), 1);
    QCOMPARE(j->value(0, "SyncValue").toInt(), 100003);
    vdb::closeDatabase("follow");
}

// Posted boxes beyond the pool of 50: identical ones count on their box, others are
// listed in one further box; every box is put in front.
void TstMonitoringWindows::messagesBeyondThePool()
{
    const common::msg::Responder old = common::msg::setResponder({});
    auto postedBoxes = [] {
        QList<QMessageBox *> out;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<QMessageBox *>(w); b && b->property("postedBox").toBool() && b->isVisible())
                out << b;
        return out;
    };
    for (int i = 0; i < common::msg::maxPosted; ++i)
        common::msg::post(QStringLiteral("Сообщение %1").arg(i), QStringLiteral("Ошибка"), common::msg::Icon::Error);
    QTRY_COMPARE(common::msg::openPostedCount(), common::msg::maxPosted);
    for (int i = 0; i < 3; ++i)
        common::msg::post(QStringLiteral("Сообщение 7"), QStringLiteral("Ошибка"), common::msg::Icon::Error);
    common::msg::post(QStringLiteral("Данные записаны."), QString(), common::msg::Icon::Information);
    common::msg::post(QStringLiteral("Данные записаны."), QString(), common::msg::Icon::Information);
    common::msg::post(QStringLiteral("Сообщение 9"), QStringLiteral("Другое"), common::msg::Icon::Error);
    QTRY_COMPARE(postedBoxes().size(), common::msg::maxPosted + 1);
    QCOMPARE(common::msg::openPostedCount(), common::msg::maxPosted);
    QStringList texts;
    QMessageBox *further = nullptr;
    for (QMessageBox *b : postedBoxes()) {
        texts << b->text();
        QVERIFY(b->windowFlags() & Qt::WindowStaysOnTopHint);
        if (b->windowTitle() == QStringLiteral("Сообщения"))
            further = b;
    }
    QVERIFY(texts.contains(QStringLiteral("Сообщение 7\n\n(Повторений: 4)")));
    QVERIFY(texts.contains(QStringLiteral("Сообщение 8")));
    QVERIFY(further);
    QCOMPARE(further->text(), QStringLiteral("Данные записаны. (повторений: 2)\nДругое: Сообщение 9"));

    // A closed box frees its place for the next message (the summary box "Сообщения" is
    // not one of the places; the order of top-level windows is not fixed).
    for (QMessageBox *b : postedBoxes())
        if (b != further) {
            b->close();
            break;
        }
    QTRY_COMPARE(common::msg::openPostedCount(), common::msg::maxPosted - 1);
    common::msg::post(QStringLiteral("Новое"), QString(), common::msg::Icon::None);
    QTRY_COMPARE(common::msg::openPostedCount(), common::msg::maxPosted);
    for (QMessageBox *b : postedBoxes())
        b->close();
    QTRY_COMPARE(common::msg::openPostedCount(), 0);
    common::msg::setResponder(old);
}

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
    QTest::newRow("time 0") << 0u << "5,0,0,0,0,0"
                            << "1111"
                            << "0" << false;
    QTest::newRow("sum over time") << 100u << "4096,0,0,0,0,0"
                                   << "1111"
                                   << "2E-005" << false;
    QTest::newRow("rounds to next decade") << 1u << "2047990,0,0,0,0,0"
                                           << "1111"
                                           << "1E+000" << false;
    QTest::newRow("lost counter") << 100u << "1,65535,0,0,0,0"
                                  << "1111"
                                  << "-----" << true;
    QTest::newRow("lost but not shown") << 100u << "1,65535,0,0,0,0"
                                        << "1011"
                                        << "5E-009" << false;
    QTest::newRow("crc off leaves crc out") << 10u << "0,0,0,20480,20480,20480"
                                            << "1110"
                                            << "0E+000" << false;
}

void TstMonitoringWindows::coefficient()
{
    QFETCH(uint, seconds);
    QFETCH(QString, counters);
    QFETCH(QString, flags);
    QFETCH(QString, text);
    QFETCH(bool, bad);
    const QStringList c = counters.split(',');
    devicelink::TrunkValues v;
    v.seconds = seconds;
    v.sync = c[0].toInt();
    v.ssync = c[1].toInt();
    v.csync = c[2].toInt();
    v.crcsync = c[3].toInt();
    v.crctx = c[4].toInt();
    v.crcrx = c[5].toInt();
    const std::array<bool, 4> f{flags[0] == '1', flags[1] == '1', flags[2] == '1', flags[3] == '1'};
    bool isBad = false;
    QCOMPARE(TfCurrentStates::coefficientText(v, f, &isBad), text);
    QCOMPARE(isBad, bad);
}

void TstMonitoringWindows::displayRefresh()
{
    TfCurrentStates w;
    w.rows[0].trunk = 2;
    w.rows[0].flags = {true, true, false, false};
    devicelink::CurrentStatesData d;
    devicelink::TrunkValues v;
    v.trunk = 2;
    v.seconds = 3725;
    v.sync = 65535;
    v.ssync = 3;
    v.crcrx = 4;
    d.rows << v;
    d.sourceName = QStringLiteral("второй тракт");
    w.HideStates();
    QVERIFY(!w.statesVisible());
    w.UpdateStates(d);
    QVERIFY(w.statesVisible());
    QCOMPARE(w.Label2->text(), QStringLiteral("второй тракт"));
    const TfCurrentStates::Row &r = w.rows[0];
    QCOMPARE(r.cells[0]->text(), QStringLiteral("01:02:05"));
    QCOMPARE(r.cells[1]->text(), QStringLiteral("НЕТ"));
    QVERIFY(r.cells[1]->styleSheet().contains("red"));
    QVERIFY(r.cells[1]->styleSheet().contains("bold"));
    QCOMPARE(r.cells[2]->text(), QStringLiteral("3"));
    QCOMPARE(r.cells[3]->text(), QStringLiteral("---"));   // control channel not shown
    for (int c = 4; c <= 6; ++c)
        QCOMPARE(r.cells[c]->text(), QStringLiteral("---"));   // CRC-4 off: all three
    QVERIFY(r.cells[4]->styleSheet().contains("gray"));
    QCOMPARE(r.cells[7]->text(), QStringLiteral("-----"));
}

// The operator moves from a crate with three trunks to one with two while a poll of the
// first is on its way: its reply must not fill the second crate's table.
void TstMonitoringWindows::lateReplyOfTheCrateLeftIsDropped()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    const int net = f.addNet(QStringLiteral("Сеть"));
    TKraitRow a;
    a.serial = QStringLiteral("100001");
    a.used = {true, true, true, false, false};
    TKraitRow b;
    b.serial = QStringLiteral("100002");
    b.used = {false, true, false, false, true};
    f.addKrait(net, a);
    f.addKrait(net, b);
    Tdm dm;
    QCOMPARE(dm.open(f.dbFile()), QString());
    TfCurrentStates w;
    w.setData(&dm);
    w.show();
    QCOMPARE(w.rows[2].label->text(), QStringLiteral("Тракт 3"));
    w.RxDBGrid2->selectRow(1);
    QCOMPARE(w.windowTitle(), QStringLiteral("Текущее состояние устройства \"Пункт 100002\""));
    QCOMPARE(w.rows[0].label->text(), QStringLiteral("Тракт 2"));
    QCOMPARE(w.rows[1].label->text(), QStringLiteral("Тракт 5"));
    QCOMPARE(w.rows[2].label->text(), QString());

    auto states = [](const QString &serial, const QVector<int> &trunks) {
        devicelink::CurrentStatesData d;
        d.serial = serial;
        d.sourceName = serial;
        for (int n : trunks) {
            devicelink::TrunkValues v;
            v.trunk = n;
            v.seconds = 60u * uint(n);
            v.sync = n;
            d.rows << v;
        }
        return d;
    };
    w.UpdateStates(states(a.serial, {1, 2, 3}));   // late: the first crate's
    for (int r = 0; r < 5; ++r)
        for (const QLabel *c : w.rows[r].cells)
            QVERIFY2(c->text().isEmpty(), qPrintable(QString("row %1: %2").arg(r).arg(c->text())));
    QVERIFY(w.Label2->text() != a.serial);

    w.UpdateStates(states(b.serial, {2, 5}));
    QCOMPARE(w.Label2->text(), b.serial);
    QCOMPARE(w.rows[0].cells[0]->text(), QStringLiteral("00:02:00"));
    QCOMPARE(w.rows[1].cells[0]->text(), QStringLiteral("00:05:00"));
    QVERIFY(w.rows[2].cells[0]->text().isEmpty());
    w.close();
}

// The line is closed: showing the current states brings one "Не открыт канал управления!"
// box, and the window becoming active again (each such box closed over it does that)
// posts nothing more until the next opening.
void TstMonitoringWindows::closedLineReportedOncePerOpening()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    const int net = f.addNet(QStringLiteral("Сеть"));
    TKraitRow a;
    a.serial = QStringLiteral("100001");
    a.used = {true, false, true, false, false};
    TKraitRow b;
    b.serial = QStringLiteral("100002");
    f.addKrait(net, a);
    f.addKrait(net, b);
    // A serial port that does not exist: the line stays closed.
    f.startThread(true, m_dir.filePath("no-such-port"));
    QTRY_VERIFY_WITH_TIMEOUT(f.splashClosed > 0, 15000);
    QVERIFY(!f.thread->lineOpen());
    Tdm dm;
    QCOMPARE(dm.open(f.dbFile()), QString());
    TfCurrentStates w;
    w.setData(&dm);
    w.attach({f.thread.get()});
    QWidget other;
    other.show();
    auto closedBoxes = [&] { return int(f.boxTexts().count(QStringLiteral("Не открыт канал управления!"))); };
    const int before = closedBoxes();
    w.show();
    w.activateWindow();
    QTRY_VERIFY(w.isActiveWindow());
    QTRY_COMPARE(closedBoxes(), before + 1);
    for (int i = 0; i < 4; ++i) {
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());
        w.activateWindow();
        QTRY_VERIFY(w.isActiveWindow());
    }
    // Another crate chosen meanwhile is shown, but the closed line is not reported again.
    w.RxDBGrid2->selectRow(1);
    QCOMPARE(w.windowTitle(), QStringLiteral("Текущее состояние устройства \"Пункт 100002\""));
    QCOMPARE(w.rows[4].label->text(), QStringLiteral("Тракт 5"));
    QTest::qWait(400);
    QCOMPARE(closedBoxes(), before + 1);
    QCOMPARE(f.mode(), int(devicelink::Rq::Idle));   // the polling has ended
    // The next opening reports it again, once.
    w.hide();
    w.show();
    w.activateWindow();
    QTRY_COMPARE(closedBoxes(), before + 2);
    other.activateWindow();
    QTRY_VERIFY(other.isActiveWindow());
    w.activateWindow();
    QTRY_VERIFY(w.isActiveWindow());
    QTest::qWait(400);
    QCOMPARE(closedBoxes(), before + 2);
}

// Each update sets a cell's style sheet only when it changes: setting one polishes the
// label again, the bulk of the work of an update.
void TstMonitoringWindows::stylesSetOnlyWhenTheyChange()
{
    TfCurrentStates w;
    w.rows[0].trunk = 2;
    w.rows[0].flags = {true, true, false, true};
    devicelink::CurrentStatesData d;
    devicelink::TrunkValues v;
    v.trunk = 2;
    v.seconds = 3725;
    v.sync = 65535;
    v.ssync = 3;
    d.rows << v;
    d.sourceName = QStringLiteral("второй тракт");
    w.show();
    w.UpdateStates(d);

    struct Counter : QObject
    {
        QMap<QObject *, int> changes;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::StyleChange)
                ++changes[o];
            return false;
        }
    } counter;
    for (QLabel *c : w.rows[0].cells)
        c->installEventFilter(&counter);
    w.UpdateStates(d);
    QCOMPARE(counter.changes.size(), 0);   // the same states: no style set
    d.rows[0].sync = 5;                    // "НЕТ" in bold red becomes a plain number
    w.UpdateStates(d);
    QCOMPARE(w.rows[0].cells[1]->text(), QStringLiteral("5"));
    QVERIFY(!w.rows[0].cells[1]->styleSheet().contains("red"));
    QVERIFY(!w.rows[0].cells[7]->styleSheet().contains("red"));
    // The sync cell and "Кош" (no longer "-----"), nothing else.
    QCOMPARE(QSet<QObject *>(counter.changes.keyBegin(), counter.changes.keyEnd()),
             (QSet<QObject *>{w.rows[0].cells[1], w.rows[0].cells[7]}));
}

namespace {

// A journal of one crate in a database of its own, for the alerts window's tests.
struct JournalDb
{
    QString file, conn;
    JournalDb(const QString &path, const QString &name) : file(path), conn(name)
    {
        QVERIFY(vdb::createDatabase(file).isEmpty());
        QVERIFY(vdb::openDatabase(conn, file).isEmpty());
        QSqlQuery q(db());
        QVERIFY(q.exec("insert into nets (name) values ('N')"));
        QVERIFY(q.exec("insert into kraits (net, serno, name) values (1, '100001', 'Узел')"));
        QVERIFY(q.exec("insert into monitordata (krait) values (1)"));
    }
    ~JournalDb() { vdb::closeDatabase(conn); }
    QSqlDatabase db() const { return QSqlDatabase::database(conn); }
    // Rows with SyncValue from, from + 1, ...; one transaction.
    void write(int from, int count)
    {
        QSqlDatabase d = db();
        QVERIFY(d.transaction());
        QSqlQuery q(d);
        QVERIFY(q.prepare("insert into journal (eventdate,krait,trakt,syncevent,syncvalue) values (?,1,1,0,?)"));
        for (int i = from; i < from + count; ++i) {
            q.addBindValue(46000.0 + i / 86400.0);
            q.addBindValue(i);
            QVERIFY(q.exec());
        }
        QVERIFY(d.commit());
    }
};

}   // namespace

// The longest event names and a long crate name are shown whole: the event columns widen
// (the window with them, within its screen), with the text already there at opening and
// with a row that comes in later.
void TstMonitoringWindows::alertTextsAreNotCut()
{
    JournalDb jdb(m_dir.filePath("fit.db"), "fit");
    QSqlQuery q(jdb.db());
    // First a reset by the operator, later a restored synchronisation (the longest name).
    QVERIFY(q.exec("insert into journal (eventdate,krait,trakt,syncevent,ssyncevent,csyncevent,crcsyncevent,"
                   "crctxevent,crcrxevent,visible) values (46000.5,1,2,-1,5,-1,-1,-1,-1,1)"));
    Tmdm mdm;
    QCOMPARE(mdm.open(jdb.file), QString());
    vdb::JournalModel journal;
    QCOMPARE(journal.open(jdb.file), QString());
    TfAlerts w;
    w.beep = [] {};
    // A font in which the longest name is wider than the columns' 180 pixels of old and
    // the three columns still fit the test's screen.
    const int room = (w.screen()->availableGeometry().width() - 60) / 3 - 46 - 6;
    const QString longest = QStringLiteral("Восстановление синхронизации");
    QFont font = w.font();
    for (int px = 6; px < 30; ++px) {
        font.setPixelSize(px);
        if (QFontMetrics(font).horizontalAdvance(longest) > 180)
            break;
    }
    const QFontMetrics fm(font);
    QVERIFY(fm.horizontalAdvance(longest) > 180);
    QVERIFY(fm.horizontalAdvance(longest) <= room);
    w.setFont(font);
    w.setJournal(&journal);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *bands = qobject_cast<monitoring::AlertBands *>(w.DBGrid1->model());
    auto fits = [&](int band) {
        for (int l = 1; l < monitoring::AlertBands::Lines; ++l)
            for (int c = 0; c < monitoring::AlertBands::Columns; c += 2)
                if (w.Header1->columnWidth(c) < fm.horizontalAdvance(bands->cellText(band, l, c)) + 6)
                    return false;
        return true;
    };
    QCOMPARE(bands->cellText(0, 1, 2), QStringLiteral("Сброс счетчиков оператором"));
    QTRY_VERIFY(fits(0));
    // A longer name in a row that comes in later widens the columns again.
    QVERIFY(q.exec("insert into journal (eventdate,krait,trakt,syncevent,ssyncevent,csyncevent,crcsyncevent,"
                   "crctxevent,crcrxevent,visible) values (46001.5,1,3,-1,-1,-1,2,-1,-1,1)"));
    journal.fetchNew();
    QCOMPARE(bands->rowCount(), 2);
    QCOMPARE(bands->cellText(0, 2, 0), longest);
    QTRY_VERIFY(fits(0) && fits(1));
    QVERIFY(w.width() <= w.screen()->availableGeometry().width());

    // A window opened on a journal that holds it already.
    TfAlerts again;
    again.beep = [] {};
    again.setFont(font);
    again.setJournal(&journal);
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    for (int c = 0; c < monitoring::AlertBands::Columns; c += 2)
        QVERIFY(again.Header1->columnWidth(c) >= fm.horizontalAdvance(longest) + 6);
}

// "Очистить" asks first; Enter keeps the list (nothing reaches the worker), Yes posts
// the request (which, with the line closed, the worker answers with its message).
void TstMonitoringWindows::enterOnAlertsClearKeepsTheList()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    f.setMonitoring(false);
    f.startThread(true, f.folder() + QStringLiteral("/no-such-port"));
    QTRY_COMPARE_WITH_TIMEOUT(f.splashClosed, 1, 10000);
    QMutex lock;
    QStringList asked, posted;
    bool yes = false;
    common::msg::setResponder([&](const common::msg::Box &b) {
        QMutexLocker l(&lock);
        (b.posted ? posted : asked) << b.text;
        return yes ? common::msg::Answer::Yes : common::msg::enterAnswer(b);
    });
    TfAlerts w;
    w.beep = [] {};
    w.attach({f.thread.get()});
    w.Button1Click();
    QTest::qWait(600);
    {
        QMutexLocker l(&lock);
        QCOMPARE(asked, QStringList{"Очистить список событий в окне?"});
        QVERIFY(posted.isEmpty());
    }
    yes = true;
    w.Button1Click();
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 QMutexLocker l(&lock);
                                 return posted.contains("Не открыт канал управления!");
                             }()),
                             5000);
    common::msg::setResponder({});   // before the locals it reads go
}

// A trunk that flaps writes rows for days while the window is open: the browse holds a
// bounded number of them and reads older ones again as the grid scrolls down.
void TstMonitoringWindows::browseHoldsBoundedRowsAsTheJournalGrows()
{
    JournalDb jdb(m_dir.filePath("bounded.db"), "bounded");
    Tmdm mdm;
    QCOMPARE(mdm.open(jdb.file), QString());
    vdb::JournalModel journal;
    QCOMPARE(journal.open(jdb.file), QString());
    vdb::JournalModel *j = &journal;
    TfAlerts w;
    w.beep = [] {};
    w.setJournal(j);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const int kept = vdb::JournalModel::KeptRows;
    const int total = 3 * kept;
    int written = 0;
    for (; written < total; written += 500) {
        jdb.write(written, 500);
        w.JournalRowsAdded();
        QTRY_COMPARE(j->value(0, "SyncValue").toInt(), written + 499);
        QVERIFY2(j->rowCount() <= kept, qPrintable(QString::number(j->rowCount())));
    }
    QCOMPARE(j->rowCount(), kept);
    // Newest first, no gap: the rows held are the newest ones.
    for (int r = 0; r < j->rowCount(); ++r)
        QCOMPARE(j->value(r, "SyncValue").toInt(), total - 1 - r);

    // Scrolled down, every row is there once, read from the database.
    w.CheckBox1->setChecked(false);   // the grid stays where the operator puts it
    QAbstractItemModel *bands = w.DBGrid1->model();
    while (bands->canFetchMore(QModelIndex()))
        bands->fetchMore(QModelIndex());
    QCOMPARE(j->rowCount(), total);
    for (int r = 0; r < total; r += 997)
        QCOMPARE(j->value(r, "SyncValue").toInt(), total - 1 - r);
    QCOMPARE(j->value(total - 1, "SyncValue").toInt(), 0);
    // Rows the grid shows are kept while new ones come in.
    w.DBGrid1->scrollToBottom();
    QCoreApplication::processEvents();
    jdb.write(written, 10);
    written += 10;
    w.JournalRowsAdded();
    QTRY_COMPARE(j->value(0, "SyncValue").toInt(), written - 1);
    QCOMPARE(j->rowCount(), total + 10);
    // Back at the top, the next rows let the old ones go again.
    w.DBGrid1->scrollToTop();
    QCoreApplication::processEvents();
    jdb.write(written, 10);
    written += 10;
    w.JournalRowsAdded();
    QTRY_COMPARE(j->value(0, "SyncValue").toInt(), written - 1);
    QCOMPARE(j->rowCount(), kept);
    QVERIFY(bands->canFetchMore(QModelIndex()));
}

// The machine's clock goes back (set back by hand, or the autumn change of time): the
// rows written after it carry earlier times, yet they are the newest events, first in
// the live browse and after a reload alike, and the once-a-second selection is on them.
void TstMonitoringWindows::newestFirstWhateverTheClock()
{
    JournalDb jdb(m_dir.filePath("clock.db"), "clock");
    Tmdm mdm;
    QCOMPARE(mdm.open(jdb.file), QString());
    vdb::JournalModel journal;
    QCOMPARE(journal.open(jdb.file), QString());
    const QDateTime t0(QDate(2026, 10, 25), QTime(3, 50));
    QVERIFY(mdm.insertStartRow(1, 1, t0));
    QVERIFY(mdm.insertEventRow(1, 2, {0, -1, -1, -1, -1, -1}, {1, 0, 0, 0, 0, 0}, t0.addSecs(300)));
    TfAlerts w;
    w.beep = [] {};
    w.setJournal(&journal);
    journal.refreshAll();
    auto *bands = qobject_cast<monitoring::AlertBands *>(w.DBGrid1->model());
    QVERIFY(bands);
    auto trunks = [&] {
        QStringList out;
        for (int r = 0; r < bands->rowCount(); ++r)
            out << bands->cellText(r, 0, 4);
        return out.join(',');
    };
    QCOMPARE(trunks(), QStringLiteral("2,1"));
    // An hour back: 03:00 again.
    QVERIFY(mdm.insertEventRow(1, 3, {0, -1, -1, -1, -1, -1}, {2, 0, 0, 0, 0, 0}, t0.addSecs(-3000)));
    QVERIFY(mdm.insertEventRow(1, 4, {1, -1, -1, -1, -1, -1}, {0, 0, 0, 0, 0, 0}, t0.addSecs(-2990)));
    w.JournalRowsAdded();
    QTRY_COMPARE(trunks(), QStringLiteral("4,3,2,1"));
    w.Timer1Timer();
    QCOMPARE(w.DBGrid1->selectionModel()->selectedRows().value(0).row(), 0);
    QCOMPARE(bands->cellText(0, 0, 0), QStringLiteral("2026-10-25 03:00:10"));
    journal.refreshAll();
    QCOMPARE(trunks(), QStringLiteral("4,3,2,1"));
    // Pages after the first keep that order.
    QVERIFY(mdm.insertEventRow(1, 5, {0, -1, -1, -1, -1, -1}, {3, 0, 0, 0, 0, 0}, t0.addSecs(-7200)));
    w.JournalRowsAdded();
    QTRY_COMPARE(trunks(), QStringLiteral("5,4,3,2,1"));
}

// Deleting a crate (with its journal rows) or a network (whose crates' rows stay for the
// statistics) takes them out of the alerts window at once, names and rows.
void TstMonitoringWindows::deletedCrateOrNetworkLeavesTheAlerts()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    const int n1 = f.addNet(QStringLiteral("Север"));
    const int n2 = f.addNet(QStringLiteral("Юг"));
    TKraitRow a, b, c;
    a.serial = QStringLiteral("100001");
    b.serial = QStringLiteral("100002");
    c.serial = QStringLiteral("100003");
    const int ka = f.addKrait(n1, a), kb = f.addKrait(n1, b), kc = f.addKrait(n2, c);
    Tmdm mdm;
    QCOMPARE(mdm.open(f.dbFile()), QString());
    vdb::JournalModel journal;
    QCOMPARE(journal.open(f.dbFile()), QString());
    const QDateTime t0(QDate(2026, 12, 14), QTime(9, 0));
    for (int k : {ka, kb, kc})
        QVERIFY(mdm.insertStartRow(k, 1, t0));
    Tdm dm;
    QCOMPARE(dm.open(f.dbFile()), QString());
    dm.setJournalModel(&journal);
    TfAlerts w;
    w.beep = [] {};
    w.setJournal(&journal);
    journal.refreshAll();
    auto *bands = qobject_cast<monitoring::AlertBands *>(w.DBGrid1->model());
    auto names = [&] {
        QStringList out;
        for (int r = 0; r < bands->rowCount(); ++r)
            out << bands->cellText(r, 0, 2);
        return out.join(',');
    };
    QCOMPARE(names(), QStringLiteral("Пункт 100003,Пункт 100002,Пункт 100001"));
    common::msg::setResponder([](const common::msg::Box &) { return common::msg::Answer::Yes; });

    QVERIFY(dm.locateNet(n1));
    QVERIFY(dm.locateKrait(ka));
    QVERIFY(dm.deleteKrait());
    QCOMPARE(names(), QStringLiteral("Пункт 100003,Пункт 100002"));
    QVERIFY(dm.locateNet(n2));
    QVERIFY(dm.deleteNet());
    QCOMPARE(names(), QStringLiteral("Пункт 100002"));
    // The network's rows are still in the journal, for the statistics.
    QCOMPARE(f.scalar("select count(*) from journal where krait=?", {kc}).toInt(), 1);
}

QTEST_MAIN(TstMonitoringWindows)
#include "tst_monitoringwindows.moc"
