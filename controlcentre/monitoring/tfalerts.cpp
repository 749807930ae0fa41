#include "tfalerts.h"

#include "common/formstorage.h"
#include "common/messages.h"
#include "database/tmdm.h"
#include "devicelink/tcomthread.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int Lines = 3;
constexpr int Columns = 6;
const int columnWidths[Columns] = {180, 46, 180, 46, 180, 46};

// Line 1 has three cells, each spanning two columns.
struct Cell { const char *title; const char *field; };
const Cell layout[Lines][Columns] = {
    {{"Дата/время", "EventDate"}, {nullptr, nullptr}, {"Название пункта связи", "KraitName"}, {nullptr, nullptr},
     {"Тракт", "Trakt"}, {nullptr, nullptr}},
    {{"Ош. синхронизации", "seName"}, {"Знач.", "SyncVal"}, {"Ош. св.цикл. синхронизации", "sseName"},
     {"Знач.", "SSyncVal"}, {"Ош. канала управления", "cseName"}, {"Знач.", "CSyncVal"}},
    {{"Ош. синхр-и CRC-4", "crcseName"}, {"Знач.", "crcsyncval"}, {"Ошибки CRC-4 по передаче", "crcteName"},
     {"Знач.", "crctxval"}, {"Ошибки CRC-4 по приему", "crcreName"}, {"Знач.", "crcrxval"}},
};

} // namespace

// ---- bands -----------------------------------------------------------------------------

TAlertBands::TAlertBands(QObject *parent) : QAbstractTableModel(parent) {}

void TAlertBands::setJournal(TJournalModel *journal)
{
    beginResetModel();
    if (m_journal)
        disconnect(m_journal, nullptr, this, nullptr);
    m_journal = journal;
    if (journal) {
        connect(journal, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
        connect(journal, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); });
        connect(journal, &QAbstractItemModel::rowsInserted, this, [this] { beginResetModel(); endResetModel(); });
    }
    endResetModel();
}

int TAlertBands::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_journal)
        return 0;
    return m_journal->rowCount() * Lines;
}

int TAlertBands::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : Columns;
}

QString TAlertBands::headerText(int line, int column)
{
    const char *t = layout[line][column].title;
    return t ? QString::fromUtf8(t) : QString();
}

QString TAlertBands::fieldAt(int line, int column)
{
    const char *f = layout[line][column].field;
    return f ? QString::fromLatin1(f) : QString();
}

QVariant TAlertBands::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !m_journal)
        return {};
    const int band = index.row() / Lines;
    const int line = index.row() % Lines;
    const QString field = fieldAt(line, index.column());
    if (role == Qt::FontRole && line == 0) {
        QFont f;
        f.setBold(true);
        return f;
    }
    if (role == Qt::BackgroundRole && band % 2 == 1)
        return QColor(0xEE, 0xF3, 0xFA);
    if (role != Qt::DisplayRole || field.isEmpty())
        return {};
    const int col = m_journal->fieldColumn(field);
    if (col < 0)
        return {};
    return m_journal->data(m_journal->index(band, col), Qt::DisplayRole);
}

// ---- window ----------------------------------------------------------------------------

