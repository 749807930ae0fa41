#include "common/filenameedit.h"
#include "common/messages.h"
#include "common/programfolder.h"
#include "database/tdm.h"
#include "monitoring/tfarchive.h"
#include "shell/autostart.h"
#include "shell/singleinstance.h"
#include "shell/startup.h"
#include "shell/controlcentre.h"
#include "shell/tfnets.h"
#include "shell/tray.h"
#include "shell/windowregistry.h"
#include "devicelink/tcomthread.h"
#include "firmware/tfboardfiles.h"
#include "shell/tfpreferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMutex>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using namespace common;
namespace autostart = shell::autostart;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString programBinary()
{
    return qEnvironmentVariable("VELTRAS_BINARY_DIR") + "/bin/controlcentre";
}

} // namespace

class TstShell : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startupCreatesDatabaseAndWindows();
    void splashBarGrows();
    void externalProgram();
    void secondInstanceIsRefused();
    void secondStartOfTheRealProgram();
    void archiveSwitchCreatesOnlyTheArchiveWindow_data();
    void archiveSwitchCreatesOnlyTheArchiveWindow();
    void boardFileWindowWithD_data();
    void boardFileWindowWithD();
    void trayMenuHasEveryItem_data();
    void trayMenuHasEveryItem();
    void trayIconCycling();
    void networksWindowAndTrayIcon();
    void withoutNotificationAreaTheWindowStaysReachable();
    void exitAnsweredNoKeepsRunning();
    void clearStatisticsGoesToTheDeviceLink();
    void networksGridAddsRenamesDeletes();
    void networksWindowKeepsItsPosition();

    void preferencesKeysInShellIni();
    void preferencesRestored();
    void ethernetDisablesPortList();
    void autostartEntryWrittenAndRemoved();
    void storedAutostartIsApplied_data();
    void storedAutostartIsApplied();
    void autostartExecQuoting_data();
    void autostartExecQuoting();
    void colourSwatches();
    void preferencesWindowPausesMonitoring();
    void boardFileWindowRecoversAfterStartWithD();

private:
    // Records every box and answers questions with `yes`.
    void answer(bool yes);

    QTemporaryDir m_runtime;
    QTemporaryDir m_autostart;
    std::unique_ptr<QTemporaryDir> m_home;
    QList<msg::Box> m_boxes;
};

void TstShell::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    QVERIFY(m_autostart.isValid());
    // The single-instance lock and the autostart entry stay inside the test's folders.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    qputenv("VELTRAS_AUTOSTART_DIR", QFile::encodeName(m_autostart.path()));
}

void TstShell::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    setProgramFolder(m_home->path());
    m_boxes.clear();
    answer(true);
    QFile::remove(autostart::entryPath());
    shell::Tray::setAvailableOverride(std::nullopt);
}

void TstShell::cleanup()
{
    msg::setResponder({});
    TfPreferences::setColorChooser({});
    shell::Tray::setAvailableOverride(std::nullopt);
    setProgramFolder(QString());
}

void TstShell::answer(bool yes)
{
    msg::setResponder([this, yes](const msg::Box &b) {
        // Boxes the device link posts from its thread (the line cannot be opened here)
        // are not the shell's.
        if (b.posted)
            return msg::Answer::Ok;
        m_boxes << b;
        if (b.buttons == msg::Buttons::YesNo)
            return yes ? msg::Answer::Yes : msg::Answer::No;
        return msg::Answer::Ok;
    });
}

