// One request, at most one reply: passes, acceptance, time-outs, the stop request,
// over UDP loopback and over a pseudo-terminal.
#include "peerfixture.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace crateproto;

// Registers the line kind and Result as metatypes so they can serve as columns in the data-driven
// tests.
Q_DECLARE_METATYPE(LinkFixture::Line)
Q_DECLARE_METATYPE(crateproto::Result)

namespace {

// Builds a normal reply frame that echoes the request's packet number and is addressed to the
// host, with the given source serial and data. Raw stays false, so the peer codes it on the serial
// line.
ScriptedPeer::Reply frameReply(const FrameView &req, quint8 cmd, const QByteArray &source, const QByteArray &data = {})
{
    return {makeFrame(cmd, req.packetNumber(), hostAddress(), data, source), false};
}

// Shared single column for the tests that run once per line kind.
void addLines()
{
    QTest::addColumn<LinkFixture::Line>("line");
}

}   // namespace

// Each slot with a _data partner runs once per row of that table.
class TstCrateExchange : public QObject
{
    Q_OBJECT
private slots:
    void acceptance_data();
    void acceptance();
    void firstFrameOnTheLine_data();
    void firstFrameOnTheLine();
    void replyTimeoutChoice_data();
    void replyTimeoutChoice();
    void noHostSendsNothing();
    void datagramSizes_data();
    void datagramSizes();
    void foreignSenderIgnored();
    void udpJunkCostsNoPass_data();
    void udpJunkCostsNoPass();
    void serialNoiseAndRestart();
    void serialCrateStopsMidFrame();
    void stopRequestAbortsPromptly_data();
    void stopRequestAbortsPromptly();
    void stopBeforeSendingSendsNothing();
    void delayArgumentWaitsBeforeReceiving();
    void lineChosenForEveryFrame();
};

// Each row runs over both lines. In replyCommand, -1 makes the peer stay silent and -2 makes it
// send a Done frame whose checksum fails. The requests column is how many passes the peer must
// see.
void TstCrateExchange::acceptance_data()
{
    QTest::addColumn<LinkFixture::Line>("line");
    QTest::addColumn<bool>("loader");
    QTest::addColumn<int>("passCount");
    QTest::addColumn<QByteArray>("destination");
    QTest::addColumn<QByteArray>("replySource");
    QTest::addColumn<int>("replyCommand");   // -1 silent, -2 bad checksum
    QTest::addColumn<Result>("result");
    QTest::addColumn<int>("requests");

    for (auto line : {LinkFixture::Udp, LinkFixture::Pty}) {
        const char *l = line == LinkFixture::Udp ? "udp: " : "pty: ";
        auto row = [&](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(QString(l) + name)) << line;
        };
        row("any crate answers 000000") << false << 3 << QByteArray("000000") << QByteArray("100002")
                                        << int(code(Reply::Done)) << Result::Ok << 1;
        row("addressed crate answers") << false << 3 << QByteArray("100001") << QByteArray("100001")
                                       << int(code(Reply::Done)) << Result::Ok << 1;
        // The reply's source differs from the addressed serial, so the reply is not taken and all
        // three passes are spent.
        row("foreign source repeated, then no valid reply")
            << false << 3 << QByteArray("100001") << QByteArray("100002") << int(code(Reply::Done))
            << Result::NoValidReply << 3;
        row("error reply never returned") << false << 3 << QByteArray("100001") << QByteArray("100001")
                                          << int(code(Reply::Error)) << Result::NoValidReply << 3;
        row("silent crate") << false << 2 << QByteArray("100001") << QByteArray("100001") << -1 << Result::NoValidReply
                            << 2;
        row("bad checksum") << false << 3 << QByteArray("100001") << QByteArray("100001") << -2 << Result::NoValidReply
                            << 3;
        row("PassCount 0 sends nothing") << false << 0 << QByteArray("100001") << QByteArray("100001")
                                         << int(code(Reply::Done)) << Result::Timeout << 0;
        // With the loader options, the expectations change: an error reply is retried, but the
        // last one is returned as Ok; the source is not checked; and silence and a bad checksum
        // come back as Timeout and BadChecksum instead of NoValidReply.
        row("loader: an error reply on the last pass comes back")
            << true << 3 << QByteArray("100001") << QByteArray("100001") << int(code(Reply::Error)) << Result::Ok << 3;
        row("loader: source not compared")
            << true << 3 << QByteArray("100001") << QByteArray("100002") << int(code(Reply::Done)) << Result::Ok << 1;
        row("loader: silent crate gives a time-out")
            << true << 2 << QByteArray("100001") << QByteArray("100001") << -1 << Result::Timeout << 2;
        row("loader: bad checksum comes back")
            << true << 2 << QByteArray("100001") << QByteArray("100001") << -2 << Result::BadChecksum << 2;
    }
}

