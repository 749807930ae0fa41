// The crate simulator against raw frames over real loopback UDP and a real
// pseudo-terminal: routing by serial number, the answers to each command, file storing
// with its checksum check, read-back, scripted counters, faults, control lines and the
// program itself.
#include "crateproto/frame.h"
#include "tools/cratesim/simulator.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSerialPort>
#include <QUdpSocket>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace cratesim;

namespace {

// Two networks: three crates behind 127.0.0.2 (the second with its own endpoint on
// 127.0.0.3 as well) with a pseudo-terminal, one crate behind 127.0.0.4.
const char *const scenario = R"({
  "seed": 5,
  "networks": [
    { "name": "A", "address": "127.0.0.2", "port": 0, "pty": true,
      "crates": [ { "serial": "100001", "syncSource": 2 },
                  { "serial": "100002", "address": "127.0.0.3", "port": 0, "trunks": [1, 2] },
                  { "serial": "100003" } ] },
    { "name": "B", "address": "127.0.0.4", "port": 0,
      "crates": [ { "serial": "200001" } ] }
  ]
})";

// Holds what a test saw of one reply. arrived tells a timeout (false) from a reply that came but
// failed its checks (arrived true, valid false).
struct Frame
{
    bool arrived = false;
    bool valid = false;
    int size = 0;
    quint8 command = 0;
    QByteArray source;
    QByteArray data;
};

Frame parse(const QByteArray &bytes)
{
    Frame f;
    f.arrived = true;
    f.size = int(bytes.size());
    const crateproto::FrameView v(bytes);
    // A valid frame must also fill the whole buffer, so a datagram with bytes beyond the frame
    // counts as invalid here.
    f.valid = v.isValid() && v.frameSize() == bytes.size();
    // Fields are read even from an invalid frame, so a garbled or cut reply still shows its
    // command and source where the bytes exist.
    f.command = v.command();
    f.source = v.source();
    f.data = v.dataBytes();
    return f;
}

// Reads a 16-bit value, low byte first, from offsets k and k + 1.
quint16 le16(const QByteArray &d, int k)
{
    return quint16(quint8(d.at(k)) | (quint8(d.at(k + 1)) << 8));
}

QByteArray le16Bytes(quint16 v)
{
    QByteArray b;
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
    return b;
}

// Writes four bytes, low byte first, as the transfer and read headers expect.
QByteArray le32Bytes(quint32 v)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}

// A transport to the simulator as a test sees it: send one request, wait for one reply.
class Client
{
public:
    virtual ~Client() = default;
    // Each exchange takes a new packet number from this client's own counter. The first frame that
    // comes back is taken as the reply, whichever request it answers.
    Frame exchange(const QByteArray &dest, quint8 cmd, const QByteArray &data = {}, int timeoutMs = 1000)
    {
        send(crateproto::makeFrame(cmd, m_counter.take(), dest, data));
        return receive(timeoutMs);
    }
    virtual void send(const QByteArray &frame) = 0;
    virtual Frame receive(int timeoutMs) = 0;

private:
    crateproto::PacketCounter m_counter;
};

class UdpClient : public Client
{
public:
    UdpClient(const QHostAddress &host, quint16 port) : m_host(host), m_port(port)
    {
        // Binds to any free port on the loopback address.
        m_socket.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    }
    void send(const QByteArray &frame) override { m_socket.writeDatagram(frame, m_host, m_port); }
    Frame receive(int timeoutMs) override
    {
        // A datagram already waiting is taken at once. Otherwise the call waits up to timeoutMs
        // for one.
        if (!m_socket.hasPendingDatagrams() && !m_socket.waitForReadyRead(timeoutMs))
            return Frame();
        // One datagram per call, up to 8192 bytes. Any others stay queued for the next call.
        return parse(m_socket.receiveDatagram(8192).data());
    }
    // Every datagram that arrives within the time.
    QList<Frame> collect(int ms)
    {
        QList<Frame> out;
        QElapsedTimer t;
        t.start();
        // Reading goes on until the whole time is up, even after datagrams arrive, so late replies
        // are counted too. Each wait is bounded by the time left.
        while (t.elapsed() < ms) {
            if (m_socket.hasPendingDatagrams() || m_socket.waitForReadyRead(int(ms - t.elapsed())))
                while (m_socket.hasPendingDatagrams())
                    out << parse(m_socket.receiveDatagram(8192).data());
        }
        return out;
    }

private:
    QUdpSocket m_socket;
    QHostAddress m_host;
    quint16 m_port;
};

class PtyClient : public Client
{
public:
    explicit PtyClient(const QString &path)
    {
        // Non-blocking, so read returns at once when nothing is there and receive does its waiting
        // with poll. O_NOCTTY keeps the terminal from becoming the test's controlling terminal.
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd >= 0) {
            termios t;
            tcgetattr(m_fd, &t);
            // Raw mode passes every byte through unchanged, with no echo, no line buffering and no
            // translation of bytes such as 0x0A or 0x0D.
            cfmakeraw(&t);
            tcsetattr(m_fd, TCSANOW, &t);
            // Anything queued on the terminal before the client opened it is discarded.
            tcflush(m_fd, TCIOFLUSH);
        }
    }
    ~PtyClient() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    // Frames go out in serial nibble form. sendRaw sends bytes as given, which lets the tests put
    // noise ahead of a frame.
    void send(const QByteArray &frame) override { sendRaw(crateproto::encodeSerial(frame)); }
    void sendRaw(const QByteArray &bytes)
    {
        qsizetype at = 0;
        while (at < bytes.size()) {
            // A write may take only part of the bytes, or none while the terminal is full. The
            // loop resumes from at and pauses 1 ms when nothing was written.
            const ssize_t n = ::write(m_fd, bytes.constData() + at, size_t(bytes.size() - at));
            if (n > 0)
                at += n;
            else
                ::usleep(1000);
        }
    }
    Frame receive(int timeoutMs) override
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            quint8 b;
            // Reading one byte at a time leaves any bytes after a finished frame in the terminal
            // for the next call.
            const ssize_t n = ::read(m_fd, &b, 1);
            if (n == 1) {
                const auto st = m_decoder.push(b);
                if (st == crateproto::SerialDecoder::FrameOk || st == crateproto::SerialDecoder::FrameBadChecksum) {
                    Frame f = parse(m_decoder.frameBytes());
                    // A frame that fails its checksum is returned as arrived but not valid.
                    f.valid = st == crateproto::SerialDecoder::FrameOk;
                    return f;
                }
                continue;
            }
            // With nothing to read, poll sleeps until a byte comes or the time left runs out.
            const int left = int(timeoutMs - t.elapsed());
            if (left <= 0)
                return Frame();
            pollfd p{m_fd, POLLIN, 0};
            ::poll(&p, 1, left);
        }
    }
    // The raw bytes that arrive within the time.
    QByteArray rawFor(int ms)
    {
        QByteArray out;
        QElapsedTimer t;
        t.start();
        // Collects raw line bytes without decoding, so tests can compare the exact coded reply.
        while (t.elapsed() < ms) {
            pollfd p{m_fd, POLLIN, 0};
            ::poll(&p, 1, int(ms - t.elapsed()));
            char buf[512];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0)
                out.append(buf, int(n));
        }
        return out;
    }

private:
    int m_fd = -1;
    // The decoder persists across calls: a frame cut off by a timeout continues in the next
    // receive.
    crateproto::SerialDecoder m_decoder;
};

struct TransferResult
{
    bool done = false;
    int errorCode = 0;
    QList<int> asked;   // block numbers the crate asked for, in order
    // Counts every frame sent, repeats included.
    int framesSent = 0;
};

