#include "config/tfkraitpreferences.h"

#include "common/formstorage.h"
#include "common/messages.h"
#include "common/windowaids.h"
#include "config/settingsimage.h"
#include "database/settingsrows.h"
#include "database/tdm.h"
#include "devicelink/tcomthread.h"
#include "devicelink/transferwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QHideEvent>
#include <QComboBox>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace msg = common::msg;

namespace {

// A drop-down that rebuilds its list just before it opens.
class PopupCombo : public QComboBox
{
public:
    using QComboBox::QComboBox;
    std::function<void()> beforePopup;
    void showPopup() override
    {
        if (beforePopup)
            beforePopup();
        QComboBox::showPopup();
    }
};

QString field(const char *stem, int n)
{
    return QLatin1String(stem) + QString::number(n);
}

// Trunk flag columns: caption and field stem.
struct TrunkColumn
{
    const char *caption;
    const char *stem;
};
const TrunkColumn kTrunkColumns[] = {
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
    const QSignalBlocker b(c);
    c->clear();
    for (int i = 0; i < items.size(); ++i)
        c->addItem(items.at(i), values.isEmpty() ? i : values.at(i));
}

void selectValue(QComboBox *c, const QVariant &v)
{
    const QSignalBlocker b(c);
    const int i = c->findData(v.isNull() ? 0 : v.toInt());
    c->setCurrentIndex(i);
    if (i < 0)
        c->setEditText(QString());
}

}   // namespace

// ---------------------------------------------------------------- construction

TfKraitPreferences::TfKraitPreferences(Tdm *dm, QWidget *parent) : QWidget(parent, Qt::Window), m_dm(dm)
{
    setObjectName(QStringLiteral("fKraitPreferences"));
    auto *top = new QVBoxLayout(this);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    top->addWidget(common::scrollingContent(PageControl1, this), 1);
    buildControlPage();
    buildBoardsPage();
    buildReservePage();
    buildCrossPage();

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 2);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    Button1 = new QPushButton(QStringLiteral("Записать в аппаратуру"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(ProgressBar1, 1);
    bottom->addWidget(Button1);
    top->addLayout(bottom);

    connect(Button1, &QPushButton::clicked, this, &TfKraitPreferences::Button1Click);
    connect(PageControl1, &QTabWidget::currentChanged, this, &TfKraitPreferences::PageControl1Change);

    m_storage = std::make_unique<common::FormStorage>(this, QStringLiteral("KraitPreferences"));
    const int page = m_storage->read(QStringLiteral("PageControl1_ActivePage"), QStringLiteral("0")).toInt();
    {
        const QSignalBlocker b(PageControl1);
        PageControl1->setCurrentIndex(qBound(0, page, PageControl1->count() - 1));
    }
    m_page = PageControl1->currentIndex();
    const qreal scale = logicalDpiX() / 96.0;
    resize(sizeHint().expandedTo(QSize(int(640 * scale), int(520 * scale))));
}

TfKraitPreferences::~TfKraitPreferences() = default;

void TfKraitPreferences::buildControlPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet1"));
    auto *v = new QVBoxLayout(page);
    GroupBox1 = new QGroupBox(QStringLiteral("Настройки трактов"), page);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto *g = new QGridLayout(GroupBox1);
    int col = 1;
    for (const TrunkColumn &c : kTrunkColumns)
        g->addWidget(new QLabel(QString::fromUtf8(c.caption)), 0, col++, Qt::AlignCenter);
    auto *ctrlHeader = new QLabel(QStringLiteral("КИ канала упр-я"));
    ctrlHeader->setVisible(false);
    g->addWidget(ctrlHeader, 0, col);
    for (int n = 1; n <= 5; ++n) {
        g->addWidget(new QLabel(QStringLiteral("Тракт %1").arg(n)), n, 0);
        col = 1;
        for (const TrunkColumn &c : kTrunkColumns) {
            auto *box = new QCheckBox;
            const QString stem = QString::fromLatin1(c.stem);
            box->setObjectName(field(c.stem, n));
            g->addWidget(box, n, col++, Qt::AlignCenter);
            connect(box, &QCheckBox::clicked, this, [this, stem, n](bool on) { trunkBoxClicked(stem, n, on); });
        }
        auto *combo = new PopupCombo;
        combo->setObjectName(field("CtrlChannel", n));
        combo->beforePopup = [this, n] { fillCtrlChannelList(n); };
        combo->setVisible(false);
        g->addWidget(combo, n, col);
        connect(combo, &QComboBox::activated, this, [this, combo, n](int) {
            m_dm->dbKraits->setValue(field("CtrlChannel", n), combo->currentText().toInt());
        });
    }
    v->addWidget(GroupBox1);

    GroupBox2 = new QGroupBox(QStringLiteral("Синхронизация"), page);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    auto *sv = new QVBoxLayout(GroupBox2);
    DBGrid1 = new QTableWidget(0, 2, GroupBox2);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setHorizontalHeaderLabels({QStringLiteral("Приоритет"), QStringLiteral("Источник")});
    DBGrid1->horizontalHeader()->setStretchLastSection(true);
    DBGrid1->verticalHeader()->setVisible(false);
    sv->addWidget(DBGrid1);
    auto *buttons = new QHBoxLayout;
    SynchAdd = new QPushButton(QStringLiteral("Добавить"), GroupBox2);
    SynchAdd->setObjectName(QStringLiteral("SynchAdd"));
    SynchDelete = new QPushButton(QStringLiteral("Удалить"), GroupBox2);
    SynchDelete->setObjectName(QStringLiteral("SynchDelete"));
    buttons->addWidget(SynchAdd);
    buttons->addWidget(SynchDelete);
    buttons->addStretch();
    sv->addLayout(buttons);
    connect(SynchAdd, &QPushButton::clicked, this, &TfKraitPreferences::synchAdd);
    connect(SynchDelete, &QPushButton::clicked, this, &TfKraitPreferences::synchDelete);
    connect(DBGrid1, &QTableWidget::cellChanged, this, &TfKraitPreferences::synchEdited);
    v->addWidget(GroupBox2, 1);
    PageControl1->addTab(page, QStringLiteral("Плата управления"));
}

