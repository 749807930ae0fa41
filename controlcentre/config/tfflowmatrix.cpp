/*
 * Shows a square grid of a crate's visible devices, in which each inner cell holds how many
 * channels the row device and the column device should exchange, and keeps those counts in a
 * MatrixModel. Showing the window loads the crate into the model. Cell edits go through
 * DrawGrid1SetEditText, which checks free channels and links already connected. The ellipsis in
 * the cell editor, or the automatic button, turns planned counts into connections. Closing or
 * writing saves the model first; a write then rebuilds the image from what was saved, puts it in
 * Commutator.txt and posts it to the device link, whose transfer signals drive the progress bar
 * and the window's enabled state.
 */
#include "config/tfflowmatrix.h"

#include "common/formstorage.h"
#include "common/messages.h"
#include "common/programfolder.h"
#include "config/matrixcrate.h"
#include "config/matriximage.h"
#include "config/tflinksetup.h"
#include "database/dbcursor.h"
#include "database/matrixstore.h"
#include "database/tdm.h"
#include "devicelink/requests.h"
#include "devicelink/tcomthread.h"
#include "devicelink/transferwindow.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSaveFile>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

using namespace matrix;
namespace msg = common::msg;

// The grid's cells: headers are the devices' names, the others the planned counts.
class TfFlowMatrix::GridModel : public QAbstractTableModel
{
public:
    // Holds no data of its own: each call reads the window's m_visible and m_model, so a change
    // there shows only after reset or repaint.
    explicit GridModel(TfFlowMatrix *w) : QAbstractTableModel(w), m_w(w) {}
    int rowCount(const QModelIndex &p = QModelIndex()) const override
    {
        // One header row plus one row per visible device, so 3 visible devices give a 4 by 4 grid;
        // valid parents have no rows because the model is flat.
        return p.isValid() ? 0 : int(m_w->m_visible.size()) + 1;
    }
    int columnCount(const QModelIndex &p = QModelIndex()) const override { return rowCount(p); }
    QVariant data(const QModelIndex &i, int role) const override
    {
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return QVariant();
        const int r = i.row(), c = i.column();
        // The corner cell is blank.
        if (r == 0 && c == 0)
            return QVariant();
        // Row 0 names the column's device and column 0 the row's device; deviceAt shifts by one,
        // so grid index 1 is m_visible[0].
        if (r == 0 || c == 0)
            return m_w->m_model.device(m_w->deviceAt(r == 0 ? c : r)).name;
        const int v = m_w->m_model.planned(m_w->deviceAt(r), m_w->deviceAt(c));
        // A planned count of zero shows as an empty cell, not as 0.
        return v > 0 ? QString::number(v) : QString();
    }
    Qt::ItemFlags flags(const QModelIndex &i) const override
    {
        // Header cells can be neither selected nor edited.
        if (i.row() == 0 || i.column() == 0)
            return Qt::ItemIsEnabled;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    }
    // Needed whenever m_visible changes, since the row and column counts change with it.
    void reset()
    {
        beginResetModel();
        endResetModel();
    }
    // Counts and colours changed but the size did not, so a dataChanged over the whole grid is
    // enough.
    void repaint() { emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1)); }

private:
    TfFlowMatrix *m_w;
};

namespace {

// The cell editor: digits only, with the ellipsis button that opens the link setup.
class CountEditor : public QWidget
{
public:
    QLineEdit *edit;
    QToolButton *button;
    // The validator lets only digits in, so a count never has a sign; its range is checked only
    // when the edit is committed.
    explicit CountEditor(QWidget *parent) : QWidget(parent)
    {
        auto *l = new QHBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("InplaceEdit"));
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
        edit->setAlignment(Qt::AlignCenter);
        button = new QToolButton(this);
        button->setObjectName(QStringLiteral("EllipsisButton"));
        button->setText(QStringLiteral("..."));
        l->addWidget(edit, 1);
        l->addWidget(button);
        // Focus goes to the line edit, so typing on an opened editor goes straight into the count.
        setFocusProxy(edit);
    }
};