// Writes a file the way the crate expects it: header, then the blocks it asks for,
// repeating a frame whose reply did not come.
TransferResult sendFile(Client &c, const QByteArray &dest, int kind, quint32 address, const QByteArray &file,
                        quint16 announcedSum, int timeoutMs = 300)
{
    TransferResult r;
    // Worked value: 2000 bytes give (2000 + 127) / 128 = 16 blocks.
    const int blocks = int((file.size() + 127) / 128);
    auto exchange = [&](quint8 cmd, const QByteArray &data) {
        // Up to 20 tries, each a fresh frame with a new packet number. Only a reply that arrived
        // and is valid is accepted. After 20 failures a default Frame is returned.
        for (int attempt = 0; attempt < 20; ++attempt) {
            ++r.framesSent;
            const Frame f = c.exchange(dest, cmd, data, timeoutMs);
            if (f.arrived && f.valid)
                return f;
        }
        return Frame();
    };
    Frame f = exchange(crateproto::code(crateproto::Command::TransferHeader),
                       le32Bytes(address) + char(kind) + le16Bytes(announcedSum));
    // The header must be answered with NextBlock. The block it names is not used, and sending
    // always starts at block 0.
    if (f.command != crateproto::code(crateproto::Reply::NextBlock))
        return r;
    int b = 0;
    while (b < blocks) {
        const QByteArray data = le16Bytes(quint16(b)) + file.mid(b * 128, 128);
        // Only the block with the highest number goes as LastBlock.
        f = exchange(crateproto::code(b == blocks - 1 ? crateproto::Command::LastBlock : crateproto::Command::Block),
                     data);
        if (f.command == crateproto::code(crateproto::Reply::Done)) {
            r.done = true;
            return r;
        }
        if (f.command == crateproto::code(crateproto::Reply::Error)) {
            r.errorCode = quint8(f.data.at(0));
            return r;
        }
        if (f.command != crateproto::code(crateproto::Reply::NextBlock))
            return r;
        // The next block is whatever the crate asks for, so repeats and jumps back follow the
        // crate. A number at or beyond blocks ends the loop with done still false, as block 8 of 8
        // does in askBlockAgainAndOutOfRange.
        b = le16(f.data, 0);
        // asked records only numbers from replies to blocks, not the header's answer, so a
        // one-block file gives an empty list.
        r.asked << b;
    }
    return r;
}

QByteArray pattern(int size, int seed)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 7 + seed * 13 + (i >> 8)) & 0xFF);
    return b;
}

// One trunk record of a state reply.
struct TrunkRecord
{
    quint32 time = 0;
    quint16 counters[6] = {};
    quint8 source = 0;
};

TrunkRecord record(const Frame &f, int trunk)
{
    TrunkRecord r;
    // Each trunk record is 17 bytes: a 4-byte time as two 16-bit halves, six 16-bit counters, and
    // one source byte. Trunk t starts at 17 × (t - 1), so trunk 5 ends at byte 85, the length of a
    // state reply's data.
    const int o = 17 * (trunk - 1);
    r.time = quint32(le16(f.data, o)) | (quint32(le16(f.data, o + 2)) << 16);
    for (int k = 0; k < 6; ++k)
        r.counters[k] = le16(f.data, o + 4 + 2 * k);
    r.source = quint8(f.data.at(o + 16));
    return r;
}

}   // namespace

class TstCratesim : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<Simulator> sim;
    // Builds a client for network A's first endpoint.
    std::unique_ptr<UdpClient> udpA() { return std::make_unique<UdpClient>(sim->udpAddress(0), sim->udpPort(0)); }

private slots:
    void init();
    void cleanup();

    void routesBySerial_data();
    void routesBySerial();
    void identificationOverPty_data();
    void identificationOverPty();
    void repliesOverPtyAreNibbleCoded();
    void serialPortOpensTerminalTwice();
    void wireFaults_data();
    void wireFaults();
    void delayHoldsReply();
    void errorFaultForOneCommandCounts();
    void storesFilesByKind_data();
    void storesFilesByKind();
    void transferSurvivesLostReplies_data();
    void transferSurvivesLostReplies();
    void wrongFileChecksumIsRejected();
    void askBlockAgainAndOutOfRange();
    void readBackSettingsImage();
    void statePollRecords();
    void scriptedCounterSequence();
    void syncLossNowAndThen();
    void resetClearsChosenTrunks();
    void loopbackPositions_data();
    void loopbackPositions();
    void otherCommands();
    void channelLog();
    void factoryNumberRenames();
    void controlLines_data();
    void controlLines();
    void scenarioErrors_data();
    void scenarioErrors();
    void scenarioSetsCrates();
    void demoScenarioLoads();
    void programTakesControlLines();
};

void TstCratesim::init()
{
    // Each test gets a freshly loaded and started simulator, so faults, counters and stored files
    // never carry over.
    sim = std::make_unique<Simulator>();
    QString err;
    QVERIFY2(sim->loadScenario(scenario, &err), qPrintable(err));
    QVERIFY2(sim->start(&err), qPrintable(err));
}

void TstCratesim::cleanup()
{
    // The simulator is destroyed after each test.
    sim.reset();
}

void TstCratesim::routesBySerial_data()
{
    QTest::addColumn<int>("endpoint");   // index in NetworkInfo::endpoints of network A
    QTest::addColumn<QByteArray>("dest");
    QTest::addColumn<QByteArray>("answers");   // "" = nobody
    // "000000" is answered by the crate that owns the endpoint: 100001 at the network address, and
    // 100002 at its own address.
    QTest::newRow("any crate at the entry") << 0 << QByteArray("000000") << QByteArray("100001");
    QTest::newRow("entry by serial") << 0 << QByteArray("100001") << QByteArray("100001");
    QTest::newRow("relayed to the second") << 0 << QByteArray("100002") << QByteArray("100002");
    QTest::newRow("relayed to the third") << 0 << QByteArray("100003") << QByteArray("100003");
    QTest::newRow("other network's crate") << 0 << QByteArray("200001") << QByteArray();
    QTest::newRow("unknown serial") << 0 << QByteArray("555555") << QByteArray();
    QTest::newRow("any crate at own endpoint") << 1 << QByteArray("000000") << QByteArray("100002");
    QTest::newRow("relayed from own endpoint") << 1 << QByteArray("100003") << QByteArray("100003");
}

void TstCratesim::routesBySerial()
{
    QFETCH(int, endpoint);
    QFETCH(QByteArray, dest);
    QFETCH(QByteArray, answers);
    const NetworkInfo net = sim->networks().at(0);
    // Network A has two endpoints: its own, and the one crate 100002 declares on 127.0.0.3.
    QCOMPARE(net.endpoints.size(), 2);
    QCOMPARE(net.endpoints[1].address, QHostAddress(QStringLiteral("127.0.0.3")));
    UdpClient c(net.endpoints[endpoint].address, net.endpoints[endpoint].port);
    const Frame f =
        c.exchange(dest, crateproto::code(crateproto::Command::Identify), {}, answers.isEmpty() ? 200 : 1000);
    if (answers.isEmpty()) {
        QVERIFY(!f.arrived);
        // The frame nobody could take is counted once as unrouted.
        QCOMPARE(sim->unroutedCount(), 1);
        return;
    }
    QVERIFY(f.arrived && f.valid);
    QCOMPARE(f.command, crateproto::code(crateproto::Reply::Done));
    QCOMPARE(f.source, answers);
    // The identification reply also carries the serial as its data.
    QCOMPARE(f.data, answers);
    QCOMPARE(sim->requestCount(answers, crateproto::Command::Identify), 1);
}

void TstCratesim::identificationOverPty_data()
{
    QTest::addColumn<QByteArray>("before");   // bytes sent ahead of the frame
    QTest::newRow("clean line") << QByteArray();
    QTest::newRow("noise before the start byte") << QByteArray::fromHex("0102030F00");
    QTest::newRow("start byte mid-frame") << QByteArray::fromHex("88020C0F0F0F");
}

