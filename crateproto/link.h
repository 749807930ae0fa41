#pragma once
// CrateLink: request/reply exchanges and block transfers with the crates.
//
// Use (control centre worker thread, or a loader window's thread):
//
//   crateproto::UdpTransport udp;           // created and used in the same thread
//   crateproto::SerialTransport serial;     // serial.open("COM1") / a pty path
//   serial.setByteTimeout(CrateLink::readInputTimeout(&ini));
//   crateproto::CrateLink link;             // LinkOptions::controlCentre() by default
//   link.setSettings(&ini);                 // "program.ini"; nullptr = defaults
//   link.setTransport(&udp);                // or setTransportSelector(...) to pick
//                                           // the line anew for every frame
//   link.setUdpResolver([](const QByteArray &serial, UdpTarget &t) { ... });
//   link.setStopFlag(&stopRequested);       // std::atomic_bool of the thread
//
//   Result r = link.SendPacket("000000", Command::Identify);   // Ok .. NoValidReply
//   if (r == Result::Ok) { FrameView reply = link.reply(); ... reply.data(0) ... }
//
//   TransferReport t = link.SendFile(serial, kind, address, buffer, length, progress);
//   // t.outcome says how it ended; the caller chooses what the operator reads. On
//   // Done with kind Settings or Matrix the control centre marks the crate.
//
//   FetchOutcome f = link.FetchFile(serial, TransferKind::Settings, 0x10000, buffer, capacity, 1024);
//
// Exchanges are blocking with time-outs. When the stop flag is raised the running
// exchange ends by throwing SilentAbort (an exception with an empty text); SendFile
// catches it and reports the outcome Aborted.
//
// The UDP destination of every frame comes from the resolver: it is called with the
// destination serial and the transport's current target before each transmission,
// and may change host, port and isLocal or leave them. An empty host sends nothing
// (the pass ends in a time-out). Without a resolver the target set on the
// UdpTransport stays as it is (the loaders type an address).
//
// The fileloader variant of the exchange and transfer rules is LinkOptions::fileLoader().
#include "crateproto/frame.h"
#include "crateproto/transferreport.h"
#include "crateproto/transport.h"

#include <QString>

#include <atomic>
#include <functional>

namespace common {
class IniFile;
}

namespace crateproto {

struct LinkOptions
{
    // SendPacket
    bool checkSource = true;         // a reply must come from the addressed crate
    bool resultOfLastPass = false;   // result is that of the last pass (an error reply to
                                     // the last pass comes back as Result::Ok); never
                                     // Result::NoValidReply
    bool writeBackSettings = true;   // read settings are written back to program.ini
    int fixedUdpTimeoutMs = 0;       // > 0: UDP reply time-out regardless of settings

    // SendFile
    bool sweepBeforeTransfer = true;   // empty the socket before a transfer (UDP)
    int lastBlockWaitMs = 0;           // wait after each exchange of the last block
    bool stopOnErrorCodes = false;     // an error reply with BadFileChecksum or
                                       // RomWriteError ends the transfer
    int programLoadWaitMs = 15000;     // wait after a control program is accepted

    static LinkOptions controlCentre() { return LinkOptions(); }
    static LinkOptions fileLoader();
};

class CrateLink
{
public:
    explicit CrateLink(const LinkOptions &options = LinkOptions());

    const LinkOptions &options() const { return m_opt; }
    void setOptions(const LinkOptions &options) { m_opt = options; }

    void setSettings(common::IniFile *ini) { m_ini = ini; }
    void setTransport(Transport *t) { m_transport = t; }
    // Called before every frame; its answer wins over setTransport().
    void setTransportSelector(std::function<Transport *()> select) { m_select = std::move(select); }
    void setUdpResolver(std::function<void(const QByteArray &serial, UdpTarget &target)> r)
    {
        m_resolver = std::move(r);
    }
    void setStopFlag(const std::atomic_bool *stop) { m_stop = stop; }

    PacketCounter &packetCounter() { return m_counter; }

    // The reply buffer: the last frame built or received.
    quint8 *replyBuffer() { return m_reply; }
    int replySize() const { return m_replySize; }
    FrameView reply() const { return FrameView(m_reply, m_replySize); }

    // UDP reply time-out used by ReceiveReply (SendPacket sets it for every pass).
    void setReplyTimeout(int ms) { m_replyTimeout = ms; }
    int replyTimeout() const { return m_replyTimeout; }

    // Builds a request in the reply buffer and transmits it; does not wait.
    void PostPacket(QByteArrayView destination, Command command, QByteArrayView data = {});
    // Waits for one frame: Ok, Timeout or BadChecksum.
    Result ReceiveReply();
    // One exchange with passes: Ok (the accepted reply is in the buffer), NoValidReply,
    // or Timeout when no pass was made. timeoutMs >= 1 overrides the UDP reply
    // time-out; delayMs > 0 sleeps between send and receive.
    Result SendPacket(QByteArrayView destination, Command command, QByteArrayView data = {}, int timeoutMs = 0,
                      int delayMs = 0);

    // Writes buffer[0 .. length) as a file of the given kind to the crate.
    TransferReport SendFile(QByteArrayView destination, TransferKind kind, quint32 address, const quint8 *buffer,
                            int length, const ProgressFn &progress = {});
    // Reads length bytes at address into buffer (capacity bytes; never written past).
    // The stop flag is looked at between blocks (SilentAbort).
    FetchOutcome FetchFile(QByteArrayView destination, TransferKind kind, quint32 address, quint8 *buffer, int capacity,
                           int length, const ProgressFn &progress = {});

    // "Port"/"InputTimeout" (default 1000 ms), written back when asked.
    static int readInputTimeout(common::IniFile *ini, bool writeBack = true);

private:
    Transport *currentTransport();
    int readSetting(const char *section, const char *key, int def);
    void writeSetting(const char *section, const char *key, int value);
    void transmitBuilt(Transport *t, QByteArrayView destination, int size);

    LinkOptions m_opt;
    common::IniFile *m_ini = nullptr;
    Transport *m_transport = nullptr;
    std::function<Transport *()> m_select;
    std::function<void(const QByteArray &, UdpTarget &)> m_resolver;
    const std::atomic_bool *m_stop = nullptr;
    PacketCounter m_counter;
    quint8 m_reply[ReplyBufferSize] = {};
    int m_replySize = 0;
    int m_replyTimeout = 1000;
};

}   // namespace crateproto
