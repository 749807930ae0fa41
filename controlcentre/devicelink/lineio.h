#pragma once
#include "crateproto/link.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

namespace devicelink {

// What the line needs from its owner. The interface is asked at every frame; the
// resolver fills in the UDP destination of a serial number before every datagram.
struct LineConfig
{
    QString settingsFile;                     // "program.ini"
    const std::atomic_bool *stop = nullptr;   // raised: exchanges end with the silent abort
    std::function<bool()> useSerial;          // serial line (true) or UDP
    std::function<void(const QString &serial, crateproto::UdpTarget &target)> resolveUdp;
};

// The worker's end of the line: the serial port and the UDP socket (both created on the
// worker), and the frame exchanges over whichever the configuration chooses for each
// frame. A leaf: no database, no windows; transfers return their report.
class LineIo
{
public:
    explicit LineIo(LineConfig config);
    ~LineIo();

    bool openSerial(const QString &port, QString *error);
    void closeSerial();
    bool serialOpen() const;

    crateproto::Result sendPacket(const QString &dest, crateproto::Command command, const QByteArray &data, int timeout,
                                  int delay);
    void postPacket(const QString &dest, crateproto::Command command, const QByteArray &data);
    crateproto::Result receiveReply();
    quint8 replyCommand() const;
    QByteArray replyData() const;

    // Block transfer of an image (request 9). Throws nothing; a stop ends it with the
    // outcome Aborted.
    crateproto::TransferReport sendFile(const QString &dest, crateproto::TransferKind kind, quint32 address,
                                        const QByteArray &data, const crateproto::ProgressFn &progress);

    // Read-back of length bytes at address (request 21) into *out, whole blocks. The
    // stop request between blocks ends it with the silent abort.
    crateproto::FetchOutcome fetchFile(const QString &dest, crateproto::TransferKind kind, quint32 address, int length,
                                       QByteArray *out, const crateproto::ProgressFn &progress);

    // Serial per-byte input time-out in force (written back at program end).
    int inputTimeout() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}   // namespace devicelink
