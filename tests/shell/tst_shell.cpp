#include "common/filenameedit.h"
#include "common/messages.h"
#include "common/filenameedit.h"
#include "common/programfolder.h"
#include "common/windowaids.h"
#include "database/tdm.h"
#include "monitoring/tfarchive.h"
#include "database/database.h"
#include "database/databaselock.h"
#include "shell/autostart.h"
#include "shell/serialportcheck.h"
#include "shell/singleinstance.h"
#include "shell/startup.h"
#include "shell/controlcentre.h"
#include "shell/tfnets.h"
#include "shell/tray.h"
#include "shell/windowregistry.h"
#include "devicelink/tcomthread.h"
#include "firmware/tfboardfiles.h"
#include "shell/tfpreferences.h"
#include "tools/cratesim/simulator.h"
#include "tests/testkit/threadspy.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QMutex>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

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

}   // namespace

class TstShell : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startupCreatesDatabaseAndWindows();
    void splashBarGrows();
    void externalProgram();
    void secondInstanceIsRefused();
    void lockThatCannotBeTakenSaysSo();
    void secondStartOfTheRealProgram();
    void failedStartsExitWithTheirCode_data();
    void failedStartsExitWithTheirCode();
    void signalsRunTheOrderlyEnd_data();
    void signalsRunTheOrderlyEnd();
    void monitorStatesResetAtStart();
    void inputTimeoutWrittenBackAtEnd();
    void minimisingSendsTheWindowToTheTray();
    void trayToolTipNamesTheState();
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
    void escapeDropsANewNetwork();

    void preferencesKeysInShellIni();
    void preferencesRestored();
    void ethernetDisablesPortList();
    void freshInstallTakesTheFirstSystemPort();
    void missingSerialPort_data();
    void missingSerialPort();
    void programPickerListsExecutables();
    void autostartEntryWrittenAndRemoved();
    void autostartCarriesTheProgramFolder();
    void boxWithoutCaptionCarriesTheProgramTitle();
    void storedAutostartIsApplied_data();
    void storedAutostartIsApplied();
    void autostartExecQuoting_data();
    void autostartExecQuoting();
    void colourSwatches();
    void preferencesWindowPausesMonitoring();
    void boardFileWindowRecoversAfterStartWithD();
    void closingThePreferencesReopensTheLine();
    void singleInstancePerStationOnAServer_data();
    void singleInstancePerStationOnAServer();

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
    for (const QString &name : QDir(m_autostart.path()).entryList(QDir::Files | QDir::System | QDir::Hidden))
        QFile::remove(m_autostart.filePath(name));
    shell::Tray::setAvailableOverride(std::nullopt);
    // A fresh installation takes the machine's first serial port; the program started by
    // a test must not talk to a real port, so the port is one this machine does not have.
    QFile ini(m_home->filePath("Shell.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Preferences]\r\nComboBox1_Text=COM1\r\n");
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
        QVERIFY2(dm->scalar(
                     QString("select count(*) from sqlite_master where type='table' and lower(name)='%1'").arg(table))
                     == 1,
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
    // The hint's first line; the state follows on the next ones.
    QCOMPARE(p->centre->tray()->icon()->toolTip().section('\n', 0, 0), QString("Центр управления \"Велтрас-8\""));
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
    // The lock stands beside the database, where every user's control centre looks.
    QVERIFY(QFileInfo(m_home->filePath("Data/ZidiViz_1.db.lock")).isFile());

    // The same database: refused, the first one untouched.
    auto second = shell::createProgram({});
    QVERIFY(!second->ok);
    QVERIFY(!second->centre);
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, QString("Это приложение уже запущено.\r\nЕго иконка находится на системной панели."));
    QCOMPARE(m_boxes[0].caption, QString("Нет смысла"));
    QCOMPARE(m_boxes[0].icon, msg::Icon::Information);
    QVERIFY(first->centre->dm());   // the first one is untouched

    // Another program folder is another database: it runs beside the first.
    QTemporaryDir other;
    setProgramFolder(other.path());
    m_boxes.clear();
    auto beside = shell::createProgram({});
    QVERIFY(beside->ok);
    QVERIFY(m_boxes.isEmpty());
    beside.reset();

    // Once the first has ended, the program starts again on its database.
    setProgramFolder(m_home->path());
    first.reset();
    m_boxes.clear();
    auto third = shell::createProgram({});
    QVERIFY(third->ok);
    QVERIFY(m_boxes.isEmpty());
}

