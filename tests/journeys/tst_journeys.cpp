// The operator's journeys through the control centre as the program builds it (the same
// createProgram() that main() runs), offscreen, against a simulated network reached over
// its pseudo-terminal: every way out of every window, the writes to crates, and a seeded
// random walk over the menu, with the same invariants after every step.
#include "common/filenameedit.h"
#include "common/messages.h"
#include "common/programfolder.h"
#include "config/settingswindows.h"
#include "config/tfflowmatrix.h"
#include "config/tfkraitboards.h"
#include "config/tfkraitpreferences.h"
#include "config/tfmainform.h"
#include "config/tfsetloop.h"
#include "database/dbcursor.h"
#include "database/tdm.h"
#include "firmware/tfboardfiles.h"
#include "devicelink/tcomthread.h"
#include "monitoring/loglines.h"
#include "monitoring/tflogview.h"
#include "shell/controlcentre.h"
#include "shell/startup.h"
#include "shell/tfnets.h"
#include "shell/tray.h"
#include "shell/windowregistry.h"
#include "tools/cratesim/simulator.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <map>

using namespace std::chrono_literals;

namespace {

constexpr int CratePeriodMs = 50;

// The windows the registry brings back, and where each one returns to ("" = the tray,
// "nets" = the networks window).
const std::map<QString, QString> &returnsTo()
{
    static const std::map<QString, QString> m{
        {"fKraits", "nets"},
        {"fKraitBoards", "fKraits"},
        {"fKraitPreferences", "fKraitBoards"},
        {"fFlowMatrix", "fKraitBoards"},
        {"fLoopback", "fKraits"},
        {"fTrace", ""},
        {"fLogView", ""},
        {"fSetTestIntervals", ""},
        {"fViewFL", ""},
        {"fCurrentStates", ""},
        {"fPreferences", ""},
        {"fReserve", "fKraits"},
        {"fEthernet", "fKraits"},
        {"fReadConfig", "fKraits"},
    };
    return m;
}

}   // namespace

class TstJourneys : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void leavingEveryWindow_data();
    void leavingEveryWindow();
    void writesReachTheNamedCrate_data();
    void writesReachTheNamedCrate();
    void secondClickWritesNothing_data();
    void secondClickWritesNothing();
    void exitEndsWhateverIsOpen();
    void settingsEditorKeepsItsSlotTabs();
    void captureWithoutThePortWaits();
    void randomWalk_data();
    void randomWalk();

private:
    // Starts the program on the simulated network (serial line over its terminal).
    // shellIni: more of "Shell.ini" (what earlier runs left there).
    void startProgram(const QString &port = QString(), const QByteArray &shellIni = QByteArray());
    QWidget *window(const QString &name) const { return m_p->centre->window(name); }
    shell::ControlCentre *centre() const { return m_p->centre.get(); }
    // Opens a window the way the operator does; false when the way is closed now.
    bool open(const QString &name);
    // Puts the crate list on the crate with this name.
    void standOn(const QString &crateName);
    // Everything that must hold whatever the operator did; empty when it holds.
    QString invariants(bool waitForPolls);
    qint64 polls() const;
    QStringList postedBoxes();
    // The program back in the tray with every window closed.
    void backToTheTray();

    QTemporaryDir m_runtime;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<cratesim::Simulator> m_sim;
    std::unique_ptr<shell::Program> m_p;
    QMutex m_lock;
    QList<common::msg::Box> m_boxes;
    common::msg::Answer m_answer = common::msg::Answer::Yes;
};

void TstJourneys::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    qputenv("VELTRAS_AUTOSTART_DIR", QFile::encodeName(m_runtime.path() + "/autostart"));
}

void TstJourneys::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    common::setProgramFolder(m_home->path());
    m_boxes.clear();
    m_answer = common::msg::Answer::Yes;
    common::msg::setResponder([this](const common::msg::Box &b) {
        QMutexLocker l(&m_lock);
        m_boxes << b;
        if (b.buttons == common::msg::Buttons::YesNo || b.buttons == common::msg::Buttons::YesNoCancel)
            return m_answer;
        return common::msg::Answer::Ok;
    });
    shell::Tray::setAvailableOverride(true);
    m_sim = std::make_unique<cratesim::Simulator>();
    QString err;
    QVERIFY2(m_sim->loadScenario(R"({"seed":5,"networks":[{"name":"N","address":"127.0.0.2","port":0,"pty":true,)"
                                 R"("crates":[{"serial":"100001"},{"serial":"100002"},{"serial":"100010"}]}]})",
                                 &err),
             qPrintable(err));
    QVERIFY2(m_sim->start(&err), qPrintable(err));
}