class GridDelegate : public QStyledItemDelegate
{
public:
    explicit GridDelegate(TfFlowMatrix *w) : QStyledItemDelegate(w), m_w(w) {}

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &i) const override
    {
        const int r = i.row(), c = i.column();
        p->save();   // the painter goes on to the next cell
        paintCell(p, option, i, r, c);
        p->restore();
    }

    // Header cells are painted like buttons with the device name. Inner cells get cellColour
    // unless selected, the count in bold 16 point, and a one-pixel frame, since the view draws no
    // grid lines.
    void paintCell(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &i, int r, int c) const
    {
        if (r == 0 || c == 0) {
            p->fillRect(option.rect, option.palette.color(QPalette::Button));
            p->setPen(option.palette.color(QPalette::ButtonText));
            p->drawText(option.rect.adjusted(3, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter, i.data().toString());
            return;
        }
        const bool selected = option.state & QStyle::State_Selected;
        const QColor bg = selected ? option.palette.color(QPalette::Highlight) : m_w->cellColour(r, c);
        // An invalid colour from cellColour (nothing planned, or no device) falls back to the
        // palette's base colour.
        p->fillRect(option.rect, bg.isValid() ? bg : option.palette.color(QPalette::Base));
        const QString text = i.data().toString();
        if (!text.isEmpty()) {
            QFont f = option.font;
            f.setBold(true);
            f.setPointSize(16);
            p->setFont(f);
            p->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
            p->drawText(option.rect, Qt::AlignCenter, text);
        }
        p->setPen(option.palette.color(QPalette::Mid));
        p->drawRect(option.rect.adjusted(0, 0, -1, -1));
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // The count is checked when the edit is committed, not per keystroke: "10" passes
        // through "1", which a pair with 3 connections would refuse.
        auto *e = new CountEditor(parent);
        // The ellipsis commits the typed text, closes the editor and then opens the link setup
        // through a queued call, so the modal dialog runs after this click has been handled and
        // sees the new count. If the commit is refused, the old count stays and
        // DrawGrid1EditButtonClick works with that.
        QObject::connect(e->button, &QToolButton::clicked, m_w, [w = m_w, e] {
            w->DrawGrid1SetEditText(w->DrawGrid1->currentIndex().row(), w->DrawGrid1->currentIndex().column(),
                                    e->edit->text());
            w->DrawGrid1->closePersistentEditor(w->DrawGrid1->currentIndex());
            QMetaObject::invokeMethod(w, &TfFlowMatrix::DrawGrid1EditButtonClick, Qt::QueuedConnection);
        });
        return e;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        // The editor starts with the shown text, which is empty for a zero count.
        static_cast<CountEditor *>(editor)->edit->setText(index.data().toString());
    }
    // The model argument is not used: the count goes to the window's matrix model through
    // DrawGrid1SetEditText, which may refuse it.
    void setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const override
    {
        // The commit: Enter, another cell, or the grid losing focus.
        m_w->DrawGrid1SetEditText(index.row(), index.column(), static_cast<CountEditor *>(editor)->edit->text());
    }

private:
    TfFlowMatrix *m_w;
};

}   // namespace

// Builds the grid with 64-pixel square cells and hides Qt's own headers, because row and column 0
// act as headers. It also sets up the buttons, the legend and the progress bar. No crate is read
// here; the first show loads it.
TfFlowMatrix::TfFlowMatrix(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("fFlowMatrix"));
    setWindowTitle(QStringLiteral("Матрица каналов"));
    resize(760, 600);

    m_grid = new GridModel(this);
    DrawGrid1 = new QTableView(this);
    DrawGrid1->setObjectName(QStringLiteral("DrawGrid1"));
    DrawGrid1->setModel(m_grid);
    DrawGrid1->setItemDelegate(new GridDelegate(this));
    DrawGrid1->horizontalHeader()->hide();
    DrawGrid1->verticalHeader()->hide();
    DrawGrid1->horizontalHeader()->setDefaultSectionSize(64);
    DrawGrid1->verticalHeader()->setDefaultSectionSize(64);
    DrawGrid1->setShowGrid(false);
    DrawGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    // Any key starts an edit, so typing a digit on a selected cell replaces its count.
    DrawGrid1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                               | QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);

    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setText(QStringLiteral("Авто"));
    SpeedButton1->setToolTip(QStringLiteral("Назначить связи автоматически"));
    SpeedButton2 = new QToolButton(this);
    SpeedButton2->setObjectName(QStringLiteral("SpeedButton2"));
    SpeedButton2->setText(QStringLiteral("Очистить"));
    SpeedButton2->setToolTip(QStringLiteral("Очистить матрицу каналов"));
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    // An empty bar until a write starts (a range of 0..0 would show a busy bar).
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    Button1 = new QPushButton(QStringLiteral("Запись в аппаратуру"), this);
    Button1->setObjectName(QStringLiteral("Button1"));

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(SpeedButton1);
    bottom->addWidget(SpeedButton2);
    bottom->addWidget(ProgressBar1, 1);
    bottom->addWidget(Button1);
    // What the two colours of the cells mean.
    auto *legends = new QHBoxLayout;
    Shape1 = config::addLegend(legends, this, QStringLiteral("Shape1"), QStringLiteral("- назначены не все связи"));
    legends->addSpacing(16);
    Shape2 = config::addLegend(legends, this, QStringLiteral("Shape2"), QStringLiteral("- все связи назначены"));
    legends->addStretch();
    paintLegend();

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(DrawGrid1, 1);
    layout->addLayout(legends);
    layout->addLayout(bottom);

    connect(SpeedButton1, &QToolButton::clicked, this, &TfFlowMatrix::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TfFlowMatrix::SpeedButton2Click);
    connect(Button1, &QPushButton::clicked, this, &TfFlowMatrix::Button1Click);

    m_linkSetup = std::make_unique<TfLinkSetup>(m_model, this);
    m_storage = std::make_unique<common::FormStorage>(this, QStringLiteral("FlowMatrix"),
                                                      common::programFile(QStringLiteral("Shell.ini")));
}

