/*
 * GUI tests for the channel-matrix window (TfFlowMatrix) and its link-setup dialog (TfLinkSetup),
 * run against a throw-away database and a recorder of message boxes. Each test builds a crate in
 * the database, opens the window for it, and edits the matrix either through grid text commits or
 * directly through the MatrixModel. It then checks the model's planned and used counts, the boxes
 * shown, and what closing writes to Briges, Commutator and MatrixState. The grid's row and column
 * r stand for device deviceAt(r); row and column 0 are headers. ChannelRef is zero-based {device,
 * kit, channel}, where device 16 is trunk 1, 17 is trunk 2 and 18 is trunk 3.
 */
#include "config/matrixcrate.h"
#include "config/matriximage.h"
#include "config/tfflowmatrix.h"
#include "config/tflinksetup.h"
#include "database/matrixstore.h"
#include "tests/testkit/dbfixture.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QSqlQuery>
#include <QProgressBar>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

using namespace matrix;
using common::msg::Answer;

namespace {
// Shown when a planned count is set below the connections already made for that pair; several
// tests compare against it.
const QString lessMessage = QStringLiteral("Нельзя вводить значение меньше,\r\nчем количество назначенных связей!");
// Shown by the link-setup dialog when a kit that needs signalling meets a trunk carrying data in
// time slot 16.
const QString signallingMessage = QStringLiteral(
    "В тракте отключена линейная сигнализация (16КИ),\r\nА интерфейс этого комплекта ее требует.\r\nТакая коммутация "
    "невозможна!");
}   // namespace

// Each private slot runs with a fresh database folder, box recorder and window, because init and
// cleanup rebuild all three around every test function and data row.
class TstMatrixWindows : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void openingShowsDevicesInOrder();
    void openingDropsConnectionsOfShrunkKits();
    void plannedCountRefusals_data();
    void plannedCountRefusals();
    void plannedCountInsideOneDevice();
    void automaticAssignment();
    void clearing();
    void completenessMovesMatrixState();
    void failedSaveKeepsTheWindowAndEdits();
    void writeHandsImageAndText();
    void typedCountIsStored();
    void overPlannedCountCanBeLowered_data();
    void overPlannedCountCanBeLowered();
    void channelsSharingAPointDropped_data();
    void channelsSharingAPointDropped();
    void ellipsisNeedsAPlannedCount();
    void cellColours();
    void linkSetupTrunkCells();
    void linkSetupStatus_data();
    void linkSetupStatus();
    void linkSetupKitThenChannel();
    void linkSetupRefusals_data();
    void linkSetupRefusals();
    void linkSetupAllAssigned();

private:
    // Slot 1: СЛ-4 (4 kits of one channel, no signalling); slot 3: АК-8 (8 kits needing
    // signalling); trunk 1 without data in slot 16 and the control channel in slot 5;
    // trunk 2 with data in slot 16; trunk 4 in use as the reserve of trunk 2.
    int standardCrate();
    // Opens the window for the crate and checks that it became visible; tests call it again after
    // FormClose to reload from the database.
    void open(int krait);

    // Test database folder: owns the connection, the crate-building helpers and the SQL helpers
    // exec/value.
    std::unique_ptr<dbfixture::Folder> m_f;
    // Records every message box (text and caption) and supplies the reply. Enter takes the default
    // reply, and answer() sets an explicit one.
    std::unique_ptr<dbfixture::Boxes> m_boxes;
    // The window under test. It is recreated for every test so no model state carries over.
    std::unique_ptr<TfFlowMatrix> m_w;
};

// Builds the fixtures in dependency order: the window needs the folder's connection name before
// any crate is opened.
void TstMatrixWindows::init()
{
    m_f = std::make_unique<dbfixture::Folder>();
    // Stops the test function at once if the database folder could not be prepared, instead of
    // failing later on confusing SQL errors.
    QVERIFY2(m_f->error.isEmpty(), qPrintable(m_f->error));
    m_boxes = std::make_unique<dbfixture::Boxes>();
    m_w = std::make_unique<TfFlowMatrix>();
    m_w->setConnectionName(m_f->connection);
}

// Destroys in reverse order of creation, so the window, which uses the folder's connection by
// name, goes before the folder.
void TstMatrixWindows::cleanup()
{
    m_w.reset();
    m_boxes.reset();
    m_f.reset();
}

// Returns the new crate's Krait key. The boards and trunks here give the visible device list {0,
// 2, 16, 17} that most tests index by.
int TstMatrixWindows::standardCrate()
{
    const int k = m_f->addCrate(QStringLiteral("100001"), QStringLiteral("Узел"));
    m_f->board(k, 1, 5, 6);
    // Signalling is switched off in ComplTypes, the type table, so it applies to every kit of type
    // 6 in this database, not only this crate's.
    m_f->exec(QStringLiteral("update ComplTypes set Signalling=0 where Type=6"));
    m_f->board(k, 3, 1, 1);
    // Trunk 1: no data in slot 16, and control channel in time slot 5. Both are excluded from its
    // free time slots, leaving 29.
    m_f->trunk(k, 1, false, 5);
    m_f->trunk(k, 2, true);
    // Trunk 4 is added, but Res2=4 on the crate makes it the reserve of trunk 2, so it never
    // appears among the visible devices.
    m_f->trunk(k, 4, false, 0, 0);
    m_f->exec(QStringLiteral("update Kraits set Res2=4 where Krait=?"), {k});
    return k;
}

void TstMatrixWindows::open(int krait)
{
    m_w->openForKrait(krait);
    QVERIFY(m_w->isVisible());
}

// Checks the visible order: boards before trunks, slot order within each, and the reserve trunk
// left out. Also checks that opening an untouched crate shows no box.
void TstMatrixWindows::openingShowsDevicesInOrder()
{
    const int k = standardCrate();
    open(k);
    QCOMPARE(m_w->visible(), (QVector<int>{0, 2, 16, 17}));
    QCOMPARE(m_w->windowTitle(), QStringLiteral("Матрица каналов - Узел"));
    // Four visible devices plus the header row give five rows.
    QCOMPARE(m_w->DrawGrid1->model()->rowCount(), 5);
    QCOMPARE(m_w->DrawGrid1->model()->index(0, 1).data().toString(), QStringLiteral("СЛ-4 1"));
    QCOMPARE(m_w->DrawGrid1->model()->index(2, 0).data().toString(), QStringLiteral("АК-8 3"));
    QCOMPARE(m_w->DrawGrid1->model()->index(0, 3).data().toString(), QStringLiteral("Тракт 1"));
    QCOMPARE(m_w->DrawGrid1->model()->index(0, 4).data().toString(), QStringLiteral("Тракт 2"));
    QCOMPARE(m_w->ProgressBar1->value(), 0);
    QVERIFY(m_boxes->boxes.isEmpty());
}

