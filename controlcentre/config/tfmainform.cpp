/*
 * Lists the crates of the current net in an editable grid bound to the data module's crates
 * cursor, and opens the other crate windows from its menus. KraitGridModel sits between the cursor
 * and the view: it shows Monitor as "ДА"/"НЕТ", turns Fld1 and Fld2 into colour swatches, and
 * records in m_typedSinceInsert whether the operator really changed a cell. KraitGridDelegate
 * paints those swatches and edits Monitor with a combo. The window posts the current row, or
 * cancels an untouched new one, on Enter, on focus loss, on close and before any action that needs
 * a stored crate. The other windows are passed in through setters, and each setter refreshes which
 * menu items are enabled.
 */
#include "config/tfmainform.h"
#include "config/tfkraitboards.h"

#include "common/busyinput.h"
#include "common/formstorage.h"
#include "common/messages.h"
#include "common/windowaids.h"
#include "database/kraitarchive.h"
#include "database/tdm.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFocusEvent>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace msg = common::msg;

namespace {

// When set, this is used instead of the file dialog for both export and import. It is called with
// the window and true to save or false to open, and an empty path cancels.
TfMainForm::FileChooser g_chooser;

const QString kYes = QStringLiteral("ДА");
const QString kNo = QStringLiteral("НЕТ");

// Case-insensitive match of a column name against a field name; every column test in this file
// goes through it.
bool isField(const QString &column, const char *name)
{
    return column.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// Default widths of the grid's columns (0 = the view's default); the narrow ones are
// widened where the grid's font would cut their longest value short.
int defaultWidth(const QString &column, const QFontMetrics &fm)
{
    auto atLeast = [&fm](int w, const char *longest) {
        return qMax(w, fm.horizontalAdvance(QLatin1String(longest)) + 12);
    };
    // Fld1 and Fld2 are the swatch columns, which carry no text.
    if (isField(column, "Fld1") || isField(column, "Fld2"))
        return 18;
    if (isField(column, "Name"))
        return 332;
    if (isField(column, "SerNo"))
        return atLeast(52, "000000");
    if (isField(column, "IP"))
        return atLeast(92, "255.255.255.255");
    if (isField(column, "Port"))
        return atLeast(47, "65535");
    // Any other column keeps the view's width, because restoreColumns skips a 0.
    return 0;
}

}   // namespace

// The crates cursor as the grid shows it: "ДА"/"НЕТ" for Monitor, the two swatches'
// colours, and a note of every cell the operator typed into (an untouched new row is
// dropped when the grid loses focus).
class KraitGridModel : public QIdentityProxyModel
{
public:
    KraitGridModel(TfMainForm *form, QObject *parent) : QIdentityProxyModel(parent), m_form(form) {}

