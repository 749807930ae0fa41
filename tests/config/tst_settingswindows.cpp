/*
 * Qt Test cases that drive the crate settings windows against a fresh database with no device link
 * behind them. Before each test, init builds one crate row, and each test then opens a window on
 * the Tdm data module, acts on its controls, and checks the rows stored and the requests the
 * window posts. recorder turns a WindowLink's post callback into a list of Posted records, and
 * Boxes catches the message boxes, with queued answers standing in for the operator. Replies from
 * the device link are played by calling the window's own reply methods directly: ethernetFinished,
 * configRead and reserveState.
 */
#include "common/messages.h"
#include "common/programfolder.h"
#include "config/settingsimage.h"
#include "config/settingswindows.h"
#include "config/tfkraitpreferences.h"
#include "database/settingsrows.h"
#include "database/tdm.h"
#include "tests/testkit/boxes.h"
#include "tests/testkit/datafolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace msg = common::msg;

namespace {

using testkit::Boxes;

// One posted request as the tests see it: the request code as an int, the target crate's serial,
// and the payload.
struct Posted
{
    int code = -1;
    QString serial;
    QByteArray data;
};

// A device link that records what the windows post.
devicelink::WindowLink recorder(QList<Posted> &posted)
{
    devicelink::WindowLink link;
    link.post = [&posted](const devicelink::Request &r) {
        // For SendFile the payload is taken from the image field and otherwise from data, so every
        // test compares payloads through the same member; the callback always returns true.
        posted.append({int(r.code), r.targetSerial, r.code == devicelink::Rq::SendFile ? r.image : r.data});
        return true;
    };
    return link;
}

}   // namespace

class TstSettingsWindows : public QObject
{
    Q_OBJECT
private:
    // Temporary directory holding the test database, made anew for each test by openFreshDatabase.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Catches message boxes: seen holds what was shown and answers queues the replies to give.
    std::unique_ptr<Boxes> m_boxes;
    std::unique_ptr<Tdm> m_dm;
    // Key of the crate row made in init; 0 until then.
    int m_krait = 0;

    // QVERIFY2 returns only from this helper, so a failed statement marks the test failed and
    // names the statement, but the caller goes on.
    void sql(const QString &s, const QVariantList &v = {})
    {
        const QString err = m_dm->exec(s, v);
        QVERIFY2(err.isEmpty(), qPrintable(err + " in " + s));
    }
    // Binds only m_krait, so each query passed here must have exactly one '?', standing for the
    // test crate.
    qint64 value(const QString &s) { return m_dm->scalar(s, {m_krait}); }
    // Direct SQL goes past the cursor, so the crate list is refreshed and the cursor placed back
    // on the test crate; without this a window opened next would see the old values.
    void reread()
    {
        m_dm->dbKraits->refresh();
        m_dm->locateKrait(m_krait);
    }
    // Looks a control up by object name and warns naming it when absent, so a failing run shows
    // which name is missing.
    template <class T>
    T *child(QWidget *w, const QString &name)
    {
        T *c = w->findChild<T *>(name);
        if (!c)
            qWarning("no control %s", qPrintable(name));
        return c;
    }

private slots:
    void init();
    void cleanup();
    void trunkFlagsFollowUse();
    void controlChannelAndCrc4Dependencies();
    void data16chSignallingCheck_data();
    void data16chSignallingCheck();
    void portGroups();
    void enterOnChannelCountKeepsTheMatrix();
    void boardPageHiddenWithoutSlots();
    void reservationEnabling();
    void crossConnectPairs();
    void writeBuildsImageOnlyOnYes();
    void ethernetChecksAndStore();
    void ethernetTextCheckedAsTyped_data();
    void ethernetTextCheckedAsTyped();
    void readBackStoresRowInWrittenSense();
    void reserveViewFillsAndColours();
};

// Runs before each test: a new database, one net and one crate named "Узел", serial 100001, with
// trunks 1 to 3 in use and 4 and 5 off; boxes raised during setup are cleared so each test counts
// only its own.
void TstSettingsWindows::init()
{
    m_boxes = std::make_unique<Boxes>();
    const QString err = testkit::openFreshDatabase(m_dir, m_dm);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    m_dm->addNet("Сеть");
    m_krait = m_dm->addKrait("Узел");
    QVERIFY(m_krait > 0);
    sql("update kraits set serno='100001', used1=1, used2=1, used3=1, used4=0, used5=0 where krait=?", {m_krait});
    reread();
    m_boxes->seen.clear();
}

