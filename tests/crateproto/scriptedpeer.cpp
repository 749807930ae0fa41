/*
 * Runs a test peer on its own thread that reads request frames from a loopback UDP socket or a
 * pseudo-terminal master, records each good one, passes it to a handler and writes the handler's
 * replies back. start opens the descriptor and launches run, which polls every 10 ms until stop
 * raises the flag. For UDP, run checks datagrams with FrameView; for the serial line, it feeds
 * bytes through a SerialDecoder. It then hands each whole frame to answer. The request list is
 * shared with the test thread under m_lock, and the bad-frame count is atomic. FileCrate::handle
 * is one such handler: it assembles uploaded blocks into a file, checks the announced checksum and
 * serves read-backs of a preset area.
 */
#include "scriptedpeer.h"

#include <QMutexLocker>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

using namespace crateproto;

ScriptedPeer::ScriptedPeer(Kind kind) : m_kind(kind)
{}

ScriptedPeer::~ScriptedPeer()
{
    stop();
}

// Must run before the thread exists: it sets the handler and descriptor that run then reads
// without locking. Returns false with a message built from errno when any setup step fails,
// leaving m_fd at -1 and no thread started.
bool ScriptedPeer::start(Handler handler, QString *error)
{
    m_handler = std::move(handler);
    // Shared error path: it reports the failed step with errno's text and closes any descriptor
    // opened so far, so a failed start leaves nothing open.
    auto fail = [&](const char *what) {
        if (error)
            *error = QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return false;
    };
    if (m_kind == Udp) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (m_fd < 0)
            return fail("socket");
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // Binding to loopback with port zero lets the kernel pick a free port, which getsockname
        // then reads back for udpPort.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            return fail("bind");
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
    } else {
        // The peer keeps the master side; the client under test opens the slave through ptyPath.
        m_fd = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_fd < 0 || ::grantpt(m_fd) != 0 || ::unlockpt(m_fd) != 0)
            return fail("posix_openpt");
        // Raw slave from the start, so nothing is echoed before the client opens it.
        const char *name = ::ptsname(m_fd);
        if (!name)
            return fail("ptsname");
        m_ptyPath = QString::fromLocal8Bit(name);
        // The slave is opened only to set raw mode and is closed again; if it cannot be opened,
        // the line keeps its default settings.
        const int slave = ::open(name, O_RDWR | O_NOCTTY);
        if (slave >= 0) {
            termios t{};
            if (::tcgetattr(slave, &t) == 0) {
                ::cfmakeraw(&t);
                ::tcsetattr(slave, TCSANOW, &t);
            }
            ::close(slave);
        }
    }
    // Cleared before the thread starts, so a peer started again after stop runs its loop again.
    m_stop = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

// Raising the flag lets run leave within one 10 ms poll timeout. The join comes before the close,
// so the thread never polls a closed descriptor. A second call finds no joinable thread and m_fd
// at -1, and does nothing.
void ScriptedPeer::stop()
{
    if (m_thread.joinable()) {
        m_stop = true;
        m_thread.join();
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// Returns a copy taken under the lock, so the test thread can read it while the peer thread
// appends.
QList<QByteArray> ScriptedPeer::requests() const
{
    QMutexLocker l(&m_lock);
    return m_requests;
}

// Runs on the peer thread. The frame is recorded before the handler is called, so a test sees the
// request even when the handler sends nothing. addr and addrLen are the datagram's sender for UDP;
// the pseudo-terminal path passes null and zero.
void ScriptedPeer::answer(const QByteArray &frame, const void *addr, unsigned addrLen)
{
    {
        QMutexLocker l(&m_lock);
        m_requests.append(frame);
    }
    const QList<Reply> replies = m_handler(FrameView(frame));
    for (const Reply &r : replies) {
        // On the serial line a reply is nibble-coded unless it is marked raw; over UDP every reply
        // is sent as given, whether raw or not.
        const QByteArray out = (m_kind == Pty && !r.raw) ? encodeSerial(r.bytes) : r.bytes;
        if (m_kind == Udp) {
            ::sendto(m_fd, out.constData(), size_t(out.size()), 0, static_cast<const sockaddr *>(addr),
                     socklen_t(addrLen));
        } else {
            // Writes repeat until all bytes are out, because the master may take only part of a
            // write. A failed or zero-length write drops the rest of that reply and moves on to
            // the next one.
            qsizetype done = 0;
            while (done < out.size()) {
                const ssize_t n = ::write(m_fd, out.constData() + done, size_t(out.size() - done));
                if (n <= 0)
                    break;
                done += n;
            }
        }
    }
}

void ScriptedPeer::run()
{
    SerialDecoder decoder;
    char buf[8192];
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        // The 10 ms timeout bounds how long stop waits. Timeouts, errors and wakeups without input
        // all go back to checking m_stop.
        if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN))
            continue;
        if (m_kind == Udp) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            // A datagram longer than the 8192-byte buffer arrives truncated to the buffer size.
            const ssize_t n = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n <= 0)
                continue;
            const QByteArray frame(buf, int(n));
            // Datagrams that FrameView rejects are counted, but they are neither recorded nor
            // answered.
            if (!FrameView(frame).isValid()) {
                ++m_bad;
                continue;
            }
            answer(frame, &from, len);
        } else {
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                continue;
            // Bytes go one at a time through the decoder, which keeps its state across reads. A
            // frame split over several reads is still assembled, and one read can complete several
            // frames.
            for (ssize_t i = 0; i < n; ++i) {
                const auto s = decoder.push(quint8(buf[i]));
                if (s == SerialDecoder::FrameOk)
                    answer(decoder.frameBytes(), nullptr, 0);
                else if (s == SerialDecoder::FrameBadChecksum)
                    ++m_bad;
            }
        }
    }
}

