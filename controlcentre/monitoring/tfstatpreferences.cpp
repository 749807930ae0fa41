/*
 * Builds and runs the statistics dialog: a table of networks, a table of the crates of the current
 * network with a checkable "Вывод" column, two optional period bounds and the report button.
 * Showing the dialog syncs the date edits with their boxes and reloads the networks, and that
 * reload ends by reloading the crates; moving to another network row also reloads the crates. A
 * click on a "Вывод" cell is written to the database at once, and the two mark buttons set every
 * mark and then re-read. While a model is being refilled, m_reading is true, so the row and item
 * handlers ignore the changes the refill itself causes.
 */
#include "monitoring/tfstatpreferences.h"

#include "common/busyinput.h"
#include "common/formstorage.h"
#include "common/messages.h"
#include "database/statistics.h"
#include "database/tdm.h"
#include "monitoring/netcrategrids.h"
#include "monitoring/statreport.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Role under which each item keeps its database key: the net number on a network row, and the
// crate key on every cell of a crate row.
constexpr int KeyRole = Qt::UserRole + 1;

}   // namespace

// The function-local static is one opener shared by all instances for the whole program; assigning
// to the returned reference replaces it, and an empty function makes Button3Click show the
// saved-file message instead.
std::function<bool(const QString &)> &TfStatPreferences::opener()
{
    static std::function<bool(const QString &)> open = [](const QString &path) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    return open;
}