void TstCratesim::identificationOverPty()
{
    QFETCH(QByteArray, before);
    PtyClient c(sim->ptyPath(0));
    QVERIFY(c.isOpen());
    // The identification request as a client's first frame, in its serial form.
    const QByteArray line = QByteArray::fromHex("FE 02 00 0C 0F 0F 0F 0F 0F 00 03 00 03 00 03 00 03 00 03 00 03"
                                                " 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 00 00 04 01 0B 00");
    QCOMPARE(line.size(), 39);
    // The line equals encodeSerial of the 20-byte identification frame, so the fixed serial form
    // and the coder are checked against each other.
    QCOMPARE(line, crateproto::encodeSerial(QByteArray::fromHex("FE02FCFFFF303030303030FFFFFFFFFFFF00140B")));
    c.sendRaw(before + line);
    const Frame f = c.receive(1000);
    QVERIFY(f.arrived && f.valid);
    QCOMPARE(f.command, crateproto::code(crateproto::Reply::Done));
    QCOMPARE(f.data, QByteArray("100001"));
    QCOMPARE(f.source, QByteArray("100001"));
    // Only the whole frame was taken as a request.
    QCOMPARE(sim->requestCount("100001"), 1);
    // No second reply comes, so the noise did not make a second request.
    QVERIFY(!c.receive(150).arrived);
}

void TstCratesim::repliesOverPtyAreNibbleCoded()
{
    PtyClient c(sim->ptyPath(0));
    QVERIFY(c.isOpen());
    c.send(crateproto::makeFrame(crateproto::code(crateproto::Command::Identify), 0xFFFFFC02, "100003", {}));
    const QByteArray raw = c.rawFor(300);
    // The reply repeats the request's packet number and goes to hostAddress(), with the crate's
    // serial as both data and source.
    const QByteArray frame = crateproto::makeFrame(crateproto::code(crateproto::Reply::Done), 0xFFFFFC02,
                                                   crateproto::hostAddress(), "100003", "100003");
    // Worked value: a 26-byte reply (20 + 6) becomes 1 + 2 × 25 = 51 line bytes.
    QCOMPARE(raw.size(), 1 + 2 * (frame.size() - 1));
    QCOMPARE(raw, crateproto::encodeSerial(frame));
    for (int i = 1; i < raw.size(); ++i)
        QVERIFY(quint8(raw.at(i)) <= 0x0F);
}

void TstCratesim::serialPortOpensTerminalTwice()
{
    // The clients open the terminal as a serial port at 57600 8N1, close it and open it
    // again (line re-opening); the crate must still answer, relaying included.
    for (int round = 0; round < 2; ++round) {
        QSerialPort port(sim->ptyPath(0));
        port.setBaudRate(57600);
        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
        // clear drops anything left over from the previous round.
        port.clear();
        port.write(crateproto::encodeSerial(
            crateproto::makeFrame(crateproto::code(crateproto::Command::Identify), 0xFFFFFC02, "100002", {})));
        QVERIFY(port.waitForBytesWritten(1000));
        crateproto::SerialDecoder dec;
        crateproto::SerialDecoder::Status st = crateproto::SerialDecoder::NeedMore;
        // Reads in chunks until a frame ends, or until 1 s passes with nothing new. Bytes after
        // the first finished frame are not pushed, so its status is not overwritten.
        while (st == crateproto::SerialDecoder::NeedMore && port.waitForReadyRead(1000)) {
            const QByteArray got = port.readAll();
            for (char ch : got)
                if (st == crateproto::SerialDecoder::NeedMore)
                    st = dec.push(quint8(ch));
        }
        QCOMPARE(st, crateproto::SerialDecoder::FrameOk);
        const Frame f = parse(dec.frameBytes());
        QCOMPARE(f.command, crateproto::code(crateproto::Reply::Done));
        QCOMPARE(f.source, QByteArray("100002"));
        port.close();
    }
    // Two rounds made two identification requests to 100002, each relayed by the entry crate.
    QCOMPARE(sim->requestCount("100002", crateproto::Command::Identify), 2);
}

void TstCratesim::wireFaults_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("minReplies");   // of 40 identification requests
    QTest::addColumn<int>("maxReplies");
    QTest::addColumn<bool>("valid");          // replies pass their checksum
    QTest::addColumn<QByteArray>("source");   // empty: not looked at
    QTest::addColumn<int>("command");
    QTest::newRow("no fault") << "clear 100002" << 40 << 40 << true << QByteArray("100002")
                              << int(crateproto::code(crateproto::Reply::Done));
    QTest::newRow("all lost") << "lose 100002 100" << 0 << 0 << true << QByteArray() << 0;
    // 30 % loss of 40 replies leaves about 28 on average. 16..36 leaves room for chance.
    QTest::newRow("some lost") << "lose 100002 30" << 16 << 36 << true << QByteArray("100002")
                               << int(crateproto::code(crateproto::Reply::Done));
    QTest::newRow("silent") << "silent 100002 on" << 0 << 0 << true << QByteArray() << 0;
    // Every reply arrives but fails its checksum.
    QTest::newRow("garbled") << "garble 100002 100" << 40 << 40 << false << QByteArray("100002")
                             << int(crateproto::code(crateproto::Reply::Done));
    // Cut-short replies are invalid, and their source is not compared.
    QTest::newRow("cut short") << "truncate 100002 100" << 40 << 40 << false << QByteArray()
                               << int(crateproto::code(crateproto::Reply::Done));
    // Every reply is a 400-byte datagram that parse judges invalid.
    QTest::newRow("oversize datagram") << "oversize 100002 100" << 40 << 40 << false << QByteArray("100002")
                                       << int(crateproto::code(crateproto::Reply::Done));
    // The replies are valid but carry 777777 as their source.
    QTest::newRow("foreign source") << "foreign 100002 100 777777" << 40 << 40 << true << QByteArray("777777")
                                    << int(crateproto::code(crateproto::Reply::Done));
    QTest::newRow("error replies") << "error 100002 7" << 40 << 40 << true << QByteArray("100002")
                                   << int(crateproto::code(crateproto::Reply::Error));
}

void TstCratesim::wireFaults()
{
    QFETCH(QString, line);
    QFETCH(int, minReplies);
    QFETCH(int, maxReplies);
    QFETCH(bool, valid);
    QFETCH(QByteArray, source);
    QFETCH(int, command);
    QCOMPARE(sim->command(line), QStringLiteral("ok"));
    auto c = udpA();
    crateproto::PacketCounter counter;
    // All 40 requests go out without waiting for answers, each with its own packet number.
    for (int i = 0; i < 40; ++i)
        c->send(crateproto::makeFrame(crateproto::code(crateproto::Command::Identify), counter.take(), "100002", {}));
    // Once the crate has taken all 40, every reply is on its way.
    QTRY_COMPARE_WITH_TIMEOUT(sim->requestCount("100002", crateproto::Command::Identify), 40, 5000);
    // Collection starts only after the crate has taken every request, and lasts 250 ms.
    const QList<Frame> replies = c->collect(250);
    QVERIFY2(replies.size() >= minReplies && replies.size() <= maxReplies, qPrintable(QString::number(replies.size())));
    for (const Frame &f : replies) {
        QCOMPARE(f.valid, valid);
        if (line.startsWith(QLatin1String("truncate")))
            QVERIFY(f.size < 28);   // identification reply: 20 + 6 bytes
        if (line.startsWith(QLatin1String("oversize")))
            QCOMPARE(f.size, 400);
        if (!source.isEmpty())   // a reply cut short may end before its source
            QCOMPARE(f.source, source);
        QCOMPARE(int(f.command), command);
        if (command == crateproto::code(crateproto::Reply::Error))
            QCOMPARE(f.data, QByteArray(1, char(7)));
    }
}

void TstCratesim::delayHoldsReply()
{
    // Each reply from 100003 is held for 300 ms.
    QCOMPARE(sim->command("delay 100003 300"), QStringLiteral("ok"));
    auto c = udpA();
    QElapsedTimer t;
    t.start();
    c->send(crateproto::makeFrame(crateproto::code(crateproto::Command::Identify), 0xFFFFFC02, "100003", {}));
    // Nothing arrives in the first 200 ms. The reply comes within the next second.
    QVERIFY(!c->receive(200).arrived);
    const Frame f = c->receive(1000);
    QVERIFY(f.arrived && f.valid);
    // 290 leaves 10 ms for timer rounding below the 300 ms delay.
    QVERIFY(t.elapsed() >= 290);
}

