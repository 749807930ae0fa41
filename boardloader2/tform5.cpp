/*
 * Reads and writes the board's IP address, gateway and subnet mask as twelve bytes, three groups
 * of four, over Ethernet or a serial port according to the main window's interface. While the
 * window is open its 500 ms timer replaces the main window's and keeps the board held with
 * "unknown" commands and a beacon. The read and write buttons first claim the line from the
 * Sequencer and set m_busy, so the timer stays silent during an exchange. parseDotted checks typed
 * addresses and dotted formats bytes for display.
 */
#include "tform5.h"
#include "tform1.h"

#include "common/busyinput.h"

#include <QHideEvent>
#include <QShowEvent>

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTimer>

namespace bl2 {

bool parseDotted(const QString &text, QByteArray *four)
{
    if (text.isEmpty() || text.count(QLatin1Char('.')) != 3 || text.startsWith(QLatin1Char('.'))
        || text.endsWith(QLatin1Char('.')) || text.contains(QLatin1String("..")))
        return false;
    QByteArray out;
    for (const QString &part : text.split(QLatin1Char('.'))) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        const int v = part.toInt();
        if (v > 255)
            return false;
        out.append(char(v));
    }
    // All four parts may pass yet the whole is refused when every byte is 255.
    if (out == QByteArray(4, char(255)))
        return false;
    if (four)
        *four = out;
    return true;
}

// Bytes go through uchar so values above 127 print as 128 to 255, not negative; four must hold at
// least four bytes.
static QString dotted(const QByteArray &four)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(uchar(four.at(0)))
        .arg(uchar(four.at(1)))
        .arg(uchar(four.at(2)))
        .arg(uchar(four.at(3)));
}

