/*
 * Lets the operator test two board kits of a crate given by its six-digit serial. Each kit group
 * has a kit number chosen through the small TfSelCompl dialog, optional keys to write and three
 * sensor readouts. Every request to the thread is built by post from the serial and the current
 * state of both groups (params): a kit choice posts KitTest2, the main button posts KitTest1 and a
 * non-spontaneous hide posts KitTest3. The diagnostics link reports back the busy state, the
 * sensor bits and a reset of the kit numbers.
 */
#include "tfsettestintervals.h"

#include "common/formstorage.h"
#include "common/programfolder.h"
#include "devicelink/diagnosticslink.h"
#include "devicelink/tcomthread.h"

#include <QCheckBox>
#include <QHideEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

using devicelink::Rq;
namespace diag = devicelink::diag;

// Small frameless tool dialog asking for a kit number from 0 to 127; Записать accepts it, and only
// the dialog's placement is stored.
TfSelCompl::TfSelCompl(QWidget *parent) : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("SelCompl"));
    seKit = new QSpinBox;
    seKit->setObjectName(QStringLiteral("seKit"));
    seKit->setRange(0, 127);
    seKit->setValue(127);
    bOk = new QPushButton(QStringLiteral("Записать"));
    bOk->setObjectName(QStringLiteral("bOk"));
    bOk->setDefault(true);
    auto *v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("Укажите номер комплекта:")));
    auto *h = new QHBoxLayout;
    h->addWidget(seKit);
    h->addWidget(bOk);
    v->addLayout(h);
    connect(bOk, &QPushButton::clicked, this, &QDialog::accept);
    m_storage = std::make_unique<common::FormStorage>(this, QStringLiteral("SelCompl"),
                                                      common::programFile(QStringLiteral("Shell.ini")));
    m_storage->restorePlacement();
}

TfSelCompl::~TfSelCompl()
{
    m_storage->savePlacement();
}

TfSetTestIntervals::TfSetTestIntervals(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fSetTestIntervals"));
    setWindowTitle(QStringLiteral("Тестирование комплектов плат"));
    m_storage = std::make_unique<common::FormStorage>(this, QStringLiteral("fSetTestIntervals"),
                                                      common::programFile(QStringLiteral("Shell.ini")));

    eSerial = new QLineEdit(QStringLiteral("999999"));
    eSerial->setObjectName(QStringLiteral("eSerial"));
    // Six digits at most, as typed: a longer number is refused whole, never cut to
    // another crate's serial.
    eSerial->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,6}")), eSerial));
    // Each control is registered with the storage before the restore at the end of the
    // constructor.
    m_storage->addProperty(eSerial, "text", QStringLiteral("Text"));
    lBusy = new QLabel(QStringLiteral("●"));
    lBusy->setObjectName(QStringLiteral("lBusy"));
    lBusy->setStyleSheet(QStringLiteral("color: red; font-size: 18px"));
    lBusy->setVisible(false);
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Заводской номер устройства:")));
    top->addWidget(eSerial);
    top->addStretch(1);
    top->addWidget(lBusy);

    auto *groupsRow = new QHBoxLayout;
    for (int g = 0; g < 2; ++g) {
        // Each group holds the kit button showing its number or ---, the write-keys box, six key
        // choices and three sensor readouts; g is captured by value for the handlers.
        Group &gr = groups[size_t(g)];
        gr.box = new QGroupBox(QStringLiteral("Комплект %1").arg(g + 1));
        gr.bKit = new QPushButton(QStringLiteral("---"));
        gr.bKit->setObjectName(QStringLiteral("bKit%1").arg(g + 1));
        gr.cbWrite = new QCheckBox(QStringLiteral("Прописать ключи"));
        gr.cbWrite->setObjectName(QStringLiteral("cbWrite%1").arg(g + 1));
        m_storage->addProperty(gr.cbWrite, "checked", QStringLiteral("Checked"));
        gr.keysBox = new QGroupBox(QStringLiteral("Ключи"));
        auto *kf = new QFormLayout(gr.keysBox);
        for (int k = 0; k < 6; ++k) {
            auto *c = new QComboBox;
            c->setObjectName(QStringLiteral("cbKey%1_%2").arg(g + 1).arg(k));
            c->addItems({QStringLiteral("0"), QStringLiteral("1")});
            m_storage->addProperty(c, "currentIndex", QStringLiteral("ItemIndex"));
            gr.keys[size_t(k)] = c;
            kf->addRow(QStringLiteral("Ключ%1 (SD%1)").arg(k), c);
        }
        auto *sf = new QGridLayout;
        for (int s = 0; s < 3; ++s) {
            auto *l = new QLabel(QStringLiteral("-"));
            l->setObjectName(QStringLiteral("lSensor%1_%2").arg(g + 1).arg(s));
            l->setFrameShape(QFrame::Panel);
            l->setFrameShadow(QFrame::Sunken);
            l->setMinimumWidth(24);
            l->setAlignment(Qt::AlignCenter);
            gr.sensors[size_t(s)] = l;
            sf->addWidget(new QLabel(QStringLiteral("Датчик %1").arg(s)), s, 0);
            sf->addWidget(l, s, 1);
        }
        auto *gv = new QVBoxLayout(gr.box);
        gv->addWidget(gr.bKit);
        gv->addWidget(gr.cbWrite);
        gv->addWidget(gr.keysBox);
        gv->addLayout(sf);
        groupsRow->addWidget(gr.box);
        connect(gr.bKit, &QPushButton::clicked, this, [this, g] { bKitClick(g); });
        connect(gr.cbWrite, &QCheckBox::toggled, this, [this, g] { writeRule(g); });
    }
    bWriteRead = new QPushButton(QStringLiteral("Записать и/или считать данные"));
    bWriteRead->setObjectName(QStringLiteral("bWriteRead"));
    auto *v = new QVBoxLayout(this);
    v->addLayout(top);
    v->addLayout(groupsRow);
    v->addWidget(bWriteRead);

    connect(eSerial, &QLineEdit::textChanged, this, &TfSetTestIntervals::serialRule);
    connect(bWriteRead, &QPushButton::clicked, this, &TfSetTestIntervals::bWriteReadClick);
    // Restore runs after every control is registered, and the rules are applied after it, so the
    // enabled state matches the restored serial and check boxes.
    m_storage->restore();
    serialRule();
    writeRule(0);
    writeRule(1);
}