// The data module goes first, before the directory holding its database file is removed.
void TstSettingsWindows::cleanup()
{
    m_dm.reset();
    m_boxes.reset();
    m_dir.reset();
}

void TstSettingsWindows::trunkFlagsFollowUse()
{
    TfKraitPreferences w(m_dm.get());
    w.show();
    // With used1..used3 on and used4/used5 off from init, every per-trunk box is enabled for n =
    // 1..3 and disabled for n = 4 and 5.
    for (const char *stem : {"Mode", "CRC4En", "Err", "SErr", "CtrlUsed", "Data16ch"}) {
        for (int n = 1; n <= 5; ++n) {
            auto *box = child<QCheckBox>(&w, QString("%1%2").arg(stem).arg(n));
            QVERIFY(box);
            QVERIFY2(box->isEnabled() == (n <= 3), qPrintable(QString("%1%2").arg(stem).arg(n)));
        }
    }
    // Boxes without their source switched on stay disabled even on a trunk in use.
    QVERIFY(!child<QCheckBox>(&w, "CErr1")->isEnabled());
    QVERIFY(!child<QCheckBox>(&w, "CRC4Err1")->isEnabled());
    QVERIFY(!child<QCheckBox>(&w, "CErr4")->isEnabled());
    // A click is stored in the crate row.
    child<QCheckBox>(&w, "Mode2")->click();
    // The click is only stored once postAll commits the pending edits.
    QVERIFY(m_dm->postAll());
    QCOMPARE(value("select mode2 from kraits where krait=?"), 0);   // new crates start with Mode on
    QCOMPARE(w.windowTitle(), QString("Настройки \"Узел\""));
}

void TstSettingsWindows::controlChannelAndCrc4Dependencies()
{
    // CRC4 on for trunk 2 and a control channel on trunk 3, so only those trunks start with their
    // dependent controls enabled.
    sql("update kraits set crc4en2=1, ctrlused3=1 where krait=?", {m_krait});
    reread();
    TfKraitPreferences w(m_dm.get());
    w.show();
    QVERIFY(child<QCheckBox>(&w, "CRC4Err2")->isEnabled());
    QVERIFY(!child<QCheckBox>(&w, "CRC4Err1")->isEnabled());
    QVERIFY(child<QCheckBox>(&w, "CErr3")->isEnabled());
    QVERIFY(child<QComboBox>(&w, "CtrlChannel3")->isEnabled());

    // Clicking CtrlUsed1 twice shows CErr1 and CtrlChannel1 following it both ways.
    child<QCheckBox>(&w, "CtrlUsed1")->click();
    QVERIFY(child<QCheckBox>(&w, "CErr1")->isEnabled());
    QVERIFY(child<QComboBox>(&w, "CtrlChannel1")->isEnabled());
    child<QCheckBox>(&w, "CtrlUsed1")->click();
    QVERIFY(!child<QCheckBox>(&w, "CErr1")->isEnabled());
    QVERIFY(!child<QComboBox>(&w, "CtrlChannel1")->isEnabled());

    child<QCheckBox>(&w, "CRC4En1")->click();
    QVERIFY(child<QCheckBox>(&w, "CRC4Err1")->isEnabled());
    child<QCheckBox>(&w, "CRC4En2")->click();
    QVERIFY(!child<QCheckBox>(&w, "CRC4Err2")->isEnabled());
    QVERIFY(m_dm->postAll());
    // crc4en1 turned on and crc4en2 turned off gives 1 + 2 * 0 = 1.
    QCOMPARE(value("select crc4en1 + 2 * crc4en2 from kraits where krait=?"), 1);
}

void TstSettingsWindows::data16chSignallingCheck_data()
{
    QTest::addColumn<bool>("signallingKit");
    QTest::newRow("signalling kit on the trunk") << true;
    QTest::newRow("no signalling kit") << false;
}