void TstCrateExchange::acceptance()
{
    QFETCH(LinkFixture::Line, line);
    QFETCH(bool, loader);
    QFETCH(int, passCount);
    QFETCH(QByteArray, destination);
    QFETCH(QByteArray, replySource);
    QFETCH(int, replyCommand);
    QFETCH(Result, result);
    QFETCH(int, requests);

    // PassCount 3 is the default: the key is left out, so a write-back shows.
    const QByteArray ini = "[SendPacket]\r\n"
                           + (passCount == 3 ? QByteArray() : "PassCount=" + QByteArray::number(passCount) + "\r\n")
                           + "LocalTimeout=60\r\nRemoteTimeout=120\r\n[Port]\r\nInputTimeout=120\r\n";
    // The fixture gets the settings text, and its values are read back afterwards with iniValue.
    LinkFixture fx(line, ini);
    if (loader) {
        LinkOptions o = LinkOptions::fileLoader();
        o.fixedUdpTimeoutMs = 120;   // keep the test short; the loader's 1000 ms is its preset
        fx.link.setOptions(o);
    }
    QString err;
    QVERIFY2(fx.start(
                 [&](const FrameView &req) -> QList<ScriptedPeer::Reply> {
                     if (replyCommand == -1)
                         return {};
                     if (replyCommand == -2) {
                         QByteArray f =
                             makeFrame(code(Reply::Done), req.packetNumber(), hostAddress(), "xyz", replySource);
                         // Adding one to the final byte spoils the frame's trailing checksum.
                         f[f.size() - 1] = char(f[f.size() - 1] + 1);
                         return {{f, false}};
                     }
                     return {frameReply(req, quint8(replyCommand), replySource, "ok")};
                 },
                 &err),
             qPrintable(err));

    QCOMPARE(fx.link.SendPacket(destination, Command::Identify), result);
    // The peer thread records requests on its own schedule, so the count is polled for up to 500
    // ms instead of being read once.
    QTRY_COMPARE_WITH_TIMEOUT(fx.peer.requests().size(), requests, 500);
    if (result == Result::Ok) {
        QCOMPARE(int(fx.link.reply().command()), replyCommand);
        QCOMPARE(fx.link.reply().dataBytes(), QByteArray("ok"));
    }
    // Every pass is a new frame; numbers on the line run two apart.
    const QList<QByteArray> got = fx.peer.requests();
    for (int i = 1; i < got.size(); ++i)
        QCOMPARE(FrameView(got[i]).packetNumber(), FrameView(got[i - 1]).packetNumber() + 2);
    // Every pass keeps the same destination and uses the host's own address as its source.
    for (const QByteArray &r : got) {
        QCOMPARE(FrameView(r).destination(), destination);
        QCOMPARE(FrameView(r).source(), hostAddress());
    }
    // The control centre writes the value in force back; the loader never writes.
    QCOMPARE(fx.iniValue("SendPacket", "PassCount"),
             (loader && passCount == 3) ? QString("<none>") : QString::number(passCount));
}

void TstCrateExchange::firstFrameOnTheLine_data()
{
    addLines();
    QTest::newRow("udp") << LinkFixture::Udp;
    QTest::newRow("pty") << LinkFixture::Pty;
}