void TstShell::lockThatCannotBeTakenSaysSo()
{
    // Something the program may not open stands where the lock belongs.
    const QString lock = m_home->filePath("Data/ZidiViz_1.db.lock");
    QVERIFY(QDir().mkpath(lock));
    auto p = shell::createProgram({});
    QVERIFY(!p->ok);
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].icon, msg::Icon::Error);
    QVERIFY2(m_boxes[0].text.startsWith("Не удалось проверить, не запущено ли уже приложение:\r\n"),
             qPrintable(m_boxes[0].text));
    QVERIFY2(m_boxes[0].text.contains(lock), qPrintable(m_boxes[0].text));
    QVERIFY(!m_boxes[0].text.contains("уже запущено.\r\n"));
    QVERIFY(!QFileInfo::exists(m_home->filePath("Data/ZidiViz_1.db")));   // nothing else created
}

namespace {

QProcessEnvironment programEnvironment(const QString &runtime, const QString &autostartDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("VELTRAS_UNATTENDED", "1");
    env.insert("VELTRAS_AUTOSTART_DIR", autostartDir);
    env.remove("VELTRAS_HOME");
    return env;
}

void writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(text);
}

}   // namespace

void TstShell::secondStartOfTheRealProgram()
{
    QVERIFY2(QFileInfo(programBinary()).isExecutable(), qPrintable(programBinary()));
    QTemporaryDir runtime1, runtime2, home;
    writeText(home.filePath("Shell.ini"),
              "[Preferences]\r\nRadioButton1_Checked=False\r\nRadioButton2_Checked=True\r\n");
    // Two users' sessions (their own runtime folders) on one program folder.
    QProcess first;
    first.setProcessEnvironment(programEnvironment(runtime1.path(), m_autostart.path()));
    first.start(programBinary(), {"--home", home.path()});
    QVERIFY(first.waitForStarted(5000));
    // Running once the lock is taken and the database is made.
    QTRY_VERIFY_WITH_TIMEOUT(vdb::DatabaseLock::probe(home.filePath("Data/ZidiViz_1.db")) == vdb::DatabaseLock::Busy
                                 && QFileInfo::exists(home.filePath("Data/ZidiViz_1.db")),
                             15000);

    QProcess second;
    second.setProcessEnvironment(programEnvironment(runtime2.path(), m_autostart.path()));
    second.start(programBinary(), {"--home", home.path()});
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), int(shell::ExitAlreadyRunning));
    const QString err = QString::fromUtf8(second.readAllStandardError());
    QVERIFY2(err.contains("message: [Нет смысла] Это приложение уже запущено.\\r\\nЕго иконка находится на "
                          "системной панели."),
             qPrintable(err));

    QCOMPARE(first.state(), QProcess::Running);
    // A crash leaves no lock behind.
    first.kill();
    first.waitForFinished(5000);
    QCOMPARE(vdb::DatabaseLock::probe(home.filePath("Data/ZidiViz_1.db")), vdb::DatabaseLock::Taken);
}

void TstShell::singleInstancePerStationOnAServer_data()
{
    // A control centre runs with a server in folder A (this user's session); the second
    // one starts from another folder, in this session or another user's.
    QTest::addColumn<QString>("engine");   // of the second program folder
    QTest::addColumn<bool>("otherSession");
    QTest::addColumn<bool>("refused");
    QTest::newRow("server, same station, other folder") << "PostgreSQL" << false << true;
    QTest::newRow("server, another user's session") << "PostgreSQL" << true << false;
    QTest::newRow("own SQLite file, same station") << "SQLite" << false << false;
}

void TstShell::singleInstancePerStationOnAServer()
{
    QFETCH(QString, engine);
    QFETCH(bool, otherSession);
    QFETCH(bool, refused);
    // The lock is taken before the server is reached: no server needed here.
    auto serverIni = [](const QString &folder, const QString &kind) {
        QFile f(folder + "/program.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QString("[Database]\r\nEngine=%1\r\nHost=127.0.0.1\r\nName=veltras\r\n").arg(kind).toUtf8());
    };
    QTemporaryDir a, b, otherRuntime;
    serverIni(a.path(), "PostgreSQL");
    serverIni(b.path(), engine);
    setProgramFolder(a.path());
    shell::SingleInstance first;
    QCOMPARE(first.take(), shell::SingleInstance::Outcome::Taken);
    QCOMPARE(first.lockPath(), m_runtime.filePath("veltras-station.lock"));
    // Nothing beside the program folder's database.
    QVERIFY(!QFileInfo::exists(a.filePath("Data")));

    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (otherSession)
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(otherRuntime.path()));
    setProgramFolder(b.path());
    shell::SingleInstance second;
    const auto outcome = second.take();
    qputenv("XDG_RUNTIME_DIR", runtime);
    QCOMPARE(outcome, refused ? shell::SingleInstance::Outcome::Busy : shell::SingleInstance::Outcome::Taken);
}