void TstJourneys::cleanup()
{
    m_p.reset();
    m_sim.reset();
    common::msg::setResponder({});
    shell::Tray::setAvailableOverride(std::nullopt);
    common::setProgramFolder(QString());
}

void TstJourneys::startProgram(const QString &port, const QByteArray &shellIniMore)
{
    // Each crate of the ring is polled every 50 ms, so "polls again" is seen at once.
    QFile ini(m_home->filePath("program.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[Monitoring]\r\nCratePeriod=%1\r\nStatesPeriod=%1\r\n").arg(CratePeriodMs).toLatin1());
    ini.close();
    QFile shellIni(m_home->filePath("Shell.ini"));
    QVERIFY(shellIni.open(QIODevice::WriteOnly));
    shellIni.write("[Preferences]\r\nComboBox1_Text=" + (port.isEmpty() ? m_sim->ptyPath(0) : port).toUtf8() + "\r\n"
                   + shellIniMore);
    shellIni.close();

    m_p = shell::createProgram({});
    QVERIFY(m_p->ok);
    Tdm *dm = centre()->dm();
    QCOMPARE(dm->exec("insert into nets (name, ip) values ('Сеть', '')"), QString());
    // Two crates of the network, one without a serial number and one with five digits
    // (which padded would be the third crate of the network, 100010).
    QCOMPARE(dm->exec("insert into kraits (net, serno, name, monitor, sheet1, sheet2) values "
                      "((select max(net) from nets), '100001', 'Узел А', 1, 1, 1),"
                      "((select max(net) from nets), '100002', 'Узел Б', 1, 1, 1),"
                      "((select max(net) from nets), '', 'Без номера', 0, 1, 1),"
                      "((select max(net) from nets), '10001', 'Короткий', 0, 1, 1)"),
             QString());
    QCOMPARE(dm->exec("insert into monitordata (krait, state) select krait, 0 from kraits"), QString());
    QTRY_VERIFY_WITH_TIMEOUT(!centre()->splash(), 20000);
    dm->refreshAll();
    // The diagnostic windows work on the second crate (an absent one would make every
    // closing exchange wait out its time-outs).
    for (const QString &name : centre()->windows()->names())
        if (auto *serial = window(name)->findChild<QLineEdit *>("eSerial"))
            serial->setText("100002");
    if (!port.isEmpty())
        return;
    // The line opened before the crates were there: once more, now finding the network.
    centre()->link()->RequestMode(devicelink::Rq::OpenLine);
    QTRY_VERIFY2_WITH_TIMEOUT(m_sim->requestCount("100002") > 0,
                              qPrintable(QString("line open %1, net %2, 100001 asked %3 times")
                                             .arg(centre()->link()->lineOpen())
                                             .arg(centre()->link()->currentNet())
                                             .arg(m_sim->requestCount("100001"))),
                              20000);
}

qint64 TstJourneys::polls() const
{
    return m_sim->requestCount("100001") + m_sim->requestCount("100002");
}

QStringList TstJourneys::postedBoxes()
{
    QMutexLocker l(&m_lock);
    QStringList out;
    for (const auto &b : m_boxes)
        out << b.caption + "|" + b.text;
    return out;
}

