/*
 * Assigns channel connections from device m_a to device m_b of a MatrixModel in a modal grid.
 * After the header rows, each row is one channel of m_a: the kit and channel columns are
 * read-only, and the link-kit and link-channel columns are edited through LinkSetupDelegate.
 * Editing flows from the delegate to editorFor, which builds the drop-down list, then to
 * commitCell, which checks the rules and connects or disconnects in the model, and then to
 * FillGrid, which redraws every link cell from the model. m_rows maps grid rows to kit and
 * channel, and rows marked special (signalling, control, disabled) take no edits. Label1 counts
 * the planned channels still unassigned.
 */
#include "config/tflinksetup.h"

#include "common/formstorage.h"
#include "common/messages.h"
#include "common/programfolder.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>

using namespace matrix;
namespace msg = common::msg;

namespace {

const QColor headerColour(0xD4, 0xD0, 0xC8);
const QColor aqua(0, 255, 255);
const QColor lime(0, 255, 0);
const QColor silver(192, 192, 192);
const QColor specialBackground(128, 128, 128);   // grey

// One drop-down combo for every editable cell; only digits can be typed into it.
class LinkSetupDelegate : public QStyledItemDelegate
{
public:
    explicit LinkSetupDelegate(TfLinkSetup *w) : QStyledItemDelegate(w), m_w(w) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        QStringList items;
        int selected = -1;
        // When editorFor refuses, no editor is created and the cell stays as it is.
        if (!m_w->editorFor(index.row(), index.column(), &items, &selected))
            return nullptr;
        auto *combo = new QComboBox(parent);
        combo->setObjectName(QStringLiteral("ComboBox1"));
        combo->setEditable(true);
        combo->addItems(items);
        // Only digits can be typed, and the pattern also accepts an empty text, which commitCell
        // treats as a disconnect.
        combo->lineEdit()->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), combo));
        combo->setCurrentIndex(selected);
        // With no matching list entry, the editor starts from the cell's current text.
        if (selected < 0)
            combo->setEditText(index.data().toString());
        return combo;
    }
    // The editor is already filled in createEditor.
    void setEditorData(QWidget *, const QModelIndex &) const override {}
    void setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const override
    {
        auto *combo = static_cast<QComboBox *>(editor);
        const QString text = combo->currentText().trimmed();
        // Unchanged text commits nothing, so merely leaving a cell raises no dialogs.
        if (text == index.data().toString())
            return;
        const int row = index.row(), column = index.column();
        if (!m_w->commitCell(row, column, text)) {
            // A refusal keeps the operator on the cell.
            QTimer::singleShot(0, m_w, [w = m_w, row, column] {
                // Runs on the next event loop pass, after the closing editor is gone, and opens a
                // fresh editor on the same cell.
                QTableWidget *g = w->grid();
                g->setCurrentCell(row, column);
                if (QTableWidgetItem *it = g->item(row, column))
                    g->editItem(it);
            });
        }
    }

private:
    TfLinkSetup *m_w;
};

QTableWidgetItem *cell(QTableWidget *g, int row, int column)
{
    // Items are created on first use, centred.
    QTableWidgetItem *it = g->item(row, column);
    if (!it) {
        it = new QTableWidgetItem;
        it->setTextAlignment(Qt::AlignCenter);
        g->setItem(row, column, it);
    }
    return it;
}

void setEditable(QTableWidgetItem *it, bool on)
{
    // Both states stay enabled and selectable; only editing is switched.
    it->setFlags(on ? (Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable)
                    : (Qt::ItemIsEnabled | Qt::ItemIsSelectable));
}

}   // namespace

