// The device-link thread end to end: line opening over a pseudo-terminal and UDP,
// Ethernet discovery, the monitoring journal, current states with resets, the mailbox,
// message boxes and stopping, against the crate simulator.
#include "tests/testkit/linkfixture.h"

#include "crateproto/frame.h"
#include "devicelink/transfertext.h"
#include "devicelink/trunkstate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QScopeGuard>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QByteArray scenario(const QString &address, bool pty, const QStringList &serials, const QString &name = "N")
{
    QStringList crates;
    for (const QString &s : serials)
        crates << QStringLiteral("{\"serial\":\"%1\",\"name\":\"%1\"}").arg(s);
    return QStringLiteral("{\"seed\":7,\"networks\":[{\"name\":\"%1\",\"address\":\"%2\",\"port\":0,\"pty\":%3,"
                          "\"crates\":[%4]}]}")
        .arg(name, address, pty ? "true" : "false", crates.join(','))
        .toUtf8();
}

// A peer on a pseudo-terminal: every frame received is handed to `answer`, whose reply
// frame (if any) goes back in the serial coding.
class PtyPeer
{
public:
    using Answer = std::function<QByteArray(const crateproto::FrameView &request)>;
    explicit PtyPeer(Answer answer) : m_answer(std::move(answer))
    {
        m_fd = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_fd < 0 || grantpt(m_fd) != 0 || unlockpt(m_fd) != 0)
            return;
        m_path = QString::fromLatin1(ptsname(m_fd));
        m_thread = std::thread([this] { run(); });
    }
    ~PtyPeer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    QString path() const { return m_path; }

private:
    void run()
    {
        crateproto::SerialDecoder dec;
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            quint8 buf[256];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                if (dec.push(buf[i]) != crateproto::SerialDecoder::FrameOk)
                    continue;
                const QByteArray reply = m_answer(crateproto::FrameView(dec.frame(), dec.frameSize()));
                if (reply.isEmpty())
                    continue;
                const QByteArray wire = crateproto::encodeSerial(reply);
                if (::write(m_fd, wire.constData(), size_t(wire.size())) < 0)
                    return;
            }
        }
    }
    Answer m_answer;
    int m_fd = -1;
    QString m_path;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

// A peer that answers every frame with the state reply, whatever was asked: a line that
// carries frames but not the crate's answers.
class WrongCodePeer : public PtyPeer
{
public:
    WrongCodePeer()
        : PtyPeer([](const crateproto::FrameView &req) {
              return crateproto::makeFrame(crateproto::code(crateproto::Command::State), 0xFFFFFC00, "000000",
                                           QByteArray(85, '\0'), req.destination());
          })
    {}
};

// A crate that identifies itself as "100001" and answers state requests with a
// checksum-valid reply of stateBytes data bytes. The peer's thread starts in the base
// constructor and runs until the base destructor, so the count it keeps is shared with
// the answer rather than a member of this class.
class ShortStatePeer : public PtyPeer
{
public:
    explicit ShortStatePeer(int stateBytes) : ShortStatePeer(stateBytes, std::make_shared<std::atomic<int>>(0)) {}
    int stateRequests() const { return m_states->load(); }

private:
    ShortStatePeer(int stateBytes, std::shared_ptr<std::atomic<int>> states)
        : PtyPeer([states, stateBytes](const crateproto::FrameView &req) -> QByteArray {
              if (req.is(crateproto::Command::Identify))
                  return crateproto::makeFrame(crateproto::code(crateproto::Reply::Done), 0xFFFFFC00, "000000",
                                               "100001", "100001");
              if (req.is(crateproto::Command::State) && req.destination() == "100001") {
                  ++*states;
                  return crateproto::makeFrame(crateproto::code(crateproto::Command::State), 0xFFFFFC00, "000000",
                                               QByteArray(stateBytes, '\0'), "100001");
              }
              return QByteArray();
          }),
          m_states(std::move(states))
    {}
    std::shared_ptr<std::atomic<int>> m_states;
};

TKraitRow krait(const QString &serial, const QString &ip = QString(), int port = 0)
{
    TKraitRow k;
    k.serial = serial;
    k.ip = ip;
    k.port = port;
    return k;
}

// The simulated crate "100001" alone in its network, reached over UDP at 127.0.0.2, and
// its row in the database; returns its key (0 when the simulator did not start).
int oneCrateOverUdp(TLinkFixture &f)
{
    const QString err = f.startSim(scenario("127.0.0.2", false, {"100001"}));
    if (!err.isEmpty()) {
        qWarning("%s", qPrintable(err));
        return 0;
    }
    const int net = f.addNet(QStringLiteral("Сеть"));
    return f.addKrait(net, krait("100001", "127.0.0.2", f.sim.udpPort(0)));
}

// Crates 100001 (the connection point, at .2) and 100002 behind it; returns the key of
// the second, 0 when the simulator does not start.
int twoCratesOverUdp(TLinkFixture &f)
{
    const QString err = f.startSim(scenario("127.0.0.2", false, {"100001", "100002"}));
    if (!err.isEmpty()) {
        qWarning("%s", qPrintable(err));
        return 0;
    }
    const int net = f.addNet(QStringLiteral("Сеть"));
    f.addKrait(net, krait("100001", "127.0.0.2", f.sim.udpPort(0)));
    return f.addKrait(net, krait("100002", QString(), f.sim.udpPort(0)));
}

// The port of the one UDP socket of this process bound to every address (the worker's;
// the simulator binds loopback addresses only), 0 while there is none.
quint16 anyAddressUdpPort()
{
    QSet<QByteArray> inodes;
    QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo &fi : fds.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        char buf[64];
        const ssize_t n = ::readlink(QFile::encodeName(fi.filePath()).constData(), buf, sizeof buf - 1);
        if (n > 9 && qstrncmp(buf, "socket:[", 8) == 0)
            inodes.insert(QByteArray(buf + 8, int(n) - 9));
    }
    QFile table(QStringLiteral("/proc/self/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> cols = line.simplified().split(' ');
        if (cols.size() < 10 || !cols.at(1).startsWith("00000000:") || !inodes.contains(cols.at(9)))
            continue;
        return quint16(cols.at(1).mid(9).toUInt(nullptr, 16));
    }
    return 0;
}