bool TstJourneys::open(const QString &name)
{
    shell::Tray *t = centre()->tray();
    auto *nets = centre()->nets();
    auto *kraits = qobject_cast<TfMainForm *>(window("fKraits"));
    auto *boards = qobject_cast<TfKraitBoards *>(window("fKraitBoards"));
    const std::map<QString, QAction *> tray{{"fCurrentStates", t->N4},    {"fTrace", t->N5},  {"fLogView", t->N6},
                                            {"fSetTestIntervals", t->N8}, {"fViewFL", t->N9}, {"fPreferences", t->N12}};
    if (tray.count(name)) {
        if (!t->iconVisible())
            return false;
        tray.at(name)->trigger();
    } else if (name == "nets") {
        if (!t->iconVisible())
            return false;
        t->N1->trigger();
    } else if (name == "fKraits") {
        if (!nets->isVisible())
            return false;
        nets->Button1Click();
    } else if (name == "fKraitBoards" || name == "fLoopback" || name == "fReserve" || name == "fEthernet"
               || name == "fReadConfig") {
        if (!kraits->isVisible() || QApplication::activeModalWidget())
            return false;
        kraits->updateMenu();
        const std::map<QString, QAction *> items{{"fKraitBoards", kraits->ConfigItem},
                                                 {"fLoopback", kraits->LoopbackItem},
                                                 {"fReserve", kraits->ReserveItem},
                                                 {"fEthernet", kraits->EthernetItem},
                                                 {"fReadConfig", kraits->ReadConfigItem}};
        if (!items.at(name)->isEnabled())
            return false;
        items.at(name)->trigger();
    } else if (name == "fKraitPreferences" || name == "fFlowMatrix") {
        if (!boards->isVisible())
            return false;
        (name == "fFlowMatrix" ? boards->Button2 : boards->Button1)->click();
    }
    QCoreApplication::processEvents();
    return window(name) ? window(name)->isVisible() : nets->isVisible();
}

void TstJourneys::standOn(const QString &crateName)
{
    QVERIFY(centre()->dm()->dbKraits->locate("Name", crateName));
}

QString TstJourneys::invariants(bool waitForPolls)
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    shell::WindowRegistry *w = centre()->windows();
    const bool chain = w->shownWith(shell::WindowRegistry::HidesTray);
    const bool nets = centre()->nets()->isVisible();
    const bool tray = centre()->tray()->iconVisible();
    if (chain && tray)
        return "the tray icon is shown with a window that hides it";
    if (!chain && !nets && !tray)
        return "no window shown and the program is not in the tray";
    const bool allowed = centre()->link()->uiSnapshot().monitoringAllowed;
    if (allowed != (tray && !w->pausingShown()))
        return QString("monitoring allowed = %1 with the tray icon %2").arg(allowed).arg(tray);
    // Polls go on whenever the program sits in the tray with no diagnostic window open.
    bool diagnostics = false;
    for (const char *d : {"fTrace", "fLogView", "fSetTestIntervals", "fViewFL", "fCurrentStates"})
        diagnostics = diagnostics || window(d)->isVisible();
    if (waitForPolls && tray && !diagnostics) {
        const qint64 before = polls();
        QElapsedTimer t;
        t.start();
        // Two poll cycles of the two crates, with room for a loaded machine.
        while (polls() < before + 2 && t.elapsed() < 40 * CratePeriodMs)
            QTest::qWait(5);
        if (polls() < before + 2)
            return QString("monitoring did not poll again within %1 ms (request %2 running)")
                .arg(t.elapsed())
                .arg(int(centre()->link()->currentMode()));
    }
    // No write happened, so nothing reported success; nothing went to a padded number.
    for (const QString &b : postedBoxes())
        if (b.startsWith("Готово|"))
            return "a success message: " + b;
    if (m_sim->requestCount("100010") != 0)
        return "a frame reached 100010";
    return QString();
}

void TstJourneys::backToTheTray()
{
    for (int i = 0; i < 8; ++i) {
        bool any = false;
        for (const QString &name : centre()->windows()->names())
            if (window(name)->isVisible()) {
                window(name)->close();
                any = true;
            }
        if (centre()->nets()->isVisible()) {
            centre()->nets()->hide();
            any = true;
        }
        QCoreApplication::processEvents();
        if (!any)
            break;
    }
}

// ---- every window x every way out ---------------------------------------------------------

void TstJourneys::leavingEveryWindow_data()
{
    QTest::addColumn<QStringList>("path");   // the windows opened in turn
    QTest::addColumn<QString>("way");
    const QList<QStringList> paths{
        {"nets", "fKraits"},
        {"nets", "fKraits", "fKraitBoards"},
        {"nets", "fKraits", "fKraitBoards", "fKraitPreferences"},
        {"nets", "fKraits", "fKraitBoards", "fFlowMatrix"},
        {"nets", "fKraits", "fLoopback"},
        {"fTrace"},
        {"fLogView"},
        {"fSetTestIntervals"},
        {"fViewFL"},
        {"fCurrentStates"},
        {"fPreferences"},
        {"nets", "fKraits", "fReserve"},
        {"nets", "fKraits", "fEthernet"},
        {"nets", "fKraits", "fReadConfig"},
    };
    // The windows with a button of their own that closes them.
    const QStringList withButton{"fPreferences", "fReserve"};
    for (const QStringList &path : paths)
        for (const char *way : {"button", "escape", "close", "hide"})
            if (QLatin1String(way) != "button" || withButton.contains(path.last()))
                QTest::addRow("%s %s", qPrintable(path.last()), way) << path << QString(way);
}

