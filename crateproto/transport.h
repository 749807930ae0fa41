#pragma once
// The two lines to the crates. Both carry the same frames; each transport knows its
// framing facts (datagram as it is, or the serial nibble coding) and offers the same
// few hooks to the exchange code in CrateLink: transmit a frame, receive one frame,
// drop stale input. The exchange code never branches on the transport.
//
// Threads: the socket and the port are created on first use, in the thread that uses
// them, and must be used from that thread only. All waits are blocking with a time
// limit; while waiting the transport looks at the stop flag (if one is set) at least
// every StopPollMs and before every serial byte written, dropped or read, and throws
// SilentAbort when it is raised.
#include "crateproto/frame.h"

#include <QHostAddress>
#include <QString>

#include <atomic>
#include <exception>
#include <memory>

class QSerialPort;
class QUdpSocket;

namespace crateproto {

// The silent abort: an exchange ends this way when the stop flag is raised. Its
// text is empty, so the worker's exception guard shows nothing.
struct SilentAbort : std::exception
{
    const char *what() const noexcept override { return ""; }
};

constexpr int StopPollMs = 20;

// UDP destination of the next frame. The resolver the program hands to CrateLink
// fills it in before every transmission over UDP.
struct UdpTarget
{
    QString host;   // dotted quad; empty = nothing is sent
    quint16 port = 0;
    bool isLocal = false;   // the addressed crate is the connection point itself
};

class Transport
{
public:
    virtual ~Transport();

    virtual bool isSerial() const = 0;
    // Sends a complete frame (checksum included). False when nothing could be sent
    // (no destination, port closed); the exchange then ends in a time-out.
    virtual bool transmit(const quint8 *frame, int size) = 0;
    // Waits for one frame and leaves it at buf[0 .. *size) (buf holds
    // ReplyBufferSize bytes). timeoutMs is the reply time-out of a datagram; the
    // serial line waits its per-byte time-out instead. Returns Result::Ok,
    // Result::Timeout or Result::BadChecksum.
    virtual Result receive(quint8 *buf, int *size, int timeoutMs) = 0;
    // Drops stale input.
    virtual void sweep() {}
    // The UDP destination, nullptr on the serial line.
    virtual UdpTarget *udpTarget() { return nullptr; }

    void setStopFlag(const std::atomic_bool *stop) { m_stop = stop; }
    const std::atomic_bool *stopFlag() const { return m_stop; }
    // Throws SilentAbort when the stop flag is raised.
    void checkStop() const;
    // Sleeps ms milliseconds, looking at the stop flag.
    void sleepMs(int ms) const;

protected:
    const std::atomic_bool *m_stop = nullptr;
};

// RS-232 (or a pseudo-terminal given by its path): 57600 baud, 8N1, no flow control.
class SerialTransport : public Transport
{
public:
    SerialTransport();
    ~SerialTransport() override;

    // Opens the port by name ("COM1", "ttyUSB0") or path ("/dev/pts/3"); closes it
    // first when open. False with errorString() on failure.
    bool open(const QString &name);
    void close();
    bool isOpen() const;
    QString errorString() const;
    QString portName() const { return m_name; }

    // Wait for each byte of a reply ("Port"/"InputTimeout", default 1000 ms).
    void setByteTimeout(int ms) { m_byteTimeout = ms; }
    int byteTimeout() const { return m_byteTimeout; }
    // After sending, wait until the line's transmit queue is empty (true by default).
    void setDrainAfterSend(bool on) { m_drain = on; }

    bool isSerial() const override { return true; }
    bool transmit(const quint8 *frame, int size) override;
    Result receive(quint8 *buf, int *size, int timeoutMs) override;
    void sweep() override;

private:
    bool readByte(quint8 *byte, int timeoutMs);
    void drain();

    std::unique_ptr<QSerialPort> m_port;
    QString m_name;
    QString m_error;
    int m_byteTimeout = 1000;
    bool m_drain = true;
    QByteArray m_out;
    SerialDecoder m_decoder;
};

// UDP datagrams, one frame each. The socket is a client with broadcast off; it binds
// an ephemeral port on first use (or the address/port given to bind()).
class UdpTransport : public Transport
{
public:
    UdpTransport();
    ~UdpTransport() override;

    bool bind(const QHostAddress &address = QHostAddress::AnyIPv4, quint16 port = 0);
    quint16 localPort() const;
    QString errorString() const;

    void setDestination(const QString &host, quint16 port);
    UdpTarget &target() { return m_target; }

    // Replies are taken only from the address and port the last frame went to
    // (datagrams of any other sender are skipped, and the wait goes on). On by default.
    void setCheckSender(bool on) { m_checkSender = on; }

    bool isSerial() const override { return false; }
    bool transmit(const quint8 *frame, int size) override;
    Result receive(quint8 *buf, int *size, int timeoutMs) override;
    // Receives with a 100 ms time-out until nothing more arrives.
    void sweep() override;
    UdpTarget *udpTarget() override { return &m_target; }

private:
    bool ensureSocket();
    // Reads one pending datagram; returns its size, -1 when it came from a foreign
    // sender and was dropped.
    int readPending(QByteArray &area);
    // Drops the datagrams waiting in the socket (before a frame is sent).
    void dropPending();
    static constexpr int MaxDroppedBeforeSend = 100000;

    std::unique_ptr<QUdpSocket> m_socket;
    UdpTarget m_target;
    QHostAddress m_sentTo;
    quint16 m_sentPort = 0;
    QHostAddress m_bindAddress = QHostAddress::AnyIPv4;
    quint16 m_bindPort = 0;
    bool m_checkSender = true;
    QString m_error;
};

}   // namespace crateproto
