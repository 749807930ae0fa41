// Block transfer to a crate and read-back, over UDP loopback and a pseudo-terminal,
// against a scripted crate that can ask for blocks again, lose replies or stay silent.
#include "peerfixture.h"
#include "tools/cratesim/simulator.h"

#include <QtTest>

#include <thread>

using namespace crateproto;

Q_DECLARE_METATYPE(LinkFixture::Line)
Q_DECLARE_METATYPE(crateproto::FetchOutcome)

namespace {

// Repeatable test bytes from a linear congruential step that wraps at 32 bits. Each byte is bits
// 16..23 of the state, so each seed gives its own fixed file.
QByteArray pattern(int n, int seed = 7)
{
    QByteArray b(n, '\0');
    quint32 x = quint32(seed);
    for (int i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = char(x >> 16);
    }
    return b;
}

struct Recorded
{
    QList<Progress> reports;
    // The lambda captures this, so the Recorded object must outlive every transfer that is given
    // the callback.
    ProgressFn progress()
    {
        return [this](const Progress &p) { reports.append(p); };
    }
};

// The link against a simulated network: entry crate 100001, and 100002 behind it, so
// every frame to the target is carried on by the entry crate.
struct SimFixture
{
    static constexpr const char *Target = "100002";
    LinkFixture::Line line;
    QTemporaryDir dir;
    // Member order matters on destruction, which runs in reverse: link goes before the IniFile it
    // was given, and ini goes before the temporary directory that holds its file.
    std::unique_ptr<common::IniFile> ini;
    cratesim::Simulator sim;
    UdpTransport udp;
    SerialTransport serial;
    CrateLink link;

    // Every fixture writes the same default settings into its own program.ini and gives them to
    // link. Timeouts and pass counts are therefore the same in each run.
    explicit SimFixture(LinkFixture::Line l) : line(l)
    {
        QFile f(dir.filePath("program.ini"));
        if (f.open(QIODevice::WriteOnly))
            f.write(LinkFixture::defaultIni());
        f.close();
        ini = std::make_unique<common::IniFile>(dir.filePath("program.ini"));
        link.setSettings(ini.get());
    }

    bool start(QString *error)
    {
        // Port 0 lets the simulator take a free UDP port. The pty flag decides whether network N1
        // also gets a pseudo-terminal. Both crates are the same in either case.
        const QByteArray scenario = R"({"networks":[{"name":"N1","address":"127.0.0.1","port":0,"pty":)"
                                    + QByteArray(line == LinkFixture::Pty ? "true" : "false")
                                    + R"(,"crates":[{"serial":"100001"},{"serial":"100002"}]}]})";
        if (!sim.loadScenario(scenario, error) || !sim.start(error))
            return false;
        if (line == LinkFixture::Pty) {
            // The serial byte timeout comes from the same settings file the link reads.
            serial.setByteTimeout(CrateLink::readInputTimeout(ini.get()));
            if (!serial.open(sim.ptyPath(0))) {
                *error = serial.errorString();
                return false;
            }
            link.setTransport(&serial);
            return true;
        }
        const QString host = sim.udpAddress(0).toString();
        const quint16 port = sim.udpPort(0);
        // The resolver ignores the serial it is asked about and points every destination at the
        // simulator's first endpoint.
        link.setUdpResolver([host, port](const QByteArray &, UdpTarget &t) {
            t.host = host;
            t.port = port;
        });
        link.setTransport(&udp);
        return true;
    }
};

}   // namespace

class TstCrateTransfer : public QObject
{
    Q_OBJECT
private slots:
    void sendFile_data();
    void sendFile();
    void fetchFile_data();
    void fetchFile();
    void fetchFailures_data();
    void fetchFailures();
    void silentCrateMeansNoLink_data();
    void silentCrateMeansNoLink();
    void passCountZeroSendsNoHeader();
    void loaderStopsOnErrorCodes_data();
    void loaderStopsOnErrorCodes();
    void loaderWaitsAfterLastBlock();
    void programWaitEndsOnStopRequest();
    void fetchNeverWritesPastBuffer();
    void staleDatagramSweptBeforeTransfer_data();
    void staleDatagramSweptBeforeTransfer();
};