void TstJourneys::leavingEveryWindow()
{
    QFETCH(QStringList, path);
    QFETCH(QString, way);
    startProgram();
    if (QTest::currentTestFailed())
        return;
    standOn("Узел Б");
    for (const QString &name : path)
        QVERIFY2(open(name), qPrintable(name));
    const QString name = path.last();
    QWidget *w = window(name);
    QVERIFY(w->isVisible());
    QTRY_VERIFY(!centre()->tray()->iconVisible() || name.startsWith("fTrace") || name == "fLogView"
                || name == "fSetTestIntervals" || name == "fViewFL" || name == "fCurrentStates");

    if (way == "button") {
        // The window's own way out, where it has one.
        QPushButton *b = nullptr;
        for (QPushButton *x : w->findChildren<QPushButton *>())
            if (QStringList{"Закрыть", "Выход", "OK", "Отмена"}.contains(QString(x->text()).remove('&')))
                b = x;
        QVERIFY(b);
        b->click();
    } else if (way == "escape") {
        w->activateWindow();
        QTest::keyClick(w, Qt::Key_Escape);
    } else if (way == "close") {
        w->close();
    } else {
        w->hide();
    }
    QCoreApplication::processEvents();
    if (w->isVisible()) {
        // A window Escape does not close stays with everything it holds.
        QCOMPARE(way, QString("escape"));
        QCOMPARE(invariants(false), QString());
        return;
    }
    const QString back = returnsTo().at(name);
    if (back == "nets")
        QTRY_VERIFY(centre()->nets()->isVisible());
    else if (!back.isEmpty())
        QTRY_VERIFY2(window(back)->isVisible(), qPrintable(back));
    QCOMPARE(invariants(false), QString());
    // Under a real display (xvfb-run, QT_QPA_PLATFORM=xcb) the screen as the operator
    // sees it now goes to VELTRAS_SHOTS/<row>.png.
    if (qEnvironmentVariableIsSet("VELTRAS_SHOTS")) {
        QTest::qWait(300);
        const QString shot = qEnvironmentVariable("VELTRAS_SHOTS") + "/" + QTest::currentDataTag() + ".png";
        QCOMPARE(QProcess::execute("import", {"-window", "root", shot}), 0);
    }
    // Back along the chain to the tray: the monitoring polls again.
    backToTheTray();
    QTRY_VERIFY(centre()->tray()->iconVisible());
    QTRY_VERIFY(centre()->link()->uiSnapshot().monitoringAllowed);
    QCOMPARE(invariants(true), QString());
}

// ---- writes ---------------------------------------------------------------------------

void TstJourneys::writesReachTheNamedCrate_data()
{
    QTest::addColumn<QString>("write");
    QTest::addColumn<QString>("crate");
    QTest::addColumn<QString>("serial");   // where it must arrive; empty: nowhere
    for (const char *write : {"settings", "matrix", "loopback", "ethernet"}) {
        QTest::addRow("%s to 100002", write) << QString(write) << "Узел Б"
                                             << "100002";
        QTest::addRow("%s without a number", write) << QString(write) << "Без номера"
                                                    << "";
        QTest::addRow("%s to a five-digit number", write) << QString(write) << "Короткий"
                                                          << "";
    }
}

