#include "tfnets.h"
#include "tray.h"

#include "common/formstorage.h"
#include "common/windowaids.h"
#include "database/database.h"
#include "database/tdm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

TfNets::TfNets(shell::Tray *tray, QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
      m_tray(tray)
{
    setObjectName(QStringLiteral("fNets"));
    setWindowTitle(QStringLiteral("Сети"));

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
    MenuButton->setVisible(!m_tray->available());
    MenuButton->setMenu(m_tray->menu());

    // Under the list: how many networks and crates there are, and whether they are watched.
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setWordWrap(true);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(MenuButton);
    bottom->addStretch();
    bottom->addWidget(Button1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(RxDBGrid1, 1);
    layout->addWidget(StatusLabel);
    layout->addLayout(bottom);
    setFixedSize(449, 220);
    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());

    connect(Button1, &QPushButton::clicked, this, &TfNets::Button1Click);
    connect(RxDBGrid1, &QTableView::doubleClicked, this, &TfNets::RxDBGrid1DblClick);
    connect(m_tray, &shell::Tray::iconChanged, this, [this] { setWindowIcon(m_tray->windowIcon()); });
    setWindowIcon(m_tray->windowIcon());
}

TfNets::~TfNets() = default;

void TfNets::restorePlacement()
{
    m_storage = std::make_unique<common::FormStorage>(this, QStringLiteral("Nets"));
    m_storage->restorePlacement(common::FormStorage::PositionOnly);
}

void TfNets::savePlacement()
{
    if (m_storage)
        m_storage->savePlacement();
}

void TfNets::setData(Tdm *dm)
{
    m_dm = dm;
    m_dm->dbNets->setColumns({QStringLiteral("Name")});
    m_dm->dbNets->setTitle(QStringLiteral("Name"), QStringLiteral("Название сети"));
    RxDBGrid1->setModel(m_dm->dbNets);
    common::keepKeyboardInView(RxDBGrid1);
    RxDBGrid1->setColumnWidth(0, 432);
    connect(RxDBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex &cur) {
        if (cur.isValid() && cur.row() != m_dm->dbNets->recNo())
            m_dm->dbNets->setRecNo(cur.row());
    });
    connect(m_dm->dbNets, &vdb::DbCursor::currentChanged, this, [this] {
        const int row = m_dm->dbNets->recNo();
        if (row >= 0 && RxDBGrid1->currentIndex().row() != row)
            RxDBGrid1->setCurrentIndex(m_dm->dbNets->index(row, 0));
        updateButton();
        updateStatus();
    });
    connect(m_dm, &Tdm::netsChanged, this, &TfNets::updateButton);
    connect(m_dm, &Tdm::netsChanged, this, &TfNets::updateStatus);
    connect(m_dm, &Tdm::kraitsChanged, this, &TfNets::updateStatus);
    // Escape in the name editor of a new row drops the row, not only the typed text.
    connect(RxDBGrid1->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
            [this](QWidget *, QAbstractItemDelegate::EndEditHint hint) {
                if (hint == QAbstractItemDelegate::RevertModelCache && m_dm->dbNets->state() == vdb::DbCursor::Insert)
                    m_dm->dbNets->cancel();
            });
    updateButton();
    updateStatus();
    // Another station may take or leave a network at any time: the line is read again
    // every few seconds while the window is shown.
    auto *stations = new QTimer(this);
    stations->setObjectName(QStringLiteral("StationsTimer"));
    stations->setInterval(3000);
    connect(stations, &QTimer::timeout, this, [this] {
        if (isVisible())
            updateStatus();
    });
    if (vdb::engineOf(m_dm->database()) == vdb::Engine::PostgreSQL)
        stations->start();
}

void TfNets::setMonitoringRunning(bool running)
{
    m_monitoring = running;
    updateStatus();
}

void TfNets::updateStatus()
{
    QString text;
    if (m_dm) {
        const Tdm::KraitCounts c = m_dm->kraitCounts();
        text = QStringLiteral("Сетей: %1. Устройств: %2, на мониторинге: %3.\n")
                   .arg(m_dm->dbNets->recordCount() - (m_dm->dbNets->state() == vdb::DbCursor::Insert ? 1 : 0))
                   .arg(c.all)
                   .arg(c.monitored);
    }
    text += m_monitoring ? QStringLiteral("Мониторинг идет.") : QStringLiteral("Мониторинг приостановлен.");
    // With the database on a server: which station watches the selected network.
    if (const std::optional<QHash<int, QString>> monitors = m_dm ? m_dm->netMonitors() : std::nullopt;
        monitors && m_dm->dbNets->recNo() >= 0 && m_dm->dbNets->state() != vdb::DbCursor::Insert) {
        const QString station = monitors->value(m_dm->dbNets->value(QStringLiteral("Net")).toInt());
        text += station.isEmpty() ? QStringLiteral(" Выбранную сеть не контролирует ни одна станция.")
                                  : QStringLiteral(" Выбранную сеть контролирует станция %1.").arg(station);
    }
    StatusLabel->setText(text);
}

void TfNets::updateButton()
{
    Button1->setEnabled(m_dm && m_dm->dbNets->recordCount() > 0);
}

void TfNets::Button1Click()
{
    if (!m_dm || m_dm->dbNets->recordCount() == 0)
        return;
    emit crateListRequested();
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
    // A key an open cell editor passes on (Enter, which the editor's delegate commits on
    // its own) is not the grid's.
    const QWidget *focus = QApplication::focusWidget();
    const bool fromEditor = focus && focus != RxDBGrid1 && RxDBGrid1->isAncestorOf(focus);
    if (o == RxDBGrid1 && e->type() == QEvent::KeyPress && !fromEditor) {
        auto *k = static_cast<QKeyEvent *>(e);
        // Enter posts a row being inserted or edited.
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && m_dm
            && m_dm->dbNets->state() != vdb::DbCursor::Browse) {
            m_dm->dbNets->post();
            return true;
        }
        // Enter on a network does what a double click does: its crates open.
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)
            && (k->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            Button1Click();
            return true;
        }
        // Escape abandons a row being inserted or edited.
        if (k->key() == Qt::Key_Escape && m_dm && m_dm->dbNets->state() != vdb::DbCursor::Browse) {
            m_dm->dbNets->cancel();
            return true;
        }
    }
    return QWidget::eventFilter(o, e);
}

void TfNets::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    updateStatus();
    if (m_tray->available())
        m_tray->setIconVisible(false);
}

void TfNets::hideEvent(QHideEvent *e)
{
    QWidget::hideEvent(e);
    if (m_tray->available() && !e->spontaneous())
        m_tray->setIconVisible(true);
}

void TfNets::closeEvent(QCloseEvent *e)
{
    if (!m_tray->available()) {
        // The window stands in for the tray icon: closing it is "Выход".
        e->ignore();
        emit exitRequested();
        return;
    }
    if (!m_tray->iconVisible()) {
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
    if (e->type() == QEvent::WindowStateChange && isMinimized() && m_tray->available())
        QTimer::singleShot(0, this, [this] {
            // Minimising sends the program to the tray.
            setWindowState(windowState() & ~Qt::WindowMinimized);
            hide();
            // The platform may have hidden the minimised window itself already, and that
            // hide does not bring the icon back.
            m_tray->setIconVisible(true);
        });
}