void TstCrateTransfer::sendFile_data()
{
    QTest::addColumn<LinkFixture::Line>("line");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QList<int>>("blockOrder");

    const QList<int> eight{0, 1, 2, 3, 4, 5, 6, 7};
    for (auto line : {LinkFixture::Udp, LinkFixture::Pty}) {
        const QString l = line == LinkFixture::Udp ? "udp: " : "pty: ";
        // The row helper puts the transport in front of the row name and as the first column, so
        // each case runs once over UDP and once over the pseudo-terminal.
        auto row = [&](const char *name) -> QTestData & { return QTest::newRow(qPrintable(l + name)) << line; };
        row("1024 bytes in 8 blocks") << 1024 << "" << int(TransferOutcome::Done) << eight;
        row("130 bytes in 2 blocks") << 130 << "" << int(TransferOutcome::Done) << QList<int>{0, 1};
        row("one byte") << 1 << "" << int(TransferOutcome::Done) << QList<int>{0};
        row("block 3 asked again after block 5")
            << 1024 << "askblock 5 3" << int(TransferOutcome::Done) << QList<int>{0, 1, 2, 3, 4, 5, 3, 4, 5, 6, 7};
        // After block 7, the last of blocks 0..7, the crate names block 8, which does not exist.
        // The transfer ends with TooManyErrors and nothing is stored.
        row("block 8 of 8 asked") << 1024 << "askblock 7 8" << int(TransferOutcome::TooManyErrors) << eight;
        // An empty block order means the order is not compared, because lost replies cause repeats
        // that vary from run to run.
        row("20 % of the replies lost") << 4096 << "lose 20" << int(TransferOutcome::Done) << QList<int>();
        row("20 % of the replies garbled") << 4096 << "garble 20" << int(TransferOutcome::Done) << QList<int>();
        // Every Block frame is answered with error code 3. The 300-byte file has 3 blocks.
        row("every block answered with an error")
            << 300 << "error 3" << int(TransferOutcome::TooManyErrors) << QList<int>();
    }
}