void TstJourneys::writesReachTheNamedCrate()
{
    QFETCH(QString, write);
    QFETCH(QString, crate);
    QFETCH(QString, serial);
    startProgram();
    if (QTest::currentTestFailed())
        return;
    const QByteArray serials[] = {"100001", "100002", "100010"};
    // The command each write ends with at the crate: block transfer end, loopback set,
    // Ethernet settings.
    using crateproto::Command;
    const std::map<QString, std::optional<Command>> command{{"settings", std::nullopt},
                                                            {"matrix", std::nullopt},
                                                            {"loopback", Command::SetLoop},
                                                            {"ethernet", Command::Ethernet}};
    auto received = [&](const QByteArray &s) {
        if (!command.at(write))
            return int(m_sim
                           ->files(s, write == "settings" ? crateproto::TransferKind::Settings
                                                          : crateproto::TransferKind::Matrix)
                           .size());
        return m_sim->requestCount(s, *command.at(write));
    };
    std::map<QByteArray, int> before;
    for (const QByteArray &s : serials)
        before[s] = received(s);

    QVERIFY(open("nets"));
    QVERIFY(open("fKraits"));
    standOn(crate);
    auto *kraits = qobject_cast<TfMainForm *>(window("fKraits"));
    kraits->updateMenu();
    if (write == "settings" || write == "matrix") {
        QVERIFY(open("fKraitBoards"));
        QVERIFY(open(write == "settings" ? "fKraitPreferences" : "fFlowMatrix"));
        if (write == "settings")
            window("fKraitPreferences")->findChild<QPushButton *>("Button1")->click();
        else
            qobject_cast<TfFlowMatrix *>(window("fFlowMatrix"))->Button1->click();
    } else if (write == "loopback") {
        auto *loop = qobject_cast<TfSetLoop *>(window("fLoopback"));
        if (!kraits->LoopbackItem->isEnabled()) {
            QVERIFY(serial.isEmpty() && crate == "Без номера");   // no number: no loopback at all
        } else if (serial.isEmpty()) {
            // Refused on opening: the window goes and the crate list comes back.
            kraits->LoopbackItem->trigger();
            QTRY_VERIFY(!loop->isVisible());
            QTRY_VERIFY(kraits->isVisible());
        } else {
            QVERIFY(open("fLoopback"));
            QVERIFY(!kraits->isVisible());   // the list is hidden while the loopback is set
            QTest::qWait(200);
            loop->button(1)->click();
        }
    } else {
        QVERIFY2(kraits->EthernetItem->isEnabled() || serial.isEmpty(), "Ethernet over the serial line");
        kraits->EthernetClick();
        auto *eth = qobject_cast<TfEthSetup *>(window("fEthernet"));
        QVERIFY(eth->isVisible());
        // The crate's new address is only data of the command.
        eth->Edit1->setText("127.0.0.9");
        eth->Edit2->setText("127.0.0.1");
        eth->Edit3->setText("255.0.0.0");
        eth->Button1->click();
    }
    if (!serial.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(received(serial.toLatin1()), before[serial.toLatin1()] + 1, 20000);
        // Written: said once (the loopback only shows its mark), no error.
        if (write != "loopback")
            QTRY_VERIFY_WITH_TIMEOUT(postedBoxes().filter("Готово|").size() == 1, 10000);
        QVERIFY2(postedBoxes().filter("Ошибка|").isEmpty(), qPrintable(postedBoxes().join('\n')));
    } else {
        QTest::qWait(1500);
        const QStringList boxes = postedBoxes();
        QVERIFY2(boxes.filter("Готово|").isEmpty(), qPrintable(boxes.join('\n')));
        if (write != "loopback" || crate != "Без номера")
            QVERIFY2(boxes.filter(crate).size() == 1, qPrintable(boxes.join('\n')));   // the refusal names it
    }
    for (const QByteArray &s : serials)
        if (s != serial.toLatin1())
            QCOMPARE(received(s), before[s]);
    QCOMPARE(m_sim->requestCount("100010"), 0);
}

// ---- one write per confirmed click ---------------------------------------------------------

void TstJourneys::secondClickWritesNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");   // the transfer kind the crate records
    QTest::newRow("settings editor") << "fKraitPreferences" << 1;
    QTest::newRow("channel matrix") << "fFlowMatrix" << 2;
    QTest::newRow("board files") << "fLoadFiles" << 5;
}