TfFlowMatrix::~TfFlowMatrix() = default;

void TfFlowMatrix::setDataModule(Tdm *dm)
{
    m_dm = dm;
    // The connection name comes from the data module at once; a later setConnectionName replaces
    // it.
    m_conn = dm ? dm->connectionName() : QString();
}

void TfFlowMatrix::attach(const devicelink::WindowLink &link)
{
    devicelink::attachTransferWindow(this, m_link, link);
}

void TfFlowMatrix::setConnectionName(const QString &name)
{
    m_conn = name;
}

QSqlDatabase TfFlowMatrix::database() const
{
    // The second argument is false, so the connection is looked up without being opened.
    return QSqlDatabase::database(m_conn, false);
}

QColor TfFlowMatrix::firstColour() const
{
    // Without a colour source, colour 0 defaults to magenta and colour 1 to green.
    return m_colours ? m_colours(0) : QColor(255, 0, 255);
}

QColor TfFlowMatrix::secondColour() const
{
    return m_colours ? m_colours(1) : QColor(0, 255, 0);
}

void TfFlowMatrix::paintLegend()
{
    if (!Shape1)
        return;
    config::paintSwatch(Shape1, firstColour());
    config::paintSwatch(Shape2, secondColour());
}

// First colour when the links made for the pair differ from its plan, second colour when a
// positive plan is fully connected, invalid otherwise. Example: planned 3 and used 2 give the
// first colour, planned 3 and used 3 the second, planned 0 and used 0 the default.
QColor TfFlowMatrix::cellColour(int row, int column) const
{
    const int a = deviceAt(row), b = deviceAt(column);
    if (a < 0 || b < 0)
        return QColor();
    const int planned = m_model.planned(a, b);
    if (m_model.used(a, b) != planned)
        return firstColour();
    if (planned > 0)
        return secondColour();
    return QColor();
}

void TfFlowMatrix::openForKrait(int krait)
{
    // Another crate while one is open: the open one is saved first.
    if (isVisible() && m_loaded && krait != m_krait && !FormClose())
        return;   // not saved: the open crate stays, with its edits
    // A hidden window clears m_loaded so that its show event loads the crate. A window that is
    // visible but not loaded, because its last load failed, gets FormShow directly, since no show
    // event will come.
    m_krait = krait;
    if (isVisible()) {
        if (!m_loaded)
            FormShow();
    } else {
        m_loaded = false;
        show();
    }
    raise();
    activateWindow();
}

void TfFlowMatrix::showEvent(QShowEvent *e)
{
    paintLegend();   // the preferences may have changed the colours
    m_storage->restorePlacement();
    QWidget::showEvent(e);
    // A show event also comes when the window is restored from minimised; with m_loaded set, the
    // edits are not reloaded over.
    if (!m_loaded)
        FormShow();
}

void TfFlowMatrix::closeEvent(QCloseEvent *e)
{
    // A failed save keeps the window open.
    if (!FormClose()) {
        e->ignore();
        return;
    }
    QWidget::closeEvent(e);
}