// Junk for the worker's UDP socket while it monitors, from the crate's own address on a
// port of its own, as fast as the loopback takes it: well-formed state replies of the
// crate with every counter lost, between datagrams that are no frame at all.
class UdpFlood
{
public:
    UdpFlood(const QHostAddress &from, const QByteArray &serial)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in own{};
        own.sin_family = AF_INET;
        own.sin_addr.s_addr = htonl(from.toIPv4Address());
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&own), sizeof own);
        const QByteArray lost = crateproto::makeFrame(crateproto::code(crateproto::Command::State), 0xFFFFFC00,
                                                      "000000", QByteArray(85, char(0xFF)), serial);
        m_thread = std::thread([this, lost] {
            quint16 port = 0;
            while (!m_stop && (port = anyAddressUdpPort()) == 0)
                std::this_thread::sleep_for(2ms);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(port);
            while (!m_stop) {
                for (int i = 0; i < 50; ++i) {
                    const QByteArray d =
                        i % 2 ? lost : QByteArray("junk datagram ") + QByteArray::number(m_sent.load());
                    if (::sendto(m_fd, d.constData(), size_t(d.size()), 0, reinterpret_cast<sockaddr *>(&to), sizeof to)
                        > 0)
                        ++m_sent;
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    ~UdpFlood()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    int sent() const { return m_sent.load(); }

private:
    int m_fd = -1;
    std::atomic_bool m_stop{false};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

}   // namespace

class TstDeviceLink : public QObject
{
    Q_OBJECT
private slots:
    void trunkRecordDecodes();
    void transferTexts_data();
    void transferTexts();
    void classification_data();
    void classification();
    void identification_data();
    void identification();
    void portThatCannotOpen();
    void ethernetDiscovery();
    void monitoringJournal_data();
    void monitoringJournal();
    void silentCrateOneRowPerOutage();
    void currentStatesWithReset();
    void keepRequestDuringCurrentStates();
    void oneShotRequestsWaitTheirTurn();
    void resetsBelongToTheirCrate();
    void failingMessagesNeverBlock();
    void stopDuringExchange();
    void unknownCodeLeavesWorkerIdle();
    void settingsTransfer();
    void journalCleanUps();
    void factoryNumber();
    void requestsWithoutLine_data();
    void requestsWithoutLine();
    void shortStateReply_data();
    void shortStateReply();
    void passCountZeroSendsNothing_data();
    void passCountZeroSendsNothing();
    void journalColumns_data();
    void journalColumns();
    void monitoringAsShipped();
    void unreachableNetworksReprobed();
    void fullDiskOneMessageThenResumes();
};

void TstDeviceLink::trunkRecordDecodes()
{
    // Record of trunk 2 at data byte 17: running time 10 27 00 00, counters 1..6, source 9.
    QByteArray data(85, '\0');
    const QByteArray rec = QByteArray::fromHex("10270000"
                                               "0100"
                                               "0200"
                                               "0300"
                                               "0400"
                                               "0500"
                                               "ffff"
                                               "09");
    data.replace(17, 17, rec);
    bool ok = false;
    using devicelink::Counter;
    const devicelink::TrunkRecord r = devicelink::decodeTrunkRecord(data, 2, &ok);
    QVERIFY(ok);
    QCOMPARE(r.seconds, 10000u);
    QCOMPARE(r.counters[Counter::Sync], quint16(1));
    QCOMPARE(r.counters[Counter::CRCTx], quint16(5));
    QCOMPARE(r.counters[Counter::CRCRx], devicelink::CounterLost);
    QCOMPARE(r.source, quint8(9));
    QCOMPARE(devicelink::encodeTrunkRecord(r), rec);
    devicelink::decodeTrunkRecord(data.left(84), 5, &ok);
    QVERIFY(!ok);   // a short reply never reads past its end
    QCOMPARE(devicelink::syncSourceName(9), QStringLiteral("внутренний генератор"));
    QCOMPARE(devicelink::syncSourceName(7), QStringLiteral("неизвестен"));
    QCOMPARE(devicelink::syncSourceName(16), QStringLiteral("неизвестен"));
    QCOMPARE(devicelink::syncSourceName(6), QStringLiteral("частота с ШОТ"));
}

// The control centre's words for each way a transfer ends.
void TstDeviceLink::transferTexts_data()
{
    using common::msg::Icon;
    using devicelink::TransferOutcome;
    QTest::addColumn<TransferOutcome>("outcome");
    QTest::addColumn<QString>("exception");
    QTest::addColumn<QString>("text");   // empty: nothing is shown
    QTest::addColumn<QString>("caption");
    QTest::addColumn<Icon>("icon");
    QTest::newRow("done") << TransferOutcome::Done << ""
                          << "Данные записаны."
                          << "Готово" << Icon::None;
    QTest::newRow("no link") << TransferOutcome::NoLink << ""
                             << "Нет связи с оборудованием."
                             << "Ошибка" << Icon::Error;
    QTest::newRow("too many errors") << TransferOutcome::TooManyErrors << ""
                                     << "Много ошибок при передаче. Данные не записаны."
                                     << "Ошибка" << Icon::Error;
    QTest::newRow("bad file checksum") << TransferOutcome::BadFileChecksum << ""
                                       << "Неверная контрольная сумма файла."
                                       << "Ошибка" << Icon::Error;
    QTest::newRow("ROM write error") << TransferOutcome::RomWriteError << ""
                                     << "Ошибка записи файла в ПЗУ платы."
                                     << "Ошибка" << Icon::Error;
    QTest::newRow("exception") << TransferOutcome::Exception << "Диск полон"
                               << "Диск полон"
                               << "SendFile" << Icon::None;
    QTest::newRow("exception without text") << TransferOutcome::Exception << ""
                                            << "Неизвестное сообщение"
                                            << "SendFile" << Icon::None;
    QTest::newRow("stopped") << TransferOutcome::Aborted << ""
                             << ""
                             << "" << Icon::None;
}

void TstDeviceLink::transferTexts()
{
    QFETCH(devicelink::TransferOutcome, outcome);
    QFETCH(QString, exception);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    QFETCH(common::msg::Icon, icon);
    const std::optional<common::msg::Box> box = devicelink::transferMessage(outcome, exception);
    QCOMPARE(box.has_value(), !text.isEmpty());
    const common::msg::Box shown = box.value_or(common::msg::Box{});
    QCOMPARE(shown.text, text);
    QCOMPARE(shown.caption, caption);
    QCOMPARE(shown.icon, icon);
}

void TstDeviceLink::classification_data()
{
    // watch: letters E (Err), S (SErr), C (CErr), N (CRC4En), R (CRC4Err)
    QTest::addColumn<QString>("watch");
    QTest::addColumn<QString>("stored");   // six stored counters
    QTest::addColumn<QString>("now");      // six new counters
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("values");
    QTest::addColumn<bool>("alarm");
    QTest::newRow("growth from 0 not reported") << "E"
                                                << "0,0,0,0,0,0"
                                                << "5,0,0,0,0,0"
                                                << "-1,-1,-1,-1,-1,-1"
                                                << "5,0,0,0,0,0" << false;
    QTest::newRow("3 to 7 watched") << "E"
                                    << "3,0,0,0,0,0"
                                    << "7,0,0,0,0,0"
                                    << "0,-1,-1,-1,-1,-1"
                                    << "7,0,0,0,0,0" << true;
    QTest::newRow("3 to 7 not watched") << ""
                                        << "3,0,0,0,0,0"
                                        << "7,0,0,0,0,0"
                                        << "-1,-1,-1,-1,-1,-1"
                                        << "7,0,0,0,0,0" << false;
    QTest::newRow("lost") << "E"
                          << "7,0,0,0,0,0"
                          << "65535,0,0,0,0,0"
                          << "1,-1,-1,-1,-1,-1"
                          << "65535,0,0,0,0,0" << true;
    QTest::newRow("restored") << "E"
                              << "65535,0,0,0,0,0"
                              << "0,0,0,0,0,0"
                              << "2,-1,-1,-1,-1,-1"
                              << "0,0,0,0,0,0" << false;
    QTest::newRow("lost at first poll after start") << "ESC"
                                                    << "-1,-1,-1,-1,-1,-1"
                                                    << "65535,3,0,0,0,0"
                                                    << "1,-1,-1,-1,-1,-1"
                                                    << "65535,3,0,0,0,0" << true;
    QTest::newRow("multiframe and control channel") << "SC"
                                                    << "0,2,4,0,0,0"
                                                    << "0,3,4,0,0,0"
                                                    << "-1,0,-1,-1,-1,-1"
                                                    << "0,3,4,0,0,0" << true;
    QTest::newRow("crc restored sets all three") << "NR"
                                                 << "0,0,0,65535,8,8"
                                                 << "0,0,0,10,9,9"
                                                 << "-1,-1,-1,2,2,2"
                                                 << "0,0,0,0,0,0" << false;
    QTest::newRow("crc lost sets all three") << "NR"
                                             << "0,0,0,3,8,8"
                                             << "0,0,0,65535,9,9"
                                             << "-1,-1,-1,1,1,1"
                                             << "0,0,0,65535,65535,65535" << true;
    QTest::newRow("only crc rx grew") << "NR"
                                      << "0,0,0,2,3,4"
                                      << "0,0,0,2,3,9"
                                      << "-1,-1,-1,-1,-1,0"
                                      << "0,0,0,2,3,9" << true;
    QTest::newRow("crc on but not watched") << "N"
                                            << "0,0,0,2,3,4"
                                            << "0,0,0,65535,3,9"
                                            << "-1,-1,-1,-1,-1,-1"
                                            << "0,0,0,65535,3,9" << false;
    QTest::newRow("crc watched but off") << "R"
                                         << "0,0,0,2,3,4"
                                         << "0,0,0,65535,3,9"
                                         << "-1,-1,-1,-1,-1,-1"
                                         << "0,0,0,65535,3,9" << false;
}

void TstDeviceLink::classification()
{
    QFETCH(QString, watch);
    QFETCH(QString, stored);
    QFETCH(QString, now);
    QFETCH(QString, events);
    QFETCH(QString, values);
    QFETCH(bool, alarm);
    const devicelink::TrunkWatch w{watch.contains('E'), watch.contains('S'), watch.contains('C'), watch.contains('N'),
                                   watch.contains('R')};
    using devicelink::CounterCount;
    std::array<int, CounterCount> s{};
    devicelink::TrunkRecord rec;
    const QStringList sl = stored.split(','), nl = now.split(',');
    for (int c = 0; c < CounterCount; ++c) {
        s[c] = sl[c].toInt();
        rec.counters[c] = quint16(nl[c].toUInt());
    }
    const devicelink::TrunkEvents ev = devicelink::classifyTrunk(w, s, rec);
    QStringList e, v;
    for (int c = 0; c < CounterCount; ++c) {
        e << QString::number(int(ev.events[c]));
        v << QString::number(ev.values[c]);
    }
    QCOMPARE(e.join(','), events);
    QCOMPARE(v.join(','), values);
    QCOMPARE(ev.alarming(), alarm);
}

void TstDeviceLink::identification_data()
{
    QTest::addColumn<QString>("simSerial");   // empty: the wrong-code peer instead of the simulator
    QTest::addColumn<QString>("dbSerial");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("netFound");
    QTest::newRow("known crate") << "100001"
                                 << "100001" << false << "Из точки подключения доступна сеть\r\n\"Сеть 1\"." << true;
    QTest::newRow("serial not in database")
        << "100001"
        << "555555" << false << "Из точки подключения не видно ни одной сети!" << false;
    QTest::newRow("letter in serial") << "12345A"
                                      << "12345A" << false << "Из точки подключения не видно ни одной сети!" << false;
    QTest::newRow("no answer") << "100001"
                               << "100001" << true << "Аппаратура недоступна." << false;
    QTest::newRow("wrong reply code") << ""
                                      << "100001" << false << "Плохая связь!!!" << false;
}

void TstDeviceLink::identification()
{
    QFETCH(QString, simSerial);
    QFETCH(QString, dbSerial);
    QFETCH(bool, silent);
    QFETCH(QString, message);
    QFETCH(bool, netFound);

    TLinkFixture f;
    QVERIFY(f.ok());
    std::unique_ptr<WrongCodePeer> peer;
    QString port;
    if (simSerial.isEmpty()) {
        peer = std::make_unique<WrongCodePeer>();
        port = peer->path();
        QVERIFY(!port.isEmpty());
    } else {
        const QString err = f.startSim(scenario("127.0.0.2", true, {simSerial}));
        QVERIFY2(err.isEmpty(), qPrintable(err));
        port = f.sim.ptyPath(0);
        if (silent)
            QVERIFY(f.sim.command("silent * on").startsWith("ok"));
    }
    const int net = f.addNet(QStringLiteral("Сеть 1"));
    f.addKrait(net, krait(dbSerial));
    f.setMonitoring(false);
    f.startThread(true, QStringLiteral("  ") + port + QStringLiteral(" "));   // blanks are trimmed

    QTRY_COMPARE_WITH_TIMEOUT(f.splashClosed, 1, 10000);
    const QList<TLinkFixture::Box> boxes = f.boxes();
    if (simSerial.isEmpty()) {
        // The line opening is tried three times, each holding the worker on its box.
        QCOMPARE(boxes.size(), 3);
        for (const TLinkFixture::Box &b : boxes) {
            QCOMPARE(b.text, message);
            QCOMPARE(b.caption, QStringLiteral("Ошибка"));
            QVERIFY(!b.posted);
        }
    } else {
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, message);
        QVERIFY(boxes[0].posted);
        QCOMPARE(boxes[0].caption, silent ? QStringLiteral("Ошибка") : QString());
        QVERIFY(f.thread->lineOpen());
        QCOMPARE(f.tray, silent ? devicelink::TraySet::Fault : devicelink::TraySet::Normal);
    }
    QCOMPARE(f.thread->currentNet(), netFound ? net : -1);
    QTRY_COMPARE_WITH_TIMEOUT(f.mode(), 0, 2000);

    if (silent) {
        // The line stays open and the idle turns keep identifying the connection point;
        // while nothing answers the icon stays at fault.
        f.setMonitoring(true);
        const int asked = f.sim.requestCount(simSerial.toLatin1(), crateproto::Command::Identify);
        QTRY_VERIFY_WITH_TIMEOUT(f.sim.requestCount(simSerial.toLatin1(), crateproto::Command::Identify) >= asked + 2,
                                 10000);
        QTest::qWait(100);
        QCOMPARE(f.tray, devicelink::TraySet::Fault);
        QCOMPARE(f.thread->currentNet(), -1);
        // Once it answers, its network is watched and the icon is normal again.
        QVERIFY(f.sim.command("silent * off").startsWith("ok"));
        f.setMonitoring(true);
        QTRY_COMPARE_WITH_TIMEOUT(f.thread->currentNet(), net, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(f.tray, devicelink::TraySet::Normal, 2000);
        QTRY_VERIFY_WITH_TIMEOUT(f.thread->pollCount >= 1, 10000);
        QCOMPARE(f.boxes().size(), 1);   // no message from the monitoring step
    }
}

void TstDeviceLink::portThatCannotOpen()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    f.setMonitoring(false);
    const QString port = f.folder() + QStringLiteral("/no-such-port");
    f.startThread(true, port);
    QTRY_COMPARE_WITH_TIMEOUT(f.splashClosed, 1, 10000);
    const QString text = QStringLiteral("Не могу открыть ") + port + QStringLiteral("!");
    QCOMPARE(f.boxTexts(), QStringList({text, text, text}));
    QVERIFY(!f.thread->lineOpen());
    QCOMPARE(f.tray, devicelink::TraySet::Fault);

    // Every later request that needs the line says so, even one that only touches the
    // database.
    f.clearBoxes();
    f.thread->RequestMode(devicelink::Rq::HideJournal);
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes().size(), 1, 5000);
    QCOMPARE(f.boxes()[0].text, QStringLiteral("Не открыт канал управления!"));
    QCOMPARE(f.boxes()[0].caption, QStringLiteral("Не работает"));
    QTRY_COMPARE_WITH_TIMEOUT(f.mode(), 0, 2000);
}

void TstDeviceLink::ethernetDiscovery()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    const QByteArray sc = "{\"seed\":1,\"networks\":["
                          "{\"name\":\"A\",\"address\":\"127.0.0.2\",\"port\":0,\"crates\":[{\"serial\":\"100002\"}]},"
                          "{\"name\":\"B\",\"address\":\"127.0.0.3\",\"port\":0,\"crates\":[{\"serial\":\"300001\"},{"
                          "\"serial\":\"300002\"}]}]}";
    const QString err = f.startSim(sc);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const int p1 = f.sim.udpPort(0), p2 = f.sim.udpPort(1);

    // First network: the crate at .10 sorts first as text but nothing answers there;
    // the second crate answers. Second network: its first crate answers, the second is
    // never probed. Third network: no crate has an address.
    const int n1 = f.addNet(QStringLiteral("Первая"));
    const int n2 = f.addNet(QStringLiteral("Вторая"));
    const int n3 = f.addNet(QStringLiteral("Третья"));
    f.addKrait(n1, krait("100001", "127.0.0.10", p1));
    f.addKrait(n1, krait("100002", "127.0.0.2", p1));
    f.addKrait(n2, krait("300001", "127.0.0.3", p2));
    f.addKrait(n2, krait("300002", "127.0.0.4", p2));
    f.addKrait(n3, krait("400001"));
    QSqlQuery(f.db()).exec("update nets set ip='127.0.0.99'");   // stale addresses are cleared
    f.setMonitoring(false);
    f.startThread(false);

    QTRY_COMPARE_WITH_TIMEOUT(f.splashClosed, 1, 10000);
    QCOMPARE(f.scalar("select ip from nets where net=?", {n1}).toString(), QStringLiteral("127.0.0.2"));
    QCOMPARE(f.scalar("select ip from nets where net=?", {n2}).toString(), QStringLiteral("127.0.0.3"));
    QCOMPARE(f.scalar("select ip from nets where net=?", {n3}).toString(), QString());
    QCOMPARE(f.networksShown, 1);
    QCOMPARE(f.networks, QStringList({QStringLiteral("Вторая"), QStringLiteral("Первая")}));
    QCOMPARE(f.sim.requestCount("100002", crateproto::Command::Identify), 1);
    QCOMPARE(f.sim.requestCount("300001", crateproto::Command::Identify), 1);
    QCOMPARE(f.sim.requestCount("300002", crateproto::Command::Identify), 0);
    QVERIFY(f.boxes().isEmpty());
    QVERIFY(f.thread->lineOpen());
}