// Connections whose kits lost their type are removed when the window loads, and the plans are cut
// to what survives.
void TstMatrixWindows::openingDropsConnectionsOfShrunkKits()
{
    const int k = standardCrate();
    open(k);
    MatrixModel &m = m_w->model();
    // Row 1 is slot 1 (device 0) and column 3 is trunk 1 (device 16): plan three channels between
    // them before connecting.
    m_w->DrawGrid1SetEditText(1, 3, QStringLiteral("3"));
    QVERIFY(m.connect({0, 0, 0}, {16, 0, 0}));
    QVERIFY(m.connect({0, 1, 0}, {16, 0, 1}));
    QVERIFY(m.connect({0, 2, 0}, {16, 0, 2}));
    // Closing saves the three connections, so the next open reads them back from the database.
    m_w->FormClose();
    // Kits 2 and 3 of slot 1 lose their type: their channels can no longer be switched.
    m_f->exec(QStringLiteral("update Complects set Type=0 where Krait=? and Board=1 and Complect in (2, 3)"), {k});
    open(k);
    QCOMPARE(m_boxes->last(), QStringLiteral("Из матрицы удалено 2 связей."));
    QCOMPARE(m_boxes->lastCaption(), QStringLiteral("Предупреждение."));
    // Only kit 1's connection survives (3 − 2 dropped), and the planned count is lowered to 1 in
    // both directions to match.
    QCOMPARE(m.used(0, 16), 1);
    QCOMPARE(m.planned(0, 16), 1);
    QCOMPARE(m.planned(16, 0), 1);
}

// Each row edits one grid cell after the shared setup in plannedCountRefusals. A refused edit must
// leave the planned count unchanged in both directions.
void TstMatrixWindows::plannedCountRefusals_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");   // empty: accepted
    QTest::addColumn<int>("planned");       // afterwards
    // Slot 1 (4 channels) already plans 1 to trunk 2, so 3 are free; trunk 1 has 29.
    QTest::newRow("too many for the row device") << 1 << 3 << "5"
                                                 << "В устройстве СЛ-4 1 осталось 3 свободных каналов" << 0;
    // Row 3 / column 1 is the mirror cell of trunk 1 against slot 1, and is checked against the
    // same slot-1 limit.
    QTest::newRow("too many for the column device") << 3 << 1 << "4"
                                                    << "В устройстве СЛ-4 1 осталось 3 свободных каналов" << 0;
    QTest::newRow("exactly the free channels") << 1 << 3 << "3"
                                               << "" << 3;
    // A blank text is accepted as zero, not refused as a bad number.
    QTest::newRow("empty is zero") << 1 << 3 << " "
                                   << "" << 0;
    // Eleven digits overflow an int, so the text is refused as a bad number rather than clipped.
    QTest::newRow("not a number") << 1 << 3 << "99999999999"
                                  << "Неверное число!" << 0;
    // Slot 1 to trunk 2 already has one connection, made by autoConnect in the setup, so planning
    // 0 is refused and the plan stays at 1.
    QTest::newRow("below the connections made") << 1 << 4 << "0" << lessMessage << 1;
    QTest::newRow("the same as the connections made") << 1 << 4 << "1"
                                                      << "" << 1;
    // Slot 3 against itself: all eight channels are planned to trunk 1 in the setup, so even a
    // pair inside the device is refused.
    QTest::newRow("device with nothing free") << 2 << 2 << "5"
                                              << "В устройстве АК-8 3Все каналы заняты!" << 0;
}

void TstMatrixWindows::plannedCountRefusals()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(int, planned);
    const int k = standardCrate();
    open(k);
    MatrixModel &m = m_w->model();
    // Plans and connects one channel between slot 1 and trunk 2. This makes the "below the
    // connections made" rows meaningful and leaves 3 of slot 1's 4 channels free.
    QVERIFY(m_w->DrawGrid1SetEditText(1, 4, QStringLiteral("1")));
    QVERIFY(m.autoConnect(0, 17));
    // Slot 3's eight channels all planned to trunk 1.
    QVERIFY(m_w->DrawGrid1SetEditText(2, 3, QStringLiteral("8")));
    // Clears earlier boxes so last() is empty unless this edit itself shows one.
    m_boxes->clear();
    const bool ok = m_w->DrawGrid1SetEditText(row, column, text);
    // The window's result must agree with the box: true exactly when no message was expected.
    QCOMPARE(ok, message.isEmpty());
    QCOMPARE(m_boxes->last(), message);
    const int a = m_w->deviceAt(row), b = m_w->deviceAt(column);
    QCOMPARE(m.planned(a, b), planned);
    QCOMPARE(m.planned(b, a), planned);
}

// A pair inside one device uses two of its channels. Planning 5 pairs needs 10 of slot 3's 8
// channels and is refused, while 4 pairs use exactly 8.
void TstMatrixWindows::plannedCountInsideOneDevice()
{
    const int k = standardCrate();
    open(k);
    MatrixModel &m = m_w->model();
    // Slot 3 has 8 channels: at most 4 pairs inside it.
    QCOMPARE(m_w->DrawGrid1SetEditText(2, 2, QStringLiteral("5")), false);
    QCOMPARE(m_boxes->last(), QStringLiteral("В устройстве АК-8 3 осталось 8 свободных каналов"));
    QVERIFY(m_w->DrawGrid1SetEditText(2, 2, QStringLiteral("4")));
    // plannedSum counts the device's channels taken by plans: 4 internal pairs × 2 = 8.
    QCOMPARE(m.plannedSum(2), 8);
    QVERIFY(m.autoConnect(2, 2));
    QVERIFY(m.autoConnect(2, 2));
    QVERIFY(m.autoConnect(2, 2));
    // Three pairs made: a plan of two pairs would leave one pair unplanned.
    QVERIFY(!m_w->DrawGrid1SetEditText(2, 2, QStringLiteral("2")));
    QCOMPARE(m_boxes->last(), lessMessage);
    QVERIFY(m_w->DrawGrid1SetEditText(2, 2, QStringLiteral("3")));
    QCOMPARE(m.planned(2, 2), 3);
}