void TstJourneys::secondClickWritesNothing()
{
    QFETCH(QString, name);
    QFETCH(int, kind);
    startProgram();
    if (QTest::currentTestFailed())
        return;
    const qsizetype before = m_sim->files("100002", kind).size();
    QPushButton *write = nullptr;
    if (name == "fLoadFiles") {
        auto *loader = qobject_cast<TfBoardFiles *>(window(name));
        QVERIFY(centre()->windows()->show(name));
        // A debug automaton: a short file and its end.
        auto file = [this](const QString &fileName, const QByteArray &bytes) {
            QFile f(m_home->filePath(fileName));
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() ? f.fileName() : QString();
        };
        loader->panel.Edit2->setText("100002");
        loader->panel.FilenameEdit2->setFileName(file("t.aut", QByteArray::fromHex("1112131415")));
        loader->panel.FilenameEdit3->setFileName(file("f.end", QByteArray::fromHex("212223")));
        write = loader->panel.Button3;
    } else {
        QVERIFY(open("nets"));
        QVERIFY(open("fKraits"));
        standOn("Узел Б");
        QVERIFY(open("fKraitBoards"));
        QVERIFY(open(name));
        write = window(name)->findChild<QPushButton *>("Button1");
    }
    QVERIFY(write && write->isEnabled());
    // Two confirmed clicks before the worker has taken the first write.
    write->click();
    write->click();
    QVERIFY(!window(name)->isEnabled());
    // Under a display, a picture of the window as the write leaves it (VELTRAS_SHOTS=folder).
    const QString shots = qEnvironmentVariable("VELTRAS_SHOTS");
    if (!shots.isEmpty() && QGuiApplication::platformName() == QLatin1String("xcb"))
        QVERIFY(window(name)->grab().save(shots + "/" + name + "-writing.png"));
    QTRY_COMPARE_WITH_TIMEOUT(m_sim->files("100002", kind).size(), before + 1, 20000);
    // The window comes back when the transfer has ended, and nothing else follows.
    QTRY_VERIFY_WITH_TIMEOUT(window(name)->isEnabled(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(postedBoxes().filter("Готово|").size() == 1, 10000);
    QTest::qWait(1000);
    QCOMPARE(m_sim->files("100002", kind).size(), before + 1);
    QCOMPARE(postedBoxes().filter("Готово|").size(), 1);
    // Once it is back, the next confirmed click writes again.
    write->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_sim->files("100002", kind).size(), before + 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(window(name)->isEnabled(), 20000);
}

// ---- the settings editor reopened on its kit page ----------------------------------------

void TstJourneys::settingsEditorKeepsItsSlotTabs()
{
    // An earlier run left the editor on its kits page.
    startProgram(QString(), "[KraitPreferences]\r\nPageControl1_ActivePage=1\r\n");
    if (QTest::currentTestFailed())
        return;
    QVERIFY(open("nets"));
    QVERIFY(open("fKraits"));
    standOn("Узел Б");
    QVERIFY(open("fKraitBoards"));
    QVERIFY(open("fKraitPreferences"));
    QWidget *editor = window("fKraitPreferences");
    auto *pages = editor->findChild<QTabWidget *>("PageControl1");
    auto *slotTabs = editor->findChild<QTabBar *>("TabControl1");
    QVERIFY(pages && slotTabs);
    QCOMPARE(slotTabs->count(), 2);
    for (int round = 0; round < 2; ++round) {
        pages->setCurrentWidget(slotTabs->parentWidget());   // the kits page, remembered
        QCoreApplication::processEvents();
        editor->close();
        QTRY_VERIFY(window("fKraitBoards")->isVisible());
        QVERIFY(open("fKraitPreferences"));
        QCOMPARE(pages->currentWidget(), slotTabs->parentWidget());
        QCOMPARE(slotTabs->count(), 2);
        QVERIFY(pages->isTabVisible(pages->indexOf(slotTabs->parentWidget())));
        QVERIFY(slotTabs->isVisible());
        QVERIFY(slotTabs->tabRect(1).width() > 0);
        slotTabs->setCurrentIndex(1);
        QCOMPARE(slotTabs->currentIndex(), 1);
    }
}

// ---- the program's end ------------------------------------------------------------------

void TstJourneys::exitEndsWhateverIsOpen()
{
    startProgram();
    if (QTest::currentTestFailed())
        return;
    centre()->AlertsClick();
    QVERIFY(open("fTrace"));
    QVERIFY(open("nets"));
    QVERIFY(window("fAlerts")->isVisible());
    // "Выход" -> "Нет": nothing changes; "Да": the event loop ends.
    m_answer = common::msg::Answer::No;
    centre()->ExitClick();
    QVERIFY(centre()->nets()->isVisible());
    m_answer = common::msg::Answer::Yes;
    QTimer::singleShot(0, centre(), [this] { centre()->ExitClick(); });
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(7); });   // the loop would hang on
    QCOMPARE(QCoreApplication::exec(), 0);
    // The windows' closing work runs before the device link stops.
    m_p.reset();
}

// ---- no line, no busy loop --------------------------------------------------------------