    // The cursor's removal and reset signals bracket each change with m_changing, and setData
    // refuses commits while it is set.
    void setSourceModel(QAbstractItemModel *source) override
    {
        // A cell editor closed while its row goes away (a new row cancelled, rows re-read)
        // commits into a row that is no longer there: such commits are dropped. Connected
        // before the proxy's own handlers, which close the editors.
        connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] { m_changing = true; });
        connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_changing = true; });
        QIdentityProxyModel::setSourceModel(source);
        // These two are connected after the proxy's own handlers, so the flag clears only once the
        // proxy has dropped the rows and their editors are gone.
        connect(source, &QAbstractItemModel::rowsRemoved, this, [this] { m_changing = false; });
        connect(source, &QAbstractItemModel::modelReset, this, [this] { m_changing = false; });
    }

    // What a swatch says, in the words of the preferences' legend.
    static QString swatchMeaning(const QString &field, int colour)
    {
        // Fld2 has two states (2 written, anything else not written). Every other field uses the
        // three-entry matrix table, with the colour clamped to 0..2.
        if (isField(field, "Fld2"))
            return colour == 2 ? QStringLiteral("Настройки записаны в аппаратуру")
                               : QStringLiteral("Настройки не записаны в аппаратуру");
        static const char *const matrix[3] = {"Матрица не создана; тракты не назначены",
                                              "Матрица создана, но не прописана; тракты назначены",
                                              "Матрица создана и прописана"};
        return QString::fromUtf8(matrix[qBound(0, colour, 2)]);
    }

    // Returns a swatch cell's colour index, or -1 for any non-swatch column or when the source is
    // not a DbCursor. Fld1 maps MatrixState 1 to 1, 2 to 2 and anything else, such as 5, to 0.
    // Fld2 maps PreferencesState true to 2 and false to 1, so it never uses index 0.
    int swatch(const QModelIndex &index) const
    {
        const QString f = TfMainForm::gridColumns().value(index.column());
        auto *c = qobject_cast<vdb::DbCursor *>(sourceModel());
        if (!c)
            return -1;
        if (isField(f, "Fld1")) {
            const int state = c->value(index.row(), QStringLiteral("MatrixState")).toInt();
            return state == 1 ? 1 : state == 2 ? 2 : 0;
        }
        if (isField(f, "Fld2"))
            return c->value(index.row(), QStringLiteral("PreferencesState")).toBool() ? 2 : 1;
        return -1;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const QString f = TfMainForm::gridColumns().value(index.column());
        // Monitor is read as a bool and returned as text in both display and edit roles, so the
        // combo can select the item by its text.
        if (isField(f, "Monitor")) {
            if (role == Qt::DisplayRole || role == Qt::EditRole)
                return QIdentityProxyModel::data(index, Qt::EditRole).toBool() ? kYes : kNo;
            if (role == Qt::TextAlignmentRole)
                return int(Qt::AlignCenter);
        }
        // Swatch cells get the same colour for background and foreground and no text. Their
        // tooltip comes from swatchMeaning, and the delegate fills the cell from the background
        // role.
        const int s = swatch(index);
        if (s >= 0) {
            if (role == Qt::BackgroundRole || role == Qt::ForegroundRole)
                return m_form->stateColor(s);
            if (role == Qt::ToolTipRole)
                return swatchMeaning(f, s);
            if (role == Qt::DisplayRole)
                return QString();
        }
        return QIdentityProxyModel::data(index, role);
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        // Commits that arrive while rows are being removed or reset are refused.
        if (m_changing)
            return false;
        // A cell editor closed without a change (an empty name on a new row) changes nothing.
        if (role == Qt::EditRole && value.toString() == data(index, Qt::EditRole).toString())
            return true;
        // The flag is set only after a real change. An editor opened on a new row and closed
        // untouched leaves the row cancellable by postKrait, gridLostFocus, closeEvent and
        // importFrom. Because the test compares with data(), choosing the Monitor text already
        // shown also counts as no change.
        m_form->m_typedSinceInsert = true;
        const QString f = TfMainForm::gridColumns().value(index.column());
        // "ДА" is stored as true; any other text is stored as false.
        if (isField(f, "Monitor") && role == Qt::EditRole)
            return QIdentityProxyModel::setData(index, value.toString() == kYes, role);
        return QIdentityProxyModel::setData(index, value, role);
    }

    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        const QString f = TfMainForm::gridColumns().value(section);
        // Swatch headers carry their meaning only as a tooltip. Their display text is empty so the
        // narrow columns stay blank.
        if (o == Qt::Horizontal && role == Qt::ToolTipRole) {
            if (isField(f, "Fld1"))
                return QStringLiteral("Матрица каналов");
            if (isField(f, "Fld2"))
                return QStringLiteral("Настройки записаны в аппаратуру");
        }
        if (o == Qt::Horizontal && role == Qt::DisplayRole && (isField(f, "Fld1") || isField(f, "Fld2")))
            return QString();
        return QIdentityProxyModel::headerData(section, o, role);
    }

private:
    TfMainForm *m_form;
    bool m_changing = false;
};

namespace {

// Swatch cells are painted as solid colour, also in the selected row; Monitor is edited
// with a list of "ДА" and "НЕТ".
class KraitGridDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QString f = TfMainForm::gridColumns().value(index.column());
        // Swatch cells are filled with their background colour and nothing else, with no selection
        // highlight, text or focus frame, because the method returns before the default painting.
        if (isField(f, "Fld1") || isField(f, "Fld2")) {
            p->fillRect(option.rect, index.data(Qt::BackgroundRole).value<QColor>());
            return;
        }
        QStyledItemDelegate::paint(p, option, index);
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Monitor gets a combo holding the two values; every other column uses the default editor.
        if (isField(TfMainForm::gridColumns().value(index.column()), "Monitor")) {
            auto *box = new QComboBox(parent);
            box->setObjectName(QStringLiteral("MonitorList"));
            box->addItems({kYes, kNo});
            return box;
        }
        return QStyledItemDelegate::createEditor(parent, option, index);
    }

    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        // In this grid only Monitor gets a combo, so a combo editor selects the cell's current
        // "ДА"/"НЕТ" text.
        if (auto *box = qobject_cast<QComboBox *>(editor)) {
            box->setCurrentText(index.data(Qt::EditRole).toString());
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        if (auto *box = qobject_cast<QComboBox *>(editor)) {
            // The text goes back through the proxy's setData, which turns it into a bool.
            model->setData(index, box->currentText(), Qt::EditRole);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }
};

}   // namespace