void TstCratesim::errorFaultForOneCommandCounts()
{
    // Two error replies with code 5 to the last block only; other commands unaffected.
    QCOMPARE(sim->command(QStringLiteral("error 100001 5 %1 2").arg(crateproto::code(crateproto::Command::LastBlock))),
             QStringLiteral("ok"));
    auto c = udpA();
    // An identification request is not hit by the fault aimed at LastBlock.
    QCOMPARE(c->exchange("100001", crateproto::code(crateproto::Command::Identify)).command,
             crateproto::code(crateproto::Reply::Done));
    const QByteArray file = pattern(130, 1);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // 130 bytes give 2 blocks, so the second block goes as LastBlock and draws the error. Kind
        // 4 is the kind later read back as MainAutomata.
        const TransferResult r = sendFile(*c, "100001", 4, 0, file, crateproto::checksum(file));
        // The first two transfers use up the count of 2. The third runs through and stores the
        // file.
        if (attempt < 2) {
            QVERIFY(!r.done);
            QCOMPARE(r.errorCode, 5);
            QVERIFY(sim->files("100001").isEmpty());
        } else {
            QVERIFY(r.done);
        }
    }
    QCOMPARE(sim->files("100001", crateproto::TransferKind::MainAutomata).size(), 1);
    QCOMPARE(sim->files("100001", crateproto::TransferKind::MainAutomata).at(0).data, file);
}

void TstCratesim::storesFilesByKind_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("asked");
    // A 1024-byte file has blocks 0..7. The header's answer names 0, which asked does not record.
    // The crate then names 1..7 and answers the last block with Done.
    QTest::newRow("settings image over udp") << "udp" << 1 << 1024 << QList<int>{1, 2, 3, 4, 5, 6, 7};
    // 130 bytes give 2 blocks, so {1}. 1 byte gives one block answered with Done at once, so {}.
    // 300 bytes give 3 blocks, so {1, 2}.
    QTest::newRow("130 bytes in two blocks") << "udp" << 4 << 130 << QList<int>{1};
    QTest::newRow("one byte") << "udp" << 3 << 1 << QList<int>{};
    QTest::newRow("channel matrix over pty") << "pty" << 2 << 1024 << QList<int>{1, 2, 3, 4, 5, 6, 7};
    QTest::newRow("debug automaton over pty") << "pty" << 5 << 300 << QList<int>{1, 2};
}

void TstCratesim::storesFilesByKind()
{
    QFETCH(QString, transport);
    QFETCH(int, kind);
    QFETCH(int, size);
    QFETCH(QList<int>, asked);
    std::unique_ptr<Client> c;
    if (transport == QLatin1String("udp")) {
        c = udpA();
    } else {
        auto p = std::make_unique<PtyClient>(sim->ptyPath(0));
        QVERIFY(p->isOpen());
        c = std::move(p);
    }
    // The kind doubles as the seed, so each row sends different bytes.
    const QByteArray file = pattern(size, kind);
    const TransferResult r = sendFile(*c, "100003", kind, 0, file, crateproto::checksum(file));
    QVERIFY(r.done);
    QCOMPARE(r.asked, asked);
    const QList<StoredFile> stored = sim->files("100003");
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0].kind, kind);
    QCOMPARE(stored[0].data, file);
    QVERIFY(stored[0].checksumOk);
    // No file is stored under another kind: kind 1 is checked against 2, and every other kind
    // against 1.
    QCOMPARE(sim->files("100003", kind == 1 ? 2 : 1).size(), 0);
    // Only a settings image at address 0 becomes the image the read-back returns.
    QCOMPARE(sim->settingsImage("100003") == file, kind == 1);
}

void TstCratesim::transferSurvivesLostReplies_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("20 % lost") << "lose 100002 20";
    QTest::newRow("20 % garbled") << "garble 100002 20";
    QTest::newRow("blocks asked again") << "resend 100002 30";
}

void TstCratesim::transferSurvivesLostReplies()
{
    QFETCH(QString, fault);
    QCOMPARE(sim->command(fault), QStringLiteral("ok"));
    auto c = udpA();
    const QByteArray file = pattern(2000, 3);
    // A 100 ms timeout per try keeps the many repeats quick across the 16 blocks of 2000 bytes.
    const TransferResult r = sendFile(*c, "100002", 4, 0, file, crateproto::checksum(file), 100);
    QVERIFY(r.done);
    QVERIFY2(r.framesSent > 17, qPrintable(QString::number(r.framesSent)));   // header + 16 blocks, and repeats
    QCOMPARE(sim->files("100002", crateproto::TransferKind::MainAutomata).size(), 1);
    QCOMPARE(sim->files("100002", crateproto::TransferKind::MainAutomata).at(0).data, file);
}

void TstCratesim::wrongFileChecksumIsRejected()
{
    auto c = udpA();
    const QByteArray file = pattern(1024, 9);
    // The announced sum is one more than the real one. The crate takes every block and refuses
    // only at the end.
    const TransferResult r = sendFile(*c, "100001", 1, 0, file, quint16(crateproto::checksum(file) + 1));
    QVERIFY(!r.done);
    // A checksum mismatch is reported with error code 1.
    QCOMPARE(r.errorCode, 1);
    QVERIFY(sim->files("100001").isEmpty());
    const CrateLog log = sim->log("100001");
    // The attempt is logged with checksumOk false even though no file is stored.
    QCOMPARE(log.files.size(), 1);
    QVERIFY(!log.files[0].checksumOk);
    // The refused settings file leaves the default image in place.
    QCOMPARE(sim->settingsImage("100001"), Crate::defaultSettingsImage());
    // A repeated last block gets the same answer and is not recorded twice.
    const Frame again =
        c->exchange("100001", crateproto::code(crateproto::Command::LastBlock), le16Bytes(7) + file.mid(7 * 128));
    QCOMPARE(again.command, crateproto::code(crateproto::Reply::Error));
    QCOMPARE(sim->log("100001").files.size(), 1);
    // A block without a transfer header.
    QCOMPARE(c->exchange("100003", crateproto::code(crateproto::Command::Block), le16Bytes(0) + file.left(128)).data,
             QByteArray(1, char(4)));
}

void TstCratesim::askBlockAgainAndOutOfRange()
{
    // After block 5 the crate asks for block 3 again. After block 7 it asks for block 8.
    QCOMPARE(sim->command("askblock 100001 5 3"), QStringLiteral("ok"));
    QCOMPARE(sim->command("askblock 100001 7 8"), QStringLiteral("ok"));
    auto c = udpA();
    const QByteArray file = pattern(1024, 4);
    TransferResult r = sendFile(*c, "100001", 2, 0, file, crateproto::checksum(file));
    // After block 5 the crate wants 3 again, then goes on from there; after the last
    // block it names block 8, which a sender must refuse.
    QCOMPARE(r.asked, (QList<int>{1, 2, 3, 4, 5, 3, 4, 5, 6, 7, 8}));
    // Block 8 ends sendFile's loop because 8 is not below the 8 blocks, so done stays false.
    QVERIFY(!r.done);
    // Both one-shot faults are used up: the next transfer runs straight.
    r = sendFile(*c, "100001", 2, 0, file, crateproto::checksum(file));
    QVERIFY(r.done);
    QCOMPARE(r.asked, (QList<int>{1, 2, 3, 4, 5, 6, 7}));
    QCOMPARE(sim->files("100001", crateproto::TransferKind::Matrix).at(0).data, file);
}