void TfKraitPreferences::buildBoardsPage()
{
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    auto *v = new QVBoxLayout(TabSheet2);
    TabControl1 = new QTabBar(TabSheet2);
    TabControl1->setObjectName(QStringLiteral("TabControl1"));
    v->addWidget(TabControl1);
    DBCheckBox1 = new QCheckBox(QStringLiteral("Шумоподавитель"), TabSheet2);
    DBCheckBox1->setObjectName(QStringLiteral("DBCheckBox1"));
    v->addWidget(DBCheckBox1);
    connect(DBCheckBox1, &QCheckBox::clicked, this, [this](bool on) {
        if (currentSlot() > 0)
            m_dm->dbKraits->setValue(field("Filter", currentSlot()), on);
    });
    BoardPages = new QStackedWidget(TabSheet2);
    BoardPages->setObjectName(QStringLiteral("BoardPages"));
    v->addWidget(BoardPages, 1);

    auto grid = [this](const char *name, const QStringList &titles) {
        auto *t = new QTableWidget(0, int(titles.size()));
        t->setObjectName(QLatin1String(name));
        t->setHorizontalHeaderLabels(titles);
        t->verticalHeader()->setVisible(false);
        t->horizontalHeader()->setStretchLastSection(true);
        connect(t, &QTableWidget::cellChanged, this, &TfKraitPreferences::kitGridEdited);
        return t;
    };
    DBGrid9 = grid("DBGrid9", {QStringLiteral("Комплект"), QStringLiteral("Вывод ошибок")});
    DBGrid10 = grid("DBGrid10",
                    {QStringLiteral("Комплект"), QStringLiteral("Скорость передачи"), QStringLiteral("Вывод ошибок")});
    DBGridOther =
        grid("DBGridOther", {QStringLiteral("Компл."), QStringLiteral("Уров. АЦП"), QStringLiteral("Уров. ЦАП"),
                             QStringLiteral("Интерфейс"), QStringLiteral("Название интерфейса")});
    BoardPages->addWidget(DBGridOther);   // 0
    BoardPages->addWidget(DBGrid9);       // 1
    BoardPages->addWidget(DBGrid10);      // 2

    auto *p6 = new QWidget;
    auto *h6 = new QHBoxLayout(p6);
    h6->addWidget(new QLabel(QStringLiteral("Использовано каналов:")));
    auto *c6 = new PopupCombo;
    ChannelCount6 = c6;
    ChannelCount6->setObjectName(QStringLiteral("ChannelCount6"));
    c6->beforePopup = [this] { fillChannelCount6(); };
    connect(ChannelCount6, &QComboBox::activated, this, [this](int) {
        setKit(currentSlot(), 1, QStringLiteral("ChannelCount"), ChannelCount6->currentText().toInt());
    });
    h6->addWidget(ChannelCount6);
    h6->addStretch();
    BoardPages->addWidget(p6);   // 3

    auto *p11 = new QWidget;
    auto *v11 = new QVBoxLayout(p11);
    PortTabs = new QTabBar(p11);
    PortTabs->setObjectName(QStringLiteral("PortTabs"));
    PortTabs->addTab(QStringLiteral("Порт 1"));
    PortTabs->addTab(QStringLiteral("Порт 2"));
    connect(PortTabs, &QTabBar::currentChanged, this, &TfKraitPreferences::PortTabsChange);
    v11->addWidget(PortTabs);
    PortPanel = new QWidget(p11);
    PortPanel->setObjectName(QStringLiteral("PortPanel"));
    auto *form = new QFormLayout(PortPanel);
    auto *count = new PopupCombo;
    count->setObjectName(QStringLiteral("ChannelCount"));
    count->beforePopup = [this] { fillPortChannelCount(); };
    form->addRow(QStringLiteral("Количество каналов"), count);
    connect(count, &QComboBox::activated, this,
            [this, count](int) { portFieldChanged(QStringLiteral("ChannelCount"), count->currentData()); });

    auto addChoices = [this](QFormLayout *f, int group) {
        for (const PortChoice &pc : portChoices(group)) {
            auto *c = new QComboBox;
            c->setObjectName(QLatin1String(pc.object));
            fillCombo(c, pc.items, pc.values);
            f->addRow(QString::fromUtf8(pc.caption), c);
            const QString fieldName = QLatin1String(pc.field);
            connect(c, &QComboBox::activated, this, [this, c, fieldName](int) {
                QVariant val = c->currentData();
                if (fieldName == QLatin1String("Mode"))
                    val = val.toInt() != 0;
                portFieldChanged(fieldName, val);
            });
        }
    };
    auto addBox = [this](QFormLayout *f, const char *object, const char *caption) {
        auto *b = new QCheckBox(QString::fromUtf8(caption));
        b->setObjectName(QLatin1String(object));
        f->addRow(b);
        const QString fieldName = QLatin1String(object);
        connect(b, &QCheckBox::clicked, this, [this, fieldName](bool on) { portFieldChanged(fieldName, on); });
    };
    addChoices(form, 0);
    addBox(form, "SendDTR", "Трансляция DTR в удаленные DCD/DSR");
    addBox(form, "LoopRL", "Анализ RL");
    addBox(form, "LoopLL", "Анализ LL");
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
    BoardPages->addWidget(p11);   // 4

    connect(TabControl1, &QTabBar::currentChanged, this, &TfKraitPreferences::TabControl1Change);
    PageControl1->addTab(TabSheet2, QStringLiteral("Платы канальных окончаний"));
}