// Builds the menus, the grid and the progress bar, then restores the saved placement. With a data
// module, it binds the crates cursor to the grid through the proxy and keeps the cursor's record
// and the grid's current row in step in both directions. It ends with updateMenu, so the items are
// enabled correctly even without a data module, when only Reserve can be on.
TfMainForm::TfMainForm(Tdm *dm, QWidget *parent) : QMainWindow(parent), m_dm(dm)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Крейты сети"));

    // Menu.
    FileMenu = menuBar()->addMenu(QStringLiteral("Файл"));
    FileMenu->setObjectName(QStringLiteral("FileMenu"));
    ImportItem = FileMenu->addAction(QStringLiteral("Импорт"));
    ImportItem->setObjectName(QStringLiteral("ImportItem"));
    ExportItem = FileMenu->addAction(QStringLiteral("Экспорт"));
    ExportItem->setObjectName(QStringLiteral("ExportItem"));
    SettingsMenu = menuBar()->addMenu(QStringLiteral("Настройки"));
    SettingsMenu->setObjectName(QStringLiteral("SettingsMenu"));
    ConfigItem = SettingsMenu->addAction(QStringLiteral("Конфигурация устройства"));
    ConfigItem->setObjectName(QStringLiteral("ConfigItem"));
    EthernetItem = SettingsMenu->addAction(QStringLiteral("Ethernet настройки устройства"));
    EthernetItem->setObjectName(QStringLiteral("EthernetItem"));
    // The separator and the read-back item stay hidden until setReadConfigWindow provides a
    // window.
    ReadSeparator = SettingsMenu->addSeparator();
    ReadSeparator->setVisible(false);
    ReadConfigItem = SettingsMenu->addAction(QStringLiteral("Считать конфигурацию из аппаратуры"));
    ReadConfigItem->setObjectName(QStringLiteral("ReadConfigItem"));
    ReadConfigItem->setVisible(false);
    UtilitiesMenu = menuBar()->addMenu(QStringLiteral("Утилиты"));
    UtilitiesMenu->setObjectName(QStringLiteral("UtilitiesMenu"));
    LoopbackItem = UtilitiesMenu->addAction(QStringLiteral("Установка/снятие шлейфа"));
    LoopbackItem->setObjectName(QStringLiteral("LoopbackItem"));
    StatesItem = UtilitiesMenu->addAction(QStringLiteral("Контроль трактов"));
    StatesItem->setObjectName(QStringLiteral("StatesItem"));
    ReserveItem = UtilitiesMenu->addAction(QStringLiteral("Контроль резервирования"));
    ReserveItem->setObjectName(QStringLiteral("ReserveItem"));
    connect(ImportItem, &QAction::triggered, this, &TfMainForm::ImportClick);
    connect(ExportItem, &QAction::triggered, this, &TfMainForm::ExportClick);
    connect(ConfigItem, &QAction::triggered, this, &TfMainForm::ConfigClick);
    connect(EthernetItem, &QAction::triggered, this, &TfMainForm::EthernetClick);
    connect(ReadConfigItem, &QAction::triggered, this, &TfMainForm::ReadConfigClick);
    connect(LoopbackItem, &QAction::triggered, this, &TfMainForm::LoopbackClick);
    connect(StatesItem, &QAction::triggered, this, &TfMainForm::StatesClick);
    connect(ReserveItem, &QAction::triggered, this, &TfMainForm::ReserveClick);

    // Grid.
    auto *central = new QWidget(this);
    RxDBGrid1 = new QTableView(central);
    RxDBGrid1->setObjectName(QStringLiteral("RxDBGrid1"));
    RxDBGrid1->setSelectionBehavior(QAbstractItemView::SelectItems);
    RxDBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    // Editing starts on typing, F2 or a click on an already selected cell. A double click is left
    // to RxDBGrid1DblClick, which opens the boards.
    RxDBGrid1->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed
                               | QAbstractItemView::SelectedClicked);
    RxDBGrid1->setShowGrid(true);
    // The row height is the font height plus 6 pixels; the vertical header only marks the current
    // row, so it is kept narrow.
    RxDBGrid1->verticalHeader()->setDefaultSectionSize(RxDBGrid1->fontMetrics().height() + 6);
    RxDBGrid1->verticalHeader()->setFixedWidth(12);
    RxDBGrid1->horizontalHeader()->setSectionsMovable(false);
    RxDBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    RxDBGrid1->setItemDelegate(new KraitGridDelegate(RxDBGrid1));
    // A right click shows the grid's own actions, that is, add and delete.
    RxDBGrid1->setContextMenuPolicy(Qt::ActionsContextMenu);
    // The filter receives the grid's key presses and focus losses (see eventFilter).
    RxDBGrid1->installEventFilter(this);
    auto *addAction = new QAction(QStringLiteral("Добавить устройство"), RxDBGrid1);
    addAction->setObjectName(QStringLiteral("AddKrait"));
    // With WidgetShortcut, Insert and Ctrl+Delete act only while the grid itself has focus, not
    // while a cell editor has it.
    addAction->setShortcut(QKeySequence(Qt::Key_Insert));
    addAction->setShortcutContext(Qt::WidgetShortcut);
    connect(addAction, &QAction::triggered, this, &TfMainForm::addKrait);
    auto *delAction = new QAction(QStringLiteral("Удалить устройство"), RxDBGrid1);
    delAction->setObjectName(QStringLiteral("DeleteKrait"));
    delAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    delAction->setShortcutContext(Qt::WidgetShortcut);
    connect(delAction, &QAction::triggered, this, &TfMainForm::deleteKrait);
    RxDBGrid1->addActions({addAction, delAction});
    connect(RxDBGrid1, &QTableView::doubleClicked, this, &TfMainForm::RxDBGrid1DblClick);

    ProgressBar1 = new QProgressBar(central);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setFixedHeight(6);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(RxDBGrid1, 1);
    layout->addWidget(ProgressBar1);
    setCentralWidget(central);

    // Size constraints scale from 96 dots per inch to the screen's.
    const double scale = logicalDpiX() / 96.0;
    setMinimumSize(QSize(int(420 * scale), int(160 * scale)));
    resize(QSize(int(900 * scale), int(300 * scale)));
    // The window is centred on the primary screen first; restorePlacement may then replace that
    // position and size with the saved ones.
    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());

    m_storage = std::make_unique<common::FormStorage>(this, QStringLiteral("MainForm"));
    m_storage->restorePlacement(common::FormStorage::PositionAndSize);

    if (m_dm) {
        vdb::DbCursor *k = m_dm->dbKraits;
        // The cursor's columns follow gridColumns, so column indices in the proxy and the delegate
        // map to these field names.
        k->setColumns(gridColumns());
        k->setTitle(QStringLiteral("Name"), QStringLiteral("Название устройства"));
        k->setTitle(QStringLiteral("SerNo"), QStringLiteral("Зав.№"));
        k->setTitle(QStringLiteral("IP"), QStringLiteral("IP адрес"));
        k->setTitle(QStringLiteral("Port"), QStringLiteral("Порт"));
        k->setTitle(QStringLiteral("Gate"), QStringLiteral("Шлюз"));
        k->setTitle(QStringLiteral("Monitor"), QStringLiteral("Мониторинг"));
        auto *model = new KraitGridModel(this, this);
        model->setSourceModel(k);
        RxDBGrid1->setModel(model);
        common::keepKeyboardInView(RxDBGrid1);
        // Enter in a cell editor stores the row, complete or not (Tab only moves on).
        connect(RxDBGrid1->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
                [this](QWidget *, QAbstractItemDelegate::EndEditHint hint) {
                    // SubmitModelCache is the hint an editor closed by Enter gives; Tab gives a
                    // move hint and leaves the row in edit.
                    if (hint == QAbstractItemDelegate::SubmitModelCache
                        && m_dm->dbKraits->state() != vdb::DbCursor::Browse)
                        postKrait();
                });
        // Widths are applied once the model gives the view its columns.
        restoreColumns();
        // Moving the grid's current row moves the cursor. setRecNo fails when the row being left
        // cannot be stored, and the move back is queued because the view has not finished its own
        // change.
        connect(RxDBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this](const QModelIndex &cur) {
                    if (!cur.isValid() || cur.row() == m_dm->dbKraits->recNo())
                        return;
                    if (!m_dm->dbKraits->setRecNo(cur.row())) {
                        // The row left could not be written: the grid goes back to it
                        // (once the view is through with its move).
                        QMetaObject::invokeMethod(
                            this,
                            [this, col = cur.column()] {
                                const int row = m_dm->dbKraits->recNo();
                                if (row >= 0 && RxDBGrid1->currentIndex().row() != row)
                                    RxDBGrid1->setCurrentIndex(RxDBGrid1->model()->index(row, col));
                            },
                            Qt::QueuedConnection);
                    }
                });
        // The other direction: when the cursor moves (locate, insert, re-read), the grid follows,
        // keeping its column or using column 0. The row test keeps this from looping with the
        // handler above, which returns when the rows already match.
        connect(k, &vdb::DbCursor::currentChanged, this, [this] {
            const int row = m_dm->dbKraits->recNo();
            if (row >= 0 && RxDBGrid1->currentIndex().row() != row) {
                const int col = qMax(0, RxDBGrid1->currentIndex().column());
                RxDBGrid1->setCurrentIndex(RxDBGrid1->model()->index(row, col));
            }
        });
        // The enabled items depend on the record count, the insert state and the current SerNo, so
        // any of these signals refreshes them.
        connect(m_dm, &Tdm::kraitsChanged, this, &TfMainForm::updateMenu);
        connect(k, &QAbstractItemModel::dataChanged, this, &TfMainForm::updateMenu);
        connect(k, &vdb::DbCursor::stateChanged, this, &TfMainForm::updateMenu);
        // Crates are deleted only from this window.
        m_dm->crateListVisible = [this] { return isVisible(); };
    }
    updateMenu();
}