void TstCrateExchange::firstFrameOnTheLine()
{
    QFETCH(LinkFixture::Line, line);
    LinkFixture fx(line);
    QString err;
    QVERIFY2(fx.start(
                 [](const FrameView &req) -> QList<ScriptedPeer::Reply> {
                     return {frameReply(req, code(Reply::Done), "100001", "100001")};
                 },
                 &err),
             qPrintable(err));
    // Compares the exact bytes of the first request a fresh link puts on the line. The expected
    // bytes are the same for UDP and the serial line, because the peer records decoded frames.
    QCOMPARE(fx.link.SendPacket("000000", Command::Identify), Result::Ok);
    QCOMPARE(fx.link.reply().dataBytes(), QByteArray("100001"));
    QCOMPARE(fx.peer.requests().value(0).toHex(' ').toUpper(),
             QByteArray("FE 02 FC FF FF 30 30 30 30 30 30 FF FF FF FF FF FF 00 14 0B"));
}

void TstCrateExchange::replyTimeoutChoice_data()
{
    QTest::addColumn<bool>("local");
    QTest::addColumn<int>("timeoutArg");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");
    // LocalTimeout 150, RemoteTimeout 1500 in the file below; the upper bounds leave
    // room for a loaded machine but stay below the other setting.
    QTest::newRow("connection point: LocalTimeout") << true << 0 << 140 << 1200;
    QTest::newRow("other crate: RemoteTimeout") << false << 0 << 1490 << 3500;
    QTest::newRow("explicit 400 wins over both") << true << 400 << 390 << 1200;
    QTest::newRow("explicit 400 wins over remote") << false << 400 << 390 << 1200;
}

// The peer never answers, so with PassCount 1 the call lasts exactly one reply wait, and the
// elapsed time shows which time-out was used.
void TstCrateExchange::replyTimeoutChoice()
{
    QFETCH(bool, local);
    QFETCH(int, timeoutArg);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    LinkFixture fx(LinkFixture::Udp, "[SendPacket]\r\nPassCount=1\r\nLocalTimeout=150\r\nRemoteTimeout=1500\r\n");
    QString err;
    QVERIFY2(fx.start([](const FrameView &) { return QList<ScriptedPeer::Reply>{}; }, &err), qPrintable(err));
    const quint16 port = fx.peer.udpPort();
    int resolved = 0;
    // The resolver must be asked exactly once for the addressed serial. Its isLocal mark decides
    // between LocalTimeout and RemoteTimeout when no explicit time-out is passed.
    fx.link.setUdpResolver([&](const QByteArray &serial, UdpTarget &t) {
        ++resolved;
        QCOMPARE(serial, QByteArray("100001"));
        t.host = "127.0.0.1";
        t.port = port;
        t.isLocal = local;
    });
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(fx.link.SendPacket("100001", Command::State, {}, timeoutArg), Result::NoValidReply);
    const qint64 ms = timer.elapsed();
    QVERIFY2(ms >= minMs && ms <= maxMs, qPrintable(QString::number(ms)));
    QCOMPARE(resolved, 1);
    // A time-out clears the local mark, and the settings read are in the file.
    QCOMPARE(fx.udp.target().isLocal, false);
    // The file is checked for the setting only when no explicit time-out was given, since only
    // then was the setting read.
    if (timeoutArg == 0)
        QCOMPARE(fx.iniValue("SendPacket", local ? "LocalTimeout" : "RemoteTimeout"),
                 QString::number(local ? 150 : 1500));
}

void TstCrateExchange::noHostSendsNothing()
{
    LinkFixture fx(LinkFixture::Udp);
    QString err;
    QVERIFY2(fx.start([](const FrameView &req)
                          -> QList<ScriptedPeer::Reply> { return {frameReply(req, code(Reply::Done), "100001")}; },
                      &err),
             qPrintable(err));
    // An empty host makes SendPacket fail with NoValidReply. The short wait afterwards gives any
    // stray datagram time to reach the peer before the test checks that none did.
    fx.link.setUdpResolver([](const QByteArray &, UdpTarget &t) { t.host.clear(); });
    QCOMPARE(fx.link.SendPacket("100001", Command::State), Result::NoValidReply);
    QTest::qWait(50);
    QCOMPARE(fx.peer.requests().size(), 0);
}