void TfKraitPreferences::buildReservePage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet3"));
    auto *g = new QGridLayout(page);
    g->addWidget(new QLabel(QStringLiteral("Тракт")), 0, 0);
    g->addWidget(new QLabel(QStringLiteral("Резервный")), 0, 1);
    for (int n = 1; n <= 5; ++n) {
        g->addWidget(new QLabel(QString::number(n)), n, 0);
        auto *c = new PopupCombo;
        c->setObjectName(field("Res", n));
        c->beforePopup = [this, n] { fillReserveList(n); };
        connect(c, &QComboBox::activated, this, [this, n](int) { reserveChanged(n); });
        g->addWidget(c, n, 1);
    }
    g->setRowStretch(6, 1);
    g->setColumnStretch(2, 1);
    PageControl1->addTab(page, QStringLiteral("Резервирование"));
}

void TfKraitPreferences::buildCrossPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet4"));
    auto *v = new QVBoxLayout(page);
    DrawGrid1 = new QTableWidget(6, 6, page);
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
    DrawGrid1->installEventFilter(this);
    v->addWidget(DrawGrid1);
    v->addStretch();
    PageControl1->addTab(page, QStringLiteral("Кросс-коннект 0 КИ"));
}

// ---------------------------------------------------------------- helpers

int TfKraitPreferences::krait() const
{
    return m_dm->dbKraits->intValue(QStringLiteral("Krait"));
}

std::array<int, 16> TfKraitPreferences::sheets() const
{
    std::array<int, 16> s{};
    for (int b = 1; b <= 16; ++b)
        s[size_t(b - 1)] = m_dm->dbKraits->intValue(field("Sheet", b));
    return s;
}

std::array<int, 16> TfKraitPreferences::parents() const
{
    std::array<int, 16> s{};
    for (int b = 1; b <= 16; ++b)
        s[size_t(b - 1)] = m_dm->dbKraits->intValue(field("Parent", b));
    return s;
}

std::array<bool, 5> TfKraitPreferences::used() const
{
    std::array<bool, 5> u{};
    for (int n = 1; n <= 5; ++n)
        u[size_t(n - 1)] = m_dm->dbKraits->boolValue(field("Used", n));
    return u;
}

std::array<int, 5> TfKraitPreferences::reserves() const
{
    std::array<int, 5> r{};
    for (int n = 1; n <= 5; ++n)
        r[size_t(n - 1)] = m_dm->dbKraits->intValue(field("Res", n));
    return r;
}

QVector<int> TfKraitPreferences::boardSlots(const std::array<int, 16> &sheet)
{
    QVector<int> out;
    for (int b = 1; b <= 16; ++b)
        if (sheet[size_t(b - 1)] > 0 && sheet[size_t(b - 1)] < 1000)
            out << b;
    return out;
}

void TfKraitPreferences::setSlotTabs(const QVector<int> &slotList)
{
    const QSignalBlocker b(TabControl1);
    while (TabControl1->count() > 0)
        TabControl1->removeTab(0);
    for (int s : slotList)
        TabControl1->addTab(QString::number(s));
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet2), !slotList.isEmpty());
}

QVector<int> TfKraitPreferences::slotTabs() const
{
    QVector<int> s;
    for (int i = 0; i < TabControl1->count(); ++i)
        s << TabControl1->tabText(i).toInt();
    return s;
}

int TfKraitPreferences::currentSlot() const
{
    return TabControl1->currentIndex() < 0 ? 0 : TabControl1->tabText(TabControl1->currentIndex()).toInt();
}

void TfKraitPreferences::postCrate()
{
    if (m_dm->dbKraits->state() == vdb::DbCursor::Edit || m_dm->dbKraits->state() == vdb::DbCursor::Insert)
        m_dm->dbKraits->post();
}

// ---------------------------------------------------------------- showing and closing

void TfKraitPreferences::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    FormShow();
}

void TfKraitPreferences::FormShow()
{
    m_loading = true;
    setWindowTitle(QStringLiteral("Настройки \"") + m_dm->dbKraits->stringValue(QStringLiteral("Name"))
                   + QStringLiteral("\""));
    if (TabControl1->count() > 0 && TabControl1->currentIndex() < 0)
        TabControl1->setCurrentIndex(0);
    loadTrunkBoxes();
    loadSynch();
    reserveEnabling();
    buildCrossGrid();
    showSlot();
    m_loading = false;
}

// Hidden by any path (close, hide(), the program's end) the edits are kept.
void TfKraitPreferences::hideEvent(QHideEvent *e)
{
    QWidget::hideEvent(e);
    if (!e->spontaneous())
        FormClose();
}