bool TfFlowMatrix::loadCrate()
{
    QSqlDatabase db = database();
    vdb::MatrixCrate crate;
    QVector<vdb::BrigeRow> bridges;
    QVector<vdb::CommutatorRow> rows;
    const QString err = vdb::loadMatrixCrate(db, m_krait, &crate, &bridges, &rows);
    // On error the grid is emptied and false is returned, so m_loaded stays false and FormClose
    // will not save this empty model over the stored crate.
    if (!err.isEmpty()) {
        m_visible.clear();
        m_serial.clear();
        m_grid->reset();
        msg::error(err, QStringLiteral("Ошибка"), this);
        return false;
    }
    m_serial = crate.serNo.trimmed();
    setWindowTitle(QStringLiteral("Матрица каналов - ") + crate.name);
    // matrix::loadCrate fills the model and reports which devices are shown and how many stored
    // links it dropped; the grid is reset because its size follows the visible list.
    const LoadResult r = matrix::loadCrate(m_model, crate, bridges, rows);
    m_visible = r.visible;
    m_grid->reset();
    if (r.dropped > 0)
        msg::info(QStringLiteral("Из матрицы удалено ") + QString::number(r.dropped) + QStringLiteral(" связей."),
                  QStringLiteral("Предупреждение."), this);
    return true;
}

void TfFlowMatrix::FormShow()
{
    // m_loading stops a second load from starting while one is running.
    if (m_loading)
        return;
    m_loading = true;
    // The bar is emptied, as in the constructor, so the last write's progress does not carry over
    // to the newly loaded crate.
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    if (m_dm)
        m_dm->postAll();
    m_loaded = loadCrate();
    m_loading = false;
}

void TfFlowMatrix::repaintGrid()
{
    m_grid->repaint();
    DrawGrid1->viewport()->update();
}

// Each end's free channels count the pair's own current plan as free, since the new value replaces
// it. Example: device A with 10 channels and 7 planned in all, 3 of them with B, gives freeA = 10
// - 7 + 3 = 6.
bool TfFlowMatrix::DrawGrid1SetEditText(int row, int column, const QString &text)
{
    const int a = deviceAt(row), b = deviceAt(column);
    if (a < 0 || b < 0)
        return false;
    auto refuse = [this](const QString &m) {
        msg::error(m, QStringLiteral("Ошибка"), this);
        return false;
    };
    int freeA = m_model.total(a) - m_model.plannedSum(a) + m_model.planned(a, b);
    int freeB = m_model.total(b) - m_model.plannedSum(b) + m_model.planned(b, a);
    // A pair inside one device takes two of its channels per link, so its plan is given back
    // twice. Example: 10 channels, 8 planned in all and 3 on the diagonal give f = 10 - 8 + 3 + 3
    // = 8, and 2 * v <= 8 allows up to 4.
    if (a == b) {
        freeA += m_model.planned(a, a);
        freeB += m_model.planned(a, a);
    }
    const QString t = text.trimmed();
    bool ok = true;
    // Empty text means 0. The validator admits only digits, but toInt still fails on a number too
    // big for int.
    const int v = t.isEmpty() ? 0 : t.toInt(&ok);
    if (!ok)
        return refuse(QStringLiteral("Неверное число!"));
    // The end with fewer free channels decides, and its name appears in the refusal.
    const int m = freeA <= freeB ? a : b;
    const int f = freeA <= freeB ? freeA : freeB;
    // Counts above 255 are refused whatever is free.
    const bool fits = (a != b ? (v >= 0 && v <= f) : (v >= 0 && 2 * v <= f)) && v <= 255;
    // A device planned beyond its channels (its kits shrank since) may always be planned
    // down: only a raise needs free channels.
    const bool lowering = v >= 0 && v <= m_model.planned(a, b);
    // Example: planned 5, but only f = 2 free after the kits shrank; 3 is accepted as a lowering,
    // while 6 is refused.
    if (!fits && !lowering) {
        const QString name = m_model.device(m).name.trimmed();
        // Over-planned (its kits shrank since): nothing free either.
        if (f <= 0)
            return refuse(QStringLiteral("В устройстве ") + name + QStringLiteral("Все каналы заняты!"));
        return refuse(QStringLiteral("В устройстве ") + name + QStringLiteral(" осталось ") + QString::number(f)
                      + QStringLiteral(" свободных каналов"));
    }
    // For a pair inside one device the plan counts pairs, like used().
    const bool below = a != b ? (v < m_model.used(a, b) || v < m_model.used(b, a)) : m_model.used(a, a) > v;
    // Example: with 2 links already connected between A and B, a plan of 1 is refused here even
    // though the free-channel check passed.
    if (below) {
        repaintGrid();
        return refuse(QStringLiteral("Нельзя вводить значение меньше,\r\nчем количество назначенных связей!"));
    }
    // Only an accepted value reaches the model; the cell's colour then follows from the new plan
    // compared with the links used.
    m_model.setPlanned(a, b, v);
    repaintGrid();
    return true;
}

