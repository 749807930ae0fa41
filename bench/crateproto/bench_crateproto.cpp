// Exchange rate of SendPacket and the time of a 500000-byte SendFile, over UDP
// loopback and over a pseudo-terminal, each against the time the same frames take on
// a 57600-baud line (10 bits per byte, nibble coding). Prints figures, never fails.
//
//   bench_crateproto [exchanges=2000]
#include "crateproto/link.h"
#include "common/inifile.h"
#include "tests/crateproto/scriptedpeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace crateproto;

namespace {

// 5760 bytes per second: ten bit times per byte at 57600 baud.
constexpr double LineBytesPerSecond = 57600.0 / 10.0;

// Bytes a frame of n bytes takes on the serial line.
int lineBytes(int frameSize)
{
    // The first byte goes as one line byte and every other byte as two, so a 20-byte request takes
    // 39 line bytes and a 26-byte reply takes 51.
    return 1 + 2 * (frameSize - 1);
}

// Holds a link with both transports and a scripted peer. The member order keeps the temporary
// folder and the settings file alive longer than the link, which is handed the ini's raw pointer.
struct Setup
{
    QTemporaryDir dir;
    std::unique_ptr<common::IniFile> ini;
    UdpTransport udp;
    SerialTransport serial;
    CrateLink link;
    ScriptedPeer peer;
    bool serialLine;

    // The peer speaks over a pseudo-terminal or over UDP, matching the chosen transport.
    explicit Setup(bool serialLine_)
        : peer(serialLine_ ? ScriptedPeer::Pty : ScriptedPeer::Udp), serialLine(serialLine_)
    {
        ini = std::make_unique<common::IniFile>(dir.filePath("program.ini"));
        link.setSettings(ini.get());   // defaults, written back as the program does
    }

    // Starts the peer with the handler that builds its replies, then attaches the link to the
    // matching transport. On any failure it prints the reason and returns false.
    bool start(ScriptedPeer::Handler h)
    {
        QString err;
        if (!peer.start(std::move(h), &err)) {
            std::printf("  peer failed: %s\n", qPrintable(err));
            return false;
        }
        if (serialLine) {
            if (!serial.open(peer.ptyPath())) {
                std::printf("  port failed: %s\n", qPrintable(serial.errorString()));
                return false;
            }
            serial.setByteTimeout(1000);
            link.setTransport(&serial);
        } else {
            const quint16 port = peer.udpPort();
            // Every crate address resolves to the peer's UDP port on loopback, whatever serial
            // number is asked for.
            link.setUdpResolver([port](const QByteArray &, UdpTarget &t) {
                t.host = QStringLiteral("127.0.0.1");
                t.port = port;
            });
            link.setTransport(&udp);
        }
        return true;
    }
};

void exchanges(bool serialLine, int count)
{
    Setup s(serialLine);
    if (!s.start([](const FrameView &req) -> QList<ScriptedPeer::Reply> {
            // Each request gets one Done reply that echoes its packet number.
            return {{makeFrame(code(Reply::Done), req.packetNumber(), hostAddress(), "100001", "100001"), false}};
        }))
        return;
    int ok = 0;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i)
        ok += s.link.SendPacket("000000", Command::Identify) == Result::Ok;
    const double secs = t.nsecsElapsed() / 1e9;
    // With the default 2000 exchanges this is 2000 × (39 + 51) / 5760 ≈ 31.3 s on the line.
    const double line = count * (lineBytes(20) + lineBytes(26)) / LineBytesPerSecond;
    std::printf("SendPacket over %-4s: %d exchanges (%d ok) in %.3f s = %.0f exchanges/s; "
                "57600-baud line: %.3f s (%.0f/s); ratio ours/line = %.4f\n",
                serialLine ? "pty" : "udp", count, ok, secs, count / secs, line, count / line, secs / line);
}

void sendFile(bool serialLine)
{
    Setup s(serialLine);
    FileCrate crate;
    // The peer's replies come from a FileCrate, which keeps the bytes it is sent in crate.file for
    // the check below.
    if (!s.start([&crate](const FrameView &r) { return crate.handle(r); }))
        return;
    QByteArray file(TransferBufferSize, '\0');
    // Byte i is (i × 131) >> 3 cut to eight bits; for example, byte 10 is 1310 >> 3 = 163.
    for (int i = 0; i < file.size(); ++i)
        file[i] = char((i * 131) >> 3);
    QElapsedTimer t;
    t.start();
    const TransferReport rep = s.link.SendFile("100001", TransferKind::MainAutomata, 0,
                                               reinterpret_cast<const quint8 *>(file.constData()), int(file.size()));
    const double secs = t.nsecsElapsed() / 1e9;
    // The peer is stopped before crate.file is read for the comparison.
    s.peer.stop();
    // Line bytes: header 27 + reply 22, per block frame 20 + 2 + size and its 22-byte
    // reply (the last reply, Reply::Done, is 20).
    const int blocks = (TransferBufferSize + BlockSize - 1) / BlockSize;
    double bytes = lineBytes(27) + lineBytes(22);
    // blocks is rounded up, so a partial last block is counted with its own size, taken from the
    // remainder.
    for (int b = 0; b < blocks; ++b) {
        const int size = qMin(BlockSize, TransferBufferSize - b * BlockSize);
        bytes += lineBytes(22 + size) + lineBytes(b == blocks - 1 ? 20 : 22);
    }
    const double line = bytes / LineBytesPerSecond;
    std::printf("SendFile 500000 bytes over %-4s: %s, %d frames, stored %s, %.3f s; "
                "57600-baud line: %.1f s; ratio ours/line = %.4f\n",
                serialLine ? "pty" : "udp", rep.outcome == TransferOutcome::Done ? "written" : "NOT WRITTEN",
                rep.framesSent, crate.file == file ? "intact" : "DIFFERENT", secs, line, secs / line);
}

}   // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A count below 1, or text atoi cannot read, becomes 1.
    const int count = argc > 1 ? qMax(1, atoi(argv[1])) : 2000;
    exchanges(false, count);
    exchanges(true, count);
    sendFile(false);
    sendFile(true);
    return 0;
}