void TstDeviceLink::monitoringJournal_data()
{
    QTest::addColumn<bool>("serial");
    QTest::addColumn<bool>("flood");
    QTest::newRow("udp") << false << false;
    QTest::newRow("pseudo-terminal") << true << false;
    // Junk from the crate's address on another port all through the run: the same
    // journal, and every poll answered at its first exchange.
    QTest::newRow("udp under a junk flood") << false << true;
}

void TstDeviceLink::monitoringJournal()
{
    QFETCH(bool, serial);
    QFETCH(bool, flood);
    TLinkFixture f;
    QVERIFY(f.ok());
    QString err = f.startSim(scenario("127.0.0.2", serial, {"100001"}));
    QVERIFY2(err.isEmpty(), qPrintable(err));
    using cratesim::Counter;
    const QByteArray s = "100001";
    const quint16 L = 0xFFFF;
    // Trunk 1 (frame sync watched): 0, 5 (growth from 0), 7 (grew), lost, restored.
    f.sim.scriptCounter(s, 1, cratesim::Sync, {0, 5, 7, L, 0});
    // Trunk 2 (nothing watched): 3 then 7 gives no event.
    f.sim.scriptCounter(s, 2, cratesim::Sync, {3, 7});
    // Trunk 3 (CRC-4 on and watched): lost, then 10: all three CRC events.
    f.sim.scriptCounter(s, 3, cratesim::CRCSync, {0, L, 10});
    // Trunk 4 (CRC-4 on and watched): only the receive errors grow, 4 to 9.
    f.sim.scriptCounter(s, 4, cratesim::CRCSync, {2, 2});
    f.sim.scriptCounter(s, 4, cratesim::CRCTx, {3, 3});
    f.sim.scriptCounter(s, 4, cratesim::CRCRx, {4, 9});
    // Trunk 5 is not used: whatever it reports is never looked at.
    f.sim.scriptCounter(s, 5, cratesim::Sync, {1, L, 3});
    f.sim.setRunningTime(s, 1, 10000);

    const int net = f.addNet(QStringLiteral("Сеть"));
    TKraitRow k = krait("100001", "127.0.0.2", f.sim.udpPort(0));
    k.used = {true, true, true, true, false};
    k.err = {true, false, false, false, true};
    k.crc4en = {false, false, true, true, false};
    k.crc4err = {false, false, true, true, false};
    const int key = f.addKrait(net, k);
    std::unique_ptr<UdpFlood> junk;
    if (flood)
        junk = std::make_unique<UdpFlood>(QHostAddress(QStringLiteral("127.0.0.2")), s);
    f.startThread(serial, serial ? f.sim.ptyPath(0) : QString());

    // Five scripted polls, then a few more with unchanged values.
    QTRY_VERIFY_WITH_TIMEOUT(f.thread->pollCount >= 8, 15000);
    f.setMonitoring(false);
    QTest::qWait(300);
    if (junk) {
        QVERIFY2(junk->sent() > 500, qPrintable(QString::number(junk->sent())));
        junk.reset();
    }
    if (!serial)
        QCOMPARE(f.sim.requestCount(s, crateproto::Command::State), int(f.thread->pollCount.load()));

    const QStringList expected = {
        "1:3,3,3,3,3,3:0,0,0,0,0,0",
        "2:3,3,3,3,3,3:0,0,0,0,0,0",
        "3:3,3,3,3,3,3:0,0,0,0,0,0",
        "4:3,3,3,3,3,3:0,0,0,0,0,0",
        // poll 2
        "3:-1,-1,-1,1,1,1:0,0,0,65535,65535,65535",
        "4:-1,-1,-1,-1,-1,0:0,0,0,2,3,9",
        // poll 3
        "1:0,-1,-1,-1,-1,-1:7,0,0,0,0,0",
        "3:-1,-1,-1,2,2,2:0,0,0,0,0,0",
        // poll 4
        "1:1,-1,-1,-1,-1,-1:65535,0,0,0,0,0",
        // poll 5: only a restore
        "1:2,-1,-1,-1,-1,-1:0,0,0,0,0,0",
    };
    QCOMPARE(f.journal(key), expected);
    QCOMPARE(f.alerts.load(), 3);   // polls 2, 3 and 4; a restore alone raises none
    QCOMPARE(f.scalar("select state from monitordata where krait=?", {key}).toInt(), 1);
    QVERIFY(!f.scalar("select opmodestart from monitordata where krait=?", {key}).toString().isEmpty());
    QCOMPARE(f.scalar("select lastsync2 from monitordata where krait=?", {key}).toInt(), 7);
    QCOMPARE(f.scalar("select lasttick1 from monitordata where krait=?", {key}).toInt(), 10000);
    QCOMPARE(f.scalar("select lastsync5 from monitordata where krait=?", {key}).toInt(), -1);
}