// Runs the automatic assignment through its toolbar button. It needs an explicit Yes, fills time
// slots in order and reports pairs it cannot connect.
void TstMatrixWindows::automaticAssignment()
{
    const int k = standardCrate();
    open(k);
    MatrixModel &m = m_w->model();
    // These three plans total 7 connections. Slot 3 needs signalling and trunk 2 carries data in
    // slot 16, so its 3 connections to trunk 2 cannot be made.
    QVERIFY(m_w->DrawGrid1SetEditText(1, 3, QStringLiteral("2")));   // slot 1 - trunk 1
    QVERIFY(m_w->DrawGrid1SetEditText(2, 4, QStringLiteral("3")));   // slot 3 (signalling) - trunk 2 (data in 16)
    QVERIFY(m_w->DrawGrid1SetEditText(2, 3, QStringLiteral("2")));   // slot 3 - trunk 1
    // Enter takes the default reply, which must not start the assignment: nothing is connected
    // afterwards.
    m_boxes->pressEnter();
    m_w->SpeedButton1Click();
    QCOMPARE(m.used(0, 16), 0);
    m_boxes->answer(Answer::Yes);
    m_boxes->clear();
    m_w->SpeedButton1Click();
    // Two boxes: the confirmation question, then the warning counting the 3 unmade connections.
    QCOMPARE(m_boxes->boxes.size(), 2);
    QCOMPARE(m_boxes->boxes[0].text, QStringLiteral("Назначить связи автоматически?"));
    QCOMPARE(m_boxes->boxes[0].caption, QStringLiteral("Авторасстановка"));
    QCOMPARE(m_boxes->last(), QStringLiteral("Не скоммутировано 3 связей."));
    QCOMPARE(m_boxes->lastCaption(), QStringLiteral("Предупреждение"));
    QCOMPARE(m.used(0, 16), 2);
    QCOMPARE(m.used(2, 17), 0);
    QCOMPARE(m.used(2, 16), 2);
    // The first free time slots, skipping nothing below 5: slots 1..4 in order.
    QCOMPARE(m.channel({16, 0, 0}).link(), (ChannelRef{0, 0, 0}));
    QCOMPARE(m.channel({16, 0, 3}).link(), (ChannelRef{2, 1, 0}));
    // A second run changes nothing and reports the same.
    m_boxes->clear();
    // A repeat run finds the made connections already in place and reports only the same 3 unmade
    // ones.
    m_w->SpeedButton1Click();
    QCOMPARE(m_boxes->last(), QStringLiteral("Не скоммутировано 3 связей."));
    QCOMPARE(m.used(2, 16), 2);
}

// Clearing needs an explicit Yes. It empties both the plans and the connections, but only in
// memory until the window closes.
void TstMatrixWindows::clearing()
{
    const int k = standardCrate();
    open(k);
    MatrixModel &m = m_w->model();
    QVERIFY(m_w->DrawGrid1SetEditText(1, 3, QStringLiteral("2")));
    QVERIFY(m.autoConnect(0, 16));
    // Enter alone does not confirm the clear, so the one connection stays.
    m_boxes->pressEnter();
    m_w->SpeedButton2Click();
    QCOMPARE(m.used(0, 16), 1);
    m_boxes->answer(Answer::Yes);
    m_w->SpeedButton2Click();
    QCOMPARE(m_boxes->last(), QStringLiteral("Очистить матрицу каналов?"));
    QCOMPARE(m.used(0, 16), 0);
    QCOMPARE(m.planned(0, 16), 0);
    // Nothing reaches the database before closing.
    QCOMPARE(m_f->value(QStringLiteral("select count(*) from Briges")).toInt(), 0);
}

// MatrixState on the crate: 0 while any plan is unmet, 1 once every plan is met, and 2 (written)
// is kept only while the saved matrix stays the same.
void TstMatrixWindows::completenessMovesMatrixState()
{
    const int k = standardCrate();
    // Reads the crate's MatrixState fresh from the database after each close.
    auto state = [&] {
        return m_f->value(QStringLiteral("select MatrixState from Kraits where Krait=?"), {k}).toInt();
    };
    open(k);
    MatrixModel &m = m_w->model();
    // Trunk 1 against slot 3 planned at 4, but only 3 connections made, so the matrix is
    // incomplete.
    QVERIFY(m_w->DrawGrid1SetEditText(3, 2, QStringLiteral("4")));   // trunk 1 - slot 3
    for (int i = 0; i < 3; ++i)
        QVERIFY(m.autoConnect(16, 2));
    QVERIFY(m_w->FormClose());
    QVERIFY(!m_w->isVisible());
    QCOMPARE(state(), 0);
    // The tables are saved all the same: the pair both ways, the connections at both ends.
    QCOMPARE(m_f->value(QStringLiteral("select count(*) from Briges where Krait=? and ChannelCount=4"), {k}).toInt(),
             2);
    QCOMPARE(m_f->value(QStringLiteral("select count(*) from Commutator where Krait=?"), {k}).toInt(), 6);
    // Own Device/Complect/Channel are stored 1-based and the Link columns 0-based. This row is
    // trunk 2's end? No: device 17 is trunk 1 as device 16 + 1, time slot 1, linked to slot 3
    // (device 2) kit 1 channel 1.
    QCOMPARE(m_f->value(QStringLiteral("select count(*) from Commutator where Krait=? and Device=17 and Complect=1 "
                                       "and Channel=1 and DeviceLink=2 and ComplLink=0 and ChannelLink=0"),
                        {k})
                 .toInt(),
             1);

    open(k);
    // Reopening reads back the 3 connections and the plan of 4; a fourth connection completes it.
    QCOMPARE(m.used(16, 2), 3);
    QCOMPARE(m.planned(2, 16), 4);
    QVERIFY(m.autoConnect(16, 2));
    QVERIFY(m_w->FormClose());
    QCOMPARE(state(), 1);

    // A written matrix (2) stays written while the saved matrix does not change: opening
    // and closing, even after edits that were undone, keeps it.
    m_f->exec(QStringLiteral("update Kraits set MatrixState=2 where Krait=?"), {k});
    open(k);
    QVERIFY(m_w->FormClose());
    QCOMPARE(state(), 2);
    open(k);
    // Raising and lowering back to zero leaves the saved matrix as it was, so state 2 is kept.
    QVERIFY(m_w->DrawGrid1SetEditText(1, 3, QStringLiteral("1")));
    QVERIFY(m_w->DrawGrid1SetEditText(1, 3, QStringLiteral("0")));
    QVERIFY(m_w->FormClose());
    QCOMPARE(state(), 2);
    // A change after the write: complete gives 1.
    open(k);
    QVERIFY(m_w->DrawGrid1SetEditText(1, 3, QStringLiteral("1")));
    QVERIFY(m.autoConnect(0, 16));
    QVERIFY(m_w->FormClose());
    QCOMPARE(state(), 1);
    // Written again, then cleared: the crate no longer holds what the database does, and
    // nothing is planned: 0.
    m_f->exec(QStringLiteral("update Kraits set MatrixState=2 where Krait=?"), {k});
    open(k);
    // The clear is confirmed so the Commutator rows go on close, and with nothing planned the
    // state falls to 0.
    m_boxes->answer(Answer::Yes);
    m_w->SpeedButton2Click();
    QVERIFY(m_w->FormClose());
    QCOMPARE(state(), 0);
    QCOMPARE(m_f->value(QStringLiteral("select count(*) from Commutator where Krait=?"), {k}).toInt(), 0);
    // An incomplete change of a complete matrix: 0.
    open(k);
    QVERIFY(m_w->DrawGrid1SetEditText(1, 3, QStringLiteral("2")));
    QVERIFY(m.autoConnect(0, 16));
    QVERIFY(m.autoConnect(0, 16));
    QVERIFY(m_w->FormClose());
    QCOMPARE(state(), 1);
    open(k);
    // Removing one of two required connections from a complete matrix makes it incomplete again:
    // state 0.
    m.disconnect({16, 0, 0});
    QVERIFY(m_w->FormClose());
    QCOMPARE(state(), 0);
}