void TstCrateTransfer::sendFile()
{
    QFETCH(LinkFixture::Line, line);
    QFETCH(int, length);
    QFETCH(QString, fault);
    QFETCH(int, outcome);
    QFETCH(QList<int>, blockOrder);

    SimFixture fx(line);
    QString err;
    QVERIFY2(fx.start(&err), qPrintable(err));
    // "error N" goes straight into the faults: code N, aimed at the Block command, with errorCount
    // -1. Any other fault goes through the text command line with the target inserted after its
    // first word, so "askblock 5 3" becomes "askblock 100002 5 3".
    if (fault.startsWith("error")) {
        cratesim::Faults f;
        f.errorCode = fault.section(' ', 1).toInt();
        f.errorCommand = code(Command::Block);
        f.errorCount = -1;
        fx.sim.setFaults(SimFixture::Target, f);
    } else if (!fault.isEmpty()) {
        const QString answer =
            fx.sim.command(fault.section(' ', 0, 0) + " " + SimFixture::Target + " " + fault.section(' ', 1));
        QVERIFY2(answer.startsWith("ok"), qPrintable(answer));
    }

    const QByteArray file = pattern(length);
    Recorded rec;
    const TransferReport rep =
        fx.link.SendFile(SimFixture::Target, TransferKind::Settings, 0,
                         reinterpret_cast<const quint8 *>(file.constData()), int(file.size()), rec.progress());

    QCOMPARE(int(rep.outcome), outcome);
    // Worked values: 1024 bytes give (1024 + 127) / 128 = 8 blocks and a progress maximum of 7;
    // 130 bytes give 2 blocks; 1 byte gives 1 block.
    const int blocks = (length + 127) / 128;
    // Before the header, one step after it, then the block about to go.
    QVERIFY(rec.reports.size() >= 2);
    QCOMPARE(rec.reports[0], (Progress{0, blocks - 1}));
    QCOMPARE(rec.reports[1], (Progress{1, blocks - 1}));
    for (const Progress &p : std::as_const(rec.reports))
        QCOMPARE(p.maximum, blocks - 1);

    const QList<cratesim::Request> reqs = fx.sim.log(SimFixture::Target).requests;
    QVERIFY(!reqs.isEmpty());
    // Header: address 0, kind 1, file checksum, all little-endian.
    QByteArray header = QByteArray::fromHex("0000000001");
    // The checksum is taken over the whole file and goes low byte first after the address and kind
    // bytes.
    header.append(char(checksum(file) & 0xFF));
    header.append(char(checksum(file) >> 8));
    QCOMPARE(reqs.first().command, code(Command::TransferHeader));
    QCOMPARE(reqs.first().data, header);

    // Block frames as the crate saw them (a repeated pass of the same block counts once).
    QList<int> order;
    for (const cratesim::Request &r : reqs) {
        if (r.command != code(Command::Block) && r.command != code(Command::LastBlock))
            continue;
        // The block number is the first two data bytes, low byte first.
        const int b = quint8(r.data[0]) | quint8(r.data[1]) << 8;
        // LastBlock marks the last block and nothing else.
        QCOMPARE(r.command == code(Command::LastBlock), b == blocks - 1);
        // The rest of the data must be that block's 128-byte slice of the file. For the last block
        // the slice is shorter.
        QCOMPARE(r.data.mid(2), file.mid(b * 128, 128));
        order.append(b);
    }

    if (outcome == int(TransferOutcome::Done)) {
        const QList<cratesim::StoredFile> stored = fx.sim.files(SimFixture::Target, crateproto::TransferKind::Settings);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().data, file);
        // The last block carries the remainder: 2 + rest data bytes.
        QCOMPARE(reqs.last().data.size(), 2 + (length - (blocks - 1) * 128));
    } else {
        QCOMPARE(fx.sim.files(SimFixture::Target, crateproto::TransferKind::Settings).size(), 0);
    }
    if (!blockOrder.isEmpty()) {
        QCOMPARE(order, blockOrder);
        QList<int> expectedPositions;
        // Each block sent moves progress to its number plus one, so the reports after the first
        // two mirror the block order shifted by one.
        for (int b : blockOrder)
            expectedPositions.append(b + 1);
        QList<int> positions;
        for (const Progress &p : rec.reports.mid(2))
            positions.append(p.position);
        QCOMPARE(positions, expectedPositions);
    }
    if (fault.startsWith("lose") || fault.startsWith("garble"))   // the faults did strike
        QVERIFY2(reqs.size() > 1 + blocks, qPrintable(QString::number(reqs.size())));
    if (fault == "error 3")   // every attempt of block 0, nothing further
        QCOMPARE(QSet<int>(order.begin(), order.end()), QSet<int>{0});
}

void TstCrateTransfer::fetchFile_data()
{
    QTest::addColumn<LinkFixture::Line>("line");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("frames");
    for (auto line : {LinkFixture::Udp, LinkFixture::Pty}) {
        const QString l = line == LinkFixture::Udp ? "udp: " : "pty: ";
        QTest::newRow(qPrintable(l + "settings image in 9 frames")) << line << 1024 << 9;
        QTest::newRow(qPrintable(l + "200 bytes in 3 frames")) << line << 200 << 3;
    }
}