TfSetTestIntervals::~TfSetTestIntervals()
{
    m_storage->save();
}

void TfSetTestIntervals::attach(const devicelink::WindowLink &wl)
{
    // The thread is kept even without a diagnostics link; in that case nothing from the link
    // reaches the window.
    m_thread = wl.thread;
    devicelink::DiagnosticsLink *link = wl.diagnostics;
    if (!link)
        return;
    connect(link, &devicelink::DiagnosticsLink::kitBusy, lBusy, &QLabel::setVisible);
    connect(link, &devicelink::DiagnosticsLink::kitSensors, this, &TfSetTestIntervals::showSensors);
    connect(link, &devicelink::DiagnosticsLink::kitNumbersReset, this, [this] {
        for (Group &g : groups)
            g.bKit->setText(QStringLiteral("---"));
    });
}

// Collects both groups for a request. A kit button showing --- or any other non-number gives kit
// -1, and each key set to index 1 counts as on before kitKeyByte packs the six keys.
diag::KitParams TfSetTestIntervals::params() const
{
    diag::KitParams p;
    for (int g = 0; g < 2; ++g) {
        const Group &gr = groups[size_t(g)];
        bool ok = false;
        const int kit = gr.bKit->text().toInt(&ok);
        p.kit[g] = ok ? kit : -1;
        p.writeKeys[g] = gr.cbWrite->isChecked();
        std::array<bool, 6> keys{};
        for (int k = 0; k < 6; ++k)
            keys[size_t(k)] = gr.keys[size_t(k)]->currentIndex() == 1;
        p.keys[g] = diag::kitKeyByte(keys);
    }
    return p;
}

void TfSetTestIntervals::serialRule()
{
    // Writing and kit choice are enabled only at exactly six digits; the validator already limits
    // the field to six at most.
    const bool six = eSerial->text().size() == 6;
    bWriteRead->setEnabled(six);
    for (Group &g : groups)
        g.bKit->setEnabled(six);
}

void TfSetTestIntervals::writeRule(int group)
{
    Group &g = groups[size_t(group)];
    g.keysBox->setEnabled(g.cbWrite->isChecked());
}

void TfSetTestIntervals::post(int code)
{
    if (m_thread)
        m_thread->RequestMode(devicelink::DiagnosticsLink::kitRequest(Rq(code), eSerial->text(), params()));
}

void TfSetTestIntervals::showSensors(int group, int bits)
{
    // A bits value below 0 shows - in all three readouts; otherwise sensor s shows bit s, so bits
    // 5 gives 1, 0, 1. Group numbers other than 0 and 1 are ignored.
    if (group < 0 || group > 1)
        return;
    for (int s = 0; s < 3; ++s)
        groups[size_t(group)].sensors[size_t(s)]->setText(
            bits < 0 ? QStringLiteral("-") : ((bits >> s) & 1 ? QStringLiteral("1") : QStringLiteral("0")));
}

void TfSetTestIntervals::bWriteReadClick()
{
    post(int(Rq::KitTest1));
}

void TfSetTestIntervals::setKit(int group, int kit)
{
    // The choice is sent at once with both groups' parameters; -1 shows --- and goes out as kit
    // -1.
    groups[size_t(group)].bKit->setText(kit < 0 ? QStringLiteral("---") : QString::number(kit));
    post(int(Rq::KitTest2));
}

void TfSetTestIntervals::bKitClick(int group)
{
    TfSelCompl dlg(this);
    bool ok = false;
    // The dialog starts at the shown kit, or 0 if none is shown; cancelling clears the group's kit
    // rather than keeping it.
    const int shown = groups[size_t(group)].bKit->text().toInt(&ok);
    dlg.seKit->setValue(ok ? shown : 0);
    const bool accepted = dlg.exec() == QDialog::Accepted;
    setKit(group, accepted ? dlg.seKit->value() : -1);
}

void TfSetTestIntervals::showEvent(QShowEvent *e)
{
    serialRule();
    for (int g = 0; g < 2; ++g) {
        // Each opening starts with no kit chosen.
        groups[size_t(g)].bKit->setText(QStringLiteral("---"));
        writeRule(g);
    }
    QDialog::showEvent(e);
}

// Hidden by any path the kits leave the test (a crate number that is not one has
// nothing in test).
void TfSetTestIntervals::hideEvent(QHideEvent *e)
{
    QDialog::hideEvent(e);
    if (e->spontaneous())
        return;   // minimised
    // KitTest3 is posted only for a valid serial number.
    if (diag::isSerialNumber(eSerial->text()))
        post(int(Rq::KitTest3));
    m_storage->save();
}