void TstCratesim::readBackSettingsImage()
{
    auto c = udpA();
    auto readBack = [&](quint32 address, int kind, int length, QByteArray *out) {
        // The read header carries a 4-byte address, the kind byte and a 4-byte length, all low
        // byte first.
        const Frame h = c->exchange("100002", crateproto::code(crateproto::Command::ReadHeader),
                                    le32Bytes(address) + char(kind) + le32Bytes(quint32(length)));
        // The crate answers with Done and the area's checksum in its first two data bytes.
        if (h.command != crateproto::code(crateproto::Reply::Done))
            return -1;
        int frames = 1;
        out->clear();
        // One block request per 128 bytes or part of them. Each reply must be NextBlock with a
        // full 128 bytes, even when fewer are needed.
        for (int b = 0; b * 128 < length; ++b, ++frames) {
            const Frame f = c->exchange("100002", crateproto::code(crateproto::Command::Block), le16Bytes(quint16(b)));
            if (f.command != crateproto::code(crateproto::Reply::NextBlock) || f.data.size() != 128)
                return -1;
            out->append(f.data);
        }
        out->truncate(length);
        // Returns the number of frames (the header plus the blocks), or -1 if any step or the
        // checksum fails.
        return crateproto::checksum(*out) == le16(h.data, 0) ? frames : -1;
    };
    QByteArray got;
    // 1024 bytes are 8 blocks plus the header: 9 frames.
    QCOMPARE(readBack(0x10000, 1, 1024, &got), 9);
    QCOMPARE(got, Crate::defaultSettingsImage());

    const QByteArray image = pattern(1024, 11);
    QVERIFY(sendFile(*c, "100002", 1, 0, image, crateproto::checksum(image)).done);
    QCOMPARE(readBack(0x10000, 1, 1024, &got), 9);
    QCOMPARE(got, image);
    // Part of the image from an offset, and a stored program file by its kind.
    QCOMPARE(readBack(0x10000 + 300, 1, 20, &got), 2);
    QCOMPARE(got, image.mid(300, 20));
    const QByteArray program = pattern(700, 12);
    QVERIFY(sendFile(*c, "100002", 3, 0, program, crateproto::checksum(program)).done);
    // 700 bytes are 6 blocks, so 7 frames. The program stored at address 0 is read back by its
    // kind, 3.
    QCOMPARE(readBack(0, 3, 700, &got), 7);
    QCOMPARE(got, program);
    // A read block without a read header.
    QCOMPARE(c->exchange("100003", crateproto::code(crateproto::Command::Block), le16Bytes(0)).command,
             crateproto::code(crateproto::Reply::Error));
}

void TstCratesim::statePollRecords()
{
    // Trunk 1's running time is set to 10000 s, which appears as the first four data bytes.
    sim->setRunningTime("100002", 1, 10000);
    sim->setCounter("100002", 2, CRCRx, 4);
    // Sync source 6 appears in every trunk record's source byte.
    sim->command("syncsource 100002 6");
    auto c = udpA();
    const Frame f = c->exchange("100002", crateproto::code(crateproto::Command::State));
    // The state reply uses the State command's own code.
    QCOMPARE(f.command, crateproto::code(crateproto::Command::State));
    // 85 = 5 trunk records of 17 bytes.
    QCOMPARE(f.data.size(), 85);
    QCOMPARE(f.data.left(4), QByteArray::fromHex("10270000"));   // 10000 s
    const TrunkRecord t2 = record(f, 2);
    QCOMPARE(t2.counters[CRCRx], quint16(4));
    // Trunk 2's untouched Sync counter stays 0.
    QCOMPARE(t2.counters[Sync], quint16(0));
    for (int t = 1; t <= 5; ++t)
        QCOMPARE(record(f, t).source, quint8(6));
    // Trunks 3..5 are not plugged in on this crate: no time, counters lost.
    for (int t = 3; t <= 5; ++t) {
        QCOMPARE(record(f, t).time, 0u);
        for (int k = 0; k < 6; ++k)
            QCOMPARE(record(f, t).counters[k], CounterLost);
    }
}

void TstCratesim::scriptedCounterSequence()
{
    // Trunk 2's Sync counter follows 0, 3, 7, lost, 0, one value per poll.
    QCOMPARE(sim->command("script 100003 2 sync 0,3,7,lost,0"), QStringLiteral("ok"));
    // Trunk 4's CRCTx counter rises by 5 on each poll.
    QCOMPARE(sim->command("grow 100003 4 crctx 5"), QStringLiteral("ok"));
    // Trunk 5's SSync counter is fixed at lost.
    QCOMPARE(sim->command("counter 100003 5 ssync lost"), QStringLiteral("ok"));
    auto c = udpA();
    // The sixth poll, past the end of the five-value script, still reads 0.
    const QList<quint16> expectSync{0, 3, 7, CounterLost, 0, 0};
    for (int poll = 0; poll < expectSync.size(); ++poll) {
        const Frame f = c->exchange("100003", crateproto::code(crateproto::Command::State));
        QCOMPARE(f.command, crateproto::code(crateproto::Command::State));
        QCOMPARE(record(f, 2).counters[Sync], expectSync[poll]);
        // 5 × (poll + 1): 5 on the first poll, 30 on the sixth.
        QCOMPARE(record(f, 4).counters[CRCTx], quint16(5 * (poll + 1)));
        QCOMPARE(record(f, 5).counters[SSync], CounterLost);
        // Trunk 1 has no script and stays at 0.
        QCOMPARE(record(f, 1).counters[Sync], quint16(0));
    }
}

void TstCratesim::syncLossNowAndThen()
{
    // Every chance taken: trunk 3 (the clock source) is lost for two polls, comes back
    // counting one more loss, and is lost again.
    QCOMPARE(sim->command("used 100001 * off"), QStringLiteral("ok"));
    QCOMPARE(sim->command("used 100001 3 on"), QStringLiteral("ok"));
    QCOMPARE(sim->command("syncloss 100001 100 2"), QStringLiteral("ok"));
    auto c = udpA();
    const QList<quint16> expect{CounterLost, CounterLost, 1, CounterLost, CounterLost, 2};
    for (quint16 e : expect) {
        const Frame f = c->exchange("000000", crateproto::code(crateproto::Command::State));
        QCOMPARE(record(f, 3).counters[Sync], e);
        // Source 2 (trunk 3) is reported as the internal generator while it is lost.
        QCOMPARE(record(f, 1).source, quint8(e == CounterLost ? 8 : 2));
    }
    // Lost again: the reservation reply shows trunk 3 switched over once it has a reserve.
    QCOMPARE(record(c->exchange("000000", crateproto::code(crateproto::Command::State)), 3).counters[Sync],
             CounterLost);
    Frame r = c->exchange("100001", crateproto::code(crateproto::Command::Reservation));
    // Before the settings change, the last five reservation bytes are all zero.
    QCOMPARE(r.data.mid(5), QByteArray(5, '\0'));
    // The byte is written straight into the crate's settings image, with no transfer.
    sim->withCrate("100001", [](Crate &cr) { cr.settingsImage[297 + 2] = 0; });
    r = c->exchange("100001", crateproto::code(crateproto::Command::Reservation));
    QCOMPARE(r.command, crateproto::code(crateproto::Command::Reservation));
    // The reservation reply has 10 data bytes.
    QCOMPARE(r.data.size(), 10);
    QCOMPARE(r.data.mid(5), QByteArray::fromHex("0000010000"));
    QCOMPARE(quint8(r.data.at(2)), quint8(0));
    QCOMPARE(quint8(r.data.at(0)), quint8(0xFF));
}