void TstDeviceLink::silentCrateOneRowPerOutage()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    QString err = f.startSim(scenario("127.0.0.2", false, {"100001", "100002"}));
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const int net = f.addNet(QStringLiteral("Сеть"));
    const int port = f.sim.udpPort(0);
    const int k1 = f.addKrait(net, krait("100001", "127.0.0.2", port));
    const int k2 = f.addKrait(net, krait("100002", "127.0.0.5", port));
    f.startThread(false);
    QTRY_VERIFY_WITH_TIMEOUT(f.sim.requestCount("100002", crateproto::Command::State) >= 1, 10000);

    QVERIFY(f.sim.command("silent 100002 on").startsWith("ok"));
    const int before = f.alerts;
    const qint64 polls = f.thread->pollCount;
    QTRY_VERIFY_WITH_TIMEOUT(f.thread->pollCount >= polls + 8, 15000);   // several silent polls of 100002
    auto noAnswerRows = [&](int key) {
        return f
            .scalar("select count(*) from journal where krait=? and syncevent=6 and crcrxevent=6"
                    " and trakt is null",
                    {key})
            .toInt();
    };
    QCOMPARE(noAnswerRows(k2), 1);
    QCOMPARE(f.alerts - before, 1);
    QCOMPARE(noAnswerRows(k1), 0);

    // An answered poll ends the outage; the next silence is a new one.
    QVERIFY(f.sim.command("silent 100002 off").startsWith("ok"));
    const int answered = f.sim.requestCount("100002", crateproto::Command::State);
    QTRY_VERIFY_WITH_TIMEOUT(f.sim.requestCount("100002", crateproto::Command::State) >= answered + 2, 10000);
    QVERIFY(f.sim.command("silent 100002 on").startsWith("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(noAnswerRows(k2), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(f.alerts - before, 2, 2000);   // the alert follows the row
}

void TstDeviceLink::currentStatesWithReset()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    const int key = oneCrateOverUdp(f);
    QVERIFY(key > 0);
    f.sim.setCounter("100001", 3, cratesim::CSync, 42);
    f.sim.setRunningTime("100001", 3, 3725);
    QVERIFY(f.sim.command("syncsource 100001 9").startsWith("ok"));
    f.setMonitoring(false);
    f.startThread(false);
    QTRY_COMPARE_WITH_TIMEOUT(f.splashClosed, 1, 10000);

    f.postStates("100001", {1, 3});
    QTRY_VERIFY_WITH_TIMEOUT(f.stateUpdates >= 1, 5000);
    QCOMPARE(f.states.rows.size(), 2);
    QCOMPARE(f.states.rows[1].trunk, 3);
    QCOMPARE(f.states.rows[1].csync, 42);
    QCOMPARE(f.states.rows[1].seconds / 10, 372u);   // the crate's clock may tick meanwhile
    QCOMPARE(f.states.sourceName, QStringLiteral("внутренний генератор"));

    f.postStates("100001", {1, 3}, "11111");   // "Общий сброс"
    QTRY_COMPARE_WITH_TIMEOUT(f.sim.log("100001").resets.size(), 1, 5000);
    QCOMPARE(f.sim.log("100001").resets[0].mask, QByteArray("11111"));
    QTRY_COMPARE_WITH_TIMEOUT(f.journal(key).size(), 5, 5000);
    QStringList expected;
    for (int n = 1; n <= 5; ++n)
        expected << QStringLiteral("%1:5,5,5,5,5,5:0,0,0,0,0,0").arg(n);
    QCOMPARE(f.journal(key), expected);

    f.postStates("100001", {1, 3}, "01000");   // "Сброс" of one row
    QTRY_COMPARE_WITH_TIMEOUT(f.sim.log("100001").resets.size(), 2, 5000);
    QCOMPARE(f.sim.log("100001").resets[1].mask, QByteArray("01000"));
    QTRY_COMPARE_WITH_TIMEOUT(f.journal(key).size(), 6, 5000);
    QCOMPARE(f.journal(key).last(), QStringLiteral("2:5,5,5,5,5,5:0,0,0,0,0,0"));
    QCOMPARE(f.mode(), int(devicelink::Rq::CurrentStates));
    // Each reset is carried out once, however long the polling goes on.
    const int polls = f.sim.requestCount("100001", crateproto::Command::State);
    QTRY_VERIFY_WITH_TIMEOUT(f.sim.requestCount("100001", crateproto::Command::State) >= polls + 3, 5000);
    QCOMPARE(f.sim.log("100001").resets.size(), 2);

    // Three unanswered polls in a row hide the values; a good reply shows them again.
    const int hides = f.stateHides;
    QVERIFY(f.sim.command("silent 100001 on").startsWith("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(f.stateHides > hides, 10000);
    QVERIFY(f.sim.command("silent 100001 off").startsWith("ok"));
    const int updates = f.stateUpdates;
    QTRY_VERIFY_WITH_TIMEOUT(f.stateUpdates > updates, 5000);
}

void TstDeviceLink::keepRequestDuringCurrentStates()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    QVERIFY(oneCrateOverUdp(f) > 0);
    f.setMonitoring(false);
    std::atomic<int> runs{0};
    std::atomic<int> modeSeen{-1};
    f.startThread(false);
    f.thread->setHandler(devicelink::Rq::LoopQuery, [&](TCOMThread &t, const devicelink::Request &r) {
        ++runs;
        modeSeen = int(t.currentMode());
        t.SendPacket(r.targetSerial, crateproto::Command::Loop);
    });
    QTRY_COMPARE_WITH_TIMEOUT(f.splashClosed, 1, 10000);
    f.postStates("100001", {1});
    QTRY_VERIFY_WITH_TIMEOUT(f.stateUpdates >= 1, 5000);

    // The loopback query returns to the polling running when it was posted.
    f.thread->RequestMode(devicelink::Request::of(devicelink::Rq::LoopQuery, "100001"), true);
    QTRY_COMPARE_WITH_TIMEOUT(runs.load(), 1, 5000);
    const int polls = f.sim.requestCount("100001", crateproto::Command::State);
    QTRY_VERIFY_WITH_TIMEOUT(f.sim.requestCount("100001", crateproto::Command::State) >= polls + 3,
                             5000);   // request 4 resumed
    QCOMPARE(runs.load(), 1);
    QCOMPARE(modeSeen.load(), int(devicelink::Rq::LoopQuery));
    QCOMPARE(f.sim.requestCount("100001", crateproto::Command::Loop), 1);
    QCOMPARE(f.mode(), int(devicelink::Rq::CurrentStates));
}

void TstDeviceLink::oneShotRequestsWaitTheirTurn()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    QVERIFY(oneCrateOverUdp(f) > 0);
    f.setMonitoring(false);
    QMutex lock;
    QStringList ran;
    auto slow = [&](TCOMThread &t, const devicelink::Request &r) {
        {
            QMutexLocker l(&lock);
            ran << QStringLiteral("%1 %2").arg(int(r.code)).arg(QString::fromLatin1(r.data));
        }
        t.SendPacket(r.targetSerial, crateproto::Command::Keys,
                     r.data);   // a real exchange while the others are posted
        QThread::msleep(150);
    };
    f.startThread(false);
    for (devicelink::Rq code : {devicelink::Rq::KitTest1, devicelink::Rq::KitTest2, devicelink::Rq::Ethernet})
        f.thread->setHandler(code, slow);
    QTRY_COMPARE_WITH_TIMEOUT(f.splashClosed, 1, 10000);

    // Posted back to back while the first one runs: none is lost, each runs once, in order.
    auto post = [&](devicelink::Rq code, const char *data) {
        devicelink::Request r = devicelink::Request::of(code, "100001");
        r.data = data;
        f.thread->RequestMode(r);
    };
    post(devicelink::Rq::KitTest1, "a");
    QTRY_COMPARE_WITH_TIMEOUT(f.mode(), int(devicelink::Rq::KitTest1), 2000);
    post(devicelink::Rq::KitTest2, "b");
    post(devicelink::Rq::Ethernet, "c");
    post(devicelink::Rq::KitTest1, "d");
    auto ranCount = [&] {
        QMutexLocker l(&lock);
        return ran.size();
    };
    QTRY_COMPARE_WITH_TIMEOUT(ranCount(), 4, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(f.mode(), 0, 5000);
    QTest::qWait(300);
    QMutexLocker l(&lock);
    QCOMPARE(ran, QStringList({"15 a", "16 b", "18 c", "15 d"}));
}

void TstDeviceLink::resetsBelongToTheirCrate()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    QVERIFY(twoCratesOverUdp(f) > 0);
    f.setMonitoring(false);
    f.startThread(false);
    QTRY_COMPARE_WITH_TIMEOUT(f.splashClosed, 1, 10000);

    // "Сброс" pressed for the first crate, then the window moves to the second one at
    // once: the reset still goes to the first, and the second is never reset.
    f.postStates("100001", {1}, "10000");
    f.postStates("100002", {1});
    QTRY_COMPARE_WITH_TIMEOUT(f.sim.log("100001").resets.size(), 1, 5000);
    const int polls = f.sim.requestCount("100002", crateproto::Command::State);
    QTRY_VERIFY_WITH_TIMEOUT(f.sim.requestCount("100002", crateproto::Command::State) >= polls + 3, 5000);
    QCOMPARE(f.sim.log("100002").resets.size(), 0);
    QCOMPARE(f.sim.log("100001").resets[0].mask, QByteArray("10000"));

    // Two quick clicks on the second crate's row: two resets, no more.
    f.postStates("100002", {1}, "00100");
    f.postStates("100002", {1}, "00100");
    QTRY_COMPARE_WITH_TIMEOUT(f.sim.log("100002").resets.size(), 2, 5000);
    const int later = f.sim.requestCount("100002", crateproto::Command::State);
    QTRY_VERIFY_WITH_TIMEOUT(f.sim.requestCount("100002", crateproto::Command::State) >= later + 3, 5000);
    QCOMPARE(f.sim.log("100002").resets.size(), 2);
    QCOMPARE(f.sim.log("100001").resets.size(), 1);
}