void TstSettingsWindows::data16chSignallingCheck()
{
    // In the first row the trunk carries a signalling kit and turning on data in timeslot 16 must
    // be refused; in the second it is accepted.
    QFETCH(bool, signallingKit);
    // Kit 1 of slot 1 (type 1, a signalling kit) connected to trunk 2 (device link 17),
    // stored as the matrix stores it: kit and channel numbers from 1.
    sql("update complects set type=? where krait=? and board=1 and complect=1", {signallingKit ? 1 : 4, m_krait});
    sql("insert into commutator (krait, device, complect, channel, devicelink, compllink, channellink) values "
        "(?, 1, 1, 1, 17, 0, 3)",
        {m_krait});
    // Kit 2 is of the same type but connected elsewhere: it must not count.
    sql("update complects set type=1 where krait=? and board=1 and complect=2", {m_krait});
    sql("insert into commutator (krait, device, complect, channel, devicelink, compllink, channellink) values "
        "(?, 1, 2, 1, 16, 0, 3)",
        {m_krait});
    // Trunk 2 starts with SErr2 and a control channel in timeslot 16, and trunk 3 already carries
    // data in timeslot 16, which keeps SErr3 disabled later.
    sql("update kraits set serr2=1, ctrlused2=1, ctrlchannel2=16, data16ch3=1 where krait=?", {m_krait});
    reread();
    TfKraitPreferences w(m_dm.get());
    w.show();
    child<QCheckBox>(&w, "Data16ch2")->click();
    if (signallingKit) {
        // Exactly one error box is raised, and the click is undone while SErr2 stays set.
        QCOMPARE(m_boxes->list().size(), 1);
        QVERIFY(m_boxes->list().first().startsWith("Ошибка|На этот тракт скоммутированы устройства,\r\n"));
        QVERIFY(!child<QCheckBox>(&w, "Data16ch2")->isChecked());
        QVERIFY(child<QCheckBox>(&w, "SErr2")->isChecked());
        QVERIFY(m_dm->postAll());
        // Tens digit is data16ch2, units digit serr2: 0 * 10 + 1 = 1 means the refusal left the
        // row untouched.
        QCOMPARE(value("select data16ch2 * 10 + serr2 from kraits where krait=?"), 1);
        return;
    }
    QVERIFY(m_boxes->seen.isEmpty());
    QVERIFY(child<QCheckBox>(&w, "Data16ch2")->isChecked());
    QVERIFY(!child<QCheckBox>(&w, "SErr2")->isChecked());
    QVERIFY(!child<QCheckBox>(&w, "SErr2")->isEnabled());
    QVERIFY(m_dm->postAll());
    // Accepted: data16ch2 = 1 and serr2 cleared gives 1 * 10 + 0 = 10.
    QCOMPARE(value("select data16ch2 * 10 + serr2 from kraits where krait=?"), 10);
    // Switched off: a control channel in timeslot 16 goes, and the multiframe-error boxes
    // of trunks without data in timeslot 16 come back.
    child<QCheckBox>(&w, "Data16ch2")->click();
    QVERIFY(child<QCheckBox>(&w, "SErr2")->isEnabled());
    QVERIFY(child<QCheckBox>(&w, "SErr1")->isEnabled());
    QVERIFY(!child<QCheckBox>(&w, "SErr3")->isEnabled());
    QVERIFY(m_dm->postAll());
    // The control channel in timeslot 16 of trunk 2 is cleared to 0.
    QCOMPARE(value("select ctrlchannel2 from kraits where krait=?"), 0);
}

