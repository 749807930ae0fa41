#include "tfnets.h"
#include "programformats.h"
#include "singleinstance.h"
#include "tfpreferences.h"
#include "tfsplash.h"
#include "trayicons.h"

#include "common/formstorage.h"
#include "common/inifile.h"
#include "common/messages.h"
#include "common/programfolder.h"
#include "database/tdm.h"
#include "database/tmdm.h"
#include "devicelink/tcomthread.h"
#include "devicelink/tfavailablenets.h"
#include "firmware/tfboardfiles.h"
#include "monitoring/tfalerts.h"
#include "monitoring/tfcurrentstates.h"
#include "monitoring/tfstatpreferences.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

TfNets *g_instance = nullptr;
std::optional<bool> g_trayOverride;

const QString kHint = QStringLiteral("Центр управления \"Велтрас-8\"");

} // namespace

TfNets::TfNets(const QStringList &arguments, QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint)
    , m_args(arguments)
{
    g_instance = this;
    setObjectName(QStringLiteral("fNets"));
    setWindowTitle(QStringLiteral("Сети"));
    m_trayAvailable = g_trayOverride.value_or(QSystemTrayIcon::isSystemTrayAvailable());

    RxDBGrid1 = new QTableView(this);
    RxDBGrid1->setObjectName(QStringLiteral("RxDBGrid1"));
    RxDBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    RxDBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    RxDBGrid1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                               | QAbstractItemView::AnyKeyPressed);
    RxDBGrid1->verticalHeader()->setDefaultSectionSize(RxDBGrid1->fontMetrics().height() + 6);
    RxDBGrid1->verticalHeader()->setFixedWidth(12);
    RxDBGrid1->horizontalHeader()->setStretchLastSection(true);
    RxDBGrid1->setContextMenuPolicy(Qt::ActionsContextMenu);
    RxDBGrid1->installEventFilter(this);
    auto *addAction = new QAction(QStringLiteral("Добавить сеть"), RxDBGrid1);
    addAction->setShortcut(QKeySequence(Qt::Key_Insert));
    addAction->setShortcutContext(Qt::WidgetShortcut);
    connect(addAction, &QAction::triggered, this, &TfNets::addNet);
    auto *delAction = new QAction(QStringLiteral("Удалить сеть"), RxDBGrid1);
    delAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    delAction->setShortcutContext(Qt::WidgetShortcut);
    connect(delAction, &QAction::triggered, this, &TfNets::deleteNet);
    RxDBGrid1->addActions({addAction, delAction});

    Button1 = new QPushButton(QStringLiteral("Настройка"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setEnabled(false);
    MenuButton = new QToolButton(this);
    MenuButton->setObjectName(QStringLiteral("MenuButton"));
    MenuButton->setText(QStringLiteral("Меню"));
    MenuButton->setPopupMode(QToolButton::InstantPopup);
    MenuButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    MenuButton->setVisible(!m_trayAvailable);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(MenuButton);
    bottom->addStretch();
    bottom->addWidget(Button1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(RxDBGrid1, 1);
    layout->addLayout(bottom);
    setFixedSize(449, 220);
    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());

    connect(Button1, &QPushButton::clicked, this, &TfNets::Button1Click);
    connect(RxDBGrid1, &QTableView::doubleClicked, this, &TfNets::RxDBGrid1DblClick);

    m_normal = shell::normalIconSet();
    m_faultSet = shell::faultIconSet();
    TrayIcon1 = new QSystemTrayIcon(this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setToolTip(kHint);
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    buildTrayMenu();
    TrayIcon1->setContextMenu(PopupMenu1);
    MenuButton->setMenu(PopupMenu1);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (!m_trayReacts)
            return;
        // A click on the icon brings back windows minimised to the task bar.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->isMinimized())
                w->showNormal();
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::MiddleClick)
            PopupMenu1->popup(QCursor::pos());
    });
    m_cycleTimer = new QTimer(this);
    m_cycleTimer->setObjectName(QStringLiteral("CycleTimer"));
    m_cycleTimer->setInterval(500);
    connect(m_cycleTimer, &QTimer::timeout, this, &TfNets::cycleIcon);
    setTrayIconSet(false, true);
}