TfStatPreferences::TfStatPreferences(Tdm *dm, QWidget *parent)
    : QDialog(parent), m_dm(dm), m_storage(new common::FormStorage(this, QStringLiteral("StatPreferences"))),
      m_nets(new QStandardItemModel(this)), m_kraits(new QStandardItemModel(this))
{
    setObjectName(QStringLiteral("fStatPreferences"));
    setWindowTitle(QStringLiteral("Просмотр статистики"));

    // Only the "Вывод" check cells change; they are clicked, never typed.
    monitoring::makeNetCrateGrids(this, RxDBGrid1, RxDBGrid2, Splitter1);
    m_nets->setHorizontalHeaderLabels({QStringLiteral("Название сети")});
    m_kraits->setHorizontalHeaderLabels(
        {QStringLiteral("Название пункта связи"), QStringLiteral("Зав.№"), QStringLiteral("Вывод")});
    RxDBGrid1->setModel(m_nets);
    RxDBGrid2->setModel(m_kraits);
    RxDBGrid2->setColumnWidth(0, 260);
    RxDBGrid2->setColumnWidth(1, 80);
    // Also fires while readNets refills the model; the flag skips that, because readNets calls
    // readKraits itself once it has finished.
    connect(RxDBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        if (!m_reading)
            readKraits();
    });
    // Also fires for setCheckState during readKraits, and for any other column; only a user click
    // on the column-2 check cell reaches the database, and the key read here is the one stored on
    // that cell.
    connect(m_kraits, &QStandardItemModel::itemChanged, this, [this](QStandardItem *item) {
        if (m_reading || item->column() != 2)
            return;
        QSqlDatabase db = m_dm->database();
        const QString err = stats::setSelected(db, item->data(KeyRole).toInt(), item->checkState() == Qt::Checked);
        if (!err.isEmpty())
            common::msg::error(err, QStringLiteral("Ошибка"), this);
    });

    Splitter1->setSizes({120, 240});

    Button1 = new QPushButton(QStringLiteral("Выбрать все"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("Снять все"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    CheckBox1 = new QCheckBox(QStringLiteral("Начало периода"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox2 = new QCheckBox(QStringLiteral("Конец периода"), this);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    // Both edits start at today's date; FormShow then enables each one only while its period box
    // is checked.
    for (QDateEdit **e : {&DateEdit1, &DateEdit2}) {
        *e = new QDateEdit(QDate::currentDate(), this);
        (*e)->setCalendarPopup(true);
        (*e)->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    }
    DateEdit1->setObjectName(QStringLiteral("DateEdit1"));
    DateEdit2->setObjectName(QStringLiteral("DateEdit2"));
    Button3 = new QPushButton(QStringLiteral("Вывод"), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    connect(Button1, &QPushButton::clicked, this, &TfStatPreferences::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TfStatPreferences::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TfStatPreferences::Button3Click);
    connect(CheckBox1, &QCheckBox::clicked, this, &TfStatPreferences::CheckBox1Click);
    connect(CheckBox2, &QCheckBox::clicked, this, &TfStatPreferences::CheckBox2Click);

    auto *marks = new QHBoxLayout;
    marks->addWidget(Button1);
    marks->addWidget(Button2);
    marks->addStretch(1);
    auto *period = new QGridLayout;
    period->addWidget(CheckBox1, 0, 0);
    period->addWidget(CheckBox2, 0, 1);
    period->addWidget(DateEdit1, 1, 0);
    period->addWidget(DateEdit2, 1, 1);
    period->addWidget(Button3, 1, 3);
    period->setColumnStretch(2, 1);
    auto *main = new QVBoxLayout(this);
    main->addWidget(Splitter1, 1);
    main->addLayout(marks);
    main->addLayout(period);
    main->addWidget(ProgressBar1);
    resize(480, 520);

    // Runs after the layout and the default size are set, so the stored placement is applied on
    // top of them.
    m_storage->restorePlacement(common::FormStorage::PositionOnly);
}

// m_storage is a raw pointer owned here, so it is deleted by hand after the placement is saved.
TfStatPreferences::~TfStatPreferences()
{
    m_storage->savePlacement();
    delete m_storage;
}

void TfStatPreferences::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    FormShow();
}

void TfStatPreferences::hideEvent(QHideEvent *e)
{
    m_storage->savePlacement();
    QDialog::hideEvent(e);
}

// Runs on every show, so the tables always show the database as it is when the dialog opens.
void TfStatPreferences::FormShow()
{
    CheckBox1Click();
    CheckBox2Click();
    readNets();
}

void TfStatPreferences::CheckBox1Click()
{
    DateEdit1->setEnabled(CheckBox1->isChecked());
}

void TfStatPreferences::CheckBox2Click()
{
    DateEdit2->setEnabled(CheckBox2->isChecked());
}

int TfStatPreferences::currentNet() const
{
    const QModelIndex i = RxDBGrid1->currentIndex();
    // With no current row the result is 0, and readKraits then asks for the crates of net 0.
    return i.isValid() ? m_nets->item(i.row(), 0)->data(KeyRole).toInt() : 0;
}

void TfStatPreferences::readNets()
{
    // The key of the net that was current before the clear is kept so that the same net stays
    // current after the reload. Example: keys 3, 5, 8 with 5 current, reloaded as 5, 8: row 0
    // becomes current. If 5 is gone, row 0 is chosen instead.
    const int keep = currentNet();
    QSqlDatabase db = m_dm->database();
    QString err;
    const QVector<stats::NetItem> list = stats::nets(db, &err);
    // Set only after the query and cleared before the message and readKraits, so the rebuild
    // triggers no crate reload of its own and readKraits runs exactly once.
    m_reading = true;
    m_nets->removeRows(0, m_nets->rowCount());
    int row = 0;
    for (const stats::NetItem &n : list) {
        auto *item = new QStandardItem(n.name);
        item->setData(n.net, KeyRole);
        item->setEditable(false);
        m_nets->appendRow(item);
        if (n.net == keep)
            row = m_nets->rowCount() - 1;
    }
    if (m_nets->rowCount())
        RxDBGrid1->setCurrentIndex(m_nets->index(row, 0));
    m_reading = false;
    // Any rows that were read are shown before the error is reported.
    if (!err.isEmpty())
        common::msg::error(err, QStringLiteral("Ошибка"), this);
    readKraits();
}

void TfStatPreferences::readKraits()
{
    QSqlDatabase db = m_dm->database();
    QString err;
    const QVector<stats::KraitItem> list = stats::kraitsOfNet(db, currentNet(), &err);
    m_reading = true;
    m_kraits->removeRows(0, m_kraits->rowCount());
    for (const stats::KraitItem &k : list) {
        auto *name = new QStandardItem(k.name);
        auto *serno = new QStandardItem(k.serno);
        auto *selected = new QStandardItem;
        // Every cell carries the crate key, not only the check cell, and none of them is editable;
        // the check cell is changed only by clicking.
        for (QStandardItem *i : {name, serno, selected}) {
            i->setEditable(false);
            i->setData(k.krait, KeyRole);
        }
        selected->setCheckable(true);
        selected->setCheckState(k.selected ? Qt::Checked : Qt::Unchecked);
        m_kraits->appendRow({name, serno, selected});
    }
    m_reading = false;
    if (!err.isEmpty())
        common::msg::error(err, QStringLiteral("Ошибка"), this);
}

// All marks are written in one call, then the crates are re-read so that the check column shows
// what the database now holds.
void TfStatPreferences::selectAll(bool on)
{
    QSqlDatabase db = m_dm->database();
    const QString err = stats::setAllSelected(db, on);
    if (!err.isEmpty())
        common::msg::error(err, QStringLiteral("Ошибка"), this);
    readKraits();
    CheckBox1Click();
    CheckBox2Click();
}

void TfStatPreferences::Button1Click()
{
    selectAll(true);
}

void TfStatPreferences::Button2Click()
{
    selectAll(false);
}

void TfStatPreferences::Button3Click()
{
    // Cleared first so that any failure below leaves lastReport() empty.
    m_lastReport.clear();
    QSqlDatabase db = m_dm->database();
    QString err;
    stats::Filter filter;
    // If this query fails, err is already set and writeReport is skipped; the failure is reported
    // with the report prefix.
    filter.kraits = stats::selectedKraits(db, &err);
    // An unchecked box leaves that bound of the filter at its default, and the title is built from
    // the same two values.
    if (CheckBox1->isChecked())
        filter.from = DateEdit1->date();
    if (CheckBox2->isChecked())
        filter.to = DateEdit2->date();

    statreport::Options o;
    o.templatePath = statreport::templatePath();
    o.outputPath = statreport::reportFileName(QDateTime::currentDateTime());
    o.title = statreport::reportTitle(filter.from, filter.to);
    o.progress = [this](qint64 done, qint64 total) {
        // The bar counts in thousandths so that a million rows fit its range.
        ProgressBar1->setMaximum(1000);
        // Example: 250000 rows done of 1000000 gives 250, a quarter of the bar; a total of 0 fills
        // the bar. processEvents repaints the bar during the long write.
        ProgressBar1->setValue(total > 0 ? int(done * 1000 / total) : 1000);
        QCoreApplication::processEvents();
    };
    common::InputBlocker block(this);   // clicks while the workbook is written are dropped, not replayed
    Button3->setEnabled(false);
    if (err.isEmpty())
        err = statreport::writeReport(db, filter, o);
    // The button is enabled again and the bar reset whether or not the write succeeded.
    Button3->setEnabled(true);
    ProgressBar1->setValue(0);
    if (!err.isEmpty()) {
        common::msg::error(QString::fromUtf8(statreport::failurePrefix) + err, QStringLiteral("Ошибка"), this);
        return;
    }
    // Set before opening, so the path is kept even when no application opens the file; in that
    // case the user is told where it was saved.
    m_lastReport = o.outputPath;
    if (!opener() || !opener()(o.outputPath))
        common::msg::info(QStringLiteral("Отчет сохранен в файле\r\n%1").arg(QDir::toNativeSeparators(o.outputPath)),
                          QStringLiteral("Статистика"), this);
}