void TstShell::startupCreatesDatabaseAndWindows()
{
    auto p = shell::createProgram({});
    QVERIFY(p->ok);
    QVERIFY(p->centre);
    QVERIFY(!p->archive);
    QVERIFY(m_boxes.isEmpty());

    // The database with its schema and reference rows, in the folder "Data".
    const QString db = m_home->filePath("Data/ZidiViz_1.db");
    QVERIFY(QFileInfo(db).isFile());
    Tdm *dm = p->centre->dm();
    QVERIFY(dm);
    for (const char *table : {"nets", "kraits", "complects", "synch", "commutator", "briges", "boardtypes",
                              "compltypes", "validtypes", "syncsource", "events", "journal", "monitordata"})
        QVERIFY2(dm->scalar(QString("select count(*) from sqlite_master where type='table' and lower(name)='%1'")
                                .arg(table)) == 1,
                 table);
    QVERIFY(dm->scalar("select count(*) from boardtypes") > 0);

    // Windows: preferences exist hidden, the device link runs and closes the splash
    // once its first line opening has finished; the grid shows the networks' names.
    QVERIFY(p->centre->preferences());
    QVERIFY(!p->centre->preferences()->isVisible());
    QVERIFY(p->centre->link());
    QTRY_VERIFY_WITH_TIMEOUT(!p->centre->splash(), 20000);
    auto *grid = p->centre->nets()->findChild<QTableView *>("RxDBGrid1");
    QVERIFY(grid);
    QCOMPARE(grid->model(), static_cast<QAbstractItemModel *>(dm->dbNets));
    QCOMPARE(grid->model()->headerData(0, Qt::Horizontal).toString(), QString("Название сети"));
    QCOMPARE(grid->columnWidth(0), 432);
    QCOMPARE(p->centre->nets()->windowTitle(), QString("Сети"));
    QCOMPARE(p->centre->nets()->size(), QSize(449, 220));
    QCOMPARE(p->centre->tray()->icon()->toolTip(), QString("Центр управления \"Велтрас-8\""));
    // Program-wide formats.
    QCOMPARE(QLocale().decimalPoint(), QString("."));
    QCOMPARE(QLocale().toString(1.5), QString("1.5"));
}

void TstShell::splashBarGrows()
{
    shell::ControlCentre nets({});
    QList<int> bars;
    QList<bool> splashShown;
    connect(&nets, &shell::ControlCentre::splashBarChanged, this, [&](int w) {
        bars << w;
        splashShown << (nets.splash() && nets.splash()->isVisible() && nets.splash()->barWidth() == w);
    });
    QVERIFY(nets.start());
    QList<int> expected{0, 30, 60};
    for (int w = 90; w <= 420; w += 30)
        expected << w;
    QCOMPARE(bars, expected);
    QVERIFY(!splashShown.mid(1).contains(false));   // shown from the first step on
    // The device link closes it after the first line opening.
    QVERIFY(nets.link());
    QTRY_VERIFY_WITH_TIMEOUT(!nets.splash(), 20000);
}

void TstShell::externalProgram()
{
    auto p = shell::createProgram({});
    QVERIFY(p->ok);
    auto *edit = p->centre->preferences()->findChild<QLineEdit *>("edit");

    // Nothing chosen, or a file that is gone: the error, nothing started.
    for (const QString &path : {QString(), m_home->filePath("gone.exe")}) {
        m_boxes.clear();
        edit->setText(path);
        p->centre->ExternalProgramClick();
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].text, QString("Не могу запустить программу!"));
        QCOMPARE(m_boxes[0].icon, msg::Icon::Error);
    }

    // A program: started without parameters, nothing shown.
    const QString script = m_home->filePath("versan.sh");
    QFile f(script);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\necho \"$#\" > \"$(dirname \"$0\")/ran\"\n");
    f.close();
    QVERIFY(f.setPermissions(f.permissions() | QFile::ExeOwner));
    m_boxes.clear();
    edit->setText(script);
    p->centre->ExternalProgramClick();
    QVERIFY(m_boxes.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(readAll(m_home->filePath("ran")), QByteArray("0\n"), 5000);
}