// ---------------------------------------------------------------- FileCrate

QList<ScriptedPeer::Reply> FileCrate::handle(const FrameView &req)
{
    // Every reply echoes the request's packet number, is addressed to the host and carries serial
    // as its source. These replies are never raw, so on the serial line the peer codes them.
    auto reply = [&](quint8 cmd, const QByteArray &data) -> QList<ScriptedPeer::Reply> {
        return {{makeFrame(cmd, req.packetNumber(), hostAddress(), data, serial), false}};
    };
    // Little-endian 16-bit value: for example, 0x0102 becomes the bytes 02 01.
    auto le16 = [](int v) {
        QByteArray d;
        d.append(char(v & 0xFF));
        d.append(char((v >> 8) & 0xFF));
        return d;
    };
    const QByteArray d = req.dataBytes();
    switch (Command(req.command())) {
    // Header data holds a little-endian address in bytes 0–3, the kind in byte 4 and the announced
    // checksum in bytes 5–6. A new header drops any earlier file and its acceptance, and the reply
    // asks for block 0.
    case Command::TransferHeader:
        address = quint32(quint8(d[0])) | quint32(quint8(d[1])) << 8 | quint32(quint8(d[2])) << 16
                  | quint32(quint8(d[3])) << 24;
        kind = quint8(d[4]);
        announcedSum = quint16(quint8(d[5]) | quint8(d[6]) << 8);
        file.clear();
        accepted = false;
        return reply(code(crateproto::Reply::NextBlock), le16(0));
    case Command::Block:
    case Command::LastBlock: {
        // The block number comes from the first two data bytes; the rest of the data is payload
        // stored at b * BlockSize.
        const int b = req.data16(0);
        // A Block carrying only its number is a read-back. It returns the matching slice of area,
        // padded with zeros to a whole block when area ends early or b lies past its end.
        if (d.size() == 2 && req.is(Command::Block)) {
            // read-back of one block
            QByteArray blk = area.mid(b * BlockSize, BlockSize);
            blk.append(QByteArray(BlockSize - blk.size(), '\0'));
            return reply(code(crateproto::Reply::NextBlock), blk);
        }
        // When this code is set, every write block is refused before any of its data is stored.
        if (errorCodeOnBlock >= 0)
            return reply(code(crateproto::Reply::Error), QByteArray(1, char(errorCodeOnBlock)));
        const QByteArray payload = d.mid(2);
        // The file grows to hold the block but never shrinks, so a block can be rewritten or
        // arrive out of order.
        if (file.size() < b * BlockSize + payload.size())
            file.resize(b * BlockSize + payload.size());
        file.replace(b * BlockSize, payload.size(), payload);
        if (req.is(Command::LastBlock)) {
            // Only LastBlock compares the checksum of the whole assembled file with the header's
            // sum. A match replies Done; a mismatch replies with an error carrying
            // BadFileChecksum.
            accepted = checksum(file) == announcedSum;
            return accepted
                       ? reply(code(crateproto::Reply::Done), {})
                       : reply(code(crateproto::Reply::Error), QByteArray(1, char(code(ErrorCode::BadFileChecksum))));
        }
        // Otherwise the crate asks for the next block: after block 4, the reply carries 5.
        return reply(code(crateproto::Reply::NextBlock), le16(b + 1));
    }
    case Command::ReadHeader: {
        // The read length is the 24-bit little-endian value in data bytes 5–7. The reply holds the
        // checksum of that many leading bytes of area, or of all of area when it is shorter.
        const int len = int(quint32(quint8(d[5])) | quint32(quint8(d[6])) << 8 | quint32(quint8(d[7])) << 16);
        return reply(code(crateproto::Reply::Done), le16(checksum(area.left(len))));
    }
    default:
        // Any other command is echoed back with an empty data part.
        return reply(req.command(), {});
    }
}