// A save that fails on a locked database keeps the window open and the edits in memory. It also
// blocks sending to the crate, and later succeeds once the lock is gone.
void TstMatrixWindows::failedSaveKeepsTheWindowAndEdits()
{
    const int k = standardCrate();
    int posts = 0;
    devicelink::WindowLink counter;
    // The post hook always returns true; posts counts attempts, so 0 later proves no write was
    // sent.
    counter.post = [&](const devicelink::Request &) { return ++posts > 0; };
    m_w->attach(counter);
    open(k);
    MatrixModel &m = m_w->model();
    QVERIFY(m_w->DrawGrid1SetEditText(1, 3, QStringLiteral("2")));
    QVERIFY(m.autoConnect(0, 16));
    // Sets a 200 ms wait on a locked database so the failed save returns quickly instead of
    // hanging.
    m_f->exec(QStringLiteral("pragma busy_timeout=200"));
    {
        // Another program holds the database's write lock beyond the wait.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        other.setDatabaseName(vdb::databaseFile());
        QVERIFY(other.open());
        // BEGIN IMMEDIATE takes SQLite's reserved write lock on the second connection and keeps it
        // until the rollback.
        QVERIFY(QSqlQuery(other).exec(QStringLiteral("begin immediate")));
        m_boxes->clear();
        // Both the refused close and the kept edits are checked: plan 2, one connection made.
        QVERIFY(!m_w->FormClose());
        QVERIFY(m_w->isVisible());
        QCOMPARE(m_boxes->boxes.size(), 1);
        QVERIFY2(m_boxes->last().startsWith(QStringLiteral("Матрица каналов не сохранена")),
                 qPrintable(m_boxes->last()));
        QCOMPARE(m.planned(0, 16), 2);
        QCOMPARE(m.used(0, 16), 1);
        // Closing by the window's own close button: refused the same way.
        m_boxes->clear();
        QVERIFY(!m_w->close());
        QVERIFY(m_w->isVisible());
        // A write is not sent either: the crate gets only what was saved.
        m_boxes->clear();
        // The write to the crate saves first, and with the save failing it must stop before
        // posting.
        m_w->Button1Click();
        QCOMPARE(posts, 0);
        QVERIFY2(m_boxes->last().startsWith(QStringLiteral("Матрица каналов не сохранена")),
                 qPrintable(m_boxes->last()));
        QSqlQuery(other).exec(QStringLiteral("rollback"));
        other.close();
    }
    // Removed only after the scope ends, because Qt warns about removing a connection while a
    // QSqlDatabase handle to it still exists.
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    // With the lock free the same edits are saved.
    QVERIFY(m_w->FormClose());
    QVERIFY(!m_w->isVisible());
    QCOMPARE(m_f->value(QStringLiteral("select count(*) from Commutator where Krait=?"), {k}).toInt(), 2);
}

// Writing needs a Yes. It saves first, posts one matrix image to the crate's serial, dumps the
// image as text, and disables the window until the matrix transfer reports it is enabled again.
void TstMatrixWindows::writeHandsImageAndText()
{
    const int k = m_f->addCrate(QStringLiteral("100007"), QStringLiteral("Запись"));
    m_f->board(k, 3, 2, 2);
    m_f->trunk(k, 1);
    QString serial;
    QByteArray sent;
    int posts = 0;
    // Records the transfer kind only when the request is a file send to address 0; any other
    // request leaves None and fails the check.
    auto kind = devicelink::TransferKind::None;   // request 9 to address 0: its transfer kind
    devicelink::WindowLink recorder;
    recorder.post = [&](const devicelink::Request &r) {
        serial = r.targetSerial;
        sent = r.image;
        kind = r.code == devicelink::Rq::SendFile && r.address == 0 ? r.kind : devicelink::TransferKind::None;
        ++posts;
        return true;
    };
    m_w->attach(recorder);
    open(k);
    QVERIFY(m_w->model().connect({2, 1, 0}, {16, 0, 4}));   // slot 3 kit 2 - trunk 1 slot 5
    // Enter does not confirm the write: nothing is posted and no text dump is created.
    m_boxes->pressEnter();
    m_w->Button1Click();
    QCOMPARE(m_boxes->last(), QStringLiteral("Записать матрицу каналов в аппаратуру?"));
    QCOMPARE(m_boxes->lastCaption(), QStringLiteral("Запись"));
    QCOMPARE(posts, 0);
    QVERIFY(!QFile::exists(common::programFile(QStringLiteral("Commutator.txt"))));
    m_boxes->answer(Answer::Yes);
    m_w->Button1Click();
    QCOMPARE(posts, 1);
    QCOMPARE(serial, QStringLiteral("100007"));
    QCOMPARE(kind, devicelink::TransferKind::Matrix);
    QCOMPARE(sent.size(), 1024);
    // Saved before it was sent, and what was sent is what the database now holds (the
    // image velctl gives): an interrupted program leaves the two in step.
    QCOMPARE(m_f->value(QStringLiteral("select count(*) from Commutator where Krait=?"), {k}).toInt(), 2);
    {
        QSqlDatabase db = m_f->db();
        QVector<quint16> stored;
        // An empty string from storedImage means the image was read without error; its bytes must
        // equal what was posted.
        QCOMPARE(storedImage(db, k, &stored), QString());
        QCOMPARE(imageBytes(stored), sent);
    }
    const QVector<quint16> words = imageWords(sent);
    // The image is two-way: each used word holds its partner's point, so the two points name each
    // other.
    QCOMPARE(words[17], quint16(133));
    QCOMPARE(words[133], quint16(17));
    QCOMPARE(m_w->ProgressBar1->maximum(), 8);
    QCOMPARE(m_w->ProgressBar1->value(), 0);
    QFile f(common::programFile(QStringLiteral("Commutator.txt")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    // One line per image word and a trailing empty piece after the final newline. Lines end in CR
    // because the split is on LF only.
    QCOMPARE(lines.size(), 513);
    QCOMPARE(lines[17], QByteArray("17\t133\r"));
    QCOMPARE(lines[133], QByteArray("133\t17\r"));
    // Disabled from the post, while the transfer runs; progress follows the link.
    QVERIFY(!m_w->isEnabled());
    using devicelink::TransferKind;
    m_w->transferEnabled(TransferKind::Matrix, false);
    QVERIFY(!m_w->isEnabled());
    m_w->transferProgress(TransferKind::Matrix, devicelink::Progress{5, 8});
    QCOMPARE(m_w->ProgressBar1->value(), 5);
    // A transfer of another kind must not re-enable the matrix window.
    m_w->transferEnabled(TransferKind::Settings, true);   // another kind's window
    QVERIFY(!m_w->isEnabled());
    m_w->transferEnabled(TransferKind::Matrix, true);
    QVERIFY(m_w->isEnabled());
}

// Only the number committed by Enter is checked. The intermediate text "1" while typing "10" would
// be below the 3 connections and must not trigger a refusal.
void TstMatrixWindows::typedCountIsStored()
{
    const int k = standardCrate();
    open(k);
    MatrixModel &m = m_w->model();
    // Trunk 1 (29 free time slots) and trunk 2 (31) with 3 connections between them.
    m.setPlanned(16, 17, 3);
    for (int i = 0; i < 3; ++i)
        QVERIFY(m.autoConnect(16, 17));
    m_w->repaintGrid();
    m_boxes->clear();
    // The operator types "10" into the cell's own editor and presses Enter: "1" alone
    // would be below the connections made, but only the committed number counts.
    QTableView *grid = m_w->DrawGrid1;
    const QModelIndex cell = grid->model()->index(3, 4);
    grid->setCurrentIndex(cell);
    grid->edit(cell);
    QVERIFY(grid->indexWidget(cell));
    // The cell's in-place editor holds a line edit named InplaceEdit, which starts with the stored
    // count.
    auto *edit = grid->indexWidget(cell)->findChild<QLineEdit *>(QStringLiteral("InplaceEdit"));
    QVERIFY(edit);
    QCOMPARE(edit->text(), QStringLiteral("3"));
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("10"));
    QCOMPARE(edit->text(), QStringLiteral("10"));
    QCOMPARE(m.planned(16, 17), 3);   // nothing stored while typing
    QTest::keyClick(edit, Qt::Key_Return);
    // The commit may be delivered through the event loop, so the value is polled until it changes.
    QTRY_COMPARE(m.planned(16, 17), 10);
    QCOMPARE(m.planned(17, 16), 10);
    QVERIFY2(m_boxes->boxes.isEmpty(), qPrintable(m_boxes->texts().join('\n')));
    QCOMPARE(cell.data().toString(), QStringLiteral("10"));
    // A count refused at the commit leaves the stored one.
    QTRY_VERIFY(!grid->indexWidget(cell));
    grid->edit(cell);
    QVERIFY(grid->indexWidget(cell));
    edit = grid->indexWidget(cell)->findChild<QLineEdit *>(QStringLiteral("InplaceEdit"));
    QVERIFY(edit);
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("2"));
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_COMPARE(m_boxes->boxes.size(), 1);
    QCOMPARE(m_boxes->last(), lessMessage);
    QCOMPARE(m.planned(16, 17), 10);
}