void TstSettingsWindows::portGroups()
{
    // Board types go in slots 2 and 5; the same types passed to boardSlots give tabs only for the
    // non-zero entries, numbered from 1, hence {2, 5}.
    sql("update kraits set sheet2=11, sheet5=9 where krait=?", {m_krait});
    sql("update complects set channelcount=0, mode=1, loopmode=0, streamctrl=0 where krait=? and board=2", {m_krait});
    reread();
    TfKraitPreferences w(m_dm.get());
    w.setSlotTabs(TfKraitPreferences::boardSlots({0, 11, 0, 0, 9}));
    QCOMPARE(w.slotTabs(), (QVector<int>{2, 5}));
    w.show();
    auto *pages = child<QTabWidget>(&w, "PageControl1");
    // Page 1 is the board page; slot tab 0 is slot 2.
    pages->setCurrentIndex(1);
    auto *slotBar = child<QTabBar>(&w, "TabControl1");
    slotBar->setCurrentIndex(0);
    auto *sync = child<QGroupBox>(&w, "GroupBoxSync");
    auto *async = child<QGroupBox>(&w, "GroupBoxAsync");
    QVERIFY(!child<QCheckBox>(&w, "DBCheckBox1")->isVisible());
    QVERIFY(sync->isVisible());
    QVERIFY(!async->isVisible());
    // No channels: the port's controls are off.
    auto *count = child<QComboBox>(&w, "ChannelCount");
    auto *mode = child<QComboBox>(&w, "Mode");
    QCOMPARE(count->currentIndex(), 0);
    QVERIFY(!mode->isEnabled());
    QVERIFY(!child<QComboBox>(&w, "CSTModeSync")->isEnabled());
    QVERIFY(!child<QCheckBox>(&w, "LoopRL")->isEnabled());

    count->setCurrentIndex(5);
    // setCurrentIndex does not emit activated, so the test emits it to reach the window's handler
    // that stores the choice.
    emit count->activated(5);
    // Index 5 is stored as a count of 5 channels, and the port's other controls come on.
    QCOMPARE(value("select channelcount from complects where krait=? and board=2 and complect=1"), 5);
    QVERIFY(mode->isEnabled());
    QVERIFY(child<QComboBox>(&w, "CSTModeSync")->isEnabled());
    QVERIFY(!child<QCheckBox>(&w, "LoopRL")->isEnabled());

    auto *loop = child<QComboBox>(&w, "LoopMode");
    loop->setCurrentIndex(1);
    emit loop->activated(1);
    QVERIFY(child<QCheckBox>(&w, "LoopRL")->isEnabled());
    QVERIFY(child<QCheckBox>(&w, "LoopLL")->isEnabled());

    // Asynchronous mode swaps the synchronous group for the asynchronous one and is stored as mode
    // 0.
    mode->setCurrentIndex(0);   // asynchronous
    emit mode->activated(0);
    QVERIFY(!sync->isVisible());
    QVERIFY(async->isVisible());
    QCOMPARE(value("select mode from complects where krait=? and board=2 and complect=1"), 0);
    auto *flow = child<QComboBox>(&w, "StreamCtrl");
    QVERIFY(child<QComboBox>(&w, "CSTModeAsync")->isEnabled());
    flow->setCurrentIndex(2);   // hardware flow control
    emit flow->activated(2);
    // With hardware flow control CSTModeAsync is turned off.
    QVERIFY(!child<QComboBox>(&w, "CSTModeAsync")->isEnabled());

    // Port 2: its own row, and its channel list narrowed by port 1's count.
    sql("update complects set channelcount=20 where krait=? and board=2 and complect=1", {m_krait});
    m_dm->dbComplects->refresh();
    child<QTabBar>(&w, "PortTabs")->setCurrentIndex(1);
    QVERIFY(sync->isVisible());   // port 2 is still synchronous
    // The list is read only after its popup has been opened and closed, the point where the window
    // rebuilds it.
    count->showPopup();
    count->hidePopup();
    QStringList items;
    for (int i = 0; i < count->count(); ++i)
        items << count->itemText(i);
    // "---" plus the counts 1 to 11: twelve entries while port 1 holds 20.
    QCOMPARE(items.size(), 12);
    QCOMPARE(items.first(), QString("---"));
    QCOMPARE(items.last(), QString("11"));

    // A type-9 slot shows its error-output grid and the noise suppressor.
    slotBar->setCurrentIndex(1);
    QVERIFY(child<QCheckBox>(&w, "DBCheckBox1")->isVisible());
    auto *grid = child<QTableWidget>(&w, "DBGrid9");
    QVERIFY(grid->isVisible());
    QCOMPARE(grid->rowCount(), 8);
    // Row 2 of the grid is kit 3 and column 1 its error output; the check is stored at once as
    // errout = 1.
    grid->item(2, 1)->setCheckState(Qt::Checked);
    QCOMPARE(value("select errout from complects where krait=? and board=5 and complect=3"), 1);
}

