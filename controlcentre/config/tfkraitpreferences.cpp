/*
 * Shows the operating settings of the data module's current crate in tabs: the control-board page
 * (trunk options and sync sources), the board, reservation and cross-connect pages, each built
 * from a CrateRow of the data module. Switching tabs first posts all pending edits with postAll,
 * and a failed post keeps the old tab. The tab last used is kept in FormStorage and restored at
 * construction. Showing reloads every page, and a hide that the program makes stores the
 * cross-connect and re-posts the row. Button1 posts, asks, loads the settings rows, builds the
 * image and, when a device link is attached, sends it; the link's transfer slots drive the
 * progress bar.
 */
#include "config/tfkraitpreferences.h"

#include "common/formstorage.h"
#include "common/messages.h"
#include "common/windowaids.h"
#include "config/preferencepages.h"
#include "config/settingsimage.h"
#include "database/settingsrows.h"
#include "database/tdm.h"
#include "devicelink/tcomthread.h"
#include "devicelink/transferwindow.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace msg = common::msg;

// ---------------------------------------------------------------- construction

TfKraitPreferences::TfKraitPreferences(Tdm *dm, QWidget *parent) : QWidget(parent, Qt::Window), m_dm(dm)
{
    setObjectName(QStringLiteral("fKraitPreferences"));
    auto *top = new QVBoxLayout(this);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    // The tabs scroll when the screen is smaller than they are.
    top->addWidget(common::scrollingContent(PageControl1, this), 1);
    // The same CrateRow value is passed to the three pages built here.
    const config::CrateRow row(m_dm);
    PageControl1->addTab(buildControlPage(), QStringLiteral("Плата управления"));
    m_boards = new config::BoardsPage(row);
    PageControl1->addTab(m_boards, QStringLiteral("Платы канальных окончаний"));
    m_reserve = new config::ReservePage(row);
    PageControl1->addTab(m_reserve, QStringLiteral("Резервирование"));
    m_cross = new config::CrossConnectPage(row);
    PageControl1->addTab(m_cross, QStringLiteral("Кросс-коннект 0 КИ"));

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    // 0 of 2 is the idle state; a transfer sets the range from its progress.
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
    // The page is stored as text with "0" as the default.
    const int page = m_storage->read(QStringLiteral("PageControl1_ActivePage"), QStringLiteral("0")).toInt();
    {
        const QSignalBlocker b(PageControl1);
        // The clamp keeps a stale index in range; a stored 7 with four tabs gives 3. The blocker
        // keeps PageControl1Change, which posts and writes, from running.
        PageControl1->setCurrentIndex(qBound(0, page, PageControl1->count() - 1));
    }
    // m_page remembers the shown tab so that a refused switch can return to it.
    m_page = PageControl1->currentIndex();
    const qreal scale = logicalDpiX() / 96.0;
    // Never smaller than 640 by 520 at 96 dpi, scaled by the screen's dpi.
    resize(sizeHint().expandedTo(QSize(int(640 * scale), int(520 * scale))));
}

TfKraitPreferences::~TfKraitPreferences() = default;

QWidget *TfKraitPreferences::buildControlPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet1"));
    auto *v = new QVBoxLayout(page);
    m_trunks = new config::TrunkOptions(config::CrateRow(m_dm), page);
    v->addWidget(m_trunks);
    m_synch = new config::SyncSources(config::CrateRow(m_dm), page);
    v->addWidget(m_synch, 1);
    return page;
}

// ---------------------------------------------------------------- helpers

int TfKraitPreferences::krait() const
{
    // The crate number comes from the data module's current crate row.
    return config::CrateRow(m_dm).krait();
}

QVector<int> TfKraitPreferences::boardSlots(const std::array<int, 16> &sheet)
{
    QVector<int> out;
    // Only 0 < type < 1000 counts; {5, 0, 1002, 7, ...} gives slots 1 and 4.
    for (int b = 1; b <= 16; ++b)
        if (sheet[size_t(b - 1)] > 0 && sheet[size_t(b - 1)] < 1000)
            out << b;
    return out;
}

void TfKraitPreferences::setSlotTabs(const QVector<int> &slotList)
{
    m_boards->setSlotTabs(slotList);
    // The board tab is hidden when no slot holds a board.
    PageControl1->setTabVisible(PageControl1->indexOf(m_boards), !slotList.isEmpty());
}

QVector<int> TfKraitPreferences::slotTabs() const
{
    return m_boards->slotTabs();
}