// The sizes sit around the 300-byte reply buffer. Anything up to 300 bytes is taken whole;
// anything larger, and the single byte, is refused as BadChecksum.
void TstCrateExchange::datagramSizes_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<Result>("result");
    QTest::newRow("largest frame") << 275 << Result::Ok;
    QTest::newRow("fills the reply buffer") << 300 << Result::Ok;
    QTest::newRow("one byte over the buffer") << 301 << Result::BadChecksum;
    QTest::newRow("receive area size") << 8192 << Result::BadChecksum;
    QTest::newRow("beyond the receive area") << 9000 << Result::BadChecksum;
    QTest::newRow("single byte") << 1 << Result::BadChecksum;
}

void TstCrateExchange::datagramSizes()
{
    QFETCH(int, size);
    QFETCH(Result, result);
    LinkFixture fx(LinkFixture::Udp);
    QString err;
    // A datagram of the given size whose last two bytes are a right checksum of the rest.
    QVERIFY2(fx.start(
                 [size](const FrameView &req) -> QList<ScriptedPeer::Reply> {
                     // The first 18 bytes of a real Done frame are padded with 0xA5, then followed
                     // by their checksum in low-high order. For size 300 that is 18 + 280 + 2
                     // bytes. For size 1 there is no padding, and right(1) keeps only the
                     // checksum's high byte. Raw is set so the bytes go out unchanged.
                     QByteArray d =
                         makeFrame(code(Reply::Done), req.packetNumber(), hostAddress(), {}, "100001").left(18);
                     d.append(QByteArray(qMax(0, size - 20), char(0xA5)));
                     const quint16 s = checksum(d);
                     d.append(char(s & 0xFF));
                     d.append(char(s >> 8));
                     return {{d.right(size), true}};
                 },
                 &err),
             qPrintable(err));
    // PostPacket sends without waiting, so the first 20 bytes of the reply buffer can be copied
    // before ReceiveReply runs; the rejection rows compare against this copy.
    fx.link.PostPacket("100001", Command::State);
    const QByteArray request(reinterpret_cast<const char *>(fx.link.replyBuffer()), 20);
    fx.link.setReplyTimeout(500);
    QCOMPARE(fx.link.ReceiveReply(), result);
    if (result == Result::Ok) {
        QCOMPARE(fx.link.replySize(), size);
        // Index size - 3 is the last padding byte before the two checksum bytes.
        QCOMPARE(fx.link.replyBuffer()[size - 3], quint8(0xA5));
    } else {
        // Nothing of a rejected datagram lands in the reply buffer.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(fx.link.replyBuffer()), 20), request);
    }
}

