/*
 * Builds a fixed grid with one tool button per loopback position: rows for 8 kits × 16 board
 * slots, then two rows per trunk for time slots 1–15 and 17–31. A click sends a set or remove
 * request for the current crate through the device thread. The device link reports the crate's
 * position back through LoopMark, and that moves the red mark. Call setCrate before the window is
 * shown: showEvent enables the buttons from that crate and asks the device for its current
 * loopback.
 */
#include "tfsetloop.h"

#include "devicelink/diagnosticslink.h"
#include "devicelink/tcomthread.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QToolButton>

namespace diag = devicelink::diag;

namespace {
// Each state gets its own 8×8 icon: a red circle for the position that has the loop, a small grey
// square for every other position.
QIcon picture(bool loop)
{
    QPixmap p(8, 8);
    p.fill(Qt::transparent);
    QPainter g(&p);
    if (loop) {
        g.setBrush(Qt::red);
        g.setPen(Qt::darkRed);
        g.drawEllipse(0, 0, 7, 7);
    } else {
        g.setBrush(Qt::lightGray);
        g.setPen(Qt::gray);
        g.drawRect(1, 1, 5, 5);
    }
    return QIcon(p);
}
}   // namespace

// Grid row 0 holds the slot numbers and rows 1–8 hold the kits. Row 9 holds the time-slot
// headings, and the trunks follow at two rows each. diag maps each grid cell to its position, and
// the button is stored under that position.
TfSetLoop::TfSetLoop(QWidget *parent) : QDialog(parent), m_normal(picture(false)), m_loop(picture(true))
{
    setObjectName(QStringLiteral("fLoopback"));
    setWindowTitle(QStringLiteral("Установка заворотов"));
    auto *grid = new QGridLayout(this);
    grid->setSpacing(2);
    auto makeButton = [this](int position) {
        auto *b = new QToolButton;
        b->setObjectName(QStringLiteral("b%1").arg(position));
        b->setIcon(m_normal);
        b->setIconSize(QSize(8, 8));
        b->setFixedSize(18, 18);
        // Positions that get no button (time slots 0 and 16) stay null in m_buttons, and button()
        // relies on that.
        m_buttons[size_t(position)] = b;
        connect(b, &QToolButton::clicked, this, [this, position] { ButtonClick(position); });
        return b;
    };
    grid->addWidget(new QLabel(QStringLiteral("№ платы")), 0, 0);
    for (int slot = 1; slot <= 16; ++slot)
        grid->addWidget(new QLabel(QString::number(slot)), 0, slot, Qt::AlignCenter);
    for (int kit = 1; kit <= 8; ++kit) {
        grid->addWidget(new QLabel(QStringLiteral("Комплект %1").arg(kit)), kit, 0);
        for (int slot = 1; slot <= 16; ++slot)
            grid->addWidget(makeButton(diag::kitLoopPosition(slot, kit)), kit, slot, Qt::AlignCenter);
    }
    const int head = 9;
    grid->addWidget(new QLabel(
                        QStringLiteral("Интервалы\r\nтрактов").replace(QStringLiteral("\r\n"), QStringLiteral("\n"))),
                    head, 0);
    for (int c = 0; c < 16; ++c)
        grid->addWidget(new QLabel(QStringLiteral("%1\n%2").arg(c).arg(c + 16)), head, c + 1, Qt::AlignCenter);
    for (int trunk = 1; trunk <= 5; ++trunk) {
        // Trunk 1 takes rows 10–11 and trunk 5 takes rows 18–19. Time slot t goes in column t+1,
        // and slot t+16 goes in the row below it. This matches the heading "t / t+16" of that
        // column.
        const int row = head + 1 + 2 * (trunk - 1);
        grid->addWidget(new QLabel(QStringLiteral("Тракт %1").arg(trunk)), row, 0, 2, 1);
        for (int t = 1; t <= 15; ++t) {
            grid->addWidget(makeButton(diag::trunkLoopPosition(trunk, t)), row, t + 1, Qt::AlignCenter);
            grid->addWidget(makeButton(diag::trunkLoopPosition(trunk, t + 16)), row + 1, t + 1, Qt::AlignCenter);
        }
    }
    // The dialog keeps the grid's own size and cannot be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TfSetLoop::attach(const devicelink::WindowLink &wl)
{
    // The thread is kept even without a diagnostics link, so requests can still be sent. Without
    // the link, though, no report arrives and nothing gets marked.
    m_thread = wl.thread;
    devicelink::DiagnosticsLink *link = wl.diagnostics;
    if (!link)
        return;
    connect(link, &devicelink::DiagnosticsLink::loopPosition, this, &TfSetLoop::LoopMark);
    // A failed loopback request closes the window.
    connect(link, &devicelink::DiagnosticsLink::loopFailed, this, &TfSetLoop::close);
}

void TfSetLoop::setCrate(const Crate &crate)
{
    m_crate = crate;
}

QToolButton *TfSetLoop::button(int position) const
{
    // Out-of-range positions and positions without a button both give null, so callers can pass
    // any int.
    return position >= 0 && position < diag::LoopPositions ? m_buttons[size_t(position)] : nullptr;
}

void TfSetLoop::showEvent(QShowEvent *e)
{
    emit crateListWanted(false);
    // Every icon goes back to normal and nothing is marked until the device's report reaches
    // LoopMark.
    m_marked = -1;
    for (QToolButton *b : m_buttons)
        if (b)
            b->setIcon(m_normal);
    // A kit button works only where the crate's slot holds a board (a nonzero Sheet value).
    for (int slot = 1; slot <= 16; ++slot)
        for (int kit = 1; kit <= 8; ++kit)
            m_buttons[size_t(diag::kitLoopPosition(slot, kit))]->setEnabled(m_crate.sheet[size_t(slot - 1)] != 0);
    // t runs over 1..31. It includes 16, which has no button, and button() returns null for it, so
    // that case is skipped.
    for (int trunk = 1; trunk <= 5; ++trunk)
        for (int t = 1; t <= 31; ++t)
            if (QToolButton *b = button(diag::trunkLoopPosition(trunk, t)))
                b->setEnabled(m_crate.used[size_t(trunk - 1)]);
    // The remembered click is reset, so the first click of this showing sends its position unless
    // that position is 0.
    m_last = 0;
    QDialog::showEvent(e);
    // A crate that cannot be addressed (the refusal has said so) has no loopback to set.
    if (m_thread && !m_thread->RequestMode(devicelink::DiagnosticsLink::loopQuery(m_crate.serial), true))
        QTimer::singleShot(0, this, &QWidget::hide);
}

void TfSetLoop::hideEvent(QHideEvent *e)
{
    // The crate list comes back on every hide, including the deferred hide after a refused
    // request.
    emit crateListWanted(true);
    QDialog::hideEvent(e);
}

void TfSetLoop::ButtonClick(int position)
{
    if (!m_thread || !button(position))
        return;
    // Clicking the same button as last time sends NoLoop instead of the position. For example,
    // clicking 40 and then 40 again sends 40, then NoLoop. The icons change only when the device
    // reports back.
    const quint16 send = position == m_last ? diag::NoLoop : quint16(position);
    m_thread->RequestMode(devicelink::DiagnosticsLink::loopSet(m_crate.serial, send), true);
    m_last = position;
}

void TfSetLoop::LoopMark(int position)
{
    // Both the previously marked button and the last clicked one are cleared. Then only the
    // reported position is marked; a position with no button leaves nothing marked and m_marked at
    // -1.
    if (QToolButton *b = button(m_marked))
        b->setIcon(m_normal);
    if (QToolButton *b = button(m_last))
        b->setIcon(m_normal);
    m_marked = -1;
    if (position >= 0 && position < diag::LoopPositions && button(position)) {
        button(position)->setIcon(m_loop);
        m_marked = position;
    }
    update();
}