void TfKraitPreferences::postCrate()
{
    config::CrateRow(m_dm).post();
}

// ---------------------------------------------------------------- showing and closing

void TfKraitPreferences::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Runs on every show, including shows from the window system.
    FormShow();
}

void TfKraitPreferences::FormShow()
{
    setWindowTitle(QStringLiteral("Настройки \"") + m_dm->dbKraits->stringValue(QStringLiteral("Name"))
                   + QStringLiteral("\""));
    // The board page selects its first slot before the other pages load, and shows that slot last.
    m_boards->selectFirstSlot();
    m_trunks->load();
    m_synch->load();
    m_reserve->enabling();
    m_cross->build();
    m_boards->showSlot();
}

// Hidden by any path (close, hide(), the program's end) the edits are kept.
void TfKraitPreferences::hideEvent(QHideEvent *e)
{
    QWidget::hideEvent(e);
    // Hides from the window system, such as minimising, do not run FormClose.
    if (!e->spontaneous())
        FormClose();
}

void TfKraitPreferences::FormClose()
{
    // The cross-connect grid is stored before the row is re-posted.
    m_cross->store();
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
    // All pending edits must post before the tab changes; on failure the error is shown and the
    // old tab is set back with signals blocked, so this slot is not re-entered.
    if (!m_dm->postAll(&error)) {
        msg::error(error, QStringLiteral("Ошибка"), this);
        const QSignalBlocker b(PageControl1);
        PageControl1->setCurrentIndex(m_page);
        return;
    }
    // Leaving the cross-connect tab stores its grid.
    if (m_page == PageControl1->indexOf(m_cross))
        m_cross->store();
    m_page = index;
    // The new index is saved as text, which the constructor reads back.
    m_storage->write(QStringLiteral("PageControl1_ActivePage"), QString::number(index));
    // Entering the cross-connect tab rebuilds it, and entering the board tab shows its slot.
    if (PageControl1->widget(index) == m_cross)
        m_cross->build();
    else if (PageControl1->widget(index) == m_boards)
        m_boards->showSlot();
}

void TfKraitPreferences::DrawGrid1Exit()
{
    m_cross->DrawGrid1Exit();
}

// ---------------------------------------------------------------- writing into the crate

void TfKraitPreferences::Button1Click()
{
    // The crate row and any kit edits are posted before the question.
    postCrate();
    if (m_dm->dbComplects->state() != vdb::DbCursor::Browse)
        m_dm->dbComplects->post();
    // The image is cleared before the question, so a declined write leaves lastImage empty.
    m_lastImage.clear();
    // The write continues only when the operator confirms.
    if (!msg::askNo(QStringLiteral("Записать настройки в аппаратуру?"), QStringLiteral("Запись"), this))
        return;
    m_cross->store();
    vdb::CrateSettingsRows rows;
    QSqlDatabase db = m_dm->database();
    // Loads the settings rows of the crate; a non-empty string is the error text.
    const QString err = vdb::loadCrateSettings(db, krait(), &rows);
    if (!err.isEmpty()) {
        msg::error(err, QStringLiteral("Ошибка"), this);
        return;
    }
    m_lastImage = config::buildSettingsImage(rows);
    ProgressBar1->setRange(0, 2);
    ProgressBar1->setValue(0);
    // Without a connected link the image is kept in m_lastImage and nothing is sent.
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
    // Only settings transfers enable or disable the whole window.
    if (kind == devicelink::TransferKind::Settings)
        setEnabled(enabled);
}

void TfKraitPreferences::transferProgress(devicelink::TransferKind kind, const devicelink::Progress &progress)
{
    if (kind != devicelink::TransferKind::Settings)
        return;
    // qMax keeps the range from becoming 0 to 0, which QProgressBar draws as a busy indicator.
    ProgressBar1->setRange(0, qMax(1, progress.maximum));
    ProgressBar1->setValue(progress.position);
}

void TfKraitPreferences::transferFinished(devicelink::TransferKind kind, devicelink::TransferOutcome outcome)
{
    if (kind != devicelink::TransferKind::Settings)
        return;
    // Any outcome resets the bar.
    ProgressBar1->setValue(0);
    // The device link has marked the crate's settings as written: show it.
    if (outcome == devicelink::TransferOutcome::Done && m_dm->dbKraits->state() == vdb::DbCursor::Browse)
        m_dm->dbKraits->refresh();
}
