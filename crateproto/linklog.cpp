/*
 * Writes one debug line per frame, with time, line, direction, size, note and hex bytes, to the
 * veltras.link category, which shows only info and above unless rules enable debug.
 */
#include "crateproto/linklog.h"

#include <QByteArray>
#include <QTime>

namespace crateproto {

Q_LOGGING_CATEGORY(lcLink, "veltras.link", QtInfoMsg)

void logFrame(char direction, const QString &line, const quint8 *frame, int size, const char *note)
{
    // Returning early skips the hex formatting when debug output is off.
    if (!lcLink().isDebugEnabled())
        return;
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(frame), qMax(0, size)).toHex(' ');
    qCDebug(lcLink).noquote() << QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")) << line
                              << QString(QLatin1Char(direction)) << size << (note ? note : "") << hex;
}

}   // namespace crateproto
