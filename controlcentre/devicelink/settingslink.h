#pragma once
#include "crateproto/link.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class TCOMThread;

namespace devicelink {

// The worker side of the crate settings windows: request 18 (Ethernet settings), request
// 21 (read the settings image back from 0x10000) and request 23 (the reservation state,
// repeating). Construct before the thread starts; the
// signals arrive queued on the thread of this object.
class SettingsLink : public QObject
{
    Q_OBJECT
public:
    explicit SettingsLink(TCOMThread &thread, QObject *parent = nullptr);

signals:
    void ethernetFinished(bool ok);
    void readProgress(const crateproto::Progress &progress);
    // ok: the 1024 bytes in image; otherwise the failure has been reported.
    void configRead(const QString &serial, bool ok, const QByteArray &image);
    void reserveState(bool noExchange, const QByteArray &reply);
};

}   // namespace devicelink
