/*
 * Shows the equipment error journal as bands of three lines by six columns, each band one journal
 * row. AlertBands wraps the journal model as a one-column table: it passes the journal's resets,
 * inserts and removals through unchanged and looks up each cell's text by field name. BandDelegate
 * paints a whole band in one item, using widths that TfAlerts::fitColumns sets; a separate header
 * table shows the column titles at those same widths. TfAlerts takes alert and journal signals
 * from the device thread, merges bursts of new rows into one read through a zero-delay timer, and
 * beeps every second from Timer1 until the operator mutes it.
 */
#include "tfalerts.h"

#include "common/formstorage.h"
#include "common/messages.h"
#include "database/tmdm.h"
#include "devicelink/tcomthread.h"
#include "devicelink/trunkstate.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QToolTip>
#include <QHelpEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int Lines = monitoring::AlertBands::Lines;
constexpr int Columns = monitoring::AlertBands::Columns;
// Starting pixel widths: event columns 180, value columns 46. fitColumns can widen the event
// columns but never makes them narrower than 180, and every value column takes the width of column
// 1.
const int columnWidths[Columns] = {180, 46, 180, 46, 180, 46};

// Line 1 has three cells, each spanning two columns.
struct Cell
{
    // Header text for the column; nullptr marks a line-0 cell that its left neighbour's span
    // covers.
    const char *title;
    // Journal column name; cellText resolves it through fieldColumn, so a name the journal lacks
    // shows as an empty cell.
    const char *field;
};
const Cell layout[Lines][Columns] = {
    {{"Дата/время", "EventDate"},
     {nullptr, nullptr},
     {"Название пункта связи", "KraitName"},
     {nullptr, nullptr},
     {"Тракт", "Trakt"},
     {nullptr, nullptr}},
    {{"Ош. синхронизации", "seName"},
     {"Знач.", "SyncVal"},
     {"Ош. св.цикл. синхронизации", "sseName"},
     {"Знач.", "SSyncVal"},
     {"Ош. канала управления", "cseName"},
     {"Знач.", "CSyncVal"}},
    {{"Ош. синхр-и CRC-4", "crcseName"},
     {"Знач.", "crcsyncval"},
     {"Ошибки CRC-4 по передаче", "crcteName"},
     {"Знач.", "crctxval"},
     {"Ошибки CRC-4 по приему", "crcreName"},
     {"Знач.", "crcrxval"}},
};

// Background of odd-numbered bands (row % 2 == 1). Both the delegate and the model's
// BackgroundRole use it.
const QColor kOddBand(0xEE, 0xF3, 0xFA);

}   // namespace

namespace monitoring {

// Paints a whole band (three lines of six columns) in one item, so the grid needs no
// cell spans however long the journal is.
class BandDelegate : public QStyledItemDelegate
{
public:
    // m_bands is not owned; the window is the parent of both objects. The copied widths last only
    // until the first fitColumns call.
    BandDelegate(monitoring::AlertBands *bands, QObject *parent) : QStyledItemDelegate(parent), m_bands(bands)
    {
        for (int c = 0; c < Columns; ++c)
            widths[c] = columnWidths[c];
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const int band = index.row();
        const bool selected = option.state & QStyle::State_Selected;
        const QRect r = option.rect;
        p->save();
        // Selection takes priority over the alternating band colour; even bands use the palette
        // base.
        p->fillRect(r, selected ? option.palette.highlight() : (band % 2 ? QBrush(kOddBand) : option.palette.base()));
        // Integer division: for a 62-pixel band each line is 20 pixels high, and the 2 pixels left
        // over stay blank at the bottom.
        const int lineHeight = r.height() / Lines;
        QFont bold = option.font;
        bold.setBold(true);
        const QPen text(selected ? option.palette.highlightedText().color() : option.palette.text().color());
        const QPen grid(option.palette.mid().color());
        for (int l = 0; l < Lines; ++l) {
            int x = r.left();
            const int y = r.top() + l * lineHeight;
            p->setFont(l == 0 ? bold : option.font);
            for (int c = 0; c < Columns; ++c) {
                const int w = cellWidth(l, c);
                if (!w)
                    continue;
                const QRect cell(x, y, w, lineHeight);
                p->setPen(text);
                const QRect inner = cell.adjusted(3, 0, -3, 0);
                p->drawText(inner, Qt::AlignVCenter | Qt::AlignLeft,
                            option.fontMetrics.elidedText(m_bands->cellText(band, l, c), Qt::ElideRight,
                                                          inner.width()));
                p->setPen(grid);
                p->drawLine(cell.topRight(), cell.bottomRight());
                x += w;
            }
        }
        p->setPen(grid);
        p->drawLine(r.bottomLeft(), r.bottomRight());
        p->restore();
    }

