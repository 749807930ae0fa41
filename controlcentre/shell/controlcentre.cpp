#include "controlcentre.h"
#include "common/programformats.h"
#include "serialportcheck.h"
#include "singleinstance.h"
#include "tfavailablenets.h"
#include "tfnets.h"
#include "tfpreferences.h"
#include "tray.h"
#include "windowregistry.h"

#include "common/inifile.h"
#include "common/messages.h"
#include "common/programfolder.h"
#include "config/settingswindows.h"
#include "config/tfflowmatrix.h"
#include "config/tfkraitboards.h"
#include "config/tfkraitpreferences.h"
#include "config/tfmainform.h"
#include "database/dbcursor.h"
#include "database/dbserver.h"
#include "database/tdm.h"
#include "database/journalmodel.h"
#include "devicelink/settingslink.h"
#include "config/tfsetloop.h"
#include "devicelink/diagnosticslink.h"
#include "devicelink/tcomthread.h"
#include "firmware/accesscode.h"
#include "firmware/tfboardfiles.h"
#include "monitoring/tfalerts.h"
#include "monitoring/tfcurrentstates.h"
#include "monitoring/tfstatpreferences.h"
#include "monitoring/tflogview.h"
#include "monitoring/tfsettestintervals.h"
#include "monitoring/tftrace.h"
#include "monitoring/tfviewfl.h"

#include <QAction>
#include <QEventLoop>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