TfNets::~TfNets()
{
    stopDeviceLink();
    if (m_storage)
        m_storage->savePlacement();
    m_cycleTimer->stop();
    TrayIcon1->hide();
    // The windows live until the program ends; the preferences save their values now.
    delete fPreferences;
    fPreferences = nullptr;
    for (QPointer<QWidget> *w : {&fKraits, &fAlerts, &fFlowMatrix, &fKraitBoards, &fLinks, &fKraitPreferences,
                                 &fCurrentStates, &fLoadFiles, &fStatPreferences, &fLoopback, &fTrace})
        delete w->data();
    delete fSplash.data();
    if (g_instance == this)
        g_instance = nullptr;
}

TfNets *TfNets::instance()
{
    return g_instance;
}

void TfNets::setTrayAvailableOverride(std::optional<bool> available)
{
    g_trayOverride = available;
}

void TfNets::buildTrayMenu()
{
    auto item = [this](QMenu *menu, QAction *&slot, const char *name, const QString &text) {
        slot = menu->addAction(text);
        slot->setObjectName(QLatin1String(name));
        return slot;
    };
    item(PopupMenu1, N1, "N1", QStringLiteral("Схема организации связи"));
    connect(N1, &QAction::triggered, this, &TfNets::NetsClick);

    QMenu *control = PopupMenu1->addMenu(QStringLiteral("Контроль работы аппаратуры"));
    control->setObjectName(QStringLiteral("ControlMenu"));
    N2 = control->menuAction();
    N2->setObjectName(QStringLiteral("N2"));
    item(control, N3, "N3", QStringLiteral("Ошибки аппаратуры"));
    connect(N3, &QAction::triggered, this, &TfNets::AlertsClick);
    item(control, N4, "N4", QStringLiteral("Текущее состояние трактов"))->setVisible(false);
    connect(N4, &QAction::triggered, this, [this] { showWindow(fCurrentStates); });
    item(control, N5, "N5", QStringLiteral("Маршрут пакетов управления"));
    connect(N5, &QAction::triggered, this, [this] { showWindow(fTrace); });
    item(control, N6, "N6", QStringLiteral("Контроль канала тракта"));
    connect(N6, &QAction::triggered, this, [this] { showWindow(fLogView); });
    item(control, N7, "N7", QStringLiteral("Установка/снятие шлейфа"))->setVisible(false);
    connect(N7, &QAction::triggered, this, [this] { showWindow(fLoopback); });
    item(control, N8, "N8", QStringLiteral("Тестирование комплектов плат"))->setVisible(false);
    connect(N8, &QAction::triggered, this, [this] { showWindow(fSetTestIntervals); });
    item(control, N9, "N9", QStringLiteral("Тестирование плат К7-ДМ-ЦП"));
    connect(N9, &QAction::triggered, this, [this] { showWindow(fViewFL); });
    control->addSeparator();
    item(control, N10, "N10", QStringLiteral("Статистика"));
    connect(N10, &QAction::triggered, this, [this] { showWindow(fStatPreferences); });
    item(control, N11, "N11", QStringLiteral("Очистить журнал статистики"));
    connect(N11, &QAction::triggered, this, &TfNets::StatisticsClearClick);

    PopupMenu1->addSeparator();
    item(PopupMenu1, N12, "N12", QStringLiteral("Системные настройки"));
    connect(N12, &QAction::triggered, this, &TfNets::PreferencesClick);
    PopupMenu1->addSeparator();
    item(PopupMenu1, N13, "N13", QStringLiteral("Запуск программы ВЕРСАН"));
    connect(N13, &QAction::triggered, this, &TfNets::ExternalProgramClick);
    PopupMenu1->addSeparator();
    item(PopupMenu1, N14, "N14", QStringLiteral("Выход"));
    connect(N14, &QAction::triggered, this, &TfNets::ExitClick);
}