void TstCrateExchange::foreignSenderIgnored()
{
    // A datagram from another address than the one the request went to is dropped;
    // the right reply that follows is taken.
    LinkFixture fx(LinkFixture::Udp);
    QString err;
    const int intruder = ::socket(AF_INET, SOCK_DGRAM, 0);
    QVERIFY(intruder >= 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000002);   // 127.0.0.2
    QVERIFY(::bind(intruder, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0);
    std::atomic<quint16> linkPort{0};   // known once the link's socket is bound, read by the peer
    QVERIFY2(fx.start(
                 [&](const FrameView &req) -> QList<ScriptedPeer::Reply> {
                     sockaddr_in to{};
                     to.sin_family = AF_INET;
                     to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                     // The fake frame is well formed and goes to the link's own port; only its
                     // sender address differs.
                     to.sin_port = htons(linkPort.load());
                     const QByteArray fake =
                         makeFrame(code(Reply::Done), req.packetNumber(), hostAddress(), "fake", "100001");
                     ::sendto(intruder, fake.constData(), size_t(fake.size()), 0, reinterpret_cast<sockaddr *>(&to),
                              sizeof to);
                     ::usleep(20000);
                     return {frameReply(req, code(Reply::Done), "100001", "real")};
                 },
                 &err),
             qPrintable(err));
    // Binding the link's socket here makes its port known before SendPacket, and the peer thread
    // reads it through the atomic.
    fx.udp.bind(QHostAddress::LocalHost, 0);
    linkPort = fx.udp.localPort();
    QCOMPARE(fx.link.SendPacket("100001", Command::State), Result::Ok);
    QCOMPARE(fx.link.reply().dataBytes(), QByteArray("real"));
    ::close(intruder);
}

// Datagrams that are not the reply: late answers to an earlier request queued in the
// socket, and datagrams from the crate's address but another port (a well-formed frame
// of the crate among them), queued before the request or arriving during the wait.
// Each exchange takes the reply to its own request at the first pass.
void TstCrateExchange::udpJunkCostsNoPass_data()
{
    QTest::addColumn<int>("lateCopies");   // further copies of each reply, sent after it
    QTest::addColumn<int>("queuedJunk");   // datagrams from another port before the request
    QTest::addColumn<int>("junkInWait");   // datagrams from another port before each reply
    QTest::newRow("late replies queued") << 30 << 0 << 0;
    QTest::newRow("junk queued before the request") << 0 << 30 << 0;
    QTest::newRow("junk during the wait") << 0 << 0 << 200;
    QTest::newRow("all at once") << 30 << 30 << 200;
}

void TstCrateExchange::udpJunkCostsNoPass()
{
    QFETCH(int, lateCopies);
    QFETCH(int, queuedJunk);
    QFETCH(int, junkInWait);
    LinkFixture fx(LinkFixture::Udp);
    QString err;
    // The intruder shares the crate's address (127.0.0.1) on a port of its own.
    const int intruder = ::socket(AF_INET, SOCK_DGRAM, 0);
    QVERIFY(intruder >= 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QVERIFY(::bind(intruder, reinterpret_cast<sockaddr *>(&own), sizeof own) == 0);
    std::atomic<quint16> linkPort{0};
    // Odd-numbered datagrams are plain text, and even-numbered ones are well-formed State frames
    // with the given packet number. All of them are sent from the intruder's port.
    auto sendJunk = [&](int count, quint32 packet) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(linkPort.load());
        for (int i = 0; i < count; ++i) {
            const QByteArray d = i % 2 ? QByteArray("junk") + QByteArray::number(i)
                                       : makeFrame(code(Command::State), packet, hostAddress(), "fake", "100001");
            ::sendto(intruder, d.constData(), size_t(d.size()), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        }
    };
    std::atomic<int> answered{0};
    QVERIFY2(fx.start(
                 [&](const FrameView &req) -> QList<ScriptedPeer::Reply> {
                     // Counts the requests so that each round's reply data names its round: r1,
                     // r2, r3.
                     const int n = ++answered;
                     if (junkInWait > 0) {
                         // Junk carrying the request's own packet number reaches the link before
                         // the reply, and the pause lets it queue first.
                         sendJunk(junkInWait, req.packetNumber());
                         ::usleep(10000);
                     }
                     QList<ScriptedPeer::Reply> out;
                     // lateCopies identical replies follow the first one. They stay queued and
                     // must not be taken as the next round's reply.
                     for (int i = 0; i <= lateCopies; ++i)
                         out << frameReply(req, code(Command::State), "100001", "r" + QByteArray::number(n));
                     return out;
                 },
                 &err),
             qPrintable(err));
    fx.udp.bind(QHostAddress::LocalHost, 0);
    linkPort = fx.udp.localPort();

    // Three rounds, so late copies from one round are waiting when the next round starts; each
    // round must still get its own reply from a single request.
    for (int round = 1; round <= 3; ++round) {
        if (queuedJunk > 0)
            sendJunk(queuedJunk, 0);
        QTest::qWait(60);   // the late copies and the junk are in the socket now
        QCOMPARE(fx.link.SendPacket("100001", Command::State), Result::Ok);
        QCOMPARE(fx.link.reply().dataBytes(), "r" + QByteArray::number(round));
        QCOMPARE(fx.peer.requests().size(), round);   // one pass each
    }
    ::close(intruder);
}

void TstCrateExchange::serialNoiseAndRestart()
{
    LinkFixture fx(LinkFixture::Pty);
    QString err;
    QVERIFY2(fx.start(
                 [](const FrameView &req) -> QList<ScriptedPeer::Reply> {
                     // The raw reply sends five noise bytes, then the first 25 coded bytes of a
                     // frame with other data, then the whole good frame. The link must drop the
                     // broken start and take the good frame on the first pass.
                     const QByteArray good = encodeSerial(
                         makeFrame(code(Command::State), req.packetNumber(), hostAddress(), "state", "100001"));
                     const QByteArray broken = encodeSerial(
                         makeFrame(code(Command::State), req.packetNumber(), hostAddress(), "junk!", "100001"));
                     // noise, half a frame, then the whole frame
                     return {{QByteArray::fromHex("0102030405") + broken.left(25) + good, true}};
                 },
                 &err),
             qPrintable(err));
    QCOMPARE(fx.link.SendPacket("100001", Command::State), Result::Ok);
    QCOMPARE(fx.link.reply().dataBytes(), QByteArray("state"));
    // A single request shows that the noise did not cost a second pass.
    QCOMPARE(fx.peer.requests().size(), 1);
}

void TstCrateExchange::serialCrateStopsMidFrame()
{
    // One InputTimeout (120 ms) after the last byte the pass fails; with one pass
    // the result comes well before a second.
    LinkFixture fx(LinkFixture::Pty, "[SendPacket]\r\nPassCount=1\r\n[Port]\r\nInputTimeout=120\r\n");
    QString err;
    QVERIFY2(fx.start(
                 [](const FrameView &req) -> QList<ScriptedPeer::Reply> {
                     // Only the first 30 coded bytes are sent, so the link sees a frame begin and
                     // then nothing more.
                     return {{encodeSerial(
                                  makeFrame(code(Command::State), req.packetNumber(), hostAddress(), "state", "100001"))
                                  .left(30),
                              true}};
                 },
                 &err),
             qPrintable(err));
    QElapsedTimer t;
    t.start();
    fx.link.PostPacket("100001", Command::State);
    QCOMPARE(fx.link.ReceiveReply(), Result::Timeout);
    // The lower bound is one InputTimeout less 10 ms of timer slack.
    QVERIFY2(t.elapsed() >= 110 && t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
}

void TstCrateExchange::stopRequestAbortsPromptly_data()
{
    addLines();
    QTest::newRow("udp") << LinkFixture::Udp;
    QTest::newRow("pty") << LinkFixture::Pty;
}

void TstCrateExchange::stopRequestAbortsPromptly()
{
    QFETCH(LinkFixture::Line, line);
    // Long waits in the file: without the stop flag this would take 3 x 5 s.
    LinkFixture fx(line, "[SendPacket]\r\nPassCount=3\r\nLocalTimeout=5000\r\nRemoteTimeout=5000\r\n"
                         "[Port]\r\nInputTimeout=5000\r\n");
    QString err;
    QVERIFY2(fx.start([](const FrameView &) { return QList<ScriptedPeer::Reply>{}; }, &err), qPrintable(err));
    // The link checks this flag, and a second thread raises it 150 ms into the first wait.
    std::atomic_bool stop{false};
    fx.link.setStopFlag(&stop);
    std::thread raiser([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        stop = true;
    });
    QElapsedTimer t;
    t.start();
    bool aborted = false;
    // A raised stop flag ends SendPacket with a SilentAbort whose message is empty, not with a
    // Result.
    try {
        fx.link.SendPacket("100001", Command::State);
    } catch (const SilentAbort &e) {
        aborted = true;
        QCOMPARE(QByteArray(e.what()), QByteArray());
    }
    raiser.join();
    QVERIFY(aborted);
    // 2500 ms is half of a single 5000 ms wait, so this bound fails if even one full wait ran.
    QVERIFY2(t.elapsed() < 2500, qPrintable(QString::number(t.elapsed())));
}

void TstCrateExchange::stopBeforeSendingSendsNothing()
{
    LinkFixture fx(LinkFixture::Pty);
    QString err;
    QVERIFY2(fx.start([](const FrameView &) { return QList<ScriptedPeer::Reply>{}; }, &err), qPrintable(err));
    // The flag is raised before the call, so the abort comes before anything is written: the peer
    // sees no request and no stray bytes.
    std::atomic_bool stop{true};
    fx.link.setStopFlag(&stop);
    QVERIFY_THROWS_EXCEPTION(SilentAbort, fx.link.SendPacket("100001", Command::State));
    QTest::qWait(100);
    QCOMPARE(fx.peer.requests().size(), 0);
    QCOMPARE(fx.peer.badFrames(), 0);
}

void TstCrateExchange::delayArgumentWaitsBeforeReceiving()
{
    // The reply arrives at once but is read only after the delay; it is not lost.
    LinkFixture fx(LinkFixture::Udp);
    QString err;
    QVERIFY2(fx.start(
                 [](const FrameView &req) -> QList<ScriptedPeer::Reply> {
                     return {frameReply(req, code(Command::Route), "100001", "route")};
                 },
                 &err),
             qPrintable(err));
    QElapsedTimer t;
    t.start();
    // The last argument, 250, is the delay before receiving. The 0 before it leaves the reply
    // time-out to the settings file.
    QCOMPARE(fx.link.SendPacket("100001", Command::Route, {}, 0, 250), Result::Ok);
    // Allows 5 ms of timer slack under the 250 ms delay.
    QVERIFY2(t.elapsed() >= 245, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(fx.link.reply().dataBytes(), QByteArray("route"));
}

void TstCrateExchange::lineChosenForEveryFrame()
{
    // The interface setting is read for every frame: a change between two exchanges
    // moves the next frame to the other line, and the packet numbers run on.
    LinkFixture fx(LinkFixture::Udp);
    // A second peer on a pseudo-terminal, opened through the fixture's serial transport, alongside
    // the fixture's UDP peer.
    ScriptedPeer serialPeer(ScriptedPeer::Pty);
    QString err;
    auto answer = [](const char *who) {
        return [who](const FrameView &req) -> QList<ScriptedPeer::Reply> {
            return {frameReply(req, code(Reply::Done), "100001", who)};
        };
    };
    QVERIFY2(fx.start(answer("udp"), &err), qPrintable(err));
    QVERIFY2(serialPeer.start(answer("pty"), &err), qPrintable(err));
    QVERIFY2(fx.serial.open(serialPeer.ptyPath()), qPrintable(fx.serial.errorString()));
    fx.serial.setByteTimeout(200);
    bool useSerial = false;
    // The selector is asked for every frame, so flipping useSerial between calls moves the next
    // exchange to the other line.
    fx.link.setTransportSelector(
        [&]() -> Transport * { return useSerial ? static_cast<Transport *>(&fx.serial) : &fx.udp; });
    QList<QByteArray> answers;
    // The order UDP, serial, serial, UDP checks that each switch takes effect and that a repeated
    // choice stays put.
    for (bool s : {false, true, true, false}) {
        useSerial = s;
        QCOMPARE(fx.link.SendPacket("100001", Command::State), Result::Ok);
        answers.append(fx.link.reply().dataBytes());
    }
    QCOMPARE(answers, (QList<QByteArray>{"udp", "pty", "pty", "udp"}));
    const QList<QByteArray> viaUdp = fx.peer.requests();
    const QList<QByteArray> viaPty = serialPeer.requests();
    QCOMPARE(viaUdp.size(), 2);
    QCOMPARE(viaPty.size(), 2);
    // The packet numbers run two apart across both peers in call order (…02, …04, …06, …08), so a
    // single counter serves both lines.
    QCOMPARE(FrameView(viaUdp[0]).packetNumber(), 0xFFFFFC02u);
    QCOMPARE(FrameView(viaPty[0]).packetNumber(), 0xFFFFFC04u);
    QCOMPARE(FrameView(viaPty[1]).packetNumber(), 0xFFFFFC06u);
    QCOMPARE(FrameView(viaUdp[1]).packetNumber(), 0xFFFFFC08u);
}

// Runs the test class with a core application object, without a GUI.
QTEST_GUILESS_MAIN(TstCrateExchange)
#include "tst_crateexchange.moc"