void TstShell::boxWithoutCaptionCarriesTheProgramTitle()
{
    QVERIFY2(QFileInfo(programBinary()).isExecutable(), qPrintable(programBinary()));
    QTemporaryDir runtime, home;
    // Ethernet with no networks: the line opening says so in a box without a caption.
    writeText(home.filePath("Shell.ini"),
              "[Preferences]\r\nRadioButton1_Checked=False\r\nRadioButton2_Checked=True\r\n");
    QProcess p;
    p.setProcessEnvironment(programEnvironment(runtime.path(), m_autostart.path()));
    p.start(programBinary(), {"--home", home.path()});
    QVERIFY(p.waitForStarted(5000));
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("ни одной сети"), 20000);
    QVERIFY2(err.contains("message: [ЦУ Велтрас-8] Из точки подключения не видно ни одной сети!"), err.constData());
    QCOMPARE(::kill(pid_t(p.processId()), SIGTERM), 0);
    QVERIFY(p.waitForFinished(15000));
}

// A start that cannot go on ends with its own status, and a database file that is no
// database of the system is named in the message and left exactly as it was.
void TstShell::failedStartsExitWithTheirCode_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("0-byte database") << "empty" << int(shell::ExitDatabaseFailed) << "файл пуст";
    QTest::newRow("foreign SQLite file") << "foreign" << int(shell::ExitDatabaseFailed) << "нет таблиц Nets";
    QTest::newRow("text file as database")
        << "text" << int(shell::ExitDatabaseFailed) << "нет заголовка базы данных SQLite";
    QTest::newRow("lock that cannot be taken")
        << "lock" << int(shell::ExitLockFailed) << "Не удалось проверить, не запущено ли уже приложение";
}

void TstShell::failedStartsExitWithTheirCode()
{
    QFETCH(QString, kind);
    QFETCH(int, code);
    QFETCH(QString, message);
    QVERIFY2(QFileInfo(programBinary()).isExecutable(), qPrintable(programBinary()));
    QTemporaryDir runtime, home;
    QVERIFY(QDir().mkpath(home.filePath("Data")));
    const QString db = home.filePath("Data/ZidiViz_1.db");
    if (kind == "empty") {
        writeText(db, QByteArray());
    } else if (kind == "text") {
        writeText(db, "not a database at all\n");
    } else if (kind == "foreign") {
        {
            QSqlDatabase f = QSqlDatabase::addDatabase("QSQLITE", "foreign");
            f.setDatabaseName(db);
            QVERIFY(f.open());
            QSqlQuery q(f);
            QVERIFY(q.exec("create table other (a integer)"));
            QVERIFY(q.exec("insert into other values (1)"));
            f.close();
        }
        QSqlDatabase::removeDatabase("foreign");
    } else {
        QVERIFY(QDir().mkpath(db + ".lock"));   // a folder where the lock file must be
    }
    QMap<QString, QByteArray> before;
    for (const QFileInfo &fi : QDir(home.filePath("Data")).entryInfoList(QDir::Files | QDir::Hidden))
        before[fi.fileName()] = readAll(fi.filePath());

    QProcess p;
    p.setProcessEnvironment(programEnvironment(runtime.path(), m_autostart.path()));
    p.start(programBinary(), {"--home", home.path()});
    QVERIFY(p.waitForFinished(15000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), code);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
    if (kind != "lock")
        QVERIFY2(err.contains(db), qPrintable(err));
    QMap<QString, QByteArray> after;
    for (const QFileInfo &fi : QDir(home.filePath("Data")).entryInfoList(QDir::Files | QDir::Hidden))
        after[fi.fileName()] = readAll(fi.filePath());
    after.remove("ZidiViz_1.db.lock");   // the lock of the attempt
    QCOMPARE(after, before);
}

void TstShell::signalsRunTheOrderlyEnd_data()
{
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TstShell::signalsRunTheOrderlyEnd()
{
    QFETCH(int, sig);
    QVERIFY2(QFileInfo(programBinary()).isExecutable(), qPrintable(programBinary()));
    QTemporaryDir runtime, home;
    // Ethernet with no networks: the line opening ends at once with its message.
    writeText(home.filePath("Shell.ini"),
              "[Preferences]\r\nRadioButton1_Checked=False\r\nRadioButton2_Checked=True\r\n");
    writeText(home.filePath("program.ini"), "[Port]\r\nInputTimeout=700\r\n");
    QProcess p;
    p.setProcessEnvironment(programEnvironment(runtime.path(), m_autostart.path()));
    p.start(programBinary(), {"--home", home.path()});
    QVERIFY(p.waitForStarted(5000));
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("ни одной сети"), 20000);

    // Running: the database has a WAL journal with rows in it, the window placement is
    // not stored yet, and "program.ini" is changed behind the program's back.
    const QString wal = home.filePath("Data/ZidiViz_1.db-wal");
    QVERIFY(QFileInfo(wal).size() > 0);
    QVERIFY(!readAll(home.filePath("Shell.ini")).contains("[Nets]"));
    writeText(home.filePath("program.ini"), "[Port]\r\nInputTimeout=5\r\n");

    QCOMPARE(::kill(pid_t(p.processId()), sig), 0);
    QVERIFY(p.waitForFinished(15000));
    err += p.readAllStandardError();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY2(!err.contains("Выйти из программы?"), err.constData());   // no question on the way out

    // The end of "Выход": the serial time-out in force written back, placement and
    // preferences saved, the journal in the database file, the lock free.
    QVERIFY2(readAll(home.filePath("program.ini")).contains("InputTimeout=700"),
             readAll(home.filePath("program.ini")).constData());
    const QByteArray shellIni = readAll(home.filePath("Shell.ini"));
    QVERIFY2(shellIni.contains("[Nets]\r\nLeft="), shellIni.constData());
    QVERIFY2(shellIni.contains("RadioButton2_Checked=True"), shellIni.constData());
    QVERIFY(!QFileInfo::exists(wal) || QFileInfo(wal).size() == 0);
    QCOMPARE(vdb::DatabaseLock::probe(home.filePath("Data/ZidiViz_1.db")), vdb::DatabaseLock::Taken);
}