// Each row edits slot 1's counts after its channel count was cut to 13 below an existing plan of
// 20, within overPlannedCountCanBeLowered.
void TstMatrixWindows::overPlannedCountCanBeLowered_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");   // empty: accepted
    QTest::addColumn<int>("planned");
    // Slot 1 (ЦС-31) planned 20 to trunk 1, then its channel count cut to 13.
    QTest::newRow("zero on an unplanned pair") << 3 << "0"
                                               << "" << 0;
    // Lowering is allowed even to 15, which still exceeds the 13 channels; only raises and new
    // pairs are checked against free channels.
    QTest::newRow("lower the over-planned pair") << 2 << "15"
                                                 << "" << 15;
    QTest::newRow("lower to nothing") << 2 << "0"
                                      << "" << 0;
    QTest::newRow("a raise still needs free channels") << 2 << "21"
                                                       << "В устройстве ЦС-31 1 осталось 13 свободных каналов" << 20;
    // With 20 planned against 13 channels nothing is free, so any new pair to trunk 2 is refused.
    QTest::newRow("a new pair still needs free channels") << 3 << "1"
                                                          << "В устройстве ЦС-31 1Все каналы заняты!" << 0;
}

void TstMatrixWindows::overPlannedCountCanBeLowered()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(int, planned);
    const int k = m_f->addCrate(QStringLiteral("100003"), QStringLiteral("Перебор"));
    // Visible devices are {0, 16, 17}, so grid column 2 is trunk 1 and column 3 is trunk 2.
    m_f->board(k, 1, 6, 8, {20});
    m_f->trunk(k, 1, true);
    m_f->trunk(k, 2, true);
    open(k);
    QVERIFY(m_w->DrawGrid1SetEditText(1, 2, QStringLiteral("20")));
    // Saves the plan of 20 while the board still has 20 channels.
    QVERIFY(m_w->FormClose());
    // The settings editor lowers the board's channel count afterwards.
    m_f->exec(QStringLiteral("update Complects set ChannelCount=13 where Krait=? and Board=1 and Complect=1"), {k});
    open(k);
    MatrixModel &m = m_w->model();
    QCOMPARE(m.planned(0, 16), 20);
    m_boxes->clear();
    QCOMPARE(m_w->DrawGrid1SetEditText(1, column, text), message.isEmpty());
    QCOMPARE(m_boxes->last(), message);
    QCOMPARE(m.planned(0, m_w->deviceAt(column)), planned);
}

// Connections written straight into Commutator whose channels share a cross-connect point must be
// dropped when loading, leaving a consistent image.
void TstMatrixWindows::channelsSharingAPointDropped_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("dropped");
    // Kit 1 of an ordinary board has one point: its second channel cannot have one too.
    QTest::newRow("ordinary kit with two channels") << "twochannels" << 1;
    // A ЦС-31 in slot 1 with 20 channels and no markers: slot 2's board shares its points.
    QTest::newRow("wide board overlapping its neighbour") << "overlap" << 2;
}