void TstCrateTransfer::fetchFile()
{
    QFETCH(LinkFixture::Line, line);
    QFETCH(int, length);
    QFETCH(int, frames);
    SimFixture fx(line);
    QString err;
    QVERIFY2(fx.start(&err), qPrintable(err));
    const QByteArray image = pattern(1024, 11);
    // The target's settings image is replaced before the read, so the buffer can be checked
    // against known bytes.
    fx.sim.withCrate(SimFixture::Target, [&image](cratesim::Crate &c) { c.settingsImage = image; });

    QByteArray buffer(TransferBufferSize, '\0');
    Recorded rec;
    const FetchOutcome res =
        fx.link.FetchFile(SimFixture::Target, TransferKind::Settings, 0x10000,
                          reinterpret_cast<quint8 *>(buffer.data()), int(buffer.size()), length, rec.progress());
    QCOMPARE(res, FetchOutcome::Done);
    // After every block: blocks done of all blocks.
    QCOMPARE(rec.reports.size(), frames - 1);
    for (int b = 0; b < rec.reports.size(); ++b)
        QCOMPARE(rec.reports[b], (Progress{b + 1, frames - 1}));
    QCOMPARE(buffer.left(length), image.left(length));
    const QList<cratesim::Request> reqs = fx.sim.log(SimFixture::Target).requests;
    // One read header plus one request per block: 200 bytes give 2 blocks, so 3 frames.
    QCOMPARE(reqs.size(), frames);
    // address 0x10000, kind 1, length, all little-endian
    QByteArray headerData = QByteArray::fromHex("0000010001");
    for (int i = 0; i < 4; ++i)
        headerData.append(char((length >> (8 * i)) & 0xFF));
    QCOMPARE(reqs.first().command, code(Command::ReadHeader));
    QCOMPARE(reqs.first().data, headerData);
    for (int b = 1; b < reqs.size(); ++b) {
        QCOMPARE(reqs[b].command, code(Command::Block));
        // A block request carries only its number, b - 1, low byte first. With at most 8 blocks
        // the high byte is always zero.
        QCOMPARE(reqs[b].data, QByteArray(1, char(b - 1)) + QByteArray(1, '\0'));
    }
}

void TstCrateTransfer::fetchFailures_data()
{
    QTest::addColumn<LinkFixture::Line>("line");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("frames");
    QTest::addColumn<FetchOutcome>("outcome");
    for (auto line : {LinkFixture::Udp, LinkFixture::Pty}) {
        const QString l = line == LinkFixture::Udp ? "udp: " : "pty: ";
        // The caller reports a mismatch ("Не удалось считать конфигурацию!").
        QTest::newRow(qPrintable(l + "area checksum mismatch")) << line << "corrupt" << 9 << FetchOutcome::NotRead;
        // header answered, then three passes of block 0 without a reply
        QTest::newRow(qPrintable(l + "crate silent after the header"))
            << line << "silent" << 1 + 3 << FetchOutcome::NoLink;
        // block 2 comes with 100 data bytes: the read ends there
        QTest::newRow(qPrintable(l + "short block reply")) << line << "short" << 1 + 3 << FetchOutcome::NoLink;
    }
}

