/*
 * Runs a bit-error test of the board in the chosen slot on up to four kits. Start locks the
 * settings and starts a one-second timer; each tick posts a request with clear mask 0. Start,
 * "Запись" and "Все" post mask 15 and restart every kit's clock, and a kit's own clear button
 * posts only that kit's bit and restarts only its clock. Replies reach showReply through the link
 * connected in attach, and showReply redraws the lights, counts, elapsed time and ratio of each
 * tested kit. The serial, the slot and the speed captions are stored in the "fViewFL" section of
 * Shell.ini.
 */
#include "tfviewfl.h"

#include "common/formstorage.h"
#include "common/programfolder.h"
#include "devicelink/diagnosticslink.h"
#include "devicelink/tcomthread.h"

#include <QCheckBox>
#include <QHideEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace diag = devicelink::diag;

TfViewFL::TfViewFL(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fViewFL"));
    setWindowTitle(QStringLiteral("Тестирование платы К7-ДМ-ЦП"));
    m_storage = std::make_unique<common::FormStorage>(this, QStringLiteral("fViewFL"),
                                                      common::programFile(QStringLiteral("Shell.ini")));
    eSerial = new QLineEdit(QStringLiteral("999999"));
    eSerial->setObjectName(QStringLiteral("eSerial"));
    // Six digits at most, as typed: a longer number is refused whole, never cut to
    // another crate's serial.
    eSerial->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,6}")), eSerial));
    seSlot = new QSpinBox;
    seSlot->setObjectName(QStringLiteral("seSlot"));
    seSlot->setRange(1, 16);
    // The spin box text cannot be typed into, so the slot stays within 1..16 and changes only by
    // its arrows.
    if (auto *edit = seSlot->findChild<QLineEdit *>())
        edit->setReadOnly(true);   // the arrows only
    m_storage->addProperty(eSerial, "text", QStringLiteral("Text"));
    m_storage->addProperty(seSlot, "value", QStringLiteral("Value"));

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Заводской номер")));
    top->addWidget(eSerial);
    top->addWidget(new QLabel(QStringLiteral("Слот")));
    top->addWidget(seSlot);
    top->addStretch(1);

    auto *grid = new QGridLayout;
    const QStringList heads{QStringLiteral("Компл."),         QStringLiteral("Тест"),
                            QStringLiteral("Режим К7-ДМ-ЦП"), QStringLiteral("Цифровой режим"),
                            QStringLiteral("Скорость"),       QStringLiteral("Потеря"),
                            QStringLiteral("Все \"1\""),      QStringLiteral("Все \"0\""),
                            QStringLiteral("К-во ош."),       QStringLiteral("Время"),
                            QStringLiteral("Коэфф."),         QStringLiteral("Сброс")};
    for (int c = 0; c < heads.size(); ++c)
        grid->addWidget(new QLabel(heads[c]), 0, c, Qt::AlignCenter);
    // Kit k sits in grid row k+1 and its object names end in k+1; the slots receive the index k.
    for (int k = 0; k < 4; ++k) {
        Kit &kit = kits[size_t(k)];
        const int row = k + 1;
        grid->addWidget(new QLabel(QString::number(k + 1)), row, 0, Qt::AlignCenter);
        kit.cbTest = new QCheckBox;
        kit.cbTest->setObjectName(QStringLiteral("cbTest%1").arg(k + 1));
        grid->addWidget(kit.cbTest, row, 1, Qt::AlignCenter);
        kit.cbBoardMode = new QComboBox;
        kit.cbBoardMode->setObjectName(QStringLiteral("cbBoardMode%1").arg(k + 1));
        kit.cbDigitalMode = new QComboBox;
        kit.cbDigitalMode->setObjectName(QStringLiteral("cbDigitalMode%1").arg(k + 1));
        for (QComboBox *c : {kit.cbBoardMode, kit.cbDigitalMode})
            c->addItems({QStringLiteral("заворот"), QStringLiteral("ПСП")});
        grid->addWidget(kit.cbBoardMode, row, 2);
        grid->addWidget(kit.cbDigitalMode, row, 3);
        kit.bSpeed = new QPushButton(QStringLiteral("1200"));
        kit.bSpeed->setObjectName(QStringLiteral("bSpeed%1").arg(k + 1));
        // Of a kit's controls, only the speed caption is stored; the test box and the two modes
        // start fresh each time.
        m_storage->addProperty(kit.bSpeed, "text", QStringLiteral("Caption"));
        grid->addWidget(kit.bSpeed, row, 4);
        for (int l = 0; l < 3; ++l) {
            auto *led = new QLabel(QStringLiteral("●"));
            led->setStyleSheet(QStringLiteral("color: red; font-size: 16px"));
            led->setVisible(false);
            led->setObjectName(QStringLiteral("lLed%1_%2").arg(k + 1).arg(l));
            kit.leds[size_t(l)] = led;
            grid->addWidget(led, row, 5 + l, Qt::AlignCenter);
        }
        kit.lErrors = new QLabel;
        kit.lTime = new QLabel;
        kit.lRatio = new QLabel;
        for (QLabel *l : {kit.lErrors, kit.lTime, kit.lRatio}) {
            l->setFrameShape(QFrame::Panel);
            l->setFrameShadow(QFrame::Sunken);
            l->setMinimumWidth(72);
        }
        grid->addWidget(kit.lErrors, row, 8);
        grid->addWidget(kit.lTime, row, 9);
        grid->addWidget(kit.lRatio, row, 10);
        kit.bClear = new QPushButton(QString::number(k + 1));
        kit.bClear->setObjectName(QStringLiteral("bClear%1").arg(k + 1));
        // Clear buttons stay disabled until a run starts or a reply arrives.
        kit.bClear->setEnabled(false);
        grid->addWidget(kit.bClear, row, 11);
        connect(kit.bSpeed, &QPushButton::clicked, this, [this, k] { bSpeedClick(k); });
        connect(kit.bClear, &QPushButton::clicked, this, [this, k] { bClearClick(k); });
    }
    bClearAll = new QPushButton(QStringLiteral("Все"));
    bClearAll->setObjectName(QStringLiteral("bClearAll"));
    bClearAll->setEnabled(false);
    grid->addWidget(bClearAll, 5, 11);
    connect(bClearAll, &QPushButton::clicked, this, [this] { bClearClick(-1); });

    bStart = new QPushButton(QStringLiteral("Старт"));
    bStart->setObjectName(QStringLiteral("bStart"));
    bWrite = new QPushButton(QStringLiteral("Запись"));
    bWrite->setObjectName(QStringLiteral("bWrite"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bStart);
    buttons->addWidget(bWrite);

    auto *v = new QVBoxLayout(this);
    v->addLayout(top);
    v->addLayout(grid);
    v->addLayout(buttons);

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TfViewFL::Timer1Timer);
    connect(bStart, &QPushButton::clicked, this, &TfViewFL::bStartClick);
    connect(bWrite, &QPushButton::clicked, this, &TfViewFL::bWriteClick);
    m_storage->restore();
    for (Kit &kit : kits)   // a stored caption that is not a speed starts over at 1200
        if (!diag::boardSpeeds().contains(kit.bSpeed->text().toUInt()))
            kit.bSpeed->setText(QStringLiteral("1200"));
    // Until a start, write or clear, elapsed time is counted from when the dialog was built.
    const QDateTime now = QDateTime::currentDateTime();
    m_start.fill(now);
}