namespace config {

QLabel *addLegend(QLayout *row, QWidget *parent, const QString &swatchName, const QString &text)
{
    // A 24 by 14 framed swatch plus a text label go into the row; the swatch is returned for
    // paintSwatch.
    auto *swatch = new QLabel(parent);
    swatch->setObjectName(swatchName);
    swatch->setFixedSize(24, 14);
    swatch->setFrameShape(QFrame::Box);
    swatch->setAutoFillBackground(true);
    row->addWidget(swatch);
    row->addWidget(new QLabel(text, parent));
    return swatch;
}

void paintSwatch(QLabel *swatch, const QColor &colour)
{
    // The swatch shows its Window colour because autoFillBackground is set in addLegend.
    QPalette p = swatch->palette();
    p.setColor(QPalette::Window, colour);
    swatch->setPalette(p);
}

}   // namespace config

TfLinkSetup::TfLinkSetup(MatrixModel &model, QWidget *parent) : QDialog(parent), m_model(model)
{
    setObjectName(QStringLiteral("fLinkSetup"));
    setWindowTitle(QStringLiteral("Назначение связей"));
    setModal(true);
    resize(420, 600);

    StringGrid1 = new QTableWidget(this);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->setColumnCount(4);
    StringGrid1->horizontalHeader()->hide();
    StringGrid1->verticalHeader()->hide();
    StringGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    StringGrid1->verticalHeader()->setDefaultSectionSize(22);
    StringGrid1->setItemDelegate(new LinkSetupDelegate(this));
    // Any key press starts editing, so typing a digit opens the combo at once.
    StringGrid1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked
                                 | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);

    auto legend = [this](QLabel **swatch, const QString &name, const QString &text) {
        auto *row = new QHBoxLayout;
        *swatch = config::addLegend(row, this, name, text);
        row->addStretch();
        return row;
    };
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(StringGrid1, 1);
    layout->addWidget(Label1);
    layout->addLayout(legend(&Shape2, QStringLiteral("Shape2"), QStringLiteral("- каналы, занятые текущими пунктами")));
    layout->addLayout(legend(&Shape1, QStringLiteral("Shape1"), QStringLiteral("- каналы, занятые другими пунктами")));
    // Shape1 and Shape2 are created by the legend rows above, and setColours paints them, so this
    // call must come after those rows.
    setColours(m_first, m_second);

    // Placement is kept in Shell.ini in the program folder.
    m_storage = std::make_unique<common::FormStorage>(this, QStringLiteral("LinkSetup"),
                                                      common::programFile(QStringLiteral("Shell.ini")));
}

TfLinkSetup::~TfLinkSetup() = default;

void TfLinkSetup::setPair(int a, int b)
{
    // Only stores the pair; the grid is rebuilt from it by FormShow on the next show.
    m_a = a;
    m_b = b;
}

void TfLinkSetup::setColours(const QColor &first, const QColor &second)
{
    m_first = first;
    m_second = second;
    // Shape1 shows the colour of links to third devices, and Shape2 the colour of links to m_b.
    config::paintSwatch(Shape1, m_first);
    config::paintSwatch(Shape2, m_second);
}

void TfLinkSetup::showEvent(QShowEvent *e)
{
    // The placement is restored before the grid is rebuilt.
    m_storage->restorePlacement(common::FormStorage::PositionAndSize);
    FormShow();
    QDialog::showEvent(e);
}

void TfLinkSetup::hideEvent(QHideEvent *e)
{
    m_storage->savePlacement();
    QDialog::hideEvent(e);
}

void TfLinkSetup::keyPressEvent(QKeyEvent *e)
{
    // An open editor takes its own Delete keys; the grid passes them on.
    if (e->key() == Qt::Key_Delete) {
        // Delete on the grid clears the current cell's link without opening an editor.
        clearCell(StringGrid1->currentRow(), StringGrid1->currentColumn());
        return;
    }
    QDialog::keyPressEvent(e);   // Esc closes
}