// Opens the per-channel link setup for the current cell's pair; a pair with nothing planned has no
// links to assign, so it gets a warning instead.
void TfFlowMatrix::DrawGrid1EditButtonClick()
{
    const QModelIndex cur = DrawGrid1->currentIndex();
    const int a = deviceAt(cur.row()), b = deviceAt(cur.column());
    if (a < 0 || b < 0)
        return;
    if (m_model.planned(a, b) < 1) {
        msg::warning(QStringLiteral("Требуется указать количество"), QStringLiteral("Предупреждение"), this);
        return;
    }
    m_linkSetup->setColours(firstColour(), secondColour());
    m_linkSetup->setPair(a, b);
    // The dialog is modal, and the grid is repainted afterwards because the dialog may have
    // changed which links are used.
    m_linkSetup->exec();
    repaintGrid();
}

void TfFlowMatrix::SpeedButton1Click()
{
    if (!msg::askNo(QStringLiteral("Назначить связи автоматически?"), QStringLiteral("Авторасстановка"), this)) {
        repaintGrid();
        return;
    }
    // Every ordered pair of visible devices is visited. Its shortfall n is read before the inner
    // loop, so the number of autoConnect attempts for that pair is fixed by the shortfall at that
    // moment.
    int failures = 0;
    for (int a : std::as_const(m_visible))
        for (int b : std::as_const(m_visible)) {
            const int n = m_model.planned(a, b) - m_model.used(a, b);
            for (int i = 0; i < n; ++i)
                if (!m_model.autoConnect(a, b))
                    ++failures;
        }
    // failures only decides whether to report. The number shown is counted again from the model
    // over the upper triangle, diagonal included, so a pair visited in both orders is counted
    // once.
    if (failures > 0) {
        // Connections left out, each pair counted once.
        int missing = 0;
        for (int i = 0; i < m_visible.size(); ++i)
            for (int j = i; j < m_visible.size(); ++j)
                missing +=
                    std::max(0, m_model.planned(m_visible[i], m_visible[j]) - m_model.used(m_visible[i], m_visible[j]));
        msg::info(QStringLiteral("Не скоммутировано ") + QString::number(missing) + QStringLiteral(" связей."),
                  QStringLiteral("Предупреждение"), this);
    }
    repaintGrid();
}

void TfFlowMatrix::SpeedButton2Click()
{
    // The matrix is cleared only on a yes; the grid is repainted either way.
    if (msg::askNo(QStringLiteral("Очистить матрицу каналов?"), QStringLiteral("Очистка"), this))
        m_model.clearAll();
    repaintGrid();
}

void TfFlowMatrix::Button1Click()
{
    // The data module's postAll runs before the question, whatever the answer.
    if (m_dm)
        m_dm->postAll();
    if (!msg::askNo(QStringLiteral("Записать матрицу каналов в аппаратуру?"), QStringLiteral("Запись"), this))
        return;
    // Saved first, with its state in the same transaction; the crate is then sent what was
    // saved, so the database never holds other rows than the crate was given.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // saveModel also takes over the text of an open cell editor before saving.
    QString err = saveModel();
    QVector<quint16> image;
    vdb::MatrixCrate crate;
    if (err.isEmpty()) {
        QSqlDatabase db = database();
        // storedImage builds the image from the rows just saved and fills the crate row, whose
        // serial number addresses the transfer.
        err = storedImage(db, m_krait, &image, &crate);
    }
    QApplication::restoreOverrideCursor();
    if (!err.isEmpty()) {
        msg::error(QStringLiteral("Матрица каналов не сохранена и не записана:\r\n") + err, QStringLiteral("Ошибка"),
                   this);
        return;
    }
    QSaveFile file(common::programFile(QStringLiteral("Commutator.txt")));
    // A failure to write the text file is reported but does not stop the transfer.
    if (!file.open(QIODevice::WriteOnly) || file.write(commutatorText(image)) < 0 || !file.commit())
        msg::error(QStringLiteral("Не удалось записать файл ") + file.fileName() + QStringLiteral(": ")
                       + file.errorString(),
                   QStringLiteral("Ошибка"), this);
    // The range of 0 to 8 is shown until the first progress signal replaces it.
    ProgressBar1->setRange(0, 8);
    ProgressBar1->setValue(0);
    // Without a device link the matrix is still saved and written to Commutator.txt; it is only
    // not sent.
    if (m_link.connected())
        devicelink::postTransfer(m_link, this,
                                 devicelink::Request::transfer(crate.serNo.trimmed(), devicelink::TransferKind::Matrix,
                                                               0, imageBytes(image)));
}