void TstShell::monitorStatesResetAtStart()
{
    {
        const QString db = m_home->filePath("Data/ZidiViz_1.db");
        QCOMPARE(vdb::createDatabase(db), QString());
        QCOMPARE(vdb::openDatabase("pre", db), QString());
        QSqlDatabase c = QSqlDatabase::database("pre");
        QCOMPARE(vdb::exec(c, "insert into nets (name) values ('Сеть')"), QString());
        for (int k = 1; k <= 3; ++k) {
            QCOMPARE(vdb::exec(c, "insert into kraits (net, krait, name) values (1, ?, ?)", {k, QString("К%1").arg(k)}),
                     QString());
            QCOMPARE(vdb::exec(c, "insert into monitordata (krait, state) values (?, 1)", {k}), QString());
        }
        c.close();
    }
    vdb::closeDatabase("pre");
    auto p = shell::createProgram({});
    QVERIFY(p->ok);
    QCOMPARE(p->centre->dm()->scalar("select count(*) from monitordata"), 3);
    QCOMPARE(p->centre->dm()->scalar("select count(*) from monitordata where state<>0"), 0);
}

void TstShell::inputTimeoutWrittenBackAtEnd()
{
    writeText(m_home->filePath("program.ini"), "[Port]\r\nInputTimeout=650\r\n");
    auto p = shell::createProgram({});
    QVERIFY(p->ok);
    QVERIFY(p->centre->link());
    QTRY_VERIFY_WITH_TIMEOUT(!p->centre->splash(), 20000);
    writeText(m_home->filePath("program.ini"), "[Port]\r\nInputTimeout=1\r\n");
    p.reset();
    const QByteArray ini = readAll(m_home->filePath("program.ini"));
    QVERIFY2(ini.contains("[Port]\r\nInputTimeout=650\r\n"), ini.constData());
}