TfMainForm::~TfMainForm()
{
    // Column widths are saved only when a model was set, which happens only with a data module.
    if (m_dm && m_dm->dbKraits) {
        if (RxDBGrid1->model())
            saveColumns();
        m_dm->crateListVisible = nullptr;
    }
    m_storage->savePlacement();
}

void TfMainForm::setFileChooser(FileChooser chooser)
{
    // One chooser serves every window, because it is held in a file-level variable.
    g_chooser = std::move(chooser);
}

QStringList TfMainForm::gridColumns()
{
    // This order fixes the column indices used by the proxy, the delegate and the stored widths.
    return {QStringLiteral("Fld1"), QStringLiteral("Fld2"), QStringLiteral("Name"), QStringLiteral("SerNo"),
            QStringLiteral("IP"),   QStringLiteral("Port"), QStringLiteral("Gate"), QStringLiteral("Monitor")};
}

void TfMainForm::setStateColors(StateColor colors)
{
    m_colors = std::move(colors);
    // Repainting makes the swatches take the new colours at once.
    RxDBGrid1->viewport()->update();
}

QColor TfMainForm::stateColor(int index) const
{
    // A supplied callback decides the colours for swatch indices 0, 1 and 2.
    if (m_colors)
        return m_colors(index);
    // The preferences' defaults: fuchsia, lime, aqua.
    static const QColor defaults[3] = {QColor(255, 0, 255), QColor(0, 255, 0), QColor(0, 255, 255)};
    return defaults[qBound(0, index, 2)];
}