void TstCratesim::resetClearsChosenTrunks()
{
    // Trunks 1..3 get nonzero counters and 5000 s of running time, so a reset shows as a return to
    // zero.
    for (int t = 1; t <= 3; ++t) {
        sim->setCounter("100003", t, Sync, 9);
        sim->setCounter("100003", t, CRCRx, 4);
        sim->setRunningTime("100003", t, 5000);
    }
    auto c = udpA();
    // The mask has one character per trunk. Trunks 1 and 3 are reset and trunk 2 keeps its values.
    const Frame r = c->exchange("100003", crateproto::code(crateproto::Command::Reset), "10100");
    QCOMPARE(r.command, crateproto::code(crateproto::Command::Reset));
    const Frame f = c->exchange("100003", crateproto::code(crateproto::Command::State));
    QCOMPARE(record(f, 1).counters[Sync], quint16(0));
    QCOMPARE(record(f, 1).counters[CRCRx], quint16(0));
    // Up to one second may have passed since the reset.
    QVERIFY(record(f, 1).time <= 1);
    QCOMPARE(record(f, 2).counters[Sync], quint16(9));
    QVERIFY(record(f, 2).time >= 5000);
    // Trunk 3 was reset as well.
    QCOMPARE(record(f, 3).counters[CRCRx], quint16(0));
    const CrateLog log = sim->log("100003");
    QCOMPARE(log.resets.size(), 1);
    QCOMPARE(log.resets[0].mask, QByteArray("10100"));
    // A mask with a character other than a digit is refused.
    QCOMPARE(c->exchange("100003", crateproto::code(crateproto::Command::Reset), "1x100").command,
             crateproto::code(crateproto::Reply::Error));
    // A mask with only four characters is refused.
    QCOMPARE(c->exchange("100003", crateproto::code(crateproto::Command::Reset), "1010").command,
             crateproto::code(crateproto::Reply::Error));
    // Neither refused reset is logged.
    QCOMPARE(sim->log("100003").resets.size(), 1);
}

void TstCratesim::loopbackPositions_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("accepted");
    // Positions 0..287 and 65535 are accepted. 288 is refused.
    QTest::newRow("slot 3 kit 2") << 17 << true;
    QTest::newRow("trunk 2 slot 17") << 177 << true;
    QTest::newRow("last place") << 287 << true;
    QTest::newRow("none") << 65535 << true;
    QTest::newRow("beyond") << 288 << false;
}

void TstCratesim::loopbackPositions()
{
    QFETCH(int, position);
    QFETCH(bool, accepted);
    // The loop is preset to 5, so a refused value shows as 5 kept.
    sim->command("loop 100002 5");
    auto c = udpA();
    const Frame set =
        c->exchange("100002", crateproto::code(crateproto::Command::SetLoop), le16Bytes(quint16(position)));
    // The value expected afterwards: the new position, or the preset 5.
    const quint16 now = accepted ? quint16(position) : quint16(5);
    if (accepted) {
        QCOMPARE(set.command, crateproto::code(crateproto::Command::Loop));
        QCOMPARE(le16(set.data, 0), now);
        // Only accepted positions are logged.
        QCOMPARE(sim->log("100002").loopsSet, QList<quint16>{now});
    } else {
        QCOMPARE(set.command, crateproto::code(crateproto::Reply::Error));
        QVERIFY(sim->log("100002").loopsSet.isEmpty());
    }
    // A Loop request with no data reads the current position back.
    const Frame get = c->exchange("100002", crateproto::code(crateproto::Command::Loop));
    QCOMPARE(get.command, crateproto::code(crateproto::Command::Loop));
    QCOMPARE(le16(get.data, 0), now);
    QCOMPARE(sim->loop("100002"), now);
}

void TstCratesim::otherCommands()
{
    auto c = udpA();
    // Ethernet settings: 192.168.1.20, gateway 192.168.1.1, mask 255.255.255.0, port 45678.
    Frame f = c->exchange("100003", crateproto::code(crateproto::Command::Ethernet),
                          QByteArray::fromHex("C0A80114C0A80101FFFFFF00B26E"));
    // The Ethernet command is answered with its own code.
    QCOMPARE(f.command, crateproto::code(crateproto::Command::Ethernet));
    CrateLog log = sim->log("100003");
    QCOMPARE(log.ethernet.size(), 1);
    QCOMPARE(log.ethernet[0].ipText(), QStringLiteral("192.168.1.20"));
    QCOMPARE(log.ethernet[0].gatewayText(), QStringLiteral("192.168.1.1"));
    QCOMPARE(log.ethernet[0].maskText(), QStringLiteral("255.255.255.0"));
    QCOMPARE(log.ethernet[0].port, quint16(45678));
    // 13 bytes, one short of the 14 above, is refused.
    QCOMPARE(c->exchange("100003", crateproto::code(crateproto::Command::Ethernet), QByteArray(13, '\0')).command,
             crateproto::code(crateproto::Reply::Error));

    // Route: the crates the frame passes from the entry on.
    f = c->exchange("100003", crateproto::code(crateproto::Command::Route));
    QCOMPARE(f.command, crateproto::code(crateproto::Command::Route));
    // The route text lists each crate from the entry to the target.
    QCOMPARE(f.data, QByteArray("100001 -> 100002 -> 100003"));

    // Kit test: keys of kit 17 come back on its sensors (bits 0..2), unless set.
    QCOMPARE(c->exchange("100003", crateproto::code(crateproto::Command::EndTest), QByteArray(1, char(0xFF))).command,
             crateproto::code(crateproto::Command::EndTest));
    QCOMPARE(c->exchange("100003", crateproto::code(crateproto::Command::KitIntoTest), QByteArray::fromHex("1100"))
                 .command,
             crateproto::code(crateproto::Command::KitIntoTest));
    QCOMPARE(c->exchange("100003", crateproto::code(crateproto::Command::Keys), QByteArray::fromHex("1125")).command,
             crateproto::code(crateproto::Command::Keys));
    // 0x05 is the low three bits of the 0x25 key byte written above.
    f = c->exchange("100003", crateproto::code(crateproto::Command::Sensors), QByteArray(1, char(1)));
    QCOMPARE(f.data, QByteArray(1, char(0x05)));
    // The control line sets kit 17's sensors to 2, overriding the keys.
    sim->command("sensors 100003 17 2");
    QCOMPARE(c->exchange("100003", crateproto::code(crateproto::Command::Sensors), QByteArray(1, char(1))).data,
             QByteArray(1, char(0x02)));
    QCOMPARE(sim->log("100003").keysWritten.size(), 1);
    QCOMPARE(sim->log("100003").keysWritten[0].keys, quint8(0x25));
    QCOMPARE(c->exchange("100003", crateproto::code(crateproto::Command::EndTest), QByteArray(1, char(0xFF))).command,
             crateproto::code(crateproto::Command::EndTest));
    // After EndTest the sensors read 0.
    QCOMPARE(c->exchange("100003", crateproto::code(crateproto::Command::Sensors), QByteArray(1, char(1))).data,
             QByteArray(1, '\0'));

    // Line-board test: kit 1 tested, its errors grow per poll; clear mask empties them.
    sim->command("board 100003 1 48 100");
    f = c->exchange("100003", crateproto::code(crateproto::Command::BoardTest),
                    QByteArray::fromHex("02 00 C0 00 00 00"));
    QCOMPARE(f.command, crateproto::code(crateproto::Command::BoardTest));
    QCOMPARE(f.data.size(), 20);
    // 0x30 is 48, the value given on the control line.
    QCOMPARE(quint8(f.data.at(0)), quint8(0x30));
    QCOMPARE(le16(f.data, 4), quint16(100));
    f = c->exchange("100003", crateproto::code(crateproto::Command::BoardTest),
                    QByteArray::fromHex("02 00 C0 00 00 00"));
    // The errors grow by 100 per poll: 100, then 200.
    QCOMPARE(le16(f.data, 4), quint16(200));
    QCOMPARE(le16(f.data, 8), quint16(0));   // kit 2 not under test
    f = c->exchange("100003", crateproto::code(crateproto::Command::BoardTest),
                    QByteArray::fromHex("02 0F C0 00 00 00"));
    // With 0F in the second request byte, the errors are back to 0.
    QCOMPARE(le16(f.data, 4), quint16(0));
    // All three board test polls are logged.
    QCOMPARE(sim->log("100003").boardTests.size(), 3);

    // An unknown command.
    f = c->exchange("100003", 0xC1);
    // 0xC1 is not a command. It is answered with error code 2.
    QCOMPARE(f.command, crateproto::code(crateproto::Reply::Error));
    QCOMPARE(f.data, QByteArray(1, char(2)));
}

