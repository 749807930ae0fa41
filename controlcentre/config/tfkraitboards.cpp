/*
 * Edits the board make-up of the data module's current crate row: five trunk-use check boxes and,
 * for each of sixteen slots, a full-name and a short-name board-type selector. A closed selector
 * holds only the slot's current type. Its list is filled from the data module's board-type cursor
 * only while it is open, or briefly when an arrow key steps through it. A pick emits typePicked,
 * which SheetPicked writes into the slot's Sheet field before showValues re-reads every control
 * from the row. Losing focus on any control, pressing a button or closing the window posts the row
 * through postKrait, and closing is refused while the row stays in edit.
 */
#include "config/tfkraitboards.h"

#include "common/windowaids.h"
#include "database/tdm.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Field name of slot b's board type; b = 3 gives "Sheet3".
QString sheet(int b)
{
    return QStringLiteral("Sheet%1").arg(b);
}
// Field name of trunk n's use flag; n = 2 gives "Used2".
QString used(int n)
{
    return QStringLiteral("Used%1").arg(n);
}

bool isMarker(int type)
{
    // Only the types 1000 to 1005 count here; SheetPicked ignores them, while showValues disables
    // a slot holding any type of 1000 or more.
    return type >= 1000 && type <= 1005;
}

}   // namespace

// ---------------------------------------------------------------- selector

config::BoardTypeSelector::BoardTypeSelector(Tdm *dm, int slot, bool shortNames, QWidget *parent)
    : QComboBox(parent), m_dm(dm), m_slot(slot), m_short(shortNames)
{
    // The name joins the role and the slot; slot 4 with short names gives "ShortName4".
    setObjectName(
        QStringLiteral("%1%2").arg(shortNames ? QStringLiteral("ShortName") : QStringLiteral("SheetName")).arg(slot));
    // activated comes only from the operator's choice, and each item's data is its type. Choosing
    // the type already shown, or a row with no data, emits nothing.
    connect(this, &QComboBox::activated, this, [this](int i) {
        const QVariant t = itemData(i);
        if (t.isValid() && t.toInt() != m_type)
            emit typePicked(m_slot, t.toInt());
    });
    // Type 0 is shown until showValues supplies the slot's field.
    showType(0);
}

QString config::BoardTypeSelector::nameOf(int type) const
{
    // Both names come from the data module, picked by the selector's short-name mode.
    return m_short ? m_dm->boardShortName(type) : m_dm->boardFullName(type);
}

void config::BoardTypeSelector::showType(int type)
{
    // The type is stored even while the list is open, so the queued showType in hidePopup shows
    // the newest value.
    m_type = type;
    // While the list is open its items stay as they are; the stored type is shown once it closes.
    if (m_open)
        return;
    // The blocker keeps clear, addItem and setCurrentIndex from emitting index-change signals.
    const QSignalBlocker block(this);
    clear();
    addItem(nameOf(type), type);
    setCurrentIndex(0);
}

QList<int> config::BoardTypeSelector::offeredTypes() const
{
    QList<int> types;
    for (int i = 0; i < count(); ++i)
        types << itemData(i).toInt();
    return types;
}

void config::BoardTypeSelector::showPopup()
{
    // The list offers real boards only: the markers are filtered out while it is open.
    m_open = true;
    // This selection mode stays on for as long as the list is open and is switched off again in
    // hidePopup.
    m_dm->setBoardTypeSelection(true);
    {
        const QSignalBlocker block(this);
        clear();
        for (int t : listTypes())
            addItem(nameOf(t), t);
        // findData gives -1 when the slot's type is not in the list (a marker, or 0), so then no
        // entry is selected.
        setCurrentIndex(findData(m_type));
    }
    QComboBox::showPopup();
}

QList<int> config::BoardTypeSelector::listTypes() const
{
    QList<int> list;
    // Reads the Type column of every record of the data module's board-type cursor, in cursor
    // order; which records it holds depends on the selection mode that callers set around this
    // call.
    vdb::DbCursor *types = m_dm->dbBoardTypes;
    for (int row = 0; row < types->recordCount(); ++row)
        list << types->value(row, QStringLiteral("Type")).toInt();
    return list;
}