void TfMainForm::setBoardsWindow(TfKraitBoards *w)
{
    m_boards = w;
    // The boards window's closed signal brings this window back, since RxDBGrid1DblClick hides it.
    if (w)
        connect(w, &TfKraitBoards::closed, this, [this] {
            show();
            raise();
            activateWindow();
            RxDBGrid1->setFocus(Qt::ActiveWindowFocusReason);   // the keyboard is back on the crates
        });
    updateMenu();
}

void TfMainForm::setCurrentStatesWindow(QWidget *w)
{
    m_states = w;
    updateMenu();
}
void TfMainForm::setLoopbackWindow(QWidget *w)
{
    m_loopback = w;
    updateMenu();
}
void TfMainForm::setEthernetWindow(QWidget *w)
{
    m_ethernet = w;
    updateMenu();
}
void TfMainForm::setReadConfigWindow(QWidget *w)
{
    // The read-back item shows once its window is there.
    m_readConfig = w;
    // The separator and the item appear or disappear together with the window.
    ReadSeparator->setVisible(w != nullptr);
    ReadConfigItem->setVisible(w != nullptr);
    updateMenu();
}
void TfMainForm::setReserveWindow(QWidget *w)
{
    m_reserve = w;
    updateMenu();
}

// ---------------------------------------------------------------- columns

void TfMainForm::restoreColumns()
{
    const QStringList cols = gridColumns();
    // Widths are stored comma-separated in column order. They are used only when their count
    // equals the column count. For example, "18,18,332" against 8 columns gives 3, not 8, so every
    // column gets its default. A zero or non-numeric entry in a full list falls back to that
    // column's default alone.
    const QStringList stored = m_storage->read(QStringLiteral("RxDBGrid1_Widths")).split(QLatin1Char(','));
    for (int i = 0; i < cols.size(); ++i) {
        bool ok = false;
        const int w = stored.value(i).toInt(&ok);
        if (ok && w > 0 && stored.size() == cols.size())
            RxDBGrid1->setColumnWidth(i, w);
        else if (defaultWidth(cols.at(i), RxDBGrid1->fontMetrics()) > 0)
            RxDBGrid1->setColumnWidth(i, defaultWidth(cols.at(i), RxDBGrid1->fontMetrics()));
    }
}