void TfFlowMatrix::transferEnabled(devicelink::TransferKind kind, bool enabled)
{
    // The link disables the window while a matrix transfer runs and enables it again afterwards;
    // other transfer kinds are ignored.
    if (kind == devicelink::TransferKind::Matrix)
        setEnabled(enabled);
}

void TfFlowMatrix::transferProgress(devicelink::TransferKind kind, const devicelink::Progress &progress)
{
    if (kind != devicelink::TransferKind::Matrix)
        return;
    ProgressBar1->setRange(0, progress.maximum);
    ProgressBar1->setValue(progress.position);
}

void TfFlowMatrix::transferFinished(devicelink::TransferKind kind, devicelink::TransferOutcome outcome)
{
    // The worker has set MatrixState 2; the crate row on screen follows.
    if (kind != devicelink::TransferKind::Matrix || outcome != devicelink::TransferOutcome::Done || !m_dm)
        return;
    vdb::DbCursor *k = m_dm->dbKraits;
    // The cursor is refreshed only when it is browsing this same crate, so an edit in progress on
    // the crate row is not thrown away.
    if (k->state() == vdb::DbCursor::Browse && k->recordCount() > 0 && k->intValue(QStringLiteral("Krait")) == m_krait)
        k->refresh();
}

QString TfFlowMatrix::saveModel()
{
    DrawGrid1->setCurrentIndex(QModelIndex());   // an open editor hands over its text
    bool anyPlanned = false;
    // isComplete also reports whether anything is planned at all, so an empty matrix saves state 0
    // even though nothing in it is missing.
    const bool complete = isComplete(m_model, m_visible, &anyPlanned);
    QVector<vdb::BrigeRow> bridges;
    QVector<vdb::CommutatorRow> rows;
    saveRows(m_model, &bridges, &rows);
    QSqlDatabase db = database();
    // A matrix that differs from the one saved is no longer the one written: 1 when every
    // planned pair is connected, else 0. The same matrix saved again keeps its state.
    bool changed = false;
    const QString err = vdb::saveMatrix(db, m_krait, bridges, rows, complete && anyPlanned ? 1 : 0, &changed);
    if (m_dm) {
        vdb::DbCursor *k = m_dm->dbKraits;
        // changed comes from saveMatrix; a save that changed nothing leaves the crate row on
        // screen alone.
        if (err.isEmpty() && changed && k->recordCount() > 0 && k->intValue(QStringLiteral("Krait")) == m_krait) {
            // The crate row on screen shows the new state; an edit in progress keeps it.
            if (k->state() == vdb::DbCursor::Browse)
                k->refresh();
            else
                k->setBufferValue(QStringLiteral("MatrixState"), vdb::matrixState(db, m_krait));
        }
    }
    return err;
}

bool TfFlowMatrix::FormClose()
{
    // A crate that never loaded is not saved, so a failed load cannot replace the stored matrix
    // with an empty model.
    if (!m_loaded) {
        hide();
        emit closed();
        return true;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString err = saveModel();
    QApplication::restoreOverrideCursor();
    if (!err.isEmpty()) {
        // The window stays open with the edits: closing now would throw them away.
        msg::error(QStringLiteral("Матрица каналов не сохранена:\r\n") + err, QStringLiteral("Ошибка"), this);
        return false;
    }
    // m_loaded is cleared so that the next show loads the crate anew rather than keeping this
    // model.
    m_loaded = false;
    m_storage->savePlacement();
    hide();
    emit closed();
    return true;
}