void TstShell::secondInstanceIsRefused()
{
    auto first = shell::createProgram({});
    QVERIFY(first->ok);
    QVERIFY(m_boxes.isEmpty());

    QTemporaryDir other;   // another program folder does not make another instance
    setProgramFolder(other.path());
    auto second = shell::createProgram({});
    QVERIFY(!second->ok);
    QVERIFY(!second->centre);
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, QString("Это приложение уже запущено.\r\nЕго иконка находится на системной панели."));
    QCOMPARE(m_boxes[0].caption, QString("Нет смысла"));
    QCOMPARE(m_boxes[0].icon, msg::Icon::Information);
    QVERIFY(!QFileInfo::exists(other.filePath("Data")));   // nothing else created
    QVERIFY(first->centre->dm());                            // the first one is untouched

    // Once the first has ended, the program starts again.
    first.reset();
    m_boxes.clear();
    auto third = shell::createProgram({});
    QVERIFY(third->ok);
    QVERIFY(m_boxes.isEmpty());
}

void TstShell::secondStartOfTheRealProgram()
{
    QVERIFY2(QFileInfo(programBinary()).isExecutable(), qPrintable(programBinary()));
    QTemporaryDir runtime, home1, home2;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("VELTRAS_UNATTENDED", "1");
    env.insert("VELTRAS_AUTOSTART_DIR", m_autostart.path());
    env.remove("VELTRAS_HOME");

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(programBinary(), {"--home", home1.path()});
    QVERIFY(first.waitForStarted(5000));
    // Running once the lock is taken and the database is made.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(runtime.filePath("veltras8-controlcentre.lock"))
                                 && QFileInfo::exists(home1.filePath("Data/ZidiViz_1.db")),
                             15000);

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(programBinary(), {"--home", home2.path()});
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    const QString err = QString::fromUtf8(second.readAllStandardError());
    QVERIFY2(err.contains("message: [Нет смысла] Это приложение уже запущено.\\r\\nЕго иконка находится на "
                          "системной панели."),
             qPrintable(err));
    QVERIFY(!QFileInfo::exists(home2.filePath("Data")));

    QCOMPARE(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished(5000);
}

void TstShell::archiveSwitchCreatesOnlyTheArchiveWindow_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("-a") << QStringList{"-a"};
    QTest::newRow("-a then a word") << QStringList{"-a", "x"};
    QTest::newRow("a word then -a") << QStringList{"-d", "-a"};
}

void TstShell::archiveSwitchCreatesOnlyTheArchiveWindow()
{
    QFETCH(QStringList, args);
    const QWidgetList before = QApplication::topLevelWidgets();
    auto p = shell::createProgram(args);
    QVERIFY(p->ok);
    QVERIFY(p->archive);
    QVERIFY(!p->centre);
    QVERIFY(p->archive->isVisible());
    QCOMPARE(p->archive->windowTitle(), QString("Архивы"));
    QWidgetList added;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (!before.contains(w))
            added << w;
    QCOMPARE(added, QWidgetList{p->archive.get()});
    // No database and no single-instance lock: a normal start still works beside it.
    QVERIFY(!QFileInfo::exists(m_home->filePath("Data")));
    SingleInstance probe;
    QVERIFY(probe.tryLock());
}

void TstShell::boardFileWindowWithD_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("shown");
    QTest::newRow("none") << QStringList{} << false;
    QTest::newRow("-d first") << QStringList{"-d"} << true;
    QTest::newRow("-d first, more after") << QStringList{"-d", "x"} << true;
    QTest::newRow("-d second") << QStringList{"x", "-d"} << false;
}

void TstShell::boardFileWindowWithD()
{
    QFETCH(QStringList, args);
    QFETCH(bool, shown);
    shell::Tray::setAvailableOverride(true);
    auto p = shell::createProgram(args);
    QVERIFY(p->ok);
    QWidget *loader = p->centre->window("fLoadFiles");
    QVERIFY(loader);
    QCOMPARE(loader->isVisible(), shown);
    // The board file window hides the tray icon while it is shown.
    QCOMPARE(p->centre->tray()->iconVisible(), !shown);
    QVERIFY(!p->centre->nets()->isVisible());
}