void TstDeviceLink::failingMessagesNeverBlock()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    f.setMonitoring(false);
    common::msg::setResponder({});   // real boxes this time
    std::atomic<int> failures{0};
    std::atomic<int> afterwards{0};
    f.startThread(false);
    f.thread->setHandler(devicelink::Rq::KitTest1, [&](TCOMThread &t, const devicelink::Request &) {
        t.setThen(TCOMThread::Then::Stay);   // run again until it stops failing
        if (failures < 20) {
            ++failures;
            throw devicelink::LinkAbort{QStringLiteral("Сбой %1").arg(failures.load())};
        }
        ++afterwards;
        t.setThen(TCOMThread::Then::Idle);
    });
    QTRY_COMPARE_WITH_TIMEOUT(f.splashClosed, 1, 10000);   // "no network" box is open now
    const int open = common::msg::openPostedCount();
    QVERIFY(f.thread->RequestMode(devicelink::Request::of(devicelink::Rq::KitTest1, "100001")));
    // The worker gets through all twenty failures while every box stays open.
    QTRY_COMPARE_WITH_TIMEOUT(afterwards.load(), 1, 5000);
    // The boxes open on this thread as their posts arrive, possibly after the worker is done.
    QTRY_COMPARE_WITH_TIMEOUT(common::msg::openPostedCount(), open + 20, 5000);
    auto failureBoxes = [] {
        QList<QMessageBox *> boxes;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible() && b->text().startsWith("Сбой"))
                boxes << b;
        return boxes;
    };
    QTRY_COMPARE_WITH_TIMEOUT(failureBoxes().size(), 20, 5000);
    QCOMPARE(failureBoxes()[0]->windowTitle(), QStringLiteral("Ошибка"));
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *b = qobject_cast<QMessageBox *>(w))
            b->close();
    QTRY_COMPARE_WITH_TIMEOUT(common::msg::openPostedCount(), 0, 5000);
}