void TfKraitPreferences::FormClose()
{
    storeCrossGrid();
    // The crate row's before-post rules recompute the slot-extension markers.
    if (m_dm->dbKraits->recNo() >= 0) {
        m_dm->dbKraits->edit();
        m_dm->dbKraits->post();
    }
    emit closed();
}

void TfKraitPreferences::PageControl1Change(int index)
{
    QString error;
    if (!m_dm->postAll(&error)) {
        msg::error(error, QStringLiteral("Ошибка"), this);
        const QSignalBlocker b(PageControl1);
        PageControl1->setCurrentIndex(m_page);
        return;
    }
    if (m_page == PageControl1->indexOf(DrawGrid1->parentWidget()))
        storeCrossGrid();
    m_page = index;
    m_storage->write(QStringLiteral("PageControl1_ActivePage"), QString::number(index));
    if (PageControl1->widget(index) == DrawGrid1->parentWidget())
        buildCrossGrid();
    else if (PageControl1->widget(index) == TabSheet2)
        showSlot();
}

// ---------------------------------------------------------------- trunk flags

void TfKraitPreferences::loadTrunkBoxes()
{
    const std::array<bool, 5> u = used();
    for (int n = 1; n <= 5; ++n) {
        const bool inUse = u[size_t(n - 1)];
        for (const TrunkColumn &c : kTrunkColumns) {
            auto *box = findChild<QCheckBox *>(field(c.stem, n));
            const QSignalBlocker b(box);
            box->setChecked(m_dm->dbKraits->boolValue(field(c.stem, n)));
            box->setEnabled(inUse);
        }
        auto *combo = findChild<QComboBox *>(field("CtrlChannel", n));
        {
            const QSignalBlocker b(combo);
            combo->clear();
            combo->addItem(QString::number(m_dm->dbKraits->intValue(field("CtrlChannel", n))));
        }
        ctrlUsedChanged(n);
        crc4Changed(n);
    }
}

void TfKraitPreferences::trunkBoxClicked(const QString &stem, int n, bool on)
{
    if (m_loading)
        return;
    if (!m_dm->dbKraits->setValue(stem + QString::number(n), on)) {
        loadTrunkBoxes();
        return;
    }
    if (stem == QLatin1String("CtrlUsed"))
        ctrlUsedChanged(n);
    else if (stem == QLatin1String("CRC4En"))
        crc4Changed(n);
    else if (stem == QLatin1String("Data16ch"))
        data16Changed(n, on);
}

void TfKraitPreferences::ctrlUsedChanged(int n)
{
    const bool on = used()[size_t(n - 1)] && findChild<QCheckBox *>(field("CtrlUsed", n))->isChecked();
    findChild<QComboBox *>(field("CtrlChannel", n))->setEnabled(on);
    // A control-channel error is reported only for a trunk that has a control channel.
    findChild<QCheckBox *>(field("CErr", n))->setEnabled(on);
}

void TfKraitPreferences::crc4Changed(int n)
{
    auto *crc = findChild<QCheckBox *>(field("CRC4En", n));
    findChild<QCheckBox *>(field("CRC4Err", n))->setEnabled(crc->isEnabled() && crc->isChecked());
}

void TfKraitPreferences::data16Changed(int n, bool on)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (on) {
        QSqlDatabase db = m_dm->database();
        const qint64 count = vdb::signallingKitsOnTrunk(db, krait(), n);
        QApplication::restoreOverrideCursor();
        if (count > 0) {
            msg::error(kSignallingText, QStringLiteral("Ошибка"), this);
            m_dm->dbKraits->setValue(field("Data16ch", n), false);
            const QSignalBlocker b(findChild<QCheckBox *>(field("Data16ch", n)));
            findChild<QCheckBox *>(field("Data16ch", n))->setChecked(false);
            return;
        }
        m_dm->dbKraits->setValue(field("SErr", n), false);
        auto *serr = findChild<QCheckBox *>(field("SErr", n));
        const QSignalBlocker b(serr);
        serr->setChecked(false);
        serr->setEnabled(false);
        return;
    }
    QApplication::restoreOverrideCursor();
    if (m_dm->dbKraits->intValue(field("CtrlChannel", n)) == 16) {
        m_dm->dbKraits->setValue(field("CtrlChannel", n), 0);
        auto *combo = findChild<QComboBox *>(field("CtrlChannel", n));
        const QSignalBlocker b(combo);
        combo->clear();
        combo->addItem(QStringLiteral("0"));
    }
    const std::array<bool, 5> u = used();
    for (int k = 1; k <= 5; ++k)
        findChild<QCheckBox *>(field("SErr", k))
            ->setEnabled(u[size_t(k - 1)] && !findChild<QCheckBox *>(field("Data16ch", k))->isChecked());
}

void TfKraitPreferences::fillCtrlChannelList(int n)
{
    auto *combo = findChild<QComboBox *>(field("CtrlChannel", n));
    const QString current = combo->currentText();
    QStringList items{QStringLiteral("0")};
    QSqlDatabase db = m_dm->database();
    const bool data16 = findChild<QCheckBox *>(field("Data16ch", n))->isChecked();
    for (int ch : vdb::freeTrunkChannels(db, krait(), n))
        if (ch != 15 || data16)
            items << QString::number(ch + 1);
    const QSignalBlocker b(combo);
    combo->clear();
    combo->addItems(items);
    combo->setCurrentIndex(qMax(0, items.indexOf(current)));
}