// Qt::Window makes it a separate top-level window that the main window still owns.
TForm5::TForm5(TForm1 *main) : QWidget(main, Qt::Window), m_main(main)
{
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("Параметры сети"));
    auto *g = new QGridLayout(this);
    auto *head = new QLabel(QStringLiteral("Ethernet параметры \r\n платы управления"), this);
    head->setObjectName(QStringLiteral("Label13"));
    head->setAlignment(Qt::AlignCenter);
    g->addWidget(head, 0, 0, 1, 2);
    Edit5 = new QLineEdit(this);
    Edit7 = new QLineEdit(this);
    Edit8 = new QLineEdit(this);
    Edit5->setObjectName(QStringLiteral("Edit5"));
    Edit7->setObjectName(QStringLiteral("Edit7"));
    Edit8->setObjectName(QStringLiteral("Edit8"));
    g->addWidget(new QLabel(QStringLiteral("IP"), this), 1, 0);
    g->addWidget(Edit5, 1, 1);
    g->addWidget(new QLabel(QStringLiteral("Шлюз"), this), 2, 0);
    g->addWidget(Edit7, 2, 1);
    g->addWidget(new QLabel(QStringLiteral("Маска подсети"), this), 3, 0);
    g->addWidget(Edit8, 3, 1);
    Button1 = new QPushButton(QStringLiteral("Считать"), this);
    Button2 = new QPushButton(QStringLiteral("Записать"), this);
    Button3 = new QPushButton(QStringLiteral("Очистить"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2->setObjectName(QStringLiteral("Button2"));
    Button3->setObjectName(QStringLiteral("Button3"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    buttons->addWidget(Button3);
    g->addLayout(buttons, 4, 0, 1, 2);
    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameShape(QFrame::StyledPanel);
    auto *pl = new QHBoxLayout(panel);
    Label1 = new QLabel(panel);
    Label1->setObjectName(QStringLiteral("Label1"));
    pl->addWidget(Label1);
    g->addWidget(panel, 5, 0, 1, 2);
    Timer1 = new QTimer(this);
    // Started by a non-spontaneous show and stopped by a non-spontaneous hide.
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &TForm5::Timer1Timer);
    connect(Button1, &QPushButton::clicked, this, &TForm5::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm5::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm5::Button3Click);
}

void TForm5::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Restoring the window from the task bar is not a new opening: the typed values stay
    // and the board is still being held.
    if (e->spontaneous())
        return;
    // A real opening clears the fields and the status, restarts the tick count and hands the
    // holding from the main timer to this one.
    Edit5->clear();
    Edit7->clear();
    Edit8->clear();
    Label1->clear();
    m_tick = 0;
    Timer1->start();
    m_main->Timer1->stop();
}

void TForm5::hideEvent(QHideEvent *e)
{
    // Minimising is spontaneous: the window stays open, so the timers are not swapped.
    if (e->spontaneous()) {   // minimised: still open
        QWidget::hideEvent(e);
        return;
    }
    Timer1->stop();
    m_main->Timer1->start();
    Label1->clear();
    QWidget::hideEvent(e);
}

// Button3 only clears the fields, so it stays usable while the line is busy.
void TForm5::lineBusy(bool busy)
{
    Button1->setEnabled(!busy);
    Button2->setEnabled(!busy);
}

// While a load has the line, the board is held by the load itself: nothing is sent.
void TForm5::Timer1Timer()
{
    if (m_busy || m_main->seq->busy())
        return;
    const QString iface = m_main->ComboBox1->currentText();
    BoardLink *link = &m_main->link();
    // Ethernet gets the command on every tick; serial only when m_tick is even, so once per two
    // 500 ms ticks; the beacon goes on every tick.
    if (iface == QLatin1String("Ethernet"))
        link->SendCommand(QStringLiteral("unknown"));
    else if (m_tick % 2 == 0)
        link->SendSerialCommand(QStringLiteral("unknown"));
    ++m_tick;
    link->SendBeacon();
}

// Bytes 0 to 3 are the IP, 4 to 7 the gateway, 8 to 11 the mask; twelve must hold at least 12
// bytes.
void TForm5::fill(const QByteArray &twelve)
{
    Edit5->setText(dotted(twelve.mid(0, 4)));
    Edit7->setText(dotted(twelve.mid(4, 4)));
    Edit8->setText(dotted(twelve.mid(8, 4)));
}

// The claim and guard release on every return. Ethernet drains all waiting datagrams in each of
// 201 rounds, with link->wait(10) between, and takes the first one of at least 14 bytes starting
// 1, 1; others are dropped. Serial discards old input first, then waits up to 251 rounds for
// exactly 12 waiting bytes; any other count is not taken. An unknown interface sends nothing and
// leaves the status empty.
void TForm5::Button1Click()
{
    Sequencer::LineClaim claim(*m_main->seq);
    if (!claim.taken())
        return;   // a load has the line
    QScopedValueRollback<bool> guard(m_busy, true);
    common::InputBlocker block(this);
    Label1->clear();
    const QString iface = m_main->ComboBox1->currentText();
    BoardLink *link = &m_main->link();
    if (iface == QLatin1String("Ethernet")) {
        link->SendCommand(QStringLiteral("SendParams"));
        for (int i = 0; i < 201; ++i) {
            QByteArray d;
            while (link->readRawDatagram(&d)) {
                if (d.size() >= 14 && d.at(0) == 1 && d.at(1) == 1) {
                    fill(d.mid(2, 12));
                    Label1->setText(QStringLiteral("Параметры считаны и выведены."));
                    return;
                }
            }
            link->wait(10);
        }
        Label1->setText(QStringLiteral("Нет ответа от платы."));
    } else if (iface == QLatin1String("COM1") || iface == QLatin1String("COM2")) {
        link->discardSerialInput();
        link->SendSerialCommand(QStringLiteral("SendParams"));
        for (int i = 0; i < 251; ++i) {
            if (link->serialWaiting() == 12) {
                fill(link->readSerial(12));
                Label1->setText(QStringLiteral("Параметры считаны и выведены."));
                return;
            }
            link->wait(10);
        }
        Label1->setText(QStringLiteral("Нет ответа от платы."));
    }
}

// All three fields are checked before anything is sent, so one bad field sends nothing.
void TForm5::Button2Click()
{
    Sequencer::LineClaim claim(*m_main->seq);
    if (!claim.taken())
        return;   // a load has the line
    QScopedValueRollback<bool> guard(m_busy, true);
    common::InputBlocker block(this);
    Label1->clear();
    const QString iface = m_main->ComboBox1->currentText();
    const bool eth = iface == QLatin1String("Ethernet");
    if (!eth && iface != QLatin1String("COM1") && iface != QLatin1String("COM2"))
        return;
    QByteArray a, g, m;
    if (!parseDotted(Edit5->text(), &a) || !parseDotted(Edit7->text(), &g) || !parseDotted(Edit8->text(), &m)) {
        Label1->setText(QStringLiteral("Параметры определены неверно."));
        return;
    }
    const QByteArray twelve = a + g + m;
    BoardLink *link = &m_main->link();
    if (eth) {
        // The board must echo "GetParams" before the twelve bytes go as one datagram.
        link->SendCommand(QStringLiteral("GetParams"));
        if (link->ReceiveUdp(200) != QLatin1String("GetParams")) {
            Label1->setText(QStringLiteral("Нет ответа от платы."));
            return;
        }
        link->sendDatagram(twelve);
        const QString answer = link->ReceiveUdp(500);
        if (answer == QLatin1String("GetParams_wr")) {
            Label1->setText(QStringLiteral("Параметры успешно записаны."));
            // On success the file channel is closed, announceFlag set and connFlag cleared in the
            // Sequencer.
            link->CloseFileChannel();
            m_main->seq->announceFlag = true;
            m_main->seq->connFlag = false;
        } else if (answer == QLatin1String("GetParams_bd")) {
            Label1->setText(QStringLiteral("Ошибка записи параметров"));
        } else {
            // Unanswered or answered otherwise: the engineer must not be left guessing.
            Label1->setText(answer.isEmpty() ? QStringLiteral("Нет ответа от платы.")
                                             : QStringLiteral("Непонятный ответ"));
        }
        return;
    }
    link->SendSerialCommand(QStringLiteral("GetParams"));
    // Painted now so the cleared status shows before the serial exchange.
    repaint();
    // The twelve bytes go one writeSerial call each.
    for (char c : twelve)
        link->writeSerial(QByteArray(1, c));
    // Up to 451 tokens are read; any non-empty token other than the two known ones ends the wait
    // as not understood.
    for (int i = 0; i < 451; ++i) {
        const QString t = link->ReceiveSerial();
        if (t == QLatin1String("Get_wr")) {
            Label1->setText(QStringLiteral("Параметры успешно записаны"));
            return;
        }
        if (t == QLatin1String("Get_bd")) {
            Label1->setText(QStringLiteral("Ошибка записи параметров"));
            return;
        }
        if (!t.isEmpty()) {
            Label1->setText(QStringLiteral("Непонятный ответ"));
            return;
        }
        link->wait(10);
    }
    Label1->setText(QStringLiteral("Нет ответа от платы."));
}

void TForm5::Button3Click()
{
    // Clears the fields and status locally; nothing is sent to the board.
    Edit5->clear();
    Edit7->clear();
    Edit8->clear();
    Label1->clear();
}

}   // namespace bl2