void TstCratesim::channelLog()
{
    auto c = udpA();
    // Trunk 2, channel 17 is index 49.
    Frame f = c->exchange("100001", crateproto::code(crateproto::Command::LogStart), QByteArray::fromHex("3100"));
    // LogStart is answered with the LogPoll code and a record count of 0.
    QCOMPARE(f.command, crateproto::code(crateproto::Command::LogPoll));
    QCOMPARE(quint8(f.data.at(2)), quint8(0));
    quint32 last = 0;
    int records = 0;
    for (int i = 0; i < 8; ++i) {
        // 30 ms between polls lets records collect.
        QTest::qWait(30);
        f = c->exchange("100001", crateproto::code(crateproto::Command::LogPoll));
        QCOMPARE(f.command, crateproto::code(crateproto::Command::LogPoll));
        const int n = quint8(f.data.at(2));
        // 3 + 8n: three bytes ahead of the records and 8 bytes per record.
        QCOMPARE(f.data.size(), 3 + 8 * n);
        for (int k = 0; k < n; ++k) {
            const QByteArray rec = f.data.mid(3 + 8 * k, 8);
            // A 32-bit stamp in two 16-bit halves. Stamps must never go back, across records and
            // across polls.
            const quint32 stamp = quint32(le16(rec, 0)) | (quint32(le16(rec, 2)) << 16);
            QVERIFY(stamp >= last);
            last = stamp;
            QVERIFY(quint8(rec.at(4)) < 64 && quint8(rec.at(5)) < 8);
            QVERIFY(quint8(rec.at(6)) < 16 && quint8(rec.at(7)) < 16);
        }
        records += n;
    }
    QVERIFY(records > 0);
    // Trunk 2 loses synchronisation: the crate reports the lost trunk with a time stamp.
    sim->setCounter("100001", 2, Sync, CounterLost);
    f = c->exchange("100001", crateproto::code(crateproto::Command::LogPoll));
    // The poll is answered with TrunkLost and a 4-byte stamp.
    QCOMPARE(f.command, crateproto::code(crateproto::Reply::TrunkLost));
    QCOMPARE(f.data.size(), 4);
    QVERIFY(quint32(le16(f.data, 0)) >= last);
    QCOMPARE(c->exchange("100001", crateproto::code(crateproto::Command::LogStop)).command,
             crateproto::code(crateproto::Command::LogStop));
    QCOMPARE(c->exchange("100001", crateproto::code(crateproto::Command::LogPoll)).command,
             crateproto::code(crateproto::Reply::Error));   // log stopped
    QCOMPARE(c->exchange("100001", crateproto::code(crateproto::Command::LogStart), QByteArray::fromHex("1000"))
                 .command,
             crateproto::code(crateproto::Reply::Error));   // timeslot 16
}

void TstCratesim::factoryNumberRenames()
{
    auto c = udpA();
    // A factory number sent to any crate renames the entry crate 100001 to 123456. The reply
    // already comes from the new serial.
    Frame f = c->exchange("000000", crateproto::code(crateproto::Command::FactoryNumber), "123456");
    QCOMPARE(f.command, crateproto::code(crateproto::Reply::Done));
    QCOMPARE(f.source, QByteArray("123456"));
    // The old serial no longer exists.
    QVERIFY(sim->hasCrate("123456"));
    QVERIFY(!sim->hasCrate("100001"));
    f = c->exchange("000000", crateproto::code(crateproto::Command::Identify));
    QCOMPARE(f.data, QByteArray("123456"));
    QCOMPARE(sim->log("123456").factoryNumbers, QList<QByteArray>{"123456"});
    // A number with a letter is refused, and the crate keeps its new name.
    QCOMPARE(c->exchange("123456", crateproto::code(crateproto::Command::FactoryNumber), "12345a").command,
             crateproto::code(crateproto::Reply::Error));
    QVERIFY(sim->hasCrate("123456"));
}

void TstCratesim::controlLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("answerStart");
    QTest::newRow("lose") << "lose 100001 20"
                          << "ok";
    QTest::newRow("percent too big") << "lose 100001 150"
                                     << "error: percent";
    QTest::newRow("no such crate") << "lose 999990 10"
                                   << "error: no crate";
    QTest::newRow("unknown") << "frobnicate 100001"
                             << "error: unknown command";
    QTest::newRow("trunk out of range") << "counter 100001 6 sync 1"
                                        << "error: trunk";
    QTest::newRow("bad counter name") << "counter 100001 1 foo 1"
                                      << "error: counter name";
    QTest::newRow("bad value in script") << "script 100001 1 sync 1,x"
                                         << "error: counter value";
    // The command may be given in hex. 0x86 is checked as LastBlock's code in controlLines.
    QTest::newRow("error on command") << "error 100001 5 0x86 3"
                                      << "ok";
    // 0x10 is not a command code.
    QTest::newRow("error command not a command") << "error 100001 5 0x10"
                                                 << "error: command";
    QTest::newRow("renaming onto another") << "serial 100001 100002"
                                           << "error: serial already";
    // "*" reaches every crate on both networks.
    QTest::newRow("every crate") << "delay * 10"
                                 << "ok";
    QTest::newRow("missing serial") << "lose"
                                    << "error: serial";
}

void TstCratesim::controlLines()
{
    QFETCH(QString, line);
    QFETCH(QString, answerStart);
    const QString answer = sim->command(line);
    QVERIFY2(answer.startsWith(answerStart), qPrintable(answer));
    // The faults of 100001 are read after every line. Only the three accepted lines that touch it
    // change them.
    const Faults f = sim->faults("100001");
    if (line == QLatin1String("lose 100001 20"))
        QCOMPARE(f.losePercent, 20);
    else if (line.startsWith(QLatin1String("error 100001 5 0x86")))
        QVERIFY(f.errorCode == 5 && f.errorCommand == crateproto::code(crateproto::Command::LastBlock)
                && f.errorCount == 3);
    else if (line.startsWith(QLatin1String("delay *")))
        QVERIFY(f.delayMs == 10 && sim->faults("200001").delayMs == 10);
    else
        QVERIFY(!f.any());   // a refused line changes nothing
}

void TstCratesim::scenarioErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message");
    QTest::newRow("not json") << QByteArray("{") << "scenario:";
    QTest::newRow("no networks") << QByteArray("{}") << "no networks";
    QTest::newRow("outside loopback") << QByteArray(
        R"({"networks":[{"address":"192.168.1.10","port":0,"crates":[{"serial":"100001"}]}]})")
                                      << "not a loopback address";
    QTest::newRow("broadcast") << QByteArray(
        R"({"networks":[{"address":"255.255.255.255","port":0,"crates":[{"serial":"100001"}]}]})")
                               << "not a loopback address";
    QTest::newRow("crate outside loopback") << QByteArray(
        R"({"networks":[{"address":"127.0.0.2","port":0,"crates":[{"serial":"100001"},{"serial":"100002","address":"10.0.0.7"}]}]})")
                                            << "not a loopback address";
    QTest::newRow("short serial") << QByteArray(
        R"({"networks":[{"address":"127.0.0.2","port":0,"crates":[{"serial":"1001"}]}]})")
                                  << "six characters";
    QTest::newRow("serial twice") << QByteArray(
        R"({"networks":[{"address":"127.0.0.2","port":0,"crates":[{"serial":"100001"}]},)"
        R"({"address":"127.0.0.3","port":0,"crates":[{"serial":"100001"}]}]})")
                                  << "used twice";
    QTest::newRow("bad fault") << QByteArray(
        R"({"networks":[{"address":"127.0.0.2","port":0,"crates":[{"serial":"100001","faults":{"lose":300}}]}]})")
                               << "faults lose";
    QTest::newRow("bad script") << QByteArray(
        R"({"networks":[{"address":"127.0.0.2","port":0,"crates":[{"serial":"100001","script":{"7":{"sync":[1]}}}]}]})")
                                << "trunk";
}

void TstCratesim::scenarioErrors()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    Simulator s;
    QString err;
    QVERIFY(!s.loadScenario(json, &err));
    QVERIFY2(err.contains(message), qPrintable(err));
    // A failed load leaves no networks behind.
    QVERIFY(s.networks().isEmpty());
}