void TstShell::minimisingSendsTheWindowToTheTray()
{
    shell::Tray::setAvailableOverride(true);
    auto p = shell::createProgram({});
    QVERIFY(p->ok);
    shell::ControlCentre &c = *p->centre;
    TfNets &nets = *c.nets();
    c.NetsClick();
    QVERIFY(QTest::qWaitForWindowExposed(&nets));
    QVERIFY(!c.tray()->iconVisible());
    nets.showMinimized();
    // Hidden, not minimised (shown normally the next time), the icon back in the tray.
    QTRY_VERIFY(!nets.isVisible() && !nets.isMinimized() && c.tray()->iconVisible());
    QVERIFY(c.sitsInTray());
    c.NetsClick();
    QVERIFY(nets.isVisible());
    QVERIFY(!nets.isMinimized());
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
    shell::SingleInstance probe;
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
    QTest::newRow("N1") << "N1"
                        << "Схема организации связи" << true;
    QTest::newRow("N2") << "N2"
                        << "Контроль работы аппаратуры" << true;
    QTest::newRow("N3") << "N3"
                        << "Ошибки аппаратуры" << true;
    QTest::newRow("N4") << "N4"
                        << "Текущее состояние трактов" << false;
    QTest::newRow("N5") << "N5"
                        << "Маршрут пакетов управления" << true;
    QTest::newRow("N6") << "N6"
                        << "Контроль канала тракта" << true;
    QTest::newRow("N7") << "N7"
                        << "Установка/снятие шлейфа" << false;
    QTest::newRow("N8") << "N8"
                        << "Тестирование комплектов плат" << false;
    QTest::newRow("N9") << "N9"
                        << "Тестирование плат К7-ДМ-ЦП" << true;
    QTest::newRow("N10") << "N10"
                         << "Статистика" << true;
    QTest::newRow("N11") << "N11"
                         << "Очистить журнал статистики" << true;
    QTest::newRow("N12") << "N12"
                         << "Системные настройки" << true;
    QTest::newRow("N13") << "N13"
                         << "Запуск программы ВЕРСАН" << true;
    QTest::newRow("N14") << "N14"
                         << "Выход" << true;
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
    QCOMPARE(common::plainText(a->text()), text);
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

// The tray's tooltip names the state: the monitoring running, or paused and by which
// window; the crates that do not answer; the line's fault.
void TstShell::trayToolTipNamesTheState()
{
    shell::Tray::setAvailableOverride(true);
    auto p = shell::createProgram({});
    QVERIFY(p->ok);
    shell::ControlCentre &c = *p->centre;
    QTRY_VERIFY(c.link()->uiSnapshot().monitoringAllowed);
    QVERIFY2(c.tray()->toolTip().contains("Контроль оборудования идёт."), qPrintable(c.tray()->toolTip()));

    c.NetsClick();
    QTRY_VERIFY2(c.tray()->toolTip().contains("Контроль приостановлен: открыто окно \"" + c.nets()->windowTitle()
                                              + "\"."),
                 qPrintable(c.tray()->toolTip()));
    QVERIFY(!c.nets()->close());
    QTRY_VERIFY(c.tray()->toolTip().contains("идёт"));

    QWidget *kraits = c.windows()->window("fKraits");
    QVERIFY(kraits);
    kraits->show();
    QVERIFY(kraits->windowTitle().startsWith("Крейты сети"));
    QTRY_VERIFY2(c.tray()->toolTip().contains("Контроль приостановлен: открыто окно \"" + kraits->windowTitle()
                                              + "\"."),
                 qPrintable(c.tray()->toolTip()));
    // Closed, the crate list hands back to the networks window, which holds it in turn.
    kraits->close();
    QTRY_VERIFY2(c.tray()->toolTip().contains("открыто окно \"" + c.nets()->windowTitle() + "\"."),
                 qPrintable(c.tray()->toolTip()));
    QVERIFY(!c.nets()->close());
    QTRY_VERIFY2(c.tray()->toolTip().contains("идёт"), qPrintable(c.tray()->toolTip()));

    // What the device link reports: crates in an outage, the line's fault.
    emit c.link()->silentCratesChanged({4242});
    QTRY_VERIFY2(c.tray()->toolTip().contains("Не отвечают: 4242."), qPrintable(c.tray()->toolTip()));
    emit c.link()->trayState(devicelink::TraySet::Fault, false);
    QTRY_VERIFY2(c.tray()->toolTip().contains("Неисправность канала управления"), qPrintable(c.tray()->toolTip()));
    emit c.link()->silentCratesChanged({});
    emit c.link()->trayState(devicelink::TraySet::Normal, true);
    QTRY_VERIFY(!c.tray()->toolTip().contains("Не отвечают"));
    QVERIFY(!c.tray()->toolTip().contains("Неисправность"));
    QVERIFY(!c.tray()->fault());

    // The database server lost: the fault set, whatever the line says, and the polls
    // kept for it; back, the icon follows the line again and what was given up stays said.
    emit c.link()->databaseState(true, 12, 0);
    QTRY_VERIFY2(c.tray()->toolTip().contains("Нет связи с сервером базы данных, контроль продолжается: опросов ждут "
                                              "записи — 12."),
                 qPrintable(c.tray()->toolTip()));
    QVERIFY(c.tray()->fault());
    emit c.link()->trayState(devicelink::TraySet::Normal, true);
    QTRY_VERIFY(c.tray()->cycling());
    QVERIFY(c.tray()->fault());
    emit c.link()->databaseState(false, 0, 3);
    QTRY_VERIFY(!c.tray()->fault());
    QVERIFY2(!c.tray()->toolTip().contains("Нет связи с сервером")
                 && c.tray()->toolTip().contains("Не записано опросов: 3."),
             qPrintable(c.tray()->toolTip()));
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
        return yes ? msg::Answer::Yes : msg::enterAnswer(b);
    });
    // Enter: nothing reaches the worker.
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
    QCOMPARE(nets.dm()->dbNets->state(), vdb::DbCursor::Insert);
    nets.dm()->dbNets->setValue("Name", "Восточная сеть");
    QTest::keyClick(grid, Qt::Key_Return);
    QCOMPARE(nets.dm()->dbNets->state(), vdb::DbCursor::Browse);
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