void TstDeviceLink::stopDuringExchange()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    QVERIFY(oneCrateOverUdp(f) > 0);
    f.setSetting("SendPacket", "RemoteTimeout", 5000);
    f.setSetting("SendPacket", "LocalTimeout", 5000);
    f.startThread(false);
    QTRY_VERIFY_WITH_TIMEOUT(f.thread->pollCount >= 1, 10000);
    QVERIFY(f.sim.command("silent 100001 on").startsWith("ok"));
    const int asked = f.sim.requestCount("100001", crateproto::Command::State);
    QTRY_VERIFY_WITH_TIMEOUT(f.sim.requestCount("100001", crateproto::Command::State) > asked,
                             10000);   // a poll now waits 5 s
    QElapsedTimer t;
    t.start();
    QVERIFY(f.thread->stopAndWait(5000));
    QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(f.thread->isFinished());
    // A stop is silent: no box about the abandoned exchange.
    for (const TLinkFixture::Box &b : f.boxes())
        QVERIFY2(b.caption != QStringLiteral("Ошибка"), qPrintable(b.text));
}

void TstDeviceLink::unknownCodeLeavesWorkerIdle()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    QVERIFY(oneCrateOverUdp(f) > 0);
    f.startThread(false);
    QTRY_VERIFY_WITH_TIMEOUT(f.thread->pollCount >= 1, 10000);
    f.thread->RequestMode(devicelink::Rq(2));
    QTest::qWait(100);
    const int asked = f.sim.log("100001").requests.size();
    QTest::qWait(500);
    QCOMPARE(f.sim.log("100001").requests.size(), asked);   // no monitoring, nothing sent
    QCOMPARE(f.mode(), 2);
    f.thread->RequestMode(devicelink::Rq::Idle);
    QTRY_VERIFY_WITH_TIMEOUT(f.sim.log("100001").requests.size() > asked, 5000);
}

void TstDeviceLink::settingsTransfer()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    const int key = twoCratesOverUdp(f);
    QVERIFY(key > 0);
    f.setMonitoring(false);
    f.startThread(false);
    QStringList enabling, finished;
    QObject context;   // the recorders go with this function's locals
    int progressMax = -1;
    QList<int> positions;
    connect(f.thread.get(), &TCOMThread::transferEnabled, &context, [&](devicelink::TransferKind kind, bool on) {
        enabling << QStringLiteral("%1:%2").arg(int(kind)).arg(on);
    });
    connect(f.thread.get(), &TCOMThread::transferProgress, &context,
            [&](devicelink::TransferKind, const devicelink::Progress &p) {
                if (p.maximum > 0)
                    progressMax = p.maximum;
                positions << p.position;
            });
    connect(f.thread.get(), &TCOMThread::transferFinished, &context,
            [&](devicelink::TransferKind kind, devicelink::TransferOutcome outcome) {
                finished << QStringLiteral("%1:%2").arg(int(kind)).arg(outcome == devicelink::TransferOutcome::Done);
            });
    QTRY_COMPARE_WITH_TIMEOUT(f.splashClosed, 1, 10000);
    f.clearBoxes();

    // A settings image of 1024 bytes for the second crate, as the settings editor posts it.
    QByteArray image(1024, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 + 1);
    f.thread->RequestMode(devicelink::Request::transfer("100002", devicelink::TransferKind::Settings, 0, image));
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes().size(), 1, 10000);
    QCOMPARE(f.boxes()[0].text, QStringLiteral("Данные записаны."));
    QTRY_COMPARE_WITH_TIMEOUT(f.mode(), 0, 2000);
    QCOMPARE(f.sim.settingsImage("100002"), image);
    QCOMPARE(f.scalar("select preferencesstate from kraits where krait=?", {key}).toInt(), 1);
    // The signals are queued; the box is recorded on the worker's thread at once.
    QTRY_COMPARE_WITH_TIMEOUT(enabling, QStringList({"1:0", "1:1"}), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(finished, QStringList({"1:1"}), 2000);
    QCOMPARE(progressMax, 7);   // eight blocks
    QVERIFY(positions.contains(8));
    QCOMPARE(positions.last(), 0);   // back to 0 when it ends
}

void TstDeviceLink::journalCleanUps()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    const int key = oneCrateOverUdp(f);
    QVERIFY(key > 0);
    auto row = [&](int trakt, int event) {
        QSqlQuery q(f.db());
        q.prepare("insert into journal (eventdate,krait,trakt,syncevent,ssyncevent,csyncevent,crcsyncevent,"
                  "crctxevent,crcrxevent,visible) values (46000,?,?,?,-1,-1,-1,-1,-1,1)");
        q.addBindValue(key);
        q.addBindValue(trakt);
        q.addBindValue(event);
        QVERIFY(q.exec());
    };
    row(1, 3);
    row(1, 0);
    row(1, 5);   // newest start of counting of trunk 1
    row(1, 1);
    row(2, 3);   // the only one of trunk 2
    row(2, 0);
    f.setMonitoring(false);
    f.startThread(false);
    QTRY_COMPARE_WITH_TIMEOUT(f.splashClosed, 1, 10000);

    f.thread->RequestMode(devicelink::Rq::HideJournal);   // alerts window "Очистить"
    QTRY_COMPARE_WITH_TIMEOUT(f.scalar("select count(*) from journal where visible<>0").toInt(), 0, 5000);
    QCOMPARE(f.scalar("select count(*) from journal").toInt(), 6);

    f.thread->RequestMode(devicelink::Rq::ClearJournal);   // "Очистить журнал статистики"
    QTRY_COMPARE_WITH_TIMEOUT(f.journal(key).size(), 2, 5000);
    QCOMPARE(f.journal(key)[0].section(':', 0, 1), QStringLiteral("1:5,-1,-1,-1,-1,-1"));
    QCOMPARE(f.journal(key)[1].section(':', 0, 1), QStringLiteral("2:3,-1,-1,-1,-1,-1"));
    QTRY_COMPARE_WITH_TIMEOUT(f.mode(), 0, 2000);
}

void TstDeviceLink::factoryNumber()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    QString err = f.startSim(scenario("127.0.0.2", true, {"100001"}));
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const int net = f.addNet(QStringLiteral("Сеть"));
    f.addKrait(net, krait("100001"));
    f.setMonitoring(false);
    f.startThread(true, f.sim.ptyPath(0));
    QTRY_COMPARE_WITH_TIMEOUT(f.splashClosed, 1, 10000);
    f.clearBoxes();
    f.thread->RequestMode(devicelink::Request::of(devicelink::Rq::WriteSerial, "123456"));
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes().size(), 1, 5000);
    QCOMPARE(f.boxes()[0].text, QStringLiteral("Заводской номер записан."));
    QCOMPARE(f.boxes()[0].caption, QStringLiteral("Готово"));
    QCOMPARE(f.sim.log("123456").factoryNumbers, QList<QByteArray>({"123456"}));

    // A number the crate refuses.
    f.clearBoxes();
    f.thread->RequestMode(devicelink::Request::of(devicelink::Rq::WriteSerial, "12345X"));
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes().size(), 1, 5000);
    QCOMPARE(f.boxes()[0].text, QStringLiteral("Не удалось прописать."));
    QCOMPARE(f.boxes()[0].caption, QStringLiteral("Ошибка"));
}

void TstDeviceLink::requestsWithoutLine_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("thenMode");
    QTest::newRow("hide journal") << int(devicelink::Rq::HideJournal) << 0;
    QTest::newRow("clear journal") << int(devicelink::Rq::ClearJournal) << 0;
    QTest::newRow("current states") << int(devicelink::Rq::CurrentStates) << 0;
    QTest::newRow("send file") << int(devicelink::Rq::SendFile) << 0;
    QTest::newRow("factory number") << int(devicelink::Rq::WriteSerial) << 0;
}