// ---------------------------------------------------------------- synchronisation sources

void TfKraitPreferences::loadSynch()
{
    const QSignalBlocker b(DBGrid1);
    vdb::DbCursor *s = m_dm->dbSynch;
    DBGrid1->setRowCount(s->recordCount());
    for (int r = 0; r < s->recordCount(); ++r) {
        DBGrid1->setItem(r, 0, new QTableWidgetItem(s->value(r, QStringLiteral("OrderLaw")).toString()));
        auto *combo = new QComboBox;
        combo->setObjectName(QStringLiteral("SynchSource%1").arg(r));
        const QSqlDatabase db = m_dm->database();
        const int source = s->value(r, QStringLiteral("Source")).toInt();
        vdb::DbCursor *src = m_dm->dbSyncSource;
        for (int i = 0; i < src->recordCount(); ++i) {
            const int id = src->value(i, QStringLiteral("Source")).toInt();
            combo->addItem(m_dm->syncSourceName(id), id);
        }
        combo->setCurrentIndex(combo->findData(source));
        connect(combo, &QComboBox::activated, this, [this, combo, r](int) {
            vdb::DbCursor *c = m_dm->dbSynch;
            if (c->setRecNo(r) && c->setValue(QStringLiteral("Source"), combo->currentData()))
                c->post();
            loadSynch();
        });
        DBGrid1->setCellWidget(r, 1, combo);
    }
}

void TfKraitPreferences::synchAdd()
{
    vdb::DbCursor *s = m_dm->dbSynch;
    if (!s->insert())
        return;
    int next = 1;
    for (int r = 0; r < s->recordCount(); ++r)
        next = qMax(next, s->value(r, QStringLiteral("OrderLaw")).toInt() + 1);
    s->setValue(QStringLiteral("OrderLaw"), next);
    // The first source not yet in the list.
    vdb::DbCursor *src = m_dm->dbSyncSource;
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
    if (!s->post())
        s->cancel();
    loadSynch();
}

void TfKraitPreferences::synchDelete()
{
    vdb::DbCursor *s = m_dm->dbSynch;
    const int row = DBGrid1->currentRow();
    if (row < 0 || !s->setRecNo(row))
        return;
    s->remove();
    loadSynch();
}

void TfKraitPreferences::synchEdited(int row, int column)
{
    if (column != 0)
        return;
    vdb::DbCursor *s = m_dm->dbSynch;
    bool ok = false;
    const int order = DBGrid1->item(row, 0)->text().toInt(&ok);
    if (ok && s->setRecNo(row) && s->setValue(QStringLiteral("OrderLaw"), order) && !s->post())
        s->cancel();
    loadSynch();
}

// ---------------------------------------------------------------- boards

void TfKraitPreferences::TabControl1Change()
{
    if (m_dm->dbComplects->state() != vdb::DbCursor::Browse)
        m_dm->dbComplects->post();
    showSlot();
}

int TfKraitPreferences::kitRow(int board, int complect) const
{
    vdb::DbCursor *c = m_dm->dbComplects;
    for (int r = 0; r < c->recordCount(); ++r)
        if (c->value(r, QStringLiteral("Board")).toInt() == board
            && c->value(r, QStringLiteral("Complect")).toInt() == complect)
            return r;
    return -1;
}

bool TfKraitPreferences::setKit(int board, int complect, const QString &name, const QVariant &value)
{
    vdb::DbCursor *c = m_dm->dbComplects;
    const int r = kitRow(board, complect);
    if (r < 0 || !c->setRecNo(r))
        return false;
    if (!c->setValue(name, value)) {
        c->cancel();
        return false;
    }
    if (!c->post()) {
        c->cancel();
        return false;
    }
    return true;
}

void TfKraitPreferences::showSlot()
{
    const int b = currentSlot();
    if (b <= 0) {
        m_dm->dbValidTypes->setFilter(QString());
        return;
    }
    const int type = m_dm->dbKraits->intValue(field("Sheet", b));
    m_dm->dbValidTypes->setFilter(QStringLiteral("BoardType=0 or BoardType=?"), {type});
    m_dm->dbValidTypes->refresh();
    DBCheckBox1->setVisible(type != 11);
    postCrate();
    {
        const QSignalBlocker bl(DBCheckBox1);
        DBCheckBox1->setChecked(m_dm->dbKraits->boolValue(field("Filter", b)));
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
            const int r = kitRow(b, 1);
            ChannelCount6->addItem(r < 0 ? QString()
                                         : m_dm->dbComplects->value(r, QStringLiteral("ChannelCount")).toString());
        }
        break;
    case 11:
        BoardPages->setCurrentIndex(4);
        PortTabsChange();
        return;
    default:
        BoardPages->setCurrentIndex(0);
        break;
    }
    loadKitGrid();
}