void TstShell::escapeDropsANewNetwork()
{
    shell::Tray::setAvailableOverride(true);
    auto p = shell::createProgram({});
    QVERIFY(p->ok);
    TfNets &nets = *p->centre->nets();
    p->centre->NetsClick();
    QVERIFY(QTest::qWaitForWindowExposed(&nets));
    auto *grid = nets.findChild<QTableView *>("RxDBGrid1");
    vdb::DbCursor *c = nets.dm()->dbNets;

    // Escape in the name editor of the new row: the row goes, nothing is written.
    grid->setFocus();
    nets.addNet();
    QCOMPARE(c->state(), vdb::DbCursor::Insert);
    QCOMPARE(grid->model()->rowCount(), 1);
    QTRY_VERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    QTest::keyClicks(editor, "Draft");
    QTest::keyClick(editor, Qt::Key_Escape);
    QCOMPARE(c->state(), vdb::DbCursor::Browse);
    QCOMPARE(grid->model()->rowCount(), 0);
    QCOMPARE(nets.dm()->scalar("select count(*) from nets"), 0);

    // Enter without a name is refused with a message; Escape in the grid then drops the row.
    m_boxes.clear();
    nets.addNet();
    QTRY_VERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(m_boxes.size(), 2);   // the editor's commit runs from the event loop
    QCOMPARE(m_boxes[1].text, QString("Необходимо задать название сети!"));
    QCOMPARE(c->state(), vdb::DbCursor::Insert);
    QCOMPARE(nets.dm()->scalar("select count(*) from nets"), 0);
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Escape);
    QCOMPARE(c->state(), vdb::DbCursor::Browse);
    QCOMPARE(grid->model()->rowCount(), 0);
    QCOMPARE(nets.dm()->scalar("select count(*) from nets"), 0);
    QVERIFY(nets.isVisible());   // Escape does not close the window
}

// --- Preferences ----------------------------------------------------------------------