void TstMatrixWindows::channelsSharingAPointDropped()
{
    QFETCH(QString, setup);
    QFETCH(int, dropped);
    const int k = m_f->addCrate(QStringLiteral("100004"), QStringLiteral("Точки"));
    m_f->trunk(k, 1, true);
    // Inserts one connection to trunk 1's time slot trunkSlot + 1 as two rows: board end with
    // 1-based own columns and 0-based link, trunk end as device 17, kit 1.
    auto link = [&](int device, int complect, int channel, int trunkSlot) {
        // Both ends, as the matrix window stores them.
        m_f->exec(QStringLiteral("insert into Commutator (Krait, Device, Complect, Channel, DeviceLink, ComplLink, "
                                 "ChannelLink) values (?, ?, ?, ?, 16, 0, ?)"),
                  {k, device, complect, channel, trunkSlot});
        m_f->exec(QStringLiteral("insert into Commutator (Krait, Device, Complect, Channel, DeviceLink, ComplLink, "
                                 "ChannelLink) values (?, 17, 1, ?, ?, ?, ?)"),
                  {k, trunkSlot + 1, device - 1, complect - 1, channel - 1});
    };
    int planned = 0, connections = 0;
    if (setup == "twochannels") {
        // Kit 1 of slot 3 has two channels but only one point, so one of the two connections must
        // go.
        m_f->board(k, 3, 3, 4, {2});   // ТЧ4-8, kit 1 with two channels
        link(3, 1, 1, 0);
        link(3, 1, 2, 1);
        planned = 2;
        connections = 2;
    } else {
        m_f->board(k, 1, 6, 8, {20});
        m_f->board(k, 2, 3, 4);
        // Slot 1's channels 9 and 10 land on the same points as slot 2's kits 1 and 2, so two of
        // the four connections must go.
        link(1, 1, 9, 0);    // point 8
        link(1, 1, 10, 1);   // point 9
        link(2, 1, 1, 2);    // slot 2 kit 1: point 8 as well
        link(2, 2, 1, 3);    // point 9
        planned = 2;
        connections = 4;
        // Briges uses 0-based devices: this plans slot 2 (device 1) against trunk 1 in both
        // directions.
        m_f->exec(QStringLiteral("insert into Briges (Krait, DeviceFrom, DeviceTo, ChannelCount) values "
                                 "(?, 1, 16, 2), (?, 16, 1, 2)"),
                  {k, k});
    }
    // The pair planned by the common insert below: device 2 (slot 3) for the two-channel case,
    // device 0 (slot 1) for the overlap.
    const int board = setup == "twochannels" ? 2 : 0;
    m_f->exec(QStringLiteral("insert into Briges (Krait, DeviceFrom, DeviceTo, ChannelCount) values (?, ?, 16, ?), "
                             "(?, 16, ?, ?)"),
              {k, board, planned, k, board, planned});
    open(k);
    QCOMPARE(m_boxes->last(), QStringLiteral("Из матрицы удалено %1 связей.").arg(dropped));
    MatrixModel &m = m_w->model();
    // What is left writes a two-way image: every word pairs with its partner, no point twice.
    const QVector<quint16> image = crossConnectImage(m, m_w->visible());
    int connectedWords = 0;
    // Every used word must point at a word that points back; FreePoint marks unused ones.
    for (int p = 0; p < ImageWords; ++p) {
        if (image[p] == FreePoint)
            continue;
        ++connectedWords;
        QCOMPARE(image[image[p]], quint16(p));
    }
    int connectedChannels = 0;
    for (int d : m_w->visible())
        for (int kit = 0; kit < KitsPerDevice; ++kit)
            for (int c = 0; c < ChannelsPerKit; ++c)
                connectedChannels += m.connected({d, kit, c}) ? 1 : 0;
    QCOMPARE(connectedWords, connectedChannels);
    // Each connection has two ends, so the remaining channels number twice the connections left
    // after the drops.
    QCOMPARE(connectedChannels, 2 * (connections - dropped));
}

// The cell's ellipsis button opens link setup only for a pair with a planned count; without one it
// shows a message instead.
void TstMatrixWindows::ellipsisNeedsAPlannedCount()
{
    const int k = standardCrate();
    open(k);
    m_w->DrawGrid1->setCurrentIndex(m_w->DrawGrid1->model()->index(1, 3));
    m_w->DrawGrid1EditButtonClick();
    QCOMPARE(m_boxes->last(), QStringLiteral("Требуется указать количество"));
    QVERIFY(m_w->DrawGrid1SetEditText(1, 3, QStringLiteral("2")));
    QString caption, header;
    // caption is compared right after DrawGrid1EditButtonClick returns, so this timer must fire
    // while the dialog is open; reject() lets the call return.
    QTimer::singleShot(0, this, [&] {
        TfLinkSetup *ls = m_w->linkSetup();
        caption = ls->windowTitle();
        header = ls->grid()->item(0, 2)->text();
        ls->reject();
    });
    m_w->DrawGrid1EditButtonClick();
    QCOMPARE(caption, QStringLiteral("Назначение связей"));
    QCOMPARE(header, QStringLiteral("Каналы к Тракт 1"));
}

// cellColour: no colour when nothing is planned or used, firstColour when the used count differs
// from the plan, secondColour when they match, the same in both directions.
void TstMatrixWindows::cellColours()
{
    const int k = standardCrate();
    open(k);
    MatrixModel &m = m_w->model();
    QVERIFY(!m_w->cellColour(1, 3).isValid());
    QVERIFY(m_w->DrawGrid1SetEditText(1, 3, QStringLiteral("1")));
    QCOMPARE(m_w->cellColour(1, 3), m_w->firstColour());
    QVERIFY(m.autoConnect(0, 16));
    QCOMPARE(m_w->cellColour(1, 3), m_w->secondColour());
    QCOMPARE(m_w->cellColour(3, 1), m_w->secondColour());
    // A connection without a plan is a mismatch too.
    QVERIFY(m.connect({2, 0, 0}, {17, 0, 0}));
    QCOMPARE(m_w->cellColour(2, 4), m_w->firstColour());
    // With a custom source, the mismatch colour comes from index 0, here red.
    m_w->setColourSource([](int s) { return s == 0 ? QColor(Qt::red) : QColor(Qt::yellow); });
    QCOMPARE(m_w->cellColour(2, 4), QColor(Qt::red));
}