void TstShell::trayMenuHasEveryItem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("visible");
    QTest::newRow("N1") << "N1" << "Схема организации связи" << true;
    QTest::newRow("N2") << "N2" << "Контроль работы аппаратуры" << true;
    QTest::newRow("N3") << "N3" << "Ошибки аппаратуры" << true;
    QTest::newRow("N4") << "N4" << "Текущее состояние трактов" << false;
    QTest::newRow("N5") << "N5" << "Маршрут пакетов управления" << true;
    QTest::newRow("N6") << "N6" << "Контроль канала тракта" << true;
    QTest::newRow("N7") << "N7" << "Установка/снятие шлейфа" << false;
    QTest::newRow("N8") << "N8" << "Тестирование комплектов плат" << false;
    QTest::newRow("N9") << "N9" << "Тестирование плат К7-ДМ-ЦП" << true;
    QTest::newRow("N10") << "N10" << "Статистика" << true;
    QTest::newRow("N11") << "N11" << "Очистить журнал статистики" << true;
    QTest::newRow("N12") << "N12" << "Системные настройки" << true;
    QTest::newRow("N13") << "N13" << "Запуск программы ВЕРСАН" << true;
    QTest::newRow("N14") << "N14" << "Выход" << true;
}

void TstShell::trayMenuHasEveryItem()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, visible);
    shell::Tray tray;
    QAction *a = tray.menu()->findChild<QAction *>(name);
    if (!a)   // the group's own item belongs to the sub-menu
        for (QAction *x : tray.menu()->actions())
            if (x->objectName() == name)
                a = x;
    QVERIFY2(a, qPrintable(name));
    QCOMPARE(a->text(), text);
    QCOMPARE(a->isVisible(), visible);
    QCOMPARE(tray.icon()->contextMenu(), tray.menu());
}

void TstShell::trayIconCycling()
{
    shell::Tray nets;
    nets.setIconSet(false, true);
    QVERIFY(nets.cycling());
    QSet<qint64> seen;
    QElapsedTimer t;
    t.start();
    QList<qint64> changes;
    connect(&nets, &shell::Tray::iconChanged, this, [&] {
        seen.insert(nets.icon()->icon().cacheKey());
        changes << t.elapsed();
    });
    QTRY_VERIFY_WITH_TIMEOUT(changes.size() >= 2, 3000);
    QVERIFY2(seen.size() == 2, "the normal set alternates two icons");
    QVERIFY2(changes[1] - changes[0] >= 400 && changes[1] - changes[0] <= 1500,
             qPrintable(QString::number(changes[1] - changes[0])));

    // Fault: the second set, still.
    disconnect(&nets, &shell::Tray::iconChanged, this, nullptr);
    nets.setIconSet(true, false);
    QVERIFY(!nets.cycling());
    const qint64 faultIcon = nets.icon()->icon().cacheKey();
    QVERIFY(!seen.contains(faultIcon));
    QTest::qWait(1100);
    QCOMPARE(nets.icon()->icon().cacheKey(), faultIcon);
    QCOMPARE(nets.iconIndex(), 0);
}

void TstShell::networksWindowAndTrayIcon()
{
    shell::Tray::setAvailableOverride(true);
    auto p = shell::createProgram({});
    QVERIFY(p->ok);
    shell::ControlCentre &c = *p->centre;
    TfNets &nets = *c.nets();
    // At start the program sits in the tray.
    QVERIFY(!nets.isVisible());
    QVERIFY(c.tray()->iconVisible());
    QVERIFY(c.sitsInTray());
    QTRY_VERIFY(c.link()->uiSnapshot().monitoringAllowed);

    c.NetsClick();   // "Схема организации связи"
    QVERIFY(nets.isVisible());
    QVERIFY(!c.tray()->iconVisible());
    QVERIFY(!c.sitsInTray());
    QTRY_VERIFY(!c.link()->uiSnapshot().monitoringAllowed);

    // The close button only hides the window and brings the icon back.
    QVERIFY(!nets.close());
    QVERIFY(!nets.isVisible());
    QVERIFY(c.tray()->iconVisible());
    QTRY_VERIFY(c.link()->uiSnapshot().monitoringAllowed);
    QVERIFY(m_boxes.isEmpty());
}

