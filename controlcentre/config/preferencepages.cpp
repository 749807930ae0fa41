/*
 * Builds the crate preference pages: trunk options, synchronisation sources, ports of two-port
 * boards, board kits, trunk reservation and the cross-connect grid between trunks. Every page
 * works on the Tdm cursors through a CrateRow, which reads the current record of dbKraits; kit
 * fields are found in dbComplects by board and kit number. Loading fills widgets with their
 * signals blocked, and a user edit writes straight to the cursor. A refused write makes the page
 * reload from the cursor. Drop-downs built as PopupCombo compute their choices only when opened,
 * from the database at that moment.
 */
#include "config/preferencepages.h"

#include "common/messages.h"
#include "database/settingsrows.h"
#include "database/tdm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <functional>

namespace msg = common::msg;

namespace config {

namespace {

// A drop-down that rebuilds its list just before it opens.
class PopupCombo : public QComboBox
{
public:
    // beforePopup is called on every opening and must hold a callable, since calling an empty
    // std::function throws std::bad_function_call.
    explicit PopupCombo(std::function<void()> beforePopup) : m_beforePopup(std::move(beforePopup)) {}
    void showPopup() override
    {
        // The list is rebuilt first, so the popup shows choices computed at the moment it opens.
        m_beforePopup();
        QComboBox::showPopup();
    }

private:
    std::function<void()> m_beforePopup;
};

// Builds numbered field and object names: field("Sheet", 3) gives "Sheet3". Every number passed
// here is 1-based.
QString field(const char *stem, int n)
{
    return QLatin1String(stem) + QString::number(n);
}

// Trunk flag columns in the order of TrunkOptions::Flag: caption and field stem.
struct TrunkColumn
{
    const char *caption;
    const char *stem;
};
// Indexed by Flag: the constructor and load use the same f for the column, the object name and the
// field, so the order must follow the enum and hold FlagCount entries.
const TrunkColumn kTrunkColumns[TrunkOptions::FlagCount] = {
    {"МЧПИ", "Mode"},        {"CRC4", "CRC4En"},     {"Ош.синхр", "Err"},           {"Ош.св.цикл", "SErr"},
    {"Ош.кан.упр.", "CErr"}, {"Ош.CRC4", "CRC4Err"}, {"Данные в 16КИ", "Data16ch"}, {"Канал упр-я", "CtrlUsed"},
};

const QString kSignallingText = QStringLiteral(
    "На этот тракт скоммутированы устройства,\r\nиспользующие 16КИ для линейной сигнализации.\r\n"
    "Для использования 16КИ для передачи данных\r\nнеобходимо, чтобы ни одно подключенное к нему устройство\r\n"
    "не использовало линейную сигнализацию.");
const QString kMatrixText = QStringLiteral(
    "Это устройство задействовано в матрице каналов.\r\nИзменение количества каналов повлечет за собой\r\n"
    "разрыв связей этого устройства.\r\n\r\nПродолжить?");

// A port setting of a two-port board: caption, field, items (stored value = index unless given).
struct PortChoice
{
    const char *object;
    const char *caption;
    const char *field;
    QStringList items;
    QList<int> values;   // empty: the index
};

// Items of each combo in stored-value order. With empty values the item index is stored, so the
// first interface item stores 0. BitCount gives explicit values, so its item "6" stores 6, not 2.
QList<PortChoice> portChoices(int group)   // 0 common, 1 synchronous, 2 asynchronous
{
    if (group == 0)
        return {
            {"Interface",
             "Интерфейс",
             "Interface",
             {"V.11", "RS-530A", "RS-530", "X.21", "V.35", "RS-449/V.36", "V.28/RS-232"},
             {}},
            {"Mode", "Режим", "Mode", {"асинхронный", "синхронный"}, {}},
            {"LoopMode", "Управление заворотом", "LoopMode", {"отключено", "по сигналам RL и LL", "включено"}, {}},
        };
    if (group == 1)
        return {{"CSTModeSync", "Формирование CTS", "CSTMode", {"нет", "CTS=RTS", "период 5мс", "период 40мс"}, {}}};
    return {
        {"BitRate",
         "Скорость работы, бит/с",
         "BitRate",
         {"75", "150", "300", "600", "1 200", "2 400", "4 800", "9 600", "14 400", "19 200", "28 800", "38 400",
          "57 600", "115 200", "230 400", "460 800", "921 600"},
         {}},
        {"StopBit", "Кол-во стоповых бит", "StopBit", {"1", "1,5", "2"}, {}},
        {"Parity", "Контроль четности", "Parity", {"Нет", "Четный", "Нечетный", "Маркер (0)", "Пробел (1)"}, {}},
        {"StreamCtrl", "Управление потоком", "StreamCtrl", {"нет", "программное (XON/XOFF)", "аппаратное"}, {}},
        {"CSTModeAsync",
         "Формирование CTS",
         "CSTMode",
         {"нет", "CTS=RTS", "CTS=RTS, эадержка 5мс", "CTS=RTS, эадержка 40мс"},
         {}},
        {"BitCount", "Число бит", "BitCount", {"4", "5", "6", "7", "8"}, {4, 5, 6, 7, 8}},
    };
}

void fillCombo(QComboBox *c, const QStringList &items, const QList<int> &values)
{
    // Signals are blocked so refilling does not reach the activated handlers that write to the
    // cursor.
    const QSignalBlocker b(c);
    c->clear();
    for (int i = 0; i < items.size(); ++i)
        c->addItem(items.at(i), values.isEmpty() ? i : values.at(i));
}

void selectValue(QComboBox *c, const QVariant &v)
{
    const QSignalBlocker b(c);
    // A null value looks for data 0; when nothing matches, the combo is left at index -1 with
    // blank text. Example: a null BitCount looks for 0, which is not among 4..8, so the combo
    // shows nothing.
    const int i = c->findData(v.isNull() ? 0 : v.toInt());
    c->setCurrentIndex(i);
    if (i < 0)
        c->setEditText(QString());
}

// The record of a kit of the slot in the kit table, or -1.
int kitRow(Tdm *dm, int board, int complect)
{
    // Linear scan: the first record with that Board and Complect wins, and its number is the
    // position setKit moves the cursor to.
    vdb::DbCursor *c = dm->dbComplects;
    for (int r = 0; r < c->recordCount(); ++r)
        if (c->value(r, QStringLiteral("Board")).toInt() == board
            && c->value(r, QStringLiteral("Complect")).toInt() == complect)
            return r;
    return -1;
}

// Stores one field of a kit; false (the edit dropped) when the kit rules refuse it.
bool setKit(Tdm *dm, int board, int complect, const QString &name, const QVariant &value)
{
    vdb::DbCursor *c = dm->dbComplects;
    const int r = kitRow(dm, board, complect);
    // No kit record or a failed move: nothing is written.
    if (r < 0 || !c->setRecNo(r))
        return false;
    if (!c->setValue(name, value)) {
        // A refused value or post is cancelled, so the cursor does not keep the rejected value
        // pending.
        c->cancel();
        return false;
    }
    if (!c->post()) {
        c->cancel();
        return false;
    }
    return true;
}

void postKits(Tdm *dm)
{
    // Anything not in Browse is posted before the pages reload for another slot or port.
    if (dm->dbComplects->state() != vdb::DbCursor::Browse)
        dm->dbComplects->post();
}

QTableWidgetItem *readOnlyCell(const QString &text)
{
    auto *it = new QTableWidgetItem(text);
    // Only enabled: the cell cannot be edited, selected or checked.
    it->setFlags(Qt::ItemIsEnabled);
    it->setTextAlignment(Qt::AlignCenter);
    return it;
}

}   // namespace

// ---------------------------------------------------------------- the crate row

int CrateRow::krait() const
{
    // Every CrateRow value is read from the current record of dbKraits, so all pages follow
    // whichever crate that cursor is on.
    return m_dm->dbKraits->intValue(QStringLiteral("Krait"));
}

std::array<int, 16> CrateRow::sheets() const
{
    std::array<int, 16> s{};
    // Sheet1..Sheet16 land at indexes 0..15; showSlot reads Sheet<b> as the board type of slot b.
    for (int b = 1; b <= 16; ++b)
        s[size_t(b - 1)] = m_dm->dbKraits->intValue(field("Sheet", b));
    return s;
}

std::array<int, 16> CrateRow::parents() const
{
    std::array<int, 16> s{};
    for (int b = 1; b <= 16; ++b)
        s[size_t(b - 1)] = m_dm->dbKraits->intValue(field("Parent", b));
    return s;
}

std::array<bool, 5> CrateRow::used() const
{
    std::array<bool, 5> u{};
    // One entry per trunk 1..5, from Used1..Used5; the trunk controls on these pages are enabled
    // from it.
    for (int n = 1; n <= 5; ++n)
        u[size_t(n - 1)] = m_dm->dbKraits->boolValue(field("Used", n));
    return u;
}

std::array<int, 5> CrateRow::reserves() const
{
    std::array<int, 5> r{};
    for (int n = 1; n <= 5; ++n)
        r[size_t(n - 1)] = m_dm->dbKraits->intValue(field("Res", n));
    return r;
}

void CrateRow::post() const
{
    // Only a record being edited or inserted is posted; in Browse nothing is pending.
    if (m_dm->dbKraits->state() == vdb::DbCursor::Edit || m_dm->dbKraits->state() == vdb::DbCursor::Insert)
        m_dm->dbKraits->post();
}

// ---------------------------------------------------------------- trunk options

TrunkOptions::TrunkOptions(CrateRow row, QWidget *parent)
    : QGroupBox(QStringLiteral("Настройки трактов"), parent), m_row(row)
{
    setObjectName(QStringLiteral("GroupBox1"));
    // Row 0 holds the captions and column 0 the trunk names. Columns 1..FlagCount hold the flag
    // boxes, and the column after them the control-channel combo.
    auto *g = new QGridLayout(this);
    int col = 1;
    for (const TrunkColumn &c : kTrunkColumns)
        g->addWidget(new QLabel(QString::fromUtf8(c.caption)), 0, col++, Qt::AlignCenter);
    auto *ctrlHeader = new QLabel(QStringLiteral("КИ канала упр-я"));
    // The control-channel header and combos are created hidden, but their enabling is still kept
    // up to date.
    ctrlHeader->setVisible(false);
    g->addWidget(ctrlHeader, 0, col);
    for (int n = 1; n <= 5; ++n) {
        g->addWidget(new QLabel(QStringLiteral("Тракт %1").arg(n)), n, 0);
        for (int f = 0; f < FlagCount; ++f) {
            auto *box = new QCheckBox;
            box->setObjectName(field(kTrunkColumns[f].stem, n));
            g->addWidget(box, n, f + 1, Qt::AlignCenter);
            // f and n are copied into the handler, so each box reports its own flag and trunk.
            connect(box, &QCheckBox::clicked, this, [this, f, n](bool on) { clicked(Flag(f), n, on); });
            m_flags[size_t(n - 1)][size_t(f)] = box;
        }
        auto *combo = new PopupCombo([this, n] { fillCtrlChannelList(n); });
        combo->setObjectName(field("CtrlChannel", n));
        combo->setVisible(false);
        g->addWidget(combo, n, FlagCount + 1);
        connect(combo, &QComboBox::activated, this, [this, combo, n](int) {
            // The chosen text is written as a number into CtrlChannel<n>.
            m_row.dm()->dbKraits->setValue(field("CtrlChannel", n), combo->currentText().toInt());
        });
        m_ctrlChannel[size_t(n - 1)] = combo;
    }
}

void TrunkOptions::load()
{
    // m_loading makes clicked ignore anything that reaches it while the boxes are being set.
    m_loading = true;
    vdb::DbCursor *k = m_row.dm()->dbKraits;
    const std::array<bool, 5> u = m_row.used();
    for (int n = 1; n <= 5; ++n) {
        for (int f = 0; f < FlagCount; ++f) {
            QCheckBox *box = flag(Flag(f), n);
            const QSignalBlocker b(box);
            box->setChecked(k->boolValue(field(kTrunkColumns[f].stem, n)));
            box->setEnabled(u[size_t(n - 1)]);
        }
        QComboBox *combo = m_ctrlChannel[size_t(n - 1)];
        {
            const QSignalBlocker b(combo);
            combo->clear();
            // Until the combo opens it holds only the stored channel, so loading runs no channel
            // query.
            combo->addItem(QString::number(k->intValue(field("CtrlChannel", n))));
        }
        // Dependent enabling runs after this trunk's boxes are set, because it reads their checked
        // and enabled states.
        ctrlUsedChanged(n);
        crc4Changed(n);
    }
    m_loading = false;
}

void TrunkOptions::clicked(Flag f, int n, bool on)
{
    if (m_loading)
        return;
    // A refused write reloads every box from the cursor, which undoes the click on screen.
    if (!m_row.dm()->dbKraits->setValue(field(kTrunkColumns[f].stem, n), on)) {
        load();
        return;
    }
    if (f == CtrlUsed)
        ctrlUsedChanged(n);
    else if (f == Crc4En)
        crc4Changed(n);
    else if (f == Data16ch)
        data16Changed(n, on);
}

void TrunkOptions::ctrlUsedChanged(int n)
{
    // The combo and the CErr box follow Used<n> and the CtrlUsed box together.
    const bool on = m_row.used()[size_t(n - 1)] && flag(CtrlUsed, n)->isChecked();
    m_ctrlChannel[size_t(n - 1)]->setEnabled(on);
    // A control-channel error is reported only for a trunk that has a control channel.
    flag(CErr, n)->setEnabled(on);
}

void TrunkOptions::crc4Changed(int n)
{
    QCheckBox *crc = flag(Crc4En, n);
    // Crc4Err follows both states of Crc4En, so it is off for an unused trunk as well as when CRC4
    // is unchecked.
    flag(Crc4Err, n)->setEnabled(crc->isEnabled() && crc->isChecked());
}

void TrunkOptions::data16Changed(int n, bool on)
{
    vdb::DbCursor *k = m_row.dm()->dbKraits;
    // The wait cursor covers only the database count and is restored before any message box.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (on) {
        QSqlDatabase db = m_row.dm()->database();
        // Turning data on is refused while kits with line signalling are connected over this
        // trunk; both the field and the box are put back to off.
        const qint64 count = vdb::signallingKitsOnTrunk(db, m_row.krait(), n);
        QApplication::restoreOverrideCursor();
        if (count > 0) {
            msg::error(kSignallingText, QStringLiteral("Ошибка"), window());
            k->setValue(field("Data16ch", n), false);
            const QSignalBlocker b(flag(Data16ch, n));
            flag(Data16ch, n)->setChecked(false);
            return;
        }
        // Accepted: SErr is cleared and its box disabled.
        k->setValue(field("SErr", n), false);
        QCheckBox *serr = flag(SErr, n);
        const QSignalBlocker b(serr);
        serr->setChecked(false);
        serr->setEnabled(false);
        return;
    }
    QApplication::restoreOverrideCursor();
    // Slot 16 is offered as a control channel only while data is on (see fillCtrlChannelList), so
    // turning data off resets a control channel on slot 16 to 0.
    if (k->intValue(field("CtrlChannel", n)) == 16) {
        k->setValue(field("CtrlChannel", n), 0);
        QComboBox *combo = m_ctrlChannel[size_t(n - 1)];
        const QSignalBlocker b(combo);
        combo->clear();
        combo->addItem(QStringLiteral("0"));
    }
    const std::array<bool, 5> u = m_row.used();
    // SErr is re-enabled for every used trunk without data, not only for trunk n.
    for (int t = 1; t <= 5; ++t)
        flag(SErr, t)->setEnabled(u[size_t(t - 1)] && !flag(Data16ch, t)->isChecked());
}