void TstCratesim::scenarioSetsCrates()
{
    sim.reset(new Simulator);
    QString err;
    // hopDelayMs 150 delays each relay by 150 ms.
    QVERIFY2(sim->loadScenario(R"({"seed": 3, "networks": [{"name": "S", "address": "127.0.0.5", "port": 0,
        "hopDelayMs": 150,
        "crates": [{"serial": "300001", "runningTime": 10000, "trunks": [1, 2, 3], "settingsImage": "ff01",
                    "script": {"1": {"sync": [0, 3, "lost"]}},
                    "counters": {"2": {"crcrx": "lost", "sync": 4}},
                    "grow": {"3": {"crctx": 2}},
                    "faults": {"askblock": ["1 0", "2 1"], "foreign": "0 777777", "silent": false}},
                   {"serial": "300002"}]}]})",
                               &err),
             qPrintable(err));
    QVERIFY2(sim->start(&err), qPrintable(err));
    const Faults f = sim->faults("300001");
    // Each "askblock" string becomes one pair, and "foreign" gives its serial.
    QCOMPARE(f.askBlocks, (QList<QPair<int, int>>{{1, 0}, {2, 1}}));
    QCOMPARE(f.foreignSerial, QByteArray("777777"));
    QByteArray image(1024, '\0');
    image[0] = char(0xFF);
    image[1] = char(0x01);
    // "ff01" is hex text for the first two image bytes. The rest of the 1024 bytes are zero.
    QCOMPARE(sim->settingsImage("300001"), image);
    UdpClient c(sim->udpAddress(0), sim->udpPort(0));
    // The script runs 0, 3, lost, and the fourth poll past its end still reads lost.
    const QList<quint16> sync{0, 3, CounterLost, CounterLost};
    for (int poll = 0; poll < sync.size(); ++poll) {
        const Frame s = c.exchange("300001", crateproto::code(crateproto::Command::State));
        QCOMPARE(s.command, crateproto::code(crateproto::Command::State));
        // Allows a couple of seconds to pass from the 10000 s start.
        QVERIFY(record(s, 1).time >= 10000 && record(s, 1).time <= 10002);
        QCOMPARE(record(s, 1).counters[Sync], sync[poll]);
        QCOMPARE(record(s, 2).counters[CRCRx], CounterLost);
        QCOMPARE(record(s, 2).counters[Sync], quint16(4));
        // CRCTx of trunk 3 grows by 2 per poll.
        QCOMPARE(record(s, 3).counters[CRCTx], quint16(2 * (poll + 1)));
        QCOMPARE(record(s, 4).counters[Sync], CounterLost);   // not in the list of trunks
    }
    // The second crate answers one relay later.
    QElapsedTimer t;
    t.start();
    // 100 ms is too short for the 150 ms relay, so the exchange times out and the late reply is
    // taken by the receive that follows.
    QVERIFY(!c.exchange("300002", crateproto::code(crateproto::Command::Identify), {}, 100).arrived);
    QVERIFY(c.receive(1000).arrived);
    // 145 allows for timer rounding below 150.
    QVERIFY(t.elapsed() >= 145);
}

void TstCratesim::demoScenarioLoads()
{
    // The scenario file is found through the source directory given in the environment.
    QFile f(qEnvironmentVariable("VELTRAS_SOURCE_DIR") + QStringLiteral("/tools/cratesim/demo.json"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
    // The fixed demo port may be taken on this machine; the test takes any.
    QJsonArray nets = root.value("networks").toArray();
    QJsonObject n0 = nets[0].toObject();
    // The first network's port is set to 0 so any free port is taken.
    n0["port"] = 0;
    nets[0] = n0;
    root["networks"] = nets;
    sim.reset(new Simulator);
    QString err;
    QVERIFY2(sim->loadScenario(QJsonDocument(root).toJson(), &err), qPrintable(err));
    QVERIFY2(sim->start(&err), qPrintable(err));
    const NetworkInfo net = sim->networks().at(0);
    QCOMPARE(net.serials.size(), 4);
    QVERIFY(!net.ptyPath.isEmpty());
    // The third crate is the one given random sync loss.
    QVERIFY(sim->faults(net.serials[2].toLatin1()).syncLossPercent > 0);
    // Polled often enough, the unstable crate loses synchronisation at least once.
    auto c = udpA();
    bool lost = false;
    // Up to 200 polls, stopping at the first lost sync on trunk 1 or 2.
    for (int i = 0; i < 200 && !lost; ++i) {
        const Frame s = c->exchange(net.serials[2].toLatin1(), crateproto::code(crateproto::Command::State));
        QCOMPARE(s.command, crateproto::code(crateproto::Command::State));
        lost = record(s, 1).counters[Sync] == CounterLost || record(s, 2).counters[Sync] == CounterLost;
    }
    QVERIFY(lost);
}

void TstCratesim::programTakesControlLines()
{
    // The program is found through the build directory given in the environment.
    const QString program = qEnvironmentVariable("VELTRAS_BINARY_DIR") + QStringLiteral("/bin/cratesim");
    QVERIFY(QFile::exists(program));
    sim.reset();   // the program brings its own
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("s.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(scenario);
    file.close();
    // The process id makes the control name unique, so parallel runs do not share a local socket.
    const QString control = QStringLiteral("cratesim-test-%1").arg(QCoreApplication::applicationPid());
    QProcess p;
    p.start(program, {QStringLiteral("--control"), control, file.fileName()});
    QVERIFY(p.waitForStarted());
    QByteArray out;
    // Each block of output from the program ends with an empty line, so reading stops at "\n\n".
    // Each wait is at most 3 s.
    while (!out.contains("\n\n") && p.waitForReadyRead(3000))
        out += p.readAllStandardOutput();
    const QString first = QString::fromUtf8(out).section(QLatin1Char('\n'), 0, 0);
    // The first line gives network A's UDP port and pty path, which are captured for the clients
    // below.
    const QRegularExpression re(
        QStringLiteral("^network \"A\" udp 127\\.0\\.0\\.2:(\\d+) pty (/dev/\\S+) crates 100001,100002,100003$"));
    const auto m = re.match(first);
    QVERIFY2(m.hasMatch(), qPrintable(first));
    UdpClient c(QHostAddress(QStringLiteral("127.0.0.2")), quint16(m.captured(1).toUInt()));
    QCOMPARE(c.exchange("100002", crateproto::code(crateproto::Command::Identify)).source, QByteArray("100002"));
    PtyClient pty(m.captured(2));
    QVERIFY(pty.isOpen());
    // Over the pseudo-terminal, "000000" is answered by the entry crate 100001.
    QCOMPARE(pty.exchange("000000", crateproto::code(crateproto::Command::Identify)).data, QByteArray("100001"));

    // Control lines are also read from the program's standard input.
    p.write("silent 100002 on\n");
    out.clear();
    while (!out.contains("\n\n") && p.waitForReadyRead(3000))
        out += p.readAllStandardOutput();
    // An accepted line is answered with "ok" and an empty line.
    QCOMPARE(out, QByteArray("ok\n\n"));
    QVERIFY(!c.exchange("100002", crateproto::code(crateproto::Command::Identify), {}, 200).arrived);

    // The same through the local socket.
    QLocalSocket s;
    s.connectToServer(control);
    QVERIFY(s.waitForConnected(3000));
    // Two commands in one write give two answers, each ending with an empty line.
    s.write("silent 100002 off\nstatus 100002\n");
    out.clear();
    while (out.count("\n\n") < 2 && s.waitForReadyRead(3000))
        out += s.readAll();
    // The status answer starts with "ok" followed by a line about crate 100002.
    QVERIFY2(out.startsWith("ok\n\nok\ncrate 100002 "), out.constData());
    QCOMPARE(c.exchange("100002", crateproto::code(crateproto::Command::Identify)).source, QByteArray("100002"));
    p.write("quit\n");
    QVERIFY(p.waitForFinished(3000));
    // "quit" ends the program with exit code 0.
    QCOMPARE(p.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TstCratesim)
#include "tst_cratesim.moc"