void config::BoardTypeSelector::keyPressEvent(QKeyEvent *e)
{
    const int key = e->key();
    // Only unmodified Up, Down, Home and End on a closed selector are handled here. Every other
    // key, and any key while the list is open, goes to QComboBox.
    if (m_open || e->modifiers() != Qt::NoModifier
        || (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Home && key != Qt::Key_End)) {
        QComboBox::keyPressEvent(e);
        return;
    }
    e->accept();
    // The mode is on just for the read, so the step walks the same list that the open popup would
    // offer.
    m_dm->setBoardTypeSelection(true);
    const QList<int> list = listTypes();
    m_dm->setBoardTypeSelection(false);
    // With an empty list the key is still swallowed and nothing changes.
    if (list.isEmpty())
        return;
    // indexOf gives -1 when the current type is not in the list.
    const int at = int(list.indexOf(m_type));
    int to = at;
    // With list {5, 7, 9} and type 7, Down moves to 9 and End moves to 9. Up on 5 stays on 5 and
    // emits nothing. A type that is missing from the list goes to 5 for both Up and Down.
    if (key == Qt::Key_Home)
        to = 0;
    else if (key == Qt::Key_End)
        to = int(list.size()) - 1;
    else if (at < 0)
        to = 0;
    else
        to = qBound(0, at + (key == Qt::Key_Down ? 1 : -1), int(list.size()) - 1);
    // The selector does not redraw itself here; the new type appears once SheetPicked calls
    // showValues.
    if (list.at(to) != m_type)
        emit typePicked(m_slot, list.at(to));
}