void TstDeviceLink::requestsWithoutLine()
{
    QFETCH(int, code);
    QFETCH(int, thenMode);
    TLinkFixture f;
    QVERIFY(f.ok());
    f.setMonitoring(false);
    f.startThread(true, f.folder() + "/absent");
    QTRY_COMPARE_WITH_TIMEOUT(f.splashClosed, 1, 10000);
    QVERIFY(!f.thread->lineOpen());
    QSqlQuery(f.db()).exec("insert into journal (krait, trakt, syncevent, visible) values (1, 1, 0, 1)");
    f.clearBoxes();
    // A crate that exists: the line is what is missing.
    QVERIFY(f.thread->RequestMode(devicelink::Request::of(devicelink::Rq(code), "100001")));
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes().size(), 1, 5000);
    QCOMPARE(f.boxes()[0].text, QStringLiteral("Не открыт канал управления!"));
    QCOMPARE(f.boxes()[0].caption, QStringLiteral("Не работает"));
    QCOMPARE(f.boxes()[0].icon, common::msg::Icon::Error);
    QTRY_COMPARE_WITH_TIMEOUT(f.mode(), thenMode, 2000);
    QTest::qWait(100);
    QCOMPARE(f.boxes().size(), 1);   // reported once, not at every turn
    QCOMPARE(f.scalar("select count(*) from journal where visible<>0").toInt(), 1);
}

// A state reply with fewer data bytes than the five trunk records is a failed poll: no
// counters are read from the missing bytes and the outage is journalled once.
void TstDeviceLink::shortStateReply_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("85 bytes") << 85 << true;
    QTest::newRow("84 bytes") << 84 << false;
    QTest::newRow("17 bytes") << 17 << false;
    QTest::newRow("no data") << 0 << false;
}

void TstDeviceLink::shortStateReply()
{
    QFETCH(int, bytes);
    QFETCH(bool, accepted);
    TLinkFixture f;
    QVERIFY(f.ok());
    ShortStatePeer peer(bytes);
    QVERIFY(!peer.path().isEmpty());
    const int net = f.addNet(QStringLiteral("Сеть"));
    TKraitRow k = krait("100001");
    k.err = {true, true, true, true, true};
    k.crc4en = k.crc4err = {true, true, true, true, true};
    const int key = f.addKrait(net, k);
    f.startThread(true, peer.path());
    QTRY_VERIFY_WITH_TIMEOUT(f.thread->pollCount >= 3, 10000);
    f.setMonitoring(false);
    QTest::qWait(300);
    QVERIFY(peer.stateRequests() >= 3);
    const QStringList rows = f.journal(key);
    if (accepted) {
        QCOMPARE(rows.size(), 5);   // the start rows, then no event from a steady crate
        for (const QString &r : rows)
            QVERIFY2(r.endsWith(":3,3,3,3,3,3:0,0,0,0,0,0"), qPrintable(r));
        QCOMPARE(f.scalar("select state from monitordata where krait=?", {key}).toInt(), 1);
    } else {
        QCOMPARE(rows, QStringList{"-:6,6,6,6,6,6:0,0,0,0,0,0"});
        QCOMPARE(f.scalar("select state from monitordata where krait=?", {key}).toInt(), 0);
        QCOMPARE(f.alerts.load(), 1);
    }
}

// Monitoring/PassCount 0 or less: no state request goes out and no outage is journalled.
void TstDeviceLink::passCountZeroSendsNothing_data()
{
    QTest::addColumn<int>("passes");
    QTest::newRow("0") << 0;
    QTest::newRow("-2") << -2;
}

void TstDeviceLink::passCountZeroSendsNothing()
{
    QFETCH(int, passes);
    TLinkFixture f;
    QVERIFY(f.ok());
    f.setSetting("Monitoring", "PassCount", passes);
    const int key = oneCrateOverUdp(f);
    QVERIFY(key > 0);
    f.startThread(false);
    QTRY_COMPARE_WITH_TIMEOUT(f.networksShown, 1, 5000);
    QTest::qWait(1500);
    QCOMPARE(f.sim.requestCount("100001", crateproto::Command::State), 0);
    QCOMPARE(f.thread->pollCount.load(), 0);
    QCOMPARE(f.scalar("select count(*) from journal").toInt(), 0);
    QCOMPARE(f.alerts.load(), 0);
    QVERIFY(f.boxes().isEmpty());
}

// Each watched counter lands in its own journal column: frame, multiframe and
// control-channel synchronisation, CRC-4 synchronisation, transmit and receive errors.
void TstDeviceLink::journalColumns_data()
{
    QTest::addColumn<int>("counter");
    QTest::addColumn<QString>("row");
    QTest::newRow("frame sync") << int(cratesim::Sync) << "1:0,-1,-1,-1,-1,-1:8,0,0,0,0,0";
    QTest::newRow("multiframe") << int(cratesim::SSync) << "1:-1,0,-1,-1,-1,-1:0,8,0,0,0,0";
    QTest::newRow("control channel") << int(cratesim::CSync) << "1:-1,-1,0,-1,-1,-1:0,0,8,0,0,0";
    QTest::newRow("CRC-4 sync") << int(cratesim::CRCSync) << "1:-1,-1,-1,0,-1,-1:0,0,0,8,0,0";
    QTest::newRow("CRC-4 transmit") << int(cratesim::CRCTx) << "1:-1,-1,-1,-1,0,-1:0,0,0,0,8,0";
    QTest::newRow("CRC-4 receive") << int(cratesim::CRCRx) << "1:-1,-1,-1,-1,-1,0:0,0,0,0,0,8";
}

void TstDeviceLink::journalColumns()
{
    QFETCH(int, counter);
    QFETCH(QString, row);
    TLinkFixture f;
    QVERIFY(f.ok());
    QString err = f.startSim(scenario("127.0.0.2", false, {"100001"}));
    QVERIFY2(err.isEmpty(), qPrintable(err));
    f.sim.scriptCounter("100001", 1, cratesim::Counter(counter), {3, 8});
    const int net = f.addNet(QStringLiteral("Сеть"));
    TKraitRow k = krait("100001", "127.0.0.2", f.sim.udpPort(0));
    k.used = {true, false, false, false, false};
    k.err = k.serr = k.cerr = k.crc4en = k.crc4err = {true, false, false, false, false};
    const int key = f.addKrait(net, k);
    f.startThread(false);
    QTRY_VERIFY_WITH_TIMEOUT(f.thread->pollCount >= 4, 10000);
    f.setMonitoring(false);
    QTest::qWait(200);
    QCOMPARE(f.journal(key), QStringList({"1:3,3,3,3,3,3:0,0,0,0,0,0", row}));
}

// The settings as shipped: three monitoring passes, each a SendPacket of three passes,
// 300 ms for the crate at its network's address and 1000 ms for those behind it.
void TstDeviceLink::monitoringAsShipped()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    f.setSetting("SendPacket", "PassCount", 3);
    f.setSetting("SendPacket", "LocalTimeout", 300);
    f.setSetting("SendPacket", "RemoteTimeout", 1000);
    f.setSetting("Monitoring", "PassCount", 3);
    QString err = f.startSim(scenario("127.0.0.2", false, {"100001", "100002", "100003"}));
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const int net = f.addNet(QStringLiteral("A"));
    const int port = f.sim.udpPort(0);
    const int local = f.addKrait(net, krait("100001", "127.0.0.2", port));
    const int remote = f.addKrait(net, krait("100002", "127.0.0.7", port));
    const int silent = f.addKrait(net, krait("100003", "127.0.0.8", port));
    // Replies in time only under the shipped time-outs (the fixture's are 150 ms).
    QVERIFY(f.sim.command("delay 100001 250").startsWith("ok"));
    QVERIFY(f.sim.command("delay 100002 600").startsWith("ok"));
    QVERIFY(f.sim.command("silent 100003 on").startsWith("ok"));
    f.startThread(false);
    auto noAnswerRows = [&](int key) {
        return f.scalar("select count(*) from journal where krait=? and syncevent=6", {key}).toInt();
    };
    // The silent crate: three monitoring passes of three exchanges, then one row.
    QTRY_COMPARE_WITH_TIMEOUT(noAnswerRows(silent), 1, 30000);
    QCOMPARE(f.sim.requestCount("100003", crateproto::Command::State), 9);
    QTRY_VERIFY_WITH_TIMEOUT(f.sim.requestCount("100002", crateproto::Command::State) >= 2, 10000);
    QCOMPARE(noAnswerRows(local), 0);
    QCOMPARE(noAnswerRows(remote), 0);
    // Both answered: their start rows for each trunk and nothing else.
    QCOMPARE(f.journal(local).size(), 5);
    QCOMPARE(f.journal(remote).size(), 5);
    QVERIFY(!f.scalar("select ip from nets where net=?", {net}).toString().isEmpty());
    QCOMPARE(f.tray, devicelink::TraySet::Normal);
}