// Link-setup grid for trunk 1 against slot 1: two header rows, then one row per time slot, with
// the reserved slots shown and locked.
void TstMatrixWindows::linkSetupTrunkCells()
{
    const int k = standardCrate();
    open(k);
    MatrixModel &m = m_w->model();
    m.setPlanned(16, 0, 2);
    QVERIFY(m.connect({16, 0, 0}, {0, 1, 0}));   // slot 1 of trunk 1 - slot 1 board kit 2
    QVERIFY(m.connect({16, 0, 1}, {2, 0, 0}));   // a third device
    TfLinkSetup *ls = m_w->linkSetup();
    ls->setPair(16, 0);
    ls->FormShow();
    QTableWidget *g = ls->grid();
    // 2 header rows plus 31 time-slot rows.
    QCOMPARE(g->rowCount(), 33);
    QCOMPARE(g->item(0, 0)->text(), QStringLiteral("Каналы от Тракт 1"));
    QCOMPARE(g->item(0, 2)->text(), QStringLiteral("Каналы к СЛ-4 1"));
    // Column 0 holds the trunk's single kit, spanning all 31 time-slot rows.
    QCOMPARE(g->rowSpan(2, 0), 31);
    QCOMPARE(g->item(2, 0)->text(), QStringLiteral("1"));
    QCOMPARE(g->item(32, 1)->text(), QStringLiteral("31"));
    // Time slot 16 carries signalling, time slot 5 the control channel.
    QCOMPARE(g->item(2 + 15, 2)->text(), QStringLiteral("Линейная сигнализация"));
    QCOMPARE(g->columnSpan(2 + 15, 2), 2);
    QCOMPARE(g->item(2 + 4, 2)->text(), QStringLiteral("Канал управления"));
    // Coloured text on grey: a coloured background would read as a channel taken.
    QCOMPARE(g->item(2 + 15, 2)->foreground().color(), QColor(0, 255, 255));
    QCOMPARE(g->item(2 + 4, 2)->foreground().color(), QColor(0, 255, 0));
    QCOMPARE(g->item(2 + 15, 2)->background().color(), QColor(128, 128, 128));
    QCOMPARE(g->item(2 + 4, 2)->background().color(), QColor(128, 128, 128));
    QVERIFY(g->item(2 + 4, 2)->background().color() != m_w->secondColour());
    QVERIFY(!(g->item(2 + 15, 2)->flags() & Qt::ItemIsEditable));
    QStringList items;
    int sel = 0;
    // editorFor returns false when the cell offers no editor, here the reserved signalling row.
    QVERIFY(!ls->editorFor(2 + 15, 2, &items, &sel));
    // Own pair: numbers in the second colour; a third device's: first colour, read-only.
    QCOMPARE(g->item(2, 2)->text(), QStringLiteral("2"));
    QCOMPARE(g->item(2, 3)->text(), QStringLiteral("1"));
    QCOMPARE(g->item(2, 2)->background().color(), m_w->secondColour());
    // Time slot 2 is held by slot 3, outside the shown pair: shown but neither of its cells is
    // editable.
    QCOMPARE(g->item(3, 2)->text(), QStringLiteral("1"));
    QCOMPARE(g->item(3, 2)->background().color(), m_w->firstColour());
    QVERIFY(!ls->editorFor(3, 2, &items, &sel));
    QVERIFY(!ls->editorFor(3, 3, &items, &sel));
    // Delete frees even the third device's connection.
    ls->clearCell(3, 2);
    QVERIFY(m.isFree({2, 0, 0}));
    QVERIFY(g->item(3, 2)->text().isEmpty());
    // The pair plans 2 and now has one connection, so one channel is reported unset.
    QCOMPARE(ls->statusText(), QStringLiteral("Не задан 1 канал"));
    // A trunk with data in slot 16 has no signalling row.
    ls->setPair(17, 0);
    ls->FormShow();
    QVERIFY(g->item(2 + 15, 2)->text().isEmpty());
    QVERIFY(g->item(2 + 15, 2)->flags() & Qt::ItemIsEditable);
}

// The status wording follows the count: 1, 21 and 31 take one form; 2–4, 22 and 24 another; 5, 11,
// 12 and 25 a third; 0 is the all-set text.
void TstMatrixWindows::linkSetupStatus_data()
{
    QTest::addColumn<int>("missing");
    QTest::addColumn<QString>("status");
    QTest::newRow("0") << 0 << "Все каналы заданы";
    QTest::newRow("1") << 1 << "Не задан 1 канал";
    QTest::newRow("2") << 2 << "Не задано 2 канала";
    QTest::newRow("4") << 4 << "Не задано 4 канала";
    QTest::newRow("5") << 5 << "Не задано 5 каналов";
    QTest::newRow("11") << 11 << "Не задано 11 каналов";
    QTest::newRow("21") << 21 << "Не задан 21 канал";
    QTest::newRow("22") << 22 << "Не задано 22 канала";
    QTest::newRow("24") << 24 << "Не задано 24 канала";
    QTest::newRow("25") << 25 << "Не задано 25 каналов";
    QTest::newRow("31") << 31 << "Не задан 31 канал";
    QTest::newRow("12") << 12 << "Не задано 12 каналов";
}

void TstMatrixWindows::linkSetupStatus()
{
    QFETCH(int, missing);
    QFETCH(QString, status);
    const int k = m_f->addCrate(QStringLiteral("100002"), QStringLiteral("Два тракта"));
    m_f->trunk(k, 1, true);
    m_f->trunk(k, 3, true);
    open(k);
    MatrixModel &m = m_w->model();
    // Two data trunks have all 31 time slots free, so every count from 0 to 31 missing can be
    // produced.
    m.setPlanned(16, 18, 31);
    for (int i = 0; i < 31 - missing; ++i)
        QVERIFY(m.autoConnect(16, 18));
    TfLinkSetup *ls = m_w->linkSetup();
    // Colours set on the dialog so statusColour can be compared against the window's firstColour.
    ls->setColours(m_w->firstColour(), m_w->secondColour());
    ls->setPair(16, 18);
    ls->FormShow();
    QCOMPARE(ls->Label1->text(), status);
    // Blue only when all channels are set; otherwise the mismatch colour.
    QCOMPARE(ls->statusColour(), missing == 0 ? QColor(Qt::blue) : m_w->firstColour());
}

// A row's channel can be chosen only after its kit. The channel list offers free time slots and
// ends with the current one.
void TstMatrixWindows::linkSetupKitThenChannel()
{
    const int k = standardCrate();
    open(k);
    MatrixModel &m = m_w->model();
    m.setPlanned(0, 16, 2);
    TfLinkSetup *ls = m_w->linkSetup();
    ls->setPair(0, 16);   // A: slot 1 (4 kits of one channel), B: trunk 1
    ls->FormShow();
    QTableWidget *g = ls->grid();
    // 2 header rows plus slot 1's 4 one-channel kits.
    QCOMPARE(g->rowCount(), 6);
    QStringList items;
    int sel = 0;
    QVERIFY(ls->editorFor(2, 2, &items, &sel));
    // Trunk 1 has a single kit, so the kit list holds only 1.
    QCOMPARE(items, QStringList{QStringLiteral("1")});
    QVERIFY(!ls->editorFor(2, 3, &items, &sel));   // no kit chosen yet
    // Choosing the kit connects slot 1 kit 1 to trunk 1's first free time slot.
    QVERIFY(ls->commitCell(2, 2, QStringLiteral("1")));
    QCOMPARE(m.channel({0, 0, 0}).link(), (ChannelRef{16, 0, 0}));
    QCOMPARE(g->item(2, 3)->text(), QStringLiteral("1"));
    // The channel combo offers the free time slots (not 5, not 16) and the current one.
    QVERIFY(ls->editorFor(2, 3, &items, &sel));
    // 31 time slots minus 5, 16 and the one in use leave 28 free; the current slot 1 is appended
    // last and preselected.
    QCOMPARE(items.size(), 28 + 1);
    QVERIFY(!items.mid(0, 28).contains(QStringLiteral("5")));
    QVERIFY(!items.mid(0, 28).contains(QStringLiteral("16")));
    QCOMPARE(items.last(), QStringLiteral("1"));
    QCOMPARE(items.at(sel), QStringLiteral("1"));
    // Moving to time slot 31 frees time slot 1 and keeps the row connected.
    QVERIFY(ls->commitCell(2, 3, QStringLiteral("31")));
    QCOMPARE(m.channel({0, 0, 0}).link(), (ChannelRef{16, 0, 30}));
    QVERIFY(m.isFree({16, 0, 0}));
    QCOMPARE(ls->statusText(), QStringLiteral("Не задан 1 канал"));
    // Emptying the kit frees the channel.
    QVERIFY(ls->commitCell(2, 2, QString()));
    QVERIFY(m.isFree({16, 0, 30}));
    QCOMPARE(ls->statusText(), QStringLiteral("Не задано 2 канала"));
}

