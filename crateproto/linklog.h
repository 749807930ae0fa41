#pragma once
#include <QLoggingCategory>

// Frame log of the crate line: a hex dump of every frame sent and received, with the
// time and the line. Off by default; QT_LOGGING_RULES="veltras.link.debug=true" turns it on.
namespace crateproto {

Q_DECLARE_LOGGING_CATEGORY(lcLink)

// direction: '>' sent, '<' received. line: "udp 127.0.0.2:45678", "serial /dev/ttyS0".
void logFrame(char direction, const QString &line, const quint8 *frame, int size, const char *note = nullptr);

}   // namespace crateproto
