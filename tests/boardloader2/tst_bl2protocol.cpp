// The version 2 loader protocol: reading the board's output, cutting images into file
// packets, the serial line, and file transfers against the simulated board.
#include "bl2testutil.h"
#include "boardlink.h"
#include "boardsim.h"

#include <QTcpSocket>
#include <QtTest>
#include <memory>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

using namespace bl2;

namespace {

// Reads the four bytes at `at` as a little-endian unsigned 32-bit value, so 01 02 00 00 gives
// 0x0201 = 513. The caller must leave at least four bytes from `at` to the end. The tests use it
// for a packet's leading offset and its trailing sums.
quint32 le(const QByteArray &a, qsizetype at)
{
    return quint32(uchar(a.at(at))) | quint32(uchar(a.at(at + 1))) << 8 | quint32(uchar(a.at(at + 2))) << 16
           | quint32(uchar(a.at(at + 3))) << 24;
}

// Puts the four-byte sequence that the link looks for before a token in front of the text. Rows
// built with it expect the text after it to come back as the token, not as console output.
QByteArray tok(const char *text)
{
    return QByteArray("\x14\x15\x16\x17", 4) + text;
}

// Builds a frame: five fixed bytes, a one-byte payload length, the 0x7E byte, then the payload.
// The length is one char, so a payload must stay under 256 bytes to be described correctly.
QByteArray frame(const QByteArray &payload)
{
    return QByteArray("\x01\x02\x03\x04\x05", 5) + char(payload.size()) + char(0x7E) + payload;
}

// A simulated board on free loopback ports that has agreed to a load and opened its
// file connection, with the link to it: where a file goes over TCP.
struct FileChannel
{
    // Collects what the link writes for the user; tcpFile compares its whole text with the
    // expected column.
    OutputMemo memo;
    std::unique_ptr<BoardLink> link;
    std::unique_ptr<boardsim::BoardThread> sim;   // stops before the link goes