// Opening the channel count list of a port whose board is in the channel matrix asks
// before the board's links are released; Enter keeps them and the list.
void TstSettingsWindows::enterOnChannelCountKeepsTheMatrix()
{
    sql("update kraits set sheet2=11 where krait=?", {m_krait});
    sql("update complects set channelcount=5 where krait=? and board=2 and complect=1", {m_krait});
    // Two links of 5 channels each, one in each direction, so their sum is 10 while the board
    // stays in the matrix.
    sql("insert into briges (krait, devicefrom, deviceto, channelcount) values (?,1,16,5),(?,16,1,5)",
        {m_krait, m_krait});
    reread();
    TfKraitPreferences w(m_dm.get());
    w.setSlotTabs(TfKraitPreferences::boardSlots({0, 11, 0, 0, 0}));
    w.show();
    child<QTabWidget>(&w, "PageControl1")->setCurrentIndex(1);
    auto *count = child<QComboBox>(&w, "ChannelCount");
    const QString before = count->currentText();
    m_boxes->seen.clear();
    // The question defaults to No, so Enter declines and the links stay.
    m_boxes->answers << testkit::Boxes::enter;
    count->showPopup();
    count->hidePopup();
    QCOMPARE(m_boxes->seen.size(), 1);
    QVERIFY(m_boxes->seen[0].text.startsWith("Это устройство задействовано в матрице каналов."));
    QVERIFY(m_boxes->seen[0].defaultNo);
    QCOMPARE(value("select sum(channelcount) from briges where krait=?"), 10);
    // Declined, the list offers only the current count, so the choice cannot change.
    QCOMPARE(count->count(), 1);   // only the count in force is offered
    QCOMPARE(count->currentText(), before);
    // Yes releases the board's links and offers the counts.
    m_boxes->answers << msg::Answer::Yes;
    count->showPopup();
    count->hidePopup();
    // coalesce turns the empty sum into 0 once Yes has removed every link.
    QCOMPARE(value("select coalesce(sum(channelcount), 0) from briges where krait=?"), 0);
    QVERIFY(count->count() > 1);
}

void TstSettingsWindows::boardPageHiddenWithoutSlots()
{
    TfKraitPreferences w(m_dm.get());
    // With no slot tabs the board page is hidden, and setting one tab shows it again.
    w.setSlotTabs({});
    w.show();
    auto *pages = child<QTabWidget>(&w, "PageControl1");
    QVERIFY(!pages->isTabVisible(1));
    w.setSlotTabs({5});
    QVERIFY(pages->isTabVisible(1));
}

void TstSettingsWindows::reservationEnabling()
{
    // Trunk 4 is put in use, and trunk 3 is set as the reserve of trunk 1.
    sql("update kraits set used4=1, res1=3 where krait=?", {m_krait});
    reread();
    TfKraitPreferences w(m_dm.get());
    w.show();
    // Res3 is disabled because trunk 3 already serves trunk 1, and Res5 because trunk 5 is not in
    // use.
    QVERIFY(child<QComboBox>(&w, "Res1")->isEnabled());
    QVERIFY(!child<QComboBox>(&w, "Res3")->isEnabled());   // reserve of trunk 1
    QVERIFY(!child<QComboBox>(&w, "Res5")->isEnabled());   // not in use
    auto *res2 = child<QComboBox>(&w, "Res2");
    res2->showPopup();
    res2->hidePopup();
    QStringList items;
    for (int i = 0; i < res2->count(); ++i)
        items << res2->itemText(i);
    // Trunk 2 is offered only trunk 4: trunks 1 and 3 are taken, and trunk 5 is not in use.
    QCOMPARE(items, (QStringList{"---", "4"}));
    res2->setCurrentIndex(1);
    emit res2->activated(1);
    QCOMPARE(value("select res2 from kraits where krait=?"), 4);
    // Once trunk 4 reserves trunk 2, its own reserve choice is disabled.
    QVERIFY(!child<QComboBox>(&w, "Res4")->isEnabled());
}

void TstSettingsWindows::crossConnectPairs()
{
    // Trunks 2 and 3 are paired and trunks 4 and 5 are paired, each comm field naming its partner.
    sql("update kraits set used4=1, used5=1, comm2=3, comm3=2, comm4=5, comm5=4 where krait=?", {m_krait});
    reread();
    TfKraitPreferences w(m_dm.get());
    w.show();
    auto *grid = child<QTableWidget>(&w, "DrawGrid1");
    QCOMPARE(grid->item(0, 2)->text(), QString("2"));
    QCOMPARE(grid->item(3, 2)->checkState(), Qt::Checked);
    // Cell (column 2, row 4).
    grid->item(4, 2)->setCheckState(Qt::Checked);
    // The new pair is stored only when DrawGrid1Exit runs.
    w.DrawGrid1Exit();
    // Connecting 2 with 4 releases 3 and 5: comm2 = 4 and comm4 = 2 give 4 * 1000 + 2 * 10 = 4020.
    QCOMPARE(value("select comm1*10000 + comm2*1000 + comm3*100 + comm4*10 + comm5 from kraits where krait=?"), 4020);
    // The grid is mirrored: cell (2, 4) is checked with (4, 2), and the old (3, 2) is cleared.
    QCOMPARE(grid->item(2, 4)->checkState(), Qt::Checked);
    QCOMPARE(grid->item(3, 2)->checkState(), Qt::Unchecked);

    sql("update kraits set used4=0 where krait=?", {m_krait});
    reread();
    // FormShow redraws from the row: trunk 4 out of use shows "-" and its cells cannot be checked.
    w.FormShow();
    QCOMPARE(grid->item(0, 4)->text(), QString("-"));
    QVERIFY(!(grid->item(2, 4)->flags() & Qt::ItemIsUserCheckable));
}