TfViewFL::~TfViewFL()
{
    m_storage->save();
}

void TfViewFL::attach(const devicelink::WindowLink &wl)
{
    m_thread = wl.thread;
    devicelink::DiagnosticsLink *link = wl.diagnostics;
    // Without a diagnostics link no reply is ever shown; m_thread may also be null, and post then
    // sends nothing.
    if (link)
        connect(link, &devicelink::DiagnosticsLink::boardTestReply, this,
                [this](const QByteArray &d) { showReply(d, QDateTime::currentDateTime()); });
}

bool TfViewFL::running() const
{
    return Timer1->isActive();
}

QByteArray TfViewFL::requestBytes(quint8 clearMask) const
{
    std::array<diag::BoardKitChoice, 4> choice;
    for (int k = 0; k < 4; ++k) {
        const Kit &kit = kits[size_t(k)];
        choice[size_t(k)].test = kit.cbTest->isChecked();
        // Index 0 ("заворот") sets the loop flag; "ПСП" clears it.
        choice[size_t(k)].boardLoop = kit.cbBoardMode->currentIndex() == 0;
        choice[size_t(k)].digitalLoop = kit.cbDigitalMode->currentIndex() == 0;
    }
    return diag::boardTestBytes(seSlot->value(), clearMask, choice);
}