void TstShell::withoutNotificationAreaTheWindowStaysReachable()
{
    shell::Tray::setAvailableOverride(false);
    auto p = shell::createProgram({});
    QVERIFY(p->ok);
    shell::ControlCentre &c = *p->centre;
    TfNets &nets = *c.nets();
    QVERIFY(nets.isVisible());
    QVERIFY(c.sitsInTray());   // the window stands in for the icon: monitoring may run
    auto *menu = nets.findChild<QToolButton *>("MenuButton");
    QVERIFY(menu && menu->isVisibleTo(&nets));
    QCOMPARE(menu->menu(), c.tray()->menu());

    // Closing it is "Выход": No keeps the program and its window.
    answer(false);
    QVERIFY(!nets.close());
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, QString("Выйти из программы?"));
    QVERIFY(nets.isVisible());
    QVERIFY(c.sitsInTray());
}

void TstShell::exitAnsweredNoKeepsRunning()
{
    shell::Tray::setAvailableOverride(true);
    auto p = shell::createProgram({});
    QVERIFY(p->ok);
    bool iconHiddenWhileAsking = false;
    msg::setResponder([&](const msg::Box &b) {
        if (b.posted)
            return msg::Answer::Ok;
        m_boxes << b;
        iconHiddenWhileAsking = !p->centre->tray()->iconVisible();
        return msg::Answer::No;
    });
    p->centre->ExitClick();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, QString("Выйти из программы?"));
    QCOMPARE(m_boxes[0].caption, QString("Завершение работы"));
    QCOMPARE(m_boxes[0].buttons, msg::Buttons::YesNo);
    QVERIFY(iconHiddenWhileAsking);
    QVERIFY(p->centre->tray()->iconVisible());
}

void TstShell::clearStatisticsGoesToTheDeviceLink()
{
    auto p = shell::createProgram({});
    QVERIFY(p->ok);
    QVERIFY(p->centre->link());
    QTRY_VERIFY_WITH_TIMEOUT(!p->centre->splash(), 20000);   // the first line opening is over

    QMutex lock;
    QStringList posted, asked;
    bool yes = false;
    msg::setResponder([&](const msg::Box &b) {
        QMutexLocker l(&lock);
        (b.posted ? posted : asked) << b.text + " | " + b.caption;
        return yes ? msg::Answer::Yes : msg::Answer::No;
    });
    // No: nothing reaches the worker.
    p->centre->StatisticsClearClick();
    QTest::qWait(600);
    {
        QMutexLocker l(&lock);
        QCOMPARE(asked, QStringList{"Очистить весь журнал статистики? | Очистить"});
        QVERIFY(posted.isEmpty());
    }
    // Yes: request 10 runs; without an open line the worker says so.
    yes = true;
    p->centre->StatisticsClearClick();
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 QMutexLocker l(&lock);
                                 return posted.contains("Не открыт канал управления! | Не работает");
                             }()),
                             5000);
    msg::setResponder({});
}

void TstShell::networksGridAddsRenamesDeletes()
{
    auto p = shell::createProgram({});
    QVERIFY(p->ok);
    TfNets &nets = *p->centre->nets();
    auto *grid = nets.findChild<QTableView *>("RxDBGrid1");
    auto *button = nets.findChild<QPushButton *>("Button1");
    QVERIFY(!button->isEnabled());   // no networks yet

    // Insert: asked, then a row in insert state whose name is typed in place; Enter posts.
    grid->setFocus();
    nets.addNet();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, QString("Добавить сеть?"));
    QCOMPARE(nets.dm()->dbNets->state(), DbCursor::Insert);
    nets.dm()->dbNets->setValue("Name", "Восточная сеть");
    QTest::keyClick(grid, Qt::Key_Return);
    QCOMPARE(nets.dm()->dbNets->state(), DbCursor::Browse);
    QCOMPARE(nets.dm()->scalar("select count(*) from nets where name='Восточная сеть'"), 1);
    QVERIFY(button->isEnabled());

    // Rename in place.
    const QModelIndex idx = grid->model()->index(0, 0);
    QVERIFY(grid->model()->setData(idx, "Западная сеть"));
    QCOMPARE(nets.dm()->scalar("select count(*) from nets where name='Западная сеть'"), 1);

    // Delete, answered No and then Yes.
    answer(false);
    nets.deleteNet();
    QCOMPARE(nets.dm()->scalar("select count(*) from nets"), 1);
    answer(true);
    nets.deleteNet();
    QCOMPARE(nets.dm()->scalar("select count(*) from nets"), 0);
    QVERIFY(!button->isEnabled());
}