void TstSettingsWindows::writeBuildsImageOnlyOnYes()
{
    sql("update kraits set sheet2=11, res1=2, crc4en1=1 where krait=?", {m_krait});
    sql("update complects set channelcount=12 where krait=? and board=2 and complect=1", {m_krait});
    reread();
    TfKraitPreferences w(m_dm.get());
    QList<Posted> sent;
    w.attach(recorder(sent));
    w.show();
    // Enter answers the write question with No: nothing is posted and the window stays enabled.
    m_boxes->answers << testkit::Boxes::enter;
    w.Button1Click();
    QCOMPARE(m_boxes->list(), QStringList{"Запись|Записать настройки в аппаратуру?"});
    QVERIFY(sent.isEmpty());
    QVERIFY(w.isEnabled());
    // No answer is queued for the second click, and it posts exactly one SendFile for the crate.
    w.Button1Click();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().code, int(devicelink::Rq::SendFile));
    QCOMPARE(sent.first().serial, QString("100001"));
    // Disabled from the post until the device link ends the transfer.
    QVERIFY(!w.isEnabled());
    vdb::CrateSettingsRows rows;
    QSqlDatabase db = m_dm->database();
    QCOMPARE(vdb::loadCrateSettings(db, "100001", &rows), QString());
    // The posted image must equal one built by buildSettingsImage from the rows as loaded from the
    // database.
    QCOMPARE(sent.first().data, config::buildSettingsImage(rows));
    QCOMPARE(quint8(sent.first().data.at(335)), quint8(0x2C));
    QCOMPARE(quint8(sent.first().data.at(297)), quint8(1));
    // Writing is the device link's: the window never marks the settings as written.
    QCOMPARE(value("select coalesce(preferencesstate, 0) from kraits where krait=?"), 0);
}

void TstSettingsWindows::ethernetChecksAndStore()
{
    TfEthSetup w(m_dm.get());
    QList<Posted> posted;
    w.attach(recorder(posted));
    w.show();
    // A crate without a stored port is offered 45678.
    QCOMPARE(w.SpinEdit1->value(), 45678);
    w.Edit1->setText("192.168.1.20");
    w.Edit2->setText("192.168.1.1");
    // A three-part mask is refused after the question, with nothing posted and no address stored.
    w.Edit3->setText("255.255.255");
    w.Button1Click();
    QCOMPARE(m_boxes->list(), (QStringList{"Запись|Записать настройки Ethernet в оборудование?",
                                           "Ошибка|Неверно задана маска подсети!"}));
    QVERIFY(posted.isEmpty());
    QCOMPARE(value("select count(*) from kraits where krait=? and ip is not null"), 0);
    // Closing with an invalid mask stores nothing either.
    w.close();
    QCOMPARE(value("select count(*) from kraits where krait=? and ip is not null"), 0);

    w.show();
    // Leading zeros are read as decimal, so "010" stays 10 and is not read as octal 8.
    w.Edit1->setText("010.000.000.001");
    w.Edit2->setText("10.0.0.254");
    w.Edit3->setText("255.0.0.0");
    // Enter on the question writes nothing anywhere.
    m_boxes->answers << testkit::Boxes::enter;
    w.Button1Click();
    QVERIFY(posted.isEmpty());
    QCOMPARE(value("select count(*) from kraits where krait=? and ip is not null"), 0);
    m_boxes->seen.clear();
    w.Button1Click();
    QCOMPARE(posted.size(), 1);
    // Code 18 payload: address, gateway and mask four bytes each, then the port 45678 as b2 6e,
    // most significant byte first (0xB2 * 256 + 0x6E = 45568 + 110).
    QCOMPARE(posted.first().code, 18);
    QCOMPARE(posted.first().serial, QString("100001"));
    QCOMPARE(posted.first().data.toHex(' '), QByteArray("0a 00 00 01 0a 00 00 fe ff 00 00 00 b2 6e"));
    QVERIFY(!w.isEnabled());
    // Kept in the canonical form the link reads back the same way.
    QCOMPARE(m_dm->dbKraits->stringValue("IP"), QString("10.0.0.1"));
    QCOMPARE(value("select port from kraits where krait=?"), 45678);
    // A failed reply still gives the window back to the operator.
    w.ethernetFinished(false);
    QVERIFY(w.isEnabled());
}