    // The height uses the same formula as DBGrid1's fixed row height: Lines × (font height + 4).
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        int w = 0;
        for (int c = 0; c < Columns; ++c)
            w += widths[c];
        return QSize(w, Lines * (option.fontMetrics.height() + 4));
    }

    // A cell narrower than its text shows the whole text as a tooltip.
    bool helpEvent(QHelpEvent *e, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        // Only tooltips are handled here; other help events such as What's This go to the base
        // class.
        if (e->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(e, view, option, index);
        const QRect r = option.rect;
        // Works out the line from the pointer's y offset. With 20-pixel lines, an offset of 45
        // gives 45/20 = 2, the third line. qMax avoids dividing by zero, and qBound clamps offsets
        // past the band.
        const int line = qBound(0, (e->pos().y() - r.top()) / qMax(1, r.height() / Lines), Lines - 1);
        int x = r.left();
        for (int c = 0; c < Columns; ++c) {
            const int w = cellWidth(line, c);
            if (!w)
                continue;
            // The first cell whose right edge lies past the pointer is the one under it, since x
            // adds up only non-zero widths.
            if (e->pos().x() < x + w) {
                const QString text = m_bands->cellText(index.row(), line, c);
                // w - 6 is the same inner width paint uses after its 3-pixel margins, so a tooltip
                // appears exactly when the painted text was elided.
                if (option.fontMetrics.horizontalAdvance(text) > w - 6) {
                    QToolTip::showText(e->globalPos(), text, view);
                    return true;
                }
                // The text fits, so any tooltip still showing is hidden below.
                break;
            }
            x += w;
        }
        // Returning true marks the event as handled, including when the pointer lies past the last
        // cell.
        QToolTip::hideText();
        return true;
    }

    // Public so that TfAlerts::fitColumns can write the same values it gives Header1's columns;
    // this keeps the painted cells aligned under the header.
    int widths[Columns];

private:
    // A cell's width; line 1's cells span two columns, and its odd columns have none.
    int cellWidth(int line, int c) const
    {
        if (line > 0)
            return widths[c];
        return c % 2 ? 0 : widths[c] + (c + 1 < Columns ? widths[c + 1] : 0);
    }

    // Supplies the cell text; the delegate keeps no text of its own.
    monitoring::AlertBands *m_bands;
};

}   // namespace monitoring

// ---- bands -----------------------------------------------------------------------------

monitoring::AlertBands::AlertBands(QObject *parent) : QAbstractTableModel(parent)
{}

