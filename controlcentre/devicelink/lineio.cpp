#include "lineio.h"
#include "tcomthread.h"

#include "common/inifile.h"
#include "common/programfolder.h"
#include "crateproto/link.h"
#include "crateproto/transport.h"

#include <QSqlQuery>

struct TLineIo::Impl
{
    explicit Impl(TCOMThread &t)
        : thread(t), ini(common::programFile(QStringLiteral("program.ini")))
    {
        serial.setByteTimeout(crateproto::CrateLink::readInputTimeout(&ini));
        link.setSettings(&ini);
        link.setStopFlag(thread.stopFlag());
        serial.setStopFlag(thread.stopFlag());
        udp.setStopFlag(thread.stopFlag());
        // The interface is the preferences' choice at every frame.
        link.setTransportSelector([this]() -> crateproto::Transport * {
            bool useSerial = true;
            if (thread.ui.interfaceIsSerial)
                useSerial = thread.ui.interfaceIsSerial();
            return useSerial ? static_cast<crateproto::Transport *>(&serial) : &udp;
        });
        link.setUdpResolver([this](const QByteArray &dest, crateproto::UdpTarget &target) {
            QString host;
            quint16 port = target.port;
            bool local = target.isLocal;
            thread.resolveUdp(QString::fromLatin1(dest), &host, &port, &local);
            target.host = host;
            target.port = port;
            target.isLocal = local;
        });
    }

    TCOMThread &thread;
    common::IniFile ini;
    crateproto::SerialTransport serial;
    crateproto::UdpTransport udp;
    crateproto::CrateLink link;
};

TLineIo::TLineIo(TCOMThread &thread) : d(std::make_unique<Impl>(thread)) {}

TLineIo::~TLineIo() = default;

bool TLineIo::openSerial(const QString &port, QString *error)
{
    if (d->serial.open(port))
        return true;
    if (error)
        *error = d->serial.errorString();
    return false;
}

void TLineIo::closeSerial()
{
    if (d->serial.isOpen())
        d->serial.close();
}

bool TLineIo::serialOpen() const
{
    return d->serial.isOpen();
}

int TLineIo::sendPacket(const QString &dest, int command, const QByteArray &data, int timeout, int delay)
{
    return d->link.SendPacket(dest.toLatin1(), quint8(command), data, timeout, delay);
}

void TLineIo::postPacket(const QString &dest, int command, const QByteArray &data)
{
    d->link.PostPacket(dest.toLatin1(), quint8(command), data);
}

int TLineIo::receiveReply()
{
    return d->link.ReceiveReply();
}

int TLineIo::replyCommand() const
{
    return d->link.reply().command();
}

QByteArray TLineIo::replyData() const
{
    return d->link.reply().dataBytes();
}

int TLineIo::inputTimeout() const
{
    return d->serial.byteTimeout();
}

void TLineIo::sendFile(const QString &dest, int kind, int address, const QByteArray &data)
{
    TCOMThread &t = d->thread;
    crateproto::Progress progress;
    int position = 0;
    if (t.ui.progressMaximum)
        progress.setMaximum = [&t](int m) { t.synchronize([&] { t.ui.progressMaximum(m); }); };
    if (t.ui.progressPosition) {
        progress.setPosition = [&t, &position](int p) {
            position = p;
            t.synchronize([&] { t.ui.progressPosition(p); });
        };
        progress.step = [&t, &position] {
            ++position;
            t.synchronize([&] { t.ui.progressPosition(position); });
        };
    }
    const crateproto::TransferReport r = d->link.SendFile(dest.toLatin1(), kind, quint32(address),
                                                         reinterpret_cast<const quint8 *>(data.constData()),
                                                         int(data.size()), progress);
    if (r.aborted)
        throw ELinkAbort{};
    if (r.outcome == crateproto::TransferOutcome::Done) {
        if (kind == 1)
            t.exec(QStringLiteral("update kraits set preferencesstate=1 where serno=?"), {dest});
        else if (kind == 2)
            t.exec(QStringLiteral("update kraits set matrixstate=2 where serno=?"), {dest});
    }
    if (!r.text.isEmpty()) {
        int flags = mbNoIcon;
        if (r.icon == crateproto::MessageIcon::Error)
            flags = mbIconError;
        else if (r.icon == crateproto::MessageIcon::Information)
            flags = mbIconInformation;
        t.ReportMessage(r.text, r.caption, flags);
    }
}