void TfLinkSetup::FormShow()
{
    const TDevice &a = m_model.device(m_a);
    const TDevice &b = m_model.device(m_b);
    int rows;
    // A trunk gets 33 rows, type 10 gets 10, and any other device its channel total plus the
    // header rows.
    if (a.isTrunk())
        rows = 33;
    else if (a.type == 10)
        rows = 10;
    else
        rows = m_model.total(m_a) + HeaderRows;
    StringGrid1->clear();
    StringGrid1->clearSpans();
    StringGrid1->setRowCount(rows);
    // Rows the kit loop does not reach keep a default-constructed RowInfo.
    m_rows = QVector<RowInfo>(rows);

    auto header = [this](int row, int column, const QString &text) {
        QTableWidgetItem *it = cell(StringGrid1, row, column);
        it->setText(text);
        it->setBackground(headerColour);
        it->setFlags(Qt::ItemIsEnabled);
    };
    header(0, 0, QStringLiteral("Каналы от ") + a.name.trimmed());
    header(0, 2, QStringLiteral("Каналы к ") + b.name.trimmed());
    // Each side's caption spans its kit and channel columns.
    StringGrid1->setSpan(0, 0, 1, 2);
    StringGrid1->setSpan(0, 2, 1, 2);
    header(1, 0, QStringLiteral("Комплект"));
    header(1, 1, QStringLiteral("Канал"));
    header(1, 2, QStringLiteral("Комплект"));
    header(1, 3, QStringLiteral("Канал"));

    int row = HeaderRows;
    // The kit count is clamped to 0..KitsPerDevice, so kits[] is never read past its end.
    const int kits = std::clamp(a.kitCount, 0, KitsPerDevice);
    for (int j = 0; j < kits && row < rows; ++j) {
        // Each trunk kit has 31 channels, each type-10 kit 2, and any other kit its own count
        // clamped to ChannelsPerKit; kits with none are skipped.
        const int r = a.isTrunk() ? 31 : a.type == 10 ? 2 : std::clamp(a.kits[size_t(j)].count, 0, ChannelsPerKit);
        if (r <= 0)
            continue;
        // The last kit is cut to the rows left; with 10 rows and a 2-channel kit starting at row
        // 9, only 1 row is filled.
        const int n = std::min(r, rows - row);
        for (int k = 0; k < n; ++k)
            m_rows[row + k] = {j, k, false};
        QTableWidgetItem *kitCell = cell(StringGrid1, row, KitColumn);
        kitCell->setText(QString::number(j + 1));
        kitCell->setBackground(headerColour);
        kitCell->setFlags(Qt::ItemIsEnabled);
        for (int k = 0; k < n; ++k) {
            QTableWidgetItem *ch = cell(StringGrid1, row + k, ChannelColumn);
            ch->setText(QString::number(k + 1));
            ch->setBackground(headerColour);
            ch->setFlags(Qt::ItemIsEnabled);
        }
        // The kit number cell spans all of that kit's rows.
        if (n > 1)
            StringGrid1->setSpan(row, KitColumn, n, 1);
        row += n;
    }
    FillGrid();
}

void TfLinkSetup::setSpecial(int row, const QString &text, const QColor &colour)
{
    m_rows[row].special = true;
    // Grey cell, coloured text: a coloured background would read as a taken channel.
    QTableWidgetItem *it = cell(StringGrid1, row, LinkKitColumn);
    it->setText(text);
    it->setBackground(specialBackground);
    it->setForeground(colour);
    setEditable(it, false);
    setEditable(cell(StringGrid1, row, LinkChannelColumn), false);
    StringGrid1->setSpan(row, LinkKitColumn, 1, 2);
}