// The whole swap happens inside one reset, so views never see row counts from two journals. All of
// the old journal's connections to this model are cut first, so it can no longer drive this
// model's row signals.
void monitoring::AlertBands::setJournal(vdb::JournalModel *journal)
{
    beginResetModel();
    if (m_journal)
        disconnect(m_journal, nullptr, this, nullptr);
    m_journal = journal;
    if (journal) {
        // One band per journal row: the journal's changes pass through as they are.
        connect(journal, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
        connect(journal, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); });
        connect(journal, &QAbstractItemModel::rowsAboutToBeInserted, this,
                [this](const QModelIndex &, int first, int last) { beginInsertRows(QModelIndex(), first, last); });
        connect(journal, &QAbstractItemModel::rowsInserted, this, [this] { endInsertRows(); });
        connect(journal, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex &, int first, int last) { beginRemoveRows(QModelIndex(), first, last); });
        connect(journal, &QAbstractItemModel::rowsRemoved, this, [this] { endRemoveRows(); });
        // Views are reset when the journal is destroyed, so they drop the bands they held.
        connect(journal, &QObject::destroyed, this, [this] {
            beginResetModel();
            endResetModel();
        });
    }
    endResetModel();
}

// A flat table with one band per journal row; child indexes have no rows.
int monitoring::AlertBands::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_journal)
        return 0;
    return m_journal->rowCount();
}

int monitoring::AlertBands::columnCount(const QModelIndex &parent) const
{
    // One column, because each band is a single item that the delegate paints as a whole.
    return parent.isValid() ? 0 : 1;
}

// Lazy loading passes straight through to the journal, so the grid's scrolling drives the
// journal's fetching.
bool monitoring::AlertBands::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_journal && m_journal->canFetchMore();
}

void monitoring::AlertBands::fetchMore(const QModelIndex &parent)
{
    if (!parent.isValid() && m_journal)
        m_journal->fetchMore();
}

// Static, so the constructor can build the header and measure titles before any journal is set.
QString monitoring::AlertBands::headerText(int line, int column)
{
    const char *t = layout[line][column].title;
    return t ? QString::fromUtf8(t) : QString();
}

QString monitoring::AlertBands::fieldAt(int line, int column)
{
    const char *f = layout[line][column].field;
    return f ? QString::fromLatin1(f) : QString();
}

// Returns an empty string for out-of-range indexes, covered cells and unknown fields. For example,
// cellText(3, 1, 1) looks up "SyncVal" and returns the display text of journal row 3 in that
// column.
QString monitoring::AlertBands::cellText(int band, int line, int column) const
{
    if (!m_journal || band < 0 || band >= m_journal->rowCount() || line < 0 || line >= Lines || column < 0
        || column >= Columns)
        return QString();
    const QString field = fieldAt(line, column);
    if (field.isEmpty())
        return QString();
    const int col = m_journal->fieldColumn(field);
    return col < 0 ? QString() : m_journal->data(m_journal->index(band, col), Qt::DisplayRole).toString();
}

QVariant monitoring::AlertBands::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !m_journal)
        return {};
    // Only odd bands get a background here; even bands get no value and use the view's default.
    if (role == Qt::BackgroundRole && index.row() % 2 == 1)
        return kOddBand;
    if (role == Qt::DisplayRole)   // the band's first line, for accessibility and searching
        return QStringList{cellText(index.row(), 0, 0), cellText(index.row(), 0, 2), cellText(index.row(), 0, 4)}.join(
            QLatin1Char(' '));
    return {};
}

// ---- window ----------------------------------------------------------------------------

