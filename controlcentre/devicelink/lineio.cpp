/*
 * Hides the serial port, the UDP socket and the crate link behind one object the worker owns. The
 * constructor wires the link so that the configuration is asked, on each frame, whether to use the
 * serial port or UDP, and how to resolve a UDP target. One stop flag is shared by the link and
 * both transports. Each exchange first checks the destination number, so a bad number fails
 * without touching the line. replyCommand and replyData read whatever the link last received.
 */
#include "lineio.h"
#include "requests.h"

#include "common/inifile.h"
#include "crateproto/transport.h"

namespace devicelink {

struct LineIo::Impl
{
    // ini is built from config.settingsFile, which works only because config is declared before
    // ini and so is initialised first.
    explicit Impl(LineConfig c) : config(std::move(c)), ini(config.settingsFile)
    {
        serial.setByteTimeout(crateproto::CrateLink::readInputTimeout(&ini));
        link.setSettings(&ini);
        link.setStopFlag(config.stop);
        serial.setStopFlag(config.stop);
        udp.setStopFlag(config.stop);
        link.setTransportSelector([this]() -> crateproto::Transport * {
            // An unset useSerial selects the serial port.
            const bool useSerial = config.useSerial ? config.useSerial() : true;
            return useSerial ? static_cast<crateproto::Transport *>(&serial) : &udp;
        });
        link.setUdpResolver([this](const QByteArray &dest, crateproto::UdpTarget &target) {
            // Without a resolver the target is left as the link passed it.
            if (config.resolveUdp)
                config.resolveUdp(QString::fromLatin1(dest), target);
        });
    }

    LineConfig config;
    common::IniFile ini;
    crateproto::SerialTransport serial;
    crateproto::UdpTransport udp;
    crateproto::CrateLink link;
};

LineIo::LineIo(LineConfig config) : d(std::make_unique<Impl>(std::move(config)))
{}

LineIo::~LineIo() = default;

bool LineIo::openSerial(const QString &port, QString *error)
{
    if (d->serial.open(port))
        return true;
    // error may be null when the caller does not want the message.
    if (error)
        *error = d->serial.errorString();
    return false;
}

void LineIo::closeSerial()
{
    if (d->serial.isOpen())
        d->serial.close();
}

bool LineIo::serialOpen() const
{
    return d->serial.isOpen();
}

// A destination that is not six digits would be padded into another crate's number.
static bool sendable(const QString &dest)
{
    return devicelink::validSerial(dest);
}

crateproto::Result LineIo::sendPacket(const QString &dest, crateproto::Command command, const QByteArray &data,
                                      int timeout, int delay)
{
    // The bad number is reported as NoValidReply, the same result as a crate that did not answer
    // properly.
    if (!sendable(dest))
        return crateproto::Result::NoValidReply;
    return d->link.SendPacket(dest.toLatin1(), command, data, timeout, delay);
}

// A bad destination is dropped silently; nothing tells the caller.
void LineIo::postPacket(const QString &dest, crateproto::Command command, const QByteArray &data)
{
    if (!sendable(dest))
        return;
    d->link.PostPacket(dest.toLatin1(), command, data);
}

crateproto::Result LineIo::receiveReply()
{
    return d->link.ReceiveReply();
}

quint8 LineIo::replyCommand() const
{
    return d->link.reply().command();
}

QByteArray LineIo::replyData() const
{
    return d->link.reply().dataBytes();
}

int LineIo::inputTimeout() const
{
    return d->serial.byteTimeout();
}

crateproto::TransferReport LineIo::sendFile(const QString &dest, crateproto::TransferKind kind, quint32 address,
                                            const QByteArray &data, const crateproto::ProgressFn &progress)
{
    if (!sendable(dest))
        return crateproto::TransferReport{crateproto::TransferOutcome::NoLink, QString(), 0};
    // The link receives a raw pointer and size into data, so the bytes must stay unchanged for the
    // whole call.
    return d->link.SendFile(dest.toLatin1(), kind, address, reinterpret_cast<const quint8 *>(data.constData()),
                            int(data.size()), progress);
}

crateproto::FetchOutcome LineIo::fetchFile(const QString &dest, crateproto::TransferKind kind, quint32 address,
                                           int length, QByteArray *out, const crateproto::ProgressFn &progress)
{
    if (!sendable(dest))
        return crateproto::FetchOutcome::NotRead;
    // length is rounded up to whole blocks, and zero or a negative length gives an empty buffer.
    // *out is zero-filled first, so any unread tail stays zero. out must not be null once the
    // destination is valid.
    const int blocks = (qMax(0, length) + crateproto::BlockSize - 1) / crateproto::BlockSize;
    out->fill('\0', blocks * crateproto::BlockSize);
    return d->link.FetchFile(dest.toLatin1(), kind, address, reinterpret_cast<quint8 *>(out->data()), int(out->size()),
                             length, progress);
}

}   // namespace devicelink