bool TfNets::FormCreate()
{
    // Single instance, before anything else is created.
    m_single = std::make_unique<SingleInstance>();
    if (!m_single->tryLock()) {
        common::msg::info(QStringLiteral("Это приложение уже запущено.\r\nЕго иконка находится на системной панели."),
                          QStringLiteral("Нет смысла"));
        return false;
    }

    // 1. Application hint.
    TrayIcon1->setToolTip(kHint);
    // 2. "program.ini".
    m_programIni = std::make_unique<common::IniFile>(common::programFile(QStringLiteral("program.ini")));
    // 3. Number and date formats.
    shell::formats::setProgramFormats();
    // 4. Window position from "Shell.ini".
    m_storage = std::make_unique<common::FormStorage>(this, QStringLiteral("Nets"));
    m_storage->restorePlacement(common::FormStorage::PositionOnly);
    // 5. Splash window.
    fSplash = new TfSplash;
    setBar(0);
    fSplash->show();
    fSplash->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    // 6, 7. Database and the configuration data module.
    setBar(30);
    m_dm = new Tdm(this);
    const QString err = m_dm->open();
    if (!err.isEmpty()) {
        closeSplash();
        common::msg::error(QStringLiteral("Не удалось открыть базу данных:\r\n") + err, QStringLiteral("Ошибка"));
        return false;
    }
    setBar(60);
    m_dm->dbNets->setColumns({QStringLiteral("Name")});
    m_dm->dbNets->setTitle(QStringLiteral("Name"), QStringLiteral("Название сети"));
    RxDBGrid1->setModel(m_dm->dbNets);
    RxDBGrid1->setColumnWidth(0, 432);
    connect(RxDBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &cur) {
                if (cur.isValid() && cur.row() != m_dm->dbNets->recNo())
                    m_dm->dbNets->setRecNo(cur.row());
            });
    connect(m_dm->dbNets, &DbCursor::currentChanged, this, [this] {
        const int row = m_dm->dbNets->recNo();
        if (row >= 0 && RxDBGrid1->currentIndex().row() != row)
            RxDBGrid1->setCurrentIndex(m_dm->dbNets->index(row, 0));
        updateButton();
    });
    connect(m_dm, &Tdm::netsChanged, this, &TfNets::updateButton);
    updateButton();

    // 8. The windows, each followed by a bar 30 pixels wider.
    createWindows();

    // 9. The device-link thread; request 1 closes the splash after the first line opening.
    startDeviceLink();
    if (!COMThread)
        closeSplash();

    // 10. Every crate counts as not yet polled.
    m_dm->resetMonitorStates();

    // The program starts in the tray; without a notification area the networks window
    // takes the icon's place.
    m_created = true;
    setTrayIconVisible(true);
    if (!m_trayAvailable)
        show();

    // 11. "-d": the board file loading window (it hides the tray icon while shown).
    if (!m_args.isEmpty() && m_args.constFirst() == QLatin1String("-d"))
        showWindow(fLoadFiles);
    return true;
}

void TfNets::setBar(int width)
{
    if (fSplash)
        fSplash->setBarWidth(width);
    emit splashBarChanged(width);
}

void TfNets::createWindows()
{
    // Created once, in this order, and kept to the end of the program. Windows still to
    // come take their place in the list; until then their steps only move the bar.
    int bar = 60;
    auto step = [this, &bar] { setBar(bar += 30); };

    step();   // crate list                 -> fKraits
    fPreferences = new TfPreferences;
    fPreferences->setPortList(TfPreferences::systemPorts());
    connect(fPreferences, &TfPreferences::shown, this, [this] { setTrayIconVisible(false); });
    connect(fPreferences, &TfPreferences::closed, this, [this] {
        postRequest(1);   // reopen the line with the new settings
        setTrayIconVisible(true);
    });
    step();   // preferences                -> fPreferences
    fAlerts = new TfAlerts;
    step();   // alerts                     -> fAlerts
    step();   // channel matrix             -> fFlowMatrix
    step();   // crate boards               -> fKraitBoards
    step();   // link setup                 -> fLinks
    step();   // crate settings editor      -> fKraitPreferences
    auto *states = new TfCurrentStates;
    states->setData(m_dm);
    fCurrentStates = states;
    step();   // current states             -> fCurrentStates
    auto *loader = new TfBoardFiles;
    connect(loader, &TfBoardFiles::trayIconWanted, this, &TfNets::setTrayIconVisible);
    fLoadFiles = loader;
    step();   // board file loading         -> fLoadFiles
    fStatPreferences = new TfStatPreferences(m_dm);
    step();   // statistics                 -> fStatPreferences
    step();   // loopback                   -> fLoopback
    step();   // route trace                -> fTrace
}

// --- Device link ----------------------------------------------------------------------