void TfLinkSetup::FillGrid()
{
    // A call made while a fill is running returns at once.
    if (m_filling)
        return;
    m_filling = true;
    const TDevice &a = m_model.device(m_a);
    const QColor window = palette().color(QPalette::Base);
    for (int row = HeaderRows; row < StringGrid1->rowCount(); ++row) {
        // Spans left by setSpecial on an earlier fill are undone before the row is redrawn.
        if (StringGrid1->columnSpan(row, LinkKitColumn) > 1)
            StringGrid1->setSpan(row, LinkKitColumn, 1, 1);
        for (int c = LinkKitColumn; c <= LinkChannelColumn; ++c) {
            QTableWidgetItem *it = cell(StringGrid1, row, c);
            it->setText(QString());
            it->setBackground(window);
            it->setForeground(palette().color(QPalette::Text));
            // Only rows mapped to a kit can be edited.
            setEditable(it, m_rows[row].kit >= 0);
        }
        m_rows[row].special = false;
        const RowInfo info = m_rows[row];
        if (info.kit < 0)
            continue;
        const ChannelRef x{m_a, info.kit, info.channel};
        const TChannel &ch = m_model.channel(x);
        // The checks run in order: channel 15 of a trunk without data16 is line signalling; the
        // channel whose number from 1 equals controlSlot is control (controlSlot 1 marks channel
        // 0); then unusable; then connected.
        if (a.isTrunk() && info.channel == 15 && !a.data16) {
            setSpecial(row, QStringLiteral("Линейная сигнализация"), aqua);
        } else if (a.isTrunk() && a.controlSlot == info.channel + 1) {
            setSpecial(row, QStringLiteral("Канал управления"), lime);
        } else if (!ch.usable) {
            setSpecial(row, QStringLiteral("Канал отключен"), silver);
        } else if (ch.connected()) {
            QTableWidgetItem *kit = cell(StringGrid1, row, LinkKitColumn);
            QTableWidgetItem *chan = cell(StringGrid1, row, LinkChannelColumn);
            // A link without a kit index is coloured but shows no numbers.
            if (ch.linkKit >= 0) {
                kit->setText(QString::number(ch.linkKit + 1));
                chan->setText(ch.linkChannel >= 0 ? QString::number(ch.linkChannel + 1) : QString());
            }
            // Links to m_b get the second colour and stay editable.
            if (ch.linkDevice == m_b) {
                kit->setBackground(m_second);
                chan->setBackground(m_second);
            } else {
                // Taken by a third device: shown, not changed from here.
                kit->setBackground(m_first);
                chan->setBackground(m_first);
                setEditable(kit, false);
                setEditable(chan, false);
            }
        }
    }
    updateStatus();
    m_filling = false;
}

int TfLinkSetup::missing() const
{
    // Planned minus used; it can be negative.
    return m_model.planned(m_a, m_b) - m_model.used(m_a, m_b);
}

QString TfLinkSetup::statusText() const
{
    const int n = missing();
    if (n == 0)
        return QStringLiteral("Все каналы заданы");
    // Russian plural forms: 1, 21, 31, 101 канал; 2-4, 22-24, 32-34 канала; 5-20, 25-30,
    // 111-114 каналов.
    const QString num = QString::number(n);
    // abs keeps negative counts in the same forms. For 22, last is 2 and lastTwo is 22, giving
    // "канала"; for 12, lastTwo is 12, giving "каналов".
    const int last = std::abs(n) % 10, lastTwo = std::abs(n) % 100;
    if (last == 1 && lastTwo != 11)
        return QStringLiteral("Не задан ") + num + QStringLiteral(" канал");
    if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
        return QStringLiteral("Не задано ") + num + QStringLiteral(" канала");
    return QStringLiteral("Не задано ") + num + QStringLiteral(" каналов");
}

QColor TfLinkSetup::statusColour() const
{
    // Blue when every planned channel is set, otherwise the colour of third-device links.
    return missing() == 0 ? QColor(Qt::blue) : m_first;
}

void TfLinkSetup::updateStatus()
{
    Label1->setText(statusText());
    QPalette p = Label1->palette();
    p.setColor(QPalette::WindowText, statusColour());
    Label1->setPalette(p);
}