void TfKraitPreferences::loadKitGrid()
{
    const int b = currentSlot();
    const int type = m_dm->dbKraits->intValue(field("Sheet", b));
    vdb::DbCursor *c = m_dm->dbComplects;
    const int limit = type == 10 ? 4 : m_dm->dbKraits->intValue(field("Capacity", b));
    QTableWidget *grid = type == 9 ? DBGrid9 : type == 10 ? DBGrid10 : DBGridOther;
    if (type == 6)
        return;
    const QSignalBlocker bl(grid);
    grid->clearContents();
    grid->setRowCount(0);
    for (int kit = 1; kit <= qMin(limit, 8); ++kit) {
        const int r = kitRow(b, kit);
        if (r < 0)
            continue;
        const int row = grid->rowCount();
        grid->insertRow(row);
        auto *num = new QTableWidgetItem(QString::number(kit));
        num->setFlags(num->flags() & ~Qt::ItemIsEditable);
        num->setData(Qt::UserRole, kit);
        grid->setItem(row, 0, num);
        auto errOut = [&](int col) {
            auto *it = new QTableWidgetItem;
            it->setFlags((it->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
            it->setCheckState(c->value(r, QStringLiteral("ErrOut")).toBool() ? Qt::Checked : Qt::Unchecked);
            grid->setItem(row, col, it);
        };
        if (type == 9) {
            errOut(1);
        } else if (type == 10) {
            auto *speed = new QComboBox;
            speed->setObjectName(QStringLiteral("BaudRate%1").arg(kit));
            for (const auto &[id, name] : m_dm->baudRates())
                speed->addItem(name, id);
            speed->setCurrentIndex(speed->findData(c->value(r, QStringLiteral("Type")).toInt()));
            connect(speed, &QComboBox::activated, this,
                    [this, speed, b, kit](int) { setKit(b, kit, QStringLiteral("Type"), speed->currentData()); });
            grid->setCellWidget(row, 1, speed);
            errOut(2);
        } else {
            auto level = [&](int col, const char *name, int from, int to) {
                auto *combo = new QComboBox;
                combo->setObjectName(QStringLiteral("%1%2").arg(QLatin1String(name)).arg(kit));
                for (int i = from; i <= to; ++i)
                    combo->addItem(QString::number(i), i);
                combo->setCurrentIndex(combo->findData(c->value(r, QLatin1String(name)).toInt()));
                const QString f = QLatin1String(name);
                connect(combo, &QComboBox::activated, this, [this, combo, b, kit, f](int) {
                    setKit(b, kit, f, combo->currentData());
                    loadKitGrid();
                });
                grid->setCellWidget(row, col, combo);
            };
            // The level ranges the kit rules accept: A/D -7..0, D/A 0..7.
            level(1, "ADStrength", -7, 0);
            level(2, "DAStrength", 0, 7);
            auto *kind = new QComboBox;
            kind->setObjectName(QStringLiteral("TypeName%1").arg(kit));
            vdb::DbCursor *valid = m_dm->dbValidTypes;
            for (int i = 0; i < valid->recordCount(); ++i) {
                const int t = valid->value(i, QStringLiteral("ComplType")).toInt();
                kind->addItem(m_dm->complShortName(t), t);
            }
            kind->setCurrentIndex(kind->findData(c->value(r, QStringLiteral("Type")).toInt()));
            connect(kind, &QComboBox::activated, this, [this, kind, b, kit](int) {
                setKit(b, kit, QStringLiteral("Type"), kind->currentData());
                loadKitGrid();
            });
            grid->setCellWidget(row, 3, kind);
            auto *full = new QTableWidgetItem(c->value(r, QStringLiteral("FullTypeName")).toString());
            full->setFlags(full->flags() & ~Qt::ItemIsEditable);
            grid->setItem(row, 4, full);
        }
    }
}

void TfKraitPreferences::kitGridEdited(int row, int column)
{
    auto *grid = qobject_cast<QTableWidget *>(sender());
    if (!grid || (grid != DBGrid9 && grid != DBGrid10) || column != grid->columnCount() - 1)
        return;
    const int kit = grid->item(row, 0)->data(Qt::UserRole).toInt();
    const bool on = grid->item(row, column)->checkState() == Qt::Checked;
    if (!setKit(currentSlot(), kit, QStringLiteral("ErrOut"), on))
        loadKitGrid();
}

void TfKraitPreferences::fillChannelCount6()
{
    const int b = currentSlot();
    const int cap = config::wideBoardCapacity(6, b, sheets(), parents());
    const QString current = ChannelCount6->currentText();
    const QSignalBlocker bl(ChannelCount6);
    ChannelCount6->clear();
    for (int i = 1; i <= cap; ++i)
        ChannelCount6->addItem(QString::number(i));
    ChannelCount6->setCurrentIndex(qMax(0, current.toInt() - 1));
}

// ---------------------------------------------------------------- two-port boards

void TfKraitPreferences::PortTabsChange()
{
    if (m_dm->dbComplects->state() != vdb::DbCursor::Browse)
        m_dm->dbComplects->post();
    auto *count = PortPanel->findChild<QComboBox *>(QStringLiteral("ChannelCount"));
    QStringList items{QStringLiteral("---")};
    for (int i = 1; i <= 31; ++i)
        items << QString::number(i);
    fillCombo(count, items, {});
    loadPort();
}

void TfKraitPreferences::loadPort()
{
    const int b = currentSlot();
    const int p = PortTabs->currentIndex() + 1;
    const int r = kitRow(b, p);
    vdb::DbCursor *c = m_dm->dbComplects;
    PortPanel->setEnabled(r >= 0);
    auto value = [&](const QString &f) { return r < 0 ? QVariant() : c->value(r, f); };
    for (QComboBox *combo : PortPanel->findChildren<QComboBox *>()) {
        QString f = combo->objectName();
        if (f.startsWith(QLatin1String("CSTMode")))
            f = QStringLiteral("CSTMode");
        QVariant v = value(f);
        if (f == QLatin1String("Mode"))
            v = int(v.toBool());
        if (f == QLatin1String("BitCount") && v.toInt() == 0)
            v = QVariant();
        selectValue(combo, v);
    }
    for (QCheckBox *box : PortPanel->findChildren<QCheckBox *>()) {
        const QSignalBlocker bl(box);
        box->setChecked(value(box->objectName()).toBool());
    }
    const bool sync = value(QStringLiteral("Mode")).toBool();
    GroupBoxSync->setVisible(sync);
    GroupBoxAsync->setVisible(!sync);
    portEnabling();
}

void TfKraitPreferences::portEnabling()
{
    auto combo = [this](const char *name) { return PortPanel->findChild<QComboBox *>(QLatin1String(name)); };
    auto box = [this](const char *name) { return PortPanel->findChild<QCheckBox *>(QLatin1String(name)); };
    const bool active = combo("ChannelCount")->currentIndex() > 0;
    auto *form = qobject_cast<QFormLayout *>(PortPanel->layout());
    for (QWidget *w : PortPanel->findChildren<QWidget *>()) {
        if (w == combo("ChannelCount") || w == GroupBoxSync || w == GroupBoxAsync)
            continue;
        if (form && form->labelForField(combo("ChannelCount")) == w)
            continue;
        w->setEnabled(active);
    }
    const bool hardware = combo("StreamCtrl")->currentData().toInt() == 2;
    combo("CSTModeAsync")->setEnabled(active && !hardware);
    if (auto *f = qobject_cast<QFormLayout *>(GroupBoxAsync->layout()))
        if (QWidget *l = f->labelForField(combo("CSTModeAsync")))
            l->setEnabled(active && !hardware);
    const bool bySignals = combo("LoopMode")->currentData().toInt() == 1;
    box("LoopRL")->setEnabled(active && bySignals);
    box("LoopLL")->setEnabled(active && bySignals);
}

void TfKraitPreferences::portFieldChanged(const QString &name, const QVariant &v)
{
    const int b = currentSlot();
    const int p = PortTabs->currentIndex() + 1;
    if (!setKit(b, p, name, v)) {
        loadPort();
        return;
    }
    if (name == QLatin1String("Mode")) {
        GroupBoxSync->setVisible(v.toBool());
        GroupBoxAsync->setVisible(!v.toBool());
    }
    portEnabling();
}

void TfKraitPreferences::fillPortChannelCount()
{
    auto *count = PortPanel->findChild<QComboBox *>(QStringLiteral("ChannelCount"));
    const int b = currentSlot();
    const int p = PortTabs->currentIndex() + 1;
    const QString current = count->currentText();
    if (m_dm->deviceInMatrix(krait(), b - 1)) {
        if (!msg::askNo(kMatrixText, QStringLiteral("Изменение"), this)) {
            const QSignalBlocker bl(count);
            const QVariant v = count->currentData();
            count->clear();
            count->addItem(current, v);
            return;
        }
        const QString err = m_dm->releaseDevice(krait(), b - 1);
        if (!err.isEmpty())
            msg::error(err, QStringLiteral("Ошибка"), this);
    }
    const int cap = config::wideBoardCapacity(11, b, sheets(), parents());
    QSqlDatabase db = m_dm->database();
    const int other = vdb::kitChannelCount(db, krait(), b, p == 1 ? 2 : 1);
    const QStringList items = config::portChannelItems(cap, other);
    fillCombo(count, items, {});
    const QSignalBlocker bl(count);
    count->setCurrentIndex(qMax(0, items.indexOf(current)));
}

// ---------------------------------------------------------------- reservation

void TfKraitPreferences::reserveEnabling()
{
    const std::array<bool, 5> u = used();
    const std::array<int, 5> res = reserves();
    for (int n = 1; n <= 5; ++n) {
        auto *c = findChild<QComboBox *>(field("Res", n));
        {
            const QSignalBlocker b(c);
            c->clear();
            const int r = res[size_t(n - 1)];
            c->addItem(r > 0 ? QString::number(r) : QStringLiteral("---"), r > 0 ? r : 0);
        }
        c->setEnabled(u[size_t(n - 1)] && !config::trunkIsReserve(n, res));
    }
}

void TfKraitPreferences::fillReserveList(int n)
{
    std::array<bool, 5> inMatrix{};
    for (int r = 1; r <= 5; ++r)
        inMatrix[size_t(r - 1)] = m_dm->deviceInMatrix(krait(), 15 + r);
    const std::array<int, 5> res = reserves();
    auto *c = findChild<QComboBox *>(field("Res", n));
    const QSignalBlocker b(c);
    c->clear();
    for (int r : config::reserveChoices(n, used(), res, inMatrix))
        c->addItem(r > 0 ? QString::number(r) : QStringLiteral("---"), r);
    c->setCurrentIndex(qMax(0, c->findData(qMax(0, res[size_t(n - 1)]))));
}

void TfKraitPreferences::reserveChanged(int n)
{
    auto *c = findChild<QComboBox *>(field("Res", n));
    m_dm->dbKraits->setValue(field("Res", n), c->currentData().toInt());
    postCrate();
    reserveEnabling();
}

// ---------------------------------------------------------------- timeslot-0 cross-connect

void TfKraitPreferences::buildCrossGrid()
{
    disconnect(DrawGrid1, &QTableWidget::cellChanged, this, &TfKraitPreferences::crossCellChanged);
    const std::array<bool, 5> u = used();
    std::array<int, 5> comm{};
    for (int n = 1; n <= 5; ++n)
        comm[size_t(n - 1)] = m_dm->dbKraits->intValue(field("Comm", n));
    m_cross = config::crossGridFromComm(comm, u);
    DrawGrid1->clearContents();
    auto readOnly = [](const QString &text) {
        auto *it = new QTableWidgetItem(text);
        it->setFlags(Qt::ItemIsEnabled);
        it->setTextAlignment(Qt::AlignCenter);
        return it;
    };
    DrawGrid1->setItem(0, 0, readOnly(QString()));
    for (int i = 1; i <= 5; ++i) {
        const QString head = u[size_t(i - 1)] ? QString::number(i) : QStringLiteral("-");
        DrawGrid1->setItem(0, i, readOnly(head));
        DrawGrid1->setItem(i, 0, readOnly(head));
    }
    for (int n = 1; n <= 5; ++n)
        for (int m = 1; m <= 5; ++m) {
            if (n == m || !u[size_t(n - 1)] || !u[size_t(m - 1)]) {
                DrawGrid1->setItem(m, n, readOnly(QString()));
                continue;
            }
            auto *it = new QTableWidgetItem;
            it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            it->setCheckState(m_cross[size_t(n - 1)][size_t(m - 1)] ? Qt::Checked : Qt::Unchecked);
            DrawGrid1->setItem(m, n, it);
        }
    connect(DrawGrid1, &QTableWidget::cellChanged, this, &TfKraitPreferences::crossCellChanged);
}

void TfKraitPreferences::crossCellChanged(int row, int column)
{
    QTableWidgetItem *it = DrawGrid1->item(row, column);
    if (!it || !(it->flags() & Qt::ItemIsUserCheckable))
        return;
    config::crossGridToggle(m_cross, column, row, it->checkState() == Qt::Checked);
    const QSignalBlocker b(DrawGrid1);
    for (int n = 1; n <= 5; ++n)
        for (int m = 1; m <= 5; ++m)
            if (QTableWidgetItem *c = DrawGrid1->item(m, n); c && (c->flags() & Qt::ItemIsUserCheckable))
                c->setCheckState(m_cross[size_t(n - 1)][size_t(m - 1)] ? Qt::Checked : Qt::Unchecked);
}

bool TfKraitPreferences::eventFilter(QObject *o, QEvent *e)
{
    if (o == DrawGrid1 && e->type() == QEvent::FocusOut)
        DrawGrid1Exit();
    return QWidget::eventFilter(o, e);
}

void TfKraitPreferences::DrawGrid1Exit()
{
    storeCrossGrid();
}

void TfKraitPreferences::storeCrossGrid()
{
    if (m_dm->dbKraits->recNo() < 0)
        return;
    postCrate();
    const int k = krait();
    QSqlDatabase db = m_dm->database();
    const QString err = vdb::storeComm(db, k, config::commFromCrossGrid(m_cross));
    if (!err.isEmpty())
        msg::error(err, QStringLiteral("Ошибка"), this);
    m_dm->dbKraits->refresh();
}

// ---------------------------------------------------------------- writing into the crate

void TfKraitPreferences::Button1Click()
{
    postCrate();
    if (m_dm->dbComplects->state() != vdb::DbCursor::Browse)
        m_dm->dbComplects->post();
    m_lastImage.clear();
    if (!msg::askNo(QStringLiteral("Записать настройки в аппаратуру?"), QStringLiteral("Запись"), this))
        return;
    storeCrossGrid();
    vdb::CrateSettingsRows rows;
    QSqlDatabase db = m_dm->database();
    const QString err = vdb::loadCrateSettings(db, krait(), &rows);
    if (!err.isEmpty()) {
        msg::error(err, QStringLiteral("Ошибка"), this);
        return;
    }
    m_lastImage = config::buildSettingsImage(rows);
    ProgressBar1->setRange(0, 2);
    ProgressBar1->setValue(0);
    if (m_link.connected())
        devicelink::postTransfer(m_link, this,
                                 devicelink::Request::transfer(rows.krait.serNo, devicelink::TransferKind::Settings, 0,
                                                               m_lastImage));
}

void TfKraitPreferences::attach(const devicelink::WindowLink &link)
{
    devicelink::attachTransferWindow(this, m_link, link);
}

void TfKraitPreferences::transferEnabled(devicelink::TransferKind kind, bool enabled)
{
    if (kind == devicelink::TransferKind::Settings)
        setEnabled(enabled);
}

void TfKraitPreferences::transferProgress(devicelink::TransferKind kind, const devicelink::Progress &progress)
{
    if (kind != devicelink::TransferKind::Settings)
        return;
    ProgressBar1->setRange(0, qMax(1, progress.maximum));
    ProgressBar1->setValue(progress.position);
}

void TfKraitPreferences::transferFinished(devicelink::TransferKind kind, devicelink::TransferOutcome outcome)
{
    if (kind != devicelink::TransferKind::Settings)
        return;
    ProgressBar1->setValue(0);
    // The device link has marked the crate's settings as written: show it.
    if (outcome == devicelink::TransferOutcome::Done && m_dm->dbKraits->state() == vdb::DbCursor::Browse)
        m_dm->dbKraits->refresh();
}