void TfMainForm::saveColumns()
{
    QStringList widths;
    // One entry per column in gridColumns order: the format restoreColumns reads.
    for (int i = 0; i < gridColumns().size(); ++i)
        widths << QString::number(RxDBGrid1->columnWidth(i));
    m_storage->write(QStringLiteral("RxDBGrid1_Widths"), widths.join(QLatin1Char(',')));
}

// ---------------------------------------------------------------- show and close

void TfMainForm::showEvent(QShowEvent *e)
{
    QMainWindow::showEvent(e);
    // Spontaneous show events come from the window system, for example on restore from minimised,
    // so only a show made by the program re-reads the data.
    if (!e->spontaneous())
        FormShow();
}

void TfMainForm::FormShow()
{
    if (!m_dm)
        return;
    // All tables are re-read, and the title names the current net.
    m_dm->refreshAll();
    setWindowTitle(QStringLiteral("Крейты сети \"%1\"").arg(m_dm->dbNets->stringValue(QStringLiteral("Name"))));
    // The device link reads the interface choice of the preferences for every frame, so
    // it follows the preferences without a step here.
    emit trayIconWanted(false);
    updateMenu();
}

void TfMainForm::closeEvent(QCloseEvent *e)
{
    if (m_dm) {
        // An untouched new row is dropped first, so postAll does not store a blank crate. If any
        // pending edit is refused, the window stays open.
        if (m_dm->dbKraits->state() == vdb::DbCursor::Insert && !m_typedSinceInsert)
            m_dm->dbKraits->cancel();
        if (!m_dm->postAll()) {
            // The refused row stays in edit with its message shown; nothing is lost.
            e->ignore();
            return;
        }
    }
    saveColumns();
    m_storage->savePlacement();
    e->accept();
    QMainWindow::closeEvent(e);
    // Closed is emitted only after the close has been accepted.
    emit closed();
}

// ---------------------------------------------------------------- menu

bool TfMainForm::hasCrates() const
{
    if (!m_dm)
        return false;
    const vdb::DbCursor *k = m_dm->dbKraits;
    // A row being inserted is not yet a stored crate. For example, one record in Insert state
    // gives 1 - 1 = 0, so there are no crates.
    return k->recordCount() - (k->state() == vdb::DbCursor::Insert ? 1 : 0) > 0;
}

void TfMainForm::updateMenu()
{
    const bool crates = hasCrates();
    // Ethernet and loopback also need a non-blank serial number on the current crate.
    const bool serial = crates && !m_dm->dbKraits->stringValue(QStringLiteral("SerNo")).trimmed().isEmpty();
    ExportItem->setEnabled(crates);
    ConfigItem->setEnabled(crates && m_boards);
    // Ethernet settings are further limited to the serial interface (see overSerialLine).
    EthernetItem->setEnabled(serial && m_ethernet && overSerialLine());
    ReadConfigItem->setEnabled(crates && m_readConfig);
    LoopbackItem->setEnabled(serial && m_loopback);
    StatesItem->setEnabled(crates && m_states);
    // Reserve depends only on its window being there, not on any crate.
    ReserveItem->setEnabled(bool(m_reserve));
}

// Returns whether the current row may be left. An untouched new row is cancelled and counts as
// success, a browsed row needs nothing, and an edited row depends on post().
bool TfMainForm::postKrait()
{
    vdb::DbCursor *k = m_dm->dbKraits;
    if (k->state() == vdb::DbCursor::Insert && !m_typedSinceInsert) {
        k->cancel();
        return true;
    }
    return k->state() == vdb::DbCursor::Browse || k->post();
}

void TfMainForm::openModal(QWidget *w)
{
    if (!w)
        return;
    // The window blocks the rest of the program while open, but show() returns at once; this is
    // not a modal exec.
    w->setWindowModality(Qt::ApplicationModal);
    w->show();
    w->raise();
    w->activateWindow();
}

void TfMainForm::ConfigClick()
{
    RxDBGrid1DblClick();
}

void TfMainForm::RxDBGrid1DblClick()
{
    if (!m_dm || !m_boards || !hasCrates())
        return;
    if (!postKrait())
        return;
    // This window hides while the boards are open; the boards' closed signal, connected in
    // setBoardsWindow, shows it again.
    hide();
    m_boards->show();
    m_boards->raise();
    m_boards->activateWindow();
}

bool TfMainForm::overSerialLine() const
{
    // Without a serialInterface callback, the link counts as serial.
    return !serialInterface || serialInterface();
}