void TstCrateTransfer::fetchFailures()
{
    QFETCH(LinkFixture::Line, line);
    QFETCH(QString, fault);
    QFETCH(int, frames);
    QFETCH(FetchOutcome, outcome);
    FileCrate crate;   // outlives the peer thread of the fixture
    LinkFixture fx(line);
    // The area holds 2048 bytes, but only the first 1024 are fetched.
    crate.area = pattern(2048, 11);
    QString err;
    QVERIFY2(fx.start(
                 [&crate, fault](const FrameView &r) {
                     // With the "silent" fault only the read header gets an answer. Every block
                     // request goes unanswered.
                     if (fault == "silent" && !r.is(Command::ReadHeader))
                         return QList<ScriptedPeer::Reply>();
                     auto replies = crate.handle(r);
                     // A crate whose block data no longer matches the checksum it announced.
                     if (fault == "corrupt" && r.is(Command::Block) && r.data16(0) == 2 && !replies.isEmpty()) {
                         const FrameView f(replies[0].bytes);
                         QByteArray data = f.dataBytes();
                         // The rebuilt reply gets a fresh frame checksum from makeFrame and so
                         // stays valid as a frame. The block data no longer add up to the area
                         // checksum the header announced, so the mismatch shows only after all
                         // blocks are in.
                         data[5] = char(data[5] + 1);
                         // Keeping the command and packet number lets the link take the altered
                         // frame as the answer to its request.
                         replies[0].bytes = makeFrame(f.command(), f.packetNumber(), hostAddress(), data, "100001");
                     }
                     // A whole, well-formed frame that carries less than a block.
                     if (fault == "short" && r.is(Command::Block) && r.data16(0) == 2 && !replies.isEmpty()) {
                         const FrameView f(replies[0].bytes);
                         replies[0].bytes =
                             makeFrame(f.command(), f.packetNumber(), hostAddress(), f.dataBytes().left(100), "100001");
                     }
                     return replies;
                 },
                 &err),
             qPrintable(err));

    QByteArray buffer(TransferBufferSize, '\0');
    const FetchOutcome res = fx.link.FetchFile("100001", TransferKind::Settings, 0x10000,
                                               reinterpret_cast<quint8 *>(buffer.data()), int(buffer.size()), 1024);
    // Stopping the peer first keeps its request list from growing while it is counted.
    fx.peer.stop();
    QCOMPARE(res, outcome);
    // "corrupt" makes 9 requests, header plus 8 blocks, before the mismatch is found. "silent"
    // makes the header plus three passes of block 0. "short" makes the header plus blocks 0, 1 and
    // 2, with no retry after the short reply.
    QCOMPARE(fx.peer.requests().size(), frames);
}

void TstCrateTransfer::silentCrateMeansNoLink_data()
{
    QTest::addColumn<LinkFixture::Line>("line");
    QTest::newRow("udp") << LinkFixture::Udp;
    QTest::newRow("pty") << LinkFixture::Pty;
}

void TstCrateTransfer::silentCrateMeansNoLink()
{
    QFETCH(LinkFixture::Line, line);
    SimFixture fx(line);
    QString err;
    QVERIFY2(fx.start(&err), qPrintable(err));
    // From here on the target answers nothing at all.
    const QString answer = fx.sim.command(QString("silent ") + SimFixture::Target + " on");
    QVERIFY2(answer.startsWith("ok"), qPrintable(answer));
    const QByteArray file = pattern(1024);
    QElapsedTimer t;
    t.start();
    const TransferReport rep = fx.link.SendFile(SimFixture::Target, TransferKind::Matrix, 0,
                                                reinterpret_cast<const quint8 *>(file.constData()), 1024);
    QCOMPARE(int(rep.outcome), int(TransferOutcome::NoLink));
    // 4 header attempts of 3 passes each, nothing else.
    QCOMPARE(rep.framesSent, 4);
    QCOMPARE(fx.sim.requestCount(SimFixture::Target), 12);
    QCOMPARE(fx.sim.requestCount(SimFixture::Target, Command::TransferHeader), 12);
    // No file is stored when the header is never answered.
    QCOMPARE(fx.sim.files(SimFixture::Target).size(), 0);

    // A read header without a valid reply fails quietly; the caller reports it.
    QByteArray buffer(2048, '\0');
    const FetchOutcome f = fx.link.FetchFile(SimFixture::Target, TransferKind::Settings, 0x10000,
                                             reinterpret_cast<quint8 *>(buffer.data()), 2048, 1024);
    // An unanswered read header gives NotRead, not NoLink, after three passes.
    QCOMPARE(f, FetchOutcome::NotRead);
    QCOMPARE(fx.sim.requestCount(SimFixture::Target, Command::ReadHeader), 3);
    // Both silent exchanges together must end within 10 s, which bounds all retries and their
    // waits.
    QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
}