// Each row tries one edit in linkSetupRefusals that must be refused with the given box. The
// prepared connections must stay untouched afterwards.
void TstMatrixWindows::linkSetupRefusals_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("caption");
    // Slot 3 needs signalling; trunk 2 carries data in slot 16.
    QTest::newRow("signalling kit to a data trunk") << 2 << 17 << 2 << 2 << "1" << signallingMessage << "Нельзя!";
    QTest::newRow("data trunk to a signalling kit") << 17 << 2 << 2 << 2 << "3" << signallingMessage << "Нельзя!";
    // Pair slot 1 / slot 3: row 3 is slot 1 kit 2, and slot 3 has no kit 9.
    QTest::newRow("no such kit") << 0 << 2 << 3 << 2 << "9"
                                 << "Нет такого комплекта в этом устройстве!"
                                 << "Занято!";
    QTest::newRow("kit taken by another device") << 0 << 2 << 3 << 2 << "1"
                                                 << "Этот комплект занят другим устройством"
                                                 << "Занято!";
    // Pair slot 1 / trunk 1: row 2 is slot 1 kit 1, already on time slot 1.
    QTest::newRow("channel 40") << 0 << 16 << 2 << 3 << "40"
                                << "Нет такого канала в этом комплекте!"
                                << "Занято!";
    // The control time slot 5 is refused as if it did not exist.
    QTest::newRow("control slot") << 0 << 16 << 2 << 3 << "5"
                                  << "Нет такого канала в этом комплекте!"
                                  << "Занято!";
    // Time slot 3 is held by slot 3 kit 2 from the setup connections.
    QTest::newRow("channel taken") << 0 << 16 << 2 << 3 << "3"
                                   << "Этот канал занят 2 комплектом устройства \"АК-8 3\""
                                   << "Занято!";
}

void TstMatrixWindows::linkSetupRefusals()
{
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(QString, caption);
    const int k = standardCrate();
    open(k);
    MatrixModel &m = m_w->model();
    m.setPlanned(a, b, 2);
    // The three connections below are made in every row so each refusal has something to conflict
    // with.
    QVERIFY(m.connect({2, 0, 0}, {17, 0, 0}));   // slot 3 kit 1 taken by trunk 2
    QVERIFY(m.connect({2, 1, 0}, {16, 0, 2}));   // trunk 1 slot 3 taken by slot 3 kit 2
    QVERIFY(m.connect({0, 0, 0}, {16, 0, 0}));   // the row under test: slot 1 kit 1 - trunk 1 slot 1
    TfLinkSetup *ls = m_w->linkSetup();
    ls->setPair(a, b);
    ls->FormShow();
    if (a == 0 && b == 2) {
        // Row 3 (slot 1 kit 2) is free and editable; kit 1 of slot 3 is taken by trunk 2.
        QStringList items;
        int sel = 0;
        // A kit taken by another device is left out of the offered list; typing it anyway is what
        // the commit below must refuse.
        QVERIFY(ls->editorFor(row, 2, &items, &sel));
        QVERIFY(!items.contains(QStringLiteral("1")));
    }
    m_boxes->clear();
    QVERIFY(!ls->commitCell(row, column, text));
    QCOMPARE(m_boxes->last(), message);
    QCOMPARE(m_boxes->lastCaption(), caption);
    QCOMPARE(m.channel({2, 0, 0}).link(), (ChannelRef{17, 0, 0}));
    QCOMPARE(m.channel({2, 1, 0}).link(), (ChannelRef{16, 0, 2}));
}

// A fully connected pair offers no editors. Freeing one channel reopens editing, and reassigning a
// row to another kit frees the kit it used.
void TstMatrixWindows::linkSetupAllAssigned()
{
    const int k = standardCrate();
    open(k);
    MatrixModel &m = m_w->model();
    m.setPlanned(2, 16, 3);
    for (int i = 0; i < 3; ++i)
        QVERIFY(m.autoConnect(2, 16));
    TfLinkSetup *ls = m_w->linkSetup();
    ls->setPair(2, 16);
    ls->FormShow();
    QCOMPARE(ls->statusText(), QStringLiteral("Все каналы заданы"));
    QStringList items;
    int sel = 0;
    // Rows before TfLinkSetup::HeaderRows are headers; columns 2 and 3 are the other side's kit
    // and channel.
    for (int r = TfLinkSetup::HeaderRows; r < ls->grid()->rowCount(); ++r)
        for (int c = 2; c <= 3; ++c)
            QVERIFY(!ls->editorFor(r, c, &items, &sel));
    // Clears time slot 1's link to slot 3 kit 1, leaving 2 of 3 connected.
    ls->clearCell(2, 3);
    QCOMPARE(ls->statusText(), QStringLiteral("Не задан 1 канал"));
    QVERIFY(ls->editorFor(2, 2, &items, &sel));
    // Choosing kit 2 for a row connected to kit 1 of the other side first frees that.
    ls->setPair(16, 2);
    ls->FormShow();
    // rowOf(0, 1) is the row of the A side's kit 0, channel 1: trunk 1 time slot 2, connected to
    // slot 3 kit 2.
    const int row = ls->rowOf(0, 1);   // time slot 2 - slot 3 kit 2
    QCOMPARE(ls->grid()->item(row, 2)->text(), QStringLiteral("2"));
    // Switching the row to kit 1 connects the now-free kit 1 and frees kit 2.
    QVERIFY(ls->commitCell(row, 2, QStringLiteral("1")));
    QCOMPARE(m.channel({16, 0, 1}).link(), (ChannelRef{2, 0, 0}));
    QVERIFY(m.isFree({2, 1, 0}));
}

QTEST_MAIN(TstMatrixWindows)
#include "tst_matrixwindows.moc"