void TrunkOptions::fillCtrlChannelList(int n)
{
    QComboBox *combo = m_ctrlChannel[size_t(n - 1)];
    // The current choice is kept if it is still offered; otherwise the first item "0" is selected.
    const QString current = combo->currentText();
    QStringList items{QStringLiteral("0")};
    QSqlDatabase db = m_row.dm()->database();
    const bool data16 = flag(Data16ch, n)->isChecked();
    for (int ch : vdb::freeTrunkChannels(db, m_row.krait(), n))
        if (ch != 15 || data16)
            items << QString::number(ch + 1);
    const QSignalBlocker b(combo);
    combo->clear();
    combo->addItems(items);
    combo->setCurrentIndex(qMax(0, items.indexOf(current)));
}

// ---------------------------------------------------------------- synchronisation sources

SyncSources::SyncSources(CrateRow row, QWidget *parent) : QGroupBox(QStringLiteral("Синхронизация"), parent), m_row(row)
{
    setObjectName(QStringLiteral("GroupBox2"));
    auto *sv = new QVBoxLayout(this);
    DBGrid1 = new QTableWidget(0, 2, this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setHorizontalHeaderLabels({QStringLiteral("Приоритет"), QStringLiteral("Источник")});
    DBGrid1->horizontalHeader()->setStretchLastSection(true);
    DBGrid1->verticalHeader()->setVisible(false);
    sv->addWidget(DBGrid1);
    auto *buttons = new QHBoxLayout;
    SynchAdd = new QPushButton(QStringLiteral("Добавить"), this);
    SynchAdd->setObjectName(QStringLiteral("SynchAdd"));
    SynchDelete = new QPushButton(QStringLiteral("Удалить"), this);
    SynchDelete->setObjectName(QStringLiteral("SynchDelete"));
    buttons->addWidget(SynchAdd);
    buttons->addWidget(SynchDelete);
    buttons->addStretch();
    sv->addLayout(buttons);
    connect(SynchAdd, &QPushButton::clicked, this, &SyncSources::add);
    connect(SynchDelete, &QPushButton::clicked, this, &SyncSources::remove);
    // Only the priority column is text; edited ignores other columns.
    connect(DBGrid1, &QTableWidget::cellChanged, this, &SyncSources::edited);
}

void SyncSources::load()
{
    Tdm *dm = m_row.dm();
    // Blocked so filling the priority cells does not call edited.
    const QSignalBlocker b(DBGrid1);
    vdb::DbCursor *s = dm->dbSynch;
    DBGrid1->setRowCount(s->recordCount());
    for (int r = 0; r < s->recordCount(); ++r) {
        DBGrid1->setItem(r, 0, new QTableWidgetItem(s->value(r, QStringLiteral("OrderLaw")).toString()));
        auto *combo = new QComboBox;
        combo->setObjectName(QStringLiteral("SynchSource%1").arg(r));
        const int source = s->value(r, QStringLiteral("Source")).toInt();
        vdb::DbCursor *src = dm->dbSyncSource;
        for (int i = 0; i < src->recordCount(); ++i) {
            const int id = src->value(i, QStringLiteral("Source")).toInt();
            combo->addItem(dm->syncSourceName(id), id);
        }
        // Each combo lists every source of dbSyncSource with its id as data; an id not in that
        // list leaves no selection.
        combo->setCurrentIndex(combo->findData(source));
        connect(combo, &QComboBox::activated, this, [this, combo, r](int) {
            vdb::DbCursor *c = m_row.dm()->dbSynch;
            // Row r is the record number, because rows are built in record order. The write is
            // posted only when accepted, and the table is then rebuilt from the cursor.
            if (c->setRecNo(r) && c->setValue(QStringLiteral("Source"), combo->currentData()))
                c->post();
            load();
        });
        DBGrid1->setCellWidget(r, 1, combo);
    }
}

void SyncSources::add()
{
    vdb::DbCursor *s = m_row.dm()->dbSynch;
    if (!s->insert())
        return;
    int next = 1;
    // next ends one above the highest OrderLaw seen, and at least 1: orders 1 and 3 give 4.
    for (int r = 0; r < s->recordCount(); ++r)
        next = qMax(next, s->value(r, QStringLiteral("OrderLaw")).toInt() + 1);
    s->setValue(QStringLiteral("OrderLaw"), next);
    // The first source not yet in the list.
    vdb::DbCursor *src = m_row.dm()->dbSyncSource;
    // The new record takes the first source id that no record uses yet; when all are in use,
    // Source is left as inserted.
    for (int i = 0; i < src->recordCount(); ++i) {
        const int id = src->value(i, QStringLiteral("Source")).toInt();
        bool taken = false;
        for (int r = 0; r < s->recordCount(); ++r)
            taken = taken || s->value(r, QStringLiteral("Source")).toInt() == id;
        if (!taken) {
            s->setValue(QStringLiteral("Source"), id);
            break;
        }
    }
    // A refused post is cancelled; the table is rebuilt either way.
    if (!s->post())
        s->cancel();
    load();
}

void SyncSources::remove()
{
    vdb::DbCursor *s = m_row.dm()->dbSynch;
    const int row = DBGrid1->currentRow();
    // Nothing is removed unless a row is selected and maps to a record.
    if (row < 0 || !s->setRecNo(row))
        return;
    s->remove();
    load();
}

void SyncSources::edited(int row, int column)
{
    if (column != 0)
        return;
    vdb::DbCursor *s = m_row.dm()->dbSynch;
    bool ok = false;
    const int order = DBGrid1->item(row, 0)->text().toInt(&ok);
    // post runs only after the position and value are accepted, and only its failure is cancelled.
    // Text that is not a number is ignored, and the reload puts the stored priority back on
    // screen.
    if (ok && s->setRecNo(row) && s->setValue(QStringLiteral("OrderLaw"), order) && !s->post())
        s->cancel();
    load();
}

// ---------------------------------------------------------------- two-port boards

PortPage::PortPage(CrateRow row, QWidget *parent) : QWidget(parent), m_row(row)
{
    auto *v11 = new QVBoxLayout(this);
    PortTabs = new QTabBar(this);
    PortTabs->setObjectName(QStringLiteral("PortTabs"));
    // Tab index + 1 is the port, which is also the kit number looked up in dbComplects.
    PortTabs->addTab(QStringLiteral("Порт 1"));
    PortTabs->addTab(QStringLiteral("Порт 2"));
    connect(PortTabs, &QTabBar::currentChanged, this, &PortPage::PortTabsChange);
    v11->addWidget(PortTabs);
    PortPanel = new QWidget(this);
    PortPanel->setObjectName(QStringLiteral("PortPanel"));
    auto *form = new QFormLayout(PortPanel);
    // The list is narrowed to what the board can take only when it opens. activated stores the
    // item's data, its index, so with the full list from PortTabsChange "---" stores 0 and "n"
    // stores n.
    ChannelCount = new PopupCombo([this] { fillChannelCount(); });
    ChannelCount->setObjectName(QStringLiteral("ChannelCount"));
    form->addRow(QStringLiteral("Количество каналов"), ChannelCount);
    connect(ChannelCount, &QComboBox::activated, this,
            [this](int) { fieldChanged(QStringLiteral("ChannelCount"), ChannelCount->currentData()); });

    addChoices(form, 0);
    addBox(form, "SendDTR", "Трансляция DTR в удаленные DCD/DSR");
    addBox(form, "LoopRL", "Анализ RL");
    m_loopRL = m_boxes.back().box;
    addBox(form, "LoopLL", "Анализ LL");
    m_loopLL = m_boxes.back().box;
    GroupBoxSync = new QGroupBox(QStringLiteral("Синхронный режим"), PortPanel);
    GroupBoxSync->setObjectName(QStringLiteral("GroupBoxSync"));
    auto *fs = new QFormLayout(GroupBoxSync);
    addChoices(fs, 1);
    addBox(fs, "TxCInv", "Инвертировать TxC");
    addBox(fs, "RxCInv", "Инвертировать RxC");
    GroupBoxAsync = new QGroupBox(QStringLiteral("Асинхронный режим"), PortPanel);
    GroupBoxAsync->setObjectName(QStringLiteral("GroupBoxAsync"));
    auto *fa = new QFormLayout(GroupBoxAsync);
    addChoices(fa, 2);
    form->addRow(GroupBoxSync);
    form->addRow(GroupBoxAsync);
    v11->addWidget(PortPanel, 1);
}

void PortPage::addChoices(QFormLayout *form, int group)
{
    for (const PortChoice &pc : portChoices(group)) {
        auto *c = new QComboBox;
        c->setObjectName(QLatin1String(pc.object));
        fillCombo(c, pc.items, pc.values);
        form->addRow(QString::fromUtf8(pc.caption), c);
        const QString name = QLatin1String(pc.field);
        connect(c, &QComboBox::activated, this, [this, c, name](int) {
            QVariant val = c->currentData();
            if (name == QLatin1String("Mode"))
                val = val.toInt() != 0;
            fieldChanged(name, val);
        });
        m_choices.push_back({c, name});
        // The combo and its label go into m_active, so enabling turns them on and off with the
        // channel count.
        m_active.push_back(c);
        m_active.push_back(form->labelForField(c));
        const QLatin1String object(pc.object);
        if (object == QLatin1String("LoopMode"))
            m_loopMode = c;
        else if (object == QLatin1String("StreamCtrl"))
            m_streamCtrl = c;
        else if (object == QLatin1String("CSTModeAsync")) {
            m_cstAsync = c;
            m_cstAsyncLabel = form->labelForField(c);
        }
    }
}

void PortPage::addBox(QFormLayout *form, const char *name, const char *caption)
{
    auto *b = new QCheckBox(QString::fromUtf8(caption));
    b->setObjectName(QLatin1String(name));
    form->addRow(b);
    const QString fieldName = QLatin1String(name);
    connect(b, &QCheckBox::clicked, this, [this, fieldName](bool on) { fieldChanged(fieldName, on); });
    m_boxes.push_back({b, fieldName});
    m_active.push_back(b);
}

int PortPage::port() const
{
    return PortTabs->currentIndex() + 1;
}

void PortPage::showSlot(int slot)
{
    // The slot is stored before the reload because kitRow reads m_slot.
    m_slot = slot;
    PortTabsChange();
}

void PortPage::PortTabsChange()
{
    // A pending edit of the previous port is posted before the other port is shown.
    postKits(m_row.dm());
    QStringList items{QStringLiteral("---")};
    // The full list "---", 1..31 lets load select the stored count; the popup narrows it later.
    for (int i = 1; i <= 31; ++i)
        items << QString::number(i);
    fillCombo(ChannelCount, items, {});
    load();
}

void PortPage::load()
{
    const int r = kitRow(m_row.dm(), m_slot, port());
    vdb::DbCursor *c = m_row.dm()->dbComplects;
    // Without a kit record the panel is disabled and every value reads as null.
    PortPanel->setEnabled(r >= 0);
    auto value = [&](const QString &f) { return r < 0 ? QVariant() : c->value(r, f); };
    selectValue(ChannelCount, value(QStringLiteral("ChannelCount")));
    for (const Choice &choice : m_choices) {
        QVariant v = value(choice.field);
        if (choice.field == QLatin1String("Mode"))
            v = int(v.toBool());
        // A BitCount of 0 is shown blank rather than as a bit count.
        if (choice.field == QLatin1String("BitCount") && v.toInt() == 0)
            v = QVariant();
        selectValue(choice.combo, v);
    }
    for (const Box &b : m_boxes) {
        const QSignalBlocker bl(b.box);
        b.box->setChecked(value(b.field).toBool());
    }
    const bool sync = value(QStringLiteral("Mode")).toBool();
    GroupBoxSync->setVisible(sync);
    GroupBoxAsync->setVisible(!sync);
    enabling();
}

void PortPage::enabling()
{
    // Index 0 is "---": a port with no channels has all its settings disabled.
    const bool active = ChannelCount->currentIndex() > 0;
    for (QWidget *w : m_active)
        w->setEnabled(active);
    // Flow control value 2 disables the asynchronous CTS setting; the RL and LL boxes need
    // LoopMode value 1.
    const bool hardware = m_streamCtrl->currentData().toInt() == 2;
    m_cstAsync->setEnabled(active && !hardware);
    m_cstAsyncLabel->setEnabled(active && !hardware);
    const bool bySignals = m_loopMode->currentData().toInt() == 1;
    m_loopRL->setEnabled(active && bySignals);
    m_loopLL->setEnabled(active && bySignals);
}

void PortPage::fieldChanged(const QString &name, const QVariant &v)
{
    // A refused write reloads the port from the cursor; on success only visibility and enabling
    // change.
    if (!setKit(m_row.dm(), m_slot, port(), name, v)) {
        load();
        return;
    }
    if (name == QLatin1String("Mode")) {
        GroupBoxSync->setVisible(v.toBool());
        GroupBoxAsync->setVisible(!v.toBool());
    }
    enabling();
}

void PortPage::fillChannelCount()
{
    Tdm *dm = m_row.dm();
    const int b = m_slot;
    const int k = m_row.krait();
    const QString current = ChannelCount->currentText();
    // Slot b is matrix device b - 1. Changing its count asks first because accepting releases its
    // matrix links.
    if (dm->deviceInMatrix(k, b - 1)) {
        // When msg::askNo returns false, the list keeps only the current item, so the popup offers
        // nothing else.
        if (!msg::askNo(kMatrixText, QStringLiteral("Изменение"), window())) {
            const QSignalBlocker bl(ChannelCount);
            const QVariant v = ChannelCount->currentData();
            ChannelCount->clear();
            ChannelCount->addItem(current, v);
            return;
        }
        // The links are released before the list is built; an error text is shown, but the list is
        // still offered.
        const QString err = dm->releaseDevice(k, b - 1);
        if (!err.isEmpty())
            msg::error(err, QStringLiteral("Ошибка"), window());
    }
    // The choices depend on the slot's capacity and on the channel count of the board's other
    // port.
    const int cap = wideBoardCapacity(11, b, m_row.sheets(), m_row.parents());
    QSqlDatabase db = dm->database();
    const int other = vdb::kitChannelCount(db, k, b, port() == 1 ? 2 : 1);
    const QStringList items = portChannelItems(cap, other);
    fillCombo(ChannelCount, items, {});
    const QSignalBlocker bl(ChannelCount);
    // The current text stays selected if it is still offered; otherwise the first item is
    // selected.
    ChannelCount->setCurrentIndex(qMax(0, items.indexOf(current)));
}

// ---------------------------------------------------------------- boards

BoardsPage::BoardsPage(CrateRow row, QWidget *parent) : QWidget(parent), m_row(row)
{
    setObjectName(QStringLiteral("TabSheet2"));
    auto *v = new QVBoxLayout(this);
    TabControl1 = new QTabBar(this);
    TabControl1->setObjectName(QStringLiteral("TabControl1"));
    v->addWidget(TabControl1);
    DBCheckBox1 = new QCheckBox(QStringLiteral("Шумоподавитель"), this);
    DBCheckBox1->setObjectName(QStringLiteral("DBCheckBox1"));
    v->addWidget(DBCheckBox1);
    connect(DBCheckBox1, &QCheckBox::clicked, this, [this](bool on) {
        // Filter<slot> is written only when a slot tab is selected.
        if (currentSlot() > 0)
            m_row.dm()->dbKraits->setValue(field("Filter", currentSlot()), on);
    });
    BoardPages = new QStackedWidget(this);
    BoardPages->setObjectName(QStringLiteral("BoardPages"));
    v->addWidget(BoardPages, 1);

    DBGrid9 = kitGrid("DBGrid9", {QStringLiteral("Комплект"), QStringLiteral("Вывод ошибок")});
    DBGrid10 = kitGrid("DBGrid10", {QStringLiteral("Комплект"), QStringLiteral("Скорость передачи"),
                                    QStringLiteral("Вывод ошибок")});
    DBGridOther =
        kitGrid("DBGridOther", {QStringLiteral("Компл."), QStringLiteral("Уров. АЦП"), QStringLiteral("Уров. ЦАП"),
                                QStringLiteral("Интерфейс"), QStringLiteral("Название интерфейса")});
    // Stack indexes used by showSlot: 0 other boards, 1 type 9, 2 type 10, 3 type 6, 4 type 11.
    BoardPages->addWidget(DBGridOther);   // 0
    BoardPages->addWidget(DBGrid9);       // 1
    BoardPages->addWidget(DBGrid10);      // 2

    auto *p6 = new QWidget;
    auto *h6 = new QHBoxLayout(p6);
    h6->addWidget(new QLabel(QStringLiteral("Использовано каналов:")));
    ChannelCount6 = new PopupCombo([this] { fillChannelCount6(); });
    ChannelCount6->setObjectName(QStringLiteral("ChannelCount6"));
    connect(ChannelCount6, &QComboBox::activated, this, [this](int) {
        // A type 6 board keeps its count in kit 1; the text is stored as a number.
        setKit(m_row.dm(), currentSlot(), 1, QStringLiteral("ChannelCount"), ChannelCount6->currentText().toInt());
    });
    h6->addWidget(ChannelCount6);
    h6->addStretch();
    BoardPages->addWidget(p6);   // 3

    m_ports = new PortPage(m_row);
    BoardPages->addWidget(m_ports);   // 4

    connect(TabControl1, &QTabBar::currentChanged, this, &BoardsPage::TabControl1Change);
}

QTableWidget *BoardsPage::kitGrid(const char *name, const QStringList &titles)
{
    auto *t = new QTableWidget(0, int(titles.size()));
    t->setObjectName(QLatin1String(name));
    t->setHorizontalHeaderLabels(titles);
    t->verticalHeader()->setVisible(false);
    t->horizontalHeader()->setStretchLastSection(true);
    connect(t, &QTableWidget::cellChanged, this, [this, t](int row, int column) { kitGridEdited(t, row, column); });
    return t;
}

void BoardsPage::setSlotTabs(const QVector<int> &slotList)
{
    // Blocked so rebuilding the tabs does not fire TabControl1Change.
    const QSignalBlocker b(TabControl1);
    while (TabControl1->count() > 0)
        TabControl1->removeTab(0);
    for (int s : slotList)
        TabControl1->addTab(QString::number(s));
}

QVector<int> BoardsPage::slotTabs() const
{
    QVector<int> s;
    for (int i = 0; i < TabControl1->count(); ++i)
        s << TabControl1->tabText(i).toInt();
    return s;
}

void BoardsPage::selectFirstSlot()
{
    if (TabControl1->count() > 0 && TabControl1->currentIndex() < 0)
        TabControl1->setCurrentIndex(0);
}

int BoardsPage::currentSlot() const
{
    // 0 when no tab is selected; showSlot treats 0 as no slot.
    return TabControl1->currentIndex() < 0 ? 0 : TabControl1->tabText(TabControl1->currentIndex()).toInt();
}

void BoardsPage::TabControl1Change()
{
    postKits(m_row.dm());
    showSlot();
}

void BoardsPage::showSlot()
{
    Tdm *dm = m_row.dm();
    const int b = currentSlot();
    if (b <= 0) {
        // With no slot the valid-type filter is removed.
        dm->dbValidTypes->setFilter(QString());
        return;
    }
    const int type = dm->dbKraits->intValue(field("Sheet", b));
    // Valid types are filtered to BoardType 0 or this slot's board type, for the kit type combos.
    dm->dbValidTypes->setFilter(QStringLiteral("BoardType=0 or BoardType=?"), {type});
    dm->dbValidTypes->refresh();
    DBCheckBox1->setVisible(type != 11);
    // Pending crate-row edits are posted before the Filter box is read back.
    m_row.post();
    {
        const QSignalBlocker bl(DBCheckBox1);
        DBCheckBox1->setChecked(dm->dbKraits->boolValue(field("Filter", b)));
    }
    switch (type) {
    case 9:
        BoardPages->setCurrentIndex(1);
        break;
    case 10:
        BoardPages->setCurrentIndex(2);
        break;
    case 6:
        BoardPages->setCurrentIndex(3);
        {
            const QSignalBlocker bl(ChannelCount6);
            ChannelCount6->clear();
            // Only kit 1's count is loaded; the full list is built when the combo opens.
            const int r = kitRow(dm, b, 1);
            ChannelCount6->addItem(r < 0 ? QString()
                                         : dm->dbComplects->value(r, QStringLiteral("ChannelCount")).toString());
        }
        return;
    case 11:
        BoardPages->setCurrentIndex(4);
        m_ports->showSlot(b);
        return;
    default:
        BoardPages->setCurrentIndex(0);
        break;
    }
    loadKitGrid();
}

void BoardsPage::loadKitGrid()
{
    Tdm *dm = m_row.dm();
    const int b = currentSlot();
    const int type = dm->dbKraits->intValue(field("Sheet", b));
    vdb::DbCursor *c = dm->dbComplects;
    // Kits listed: 4 for type 10, otherwise the slot's Capacity, never more than 8. Type 6 has no
    // grid.
    const int limit = type == 10 ? 4 : dm->dbKraits->intValue(field("Capacity", b));
    QTableWidget *grid = type == 9 ? DBGrid9 : type == 10 ? DBGrid10 : DBGridOther;
    if (type == 6)
        return;
    // Blocked so filling the rows does not call kitGridEdited.
    const QSignalBlocker bl(grid);
    grid->clearContents();
    grid->setRowCount(0);
    for (int kit = 1; kit <= qMin(limit, 8); ++kit) {
        const int r = kitRow(dm, b, kit);
        if (r < 0)
            continue;
        const int row = grid->rowCount();
        grid->insertRow(row);
        auto *num = new QTableWidgetItem(QString::number(kit));
        num->setFlags(num->flags() & ~Qt::ItemIsEditable);
        num->setData(Qt::UserRole, kit);
        grid->setItem(row, 0, num);
        if (grid == DBGridOther) {
            addLevelCells(grid, row, b, kit, r);
            continue;
        }
        if (type == 10) {
            auto *speed = new QComboBox;
            speed->setObjectName(QStringLiteral("BaudRate%1").arg(kit));
            for (const auto &[id, name] : dm->baudRates())
                speed->addItem(name, id);
            // Speed items carry their id as data; the kit's Type selects the item.
            speed->setCurrentIndex(speed->findData(c->value(r, QStringLiteral("Type")).toInt()));
            connect(speed, &QComboBox::activated, this, [this, speed, b, kit](int) {
                setKit(m_row.dm(), b, kit, QStringLiteral("Type"), speed->currentData());
            });
            grid->setCellWidget(row, 1, speed);
        }
        auto *errOut = new QTableWidgetItem;
        // Checkable but not editable: only the check state can change, and that reaches
        // kitGridEdited.
        errOut->setFlags((errOut->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
        errOut->setCheckState(c->value(r, QStringLiteral("ErrOut")).toBool() ? Qt::Checked : Qt::Unchecked);
        grid->setItem(row, grid->columnCount() - 1, errOut);
    }
}

// The cells of a kit of an analogue board: the two levels, the kit type and its full name.
void BoardsPage::addLevelCells(QTableWidget *grid, int row, int b, int kit, int r)
{
    Tdm *dm = m_row.dm();
    vdb::DbCursor *c = dm->dbComplects;
    // Builds one level combo with every value from..to as data, selecting the kit's stored value.
    auto level = [&](int col, const char *name, int from, int to) {
        auto *combo = new QComboBox;
        combo->setObjectName(QStringLiteral("%1%2").arg(QLatin1String(name)).arg(kit));
        for (int i = from; i <= to; ++i)
            combo->addItem(QString::number(i), i);
        combo->setCurrentIndex(combo->findData(c->value(r, QLatin1String(name)).toInt()));
        const QString f = QLatin1String(name);
        connect(combo, &QComboBox::activated, this, [this, combo, b, kit, f](int) {
            setKit(m_row.dm(), b, kit, f, combo->currentData());
            // The grid is rebuilt after each write, so a refused value goes back to what the
            // cursor holds.
            loadKitGrid();
        });
        grid->setCellWidget(row, col, combo);
    };
    // The level ranges the kit rules accept: A/D -7..0, D/A 0..7.
    level(1, "ADStrength", -7, 0);
    level(2, "DAStrength", 0, 7);
    auto *kind = new QComboBox;
    kind->setObjectName(QStringLiteral("TypeName%1").arg(kit));
    vdb::DbCursor *valid = dm->dbValidTypes;
    // Types come from dbValidTypes as filtered by showSlot for this slot's board type.
    for (int i = 0; i < valid->recordCount(); ++i) {
        const int t = valid->value(i, QStringLiteral("ComplType")).toInt();
        kind->addItem(dm->complShortName(t), t);
    }
    kind->setCurrentIndex(kind->findData(c->value(r, QStringLiteral("Type")).toInt()));
    connect(kind, &QComboBox::activated, this, [this, kind, b, kit](int) {
        setKit(m_row.dm(), b, kit, QStringLiteral("Type"), kind->currentData());
        loadKitGrid();
    });
    grid->setCellWidget(row, 3, kind);
    auto *full = new QTableWidgetItem(c->value(r, QStringLiteral("FullTypeName")).toString());
    full->setFlags(full->flags() & ~Qt::ItemIsEditable);
    grid->setItem(row, 4, full);
}

void BoardsPage::kitGridEdited(QTableWidget *grid, int row, int column)
{
    // Only the error-output column of the type 9 and type 10 grids is handled.
    if ((grid != DBGrid9 && grid != DBGrid10) || column != grid->columnCount() - 1)
        return;
    // The kit comes from column 0's data, not from the row index.
    const int kit = grid->item(row, 0)->data(Qt::UserRole).toInt();
    const bool on = grid->item(row, column)->checkState() == Qt::Checked;
    if (!setKit(m_row.dm(), currentSlot(), kit, QStringLiteral("ErrOut"), on))
        loadKitGrid();
}

void BoardsPage::fillChannelCount6()
{
    const int cap = wideBoardCapacity(6, currentSlot(), m_row.sheets(), m_row.parents());
    const QString current = ChannelCount6->currentText();
    const QSignalBlocker bl(ChannelCount6);
    ChannelCount6->clear();
    // Counts 1..capacity. The current count keeps its position ("5" selects index 4), and an empty
    // text selects the first.
    for (int i = 1; i <= cap; ++i)
        ChannelCount6->addItem(QString::number(i));
    ChannelCount6->setCurrentIndex(qMax(0, current.toInt() - 1));
}

// ---------------------------------------------------------------- reservation

ReservePage::ReservePage(CrateRow row, QWidget *parent) : QWidget(parent), m_row(row)
{
    setObjectName(QStringLiteral("TabSheet3"));
    auto *g = new QGridLayout(this);
    g->addWidget(new QLabel(QStringLiteral("Тракт")), 0, 0);
    g->addWidget(new QLabel(QStringLiteral("Резервный")), 0, 1);
    for (int n = 1; n <= 5; ++n) {
        g->addWidget(new QLabel(QString::number(n)), n, 0);
        auto *c = new PopupCombo([this, n] { fillList(n); });
        c->setObjectName(field("Res", n));
        connect(c, &QComboBox::activated, this, [this, n](int) { changed(n); });
        g->addWidget(c, n, 1);
        m_res[size_t(n - 1)] = c;
    }
    g->setRowStretch(6, 1);
    g->setColumnStretch(2, 1);
}

void ReservePage::enabling()
{
    const std::array<bool, 5> u = m_row.used();
    const std::array<int, 5> res = m_row.reserves();
    for (int n = 1; n <= 5; ++n) {
        QComboBox *c = m_res[size_t(n - 1)];
        {
            const QSignalBlocker b(c);
            c->clear();
            const int r = res[size_t(n - 1)];
            // Until opened, the combo shows only the stored reserve; 0 or below shows "---" with
            // data 0.
            c->addItem(r > 0 ? QString::number(r) : QStringLiteral("---"), r > 0 ? r : 0);
        }
        // A trunk is editable only when it is used and trunkIsReserve is false for it.
        c->setEnabled(u[size_t(n - 1)] && !trunkIsReserve(n, res));
    }
}

void ReservePage::fillList(int n)
{
    std::array<bool, 5> inMatrix{};
    for (int r = 1; r <= 5; ++r)
        inMatrix[size_t(r - 1)] = m_row.dm()->deviceInMatrix(m_row.krait(), 15 + r);
    const std::array<int, 5> res = m_row.reserves();
    QComboBox *c = m_res[size_t(n - 1)];
    const QSignalBlocker b(c);
    c->clear();
    for (int r : reserveChoices(n, m_row.used(), res, inMatrix))
        c->addItem(r > 0 ? QString::number(r) : QStringLiteral("---"), r);
    // Selects the stored reserve, with a negative value read as 0; when it is not offered, the
    // first item is selected.
    c->setCurrentIndex(qMax(0, c->findData(qMax(0, res[size_t(n - 1)]))));
}

void ReservePage::changed(int n)
{
    m_row.dm()->dbKraits->setValue(field("Res", n), m_res[size_t(n - 1)]->currentData().toInt());
    // Posted at once, then every combo's enabling is recomputed, since it depends on all five
    // reserves.
    m_row.post();
    enabling();
}

// ---------------------------------------------------------------- timeslot-0 cross-connect

CrossConnectPage::CrossConnectPage(CrateRow row, QWidget *parent) : QWidget(parent), m_row(row)
{
    setObjectName(QStringLiteral("TabSheet4"));
    auto *v = new QVBoxLayout(this);
    DrawGrid1 = new QTableWidget(6, 6, this);
    DrawGrid1->setObjectName(QStringLiteral("DrawGrid1"));
    DrawGrid1->horizontalHeader()->setVisible(false);
    DrawGrid1->verticalHeader()->setVisible(false);
    for (int i = 0; i < 6; ++i) {
        DrawGrid1->setColumnWidth(i, 20);
        DrawGrid1->setRowHeight(i, 20);
    }
    DrawGrid1->setFixedSize(6 * 20 + 4, 6 * 20 + 4);
    DrawGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    DrawGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The filter catches the grid losing focus; see eventFilter.
    DrawGrid1->installEventFilter(this);
    v->addWidget(DrawGrid1);
    v->addStretch();
}

void CrossConnectPage::build()
{
    // Disconnected while rebuilding so filling the cells does not toggle m_cross; it is
    // reconnected at the end.
    disconnect(DrawGrid1, &QTableWidget::cellChanged, this, &CrossConnectPage::cellChanged);
    const std::array<bool, 5> u = m_row.used();
    std::array<int, 5> comm{};
    for (int n = 1; n <= 5; ++n)
        comm[size_t(n - 1)] = m_row.dm()->dbKraits->intValue(field("Comm", n));
    m_cross = crossGridFromComm(comm, u);
    DrawGrid1->clearContents();
    DrawGrid1->setItem(0, 0, readOnlyCell(QString()));
    for (int i = 1; i <= 5; ++i) {
        const QString head = u[size_t(i - 1)] ? QString::number(i) : QStringLiteral("-");
        DrawGrid1->setItem(0, i, readOnlyCell(head));
        DrawGrid1->setItem(i, 0, readOnlyCell(head));
    }
    for (int n = 1; n <= 5; ++n)
        for (int m = 1; m <= 5; ++m) {
            // Diagonal cells, and any cell touching an unused trunk, are blank and read-only.
            if (n == m || !u[size_t(n - 1)] || !u[size_t(m - 1)]) {
                DrawGrid1->setItem(m, n, readOnlyCell(QString()));
                continue;
            }
            auto *it = new QTableWidgetItem;
            it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            // Cell row m, column n shows m_cross[n - 1][m - 1].
            it->setCheckState(m_cross[size_t(n - 1)][size_t(m - 1)] ? Qt::Checked : Qt::Unchecked);
            DrawGrid1->setItem(m, n, it);
        }
    connect(DrawGrid1, &QTableWidget::cellChanged, this, &CrossConnectPage::cellChanged);
}

void CrossConnectPage::cellChanged(int row, int column)
{
    QTableWidgetItem *it = DrawGrid1->item(row, column);
    // Heading and blank cells are not checkable and are ignored.
    if (!it || !(it->flags() & Qt::ItemIsUserCheckable))
        return;
    // The column is passed as the first trunk and the row as the second, the same index order
    // build uses.
    crossGridToggle(m_cross, column, row, it->checkState() == Qt::Checked);
    const QSignalBlocker b(DrawGrid1);
    // Every checkable cell is re-read from m_cross with signals blocked, so changes
    // crossGridToggle makes to other entries show without recursion.
    for (int n = 1; n <= 5; ++n)
        for (int m = 1; m <= 5; ++m)
            if (QTableWidgetItem *c = DrawGrid1->item(m, n); c && (c->flags() & Qt::ItemIsUserCheckable))
                c->setCheckState(m_cross[size_t(n - 1)][size_t(m - 1)] ? Qt::Checked : Qt::Unchecked);
}

bool CrossConnectPage::eventFilter(QObject *o, QEvent *e)
{
    // Leaving the grid calls DrawGrid1Exit, and the event still goes on to the base filter.
    if (o == DrawGrid1 && e->type() == QEvent::FocusOut)
        DrawGrid1Exit();
    return QWidget::eventFilter(o, e);
}

void CrossConnectPage::store()
{
    Tdm *dm = m_row.dm();
    // Without a current crate record nothing is stored.
    if (dm->dbKraits->recNo() < 0)
        return;
    // The crate row is posted before the separate write, and the cursor is refreshed afterwards to
    // reread the record.
    m_row.post();
    QSqlDatabase db = dm->database();
    const QString err = vdb::storeComm(db, m_row.krait(), commFromCrossGrid(m_cross));
    if (!err.isEmpty())
        msg::error(err, QStringLiteral("Ошибка"), window());
    dm->dbKraits->refresh();
}

}   // namespace config