void TstShell::networksWindowKeepsItsPosition()
{
    {
        auto p = shell::createProgram({});
        QVERIFY(p->ok);
        p->centre->nets()->move(137, 151);
    }
    const QByteArray ini = readAll(m_home->filePath("Shell.ini"));
    QVERIFY2(ini.contains("[Nets]\r\nLeft=137\r\nTop=151\r\n"), ini.constData());
    // Position only: the size stays the window's own.
    QFile f(m_home->filePath("Shell.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Nets]\r\nLeft=140\r\nTop=160\r\nWidth=900\r\nHeight=700\r\n");
    f.close();
    auto p = shell::createProgram({});
    QVERIFY(p->ok);
    QCOMPARE(p->centre->nets()->pos(), QPoint(140, 160));
    QCOMPARE(p->centre->nets()->size(), QSize(449, 220));
}

// --- Preferences ----------------------------------------------------------------------

void TstShell::preferencesKeysInShellIni()
{
    {
        TfPreferences w;
        w.findChild<QRadioButton *>("RadioButton2")->click();
        auto *combo = w.findChild<QComboBox *>("ComboBox1");
        w.setPortList({"ttyS0", "ttyUSB0"});
        combo->setCurrentIndex(1);
        w.findChild<QCheckBox *>("CheckBox1")->click();
        w.findChild<QLineEdit *>("edit")->setText("/opt/versan/run.sh");
        w.show();
        w.findChild<QPushButton *>("Button1")->click();   // "Закрыть" saves
        QVERIFY(!w.isVisible());
        const QByteArray ini = readAll(m_home->filePath("Shell.ini"));
        for (const char *line : {"[Preferences]\r\n", "RadioButton1_Checked=False\r\n", "RadioButton2_Checked=True\r\n",
                                 "ComboBox1_ItemIndex=1\r\n", "ComboBox1_Text=ttyUSB0\r\n",
                                 "CheckBox1_Checked=True\r\n", "FilenameEdit1_FileName=/opt/versan/run.sh\r\n"})
            QVERIFY2(ini.contains(line), qPrintable(QString::fromLatin1(line) + "\nin\n" + QString::fromLatin1(ini)));
    }
    // A new window (the next start) restores them.
    TfPreferences again;
    QVERIFY(!again.serialInterface());
    QCOMPARE(again.portName(), QString("ttyUSB0"));
    QCOMPARE(again.externalProgram(), QString("/opt/versan/run.sh"));
    QVERIFY(again.findChild<QCheckBox *>("CheckBox1")->isChecked());
}

void TstShell::preferencesRestored()
{
    // As an operator's file would hold them (CR LF lines).
    QFile f(m_home->filePath("Shell.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Preferences]\r\nRadioButton1_Checked=True\r\nRadioButton2_Checked=False\r\n"
            "ComboBox1_ItemIndex=0\r\nComboBox1_Text= /dev/pts/7 \r\nCheckBox1_Checked=False\r\n"
            "FilenameEdit1_FileName=\r\n");
    f.close();
    TfPreferences w;
    QVERIFY(w.serialInterface());
    QCOMPARE(w.portName(), QString("/dev/pts/7"));   // blanks trimmed
    // The port list of the system does not lose the chosen port.
    w.setPortList({"ttyS0"});
    QCOMPARE(w.portName(), QString("/dev/pts/7"));
    QVERIFY(!QFileInfo::exists(autostart::entryPath()));
}

void TstShell::ethernetDisablesPortList()
{
    TfPreferences w;
    auto *r1 = w.findChild<QRadioButton *>("RadioButton1");
    auto *r2 = w.findChild<QRadioButton *>("RadioButton2");
    auto *combo = w.findChild<QComboBox *>("ComboBox1");
    QVERIFY(r1->isChecked());   // the serial port by default
    QVERIFY(combo->isEnabled());
    QList<bool> signalled;
    connect(&w, &TfPreferences::interfaceChanged, this, [&](bool serial) { signalled << serial; });
    r2->click();
    QVERIFY(!combo->isEnabled());
    QVERIFY(!w.serialInterface());
    r1->click();
    QVERIFY(combo->isEnabled());
    QVERIFY(w.serialInterface());
    QCOMPARE(signalled, (QList<bool>{false, true}));
}

void TstShell::autostartEntryWrittenAndRemoved()
{
    TfPreferences w;
    auto *box = w.findChild<QCheckBox *>("CheckBox1");
    QVERIFY(!box->isChecked());
    box->click();
    const QString entry = m_autostart.filePath("WKS_VLT8_2.desktop");
    QCOMPARE(autostart::entryPath(), entry);
    const QString text = QString::fromUtf8(readAll(entry));
    QVERIFY2(text.startsWith("[Desktop Entry]\n"), qPrintable(text));
    QVERIFY(text.contains("\nType=Application\n"));
    QVERIFY(text.contains("\nName=WKS_VLT8_2\n"));
    QVERIFY(text.contains("\nExec=\"" + QCoreApplication::applicationFilePath() + "\"\n"));
    QVERIFY(QDir::isAbsolutePath(QCoreApplication::applicationFilePath()));

    // A window made now sees the entry.
    {
        TfPreferences other;
        QVERIFY(other.findChild<QCheckBox *>("CheckBox1")->isChecked());
    }
    box->click();
    QVERIFY(!QFileInfo::exists(entry));
}

void TstShell::storedAutostartIsApplied_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("entryBefore");
    QTest::newRow("stored on, no entry") << true << false;
    QTest::newRow("stored off, entry present") << false << true;
    QTest::newRow("stored on, entry present") << true << true;
}

void TstShell::storedAutostartIsApplied()
{
    QFETCH(bool, stored);
    QFETCH(bool, entryBefore);
    if (entryBefore)
        QVERIFY(autostart::write("/somewhere/else/controlcentre"));
    QFile f(m_home->filePath("Shell.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("[Preferences]\r\nCheckBox1_Checked=") + (stored ? "True" : "False") + "\r\n");
    f.close();
    TfPreferences w;
    QCOMPARE(w.findChild<QCheckBox *>("CheckBox1")->isChecked(), stored);
    QCOMPARE(QFileInfo::exists(autostart::entryPath()), stored);
    if (stored && !entryBefore)
        QVERIFY(readAll(autostart::entryPath()).contains(QCoreApplication::applicationFilePath().toUtf8()));
    if (stored && entryBefore)   // left as it was
        QVERIFY(readAll(autostart::entryPath()).contains("/somewhere/else/controlcentre"));
}

void TstShell::autostartExecQuoting_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/opt/vel/controlcentre" << "\"/opt/vel/controlcentre\"";
    QTest::newRow("blank") << "/opt/my progs/cc" << "\"/opt/my progs/cc\"";
    QTest::newRow("percent") << "/opt/100%/cc" << "\"/opt/100%%/cc\"";
    QTest::newRow("dollar") << "/opt/$HOME/cc" << "\"/opt/\\\\$HOME/cc\"";
    QTest::newRow("quote") << "/opt/a\"b/cc" << "\"/opt/a\\\\\"b/cc\"";
    QTest::newRow("backslash") << "/opt/a\\b/cc" << "\"/opt/a\\\\\\\\b/cc\"";
    QTest::newRow("cyrillic") << "/opt/Велтрас/cc" << "\"/opt/Велтрас/cc\"";
}

void TstShell::autostartExecQuoting()
{
    QFETCH(QString, path);
    QFETCH(QString, exec);
    QCOMPARE(autostart::execValue(path), exec);
}

void TstShell::colourSwatches()
{
    TfPreferences w;
    QCOMPARE(w.matrixColor(0), QColor(255, 0, 255));
    QCOMPARE(w.matrixColor(1), QColor(0, 255, 0));
    QCOMPARE(w.matrixColor(2), QColor(0, 255, 255));
    auto *tabs = w.findChild<QTabWidget *>("PageControl1");
    QCOMPARE(tabs->tabText(tabs->currentIndex()), QString("Цвета"));

    QColor offered;
    QColor give(200, 10, 10);
    TfPreferences::setColorChooser([&](QWidget *, const QColor &initial) {
        offered = initial;
        return give;
    });
    w.show();
    auto *shape = w.findChild<ColorSwatch *>("Shape2");
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::mousePress(shape, Qt::LeftButton);
    QCOMPARE(shape->frameShadow(), QFrame::Sunken);
    QVERIFY(!offered.isValid());   // the dialog opens on release
    QTest::mouseRelease(shape, Qt::LeftButton);
    QCOMPARE(shape->frameShadow(), QFrame::Raised);
    QCOMPARE(offered, QColor(0, 255, 0));
    QCOMPARE(w.matrixColor(1), give);

    give = QColor();   // the dialog cancelled
    QTest::mouseClick(shape, Qt::LeftButton);
    QCOMPARE(w.matrixColor(1), QColor(200, 10, 10));
    w.close();
    // The colours are not stored.
    TfPreferences next;
    QCOMPARE(next.matrixColor(1), QColor(0, 255, 0));
}

void TstShell::preferencesWindowPausesMonitoring()
{
    shell::Tray::setAvailableOverride(true);
    auto p = shell::createProgram({});
    QVERIFY(p->ok);
    QVERIFY(p->centre->sitsInTray());
    p->centre->PreferencesClick();
    QVERIFY(p->centre->preferences()->isVisible());
    QVERIFY(!p->centre->sitsInTray());
    QTRY_VERIFY(!p->centre->link()->uiSnapshot().monitoringAllowed);
    p->centre->preferences()->close();
    QVERIFY(p->centre->sitsInTray());
    QTRY_VERIFY(p->centre->link()->uiSnapshot().monitoringAllowed);
}

void TstShell::boardFileWindowRecoversAfterStartWithD()
{
    // "-d": the board file window is shown while the first line opening still runs. A
    // write started at once waits its turn behind the opening and the window comes back
    // enabled (here without a line, so with the worker's refusal).
    shell::Tray::setAvailableOverride(true);
    QFile program(m_home->filePath("p.mem"));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write(QByteArray(300, 'x'));
    program.close();
    auto p = shell::createProgram({"-d"});
    QVERIFY(p->ok);
    auto *loader = qobject_cast<TfBoardFiles *>(p->centre->window("fLoadFiles"));
    QVERIFY(loader && loader->isVisible());
    QVERIFY(p->centre->splash());   // the opening has not ended yet
    QMutex lock;
    QStringList posted;
    msg::setResponder([&](const msg::Box &b) {
        QMutexLocker l(&lock);
        if (b.posted)
            posted << b.text;
        return b.buttons == msg::Buttons::YesNo ? msg::Answer::Yes : msg::Answer::Ok;
    });
    loader->panel.Edit2->setText("100002");
    loader->panel.FilenameEdit4->setFileName(program.fileName());
    loader->panel.Button4->click();
    QVERIFY(!loader->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(loader->isEnabled(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 QMutexLocker l(&lock);
                                 return posted.contains("Не открыт канал управления!");
                             }()),
                             5000);
    msg::setResponder({});
}

QTEST_MAIN(TstShell)
#include "tst_shell.moc"