void TfNets::startDeviceLink()
{
    auto *t = new TCOMThread(m_dm->database().databaseName(), this);
    if (!t->openError().isEmpty()) {
        common::msg::error(t->openError(), QStringLiteral("Ошибка"));
        delete t;
        return;
    }
    TLinkUi &ui = t->ui;
    TfPreferences *prefs = fPreferences;
    ui.interfaceIsSerial = [prefs] { return prefs ? prefs->serialInterface() : true; };
    ui.portName = [prefs] { return prefs ? prefs->portName() : QString(); };
    ui.monitoringAllowed = [this] {
        auto shown = [](const QWidget *w) { return w && w->isVisible(); };
        return sitsInTray() && !shown(fKraits) && !shown(fPreferences) && !shown(fKraitBoards)
            && !shown(fFlowMatrix);
    };
    ui.trayIcon = [this](TTraySet set, bool cycling) { setTrayIconSet(set == TTraySet::Fault, cycling); };
    ui.trayCycling = [this] { return trayCycling(); };
    ui.trayReacts = [this](bool reacts) { setTrayReacts(reacts); };
    ui.closeSplash = [this] { closeSplash(); };
    ui.showNetworks = [this](const QStringList &names) {
        if (!fAvailableNets)
            fAvailableNets = new TfAvailableNets;   // a window of its own, freed with the link
        if (auto *w = qobject_cast<TfAvailableNets *>(fAvailableNets.data()))
            w->showNetworks(names);
    };
    ui.journalChanged = [t] { t->mdm()->refreshAll(); };
    if (auto *alerts = qobject_cast<TfAlerts *>(fAlerts.data())) {
        alerts->setJournal(t->mdm()->dbJournal());
        alerts->setThread(t);
        ui.alert = [alerts] { alerts->Alert(); };
    }
    if (auto *states = qobject_cast<TfCurrentStates *>(fCurrentStates.data()))
        states->setThread(t);
    if (auto *loader = qobject_cast<TfBoardFiles *>(fLoadFiles.data())) {
        ui.loaderHost = [loader](QString *host) { return loader->loaderHost(host); };
        loader->setPoster([t](const TfBoardFiles::Request &r) {
            t->setTargetSerial(r.targetSerial);
            if (r.code == TfBoardFiles::RequestSendFile) {
                const int n = int(qMin<qsizetype>(r.buffer.size(), t->TransferBuffer.size()));
                std::memcpy(t->TransferBuffer.data(), r.buffer.constData(), size_t(n));
                t->TransferKind = r.kind;
                t->TransferAddress = r.address;
                t->TransferLength = n;
            }
            t->RequestMode(r.code);
        });
        ui.progressMaximum = [loader](int m) { loader->panel.ProgressBar1->setMaximum(m); };
        ui.progressPosition = [loader](int p) { loader->panel.ProgressBar1->setValue(p); };
    }
    ui.enableTransferWindow = [this](int kind, bool on) {
        QWidget *w = kind == 1 ? fKraitPreferences.data() : kind == 2 ? fFlowMatrix.data() : fLoadFiles.data();
        if (w)
            w->setEnabled(on);
    };
    m_dm->setMonitoringModule(t->mdm());
    COMThread = t;
    t->RequestMode(1);
    t->start(QThread::LowPriority);   // one step below normal
}

void TfNets::stopDeviceLink()
{
    if (!COMThread)
        return;
    COMThread->stopAndWait();
    if (m_programIni)
        m_programIni->writeInteger(QStringLiteral("Port"), QStringLiteral("InputTimeout"), COMThread->inputTimeout());
    delete COMThread;
    COMThread = nullptr;
    delete fAvailableNets.data();
}

void TfNets::postRequest(int code)
{
    if (!COMThread)
        return;
    COMThread->RequestMode(code);
}

// --- Tray icon ------------------------------------------------------------------------

void TfNets::setTrayIconVisible(bool visible)
{
    m_iconVisible = visible;
    if (m_trayAvailable) {
        TrayIcon1->setVisible(visible);
    } else if (visible && m_created && !isVisible()) {
        show();
    }
    emit trayIconChanged();
}

void TfNets::setTrayIconSet(bool fault, bool cycling)
{
    m_fault = fault;
    m_iconIndex = 0;
    if (cycling)
        m_cycleTimer->start();
    else
        m_cycleTimer->stop();
    applyTrayIcon();
}