void TfMainForm::EthernetClick()
{
    if (!m_dm || !m_ethernet || !overSerialLine() || !postKrait())
        return;
    // The target is emitted before the window opens, so it receives the current crate's serial
    // number and IP address.
    emit ethernetTarget(m_dm->dbKraits->stringValue(QStringLiteral("SerNo")),
                        m_dm->dbKraits->stringValue(QStringLiteral("IP")));
    openModal(m_ethernet);
}

void TfMainForm::ReadConfigClick()
{
    openModal(m_readConfig);
}

void TfMainForm::LoopbackClick()
{
    if (!m_loopback)
        return;
    // The optional beforeLoopback hook runs first. The loopback window is shown without modality,
    // unlike the windows opened through openModal.
    if (beforeLoopback)
        beforeLoopback();
    m_loopback->show();
    m_loopback->raise();
}

void TfMainForm::StatesClick()
{
    openModal(m_states);
}
void TfMainForm::ReserveClick()
{
    openModal(m_reserve);
}

// ---------------------------------------------------------------- grid

void TfMainForm::addKrait()
{
    // A crate can be added only while the net table holds at least one record.
    if (!m_dm || m_dm->dbNets->recordCount() == 0)
        return;
    // The flag is cleared before the insert, so the new row starts untouched until the proxy's
    // setData sees a real change.
    m_typedSinceInsert = false;
    if (!m_dm->dbKraits->insert())
        return;
    // The new row opens straight into editing its Name cell.
    const int name = int(gridColumns().indexOf(QStringLiteral("Name")));
    const QModelIndex idx = RxDBGrid1->model()->index(m_dm->dbKraits->recNo(), name);
    RxDBGrid1->setCurrentIndex(idx);
    RxDBGrid1->edit(idx);
}

void TfMainForm::deleteKrait()
{
    // The deletion itself is left to the data module, and is done only when records exist.
    if (m_dm && m_dm->dbKraits->recordCount() > 0)
        m_dm->deleteKrait();
}

void TfMainForm::gridLostFocus()
{
    // m_inFocusPost stops a second FocusOut arriving while post() runs from starting another post.
    if (!m_dm || m_inFocusPost)
        return;
    m_inFocusPost = true;
    vdb::DbCursor *k = m_dm->dbKraits;
    if (k->state() == vdb::DbCursor::Insert && !m_typedSinceInsert)
        k->cancel();
    else if (k->state() == vdb::DbCursor::Edit || k->state() == vdb::DbCursor::Insert)
        k->post();
    m_inFocusPost = false;
}

bool TfMainForm::eventFilter(QObject *o, QEvent *e)
{
    // A key an open cell editor passes on (Enter, which the editor's delegate commits on
    // its own) is not the grid's.
    const QWidget *focus = QApplication::focusWidget();
    // fromEditor is true when focus is on a widget inside the grid other than the grid itself,
    // that is, an open cell editor.
    const bool fromEditor = focus && focus != RxDBGrid1 && RxDBGrid1->isAncestorOf(focus);
    if (o == RxDBGrid1 && e->type() == QEvent::KeyPress && m_dm && !fromEditor) {
        auto *key = static_cast<QKeyEvent *>(e);
        vdb::DbCursor *k = m_dm->dbKraits;
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            const QString col = gridColumns().value(RxDBGrid1->currentIndex().column());
            // Delete on IP clears the address only after the operator confirms. A browsed row is
            // put into edit first, and the change marks the row as typed into, so a new row is
            // then kept.
            if (isField(col, "IP") && k->recNo() >= 0
                && msg::askNo(QStringLiteral("Удалить IP-адрес?"), QStringLiteral("Очистить"), this)) {
                if (k->state() == vdb::DbCursor::Browse)
                    k->edit();
                k->setValue(QStringLiteral("IP"), QVariant());
                m_typedSinceInsert = true;
            }
            return true;   // Delete clears nothing in any other column
        }
        // This test comes before the one below, so Enter on an unsaved row stores it instead of
        // opening the boards.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && k->state() != vdb::DbCursor::Browse) {
            k->post();
            return true;
        }
        // Enter on a crate does what a double click does: its boards open.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            RxDBGrid1DblClick();
            return true;
        }
        // Escape drops the row's unsaved edits, or a whole new row.
        if (key->key() == Qt::Key_Escape && k->state() != vdb::DbCursor::Browse) {
            k->cancel();
            return true;
        }
    }
    if (o == RxDBGrid1 && e->type() == QEvent::FocusOut) {
        const Qt::FocusReason r = static_cast<QFocusEvent *>(e)->reason();
        QWidget *now = QApplication::focusWidget();
        // Menus, message boxes and the grid's own cell editors do not count as leaving it.
        const bool toEditor = now && now != RxDBGrid1 && RxDBGrid1->isAncestorOf(now);
        // Switching to another window or opening a popup does not post the row; other focus moves
        // out of the grid, outside its cell editors, do.
        if (r != Qt::PopupFocusReason && r != Qt::ActiveWindowFocusReason && !toEditor)
            gridLostFocus();
    }
    return QMainWindow::eventFilter(o, e);
}