void TstSettingsWindows::ethernetTextCheckedAsTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");   // empty: refused
    QTest::addColumn<QByteArray>("sent");
    // A cut text would be a valid but different address; the whole typed text is checked.
    QTest::newRow("one digit too many") << "192.168.100.1000"
                                        << "" << QByteArray();
    QTest::newRow("leading zeros past 15 characters") << "192.168.001.0100"
                                                      << "192.168.1.100" << QByteArray("c0 a8 01 64");
    // "077" is decimal 77, that is 0x4d, not octal 63.
    QTest::newRow("leading zeros") << "127.000.000.077"
                                   << "127.0.0.77" << QByteArray("7f 00 00 4d");
}

void TstSettingsWindows::ethernetTextCheckedAsTyped()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QByteArray, sent);
    TfEthSetup w(m_dm.get());
    QList<Posted> posted;
    w.attach(recorder(posted));
    w.show();
    w.Edit1->clear();
    // Typed key by key as an operator would, and compared afterwards so that any clipping by the
    // line edit would fail here.
    QTest::keyClicks(w.Edit1, typed);
    QCOMPARE(w.Edit1->text(), typed);
    w.Edit2->setText("192.168.1.1");
    w.Edit3->setText("255.255.255.0");
    m_boxes->seen.clear();
    w.Button1Click();
    if (stored.isEmpty()) {
        QCOMPARE(m_boxes->list().last(), QString("Ошибка|Неверно задан IP адрес!"));
        QVERIFY(posted.isEmpty());
        // Closing after a refused address stores nothing.
        w.close();
        QCOMPARE(value("select count(*) from kraits where krait=? and ip is not null"), 0);
        return;
    }
    QCOMPARE(posted.size(), 1);
    QCOMPARE(posted.first().data.left(4).toHex(' '), sent);
    QCOMPARE(m_dm->dbKraits->stringValue("IP"), stored);
    w.ethernetFinished(true);
    // Closing after a sent address keeps it in the same decimal form.
    w.close();
    QCOMPARE(m_dm->dbKraits->stringValue("IP"), stored);
}