int TfLinkSetup::rowOf(int kit, int channel) const
{
    // A linear search returning the first matching row, or -1.
    for (int r = HeaderRows; r < m_rows.size(); ++r)
        if (m_rows[r].kit == kit && m_rows[r].channel == channel)
            return r;
    return -1;
}

ChannelRef TfLinkSetup::rowChannel(int row) const
{
    // Header rows, rows out of range and unmapped rows give a default ChannelRef, which callers
    // test with valid().
    if (row < HeaderRows || row >= m_rows.size() || m_rows[row].kit < 0)
        return {};
    return {m_a, m_rows[row].kit, m_rows[row].channel};
}

bool TfLinkSetup::editorFor(int row, int column, QStringList *items, int *selected) const
{
    items->clear();
    *selected = -1;
    const ChannelRef x = rowChannel(row);
    // No editor opens for special rows or for the columns that are not link columns.
    if (!x.valid() || m_rows[row].special || (column != LinkKitColumn && column != LinkChannelColumn))
        return false;
    const QTableWidgetItem *it = StringGrid1->item(row, column);
    if (!it || !(it->flags() & Qt::ItemIsEditable))
        return false;
    // Once no planned channel is missing, no editor opens; links can still be cleared with Delete.
    if (missing() <= 0)
        return false;
    if (column == LinkKitColumn) {
        *items = m_model.kitsWithFreeChannel(m_b);
    } else {
        const QString kitText = StringGrid1->item(row, LinkKitColumn)->text();
        if (kitText.isEmpty())
            return false;
        // The cell shows kit numbers from 1, so 1 is subtracted to get the index.
        const int t = kitText.toInt() - 1;
        if (t < 0 || t >= KitsPerDevice)
            return false;
        *items = m_model.freeChannelsOfKit(m_b, t);
        // The row's own channel is added, because the free list leaves out the channel this row
        // already holds.
        if (!it->text().isEmpty())
            items->append(it->text());
    }
    // The item that reads the cell's number (the list is not always 1, 2, 3, ...).
    *selected = it->text().isEmpty() ? -1 : int(items->indexOf(it->text()));
    return true;
}

bool TfLinkSetup::refuse(const QString &text, const QString &caption)
{
    // Redraws from the model, so the cell shows the stored link again. The false result makes the
    // delegate reopen the editor.
    msg::error(text, caption, this);
    FillGrid();
    return false;
}