void TstCrateTransfer::passCountZeroSendsNoHeader()
{
    FileCrate crate;
    // The extra settings text sets PassCount to 0 in the SendFile section.
    LinkFixture fx(LinkFixture::Udp, "[SendFile]\r\nPassCount=0\r\n");
    QString err;
    QVERIFY2(fx.start([&crate](const FrameView &r) { return crate.handle(r); }, &err), qPrintable(err));
    const QByteArray file = pattern(256);
    const TransferReport rep =
        fx.link.SendFile("100001", TransferKind::Settings, 0, reinterpret_cast<const quint8 *>(file.constData()), 256);
    // With zero passes no frame leaves, and the result is NoLink.
    QCOMPARE(int(rep.outcome), int(TransferOutcome::NoLink));
    // The 50 ms wait gives any stray frame time to reach the peer before its requests are counted.
    QTest::qWait(50);
    QCOMPARE(fx.peer.requests().size(), 0);
    // The setting still reads "0", so the link has not replaced the value it was given.
    QCOMPARE(fx.iniValue("SendFile", "PassCount"), QString("0"));
}

void TstCrateTransfer::loaderStopsOnErrorCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("frames");
    // Every pass of every attempt is answered with an error reply with the code. The
    // loader's SendPacket returns the last pass's error reply (3 passes per attempt).
    QTest::newRow("bad file checksum") << int(code(ErrorCode::BadFileChecksum)) << int(TransferOutcome::BadFileChecksum)
                                       << 1 + 3;
    QTest::newRow("ROM write error") << int(code(ErrorCode::RomWriteError)) << int(TransferOutcome::RomWriteError)
                                     << 1 + 3;
    QTest::newRow("other code: every attempt, then too many errors")
        << 7 << int(TransferOutcome::TooManyErrors) << 1 + 4 * 3;
}

void TstCrateTransfer::loaderStopsOnErrorCodes()
{
    QFETCH(int, code);
    QFETCH(int, outcome);
    QFETCH(int, frames);
    FileCrate crate;
    LinkFixture fx(LinkFixture::Pty, LinkFixture::defaultIni(), true);
    fx.link.setOptions(LinkOptions::fileLoader());
    // FileCrate answers every block with this error code.
    crate.errorCodeOnBlock = code;
    QString err;
    QVERIFY2(fx.start([&crate](const FrameView &r) { return crate.handle(r); }, &err), qPrintable(err));
    const QByteArray file = pattern(1000);
    const TransferReport rep = fx.link.SendFile("100001", TransferKind::MainAutomata, 0,
                                                reinterpret_cast<const quint8 *>(file.constData()), 1000);
    QCOMPARE(int(rep.outcome), outcome);
    QCOMPARE(fx.peer.requests().size(), frames);
}

void TstCrateTransfer::loaderWaitsAfterLastBlock()
{
    // Control program through the loader: one wait of 1000 ms after the last block and
    // no 15 s wait.
    FileCrate crate;
    LinkFixture fx(LinkFixture::Udp, LinkFixture::defaultIni(), true);
    fx.link.setOptions(LinkOptions::fileLoader());
    QString err;
    QVERIFY2(fx.start([&crate](const FrameView &r) { return crate.handle(r); }, &err), qPrintable(err));
    // 640 bytes are exactly five blocks of 128.
    const QByteArray file = pattern(640);
    QElapsedTimer t;
    t.start();
    const TransferReport rep =
        fx.link.SendFile("100001", TransferKind::Program, 0, reinterpret_cast<const quint8 *>(file.constData()), 640);
    const qint64 ms = t.elapsed();
    QCOMPARE(int(rep.outcome), int(TransferOutcome::Done));
    // At least 1000 ms shows the single wait after the last block took place. Less than 4000 ms
    // shows no 15 s wait followed.
    QVERIFY2(ms >= 1000 && ms < 4000, qPrintable(QString::number(ms)));
}