void TfViewFL::post(quint8 clearMask)
{
    // The serial goes as typed: up to six digits, possibly empty.
    if (m_thread)
        m_thread->RequestMode(devicelink::DiagnosticsLink::boardTest(eSerial->text(), requestBytes(clearMask)));
}

// While running, the serial, slot, test boxes and modes are locked, so every tick sends the same
// choices; a kit's clear button is enabled only if its test box is checked.
void TfViewFL::setRunning(bool on)
{
    eSerial->setEnabled(!on);
    seSlot->setEnabled(!on);
    for (Kit &kit : kits) {
        kit.cbTest->setEnabled(!on);
        kit.cbBoardMode->setEnabled(!on);
        kit.cbDigitalMode->setEnabled(!on);
        kit.bClear->setEnabled(on && kit.cbTest->isChecked());
    }
    bClearAll->setEnabled(on);
    bWrite->setEnabled(!on);
    bStart->setText(on ? QStringLiteral("Стоп") : QStringLiteral("Старт"));
    // Stopping only stops the timer; no request is posted.
    if (on)
        Timer1->start();
    else
        Timer1->stop();
}

void TfViewFL::bStartClick()
{
    if (running()) {
        setRunning(false);
        return;
    }
    setRunning(true);
    m_start.fill(QDateTime::currentDateTime());
    // Mask 15 sets bits 0..3, one per kit, matching the single-kit masks 1 << kit.
    post(15);
}

// Enabled only while stopped; it sends a single request with the current choices and restarts
// every kit's clock.
void TfViewFL::bWriteClick()
{
    m_start.fill(QDateTime::currentDateTime());
    post(15);
}

void TfViewFL::bClearClick(int kit)
{
    if (kit < 0) {
        m_start.fill(QDateTime::currentDateTime());
        post(15);
        return;
    }
    m_start[size_t(kit)] = QDateTime::currentDateTime();
    // Example: kit 2 sends mask 4 and restarts only m_start[2].
    post(quint8(1 << kit));
}

void TfViewFL::bSpeedClick(int kit)
{
    QPushButton *b = kits[size_t(kit)].bSpeed;
    // Only the caption changes; the new speed is first used in the ratio of the next reply, and no
    // request is posted.
    b->setText(diag::nextSpeed(b->text()));
}

void TfViewFL::Timer1Timer()
{
    post(0);
}

void TfViewFL::showReply(const QByteArray &reply, const QDateTime &now)
{
    diag::BoardTestReply r;
    // Replies are dropped while the dialog is hidden or when they cannot be parsed.
    if (!isVisible() || !diag::parseBoardTestReply(reply, &r))
        return;
    bool any = false;
    for (int k = 0; k < 4; ++k) {
        Kit &kit = kits[size_t(k)];
        const bool test = kit.cbTest->isChecked();
        any = any || test;
        // Follows the test box at every reply, running or not.
        kit.bClear->setEnabled(test);
        const quint8 s = r.status[k];
        kit.leds[0]->setVisible(test && diag::boardLoss(s));
        kit.leds[1]->setVisible(test && diag::boardAllOnes(s));
        kit.leds[2]->setVisible(test && diag::boardAllZeros(s));
        if (!test) {
            kit.lErrors->clear();
            kit.lTime->clear();
            kit.lRatio->clear();
            continue;
        }
        // Clamped at 0 so that a start later than now never gives a negative time. Example:
        // started 10:00:00, reply at 10:00:30 gives 30 s, passed to errorRatio together with the
        // speed caption, e.g. 1200.
        const qint64 elapsed = qMax<qint64>(0, m_start[size_t(k)].secsTo(now));
        kit.lErrors->setText(diag::scientificText(r.errors[k]));
        kit.lTime->setText(diag::elapsedText(elapsed));
        kit.lRatio->setText(
            elapsed < 1 ? QStringLiteral("0")
                        : diag::scientificText(diag::errorRatio(r.errors[k], elapsed, kit.bSpeed->text().toUInt())));
    }
    // "Все" is enabled exactly when at least one kit is under test.
    bClearAll->setEnabled(any);
}

// Hidden by any path the test ends.
void TfViewFL::hideEvent(QHideEvent *e)
{
    QDialog::hideEvent(e);
    if (e->spontaneous())
        return;   // minimised
    // Stopping here unlocks the controls and stops the ticks; no final request is posted.
    if (running())
        setRunning(false);
    m_storage->save();
}