void TstShell::preferencesKeysInShellIni()
{
    QVERIFY(QFile::remove(m_home->filePath("Shell.ini")));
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

void TstShell::freshInstallTakesTheFirstSystemPort()
{
    QVERIFY(QFile::remove(m_home->filePath("Shell.ini")));   // nothing stored yet
    {
        TfPreferences w;
        QCOMPARE(w.portName(), QString("COM1"));   // before the system's list arrives
        w.setPortList({"ttyUSB3", "ttyS0"});
        QCOMPARE(w.portName(), QString("ttyUSB3"));
        w.close();
    }
    // Once a port is stored, the stored one stays whatever the system lists first.
    QVERIFY(readAll(m_home->filePath("Shell.ini")).contains("ComboBox1_Text=ttyUSB3"));
    TfPreferences again;
    again.setPortList({"ttyS0", "ttyUSB3"});
    QCOMPARE(again.portName(), QString("ttyUSB3"));
    // No port at all: the name stays as it was.
    TfPreferences none;
    none.setPortList({});
    QCOMPARE(none.portName(), QString("ttyUSB3"));
}

void TstShell::missingSerialPort_data()
{
    QTest::addColumn<bool>("serial");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QStringList>("system");
    QTest::addColumn<bool>("refused");
    QTest::newRow("Ethernet") << false << "COM1" << QStringList{} << false;
    QTest::newRow("ports listed") << true << "ttyS0" << QStringList{"ttyS0"} << false;
    QTest::newRow("none listed, COM1") << true << "COM1" << QStringList{} << true;
    QTest::newRow("none listed, nothing chosen") << true << "" << QStringList{} << true;
    QTest::newRow("none listed, a device path") << true << "/dev/null" << QStringList{} << false;
    QTest::newRow("none listed, a name under /dev") << true << "null" << QStringList{} << false;
    QTest::newRow("none listed, a path that is gone") << true << "/dev/pts/999999" << QStringList{} << true;
}

void TstShell::missingSerialPort()
{
    QFETCH(bool, serial);
    QFETCH(QString, port);
    QFETCH(QStringList, system);
    QFETCH(bool, refused);
    const QString text = shell::missingSerialPortText(serial, port, system);
    QCOMPARE(!text.isEmpty(), refused);
    if (refused)
        QVERIFY2(text.startsWith("В системе нет последовательных портов"), qPrintable(text));
}

void TstShell::programPickerListsExecutables()
{
    TfPreferences w;
    auto *edit = w.findChild<common::FilenameEdit *>("FilenameEdit1");
    QVERIFY(edit);
    QVERIFY(edit->executablesOnly());
    QVERIFY2(!edit->filter().contains("*.exe"), qPrintable(edit->filter()));
    // Folders and runnable files are listed; other files are not.
    const QString prog = m_home->filePath("versan");
    const QString text = m_home->filePath("readme.txt");
    writeText(prog, "#!/bin/sh\n");
    writeText(text, "text");
    QVERIFY(QFile::setPermissions(prog, QFile::permissions(prog) | QFile::ExeOwner | QFile::ExeUser));
    QVERIFY(common::FilenameEdit::listsAsProgram(QFileInfo(prog)));
    QVERIFY(common::FilenameEdit::listsAsProgram(QFileInfo(m_home->path())));
    QVERIFY(!common::FilenameEdit::listsAsProgram(QFileInfo(text)));
    // The picker as the button opens it uses that filter.
    auto dlg = edit->createDialog();
    QVERIFY(dlg->proxyModel());
    QCOMPARE(dlg->fileMode(), QFileDialog::ExistingFile);
}

void TstShell::autostartEntryWrittenAndRemoved()
{
    TfPreferences w;
    auto *box = w.findChild<QCheckBox *>("CheckBox1");
    QVERIFY(!box->isChecked());
    box->click();
    // The entry is named after the program folder.
    const QString entry = autostart::entryPath();
    QCOMPARE(QFileInfo(entry).absolutePath(), QDir(m_autostart.path()).absolutePath());
    QVERIFY2(QRegularExpression("^WKS_VLT8_2-[0-9a-f]{12}\\.desktop$").match(QFileInfo(entry).fileName()).hasMatch(),
             qPrintable(entry));
    QCOMPARE(QDir(m_autostart.path()).entryList(QDir::Files), QStringList{QFileInfo(entry).fileName()});
    const QString text = QString::fromUtf8(readAll(entry));
    QVERIFY2(text.startsWith("[Desktop Entry]\n"), qPrintable(text));
    QVERIFY(text.contains("\nType=Application\n"));
    QVERIFY(text.contains("\nName=WKS_VLT8_2\n"));
    // The test's program folder is not the executable's: the session must be told.
    QVERIFY2(text.contains("\nExec=\"" + QCoreApplication::applicationFilePath() + "\" \"--home\" \""
                           + QDir(m_home->path()).canonicalPath() + "\"\n"),
             qPrintable(text));
    QVERIFY(QDir::isAbsolutePath(QCoreApplication::applicationFilePath()));

    // A window made now sees the entry.
    {
        TfPreferences other;
        QVERIFY(other.findChild<QCheckBox *>("CheckBox1")->isChecked());
    }
    box->click();
    QVERIFY(!QFileInfo::exists(entry));
}

void TstShell::autostartCarriesTheProgramFolder()
{
    // Given with --home (or VELTRAS_HOME): the entry says where it is.
    QCOMPARE(autostart::programArguments(), (QStringList{"--home", QDir(m_home->path()).canonicalPath()}));
    QCOMPARE(autostart::execValue("/opt/vel/cc", autostart::programArguments()),
             "\"/opt/vel/cc\" \"--home\" \"" + QDir(m_home->path()).canonicalPath() + "\"");
    QCOMPARE(autostart::execValue("/opt/vel/cc", {"--home", "/srv/my home/100%"}),
             QString("\"/opt/vel/cc\" \"--home\" \"/srv/my home/100%%\""));
    // The executable's own folder: nothing to add.
    setProgramFolder(QCoreApplication::applicationDirPath());
    QCOMPARE(autostart::programArguments(), QStringList());
    setProgramFolder(QString());
    QCOMPARE(autostart::programArguments(), QStringList());
}

void TstShell::storedAutostartIsApplied_data()
{
    // Entries before the start: this folder's own, another folder's, or the one entry
    // that earlier versions shared between folders, running this folder or another.
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("before");
    QTest::newRow("stored on, no entry") << true << "";
    QTest::newRow("stored off, own entry") << false << "own";
    QTest::newRow("stored on, own entry") << true << "own";
    QTest::newRow("stored off, another folder's entry") << false << "other";
    QTest::newRow("stored on, another folder's entry") << true << "other";
    QTest::newRow("stored off, shared entry of this folder") << false << "shared, this";
    QTest::newRow("stored on, shared entry of this folder") << true << "shared, this";
    QTest::newRow("stored off, shared entry of another folder") << false << "shared, other";
    QTest::newRow("stored on, shared entry of another folder") << true << "shared, other";
}

void TstShell::storedAutostartIsApplied()
{
    QFETCH(bool, stored);
    QFETCH(QString, before);
    const QString program = QCoreApplication::applicationFilePath();
    QTemporaryDir other;
    const QString otherHome = QDir(other.path()).canonicalPath();
    const QString otherEntry = autostart::entryPath(otherHome);
    const QString shared = autostart::sharedEntryPath();
    auto writeShared = [&](const QStringList &args) {
        writeText(shared, "[Desktop Entry]\nType=Application\nName=WKS_VLT8_2\nExec="
                              + autostart::execValue(program, args).toUtf8() + "\n");
    };
    if (before == "own")
        QVERIFY(autostart::write("/somewhere/else/controlcentre"));
    if (before == "other") {
        // The other folder's control centre, started with its setting on.
        setProgramFolder(otherHome);
        QVERIFY(autostart::write(program, autostart::programArguments()));
        setProgramFolder(m_home->path());
    }
    if (before == "shared, this")
        writeShared(autostart::programArguments());
    if (before == "shared, other")
        writeShared({"--home", otherHome});
    const QByteArray otherText = readAll(before == "other" ? otherEntry : shared);

    QFile f(m_home->filePath("Shell.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("[Preferences]\r\nCheckBox1_Checked=") + (stored ? "True" : "False") + "\r\n");
    f.close();
    TfPreferences w;
    QCOMPARE(w.findChild<QCheckBox *>("CheckBox1")->isChecked(), stored);
    QCOMPARE(autostart::exists(), stored);
    const QByteArray own = readAll(autostart::entryPath());
    if (stored && before.isEmpty())
        QVERIFY(own.contains("Exec=\"" + program.toUtf8() + "\" \"--home\""));
    if (stored && before == "own")   // left as it was
        QVERIFY(own.contains("/somewhere/else/controlcentre"));
    // Another folder's entry is never touched, whatever this folder's setting.
    if (before == "other" || before == "shared, other") {
        QVERIFY(!otherText.isEmpty());
        QCOMPARE(readAll(before == "other" ? otherEntry : shared), otherText);
    }
    // The shared entry running this folder stands for its entry: kept while on, removed
    // when off.
    if (before == "shared, this")
        QCOMPARE(QFileInfo::exists(shared), stored);
    // Switched on and off again in the window: only this folder's entries change.
    auto *box = w.findChild<QCheckBox *>("CheckBox1");
    box->click();
    QCOMPARE(autostart::exists(), !stored);
    box->click();
    QCOMPARE(autostart::exists(), stored);
    if (before == "other" || before == "shared, other")
        QCOMPARE(readAll(before == "other" ? otherEntry : shared), otherText);
    if (before == "shared, this")
        QVERIFY(!QFileInfo::exists(shared));   // replaced by the folder's own entry, or removed
}

void TstShell::autostartExecQuoting_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/opt/vel/controlcentre"
                           << "\"/opt/vel/controlcentre\"";
    QTest::newRow("blank") << "/opt/my progs/cc"
                           << "\"/opt/my progs/cc\"";
    QTest::newRow("percent") << "/opt/100%/cc"
                             << "\"/opt/100%%/cc\"";
    QTest::newRow("dollar") << "/opt/$HOME/cc"
                            << "\"/opt/\\\\$HOME/cc\"";
    QTest::newRow("quote") << "/opt/a\"b/cc"
                           << "\"/opt/a\\\\\"b/cc\"";
    QTest::newRow("backslash") << "/opt/a\\b/cc"
                               << "\"/opt/a\\\\\\\\b/cc\"";
    QTest::newRow("cyrillic") << "/opt/Велтрас/cc"
                              << "\"/opt/Велтрас/cc\"";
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
    auto *shape = w.findChild<shell::ColorSwatch *>("Shape2");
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

void TstShell::closingThePreferencesReopensTheLine()
{
    // The program starts on a serial port the machine lacks: no line. Switching the
    // preferences to Ethernet and closing them opens the line again with the new choice,
    // which finds the simulated network; switching back opens it once more on the port.
    cratesim::Simulator sim;
    QString err;
    QVERIFY2(sim.loadScenario(R"({"seed":7,"networks":[{"name":"N","address":"127.0.0.2","port":0,"pty":false,)"
                              R"("crates":[{"serial":"100001","name":"100001"}]}]})",
                              &err),
             qPrintable(err));
    QVERIFY2(sim.start(&err), qPrintable(err));
    shell::Tray::setAvailableOverride(true);
    auto p = shell::createProgram({});
    QVERIFY(p->ok);
    Tdm *dm = p->centre->dm();
    QCOMPARE(dm->exec("insert into nets (name, ip) values ('Сеть Восток', '')"), QString());
    QCOMPARE(dm->exec("insert into kraits (net, serno, name, ip, port, monitor) values "
                      "((select max(net) from nets), '100001', 'Пункт', '127.0.0.2', ?, 1)",
                      {sim.udpPort(0)}),
             QString());
    TCOMThread *link = p->centre->link();
    QVERIFY(link);
    QVERIFY(link->uiSnapshot().serialInterface);
    QTRY_VERIFY_WITH_TIMEOUT(!p->centre->splash(), 10000);   // the start's own attempt is over
    testkit::ThreadSpy opened(link, &TCOMThread::lineOpeningDone);
    testkit::ThreadSpy found(link, &TCOMThread::networksFound);

    p->centre->PreferencesClick();
    TfPreferences *prefs = p->centre->preferences();
    QVERIFY(prefs->isVisible());
    prefs->findChild<QRadioButton *>("RadioButton2")->click();
    QVERIFY(found.isEmpty());   // nothing happens while the window is open
    prefs->close();
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 10000);
    QVERIFY(!link->uiSnapshot().serialInterface);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.at(0).at(0).toStringList(), QStringList{"Сеть Восток"});

    p->centre->PreferencesClick();
    prefs->findChild<QRadioButton *>("RadioButton1")->click();
    prefs->close();
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 2, 10000);
    QVERIFY(link->uiSnapshot().serialInterface);
    QCOMPARE(link->uiSnapshot().portName, QString("COM1"));
    QCOMPARE(found.size(), 1);   // the port does not exist: no network this time
    sim.stop();
}

QTEST_MAIN(TstShell)
#include "tst_shell.moc"