// Ethernet networks that did not answer at the opening, or stop answering, are probed
// again every ReprobeSeconds; their crates cost the others no time-outs meanwhile and the
// icon shows a fault until every network with crate addresses answers.
void TstDeviceLink::unreachableNetworksReprobed()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    f.setSetting("Monitoring", "ReprobeSeconds", 1);
    const QByteArray sc = "{\"seed\":3,\"networks\":["
                          "{\"name\":\"A\",\"address\":\"127.0.0.2\",\"port\":0,\"crates\":[{\"serial\":\"100001\"}]},"
                          "{\"name\":\"B\",\"address\":\"127.0.0.3\",\"port\":0,\"crates\":[{\"serial\":\"200001\"},"
                          "{\"serial\":\"200002\"}]}]}";
    QString err = f.startSim(sc);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const int n1 = f.addNet(QStringLiteral("A"));
    const int n2 = f.addNet(QStringLiteral("B"));
    f.addKrait(n1, krait("100001", "127.0.0.2", f.sim.udpPort(0)));
    f.addKrait(n2, krait("200001", "127.0.0.3", f.sim.udpPort(1)));
    f.addKrait(n2, krait("200002", "", f.sim.udpPort(1)));
    f.addKrait(f.addNet(QStringLiteral("Без адресов")), krait("300001"));   // never counts as unreachable
    QVERIFY(f.sim.command("silent 200001 on").startsWith("ok"));
    f.startThread(false);
    QTRY_COMPARE_WITH_TIMEOUT(f.splashClosed, 1, 10000);
    QCOMPARE(f.networks, QStringList{QStringLiteral("A")});
    QCOMPARE(f.tray, devicelink::TraySet::Fault);

    // The ring runs over network A alone; B is only probed, about once a second.
    QElapsedTimer t;
    t.start();
    const int before = f.sim.requestCount("100001", crateproto::Command::State);
    QTRY_VERIFY_WITH_TIMEOUT(f.sim.requestCount("100001", crateproto::Command::State) >= before + 20, 10000);
    const qint64 ms = t.elapsed();
    QCOMPARE(f.sim.requestCount("200001", crateproto::Command::State), 0);
    QCOMPARE(f.sim.requestCount("200002", crateproto::Command::State), 0);
    const int probes = f.sim.requestCount("200001", crateproto::Command::Identify);
    QVERIFY2(probes >= 2 && probes <= 2 + ms / 1000 * 2, qPrintable(QString::number(probes)));
    QCOMPARE(f.tray, devicelink::TraySet::Fault);

    // The router comes up: B is found and watched, the icon is normal.
    QVERIFY(f.sim.command("silent 200001 off").startsWith("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(f.sim.requestCount("200002", crateproto::Command::State) >= 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(f.tray, devicelink::TraySet::Normal, 2000);
    QVERIFY(!f.scalar("select ip from nets where net=?", {n2}).toString().isEmpty());

    // It stops answering: one outage row, the network leaves the ring, the icon shows it.
    QVERIFY(f.sim.command("silent 200001 on").startsWith("ok"));
    QVERIFY(f.sim.command("silent 200002 on").startsWith("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(f.tray, devicelink::TraySet::Fault, 10000);
    QCOMPARE(f.scalar("select ip from nets where net=?", {n2}).toString(), QString());
    const int b1 = f.sim.requestCount("200001", crateproto::Command::State),
              b2 = f.sim.requestCount("200002", crateproto::Command::State);
    const int a = f.sim.requestCount("100001", crateproto::Command::State);
    QTRY_VERIFY_WITH_TIMEOUT(f.sim.requestCount("100001", crateproto::Command::State) >= a + 20, 10000);
    QCOMPARE(f.sim.requestCount("200001", crateproto::Command::State), b1);
    QCOMPARE(f.sim.requestCount("200002", crateproto::Command::State), b2);
    QCOMPARE(f.scalar("select count(*) from journal where syncevent=6 and krait in"
                      " (select krait from kraits where net=?)",
                      {n2})
                 .toInt(),
             1);

    // And back again.
    QVERIFY(f.sim.command("silent 200001 off").startsWith("ok"));
    QVERIFY(f.sim.command("silent 200002 off").startsWith("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(f.tray, devicelink::TraySet::Normal, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(f.sim.requestCount("200002", crateproto::Command::State) > b2, 10000);
}

// The disk under the database fills up while the worker monitors: one message, a try
// every few seconds instead of a storm, and the monitoring goes on by itself once there
// is room again. The database lives on a small tmpfs of its own.
void TstDeviceLink::fullDiskOneMessageThenResumes()
{
    if (::geteuid() != 0)
        QSKIP("needs root to mount a tmpfs");
    QTemporaryDir parent;
    const QString disk = parent.filePath("disk");
    QVERIFY(QDir().mkpath(disk));
    // Room for the WAL up to its automatic checkpoint (1000 pages, 4 MB) once the filler
    // is gone: on a smaller disk the journal fills it again, and that is a new full disk.
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=16m", "tmpfs", disk}) != 0)
        QSKIP("cannot mount a tmpfs here");
    auto f = std::make_unique<TLinkFixture>(disk);
    auto unmount = qScopeGuard([&] {
        f.reset();   // the database closed first
        QProcess::execute("umount", {"-l", disk});
    });
    QVERIFY(f->ok());
    QString err = f->startSim(scenario("127.0.0.2", false, {"100001"}));
    QVERIFY2(err.isEmpty(), qPrintable(err));
    // Every poll writes a journal row: the frame errors of trunk 1 grow each time.
    f->sim.growCounter("100001", 1, cratesim::Sync, 1);
    const int net = f->addNet(QStringLiteral("Сеть"));
    TKraitRow k = krait("100001", "127.0.0.2", f->sim.udpPort(0));
    k.used = {true, false, false, false, false};
    k.err = {true, false, false, false, false};
    const int key = f->addKrait(net, k);
    f->startThread(false);
    auto rows = [&] { return f->scalar("select count(*) from journal where krait=?", {key}).toInt(); };
    QTRY_VERIFY_WITH_TIMEOUT(rows() >= 3, 10000);

    // Fill the disk.
    const QString filler = disk + "/filler";
    {
        QFile fill(filler);
        QVERIFY(fill.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'x');
        while (fill.write(block) == block.size() && fill.flush()) {
        }
    }
    const QString full = QStringLiteral("database or disk is full");
    auto fullBoxes = [&] {
        int n = 0;
        for (const QString &t : f->boxTexts())
            n += t.contains(full);
        return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(fullBoxes(), 1, 10000);
    const qint64 pollsAtFirst = f->thread->pollCount;
    QTest::qWait(7000);
    QCOMPARE(fullBoxes(), 1);
    // A try every few seconds: a handful of polls in 7 s, not thousands.
    const qint64 tries = f->thread->pollCount - pollsAtFirst;
    QVERIFY2(tries <= 4, qPrintable(QString::number(tries)));

    // Room again: the monitoring goes on without being told, and says nothing more.
    QVERIFY(QFile::remove(filler));
    const int before = rows();
    QTRY_VERIFY_WITH_TIMEOUT(rows() >= before + 3, 15000);
    QCOMPARE(fullBoxes(), 1);
    QCOMPARE(f->boxes().size(), 1);
}

QTEST_MAIN(TstDeviceLink)
#include "tst_devicelink.moc"
