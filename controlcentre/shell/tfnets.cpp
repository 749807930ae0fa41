#include "tfnets.h"
#include "tray.h"

#include "common/formstorage.h"
#include "database/tdm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

TfNets::TfNets(shell::Tray *tray, QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint)
    , m_tray(tray)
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
        });
}