bool TfNets::trayCycling() const
{
    return m_cycleTimer->isActive();
}

void TfNets::setTrayReacts(bool reacts)
{
    m_trayReacts = reacts;
    PopupMenu1->setEnabled(reacts);
}

void TfNets::cycleIcon()
{
    const QVector<QIcon> &set = m_fault ? m_faultSet : m_normal;
    m_iconIndex = (m_iconIndex + 1) % set.size();
    applyTrayIcon();
}

void TfNets::applyTrayIcon()
{
    const QVector<QIcon> &set = m_fault ? m_faultSet : m_normal;
    TrayIcon1->setIcon(set.at(m_iconIndex % set.size()));
    setWindowIcon(set.at(0));
    emit trayIconChanged();
}

void TfNets::closeSplash()
{
    delete fSplash.data();
}

// --- Networks window ------------------------------------------------------------------

void TfNets::updateButton()
{
    Button1->setEnabled(m_dm && m_dm->dbNets->recordCount() > 0);
}

void TfNets::showWindow(QWidget *w)
{
    if (!w)
        return;
    w->show();
    w->raise();
    w->activateWindow();
}

void TfNets::Button1Click()
{
    if (!m_dm || m_dm->dbNets->recordCount() == 0 || !fKraits)
        return;
    hide();
    showWindow(fKraits);
}

void TfNets::RxDBGrid1DblClick()
{
    // A double click on a row opens its crates; the name is edited with F2 or by typing.
    Button1Click();
}

void TfNets::addNet()
{
    // A new row in insert state (the data module asks first); its name is typed in place
    // and Enter posts it.
    if (!m_dm || !m_dm->dbNets->insert())
        return;
    const QModelIndex idx = m_dm->dbNets->index(m_dm->dbNets->recNo(), 0);
    RxDBGrid1->setCurrentIndex(idx);
    RxDBGrid1->edit(idx);
}

void TfNets::deleteNet()
{
    if (m_dm && m_dm->dbNets->recordCount() > 0)
        m_dm->deleteNet();
}

bool TfNets::eventFilter(QObject *o, QEvent *e)
{
    if (o == RxDBGrid1 && e->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(e);
        // Enter posts a row being inserted or edited.
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && m_dm
            && m_dm->dbNets->state() != DbCursor::Browse) {
            m_dm->dbNets->post();
            return true;
        }
    }
    return QWidget::eventFilter(o, e);
}

void TfNets::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (m_trayAvailable)
        setTrayIconVisible(false);
}

void TfNets::hideEvent(QHideEvent *e)
{
    QWidget::hideEvent(e);
    if (m_trayAvailable && !e->spontaneous())
        setTrayIconVisible(true);
}

void TfNets::closeEvent(QCloseEvent *e)
{
    if (!m_trayAvailable) {
        // The window stands in for the tray icon: closing it is "Выход".
        e->ignore();
        ExitClick();
        return;
    }
    if (!m_iconVisible) {
        e->ignore();
        hide();
        return;
    }
    e->accept();
    QCoreApplication::quit();
}

void TfNets::changeEvent(QEvent *e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && isMinimized() && m_trayAvailable)
        QTimer::singleShot(0, this, [this] {
            // Minimising sends the program to the tray.
            setWindowState(windowState() & ~Qt::WindowMinimized);
            hide();
        });
}

// --- Tray menu ------------------------------------------------------------------------

void TfNets::NetsClick()
{
    showWindow(this);
}

void TfNets::AlertsClick()
{
    if (!fAlerts)
        return;
    fAlerts->showNormal();
    showWindow(fAlerts);
}

void TfNets::StatisticsClearClick()
{
    if (!COMThread)
        return;
    if (common::msg::ask(QStringLiteral("Очистить весь журнал статистики?"), QStringLiteral("Очистить")))
        postRequest(10);
}

void TfNets::PreferencesClick()
{
    showWindow(fPreferences);
}

void TfNets::ExternalProgramClick()
{
    const QString path = fPreferences ? fPreferences->externalProgram() : QString();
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

void TfNets::ExitClick()
{
    setTrayIconVisible(false);
    if (common::msg::ask(QStringLiteral("Выйти из программы?"), QStringLiteral("Завершение работы"))) {
        QCoreApplication::quit();
        return;
    }
    setTrayIconVisible(true);
}
