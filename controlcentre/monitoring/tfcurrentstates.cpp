/*
 * Shows the live per-trunk counters of the crate selected in two database grids (networks above,
 * crates below), and keeps the device-link thread polling that crate while the window is shown.
 * showCrate reads the selected crate's record, lays out one row per trunk in use and posts a
 * CurrentStates request. The thread answers through UpdateStates, which fills the rows, or through
 * HideStates, which swaps the table for the no-exchange text. m_request, m_shownFlags,
 * m_shownThisOpening and m_postedLineOpen are shared by showCrate, postReset and hideEvent, so
 * that an activation reposts only when the crate or the line has changed. The reset buttons resend
 * the current request with a trunk mask.
 */
#include "tfcurrentstates.h"

#include "netcrategrids.h"

#include "common/formstorage.h"
#include "database/tdm.h"
#include "devicelink/tcomthread.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Columns after the trunk label are the elapsed time, six counters and the coefficient; both
// rows[].cells and columnTitles are sized by this count.
constexpr int cellCount = 8;
const char *const columnTitles[cellCount] = {"Время", "Синхр.", "Св.цикл", "Упр.", "Синхр.", "Ош.пр.", "Ош.пер", "Кош"};

// Builds the style sheet for a counter cell; for example, styled("red", true) gives red text with
// bold weight.
QString styled(const QString &colour, bool bold)
{
    return QStringLiteral("QLabel { color: %1; font-weight: %2; }").arg(colour, bold ? "bold" : "normal");
}

// A style sheet is set only when it changes: setting one polishes the label again.
void restyle(QLabel *label, const QString &sheet)
{
    if (label->styleSheet() != sheet)
        label->setStyleSheet(sheet);
}

}   // namespace

