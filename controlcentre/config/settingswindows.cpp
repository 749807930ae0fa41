/*
 * Three modal dialogs that act on the current crate row of dbKraits: Ethernet setup, read-back of
 * the configuration, and the reservation view. Each one takes a device link through attach, sends
 * a Request through m_link, and reacts to a SettingsLink signal: ethernetFinished and configRead
 * re-enable the window, and reserveState colours the table. The Ethernet and read-back dialogs
 * disable themselves while a request is out. They come back either on the answer or at once when
 * the send fails or the line is closed. After writing to the database they refresh the crate
 * cursor and emit kraitsStored.
 */
#include "config/settingswindows.h"

#include "common/formstorage.h"
#include "common/ipv4address.h"
#include "common/messages.h"
#include "config/ethsettings.h"
#include "config/settingsimage.h"
#include "database/settingsrows.h"
#include "database/tdm.h"
#include "devicelink/settingslink.h"
#include "devicelink/tcomthread.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace msg = common::msg;

using devicelink::Request;
using devicelink::Rq;

// ---------------------------------------------------------------- Ethernet settings

TfEthSetup::TfEthSetup(Tdm *dm, QWidget *parent) : QDialog(parent), m_dm(dm)
{
    setObjectName(QStringLiteral("fEthSetup"));
    setWindowTitle(QStringLiteral("Настройки Ethernet"));
    setModal(true);
    auto *form = new QFormLayout(this);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit3 = new QLineEdit(this);
    Edit3->setObjectName(QStringLiteral("Edit3"));
    // No length limit: a cut text could be a valid but different address
    // ("192.168.100.1000" -> "192.168.100.100"); the whole typed text is checked.
    SpinEdit1 = new QSpinBox(this);
    SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
    SpinEdit1->setRange(0, 65535);
    // The port also starts at the default here, before any crate row is read.
    SpinEdit1->setValue(config::DefaultEthernetPort);
    Button1 = new QPushButton(QStringLiteral("Записать в крейт"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    form->addRow(QStringLiteral("IP адрес"), Edit1);
    form->addRow(QStringLiteral("Шлюз"), Edit2);
    form->addRow(QStringLiteral("Маска подсети"), Edit3);
    form->addRow(QStringLiteral("Номер порта"), SpinEdit1);
    form->addRow(Button1);
    connect(Button1, &QPushButton::clicked, this, &TfEthSetup::Button1Click);
    // This keeps the window's placement under the key "EthSetup"; showEvent restores it and done
    // saves it.
    m_storage = std::make_unique<common::FormStorage>(this, QStringLiteral("EthSetup"));
}

TfEthSetup::~TfEthSetup() = default;

void TfEthSetup::showEvent(QShowEvent *e)
{
    // The placement is restored before the base show, so the window appears where it was left.
    m_storage->restorePlacement();
    QDialog::showEvent(e);
    FormShow();
}

void TfEthSetup::FormShow()
{
    // A pending edit is posted first, so the fields show stored values.
    vdb::DbCursor *k = m_dm->dbKraits;
    if (k->state() != vdb::DbCursor::Browse)
        k->post();
    Edit1->setText(k->stringValue(QStringLiteral("IP")));
    Edit2->setText(k->stringValue(QStringLiteral("Gate")));
    Edit3->setText(k->stringValue(QStringLiteral("SubNetMask")));
    const QVariant port = k->value(QStringLiteral("Port"));
    // A NULL Port falls back to the default port.
    SpinEdit1->setValue(port.isNull() ? config::DefaultEthernetPort : port.toInt());
    setEnabled(true);
}

bool TfEthSetup::store()
{
    vdb::DbCursor *k = m_dm->dbKraits;
    // With no current crate record there is nothing to store, and the caller stops.
    if (k->recNo() < 0)
        return false;
    QSqlDatabase db = m_dm->database();
    // Stored in the canonical form: "010.000.000.001" is kept as "10.0.0.1".
    const QString err = vdb::storeEthernet(db, k->intValue(QStringLiteral("Krait")),
                                           common::canonicalIpv4(Edit1->text()), SpinEdit1->value(),
                                           common::canonicalIpv4(Edit2->text()), common::canonicalIpv4(Edit3->text()));
    if (!err.isEmpty()) {
        msg::error(err, QStringLiteral("Ошибка"), this);
        return false;
    }
    // The cursor is refreshed before the signal is emitted, so listeners see the stored values.
    k->refresh();
    emit kraitsStored();
    return true;
}

void TfEthSetup::Button1Click()
{
    // The steps go in this order: confirm, validate the typed text, build the payload, store, and
    // only then send. If the store fails, nothing is sent.
    if (!msg::askNo(QStringLiteral("Записать настройки Ethernet в оборудование?"), QStringLiteral("Запись"), this))
        return;
    const QString problem = config::checkEthernet(Edit1->text(), Edit2->text(), Edit3->text());
    if (!problem.isEmpty()) {
        msg::error(problem, QStringLiteral("Ошибка"), this);
        return;
    }
    const QString serial = m_dm->dbKraits->stringValue(QStringLiteral("SerNo"));
    const QByteArray payload =
        config::ethernetCommandData(Edit1->text(), Edit2->text(), Edit3->text(), SpinEdit1->value());
    if (!store())
        return;
    setEnabled(false);
    Request r = Request::of(Rq::Ethernet, serial);
    r.data = payload;
    // Without an open line the worker only reports it and the window would stay
    // disabled: it comes back at once.
    const bool open = m_link.lineOpen();
    if (!m_link.send(r) || !open)
        ethernetFinished(false);
}

void TfEthSetup::attach(const devicelink::WindowLink &link)
{
    m_link = link;
    // UniqueConnection keeps a repeated attach from connecting the slot twice.
    if (link.settings)
        connect(link.settings, &devicelink::SettingsLink::ethernetFinished, this, &TfEthSetup::ethernetFinished,
                Qt::UniqueConnection);
}

void TfEthSetup::ethernetFinished(bool)
{
    setEnabled(true);
}

void TfEthSetup::done(int r)
{
    // The fields are stored on every close, but only while the three addresses pass checkEthernet.
    // Invalid text is dropped without a message.
    if (config::checkEthernet(Edit1->text(), Edit2->text(), Edit3->text()).isEmpty())
        store();
    m_storage->savePlacement();
    QDialog::done(r);
}

// ---------------------------------------------------------------- read-back

TfReadConfig::TfReadConfig(Tdm *dm, QWidget *parent) : QDialog(parent), m_dm(dm)
{
    setObjectName(QStringLiteral("fReadConfig"));
    setWindowTitle(QStringLiteral("Считать настройки"));
    setModal(true);
    auto *v = new QVBoxLayout(this);
    CheckBox1 = new QCheckBox(QStringLiteral("Конфигурация"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox2 = new QCheckBox(QStringLiteral("Матрица каналов"), this);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    // 0..8 is only the starting range; readProgress replaces it with the worker's maximum.
    ProgressBar1->setRange(0, 8);
    ProgressBar1->setValue(0);
    Button1 = new QPushButton(QStringLiteral("Считать"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    v->addWidget(CheckBox1);
    v->addWidget(CheckBox2);
    v->addWidget(ProgressBar1);
    v->addWidget(Button1);
    connect(Button1, &QPushButton::clicked, this, &TfReadConfig::Button1Click);
    // Wide enough for the caption beside the title bar's buttons.
    QFont title = font();
    title.setBold(true);
    // The title's bold width is measured, with room added for about four button-sized title-bar
    // buttons.
    setMinimumWidth(QFontMetrics(title).horizontalAdvance(windowTitle()) + 4 * fontMetrics().height() + 60);
}

void TfReadConfig::attach(const devicelink::WindowLink &link)
{
    m_link = link;
    if (!link.settings)
        return;
    connect(link.settings, &devicelink::SettingsLink::readProgress, this, &TfReadConfig::readProgress,
            Qt::UniqueConnection);
    connect(link.settings, &devicelink::SettingsLink::configRead, this, &TfReadConfig::configRead,
            Qt::UniqueConnection);
}

void TfReadConfig::Button1Click()
{
    // "Матрица каналов" has no effect: only the configuration is read.
    if (!CheckBox1->isChecked())
        return;
    // The read-back rewrites the crate row: an edit still pending there (an address
    // cleared in the crate list, ...) is stored first, or the read does not start.
    if (!m_dm->postAll())
        return;
    setEnabled(false);
    ProgressBar1->setRange(0, 8);
    ProgressBar1->setValue(0);
    const QString serial = m_dm->dbKraits->stringValue(QStringLiteral("SerNo"));
    // With no connection, nothing is sent and the window is enabled again at once.
    if (!m_link.connected()) {
        setEnabled(true);
        return;
    }
    const bool open = m_link.lineOpen();
    // A failed send or a closed line goes through configRead with ok false, which only resets the
    // bar and enables the window.
    if (!m_link.send(Request::of(Rq::ReadConfig, serial)) || !open)
        configRead(serial, false, QByteArray());
}

void TfReadConfig::readProgress(const devicelink::Progress &progress)
{
    // qMax keeps the range from being 0..0, which QProgressBar shows as a busy indicator instead
    // of a position.
    ProgressBar1->setRange(0, qMax(1, progress.maximum));
    ProgressBar1->setValue(progress.position);
}

void TfReadConfig::configRead(const QString &serial, bool ok, const QByteArray &image)
{
    if (ok) {
        QSqlDatabase db = m_dm->database();
        // The crate is found by the serial that the answer carries, not by the cursor's current
        // row. If no crate matches (k <= 0), nothing is stored and no message is shown.
        const int k = vdb::kraitBySerial(db, serial);
        if (m_dm->dbKraits->state() != vdb::DbCursor::Browse && !m_dm->postAll())
            m_dm->dbKraits->cancel();
        vdb::CrateSettingsRows was, now;
        // The settings are loaded before and after storing, so the two states can be compared; the
        // first error stops the chain.
        QString err = k > 0 ? vdb::loadCrateSettings(db, k, &was) : QString();
        if (k > 0 && err.isEmpty())
            err = vdb::storeReadBack(db, k, config::decodeReadBack(image));
        if (k > 0 && err.isEmpty())
            err = vdb::loadCrateSettings(db, k, &now);
        // The refresh and the kraitsStored signal happen even when a step failed.
        m_dm->dbKraits->refresh();
        emit kraitsStored();
        if (!err.isEmpty()) {
            msg::error(err, QStringLiteral("Ошибка"), this);
        } else if (k > 0) {
            // Only the read-back fields of the crate row are compared; boardShortName gives the
            // board names.
            const QStringList changes =
                config::readBackChanges(vdb::readBackFields(was.krait), vdb::readBackFields(now.krait),
                                        [this](int type) { return m_dm->boardShortName(type); });
            msg::info(changes.isEmpty() ? QStringLiteral("Изменений нет.")
                                        : QStringLiteral("Изменено: ") + changes.join(QStringLiteral("; ")),
                      QStringLiteral("Считать настройки"), this);
        }
    }
    ProgressBar1->setValue(0);
    setEnabled(true);
}

// ---------------------------------------------------------------- reservation view

TfViewReserve::TfViewReserve(Tdm *dm, QWidget *parent) : QDialog(parent, Qt::Tool), m_dm(dm)
{
    setObjectName(QStringLiteral("fViewReserve"));
    setWindowTitle(QStringLiteral("Резервирование"));
    setModal(true);
    // Red means Alarm and green means Normal; reserveState uses this for both columns.
    colourOf = [](bool alarm) { return alarm ? QColor(Qt::red) : QColor(Qt::green); };
    auto *v = new QVBoxLayout(this);
    StringGrid1 = new QTableWidget(5, 2, this);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->setHorizontalHeaderLabels({QStringLiteral("Тракт"), QStringLiteral("Резерв")});
    StringGrid1->verticalHeader()->setVisible(false);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setSelectionMode(QAbstractItemView::NoSelection);
    StringGrid1->setFocusPolicy(Qt::NoFocus);
    for (int c = 0; c < 2; ++c)
        StringGrid1->setColumnWidth(c, 70);
    // The table is sized for exactly two 70-pixel columns and five 30-pixel rows under the header.
    StringGrid1->setFixedSize(2 * 70 + 4, StringGrid1->horizontalHeader()->sizeHint().height() + 5 * 30 + 4);
    for (int r = 0; r < 5; ++r)
        StringGrid1->setRowHeight(r, 30);
    Button1 = new QPushButton(QStringLiteral("Закрыть"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    v->addWidget(StringGrid1);
    v->addWidget(Button1);
    connect(Button1, &QPushButton::clicked, this, &TfViewReserve::Button1Click);
}

void TfViewReserve::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    FormShow();
}

void TfViewReserve::FormShow()
{
    StringGrid1->clearContents();
    // m_cells is reset first, so an early return leaves no texts from an earlier crate.
    m_cells = {};
    const QColor neutral = palette().color(QPalette::Base);
    auto set = [this, neutral](int r, int c, const QString &text) {
        auto *it = new QTableWidgetItem(text);
        it->setTextAlignment(Qt::AlignCenter);
        it->setBackground(neutral);
        StringGrid1->setItem(r, c, it);
    };
    // Every cell gets an item with the neutral background, so reserveState always finds items to
    // colour.
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 2; ++c)
            set(r, c, QString());
    vdb::DbCursor *k = m_dm->dbKraits;
    if (k->recordCount() == 0) {
        msg::error(QStringLiteral("Не задано ни одного крейта!"), QStringLiteral("Ошибка"), this);
        // The reject is deferred, so the window closes after showEvent has finished rather than
        // during it.
        QTimer::singleShot(0, this, &QDialog::reject);
        return;
    }
    std::array<bool, 5> used{};
    std::array<int, 5> res{};
    for (int n = 1; n <= 5; ++n) {
        used[size_t(n - 1)] = k->boolValue(QStringLiteral("Used%1").arg(n));
        res[size_t(n - 1)] = k->intValue(QStringLiteral("Res%1").arg(n));
    }
    m_cells = config::fillReserveCells(used, res);
    for (int r = 0; r < 5; ++r) {
        set(r, 0, m_cells.trunk[size_t(r)]);
        set(r, 1, m_cells.reserve[size_t(r)]);
    }
    // The answer arrives later through reserveState, which uses m_cells to skip the "---" rows.
    m_link.send(Request::of(Rq::Reserve, k->stringValue(QStringLiteral("SerNo"))));
}

void TfViewReserve::attach(const devicelink::WindowLink &link)
{
    m_link = link;
    if (link.settings)
        connect(link.settings, &devicelink::SettingsLink::reserveState, this, &TfViewReserve::reserveState,
                Qt::UniqueConnection);
}

void TfViewReserve::reserveState(bool noExchange, const QByteArray &reply)
{
    // An answer that arrives after the window was hidden is ignored.
    if (!isVisible())
        return;
    const config::ReserveColours c = config::reserveColours(m_cells, noExchange, reply);
    const QColor neutral = palette().color(QPalette::Base);
    auto colour = [&](config::CellColour cc) {
        return cc == config::CellColour::Alarm    ? colourOf(true)
               : cc == config::CellColour::Normal ? colourOf(false)
                                                  : neutral;
    };
    for (int r = 0; r < 5; ++r) {
        if (m_cells.trunk[size_t(r)] == QLatin1String("---"))
            continue;   // rows reading "---" keep their colour
        if (QTableWidgetItem *it = StringGrid1->item(r, 0))
            it->setBackground(colour(c.trunk[size_t(r)]));
        if (QTableWidgetItem *it = StringGrid1->item(r, 1))
            it->setBackground(colour(c.reserve[size_t(r)]));
    }
}

void TfViewReserve::Button1Click()
{
    close();
}

void TfViewReserve::hideEvent(QHideEvent *e)
{
    // Idle is sent on every hide, whichever way the window was closed.
    m_link.send(Request::of(Rq::Idle));
    QDialog::hideEvent(e);
}
