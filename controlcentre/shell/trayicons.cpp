/*
 * Paints the tray icons: a crate drawn at 16, 22, 32 and 48 pixels with a lamp either lit in the
 * set's colour or darkened. Each set holds the lit icon first and the dark one second, so cycling
 * makes the lamp blink.
 */
#include "trayicons.h"

#include <QPainter>
#include <QPixmap>

namespace shell {
namespace {

// A crate with a lamp; lampOn lights the lamp in the set's colour.
QIcon crateIcon(const QColor &lamp, bool lampOn)
{
    QIcon icon;
    for (int size : {16, 22, 32, 48}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // Coordinates are in a 16-pixel design scaled by u: at 32 px, u = 2.
        const qreal u = size / 16.0;
        p.setPen(QPen(QColor(30, 40, 60), u));
        p.setBrush(QColor(90, 105, 130));
        p.drawRoundedRect(QRectF(1.5 * u, 2.5 * u, 13 * u, 11 * u), u, u);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(170, 180, 200));
        for (int i = 0; i < 4; ++i)
            p.drawRect(QRectF((3 + i * 2) * u, 4 * u, u, 6 * u));
        // darker(300) leaves the unlit lamp at a third of its brightness.
        p.setBrush(lampOn ? lamp : lamp.darker(300));
        p.drawEllipse(QRectF(10.5 * u, 8.5 * u, 3.5 * u, 3.5 * u));
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

}   // namespace

QVector<QIcon> normalIconSet()
{
    const QColor green(0, 220, 90);
    return {crateIcon(green, true), crateIcon(green, false)};
}

QVector<QIcon> faultIconSet()
{
    const QColor red(240, 30, 30);
    return {crateIcon(red, true), crateIcon(red, false)};
}

}   // namespace shell