void TstJourneys::captureWithoutThePortWaits()
{
    startProgram(m_home->filePath("no-such-port"));
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(!centre()->splash(), 20000);
    QVERIFY(!centre()->link()->lineOpen());
    QTest::qWait(300);
    const int boxesBefore = postedBoxes().size();
    auto *log = qobject_cast<TfLogView *>(window("fLogView"));
    QVERIFY(open("fLogView"));
    log->findChild<QLineEdit *>("eSerial")->setText("100002");
    log->bStartClick();
    QTest::qWait(2000);
    const QStringList boxes = postedBoxes().mid(boxesBefore);
    QCOMPARE(boxes.filter("Не открыт канал управления!").size(), 1);
    QVERIFY2(log->lines()->count() < 20, qPrintable(QString::number(log->lines()->count())));
    log->close();
}

// ---- random walk --------------------------------------------------------------------------

void TstJourneys::randomWalk_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {11u, 2024u, 777u})
        QTest::addRow("seed %u", seed) << seed;
}

void TstJourneys::randomWalk()
{
    QFETCH(quint32, seed);
    startProgram();
    if (QTest::currentTestFailed())
        return;
    QRandomGenerator rng(seed);
    QStringList steps;
    const QStringList openable{"nets",           "fKraits",  "fKraitBoards", "fKraitPreferences", "fFlowMatrix",
                               "fLoopback",      "fTrace",   "fLogView",     "fSetTestIntervals", "fViewFL",
                               "fCurrentStates", "fReserve", "fEthernet",    "fReadConfig"};
    const QStringList crates{"Узел А", "Узел Б", "Без номера", "Короткий"};
    for (int i = 0; steps.size() < 300; ++i) {
        QStringList shown;
        for (const QString &name : openable)
            if (name == "nets" ? centre()->nets()->isVisible() : window(name)->isVisible())
                shown << name;
        QString step;
        // A modal window takes all the input: the operator can only leave it.
        int action = int(rng.bounded(6));
        QWidget *modal = QApplication::activeModalWidget();
        if (modal) {
            shown = QStringList{modal->objectName()};
            action = 3;
        }
        switch (action) {
        case 0:
        case 1: {
            const QString name = openable.at(int(rng.bounded(openable.size())));
            step = "open " + name + (open(name) ? "" : " (not reachable)");
            break;
        }
        case 2:
            if (auto *k = window("fKraits"); k->isVisible()) {
                const QString c = crates.at(int(rng.bounded(crates.size())));
                centre()->dm()->dbKraits->locate("Name", c);
                step = "stand on " + c;
            }
            break;
        case 3:
        case 4:
            if (!shown.isEmpty()) {
                const QString name = shown.at(int(rng.bounded(shown.size())));
                QWidget *w = modal ? modal : name == "nets" ? centre()->nets() : window(name);
                const int way = int(rng.bounded(3));
                step = QStringList{"escape", "close", "hide"}.at(way) + " " + name;
                if (way == 0)
                    QTest::keyClick(w, Qt::Key_Escape);
                else if (way == 1)
                    w->close();
                else
                    w->hide();
                // A chain window that is gone has the window it returns to shown.
                QCoreApplication::processEvents();
                if (!w->isVisible() && returnsTo().count(name) && !returnsTo().at(name).isEmpty()) {
                    const QString r = returnsTo().at(name);
                    if (!(r == "nets" ? centre()->nets() : window(r))->isVisible()
                        && !centre()->windows()->shownWith(shell::WindowRegistry::Chain))
                        step += " -> " + r + " NOT SHOWN";
                }
            }
            break;
        default:
            m_answer = common::msg::Answer::No;
            centre()->ExitClick();
            m_answer = common::msg::Answer::Yes;
            step = "Выход -> Нет";
            break;
        }
        if (step.isEmpty())
            continue;
        steps << step;
        QString broken = step.endsWith("NOT SHOWN") ? "the window it returns to is not shown" : QString();
        if (broken.isEmpty())
            broken = invariants(i % 10 == 0);
        if (!broken.isEmpty())
            QFAIL(qPrintable(QString("seed %1, step %2: %3\nsteps:\n  %4")
                                 .arg(seed)
                                 .arg(steps.size())
                                 .arg(broken, steps.join("\n  "))));
    }
    backToTheTray();
    const QString broken = invariants(true);
    QVERIFY2(broken.isEmpty(), qPrintable(broken + "\nsteps:\n  " + steps.join("\n  ")));
}

QTEST_MAIN(TstJourneys)
#include "tst_journeys.moc"