    // Empty when the file connection is open, else what went wrong.
    QString open(boardsim::Board::Options o)
    {
        // The same port goes to the board as its loader port and to the link as its command port,
        // so the board's datagrams reach the link's socket. The UDP port gets a separate free
        // pair.
        const quint16 loaderPort = bl2test::freePortPair();
        o.loaderPort = loaderPort;
        o.udpPort = bl2test::freePortPair();
        // An empty console keeps the board from sending console text, so the memo only holds what
        // the transfer itself reports.
        o.console.clear();
        LinkSettings s;
        s.commandPort = loaderPort;
        // The link and its command socket are set up before the board thread starts, so the socket
        // is already bound when the board's first datagram arrives.
        link = std::make_unique<BoardLink>(&memo, s);
        if (!link->OpenCommandSocket())
            return QStringLiteral("no command socket");
        sim = std::make_unique<boardsim::BoardThread>(o);
        // The handshake runs in a fixed order: the board's greeting, the "LoadAsw" command, the
        // "LoadRdy" reply, then the TCP file connection. A step that fails returns text naming the
        // step, which the callers compare against an empty string.
        const QString hello = link->ReceiveUdp(100);
        if (hello != QLatin1String("Loa_Me"))
            return QStringLiteral("the board said \"%1\" instead of Loa_Me").arg(hello);
        link->SendCommand(QStringLiteral("LoadAsw"));
        const QString ready = link->ReceiveUdp(100);
        if (ready != QLatin1String("LoadRdy"))
            return QStringLiteral("the board said \"%1\" instead of LoadRdy").arg(ready);
        // Three is the argument given to ConnectFileChannel here; the open only succeeds once it
        // reports a connection.
        if (!link->ConnectFileChannel(3))
            return QStringLiteral("no file connection");
        return QString();
    }
};

// A bare pseudo-terminal: the test plays the board on the master side.
struct Pty
{
    // The master descriptor the test reads and writes as the board; -1 until the constructor opens
    // it.
    int master = -1;
    QString slave;
    Pty()
    {
        // posix_openpt, grantpt and unlockpt must run in this order before the slave path from
        // ptsname can be opened by the link. O_NOCTTY keeps the terminal from becoming the test
        // process's controlling terminal.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        slave = QString::fromLocal8Bit(ptsname(master));
        // The master is made non-blocking, so serialCommands' read returns at once with nothing
        // instead of stalling the QTRY polling loop.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() { ::close(master); }
    // Fails the current test if the write to the master returns an error.
    void write(const QByteArray &b) { QCOMPARE_GE(::write(master, b.constData(), size_t(b.size())), 0); }
};

}   // namespace

// Tests the link against three counterparts: raw UDP and serial bytes the test writes itself, a
// pseudo-terminal, and the simulated board over UDP, serial and TCP. Most tests bind fresh
// loopback ports, so rows do not share sockets.
class TestProtocol : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Points the program folder at the temporary directory, so common::programFile resolves
        // preparation files like "patch.mem" inside it.
        common::setProgramFolder(m_dir.path());
    }

    // Each row sends one datagram. The link must return the token it finds and show only the
    // console text in `shown`. A suppressed console still shows frame payloads.
    void receiveUdp_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("suppressed");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("shown");
        QTest::newRow("bare token") << tok("LoadMe") << false << "LoadMe"
                                    << "";
        QTest::newRow("console before token") << QByteArray("AB") + tok("LoadMe") << false << "LoadMe"
                                              << "AB";
        QTest::newRow("console before token, suppressed") << QByteArray("AB") + tok("LoadMe") << true << "LoadMe"
                                                          << "";
        // A frame's payload is shown even while the console is suppressed. No token is present, so
        // the result is empty.
        QTest::newRow("frame while suppressed") << frame("Hello") << true << ""
                                                << "Hello";
        // After the frame, the token that follows in the same datagram is still found.
        QTest::newRow("frame then token") << frame("Hi") + tok("WellWrite") << true << "WellWrite"
                                          << "Hi";
        // A token inside a frame's payload is returned as the token, and its text is not shown.
        QTest::newRow("token inside frame") << frame(tok("Loa_Me")) << true << "Loa_Me"
                                            << "";
        // 0x01 0x02 starts like a frame, but 0x09 does not continue the fixed opening. The rest of
        // the datagram, token included, is dropped, and only the X before it is shown.
        QTest::newRow("broken frame drops the rest") << QByteArray("X\x01\x02\x09YZ") + tok("LoadMe") << false << ""
                                                     << "X";
        // Byte 0x14 is 20 in decimal. On its own it makes the link skip it and the next four
        // bytes, so "ABCD" go and "Q" plus "EF" are shown.
        QTest::newRow("stray 20 skips four more") << QByteArray("Q\x14"
                                                                "ABCDEF")
                                                  << false << ""
                                                  << "QEF";
        // The tab discards the "AB" shown so far, and the carriage return becomes a line break,
        // giving "CD\nEF".
        QTest::newRow("tab clears, CR breaks") << QByteArray("AB\tCD\rEF") << false << ""
                                               << "CD\nEF";
        // These single-byte console bytes must come out as the Cyrillic text in the expected
        // column, so the console is decoded with a single-byte Cyrillic code page, not as UTF-8.
        QTest::newRow("cyrillic console") << QByteArray("\xcf\xeb\xe0\xf2\xe0") << false << ""
                                          << "Плата";
        // Only the first 1025 bytes of the datagram are looked at. The token after the 1100 'A's
        // is beyond that, so nothing is returned, and the suppressed 'A's are not shown.
        QTest::newRow("truncated to 1025 bytes") << QByteArray(1100, 'A') + tok("LoadMe") << true << ""
                                                 << "";
    }

    void receiveUdp()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, suppressed);
        QFETCH(QString, token);
        QFETCH(QString, shown);
        // The link needs no board address beforehand: it takes one from the first datagram it
        // receives.
        const quint16 port = bl2test::freePortPair();
        LinkSettings s;
        s.commandPort = port;
        OutputMemo memo;
        BoardLink link(&memo, s);
        QVERIFY(link.OpenCommandSocket());
        link.suppressConsole = suppressed;
        QUdpSocket board;
        QVERIFY(board.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
        board.writeDatagram(datagram, QHostAddress::LocalHost, port);
        // 50 is the limit handed to ReceiveUdp, and each row's datagram has already been sent
        // before the call.
        QCOMPARE(link.ReceiveUdp(50), token);
        QCOMPARE(memo.text(), shown);
        // The sender became the board address: a command goes back to it.
        QCOMPARE(link.boardAddress(), QHostAddress(QStringLiteral("127.0.0.3")));
        QCOMPARE(link.boardPort(), board.localPort());
        // The command arrives as exactly the three bytes of its text, with no terminator or header
        // added.
        link.SendCommand(QStringLiteral("LEC"));
        QVERIFY(board.waitForReadyRead(1000));
        QByteArray got(64, 0);
        // readDatagram returns the length it read, so truncating to it leaves just the datagram in
        // the 64-byte buffer.
        got.truncate(board.readDatagram(got.data(), got.size()));
        QCOMPARE(got, QByteArray("LEC"));
    }

    // Until a datagram has arrived the link has no address to send to, so commands are dropped and
    // a short receive returns nothing.
    void commandsGoNowhereBeforeTheBoardSpeaks()
    {
        const quint16 port = bl2test::freePortPair();
        LinkSettings s;
        s.commandPort = port;
        OutputMemo memo;
        BoardLink link(&memo, s);
        QVERIFY(link.OpenCommandSocket());
        QVERIFY(!link.hasBoardAddress());
        link.SendCommand(QStringLiteral("LoadAsw"));   // must not crash or send
        // Two is the limit here; with nothing sent, ReceiveUdp returns an empty string rather than
        // blocking.
        QCOMPARE(link.ReceiveUdp(2), QString());
    }

    // The link waits on its own line: nothing of the thread's event loop runs inside it
    // (a timer that is due stays due), only the idle turn its owner gives it.
    void waitsRunNoEventLoop_data()
    {
        QTest::addColumn<bool>("idleTurn");
        QTest::newRow("no idle turn") << false;
        QTest::newRow("the owner's idle turn") << true;
    }

    void waitsRunNoEventLoop()
    {
        QFETCH(bool, idleTurn);
        LinkSettings s;
        s.commandPort = bl2test::freePortPair();
        OutputMemo memo;
        BoardLink link(&memo, s);
        QVERIFY(link.OpenCommandSocket());
        int idles = 0;
        if (idleTurn)
            link.setIdle([&idles] { ++idles; });
        bool fired = false;
        // A zero-delay timer is due at once. If ReceiveUdp or wait ran the thread's event loop,
        // `fired` would already be true when they return.
        QTimer::singleShot(0, this, [&fired] { fired = true; });
        QElapsedTimer t;
        t.start();
        // Elapsed time is only checked from below, so a slow machine cannot fail the timing check.
        QCOMPARE(link.ReceiveUdp(10), QString());
        link.wait(20);
        QVERIFY(t.elapsed() >= 100);   // eleven polls 10 ms apart, and the wait
        QVERIFY(!fired);
        // The idle callback runs only when one was set, and no idle turn fires the due timer.
        QCOMPARE(idles > 0, idleTurn);
        QTRY_VERIFY(fired);   // the test's own loop runs it
    }

    void bindFailureIsReported()
    {
        QUdpSocket holder;
        // The holder keeps an ephemeral port bound on all IPv4 addresses. Binding the link's
        // command socket to the same port then fails.
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0));
        LinkSettings s;
        s.commandPort = holder.localPort();
        OutputMemo memo;
        BoardLink link(&memo, s);
        // Without the flag, the memo gets the socket's error text after the fixed prefix.
        QVERIFY(!link.OpenCommandSocket());
        QVERIFY(memo.text().startsWith(QStringLiteral("Bind error with err = ")));
        OutputMemo memo2;
        BoardLink link2(&memo2, s);
        // With `true` the link reports the user-facing message instead, which reads "Ethernet
        // interface initialisation error."
        QVERIFY(!link2.OpenCommandSocket(true));
        QCOMPARE(memo2.text(), QStringLiteral("Ошибка инициализации Ethernet интерфейса."));
    }

    // A full packet is 2048 bytes: offset (4), 2039 data bytes, marker at 2043, then a 4-byte sum.
    // A last packet holds n data bytes in n + 13 bytes: offset, data, the image's sum, marker at
    // size - 5, then the packet sum. The marker's high bit is set only on the last packet.
    void cutting_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QList<int>>("lengths");
        QTest::addColumn<QList<int>>("offsets");
        QTest::addColumn<QList<int>>("markers");
        // 2035 + 13 = 2048, so the whole image fits in one last packet with marker 0xD5.
        QTest::newRow("2035 bytes: one last packet")
            << 2035 << "AT91" << QList<int>{2048} << QList<int>{0} << QList<int>{0xD5};
        // 2039 bytes go in a full packet at offset 0. The other 1961 make a last packet of 1961 +
        // 13 = 1974 bytes at offset 2039.
        QTest::newRow("4000 bytes") << 4000 << "AT91" << QList<int>{2048, 1974} << QList<int>{0, 2039}
                                    << QList<int>{0x55, 0xD5};
        // The first packet carries the kind's marker 0x33, middle packets 1, and the last 0x33
        // with the high bit, 0xB3. 6000 - 2 × 2039 = 1922 data bytes give 1935.
        QTest::newRow("altera 6000") << 6000 << "Altera" << QList<int>{2048, 2048, 1935} << QList<int>{0, 2039, 4078}
                                     << QList<int>{0x33, 1, 0xB3};
        // Data images that fit in one last packet are still sent twice from offset 0: first with
        // 0x77, then as the last packet with 0xF7.
        QTest::newRow("data of 10 sent twice")
            << 10 << "Data" << QList<int>{23, 23} << QList<int>{0, 0} << QList<int>{0x77, 0xF7};
        QTest::newRow("data of 2034 sent twice")
            << 2034 << "Data" << QList<int>{2047, 2047} << QList<int>{0, 0} << QList<int>{0x77, 0xF7};
        // At 2035 bytes the data image fills a 2048-byte last packet and goes once.
        QTest::newRow("data of 2035 sent once")
            << 2035 << "Data" << QList<int>{2048} << QList<int>{0} << QList<int>{0xF7};
        // A remainder of 2035 fits a 2048-byte last packet exactly, so no overlap is needed.
        QTest::newRow("remainder 2035") << 2039 + 2035 << "AT91" << QList<int>{2048, 2048} << QList<int>{0, 2039}
                                        << QList<int>{0x55, 0xD5};
        // A 2036-byte remainder cannot fit a last packet (2049 bytes), and a full packet after it
        // would leave nothing. The second full packet therefore starts 2040 - 2036 = 4 bytes
        // early, at 2035, and covers through 4073. A last packet of 14 bytes carries the single
        // byte at 4074.
        QTest::newRow("remainder 2036 overlaps") << 2039 + 2036 << "AT91" << QList<int>{2048, 2048, 14}
                                                 << QList<int>{0, 2035, 4074} << QList<int>{0x55, 1, 0xD5};
        // The same rule moves the second full packet 2040 - 2039 = 1 byte back, to 2038, leaving
        // one byte at 4077.
        QTest::newRow("remainder 2039 overlaps") << 2039 + 2039 << "AT91" << QList<int>{2048, 2048, 14}
                                                 << QList<int>{0, 2038, 4077} << QList<int>{0x55, 1, 0xD5};
        // A full packet at 2039 covers through 4077, and the last packet carries one byte at 4078,
        // so no overlap is needed.
        QTest::newRow("remainder 2040 is plain") << 2039 + 2040 << "AT91" << QList<int>{2048, 2048, 14}
                                                 << QList<int>{0, 2039, 4078} << QList<int>{0x55, 1, 0xD5};
        // Totals of 2036 to 2039 exceed a single last packet, and there is no earlier packet to
        // overlap with. cutImage returns no packets.
        QTest::newRow("2036 in all cannot be cut") << 2036 << "AT91" << QList<int>{} << QList<int>{} << QList<int>{};
        QTest::newRow("2039 in all cannot be cut") << 2039 << "Altera" << QList<int>{} << QList<int>{} << QList<int>{};
    }

    void cutting()
    {
        QFETCH(int, size);
        QFETCH(QString, kind);
        QFETCH(QList<int>, lengths);
        QFETCH(QList<int>, offsets);
        QFETCH(QList<int>, markers);
        // The pattern is seeded with the size, so rows of different sizes carry different bytes.
        const QByteArray image = bl2test::pattern(size, size);
        const auto packets = cutImage(image, kindFromName(kind));
        QCOMPARE(packets.size(), lengths.size());
        for (int i = 0; i < packets.size(); ++i) {
            const QByteArray &p = packets.at(i).bytes;
            QCOMPARE(p.size(), lengths.at(i));
            QCOMPARE(int(le(p, 0)), offsets.at(i));
            // A 2048-byte packet is full only if the high bit of byte 2043 is clear. A 2048-byte
            // last packet has its marker at size - 5 instead.
            const bool full = p.size() == 2048 && !(uchar(p.at(2043)) & 0x80);
            QCOMPARE(int(uchar(full ? p.at(2043) : p.at(p.size() - 5))), markers.at(i));
        }
    }

    // Every size up to a few packets reassembles into the image, with valid sums.
    void cuttingReassembles()
    {
        // Every size is checked up to 2100, then every seventh size up to 6200, which crosses
        // several packet boundaries and remainders.
        for (int size = 1; size <= 6200; size += (size < 2100 ? 1 : 7)) {
            // These totals have no valid cut; the cutting rows check that they give no packets.
            if (size >= 2036 && size <= 2039)
                continue;
            for (Kind kind : {Kind::AT91, Kind::Data}) {
                // Adding the kind to the seed makes each kind cut a differently filled image.
                const QByteArray image = bl2test::pattern(size, size + int(kind));
                const auto packets = cutImage(image, kind);
                QVERIFY2(!packets.isEmpty(), qPrintable(QString::number(size)));
                QByteArray rebuilt(size, 0);
                quint32 expectedOffset = 0;
                for (const FilePacket &fp : packets) {
                    const QByteArray &p = fp.bytes;
                    QVERIFY(p.size() <= 2048);
                    // Every packet ends with the sum of all its bytes before those four, stored
                    // little-endian.
                    QCOMPARE(le(p, p.size() - 4), byteSum(p.constData(), p.size() - 4));
                    const quint32 off = le(p, 0);
                    QVERIFY(off <= expectedOffset);   // never a gap, overlap of at most four
                    // Offsets never skip bytes. Program images overlap by at most four, while Data
                    // images may restart at 0.
                    QVERIFY(expectedOffset - off <= 4 || kind == Kind::Data);
                    const bool full = p.size() == 2048 && !(uchar(p.at(2043)) & 0x80);
                    // A last packet's data length is its size minus 13: offset, image sum, marker
                    // and packet sum.
                    const int n = full ? 2039 : p.size() - 13;
                    QVERIFY(off + n <= quint32(size));
                    memcpy(rebuilt.data() + off, p.constData() + 4, size_t(n));
                    if (!full)
                        QCOMPARE(le(p, 4 + n), byteSum(image));
                    expectedOffset = off + n;
                }
                // The final packet must be flagged last and end exactly at the image size, with
                // every byte rebuilt.
                QVERIFY(packets.last().last);
                QCOMPARE(expectedOffset, quint32(size));
                QCOMPARE(rebuilt, image);
            }
        }
    }

    void extensions_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("fits");
        QTest::newRow("mem") << "/x/prog.mem"
                             << "AT91" << true;
        QTest::newRow("MEM upper") << "/x/PROG.MEM"
                                   << "AT91" << true;
        // A path wrapped in double quotes is judged by its extension with the quotes removed.
        QTest::newRow("quoted mem") << "\"/x/a b.mem\""
                                    << "AT91" << true;
        QTest::newRow("rbf for AT91") << "/x/a.rbf"
                                      << "AT91" << false;
        QTest::newRow("rbf") << "/x/a.rbf"
                             << "Altera" << true;
        // ".memx" only starts with "mem", and it is refused.
        QTest::newRow("memx") << "/x/a.memx"
                              << "AT91" << false;
        // The Data kind accepts any extension.
        QTest::newRow("data any") << "/x/a.bin"
                                  << "Data" << true;
        // A kind name that maps to no file kind accepts nothing.
        QTest::newRow("unknown kind") << "/x/a.mem"
                                      << "Boot" << false;
    }

    void extensions()
    {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        QFETCH(bool, fits);
        QCOMPARE(extensionFits(path, kindFromName(kind)), fits);
    }

    void receiveSerial_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("suppressed");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("shown");
        // Serial tokens end at a zero byte, so most rows append one after the token.
        const QByteArray z(1, '\0');
        QTest::newRow("console then token") << QByteArray("AB") + tok("wr__ok") + z << false << "wr__ok"
                                            << "AB";
        QTest::newRow("suppressed console is not shown") << QByteArray("AB") + tok("Loa_Me") + z << true << "Loa_Me"
                                                         << "";
        QTest::newRow("frame while suppressed") << frame("Hello") + QByteArray("XY") << true << ""
                                                << "Hello";
        QTest::newRow("token in a frame") << frame(tok("Get_wr") + z) + QByteArray("pad") << true << "Get_wr"
                                          << "";
        // The fourth byte breaks the token sequence: no token is returned, those four bytes are
        // not shown, and "abc" is.
        QTest::newRow("bad marker") << QByteArray("\x14\x15\x16\x18"
                                                  "abc")
                                    << false << ""
                                    << "abc";
        // A token without its terminating zero is still returned after a bounded wait.
        QTest::newRow("no zero byte: bounded wait") << tok("Get_bd") << true << "Get_bd"
                                                    << "";
        // A run of 100 bytes after the token sequence is too long to count as a token. Nothing is
        // returned, and nothing is shown while the console is suppressed.
        QTest::newRow("over-long run is no token") << tok(QByteArray(100, 'A').constData()) + z << true << ""
                                                   << "";
    }

    void receiveSerial()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, suppressed);
        QFETCH(QString, token);
        QFETCH(QString, shown);
        Pty pty;
        LinkSettings s;
        s.com1 = pty.slave;
        OutputMemo memo;
        BoardLink link(&memo, s);
        QVERIFY(link.OpenSerial(QStringLiteral("COM1")));
        link.suppressConsole = suppressed;
        pty.write(bytes);
        // Waits until all written bytes are queued on the link's side, so ReceiveSerial sees the
        // whole input.
        QTRY_VERIFY_WITH_TIMEOUT(link.serialWaiting() >= bytes.size(), 2000);
        QElapsedTimer t;
        t.start();
        QString got;
        // Up to ten calls, stopping at the first token or once the queue is empty, since one call
        // may consume only part of the input.
        for (int i = 0; i < 10 && got.isEmpty() && link.serialWaiting() > 0; ++i)
            got = link.ReceiveSerial();
        QCOMPARE(got, token);
        QCOMPARE(memo.text(), shown);
        // Keeps the "bounded wait" row from blocking for long when the zero byte never comes.
        QVERIFY(t.elapsed() < 3000);
    }

    void serialCommands()
    {
        Pty pty;
        LinkSettings s;
        s.com2 = pty.slave;
        OutputMemo memo;
        BoardLink link(&memo, s);
        QVERIFY(link.OpenSerial(QStringLiteral("COM2")));
        // Each of the three known commands goes out as one byte repeated five times, and an
        // unknown command as the single byte 0xAA. Together they are 5 + 5 + 5 + 1 = 16 bytes.
        link.SendSerialCommand(QStringLiteral("LoadEnding"));
        link.SendSerialCommand(QStringLiteral("SendParams"));
        link.SendSerialCommand(QStringLiteral("GetParams"));
        link.SendSerialCommand(QStringLiteral("unknown"));
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     char b[64];
                                     // The master is non-blocking, so each QTRY attempt appends
                                     // whatever has arrived and checks for all 16 bytes.
                                     const ssize_t n = ::read(pty.master, b, sizeof b);
                                     if (n > 0)
                                         got.append(b, n);
                                     return got.size() >= 16;
                                 }()),
                                 2000);
        QCOMPARE(got, QByteArray(5, '\x1e') + QByteArray(5, '\x1d') + QByteArray(5, '\x1c') + QByteArray(1, '\xaa'));
    }

    // The serial stream reaches the board byte for byte, paced by its '>' bytes; without
    // them the transfer stops after 1500 bytes with result 2.
    void serialFile_data()
    {
        QTest::addColumn<bool>("acks");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("writeOk");
        QTest::newRow("acknowledged") << true << 0 << true;
        QTest::newRow("1500 bytes unacknowledged") << false << 2 << true;
        QTest::newRow("written, no wr__ok") << true << 2 << false;
    }

    void serialFile()
    {
        QFETCH(bool, acks);
        QFETCH(int, result);
        QFETCH(bool, writeOk);
        bl2test::Boxes boxes;
        boardsim::Board::Options o;
        // The board runs on a serial pseudo-terminal only, and the link opens COM1 at the board's
        // slave path.
        o.ethernet = false;
        o.serial = true;
        // Without the board's pacing bytes the link stops sending.
        o.noSerialAck = !acks;
        o.noWriteOk = !writeOk;
        o.console.clear();
        boardsim::BoardThread sim(o);
        LinkSettings s;
        s.com1 = sim.sim()->slavePath();
        OutputMemo memo;
        BoardLink link(&memo, s);
        QVERIFY(link.OpenSerial(QStringLiteral("COM1")));
        const QString path = m_dir.filePath(QStringLiteral("serial.mem"));
        const QByteArray data = bl2test::pattern(20000, 7);
        QVERIFY(bl2test::writeFile(path, data));
        // 20000 bytes are far more than the 1500 the link sends without acknowledgement.
        QCOMPARE(int(link.SendFileSerial(path, QStringLiteral("AT91"))), result);
        // When only the final confirmation is missing, the board still holds the whole image
        // although the result is 2.
        if (result == 0 || !writeOk) {
            QCOMPARE(sim.sim()->images().size(), 1);
            QCOMPARE(sim.sim()->images().first().kind, 'U');
            QCOMPARE(sim.sim()->images().first().bytes, data);
            // The text reads "Control program written." It appears only when the board confirmed
            // the write.
            QCOMPARE(memo.text().contains(QStringLiteral("Управляющая программа записана.")), writeOk);
        } else {
            QVERIFY(sim.sim()->images().isEmpty());
        }
        // The link's failures go to its return value and memo, not to message boxes.
        QVERIFY(boxes.seen.isEmpty());
    }

    void wrongKindOrMissingFile()
    {
        bl2test::Boxes boxes;
        OutputMemo memo;
        BoardLink link(&memo, LinkSettings());
        // A wrong extension is refused with 1 before the file is opened, and no message is set.
        QCOMPARE(int(link.SendFileTcp(m_dir.filePath(QStringLiteral("x.rbf")), QStringLiteral("AT91"))), 1);
        QVERIFY(link.lastMessage().isEmpty());
        QCOMPARE(int(link.SendFileTcp(m_dir.filePath(QStringLiteral("missing.mem")), QStringLiteral("AT91"))), 1);
        QCOMPARE(link.lastMessage(), QStringLiteral("Не могу открыть файл."));
        // The serial path's message has no final full stop, while a quoted path's message below
        // does, so each branch is checked against its own text.
        QCOMPARE(int(link.SendFileSerial(m_dir.filePath(QStringLiteral("missing.mem")), QStringLiteral("AT91"))), 1);
        QCOMPARE(link.lastMessage(), QStringLiteral("Не могу открыть файл"));
        QCOMPARE(int(link.SendFileSerial(QStringLiteral("\"") + m_dir.filePath(QStringLiteral("missing.mem"))
                                             + QStringLiteral("\""),
                                         QStringLiteral("AT91"))),
                 1);
        QCOMPARE(link.lastMessage(), QStringLiteral("Не могу открыть файл."));
        // An image that cannot be cut into valid packets is refused before anything is sent.
        const QString odd = m_dir.filePath(QStringLiteral("odd.mem"));
        // 2037 bytes lies in the uncuttable 2036–2039 range. The refusal message includes the
        // size.
        QVERIFY(bl2test::writeFile(odd, QByteArray(2037, 'x')));
        QCOMPARE(int(link.SendFileTcp(odd, QStringLiteral("AT91"))), 1);
        QVERIFY(link.lastMessage().contains(QStringLiteral("2037")));
        // A preparation file larger than the image buffer is refused with a message.
        QVERIFY(bl2test::writeFile(common::programFile(QStringLiteral("patch.mem")), QByteArray(300005, 'p')));
        QCOMPARE(int(link.SendPrepareFileTcp(QStringLiteral("patch.mem"), QStringLiteral("AT91"), QString())), 1);
        QVERIFY(link.lastMessage().contains(QStringLiteral("patch.mem")));
        QCOMPARE(int(link.SendPrepareFileSerial(QStringLiteral("patch.mem"), QStringLiteral("AT91"), QString())), 1);
        QVERIFY(link.lastMessage().contains(QStringLiteral("patch.mem")));
        QFile::remove(common::programFile(QStringLiteral("patch.mem")));
        // Once the preparation file is removed, the call still gives 1.
        QCOMPARE(int(link.SendPrepareFileTcp(QStringLiteral("patch.mem"), QStringLiteral("AT91"), QString())), 1);
        // For Altera with an empty name, both a missing .rbf and the odd .mem file give 3.
        QCOMPARE(int(link.SendPrepareFileTcp(QString(), QStringLiteral("Altera"),
                                             m_dir.filePath(QStringLiteral("no.rbf")))),
                 3);
        QCOMPARE(int(link.SendPrepareFileTcp(QString(), QStringLiteral("Altera"), odd)), 3);
        QVERIFY(boxes.seen.isEmpty());   // the link shows no box: its caller does
    }

    // File packets over TCP against the simulated board: a repeat request reconnects,
    // one unexpected answer repeats the packet, a lost link gives 2.
    void tcpFile_data()
    {
        QTest::addColumn<int>("reptAt");
        QTest::addColumn<int>("badAt");
        QTest::addColumn<int>("dropAt");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("connections");
        QTest::addColumn<QString>("shown");
        QTest::newRow("clean") << -1 << -1 << -1 << 0 << 1 << "";
        QTest::newRow("repeat on a new connection") << 1 << -1 << -1 << 0 << 2 << "*";
        QTest::newRow("one unexpected answer") << -1 << 0 << -1 << 0 << 1 << "Ошибка сети. ?->Garbage<-?";
        QTest::newRow("link lost on the second packet") << -1 << -1 << 1 << 2 << 1 << "";
    }

    void tcpFile()
    {
        QFETCH(int, reptAt);
        QFETCH(int, badAt);
        QFETCH(int, dropAt);
        QFETCH(int, result);
        QFETCH(int, connections);
        QFETCH(QString, shown);
        bl2test::Boxes boxes;
        boardsim::Board::Options o;
        // Each option takes the index of the packet at which the board misbehaves; -1 leaves it
        // well-behaved.
        o.reptPackAt = reptAt;
        o.badReplyAt = badAt;
        o.dropLinkAt = dropAt;
        FileChannel ch;
        // An empty string means the handshake and the file connection succeeded.
        QCOMPARE(ch.open(o), QString());
        const QString path = m_dir.filePath(QStringLiteral("prog.mem"));
        // 5000 bytes cut into two full packets and a last one of 922 + 13 bytes, so index 1 is a
        // middle packet.
        const QByteArray data = bl2test::pattern(5000, 3);
        QVERIFY(bl2test::writeFile(path, data));
        QElapsedTimer t;
        t.start();
        QCOMPARE(int(ch.link->SendFileTcp(path, QStringLiteral("AT91"))), result);
        // Retries and reconnects must finish well within 20 seconds.
        QVERIFY(t.elapsed() < 20000);
        // A repeat request makes the link open a second TCP connection. Other failures keep the
        // first.
        QCOMPARE(ch.sim->sim()->connections(), connections);
        // "*" marks the reconnect. The unexpected answer is shown as "Network error." followed by
        // the board's reply in markers.
        QCOMPARE(ch.memo.text(), shown);
        if (result == 0) {
            QCOMPARE(ch.sim->sim()->images().size(), 1);
            QCOMPARE(ch.sim->sim()->images().first().bytes, data);
            bool written = false;
            // The board confirms the write separately over UDP. Up to 300 immediate polls look for
            // "WellWrite".
            for (int i = 0; i < 300 && !written; ++i)
                written = ch.link->ReceiveUdp(0) == QLatin1String("WellWrite");
            QVERIFY(written);
        } else {
            QVERIFY(ch.sim->sim()->images().isEmpty());
        }
    }

    // The board checks what it receives: packets must follow on from each other (a
    // rewrite only with the same bytes), later packets carry marker 1, and the last
    // packet's kind is the first one's. A refused packet is answered "BadPack".
    void boardsimChecksPackets_data()
    {
        QTest::addColumn<QString>("tamper");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("valid") << "none" << true;
        QTest::newRow("same packet twice") << "repeat" << true;
        QTest::newRow("gap") << "gap" << false;
        QTest::newRow("later packet without the first") << "nofirst" << false;
        QTest::newRow("kind byte on a later packet") << "marker" << false;
        QTest::newRow("rewrite with other bytes") << "overlap" << false;
        QTest::newRow("last kind differs from the first") << "lastkind" << false;
    }

    void boardsimChecksPackets()
    {
        QFETCH(QString, tamper);
        QFETCH(bool, accepted);
        boardsim::Board::Options o;
        o.loaderPort = bl2test::freePortPair();
        o.udpPort = bl2test::freePortPair();
        o.console.clear();
        boardsim::BoardThread sim(o);
        // Three full packets and 100 + 13 bytes make four packets from an AT91 cut.
        const QByteArray image = bl2test::pattern(3 * FullData + 100, 12);
        QVector<FilePacket> packets = cutImage(image, Kind::AT91);
        QCOMPARE(packets.size(), 4);
        // Rewrites the trailing sum after tampering, so the board refuses a packet for its
        // content, not for a bad checksum.
        auto resum = [](QByteArray &p) {
            const qsizetype n = p.size();
            const quint32 s = byteSum(p.constData(), n - 4);
            for (int i = 0; i < 4; ++i)
                p[n - 4 + i] = char((s >> (8 * i)) & 0xFF);
        };
        QVector<QByteArray> send;
        for (const FilePacket &p : packets)
            send << p.bytes;
        if (tamper == QLatin1String("repeat")) {
            // Packet 1 is sent twice in a row: a rewrite with the same bytes, which the board must
            // accept.
            send.insert(2, send.at(1));
        } else if (tamper == QLatin1String("gap")) {
            // Without packet 1, packet 2's offset leaves a gap after packet 0.
            send.remove(1);
        } else if (tamper == QLatin1String("nofirst")) {
            // The board sees a later packet before any first one.
            send.remove(0);
        } else if (tamper == QLatin1String("marker")) {
            // A later full packet must carry marker 1; the first kind's letter here is refused.
            send[1][2043] = 'U';
            resum(send[1]);
        } else if (tamper == QLatin1String("overlap")) {
            QByteArray &p = send[1];   // starts 4 bytes early with bytes that differ
            const quint32 off = FullData - 4;
            for (int i = 0; i < 4; ++i)
                p[i] = char((off >> (8 * i)) & 0xFF);
            p.replace(4, FullData, QByteArray(FullData, 'z'));
            resum(p);
        } else if (tamper == QLatin1String("lastkind")) {
            QByteArray &p = send.last();
            // The last packet's kind becomes '3' with the high bit set, which differs from the
            // AT91 first packet.
            p[p.size() - 5] = char('3' | 0x80);
            resum(p);
        }
        QTcpSocket client;
        // The file port is reached at the board's UDP port plus 10, bypassing the link.
        client.connectToHost(QHostAddress::LocalHost, quint16(sim.sim()->udpPort() + 10));
        QVERIFY(client.waitForConnected(3000));
        QStringList answers;
        for (const QByteArray &p : send) {
            client.write(p);
            QVERIFY(client.waitForBytesWritten(3000));
            QVERIFY(client.waitForReadyRead(3000));
            // Each packet gets one reply before the next is sent. The first four bytes of the
            // reply are dropped and the rest is read as text.
            answers << QString::fromLatin1(client.readAll().mid(4));
        }
        if (accepted) {
            QCOMPARE(answers, QStringList(send.size(), QStringLiteral("NextPack")));
            // The image is stored asynchronously after the last packet, so this waits for it.
            QTRY_COMPARE(sim.sim()->images().size(), 1);
            QCOMPARE(sim.sim()->images().first().bytes, image);
            QVERIFY(sim.sim()->errors().isEmpty());
        } else {
            // One "BadPack" anywhere is enough. The board must log an error and keep no image.
            QVERIFY(answers.contains(QStringLiteral("BadPack")));
            QVERIFY(!sim.sim()->errors().isEmpty());
            QVERIFY(sim.sim()->images().isEmpty());
        }
    }

    // Remainders of 2036 to 2039 bytes are cut with an early full packet whose rewrite
    // brings the same bytes: a board that checks contiguity writes the image.
    void awkwardRemaindersOverTcp_data()
    {
        QTest::addColumn<int>("remainder");
        for (int r = 2036; r <= 2039; ++r)
            QTest::newRow(qPrintable(QString::number(r))) << r;
    }

    void awkwardRemaindersOverTcp()
    {
        QFETCH(int, remainder);
        boardsim::Board::Options o;
        // With no delay the board may send "WellWrite" while packets are still going out.
        o.wellWriteDelayMs = 0;
        FileChannel ch;
        QCOMPARE(ch.open(o), QString());
        const QString path = m_dir.filePath(QStringLiteral("awkward.mem"));
        // FullData + remainder gives one full packet followed by each awkward remainder.
        const QByteArray data = bl2test::pattern(FullData + remainder, remainder);
        QVERIFY(bl2test::writeFile(path, data));
        QCOMPARE(int(ch.link->SendFileTcp(path, QStringLiteral("AT91"))), 0);
        QCOMPARE(ch.sim->sim()->errors(), QStringList());
        QCOMPARE(ch.sim->sim()->images().size(), 1);
        QCOMPARE(ch.sim->sim()->images().first().bytes, data);
        // A board that confirms at once: the "WellWrite" read between packets is kept.
        QVERIFY(ch.link->WaitWellWrite(1));
    }

    void beacons()
    {
        const quint16 port = bl2test::freePortPair();
        LinkSettings s;
        s.beaconPort = port;
        s.beaconAddress = QStringLiteral("127.0.0.1");
        OutputMemo memo;
        BoardLink link(&memo, s);
        // The beacon socket uses the configured port and address. ownAddress reports the
        // configured address.
        QVERIFY(link.OpenSecuritySocket());
        QCOMPARE(link.ownAddress(), QHostAddress(QStringLiteral("127.0.0.1")));
        link.SendBeacon();
        QTest::qWait(50);
        QVERIFY(!link.ReceiveBeacon());   // its own beacon does not count
        QUdpSocket other;
        QVERIFY(other.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        // Ten bytes of 1 followed by 255 form a beacon. The sender's address becomes the foreign
        // address.
        QCOMPARE(other.writeDatagram(QByteArray(10, 1) + QByteArray(1, char(255)), QHostAddress::LocalHost, port),
                 qint64(11));
        QTest::qWait(100);
        QVERIFY(link.ReceiveBeacon());
        QCOMPARE(link.foreignAddress(), QHostAddress(QStringLiteral("127.0.0.2")));
        other.writeDatagram(QByteArray(11, 1), QHostAddress::LocalHost, port);
        QTest::qWait(50);
        QVERIFY(!link.ReceiveBeacon());   // not a beacon
    }
};

// QTEST_MAIN creates the application the sockets and timers need. The moc include compiles the
// Q_OBJECT class defined in this file.
QTEST_MAIN(TestProtocol)
#include "tst_bl2protocol.moc"
