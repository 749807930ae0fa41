/*
 * Binds the loopback UDP sockets and opens the pseudo-terminals that the model's networks ask for,
 * then turns each incoming frame into a call to Model::deliver and sends back any reply it
 * returns. UDP datagrams must each hold exactly one frame, while serial bytes pass through a
 * per-terminal SerialDecoder that joins frames across reads. The model mutex is held while
 * binding, counting bad frames and delivering, but is released before replies are written. Delayed
 * replies leave from single-shot timers, and serial replies wait in an outbox that the write
 * notifier drains whenever the master can take more.
 */
#include "tools/cratesim/engine.h"

#include "tools/cratesim/model.h"

#include <QFile>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QUdpSocket>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace cratesim {

Engine::Engine(Model *model) : m_model(model)
{}

Engine::~Engine()
{
    close();
}

bool Engine::open(QString *error)
{
    // Starting from nothing lets open be called again, and since each bound port is written back
    // into the model, a second open asks for the ports the first one got.
    close();
    QMutexLocker lock(&m_model->mutex);
    // Binds one socket for network net (crate -1 is the entry endpoint) and refuses any
    // non-loopback address. A requested port of 0 becomes the port the system chose. On failure
    // the socket is deleted at once instead of waiting for the Engine, its parent.
    auto bindOne = [&](int net, int crate, const QHostAddress &address, quint16 *port) {
        auto u = std::make_unique<Udp>();
        u->net = net;
        u->crate = crate;
        u->socket = new QUdpSocket(this);
        u->socket->setProxy(QNetworkProxy::NoProxy);
        if (!address.isLoopback() || !u->socket->bind(address, *port)) {
            if (error)
                *error = QStringLiteral("cannot bind %1:%2: %3")
                             .arg(address.toString())
                             .arg(*port)
                             .arg(u->socket->errorString());
            delete u->socket;
            return false;
        }
        *port = u->socket->localPort();
        // The Udp object lives on the heap under its unique_ptr, so this pointer stays valid after
        // the move into m_udp.
        Udp *raw = u.get();
        connect(u->socket, &QUdpSocket::readyRead, this, [this, raw] { readUdp(*raw); });
        m_udp.push_back(std::move(u));
        return true;
    };
    for (int n = 0; n < int(m_model->networks.size()); ++n) {
        Network &net = m_model->networks[n];
        // The entry endpoint is bound first, and a failure there skips the crate endpoints and the
        // terminal.
        bool ok = bindOne(n, -1, net.address, &net.port);
        for (OwnEndpoint &e : net.own) {
            if (!ok)
                break;
            if (e.address == net.address && e.port == 0)
                continue;   // no port of its own asked for
            ok = bindOne(n, e.crate, e.address, &e.port);
        }
        if (ok && net.pty)
            ok = openPty(n, error);
        if (!ok) {
            // The lock is dropped before close, which undoes every socket and terminal already
            // opened, so a failed open leaves nothing bound.
            lock.unlock();
            close();
            return false;
        }
    }
    return true;
}