void TstSettingsWindows::readBackStoresRowInWrittenSense()
{
    // CErr3 without a control channel on trunk 3: the image does not carry it (byte 4 has
    // it only with the control channel on), so the read-back must leave it.
    sql("update kraits set data16ch1=1, crc4en2=1, sheet3=6, filter5=1, cerr3=1, ctrlused3=0, cerr1=1, ctrlused1=1 "
        "where krait=?",
        {m_krait});
    reread();
    vdb::CrateSettingsRows rows;
    QSqlDatabase db = m_dm->database();
    QCOMPARE(vdb::loadCrateSettings(db, "100001", &rows), QString());
    // The image is built from the correct row before the row is spoilt, so reading it back must
    // restore that row.
    const QByteArray image = config::buildSettingsImage(rows);
    // Spoil the row, then read the image back over it.
    sql("update kraits set data16ch1=0, crc4en2=0, sheet3=0, filter5=0, used2=0, cerr1=0, selected=1 where krait=?",
        {m_krait});
    reread();
    // An edit still pending in the crate list (the address cleared with Delete, answered Yes).
    sql("update kraits set ip='10.0.0.7' where krait=?", {m_krait});
    reread();
    // The cleared address is left as a pending edit on the cursor, not yet posted.
    QVERIFY(m_dm->dbKraits->setValue("IP", QVariant()));
    QCOMPARE(m_dm->dbKraits->state(), vdb::DbCursor::Edit);
    TfReadConfig w(m_dm.get());
    QList<Posted> posted;
    w.attach(recorder(posted));
    w.show();
    // Without the configuration box checked nothing is posted.
    w.Button1Click();   // "Конфигурация" not checked: nothing
    QVERIFY(posted.isEmpty());
    w.CheckBox1->setChecked(true);
    w.Button1Click();
    QCOMPARE(posted.size(), 1);
    // Code 21 asks the crate for its configuration, and the window stays disabled until configRead
    // answers.
    QCOMPARE(posted.first().code, 21);
    QVERIFY(!w.isEnabled());
    // The pending edit went in before the read started.
    QCOMPARE(value("select count(*) from kraits where krait=? and ip is null"), 1);
    m_boxes->seen.clear();
    // The reply is fed to the window directly, as the device link would deliver it.
    w.configRead("100001", true, image);
    QVERIFY(w.isEnabled());
    // data16ch1, crc4en2, sheet3 and filter5 restored: 10000 + 1000 + 6 * 10 + 1 = 11061.
    QCOMPARE(value("select data16ch1*10000 + crc4en2*1000 + sheet3*10 + filter5 from kraits where krait=?"), 11061);
    // used2 back to 1 and selected cleared: 1 * 10 + 0 = 10.
    QCOMPARE(value("select used2*10 + selected from kraits where krait=?"), 10);
    // cerr1 restored from the image, and cerr3 kept even though the image does not carry it: 1 *
    // 10 + 1 = 11.
    QCOMPARE(value("select cerr1*10 + cerr3 from kraits where krait=?"), 11);
    // The read-back leaves the crate's address as it was.
    QCOMPARE(value("select count(*) from kraits where krait=? and ip is null"), 1);
    // The operator is told what the read changed.
    QCOMPARE(m_boxes->seen.size(), 1);
    QCOMPARE(m_boxes->seen[0].caption, QString("Считать настройки"));
    QCOMPARE(m_boxes->seen[0].text,
             QString("Изменено: тракт 2, используется: нет → да; тракт 1, Ош.кан.упр.: нет → да; "
                     "тракт 1, Данные в 16КИ: нет → да; тракт 2, CRC4: нет → да; плата 3: нет → ЦС-31; "
                     "плата 5, Шумоподавитель: нет → да"));
    // Read again: nothing changes, and the operator hears so.
    m_boxes->seen.clear();
    w.Button1Click();
    w.configRead("100001", true, image);
    QCOMPARE(m_boxes->texts(), QString("Считать настройки|Изменений нет."));
    QCOMPARE(m_dm->dbKraits->intValue("Sheet3"), 6);
    // A failed read changes nothing.
    sql("update kraits set sheet3=1 where krait=?", {m_krait});
    // A failed read leaves sheet3 at the 1 written just before.
    w.configRead("100001", false, QByteArray());
    QCOMPARE(value("select sheet3 from kraits where krait=?"), 1);
}

void TstSettingsWindows::reserveViewFillsAndColours()
{
    sql("update kraits set res1=3 where krait=?", {m_krait});
    reread();
    // Opening the view posts code 23 at once to ask the crate for its reserve state.
    TfViewReserve w(m_dm.get());
    QList<Posted> posted;
    w.attach(recorder(posted));
    w.show();
    QCOMPARE(posted.size(), 1);
    QCOMPARE(posted.first().code, 23);
    QCOMPARE(posted.first().serial, QString("100001"));
    auto text = [&w](int r, int c) { return w.StringGrid1->item(r, c)->text(); };
    // One row per reserved pair and one for a trunk without a reserve; row 2 shows "---" in both
    // cells.
    QCOMPARE(text(0, 0) + "|" + text(0, 1), QString("1|3"));
    QCOMPARE(text(1, 0) + "|" + text(1, 1), QString("2|---"));
    QCOMPARE(text(2, 0) + "|" + text(2, 1), QString("---|---"));
    // The colour of a cell the reply does not touch, used as the baseline.
    const QColor neutral = w.StringGrid1->item(2, 0)->background().color();
    QByteArray reply(10, '\0');
    reply[5] = 1;
    reply[7] = 1;
    // A 10-byte reply with bytes 5 and 7 set, passed with false, colours cell (0, 0) red and cells
    // (0, 1) and (1, 0) green.
    w.reserveState(false, reply);
    QCOMPARE(w.StringGrid1->item(0, 0)->background().color(), QColor(Qt::red));
    QCOMPARE(w.StringGrid1->item(0, 1)->background().color(), QColor(Qt::green));
    QCOMPARE(w.StringGrid1->item(1, 0)->background().color(), QColor(Qt::green));
    QCOMPARE(w.StringGrid1->item(2, 0)->background().color(), neutral);
    // The same reply passed with true leaves cell (0, 0) no longer red.
    w.reserveState(true, reply);
    QVERIFY(w.StringGrid1->item(0, 0)->background().color() != QColor(Qt::red));
    w.Button1Click();
    // The button posts code 0.
    QCOMPARE(posted.last().code, 0);
}

QTEST_MAIN(TstSettingsWindows)
#include "tst_settingswindows.moc"