TfAlerts::TfAlerts(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_bands(new TAlertBands(this))
    , m_storage(new common::FormStorage(this, QStringLiteral("Alerts")))
{
    setObjectName(QStringLiteral("fAlerts"));
    setWindowTitle(QStringLiteral("Ошибки оборудования"));
    beep = [] { QApplication::beep(); };

    auto *headerModel = new QStandardItemModel(Lines, Columns, this);
    QFont bold;
    bold.setBold(true);
    for (int l = 0; l < Lines; ++l)
        for (int c = 0; c < Columns; ++c) {
            auto *item = new QStandardItem(TAlertBands::headerText(l, c));
            item->setTextAlignment(Qt::AlignCenter);
            if (l == 0)
                item->setFont(bold);
            headerModel->setItem(l, c, item);
        }

    auto setupView = [this](QTableView *v) {
        v->horizontalHeader()->hide();
        v->verticalHeader()->hide();
        v->setEditTriggers(QAbstractItemView::NoEditTriggers);
        v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        v->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
        for (int c = 0; c < Columns; ++c)
            v->setColumnWidth(c, columnWidths[c]);
        v->setWordWrap(false);
    };

    Header1 = new QTableView(this);
    Header1->setObjectName(QStringLiteral("Header1"));
    Header1->setModel(headerModel);
    setupView(Header1);
    Header1->setSelectionMode(QAbstractItemView::NoSelection);
    Header1->setFocusPolicy(Qt::NoFocus);
    Header1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Header1->setFixedHeight(Lines * (fontMetrics().height() + 4) + 4);
    Header1->setStyleSheet(QStringLiteral("QTableView { background: palette(button); }"));
    applySpans(Header1, 1);

    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setModel(m_bands);
    setupView(DBGrid1);
    DBGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(DBGrid1, &QTableView::pressed, this, [this](const QModelIndex &i) { selectBand(i.row() / Lines); });
    connect(m_bands, &QAbstractItemModel::modelReset, this, [this] { applySpans(DBGrid1, m_bands->rowCount() / Lines); });

    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setToolTip(QStringLiteral("Прекратить отключить звук"));
    SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_MediaVolumeMuted));
    SpeedButton1->setEnabled(false);
    connect(SpeedButton1, &QToolButton::clicked, this, &TfAlerts::SpeedButton1Click);

    Label1 = new QLabel(QStringLiteral("Выключение звуковой сигнализации"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setVisible(false);

    CheckBox1 = new QCheckBox(QStringLiteral("Обновлять окно"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setChecked(true);

    Button1 = new QPushButton(QStringLiteral("Очистить"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    connect(Button1, &QPushButton::clicked, this, &TfAlerts::Button1Click);
    Button2 = new QPushButton(QStringLiteral("Закрыть"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    connect(Button2, &QPushButton::clicked, this, &TfAlerts::Button2Click);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(SpeedButton1);
    bottom->addWidget(Label1);
    bottom->addStretch(1);
    bottom->addWidget(CheckBox1);
    bottom->addSpacing(12);
    bottom->addWidget(Button1);
    bottom->addWidget(Button2);

    auto *main = new QVBoxLayout(this);
    main->setSpacing(0);
    // The header lines up with the body, whose scroll bar takes the right edge.
    auto *headerRow = new QHBoxLayout;
    headerRow->setSpacing(0);
    headerRow->addWidget(Header1);
    headerRow->addSpacing(style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    main->addLayout(headerRow);
    main->addWidget(DBGrid1, 1);
    main->addSpacing(6);
    main->addLayout(bottom);

    setFixedWidth(736);
    resize(736, 420);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TfAlerts::Timer1Timer);
    Timer1->start();

    m_storage->restorePlacement(common::FormStorage::PositionOnly);
}

TfAlerts::~TfAlerts()
{
    m_storage->savePlacement();
    delete m_storage;
}

void TfAlerts::setJournal(TJournalModel *journal)
{
    m_bands->setJournal(journal);
}

void TfAlerts::applySpans(QTableView *view, int bands)
{
    view->clearSpans();
    for (int b = 0; b < bands; ++b)
        for (int c = 0; c < Columns; c += 2)
            view->setSpan(b * Lines, c, 1, 2);
}

void TfAlerts::selectBand(int band)
{
    if (band < 0 || band * Lines >= m_bands->rowCount())
        return;
    QItemSelection sel(m_bands->index(band * Lines, 0), m_bands->index(band * Lines + Lines - 1, Columns - 1));
    DBGrid1->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    DBGrid1->selectionModel()->setCurrentIndex(m_bands->index(band * Lines, 0), QItemSelectionModel::NoUpdate);
}

void TfAlerts::Alert()
{
    if (!isVisible())
        CheckBox1->setChecked(true);
    if (!CheckBox1->isChecked())
        return;
    m_sound = true;
    SpeedButton1->setEnabled(true);
    Label1->setVisible(true);
    if (!isVisible()) {
        showNormal();
        raise();
    }
}

void TfAlerts::SpeedButton1Click()
{
    m_sound = false;
    SpeedButton1->setEnabled(false);
    Label1->setVisible(false);
}

void TfAlerts::Button1Click()
{
    if (!m_thread)
        return;
    if (common::msg::ask(QStringLiteral("Очистить список событий в окне?"), QStringLiteral("Очистить"), this))
        m_thread->RequestMode(devicelink::Rq::HideJournal);
}

void TfAlerts::Button2Click()
{
    hide();
}

void TfAlerts::Timer1Timer()
{
    if (m_sound && beep)
        beep();
    if (CheckBox1->isChecked() && m_bands->journal()) {
        selectBand(0);
        DBGrid1->scrollToTop();
    }
}

void TfAlerts::setThread(TCOMThread *thread)
{
    if (m_thread)
        disconnect(m_thread, nullptr, this, nullptr);
    m_thread = thread;
    if (!thread)
        return;
    connect(thread, &TCOMThread::alert, this, &TfAlerts::Alert);
    connect(thread, &TCOMThread::journalRowsAdded, this, &TfAlerts::JournalChanged);
    connect(thread, &TCOMThread::journalChanged, this, &TfAlerts::JournalChanged);
}

void TfAlerts::JournalChanged()
{
    // A burst of polls asks once: the re-read runs when the queued signals are through.
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QTimer::singleShot(0, this, [this] {
        m_refreshPending = false;
        if (Tmdm *m = m_thread ? m_thread->mdm() : nullptr)
            m->refreshAll();
    });
}

void TfAlerts::closeEvent(QCloseEvent *e)
{
    // The window is never closed, only hidden.
    e->ignore();
    hide();
}

void TfAlerts::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    fitColumns();
}

void TfAlerts::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    fitColumns();
}

void TfAlerts::fitColumns()
{
    // Value columns keep their width; the three event columns share the rest.
    const int value = columnWidths[1];
    const int event = qMax(columnWidths[0], (DBGrid1->viewport()->width() - 3 * value) / 3);
    for (QTableView *v : {Header1, DBGrid1})
        for (int c = 0; c < Columns; ++c)
            v->setColumnWidth(c, c % 2 ? value : event);
}

void TfAlerts::hideEvent(QHideEvent *e)
{
    m_storage->savePlacement();
    QWidget::hideEvent(e);
}