void config::BoardTypeSelector::hidePopup()
{
    QComboBox::hidePopup();
    // The flag is set only by showPopup, so a hide without a matching open stops here.
    if (!m_open)
        return;
    m_open = false;
    // Pairs with the setBoardTypeSelection(true) call in showPopup.
    m_dm->setBoardTypeSelection(false);
    // After the pick has been handled, the closed selector shows the slot again.
    QMetaObject::invokeMethod(
        this, [this] { showType(m_type); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------- window

TfKraitBoards::TfKraitBoards(Tdm *dm, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), m_dm(dm)
{
    setObjectName(QStringLiteral("fKraitBoards"));
    setWindowTitle(QStringLiteral("Состав устройства"));

    auto *trunks = new QGroupBox(QStringLiteral("Использование трактов"), this);
    trunks->setObjectName(QStringLiteral("GroupBox1"));
    auto *trunkRow = new QHBoxLayout(trunks);
    const char *captions[5] = {"первый", "второй", "третий", "четвертый", "пятый"};
    for (int n = 1; n <= 5; ++n) {
        auto *box = new QCheckBox(QString::fromUtf8(captions[n - 1]), trunks);
        box->setObjectName(QStringLiteral("CheckBox%1").arg(n));
        // The filter posts the crate row when the box loses focus.
        box->installEventFilter(this);
        // n is captured by value, so each box reports its own trunk number, 1 to 5.
        connect(box, &QCheckBox::clicked, this, [this, n] { CheckBoxClick(n); });
        CheckBoxes[size_t(n - 1)] = box;
        trunkRow->addWidget(box);
    }

    auto *boards = new QGroupBox(QStringLiteral("Типы установленных плат"), this);
    boards->setObjectName(QStringLiteral("GroupBox2"));
    auto *grid = new QGridLayout(boards);
    grid->setVerticalSpacing(2);
    grid->addWidget(new QLabel(QStringLiteral("Полное название"), boards), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Сокр. назв."), boards), 0, 2);
    // Widths are given at 96 dpi and scaled; at 144 dpi the scale is 1.5, so the selectors are 495
    // and 150 pixels wide.
    const double scale = logicalDpiX() / 96.0;
    for (int b = 1; b <= 16; ++b) {
        auto *label = new QLabel(QStringLiteral("Плата %1").arg(b), boards);
        auto *full = new config::BoardTypeSelector(m_dm, b, false, boards);
        auto *shortSel = new config::BoardTypeSelector(m_dm, b, true, boards);
        full->setFixedWidth(int(330 * scale));
        shortSel->setFixedWidth(int(100 * scale));
        // Both selectors of a slot filter focus for posting and feed the same SheetPicked slot.
        for (config::BoardTypeSelector *s : {full, shortSel}) {
            s->installEventFilter(this);
            connect(s, &config::BoardTypeSelector::typePicked, this, &TfKraitBoards::SheetPicked);
        }
        FullNames[size_t(b - 1)] = full;
        ShortNames[size_t(b - 1)] = shortSel;
        // Grid row 0 holds the column captions, so slot b sits in row b.
        grid->addWidget(label, b, 0);
        grid->addWidget(full, b, 1);
        grid->addWidget(shortSel, b, 2);
    }

    Button1 = new QPushButton(QStringLiteral("Настройки режимов"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("Матрица каналов"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    connect(Button1, &QPushButton::clicked, this, &TfKraitBoards::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TfKraitBoards::Button2Click);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);

    // The groups scroll where the screen is lower than they are (a large scale factor);
    // otherwise the dialog has their size and no more.
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("Content"));
    auto *groups = new QVBoxLayout(content);
    groups->setContentsMargins(0, 0, 0, 0);
    groups->addWidget(trunks);
    groups->addWidget(boards);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(common::scrollingContent(content, this), 1);
    layout->addLayout(buttons);
    // The maximum is the content's own size, so the dialog can shrink into scrolling but never
    // grow past it.
    setMaximumSize(sizeHint());
    resize(sizeHint());

    if (m_dm) {
        // These callbacks hand the data module a way to ask about and show this window; the
        // destructor clears them.
        m_dm->boardsWindowVisible = [this] { return isVisible(); };
        m_dm->boardsWindowShow = [this] { FormShow(); };
        // The cursor signals redraw the controls only while the window is visible; a hidden window
        // is refreshed by FormShow instead.
        auto follow = [this] {
            if (isVisible())
                showValues();
        };
        connect(m_dm->dbKraits, &vdb::DbCursor::currentChanged, this, follow);
        connect(m_dm->dbKraits, &QAbstractItemModel::dataChanged, this, follow);
        connect(m_dm->dbKraits, &vdb::DbCursor::stateChanged, this, follow);
    }
}

TfKraitBoards::~TfKraitBoards()
{
    // Clears the callbacks so the data module holds no lambda bound to a destroyed window.
    if (m_dm) {
        m_dm->boardsWindowVisible = nullptr;
        m_dm->boardsWindowShow = nullptr;
    }
}

void TfKraitBoards::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Shows that come from the window system, such as a restore from minimised, skip the reload
    // and the tray signal.
    if (!e->spontaneous()) {
        FormShow();
        emit trayIconWanted(false);
    }
}

void TfKraitBoards::FormShow()
{
    if (!m_dm)
        return;
    // The title carries the crate's Name field.
    setWindowTitle(QStringLiteral("Состав устройства \"%1\"").arg(m_dm->dbKraits->stringValue(QStringLiteral("Name"))));
    showValues();
    // The editors these buttons open are somebody else's windows: without a receiver the
    // buttons would do nothing, so they wait for one.
    Button1->setEnabled(isSignalConnected(QMetaMethod::fromSignal(&TfKraitBoards::preferencesRequested)));
    Button2->setEnabled(isSignalConnected(QMetaMethod::fromSignal(&TfKraitBoards::matrixRequested)));
}

void TfKraitBoards::showValues()
{
    vdb::DbCursor *k = m_dm->dbKraits;
    // Without a current row (recNo below 0), every control is disabled.
    const bool crate = k->recNo() >= 0;
    for (int n = 1; n <= 5; ++n) {
        // The blocker keeps setChecked from emitting the box's change signals.
        const QSignalBlocker block(CheckBoxes[size_t(n - 1)]);
        CheckBoxes[size_t(n - 1)]->setChecked(k->boolValue(used(n)));
        CheckBoxes[size_t(n - 1)]->setEnabled(crate);
    }
    for (int b = 1; b <= 16; ++b) {
        const int type = k->intValue(sheet(b));
        for (config::BoardTypeSelector *s : {FullNames[size_t(b - 1)], ShortNames[size_t(b - 1)]}) {
            s->showType(type);
            // A slot holding a type of 1000 or more is shown but cannot be picked.
            s->setEnabled(crate && type < 1000);
        }
    }
}

void TfKraitBoards::postKrait()
{
    // m_inPost stops a nested post when post itself sets off events that lead back here. Only a
    // row in Edit or Insert is posted.
    if (m_inPost || !m_dm)
        return;
    vdb::DbCursor *k = m_dm->dbKraits;
    if (k->state() != vdb::DbCursor::Edit && k->state() != vdb::DbCursor::Insert)
        return;
    m_inPost = true;
    k->post();
    m_inPost = false;
}

void TfKraitBoards::CheckBoxClick(int trunk)
{
    vdb::DbCursor *k = m_dm->dbKraits;
    QCheckBox *box = CheckBoxes[size_t(trunk - 1)];
    // With no crate row the click is undone and nothing is written.
    if (k->recNo() < 0) {
        const QSignalBlocker block(box);
        box->setChecked(false);
        return;
    }
    // The box's new state is read first. slotChange is asked before setValue, and setValue runs
    // only when slotChange allows it.
    const bool wanted = box->isChecked();
    // The click comes before the field takes the new value: the rules see the old one.
    if (k->state() == vdb::DbCursor::Browse)
        k->edit();
    // Putting the row in edit re-reads the boxes, so the box is set again below.
    const bool accepted = m_dm->slotChange(used(trunk)) && k->setValue(used(trunk), wanted);
    {
        // Refused: the box shows the field again, without another click.
        const QSignalBlocker block(box);
        box->setChecked(accepted ? wanted : k->boolValue(used(trunk)));
    }
    // Once the trunk ends up unused on a row in edit, its Res field of the same number is reset to
    // 0.
    if ((k->state() == vdb::DbCursor::Edit || k->state() == vdb::DbCursor::Insert) && k->recordCount() > 0
        && !box->isChecked())
        k->setValue(QStringLiteral("Res%1").arg(trunk), 0);
}

void TfKraitBoards::SheetPicked(int slot, int type)
{
    vdb::DbCursor *k = m_dm->dbKraits;
    // Without a row, or for a marker type, the pick is dropped.
    if (k->recNo() < 0 || isMarker(type))
        return;
    // Setting the field runs the slot-change rules (question, release, kit reset, markers);
    // a refusal puts the old type back.
    k->setValue(sheet(slot), type);
    // The rules may change other slots too, so every control is re-read from the row.
    showValues();
}

void TfKraitBoards::Button1Click()
{
    // The row is posted first so the Sheet values read below include the latest edits.
    postKrait();
    QList<int> boardSlots;   // one settings tab per slot holding a board
    for (int b = 1; b <= 16; ++b) {
        const int type = m_dm->dbKraits->intValue(sheet(b));
        // Only real boards get a tab; Sheet1 = 5, Sheet2 = 1001, Sheet3 = 0 gives {1}.
        if (type > 0 && type < 1000)
            boardSlots << b;
    }
    const int krait = m_dm->dbKraits->intValue(QStringLiteral("Krait"));
    // Without a receiver the window stays open and nothing is emitted.
    if (!isSignalConnected(QMetaMethod::fromSignal(&TfKraitBoards::preferencesRequested)))
        return;
    // The window hides before handing over to the other editor.
    hide();
    emit preferencesRequested(krait, boardSlots);
}

void TfKraitBoards::Button2Click()
{
    postKrait();
    const int krait = m_dm->dbKraits->intValue(QStringLiteral("Krait"));
    if (!isSignalConnected(QMetaMethod::fromSignal(&TfKraitBoards::matrixRequested)))
        return;
    hide();
    emit matrixRequested(krait);
}

void TfKraitBoards::closeEvent(QCloseEvent *e)
{
    postKrait();
    // If post leaves the row out of Browse, the window stays open.
    if (m_dm && m_dm->dbKraits->state() != vdb::DbCursor::Browse) {
        e->ignore();   // a refused post keeps the window with the row in edit
        return;
    }
    e->accept();
    // closed is emitted only when the close goes ahead.
    emit closed();
}

void TfKraitBoards::reject()
{
    close();   // Escape closes like the title bar's button, back to the crate list
}

bool TfKraitBoards::eventFilter(QObject *o, QEvent *e)
{
    // FocusOut from any filtered control (the check boxes and the selectors) is examined.
    if (e->type() == QEvent::FocusOut && o->isWidgetType()) {
        const Qt::FocusReason r = static_cast<QFocusEvent *>(e)->reason();
        // Leaving a control posts the crate row; its own list and message boxes do not
        // count as leaving it.
        if (r != Qt::PopupFocusReason && r != Qt::ActiveWindowFocusReason)
            postKrait();
    }
    // Events are never consumed here; QDialog's own filter still sees them.
    return QDialog::eventFilter(o, e);
}