TfAlerts::TfAlerts(QWidget *parent)
    : QWidget(parent, Qt::Window), m_bands(new monitoring::AlertBands(this)),
      m_delegate(new monitoring::BandDelegate(m_bands, this)),
      m_storage(new common::FormStorage(this, QStringLiteral("Alerts")))
{
    setObjectName(QStringLiteral("fAlerts"));
    setWindowTitle(QStringLiteral("Ошибки оборудования"));
    // A replaceable callback; Timer1Timer calls it only when it is set.
    beep = [] { QApplication::beep(); };

    auto *headerModel = new QStandardItemModel(Lines, Columns, this);
    QFont bold;
    bold.setBold(true);
    for (int l = 0; l < Lines; ++l)
        for (int c = 0; c < Columns; ++c) {
            auto *item = new QStandardItem(monitoring::AlertBands::headerText(l, c));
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
        // The per-line height (font height + 4) is also the unit of the band height set for
        // DBGrid1 below.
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
    // Lines rows of that height, plus 4 pixels, with no scroll bar, so the header never scrolls.
    Header1->setFixedHeight(Lines * (fontMetrics().height() + 4) + 4);
    Header1->setStyleSheet(QStringLiteral("QTableView { background: palette(button); }"));
    for (int c = 0; c < Columns; c += 2)
        Header1->setSpan(0, c, 1, 2);

    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setModel(m_bands);
    DBGrid1->setItemDelegate(m_delegate);
    DBGrid1->horizontalHeader()->hide();
    // The grid's single column stretches to the viewport width, which fitColumns then divides
    // among the cells.
    DBGrid1->horizontalHeader()->setStretchLastSection(true);
    DBGrid1->verticalHeader()->hide();
    // A fixed row height keeps every band the height that rowsInView divides by.
    DBGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    DBGrid1->verticalHeader()->setDefaultSectionSize(Lines * (fontMetrics().height() + 4));
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    DBGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DBGrid1->setShowGrid(false);
    DBGrid1->setWordWrap(false);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(DBGrid1, &QTableView::pressed, this, [this](const QModelIndex &i) { selectBand(i.row()); });

    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setToolTip(QStringLiteral("Прекратить отключить звук"));
    SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_MediaVolumeMuted));
    // Enabled only while the alarm sounds; Alert turns it on and SpeedButton1Click turns it off.
    SpeedButton1->setEnabled(false);
    connect(SpeedButton1, &QToolButton::clicked, this, &TfAlerts::SpeedButton1Click);

    Label1 = new QLabel(QStringLiteral("Выключение звуковой сигнализации"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setVisible(false);

    CheckBox1 = new QCheckBox(QStringLiteral("Обновлять окно"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    // While checked, Timer1Timer selects the first band and scrolls to the top every second. While
    // unchecked and the window is visible, Alert neither sounds nor shows anything.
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

    // Starting width; fitColumns may widen the window later by calling setFixedWidth again, but
    // never narrows it.
    setFixedWidth(736);
    resize(736, 420);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TfAlerts::Timer1Timer);
    // Runs all the time, hidden or not, so the beep keeps repeating until muted.
    Timer1->start();

    // The event columns widen to their longest text (titles included), so that no event
    // name is cut.
    for (int l = 0; l < Lines; ++l)
        for (int c = 0; c < Columns; c += 2) {
            const QFont f = l == 0 ? bold : font();
            const int span = l == 0 ? columnWidths[c + 1] : 0;
            m_eventWidth = qMax(m_eventWidth,
                                QFontMetrics(f).horizontalAdvance(monitoring::AlertBands::headerText(l, c)) + 8 - span);
        }
    // After a reset every band is measured; after an insert only the new ones. m_eventWidth only
    // grows, so removed rows never narrow the columns.
    connect(m_bands, &QAbstractItemModel::modelReset, this, [this] {
        measureBands(0, m_bands->rowCount() - 1);
        fitColumns();
    });
    connect(m_bands, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        measureBands(first, last);
        fitColumns();
    });

    // Restores the window's saved position; the size comes from fitColumns.
    m_storage->restorePlacement(common::FormStorage::PositionOnly);
}

void TfAlerts::measureBands(int first, int last)
{
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics normal(font()), strong(bold);
    // 3-pixel margins on each side in paint, plus the grid line.
    const int padding = 6 + 2;   // the delegate's margins and the grid line
    for (int band = first; band <= last; ++band)
        for (int l = 0; l < Lines; ++l)
            for (int c = 0; c < Columns; c += 2) {
                const QString text = m_bands->cellText(band, l, c);
                if (text.isEmpty())
                    continue;
                // Line 1 spans the value column too.
                const int need =
                    (l == 0 ? strong : normal).horizontalAdvance(text) + padding - (l == 0 ? columnWidths[c + 1] : 0);
                m_eventWidth = qMax(m_eventWidth, need);
            }
}

TfAlerts::~TfAlerts()
{
    // Saves the placement before deleting the storage explicitly, rather than leaving it to the
    // parent's child cleanup.
    m_storage->savePlacement();
    delete m_storage;
}

void TfAlerts::setJournal(vdb::JournalModel *journal)
{
    // The old journal's signals to this window are cut and its rowsInView callback is cleared, so
    // it cannot call into a window it no longer belongs to.
    if (vdb::JournalModel *was = m_bands->journal()) {
        disconnect(was, nullptr, this, nullptr);
        was->setRowsInView(nullptr);
    }
    m_bands->setJournal(journal);
    if (!journal)
        return;
    // The journal asks this window how many rows are on screen, through the callback.
    journal->setRowsInView([this] { return rowsInView(); });
    connect(journal, &vdb::JournalModel::rowsNotified, this, &TfAlerts::rowsFromElsewhere);
}

// Checks the first count rows and calls Alert at most once, on the first row whose events alarm.
void TfAlerts::rowsFromElsewhere(int count)
{
    vdb::JournalModel *j = m_bands->journal();
    if (!j)
        return;
    for (int row = 0; row < count; ++row)
        if (devicelink::journalRowAlarms(j->rowEvents(row))) {
            Alert();
            return;
        }
}

// Returns the end of the visible rows, exclusive, or 0 while hidden. For example, with a 400-pixel
// viewport and 60-pixel bands, screenful = 400/60 + 1 = 7. Five rows that end above the bottom
// give min(5, 7) = 5; a row 9 reported at the bottom edge gives min(10, 7) = 7.
int TfAlerts::rowsInView() const
{
    if (!DBGrid1->isVisible())
        return 0;
    const int first = qMax(0, DBGrid1->rowAt(0));
    const int last = DBGrid1->rowAt(DBGrid1->viewport()->height() - 1);
    // No row at the bottom edge: the rows end above it, or the grid is not laid out
    // yet. Either way no more than a screenful is in view, and never more than a
    // screenful below the top row (a grid whose rows are not laid out yet after a burst
    // may place the last row at the bottom edge).
    const int screenful = DBGrid1->viewport()->height() / qMax(1, DBGrid1->verticalHeader()->defaultSectionSize()) + 1;
    return qMin(last < 0 ? m_bands->rowCount() : last + 1, first + screenful);
}

void TfAlerts::selectBand(int band)
{
    if (band < 0 || band >= m_bands->rowCount())
        return;
    const QModelIndex i = m_bands->index(band, 0);
    DBGrid1->selectionModel()->select(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // NoUpdate moves the current index without changing the selection just made.
    DBGrid1->selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
}

void TfAlerts::Alert()
{
    // A hidden window forces the box on, so an alert always shows the window. A visible window
    // with the box off ignores the alert.
    if (!isVisible())
        CheckBox1->setChecked(true);
    if (!CheckBox1->isChecked())
        return;
    m_sound = true;
    SpeedButton1->setEnabled(true);
    Label1->setVisible(true);
    if (!isVisible()) {
        // Shows and raises the window only when it was hidden; a visible window keeps its place in
        // the stacking order.
        showNormal();
        raise();
    }
}

void TfAlerts::SpeedButton1Click()
{
    // Stops Timer1Timer's beeping; the alarm comes back with the next Alert.
    m_sound = false;
    SpeedButton1->setEnabled(false);
    Label1->setVisible(false);
}

void TfAlerts::Button1Click()
{
    // Without a device thread there is nothing to send the request to, so the button does nothing.
    if (!m_thread)
        return;
    if (common::msg::askNo(QStringLiteral("Очистить список событий в окне?"), QStringLiteral("Очистить"), this))
        m_thread->RequestMode(devicelink::Rq::HideJournal);
}

void TfAlerts::Button2Click()
{
    // Hides rather than closes, like closeEvent.
    hide();
}

void TfAlerts::Timer1Timer()
{
    if (m_sound && beep)
        beep();
    // Runs only when a journal is set, because selectBand and scrolling need bands.
    if (CheckBox1->isChecked() && m_bands->journal()) {
        selectBand(0);
        DBGrid1->scrollToTop();
    }
}

void TfAlerts::attach(const devicelink::WindowLink &link)
{
    // Only the previous thread's connections to this window are cut; a null thread leaves the
    // window detached.
    if (m_thread)
        disconnect(m_thread, nullptr, this, nullptr);
    m_thread = link.thread;
    TCOMThread *thread = link.thread;
    if (!thread)
        return;
    connect(thread, &TCOMThread::alert, this, &TfAlerts::Alert);
    connect(thread, &TCOMThread::journalRowsAdded, this, &TfAlerts::JournalRowsAdded);
    connect(thread, &TCOMThread::journalChanged, this, &TfAlerts::JournalChanged);
}

void TfAlerts::JournalRowsAdded()
{
    // A burst of polls reads once, when the queued signals are through; only the rows
    // written since the last read are read, and the worker never waits for it. The rows
    // the grid shows stay; older ones beyond them are let go (and read again when the
    // grid is scrolled down to them).
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    // The zero-delay timer runs after the queued signals already waiting, so a burst ends in one
    // read.
    QTimer::singleShot(0, this, [this] {
        m_refreshPending = false;
        // Passes the visible row count, so that many rows stay loaded.
        if (vdb::JournalModel *j = m_bands->journal())
            j->fetchNew(rowsInView());
    });
}

void TfAlerts::JournalChanged()
{
    // Rows were hidden or deleted: the browse starts over from its first page.
    if (vdb::JournalModel *j = m_bands->journal())
        j->reload();
}

void TfAlerts::closeEvent(QCloseEvent *e)
{
    // The window is never closed, only hidden.
    e->ignore();
    hide();
}

// The viewport width is known only once the window is shown, and it changes on every resize, so
// the columns are refitted at both points.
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
    // Value columns keep their width; the three event columns share the rest, and the
    // window grows (within its screen) when an event text needs more.
    const int value = columnWidths[1];
    const int needed = qMax(columnWidths[0], m_eventWidth);
    const QMargins m = layout()->contentsMargins();
    const int chrome =
        m.left() + m.right() + 2 * DBGrid1->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Room for three event columns and three value columns plus the frame. For example, needed 258
    // and value 46 give 3 × 304 = 912 pixels plus the chrome.
    int target = 3 * (needed + value) + chrome;
    if (QScreen *s = screen())
        target = qMin(target, s->availableGeometry().width() - (frameGeometry().width() - width()));
    // The window only grows; a narrower target leaves its width unchanged.
    if (target > width()) {
        setFixedWidth(target);
        // Grown past the screen's edge: back onto it.
        if (QScreen *s = screen()) {
            const QRect frame = common::FormStorage::fitOnScreens(frameGeometry(), {s->availableGeometry()});
            if (frame.topLeft() != frameGeometry().topLeft())
                move(frame.topLeft());
        }
    }
    // The viewport width left after the value columns is shared three ways. For example, (700 -
    // 138) / 3 = 187, but never less than 180.
    const int event = qMax(columnWidths[0], (DBGrid1->viewport()->width() - 3 * value) / 3);
    for (int c = 0; c < Columns; ++c) {
        Header1->setColumnWidth(c, c % 2 ? value : event);
        // The header and the delegate get identical widths so the band cells line up under the
        // titles.
        m_delegate->widths[c] = c % 2 ? value : event;
    }
    // The delegate's widths changed without any change to the model, so the grid is repainted
    // explicitly.
    DBGrid1->viewport()->update();
}

void TfAlerts::hideEvent(QHideEvent *e)
{
    // Saving on hide also covers closing, because closeEvent only hides the window.
    m_storage->savePlacement();
    QWidget::hideEvent(e);
}