void TstCrateTransfer::programWaitEndsOnStopRequest()
{
    // A control program accepted by the crate is followed by a long wait; a stop
    // request ends it at once as a silent abort.
    FileCrate crate;
    LinkFixture fx(LinkFixture::Udp);
    QString err;
    QVERIFY2(fx.start([&crate](const FrameView &r) { return crate.handle(r); }, &err), qPrintable(err));
    // The flag is shared with the link. The other thread sets it after 600 ms, inside the wait
    // that follows an accepted program.
    std::atomic_bool stop{false};
    fx.link.setStopFlag(&stop);
    const QByteArray file = pattern(256);
    std::thread raiser([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        stop = true;
    });
    QElapsedTimer t;
    t.start();
    const TransferReport rep =
        fx.link.SendFile("100001", TransferKind::Program, 0, reinterpret_cast<const quint8 *>(file.constData()), 256);
    raiser.join();
    const qint64 ms = t.elapsed();
    fx.peer.stop();
    // The crate accepted the file before the wait was cut short, so only the wait was aborted.
    QVERIFY(crate.accepted);
    QCOMPARE(int(rep.outcome), int(TransferOutcome::Aborted));
    // 550 ms allows for timer rounding below the 600 ms delay. Less than 4000 ms shows the wait
    // ended early.
    QVERIFY2(ms >= 550 && ms < 4000, qPrintable(QString::number(ms)));
}

void TstCrateTransfer::fetchNeverWritesPastBuffer()
{
    // The last block of a read-back brings 128 bytes even when fewer remain; the copy
    // stops at the end of the caller's buffer.
    FileCrate crate;
    LinkFixture fx(LinkFixture::Udp);
    crate.area = pattern(256, 3);
    QString err;
    QVERIFY2(fx.start([&crate](const FrameView &r) { return crate.handle(r); }, &err), qPrintable(err));
    // 200 bytes of room are followed by 64 guard bytes of 0x5A. The link is told the buffer holds
    // only 200 bytes.
    QByteArray guarded(200 + 64, char(0x5A));
    const FetchOutcome res = fx.link.FetchFile("100001", TransferKind::Settings, 0x10000,
                                               reinterpret_cast<quint8 *>(guarded.data()), 200, 200);
    QCOMPARE(res, FetchOutcome::Done);
    QCOMPARE(guarded.left(200), crate.area.left(200));
    // The guard bytes are unchanged, so the copy stopped at byte 200.
    QCOMPARE(guarded.mid(200), QByteArray(64, char(0x5A)));
}

void TstCrateTransfer::staleDatagramSweptBeforeTransfer_data()
{
    QTest::addColumn<bool>("loader");
    QTest::addColumn<int>("outcome");
    QTest::newRow("control centre empties the socket first") << false << int(TransferOutcome::Done);
    // The loader makes no sweep before a transfer, but every request empties the socket
    // first: the late state reply is never taken as the header's answer.
    QTest::newRow("loader drops the stale reply too") << true << int(TransferOutcome::Done);
}

void TstCrateTransfer::staleDatagramSweptBeforeTransfer()
{
    QFETCH(bool, loader);
    QFETCH(int, outcome);
    FileCrate crate;
    LinkFixture fx(LinkFixture::Udp);
    if (loader) {
        LinkOptions o = LinkOptions::fileLoader();
        // A zero wait after the last block keeps the loader row as short as the other one.
        o.lastBlockWaitMs = 0;
        fx.link.setOptions(o);
    }
    QString err;
    // The state request is answered twice; the second answer stays in the socket.
    QVERIFY2(fx.start(
                 [&crate](const FrameView &r) {
                     QList<ScriptedPeer::Reply> replies = crate.handle(r);
                     if (r.is(Command::State))
                         replies.append(replies.first());
                     return replies;
                 },
                 &err),
             qPrintable(err));
    // The first State answer is taken here. The 50 ms wait that follows lets the second one arrive
    // and sit in the socket.
    QCOMPARE(fx.link.SendPacket("100001", Command::State), Result::Ok);
    QTest::qWait(50);
    const QByteArray file = pattern(300);
    const TransferReport rep = fx.link.SendFile("100001", TransferKind::MainAutomata, 0,
                                                reinterpret_cast<const quint8 *>(file.constData()), 300);
    // Done in both rows shows the stale State reply was not taken as the transfer header's answer.
    QCOMPARE(int(rep.outcome), outcome);
}

QTEST_GUILESS_MAIN(TstCrateTransfer)
#include "tst_cratetransfer.moc"