// Builds the grids, the five trunk rows and the two-page panel, then restores the saved splitter
// position; the rows stay empty until showCrate fills them.
TfCurrentStates::TfCurrentStates(QWidget *parent)
    : QDialog(parent), m_storage(new common::FormStorage(this, QStringLiteral("CurrentStates")))
{
    setObjectName(QStringLiteral("fCurrentStates"));
    setWindowTitle(QStringLiteral("Текущие состояния"));

    // Creates the network grid, the crate grid and the splitter that holds them; the splitter is
    // placed in the main layout below, so this call must come first.
    monitoring::makeNetCrateGrids(this, RxDBGrid1, RxDBGrid2, Splitter1);

    Label1 = new QLabel(QStringLiteral("Текущий источник синхронизации:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2 = new QLabel(QStringLiteral("автогенерация"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    QFont bold = Label2->font();
    bold.setBold(true);
    Label2->setFont(bold);

    // Grid layout: row 0 holds the CRC-4 caption over grid columns 5 to 7, where the three CRC
    // counters sit. Row 1 holds the titles in columns 1 to 8. Rows 2 to 6 are the five trunk rows,
    // each with its label in column 0 and its reset button in column 9.
    auto *table = new QWidget(this);
    auto *grid = new QGridLayout(table);
    grid->setHorizontalSpacing(10);
    auto *crcTitle = new QLabel(QStringLiteral("CRC-4"), table);
    crcTitle->setAlignment(Qt::AlignCenter);
    grid->addWidget(crcTitle, 0, 5, 1, 3);
    for (int c = 0; c < cellCount; ++c) {
        auto *t = new QLabel(QString::fromUtf8(columnTitles[c]), table);
        t->setAlignment(Qt::AlignCenter);
        grid->addWidget(t, 1, c + 1);
    }
    for (int r = 0; r < 5; ++r) {
        Row &row = rows[r];
        row.label = new QLabel(table);
        // Row labels are named Label10 to Label14, and their buttons Button1 to Button5.
        row.label->setObjectName(QStringLiteral("Label%1").arg(10 + r));
        row.label->setMinimumWidth(60);
        grid->addWidget(row.label, r + 2, 0);
        for (int c = 0; c < cellCount; ++c) {
            row.cells[c] = new QLabel(table);
            row.cells[c]->setAlignment(Qt::AlignCenter);
            row.cells[c]->setMinimumWidth(c == 0 ? 70 : 52);
            row.cells[c]->setFrameShape(QFrame::StyledPanel);
            grid->addWidget(row.cells[c], r + 2, c + 1);
        }
        row.reset = new QPushButton(QStringLiteral("Сброс"), table);
        row.reset->setObjectName(QStringLiteral("Button%1").arg(r + 1));
        // A reset button stays hidden until showCrate gives its row a trunk; r is captured by
        // value, so each button resets its own row.
        row.reset->setVisible(false);
        connect(row.reset, &QPushButton::clicked, this, [this, r] { ResetClick(r); });
        grid->addWidget(row.reset, r + 2, cellCount + 1);
    }

    Label3 = new QLabel(QStringLiteral("Нет обмена с оборудованием"), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setAlignment(Qt::AlignCenter);
    QFont big = Label3->font();
    big.setPointSize(big.pointSize() * 2);
    big.setBold(true);
    Label3->setFont(big);
    Label3->setStyleSheet(QStringLiteral("QLabel { color: red; }"));

    // Page 0 is the counter table and page 1 the no-exchange text; statesVisible, UpdateStates and
    // HideStates rely on this order.
    Panel1 = new QStackedWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->addWidget(table);
    Panel1->addWidget(Label3);

    Button6 = new QPushButton(QStringLiteral("Общий сброс"), this);
    Button6->setObjectName(QStringLiteral("Button6"));
    connect(Button6, &QPushButton::clicked, this, &TfCurrentStates::Button6Click);

    auto *source = new QHBoxLayout;
    source->addWidget(Label1);
    source->addWidget(Label2);
    source->addStretch(1);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(Button6);

    auto *main = new QVBoxLayout(this);
    main->addWidget(Splitter1, 1);
    main->addLayout(source);
    main->addWidget(Panel1);
    main->addLayout(bottom);
    resize(760, 520);

    // The splitter is stored as the size of its top pane. On restore, a positive value gives for
    // example {200, 100} for 200 and {280, 60} for 280, while 0 or an unreadable value leaves the
    // layout's own split.
    m_storage->addValue(
        QStringLiteral("Splitter1_Position"), [this] { return QString::number(Splitter1->sizes().value(0)); },
        [this](const QString &v) {
            const int top = v.toInt();
            if (top > 0)
                Splitter1->setSizes({top, qMax(60, 300 - top)});
        });
    m_storage->restoreValues();
}

TfCurrentStates::~TfCurrentStates()
{
    // Settings are saved here as well as on every hide.
    m_storage->saveValues();
    delete m_storage;
}

// Binds the grids to the data module's network and crate views, shows only the named columns and
// follows the operator's selection. A null module leaves m_dm null, so showCrate then only puts
// the thread idle.
void TfCurrentStates::setData(Tdm *dm)
{
    m_dm = dm;
    if (!dm)
        return;
    RxDBGrid1->setModel(dm->dbNetsView);
    RxDBGrid2->setModel(dm->dbKraitsView);
    // Hides every column whose name is not in keep (compared case-insensitively) and titles the
    // kept ones pairwise, so titles needs at least as many entries as keep.
    auto hideAllBut = [](QTableView *g, vdb::DbCursor *c, const QStringList &keep, const QStringList &titles) {
        const QStringList cols = c->columns();
        for (int col = 0; col < cols.size(); ++col)
            g->setColumnHidden(col, !keep.contains(cols[col], Qt::CaseInsensitive));
        for (int i = 0; i < keep.size(); ++i)
            c->setTitle(keep[i], titles[i]);
    };
    hideAllBut(RxDBGrid1, dm->dbNetsView, {QStringLiteral("Name")}, {QStringLiteral("Название сети")});
    hideAllBut(RxDBGrid2, dm->dbKraitsView, {QStringLiteral("SerNo"), QStringLiteral("Name")},
               {QStringLiteral("Зав.№"), QStringLiteral("Название пункта связи")});
    // The selection model exists only after the setModel calls above. Moving a grid's current row
    // moves its cursor to that record. m_inShow makes the handler ignore the row changes that
    // showCrate itself makes through selectRow.
    connect(RxDBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex &i) {
        if (m_inShow || !i.isValid())
            return;
        m_dm->dbNetsView->setRecNo(i.row());
        // Only the network list is refreshed here; the crate list is reread on show and on
        // activation.
        if (isVisible())
            showCrate(false);
    });
    connect(RxDBGrid2->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex &i) {
        if (m_inShow || !i.isValid())
            return;
        m_dm->dbKraitsView->setRecNo(i.row());
        if (isVisible())
            showCrate(false);
    });
}

// Keeps the thread in a guarded pointer and routes its replies to this window; without a thread
// the window still lays out rows but posts nothing.
void TfCurrentStates::attach(const devicelink::WindowLink &link)
{
    TCOMThread *thread = link.thread;
    m_thread = thread;
    if (!thread)
        return;
    connect(thread, &TCOMThread::currentStates, this, &TfCurrentStates::UpdateStates);
    connect(thread, &TCOMThread::currentStatesLost, this, &TfCurrentStates::HideStates);
}

bool TfCurrentStates::statesVisible() const
{
    // True while page 0, the counter table, is on top.
    return Panel1->currentIndex() == 0;
}

QString TfCurrentStates::timeText(quint32 seconds)
{
    // Hours are not wrapped: 3725 gives 01:02:05 and 90000 gives 25:00:00, and more than 99 hours
    // widens the first field.
    const quint32 h = seconds / 3600;
    const quint32 m = seconds / 60 % 60;
    const quint32 s = seconds % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}

// Sums the counters whose flag is set (a cleared flag counts as 0) and divides the sum by the
// seconds times 2048000. With zero seconds it returns "0" before looking at the counters, so bad
// stays false. A counted value of 65535 returns "-----" and sets bad, while an uncounted 65535 is
// ignored.
QString TfCurrentStates::coefficientText(const devicelink::TrunkValues &v, const std::array<bool, 4> &flags, bool *bad)
{
    *bad = false;
    const int counters[6] = {flags[0] ? v.sync : 0,    flags[1] ? v.ssync : 0, flags[2] ? v.csync : 0,
                             flags[3] ? v.crcsync : 0, flags[3] ? v.crctx : 0, flags[3] ? v.crcrx : 0};
    if (v.seconds == 0)
        return QStringLiteral("0");
    double sum = 0;
    for (int c : counters) {
        if (c == 65535) {
            *bad = true;
            return QStringLiteral("-----");
        }
        sum += c;
    }
    // Example: 10 seconds and counters summing to 4 give k = 4 / 20480000 ≈ 1.95E-7. log10 of that
    // is about -6.71, so the exponent is -7 and the mantissa is round(1.95) = 2, which gives
    // "2E-007".
    const double k = sum / (double(v.seconds) * 2048000.0);
    // One significant digit and a signed three-digit exponent: 2E-008.
    if (k == 0)
        return QStringLiteral("0E+000");
    int exponent = int(std::floor(std::log10(k)));
    int mantissa = int(std::lround(k / std::pow(10.0, exponent)));
    // Rounding can reach 10: k = 9.6E-5 gives mantissa 10 at exponent -5, which is carried over to
    // 1E-004.
    if (mantissa >= 10) {
        mantissa = 1;
        ++exponent;
    }
    return QStringLiteral("%1E%2%3")
        .arg(mantissa)
        .arg(exponent < 0 ? '-' : '+')
        .arg(std::abs(exponent), 3, 10, QLatin1Char('0'));
}

// Fills the table from one reply of the polling thread and brings the table page forward.
void TfCurrentStates::UpdateStates(const devicelink::CurrentStatesData &states)
{
    // A reply still on its way when the operator chose another crate is not this crate's.
    if (states.serial != m_request.targetSerial)
        return;
    Label2->setText(states.sourceName);
    // Reply rows are matched to shown rows by position. A reply row whose trunk differs from the
    // row's trunk is skipped and keeps its old text, and no more than five rows are read.
    for (int r = 0; r < states.rows.size() && r < 5; ++r) {
        Row &row = rows[r];
        if (row.trunk != states.rows[r].trunk)
            continue;
        const devicelink::TrunkValues &v = states.rows[r];
        row.cells[0]->setText(timeText(v.seconds));
        // The order follows the titles of columns 2 to 7: sync, multiframe, control, then CRC
        // sync, receive errors and transmit errors. The CRC-4 flag gates all three CRC columns.
        const int values[6] = {v.sync, v.ssync, v.csync, v.crcsync, v.crcrx, v.crctx};
        const bool on[6] = {row.flags[0], row.flags[1], row.flags[2], row.flags[3], row.flags[3], row.flags[3]};
        for (int c = 0; c < 6; ++c) {
            QLabel *cell = row.cells[c + 1];
            // A disabled counter shows --- in grey, a value of 65535 shows НЕТ in bold red, and
            // any other value shows its number in the normal text colour.
            if (!on[c]) {
                cell->setText(QStringLiteral("---"));
                restyle(cell, styled(QStringLiteral("gray"), false));
            } else if (values[c] == 65535) {
                cell->setText(QStringLiteral("НЕТ"));
                restyle(cell, styled(QStringLiteral("red"), true));
            } else {
                cell->setText(QString::number(values[c]));
                restyle(cell, styled(QStringLiteral("palette(window-text)"), false));
            }
        }
        bool bad = false;
        row.cells[7]->setText(coefficientText(v, row.flags, &bad));
        restyle(row.cells[7],
                bad ? styled(QStringLiteral("red"), true) : styled(QStringLiteral("palette(window-text)"), false));
    }
    // The table page is brought forward even when no row matched.
    Panel1->setCurrentIndex(0);
}

void TfCurrentStates::HideStates()
{
    // Label3 replaces the table until the next UpdateStates switches back.
    Panel1->setCurrentIndex(1);
}

void TfCurrentStates::FormShow()
{
    // Rereads both the network list and the crate list.
    showCrate(true);
}

// Works out the crate selected in the grids, rebuilds the trunk rows for it and posts its polling
// to the thread, unless an activation finds nothing changed.
void TfCurrentStates::showCrate(bool rereadCrates, bool activation)
{
    if (!m_dm) {
        if (m_thread)
            m_thread->RequestMode(devicelink::Rq::Idle);
        return;
    }
    // m_inShow covers the refreshes and the selectRow calls, so the grids' row-change handlers do
    // nothing meanwhile.
    m_inShow = true;
    m_dm->dbNetsView->refresh();
    if (rereadCrates)
        m_dm->dbKraitsView->refresh();
    if (m_dm->dbNetsView->recNo() >= 0)
        RxDBGrid1->selectRow(m_dm->dbNetsView->recNo());
    if (m_dm->dbKraitsView->recNo() >= 0)
        RxDBGrid2->selectRow(m_dm->dbKraitsView->recNo());
    m_inShow = false;

    vdb::DbCursor *k = m_dm->dbKraitsView;
    // With no crate to show, polling stops and the window closes; hideEvent then clears the
    // request.
    if (k->isEmpty()) {
        if (m_thread)
            m_thread->RequestMode(devicelink::Rq::Idle);
        close();
        return;
    }
    // Used trunks are packed from row 0. With trunks 2 and 5 in use, trunks is {2, 5}, rows 0 and
    // 1 are filled, and rows 2 to 4 stay empty with all flags false.
    QVector<int> trunks;
    std::array<std::array<bool, 4>, 5> flags{};
    for (int n = 1; n <= 5; ++n) {
        const QString s = QString::number(n);
        if (!k->boolValue(QStringLiteral("Used") + s))
            continue;
        // Flags per trunk: sync comes from Err; multiframe from SErr unless Data16ch is set;
        // control from CErr only when CtrlUsed is set; CRC-4 only when both CRC4En and CRC4Err are
        // set.
        flags[trunks.size()] = {k->boolValue(QStringLiteral("Err") + s),
                                k->boolValue(QStringLiteral("SErr") + s)
                                    && !k->boolValue(QStringLiteral("Data16ch") + s),
                                k->boolValue(QStringLiteral("CErr") + s)
                                    && k->boolValue(QStringLiteral("CtrlUsed") + s),
                                k->boolValue(QStringLiteral("CRC4En") + s)
                                    && k->boolValue(QStringLiteral("CRC4Err") + s)};
        trunks.append(n);
    }
    const QString serial = k->stringValue(QStringLiteral("SerNo"));
    const QString title = QStringLiteral("Текущее состояние устройства \"") + k->stringValue(QStringLiteral("Name"))
                          + QStringLiteral("\"");
    const bool lineOpen = m_thread && m_thread->lineOpen();
    // "The same crate" means that a polling request is already out in this opening for the same
    // serial and trunks, with the same flags and the same title.
    const bool sameCrate = m_shownThisOpening && m_request.code == devicelink::Rq::CurrentStates
                           && m_request.targetSerial == serial && m_request.trunks == trunks && m_shownFlags == flags
                           && windowTitle() == title;
    // An activation that changes neither the crate nor the line leaves everything as it
    // is: the polling goes on, or the closed line has been reported for this opening
    // (posting again would bring another box, whose closing activates the window again).
    if (activation && sameCrate && lineOpen == m_postedLineOpen)
        return;

    setWindowTitle(title);
    // Every row is cleared and unassigned first, so a crate with fewer trunks leaves no old rows
    // behind. Style sheets are emptied directly here, and restyle sets them again on the next
    // reply.
    for (Row &row : rows) {
        row.label->clear();
        for (QLabel *c : row.cells) {
            c->clear();
            c->setStyleSheet(QString());
        }
        row.reset->setVisible(false);
        row.trunk = 0;
    }
    for (int i = 0; i < trunks.size(); ++i) {
        Row &row = rows[i];
        row.trunk = trunks[i];
        row.flags = flags[i];
        row.reset->setVisible(true);
        row.label->setText(QStringLiteral("Тракт ") + QString::number(trunks[i]));
    }
    m_shownFlags = flags;
    // The request is rebuilt each time, so a reset posted after this goes out with the new crate's
    // serial and trunks.
    m_request = devicelink::Request::of(devicelink::Rq::CurrentStates, serial);
    m_request.trunks = trunks;
    // With the line still closed since the last post of this opening the worker has said
    // so once: another crate chosen meanwhile is polled once the line is open (the next
    // activation finds the line changed).
    const bool refusedAgain = m_shownThisOpening && !lineOpen && !m_postedLineOpen;
    // These two flags are updated before the early return below, so the next activation compares
    // against this call.
    m_shownThisOpening = true;
    m_postedLineOpen = lineOpen;
    if (!m_thread || refusedAgain)
        return;
    // The thread is put idle before the new polling request is posted.
    m_thread->RequestMode(devicelink::Rq::Idle);
    m_thread->RequestMode(m_request);
}

void TfCurrentStates::postReset(const QString &mask)
{
    // The reset travels with the polling request of the crate shown now; the worker
    // carries it out once and goes on polling.
    if (!m_thread || m_request.code != devicelink::Rq::CurrentStates)
        return;
    // The mask is set on a copy, so m_request itself is left unchanged.
    devicelink::Request r = m_request;
    r.resetMask = mask;
    m_thread->RequestMode(r);
}

void TfCurrentStates::ResetClick(int row)
{
    // Rows without a trunk are ignored. The mask has one character per trunk, so trunk 3 gives
    // "00100".
    if (rows[row].trunk <= 0)
        return;
    QString mask(5, QLatin1Char('0'));
    mask[rows[row].trunk - 1] = QLatin1Char('1');
    postReset(mask);
}

void TfCurrentStates::Button6Click()
{
    // Resets all five trunks at once.
    postReset(QStringLiteral("11111"));
}

void TfCurrentStates::showEvent(QShowEvent *e)
{
    // The base handling runs first, then the crate is set up.
    QDialog::showEvent(e);
    FormShow();
}

void TfCurrentStates::hideEvent(QHideEvent *e)
{
    // Forgetting the request and the opening makes the next show set up the rows and post again,
    // even for the same crate, and makes postReset do nothing while the window is hidden.
    m_request = devicelink::Request();
    m_shownThisOpening = false;
    if (m_thread)
        m_thread->RequestMode(devicelink::Rq::Idle);
    m_storage->saveValues();
    QDialog::hideEvent(e);
}

void TfCurrentStates::changeEvent(QEvent *e)
{
    QDialog::changeEvent(e);
    // An activation rereads the crates. When showing also activates the window, this call finds
    // the crate and line that showEvent left and returns early, unless the line has changed
    // meanwhile.
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && isVisible())
        showCrate(true, true);
}
