/*
 * Paints the start-up splash: a fixed 409×230 frameless, always-on-top window centred on the
 * primary screen, showing a gradient, a drawn crate front, the title and subtitle, a status line
 * and the progress bar along the bottom. setBarWidth() and setMessage() only store their value and
 * repaint at once, so paintEvent() reads m_bar and m_message afresh on every paint.
 */
#include "tfsplash.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>

shell::SplashWindow::SplashWindow(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("fSplash"));
    setFixedSize(409, 230);
    // With no primary screen the window keeps its default position. Otherwise centres are
    // subtracted: on a 1920×1040 available area, (959,519) − (204,114) puts the top-left corner at
    // (755,405).
    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

void shell::SplashWindow::setBarWidth(int pixels)
{
    m_bar = pixels;
    repaint();
}

void shell::SplashWindow::setMessage(const QString &text)
{
    m_message = text;
    repaint();
}

void shell::SplashWindow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, 0, height());
    bg.setColorAt(0, QColor(16, 40, 92));
    bg.setColorAt(1, QColor(4, 12, 36));
    p.fillRect(rect(), bg);

    // A crate front: sixteen slots and five trunk lamps.
    const QRect crate(24, 28, 120, 150);
    p.setPen(QPen(QColor(180, 190, 210), 2));
    p.setBrush(QColor(60, 70, 90));
    p.drawRoundedRect(crate, 4, 4);
    p.setPen(Qt::NoPen);
    // Slots are 4 px wide at a 6 px step from x = 32, so the last one ends at 126, inside the
    // crate's 24..143; slots 0, 5, 10 and 15 are drawn lighter.
    for (int i = 0; i < 16; ++i) {
        p.setBrush(i % 5 == 0 ? QColor(120, 130, 150) : QColor(90, 100, 120));
        p.drawRect(crate.left() + 8 + i * 6, crate.top() + 10, 4, 100);
    }
    for (int n = 0; n < 5; ++n) {
        p.setBrush(QColor(0, 230, 120));
        p.drawEllipse(QPoint(crate.left() + 20 + n * 20, crate.bottom() - 20), 5, 5);
    }

    p.setPen(Qt::white);
    QFont f = font();
    f.setPointSize(22);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(160, 50, width() - 170, 50), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Велтрас-8"));
    f.setPointSize(11);
    f.setBold(false);
    p.setFont(f);
    p.setPen(QColor(200, 210, 230));
    p.drawText(QRect(160, 100, width() - 170, 60), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               QStringLiteral("Центр управления сетью мультиплексоров"));
    // With no message the 11-point "Загрузка..." line is drawn at y 160. A message replaces it in
    // 9-point yellow, wrapped from y 130 down to 10 px above the bottom edge.
    if (m_message.isEmpty()) {
        p.drawText(QRect(160, 160, width() - 170, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Загрузка..."));
    } else {
        f.setPointSize(9);
        p.setFont(f);
        p.setPen(QColor(255, 220, 120));
        p.drawText(QRect(160, 130, width() - 170, height() - 140), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   m_message);
    }

    // The width is not clamped: 0 draws nothing and anything past 409 is clipped by the window.
    p.fillRect(QRect(0, height() - 5, m_bar, 5), QColor(0, 255, 255));
}