namespace shell {

using devicelink::Rq;

ControlCentre::ControlCentre(const QStringList &arguments, QObject *parent)
    : QObject(parent), m_args(arguments), m_tray(std::make_unique<Tray>()),
      m_windows(std::make_unique<WindowRegistry>())
{
    m_nets = new TfNets(m_tray.get());
    connectMenu();
    connect(m_nets, &TfNets::exitRequested, this, &ControlCentre::ExitClick);
    connect(m_nets, &TfNets::crateListRequested, this, [this] {
        if (window(QStringLiteral("fKraits"))) {
            m_nets->hide();
            m_windows->show(QStringLiteral("fKraits"));
        }
    });
    connect(m_tray.get(), &Tray::iconChanged, this, [this] {
        // Without a notification area the networks window is the icon.
        if (!m_tray->available() && m_tray->iconVisible() && m_started && !m_nets->isVisible())
            m_nets->show();
        updateMonitoringAllowed();
    });
    connect(m_windows.get(), &WindowRegistry::pausingChanged, this, &ControlCentre::updateMonitoringAllowed);
}

ControlCentre::~ControlCentre()
{
    // Every window does its closing work (a capture's stop, kits out of test) before the
    // device link stops.
    m_windows->hideAll();
    stopDeviceLink();
    m_nets->savePlacement();
    m_tray->icon()->hide();
    // The windows live until the program ends; the preferences save their values now.
    m_windows->deleteAll();
    delete m_splash.data();
    delete m_nets;
}

void ControlCentre::connectMenu()
{
    Tray &t = *m_tray;
    connect(t.N1, &QAction::triggered, this, &ControlCentre::NetsClick);
    connect(t.N3, &QAction::triggered, this, &ControlCentre::AlertsClick);
    const std::pair<QAction *, const char *> windows[] = {
        {t.N4, "fCurrentStates"},    {t.N5, "fTrace"},  {t.N6, "fLogView"},          {t.N7, "fLoopback"},
        {t.N8, "fSetTestIntervals"}, {t.N9, "fViewFL"}, {t.N10, "fStatPreferences"},
    };
    for (const auto &[action, name] : windows) {
        const QString n = QLatin1String(name);
        connect(action, &QAction::triggered, this, [this, n] { m_windows->show(n); });
    }
    connect(t.N11, &QAction::triggered, this, &ControlCentre::StatisticsClearClick);
    connect(t.N12, &QAction::triggered, this, &ControlCentre::PreferencesClick);
    connect(t.N13, &QAction::triggered, this, &ControlCentre::ExternalProgramClick);
    connect(t.N14, &QAction::triggered, this, &ControlCentre::ExitClick);
}

QWidget *ControlCentre::window(const QString &name) const
{
    return m_windows->window(name);
}

bool ControlCentre::sitsInTray() const
{
    return m_tray->iconVisible();
}

bool ControlCentre::start()
{
    // Single instance, before anything else is created.
    m_single = std::make_unique<shell::SingleInstance>();
    switch (m_single->take()) {
    case shell::SingleInstance::Outcome::Taken:
        break;
    case shell::SingleInstance::Outcome::Busy:
        m_startFailure = StartFailure::AlreadyRunning;
        common::msg::info(shell::SingleInstance::busyText(), shell::SingleInstance::busyCaption());
        return false;
    case shell::SingleInstance::Outcome::Failed:
        m_startFailure = StartFailure::LockFailed;
        common::msg::error(shell::SingleInstance::failedText(m_single->errorText()), QStringLiteral("Ошибка"));
        return false;
    }

    // "program.ini", the number and date formats, the networks window's place.
    m_programIni = std::make_unique<common::IniFile>(common::programFile(QStringLiteral("program.ini")));
    common::formats::setProgramFormats();
    m_nets->restorePlacement();
    // Splash window.
    m_splash = new shell::SplashWindow;
    setBar(0);
    m_splash->show();
    m_splash->repaint();
    // Paints the splash; no window that takes input is shown yet.
    QCoreApplication::processEvents();

    // Database and the configuration data module.
    setBar(30);
    m_dm = new Tdm(this);
    QString err = m_dm->open();
    // A station started while the database server is down says so on the splash and
    // tries again with a growing pause until the server answers; a termination request
    // (SIGTERM, the session's end) ends the wait and the program.
    for (int pause = 2; vdb::isUnreachableMessage(err); pause = qMin(pause * 2, 30)) {
        const QString text =
            QStringLiteral("Сервер базы данных недоступен. Повторная попытка через %1 с.\n").arg(pause) + err;
        m_splash->setMessage(text);
        qWarning("controlcentre: %s", qPrintable(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '))));
        QEventLoop wait;
        bool waited = false;
        QTimer::singleShot(pause * 1000, &wait, [&] {
            waited = true;
            wait.quit();
        });
        wait.exec();
        if (!waited) {
            m_startFailure = StartFailure::DatabaseFailed;
            closeSplash();
            return false;
        }
        err = m_dm->open();
    }
    if (m_splash)
        m_splash->setMessage(QString());
    if (!err.isEmpty()) {
        m_startFailure = StartFailure::DatabaseFailed;
        closeSplash();
        common::msg::error(QStringLiteral("Не удалось открыть базу данных:\r\n") + err, QStringLiteral("Ошибка"));
        return false;
    }
    setBar(60);
    m_nets->setData(m_dm);

    // The windows, each followed by a bar 30 pixels wider.
    createWindows();

    // The device link; request 1 closes the splash after the first line opening.
    startDeviceLink();
    if (!m_link)
        closeSplash();

    // Every crate counts as not yet polled.
    m_dm->resetMonitorStates();

    // The program starts in the tray; without a notification area the networks window
    // takes the icon's place.
    m_started = true;
    m_tray->setIconVisible(true);
    if (!m_tray->available())
        m_nets->show();

    // "-d": the board file loading window (it hides the tray icon while shown).
    if (!m_args.isEmpty() && m_args.constFirst() == QLatin1String("-d"))
        m_windows->show(QStringLiteral("fLoadFiles"));
    return true;
}

void ControlCentre::setBar(int width)
{
    if (m_splash)
        m_splash->setBarWidth(width);
    emit splashBarChanged(width);
}

void ControlCentre::closeSplash()
{
    delete m_splash.data();
}

void ControlCentre::createWindows()
{
    // Created once, in this order, and kept to the end of the program. Windows still to
    // come take their place in the list; until then their steps only move the bar.
    int bar = 60;
    auto step = [this, &bar] { setBar(bar += 30); };
    WindowRegistry &w = *m_windows;

    // Crate list: the networks window comes back when it closes; the access code typed
    // into it opens the board file window.
    auto *kraits = new TfMainForm(m_dm);
    connect(new firmware::AccessCodeWatcher(kraits), &firmware::AccessCodeWatcher::matched, this, [this] {
        if (QWidget *loader = window(QStringLiteral("fLoadFiles"))) {
            loader->setWindowModality(Qt::ApplicationModal);
            m_windows->show(QStringLiteral("fLoadFiles"));
        }
    });
    const int chain = WindowRegistry::PausesMonitoring | WindowRegistry::HidesTray | WindowRegistry::Chain;
    auto back = [this](const char *name) { return [this, name] { m_windows->show(QLatin1String(name)); }; };
    w.add(QStringLiteral("fKraits"), kraits, chain, [this] { NetsClick(); });
    step();
    m_preferences = new TfPreferences;
    m_preferences->setPortList(TfPreferences::systemPorts());
    kraits->setStateColors([prefs = QPointer<TfPreferences>(m_preferences)](int i) {   // the swatches
        return prefs ? prefs->matrixColor(i) : QColor(Qt::gray);
    });
    kraits->serialInterface = [prefs = QPointer<TfPreferences>(m_preferences)] {
        return !prefs || prefs->serialInterface();
    };
    connect(m_preferences, &TfPreferences::closed, this, [this] {
        if (m_link) {   // reopen the line with the new settings
            pushInterface();
            m_link->RequestMode(Rq::OpenLine);
        }
    });
    w.add(QStringLiteral("fPreferences"), m_preferences, WindowRegistry::PausesMonitoring | WindowRegistry::HidesTray);
    step();
    w.add(QStringLiteral("fAlerts"), new TfAlerts);
    step();
    // Channel matrix with its link setup, opened from the crate boards and returning there.
    auto *matrixWindow = new TfFlowMatrix;
    matrixWindow->setDataModule(m_dm);
    matrixWindow->setColourSource([prefs = QPointer<TfPreferences>(m_preferences)](int i) {
        return prefs ? prefs->matrixColor(i) : QColor(Qt::gray);
    });
    w.add(QStringLiteral("fFlowMatrix"), matrixWindow, chain, back("fKraitBoards"));
    step();
    // Crate boards, opened from the crate list and returning to it.
    auto *boards = new TfKraitBoards(m_dm);
    connect(boards, &TfKraitBoards::matrixRequested, matrixWindow, &TfFlowMatrix::openForKrait);
    kraits->setBoardsWindow(boards);
    w.add(QStringLiteral("fKraitBoards"), boards, chain, back("fKraits"));
    step();
    step();   // link setup (owned by the channel matrix)
    // Crate settings editor, opened from the crate boards with the tabs of their slots.
    auto *settings = new TfKraitPreferences(m_dm);
    connect(boards, &TfKraitBoards::preferencesRequested, settings, [this, settings](int, const QList<int> &slotList) {
        settings->setSlotTabs(QVector<int>(slotList.begin(), slotList.end()));
        m_windows->show(QStringLiteral("fKraitPreferences"));
    });
    w.add(QStringLiteral("fKraitPreferences"), settings, chain, back("fKraitBoards"));
    step();
    auto *states = new TfCurrentStates;
    states->setData(m_dm);
    w.add(QStringLiteral("fCurrentStates"), states);
    kraits->setCurrentStatesWindow(states);   // crate list: "Контроль трактов"
    step();
    w.add(QStringLiteral("fLoadFiles"), new TfBoardFiles, WindowRegistry::PausesMonitoring | WindowRegistry::HidesTray);
    step();
    w.add(QStringLiteral("fStatPreferences"), new TfStatPreferences(m_dm));
    step();
    auto *loop = new TfSetLoop;
    kraits->setLoopbackWindow(loop);
    kraits->beforeLoopback = [this, loop] {
        // The crate the list stands on: its serial number, boards and trunks in use.
        vdb::DbCursor *k = m_dm->dbKraits;
        TfSetLoop::Crate crate;
        crate.serial = k->stringValue(QStringLiteral("SerNo")).trimmed();
        for (int b = 0; b < 16; ++b)
            crate.sheet[size_t(b)] = k->value(QStringLiteral("Sheet%1").arg(b + 1)).toInt();
        for (int n = 0; n < 5; ++n)
            crate.used[size_t(n)] = k->boolValue(QStringLiteral("Used%1").arg(n + 1));
        loop->setCrate(crate);
    };
    // The crate list is hidden while the loopback window is shown and comes back after.
    connect(loop, &TfSetLoop::crateListWanted, kraits, [kraits](bool visible) {
        if (!visible)
            kraits->hide();
    });
    w.add(QStringLiteral("fLoopback"), loop, chain, back("fKraits"));
    step();
    w.add(QStringLiteral("fTrace"), new TfTrace);
    w.add(QStringLiteral("fLogView"), new TfLogView);
    w.add(QStringLiteral("fSetTestIntervals"), new TfSetTestIntervals);
    w.add(QStringLiteral("fViewFL"), new TfViewFL);
    step();
    w.add(QStringLiteral("fAvailableNets"), new shell::AvailableNetsWindow);
    // Ethernet settings, read-back and reservation view, reached from the crate list.
    auto *ethernet = new TfEthSetup(m_dm);
    auto *readConfig = new TfReadConfig(m_dm);
    auto *reserve = new TfViewReserve(m_dm);
    kraits->setEthernetWindow(ethernet);
    kraits->setReadConfigWindow(readConfig);
    kraits->setReserveWindow(reserve);
    w.add(QStringLiteral("fEthernet"), ethernet);
    w.add(QStringLiteral("fReadConfig"), readConfig);
    w.add(QStringLiteral("fReserve"), reserve);
}

// --- Device link ----------------------------------------------------------------------

void ControlCentre::startDeviceLink()
{
    auto *t = new TCOMThread(m_dm->database().databaseName(), this);
    if (!t->openError().isEmpty()) {
        common::msg::error(t->openError(), QStringLiteral("Ошибка"));
        delete t;
        return;
    }
    connect(t, &TCOMThread::trayState, this, [this](devicelink::TraySet set, bool cycling) {
        m_tray->setIconSet(set == devicelink::TraySet::Fault, cycling);
    });
    connect(t, &TCOMThread::trayReacts, m_tray.get(), &Tray::setReacts);
    // The alerts window's journal browse: a connection of its own on this thread, opened
    // after the monitoring module brought the journal's indexes up to date.
    m_journal = new vdb::JournalModel(this);
    const QString journalError = m_journal->open(m_dm->database().databaseName());
    if (!journalError.isEmpty())
        common::msg::error(journalError, QStringLiteral("Ошибка"));
    if (auto *alerts = qobject_cast<TfAlerts *>(m_windows->window(QStringLiteral("fAlerts"))))
        alerts->setJournal(m_journal);
    m_dm->setJournalModel(m_journal);
    m_tray->attachLink(t, [journal = m_journal](int k) { return journal->kraitName(k); });
    connect(t, &TCOMThread::lineOpeningDone, this, &ControlCentre::closeSplash);
    // The worker sides of requests 18, 21 and 23 and of the diagnostics requests (6, 7,
    // 11-13, 15-17, 22 and 102), then every window gets the link.
    devicelink::WindowLink link;
    link.thread = t;
    link.settings = new devicelink::SettingsLink(*t, t);
    link.diagnostics = new devicelink::DiagnosticsLink(t);
    link.diagnostics->install(*t);
    m_windows->attach(link);
    // The crate a window posts for is the crate list's current one.
    t->setCrateNamer([dm = m_dm](const QString &serial) {
        vdb::DbCursor *k = dm->dbKraits;
        return k->recNo() >= 0 && k->stringValue(QStringLiteral("SerNo")).trimmed() == serial.trimmed()
                   ? k->stringValue(QStringLiteral("Name"))
                   : QString();
    });
    m_link = t;
    pushInterface();
    updateMonitoringAllowed();
    // Without any serial port the line is not opened: one message, the splash closes.
    const QString noPort = missingSerialPortText(m_preferences->serialInterface(), m_preferences->portName(),
                                                 TfPreferences::systemPorts());
    if (noPort.isEmpty()) {
        t->RequestMode(Rq::OpenLine);
    } else {
        closeSplash();
        m_tray->setIconSet(true, false);
        common::msg::post(noPort, QStringLiteral("Ошибка"), common::msg::Icon::Error);
    }
    t->start(QThread::LowPriority);   // one step below normal
}

void ControlCentre::stopDeviceLink()
{
    if (!m_link)
        return;
    m_link->stopAndWait();
    if (m_programIni)
        m_programIni->writeInteger(QStringLiteral("Port"), QStringLiteral("InputTimeout"), m_link->inputTimeout());
    delete m_link;
    m_link = nullptr;
}

void ControlCentre::pushInterface()
{
    if (m_link && m_preferences)
        m_link->setInterface(m_preferences->serialInterface(), m_preferences->portName());
}

void ControlCentre::updateMonitoringAllowed()
{
    // The tray icon is hidden while a window that hides it is shown, while the networks
    // window stands in the icon's place, and while "Выход" asks; otherwise it is there
    // (without a notification area the networks window then shows in its place).
    const bool iconHidden =
        m_windows->shownWith(WindowRegistry::HidesTray) || m_exitAsked || (m_tray->available() && m_nets->isVisible());
    if (m_started && m_tray->iconVisible() == iconHidden)
        m_tray->setIconVisible(!iconHidden);
    const bool allowed = sitsInTray() && !m_windows->pausingShown();
    if (m_link)
        m_link->setMonitoringAllowed(allowed);
    m_nets->setMonitoringRunning(allowed && m_link);
    const QString pausedBy = m_windows->pausingTitle();
    m_tray->setMonitoring(allowed && m_link,
                          pausedBy.isEmpty() && m_nets->isVisible() ? m_nets->windowTitle() : pausedBy);
}

// --- Tray menu ------------------------------------------------------------------------

void ControlCentre::NetsClick()
{
    m_nets->show();
    m_nets->raise();
    m_nets->activateWindow();
}

void ControlCentre::AlertsClick()
{
    QWidget *alerts = window(QStringLiteral("fAlerts"));
    if (!alerts)
        return;
    alerts->showNormal();
    m_windows->show(QStringLiteral("fAlerts"));
}

void ControlCentre::StatisticsClearClick()
{
    if (!m_link)
        return;
    if (common::msg::askNo(QStringLiteral("Очистить весь журнал статистики?"), QStringLiteral("Очистить")))
        m_link->RequestMode(Rq::ClearJournal);
}

void ControlCentre::PreferencesClick()
{
    m_windows->show(QStringLiteral("fPreferences"));
}

void ControlCentre::ExternalProgramClick()
{
    const QString path = m_preferences ? m_preferences->externalProgram() : QString();
    const QFileInfo fi(path);
    bool ok = false;
    if (!path.isEmpty() && fi.isFile()) {
        if (fi.isExecutable())
            ok = QProcess::startDetached(fi.absoluteFilePath(), {}, fi.absolutePath());
        else
            ok = QDesktopServices::openUrl(QUrl::fromLocalFile(fi.absoluteFilePath()));
    }
    if (!ok)
        common::msg::error(QStringLiteral("Не могу запустить программу!"));
}

void ControlCentre::ExitClick()
{
    m_exitAsked = true;
    updateMonitoringAllowed();
    const bool yes = common::msg::ask(QStringLiteral("Выйти из программы?"), QStringLiteral("Завершение работы"));
    m_exitAsked = false;
    if (yes) {
        // The same end as the termination signals: exit(), not quit(), which would first
        // ask every window to close and stop at the first one that refuses.
        QCoreApplication::exit(0);
        return;
    }
    updateMonitoringAllowed();
}

}   // namespace shell