// ---------------------------------------------------------------- export and import

void TfMainForm::ExportClick()
{
    if (!m_dm || !hasCrates() || !postKrait())
        return;
    QString path;
    if (g_chooser) {
        // True asks the chooser for a path to save to.
        path = g_chooser(this, true);
    } else {
        QFileDialog dlg(this, QString(), QString(),
                        QStringLiteral("Файлы конфигурации крейтов (*.krt);;Все файлы (*)"));
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setDefaultSuffix(QStringLiteral("krt"));
        // The default suffix adds ".krt" to a name typed without an extension.
        if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
            path = dlg.selectedFiles().constFirst();
    }
    if (path.isEmpty())
        return;
    exportTo(path);
}

void TfMainForm::exportTo(const QString &path)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString err =
        kraitarchive::exportKrait(m_dm->database(), m_dm->dbKraits->intValue(QStringLiteral("Krait")), path);
    QApplication::restoreOverrideCursor();
    if (!err.isEmpty())
        msg::error(QStringLiteral("Не удалось сохранить конфигурацию."), QStringLiteral("Ошибка"), this);
    else
        msg::info(QStringLiteral("Конфигурация сохранена."), QStringLiteral("Готово"), this);
}

void TfMainForm::ImportClick()
{
    if (!m_dm || m_dm->dbNets->recordCount() == 0)
        return;
    // The bar is cleared before the chooser opens, so a cancelled import leaves it empty.
    ProgressBar1->setValue(0);
    QString path;
    if (g_chooser) {
        path = g_chooser(this, false);
    } else {
        QFileDialog dlg(this, QString(), QString(),
                        QStringLiteral("Файлы конфигурации крейтов (*.krt);;Все файлы (*)"));
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        dlg.setFileMode(QFileDialog::ExistingFile);
        dlg.setDefaultSuffix(QStringLiteral("krt"));
        if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
            path = dlg.selectedFiles().constFirst();
    }
    if (path.isEmpty())
        return;
    importFrom(path);
}

void TfMainForm::importFrom(const QString &path)
{
    // A new row nothing was typed into is dropped, as when the grid loses focus: posting
    // it would leave an empty, nameless crate beside the imported one.
    if (m_dm->dbKraits->state() == vdb::DbCursor::Insert && !m_typedSinceInsert)
        m_dm->dbKraits->cancel();
    // Pending edits must be stored first; if one is refused, the import does not start.
    if (!m_dm->postAll())
        return;
    ProgressBar1->reset();
    ProgressBar1->setValue(0);
    // The crate is imported into the current net.
    const int net = m_dm->dbNets->intValue(QStringLiteral("Net"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    common::InputBlocker block(this);   // clicks during the import are dropped, not replayed
    const kraitarchive::ImportResult r =
        kraitarchive::importKrait(m_dm->database(), path, net, [this](int done, int total) {
            // The maximum is at least 1, because a 0..0 range would turn the bar into a busy
            // indicator; with a total of 0 the value stays 0. processEvents keeps the bar
            // repainting during the import.
            ProgressBar1->setMaximum(qMax(1, total));
            ProgressBar1->setValue(qMin(done, total));
            QCoreApplication::processEvents();
        });
    QApplication::restoreOverrideCursor();
    // On failure the archive's own error text follows the general message.
    if (!r.error.isEmpty()) {
        msg::error(QStringLiteral("Не удалось загрузить конфигурацию.\r\n") + r.error, QStringLiteral("Ошибка"), this);
        return;
    }
    // The tables are re-read, then the imported crate is located; through currentChanged, the grid
    // moves to it.
    m_dm->refreshAll();
    m_dm->locateKrait(r.krait);
    QString text = QStringLiteral("Конфигурация загружена: устройство \"%1\".").arg(r.name);
    // The file's serial number was already used by another crate, so the imported crate is left
    // without one and the operator is told which number it was.
    if (!r.clearedSerNo.isEmpty())
        text += QStringLiteral("\r\nЗаводской номер %1 уже есть у другого устройства,\r\n"
                               "поэтому у загруженного устройства он не задан.")
                    .arg(r.clearedSerNo.trimmed());
    msg::info(text, QStringLiteral("Готово"), this);
}