bool Engine::openPty(int net, QString *error)
{
    auto p = std::make_unique<Pty>();
    p->net = net;
    // The slave path only becomes usable after posix_openpt, grantpt and unlockpt have all
    // succeeded.
    p->master = posix_openpt(O_RDWR | O_NOCTTY);
    if (p->master < 0 || grantpt(p->master) != 0 || unlockpt(p->master) != 0) {
        if (error)
            *error = QStringLiteral("cannot open a pseudo-terminal: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        if (p->master >= 0)
            ::close(p->master);
        return false;
    }
    const QString path = QString::fromLocal8Bit(ptsname(p->master));
    // A non-blocking master lets readPty read until EAGAIN and lets flushPty stop at a full queue
    // without stalling the thread.
    fcntl(p->master, F_SETFL, fcntl(p->master, F_GETFL) | O_NONBLOCK);
    // Holding the slave open keeps the master from reporting EIO while no client is attached, and
    // raw mode stops the line discipline from echoing or translating frame bytes.
    p->heldSlave = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (p->heldSlave >= 0) {
        termios t;
        if (tcgetattr(p->heldSlave, &t) == 0) {
            cfmakeraw(&t);
            cfsetispeed(&t, B57600);
            cfsetospeed(&t, B57600);
            tcsetattr(p->heldSlave, TCSANOW, &t);
        }
    }
    Network &n = m_model->networks[net];
    n.ptyPath = path;
    // Any file already at the link path is replaced, and if the link cannot be made, both
    // descriptors are closed and open fails.
    if (!n.ptyLink.isEmpty()) {
        QFile::remove(n.ptyLink);
        if (!QFile::link(path, n.ptyLink)) {
            if (error)
                *error = QStringLiteral("cannot make the link %1 to %2").arg(n.ptyLink, path);
            ::close(p->master);
            if (p->heldSlave >= 0)
                ::close(p->heldSlave);
            return false;
        }
        p->link = n.ptyLink;
    }
    Pty *raw = p.get();
    p->reader = new QSocketNotifier(qintptr(p->master), QSocketNotifier::Read, this);
    connect(p->reader, &QSocketNotifier::activated, this, [this, raw] { readPty(*raw); });
    p->writer = new QSocketNotifier(qintptr(p->master), QSocketNotifier::Write, this);
    // The master is almost always writable, so this notifier stays off and flushPty turns it on
    // only while the outbox holds unsent bytes.
    p->writer->setEnabled(false);
    connect(p->writer, &QSocketNotifier::activated, this, [this, raw] { flushPty(*raw); });
    m_ptys.push_back(std::move(p));
    return true;
}

void Engine::close()
{
    for (auto &u : m_udp)
        delete u->socket;
    m_udp.clear();
    for (auto &p : m_ptys) {
        delete p->reader;
        delete p->writer;
        ::close(p->master);
        if (p->heldSlave >= 0)
            ::close(p->heldSlave);
        // Removing the link keeps a stale name from pointing at a terminal that no longer exists.
        if (!p->link.isEmpty())
            QFile::remove(p->link);
    }
    m_ptys.clear();
}

void Engine::readUdp(Udp &u)
{
    while (u.socket->hasPendingDatagrams()) {
        // At most 8192 bytes are taken, so a longer datagram is cut short and then fails the size
        // check below.
        const QNetworkDatagram dg = u.socket->receiveDatagram(8192);
        const QByteArray bytes = dg.data();
        if (!dg.senderAddress().isLoopback())
            continue;   // answers go to loopback only
        const crateproto::FrameView view(bytes);
        std::optional<Outgoing> out;
        {
            QMutexLocker lock(&m_model->mutex);
            // The frame must fill the datagram exactly, so trailing or missing bytes count as a
            // bad frame.
            if (!view.isValid() || view.frameSize() != bytes.size()) {
                ++m_model->badFrames;
                continue;
            }
            out = m_model->deliver(u.net, u.crate, bytes);
        }
        if (!out)
            continue;
        // The timer runs in the socket's context and the QPointer is checked before sending, so a
        // delayed reply after close sends nothing.
        QPointer<QUdpSocket> socket(u.socket);
        const QHostAddress to = dg.senderAddress();
        const quint16 port = quint16(dg.senderPort());
        auto send = [socket, to, port, frame = out->frame] {
            if (socket)
                socket->writeDatagram(frame, to, port);
        };
        if (out->delayMs > 0)
            QTimer::singleShot(out->delayMs, u.socket, send);
        else
            send();
    }
}

void Engine::readPty(Pty &p)
{
    quint8 buf[4096];
    for (;;) {
        // Reads until the master reports EAGAIN or an error.
        const ssize_t n = ::read(p.master, buf, sizeof buf);
        if (n <= 0) {
            // EAGAIN: all read. EIO: no slave open at the moment (cannot happen while
            // the held slave is open, but do not spin on it).
            if (n < 0 && errno == EIO) {
                p.reader->setEnabled(false);
                QTimer::singleShot(50, p.reader, [r = p.reader] { r->setEnabled(true); });
            }
            return;
        }
        int at = 0;
        while (at < n) {
            int used = 0;
            const auto status = p.decoder.push(buf + at, int(n) - at, &used);
            // qMax forces progress: a decoder that consumed nothing still advances past one byte,
            // so the loop cannot stall on the same input.
            at += qMax(used, 1);
            if (status == crateproto::SerialDecoder::NeedMore)
                continue;
            std::optional<Outgoing> out;
            {
                QMutexLocker lock(&m_model->mutex);
                // Any status other than NeedMore or FrameOk counts as a bad frame, and decoding
                // resumes with the remaining bytes.
                if (status != crateproto::SerialDecoder::FrameOk) {
                    ++m_model->badFrames;
                    continue;
                }
                // A serial line always reaches its network through the entry endpoint, never
                // through a crate's own endpoint.
                out = m_model->deliver(p.net, -1, p.decoder.frameBytes());
            }
            if (!out)
                continue;
            Pty *pp = &p;
            // The timer belongs to the reader, which close deletes, so a pending reply cannot
            // reach a freed Pty.
            if (out->delayMs > 0)
                QTimer::singleShot(out->delayMs, p.reader, [this, pp, f = out->frame] { writePty(*pp, f); });
            else
                writePty(p, out->frame);
        }
    }
}

void Engine::writePty(Pty &p, const QByteArray &frame)
{
    // Without a client reading the slave the terminal's queue fills up; the oldest
    // unsent replies are then dropped rather than kept for ever.
    if (p.outbox.size() > 65536)
        p.outbox.clear();
    // After a clear, the new reply is still queued, so the outbox starts again from it.
    p.outbox += crateproto::encodeSerial(frame);
    flushPty(p);
}

void Engine::flushPty(Pty &p)
{
    while (!p.outbox.isEmpty()) {
        // Writes as much as the terminal takes, and a result of 0 or an error such as EAGAIN
        // leaves the rest for the next write notification.
        const ssize_t n = ::write(p.master, p.outbox.constData(), size_t(p.outbox.size()));
        if (n <= 0)
            break;
        p.outbox.remove(0, int(n));
    }
    p.writer->setEnabled(!p.outbox.isEmpty());
}

}   // namespace cratesim