bool TfLinkSetup::commitCell(int row, int column, const QString &textIn)
{
    const ChannelRef x = rowChannel(row);
    if (!x.valid() || m_rows[row].special)
        return false;
    const QString text = textIn.trimmed();
    const TDevice &a = m_model.device(m_a);
    const TDevice &b = m_model.device(m_b);
    const int j = x.kit;

    if (column == LinkKitColumn) {
        const QString old = StringGrid1->item(row, LinkKitColumn)->text();
        // Empty text releases the row's connection.
        if (text.isEmpty()) {
            m_model.disconnect(x);
            FillGrid();
            return true;
        }
        bool ok = false;
        const int t = text.toInt(&ok) - 1;
        // The kit exists only if the text parses and the index is below m_b's clamped kit count.
        const bool kitExists = ok && t >= 0 && t < std::clamp(b.kitCount, 0, KitsPerDevice);
        const bool bNeeds = kitExists && !b.isTrunk() && b.kits[size_t(t)].signalling;
        // The pair is refused when one side is a trunk with data16 set and the other side's kit
        // has signalling set. This is checked before the kit's existence; bNeeds is false for a
        // kit that does not exist.
        if ((b.isTrunk() && b.data16 && !a.isTrunk() && a.kits[size_t(j)].signalling)
            || (a.isTrunk() && a.data16 && bNeeds))
            return refuse(QStringLiteral("В тракте отключена линейная сигнализация (16КИ),\r\nА интерфейс этого "
                                         "комплекта ее требует.\r\nТакая коммутация невозможна!"),
                          QStringLiteral("Нельзя!"));
        if (!kitExists)
            return refuse(QStringLiteral("Нет такого комплекта в этом устройстве!"), QStringLiteral("Занято!"));
        const TChannel &cx = m_model.channel(x);
        // Re-entering the kit the row is already linked to changes nothing.
        if (text == old && cx.connected() && cx.linkDevice == m_b && cx.linkKit == t) {
            FillGrid();   // the same kit again: nothing changes
            return true;
        }
        // A different kit releases the current link first, so a refusal below leaves the row
        // unconnected.
        if (text != old && !old.isEmpty())
            m_model.disconnect(x);   // frees the row's current connection at both ends
        // The model picks the first free channel of the chosen kit for the link.
        if (m_model.kitCanTake(m_b, t, m_a, j, x.channel)) {
            const auto y = m_model.firstFreeInKit(m_b, t, x);
            if (!y || !m_model.connect(x, *y))
                return refuse(QStringLiteral("Такая коммутация недопустима!"), QStringLiteral("Ошибка"));
            FillGrid();
            return true;
        }
        return refuse(QStringLiteral("Этот комплект занят другим устройством"), QStringLiteral("Занято!"));
    }

    if (column == LinkChannelColumn) {
        const QString old = StringGrid1->item(row, LinkChannelColumn)->text();
        const QString kitText = StringGrid1->item(row, LinkKitColumn)->text();
        if (text.isEmpty()) {
            m_model.disconnect(x);
            FillGrid();
            return true;
        }
        bool ok = false, kitOk = false;
        const int c = text.toInt(&ok) - 1;
        const int t = kitText.toInt(&kitOk) - 1;
        // Both numbers must parse, the kit must exist, and the channel must be below the kit's
        // rangeEnd and be usable.
        const bool usable = ok && kitOk && t >= 0 && t < std::clamp(b.kitCount, 0, KitsPerDevice) && c >= 0
                            && c < m_model.rangeEnd(m_b, t) && b.kits[size_t(t)].channels[size_t(c)].usable;
        if (!usable)
            return refuse(QStringLiteral("Нет такого канала в этом комплекте!"), QStringLiteral("Занято!"));
        const TChannel &cx = m_model.channel(x);
        // Re-entering the row's own channel releases it first, so canTake sees it as free.
        if (!old.isEmpty() && cx.linkDevice == m_b && cx.linkKit == t && cx.linkChannel == old.toInt() - 1)
            m_model.disconnect(x);
        const ChannelRef y{m_b, t, c};
        if (m_model.canTake(y, m_a, j, x.channel)) {
            if (!m_model.connect(x, y))
                return refuse(QStringLiteral("Такая коммутация недопустима!"), QStringLiteral("Ошибка"));
            FillGrid();
            return true;
        }
        const TChannel &cy = m_model.channel(y);
        // The holder's name is looked up only when its device index is within 0..DeviceCount.
        const QString name = cy.linkDevice >= 0 && cy.linkDevice < DeviceCount
                                 ? m_model.device(cy.linkDevice).name.trimmed()
                                 : QString();
        // The message gives the holder's kit numbered from 1.
        return refuse(QStringLiteral("Этот канал занят ") + QString::number(cy.linkKit + 1)
                          + QStringLiteral(" комплектом устройства \"") + name + QStringLiteral("\""),
                      QStringLiteral("Занято!"));
    }
    // Any other column is refused.
    return false;
}

void TfLinkSetup::clearCell(int row, int column)
{
    const ChannelRef x = rowChannel(row);
    // Header, unmapped and special rows, and the non-link columns, are left alone.
    if (!x.valid() || (column != LinkKitColumn && column != LinkChannelColumn) || m_rows[row].special)
        return;
    // Freeing is always allowed, also for a channel taken by a third device.
    m_model.disconnect(x);
    FillGrid();
}
