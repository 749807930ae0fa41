#pragma once
// A crate stand-in for the protocol tests: a thread of its own that answers frames
// over a UDP socket on 127.0.0.1 or over the master side of a pseudo-terminal (nibble
// coding), with plain POSIX calls so that nothing of it touches the test's Qt objects.
// What it answers is up to the handler, which runs in the peer's thread.
#include "crateproto/frame.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

class ScriptedPeer
{
public:
    enum Kind { Udp, Pty };
    // Gets every good request frame; returns the byte strings to send back: complete
    // frames (the peer codes them for the serial line) or, when raw is set, bytes
    // sent as they are.
    struct Reply
    {
        QByteArray bytes;
        bool raw = false;
    };
    using Handler = std::function<QList<Reply>(const crateproto::FrameView &request)>;

    explicit ScriptedPeer(Kind kind);
    ~ScriptedPeer();

    bool start(Handler handler, QString *error = nullptr);
    void stop();

    quint16 udpPort() const { return m_port; }
    QString ptyPath() const { return m_ptyPath; }

    // Every good request received, in order.
    QList<QByteArray> requests() const;
    // Bytes seen on the line that did not form a good frame (serial), and datagrams
    // with a bad checksum (UDP).
    int badFrames() const { return m_bad.load(); }

private:
    void run();
    void answer(const QByteArray &frame, const void *addr, unsigned addrLen);

    Kind m_kind;
    Handler m_handler;
    int m_fd = -1;
    quint16 m_port = 0;
    QString m_ptyPath;
    std::thread m_thread;
    std::atomic_bool m_stop{false};
    std::atomic_int m_bad{0};
    mutable QMutex m_lock;
    QList<QByteArray> m_requests;
};

// A crate that takes files and gives back areas; it can answer every block with an
// error reply. (The fuller simulator is tools/cratesim; this one stays for replies
// that the simulator does not make, such as a read-back that breaks its checksum.)
// Handler state is touched only from the peer's thread while it runs.
struct FileCrate
{
    QByteArray serial = "100001";
    QByteArray file;   // assembled from the blocks
    int kind = -1;
    quint32 address = 0;
    quint16 announcedSum = 0;
    bool accepted = false;
    QByteArray area;             // what a read-back returns
    int errorCodeOnBlock = -1;   // answer every block with an error reply with this code

    QList<ScriptedPeer::Reply> handle(const crateproto::FrameView &req);
};
