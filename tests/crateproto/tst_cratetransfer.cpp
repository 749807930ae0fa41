// Block transfer to a crate and read-back, over UDP loopback and a pseudo-terminal,
// against a scripted crate that can ask for blocks again, lose replies or stay silent.
#include "linkfixture.h"

#include <QtTest>

#include <thread>

using namespace crateproto;

Q_DECLARE_METATYPE(LinkFixture::Line)

namespace {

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
    QList<int> maximum;
    QList<int> positions;
    int steps = 0;
    Progress progress()
    {
        Progress p;
        p.setMaximum = [this](int m) { maximum.append(m); };
        p.setPosition = [this](int v) { positions.append(v); };
        p.step = [this] { ++steps; };
        return p;
    }
};

QList<int> commandsOf(const QList<QByteArray> &frames)
{
    QList<int> out;
    for (const QByteArray &f : frames)
        out.append(FrameView(f).command());
    return out;
}

} // namespace

class TstCrateTransfer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sendFile_data();
    void sendFile();
    void fetchFile_data();
    void fetchFile();
    void silentCrateMeansNoLink_data();
    void silentCrateMeansNoLink();
    void passCountZeroSendsNoHeader();
    void loaderStopsOnErrorCodes_data();
    void loaderStopsOnErrorCodes();
    void loaderWaitsAfterLastBlock();
    void programWaitEndsOnStopRequest();
    void fetchNeverWritesPastBuffer();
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
        auto row = [&](const char *name) -> QTestData & { return QTest::newRow(qPrintable(l + name)) << line; };
        row("1024 bytes in 8 blocks") << 1024 << "" << int(TransferOutcome::Done) << eight;
        row("130 bytes in 2 blocks") << 130 << "" << int(TransferOutcome::Done) << QList<int>{0, 1};
        row("one byte") << 1 << "" << int(TransferOutcome::Done) << QList<int>{0};
        row("block 3 asked again after block 5") << 1024 << "again" << int(TransferOutcome::Done)
                                                 << QList<int>{0, 1, 2, 3, 4, 5, 3, 4, 5, 6, 7};
        row("block 8 of 8 asked") << 1024 << "range" << int(TransferOutcome::TooManyErrors) << eight;
        row("every fifth reply lost") << 1024 << "lose" << int(TransferOutcome::Done) << QList<int>();
        row("every block answered 0x83") << 300 << "error1" << int(TransferOutcome::TooManyErrors) << QList<int>();
    }
}

void TstCrateTransfer::sendFile()
{
    QFETCH(LinkFixture::Line, line);
    QFETCH(int, length);
    QFETCH(QString, fault);
    QFETCH(int, outcome);
    QFETCH(QList<int>, blockOrder);

    LinkFixture fx(line);
    FileCrate crate;
    if (fault == "again") {
        crate.askAgainAt = 5;
        crate.askAgainBlock = 3;
    } else if (fault == "range") {
        crate.outOfRangeOnLast = 8;
    } else if (fault == "lose") {
        crate.loseEvery = 5; // 20 % of the replies
    } else if (fault == "error1") {
        crate.errorCodeOnBlock = 1;
    }
    QString err;
    QVERIFY2(fx.start([&crate](const FrameView &r) { return crate.handle(r); }, &err), qPrintable(err));

    const QByteArray file = pattern(length);
    Recorded rec;
    const TransferReport rep = fx.link.SendFile("100001", 1, 0, reinterpret_cast<const quint8 *>(file.constData()),
                                                int(file.size()), rec.progress());
    fx.peer.stop();

    QCOMPARE(int(rep.outcome), outcome);
    const int blocks = (length + 127) / 128;
    QCOMPARE(rec.maximum, QList<int>{blocks - 1});
    QCOMPARE(rec.steps, 1);
    // Header: address 0, kind 1, file checksum.
    QCOMPARE(crate.kind, 1);
    QCOMPARE(crate.address, 0u);
    QCOMPARE(crate.announcedSum, checksum(file));

    if (outcome == int(TransferOutcome::Done)) {
        QCOMPARE(rep.text, QString("Данные записаны."));
        QCOMPARE(rep.caption, QString("Готово"));
        QCOMPARE(rep.icon, MessageIcon::None);
        QVERIFY(crate.accepted);
        QCOMPARE(crate.file, file);
        // The last block, and only it, goes with 0x86.
        const QList<int> cmds = commandsOf(fx.peer.requests());
        QCOMPARE(cmds.first(), int(CmdTransferHeader));
        QCOMPARE(cmds.count(int(CmdLastBlock)) >= 1, true);
        for (int i = 1; i < cmds.size(); ++i) {
            const FrameView f(fx.peer.requests().at(i));
            QCOMPARE(f.command() == CmdLastBlock, f.data16(0) == blocks - 1);
        }
        // The last block carries the remainder: its length byte is 2 + rest.
        const int rest = length - (blocks - 1) * 128;
        QCOMPARE(crate.blockFrameLengths.last(), 2 + rest);
    } else {
        QCOMPARE(rep.text, QString("Много ошибок при передаче. Данные не записаны."));
        QCOMPARE(rep.caption, QString("Ошибка"));
        QCOMPARE(rep.icon, MessageIcon::Error);
    }
    if (!blockOrder.isEmpty()) {
        QCOMPARE(crate.blockOrder, blockOrder);
        QList<int> expectedPositions;
        for (int b : blockOrder)
            expectedPositions.append(b + 1);
        QCOMPARE(rec.positions, expectedPositions);
    }
    if (fault == "error1") // every attempt of the first block got 0x83 on every pass
        QCOMPARE(crate.blockOrder, QList<int>());
}

void TstCrateTransfer::fetchFile_data()
{
    QTest::addColumn<LinkFixture::Line>("line");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QString>("message");
    for (auto line : {LinkFixture::Udp, LinkFixture::Pty}) {
        const QString l = line == LinkFixture::Udp ? "udp: " : "pty: ";
        QTest::newRow(qPrintable(l + "settings image in 9 frames")) << line << 1024 << "" << true << 9 << "";
        QTest::newRow(qPrintable(l + "200 bytes in 3 frames")) << line << 200 << "" << true << 3 << "";
        QTest::newRow(qPrintable(l + "area checksum mismatch")) << line << 1024 << "corrupt" << false << 9 << "";
        // header answered, then three passes of block 0 without a reply
        QTest::newRow(qPrintable(l + "crate silent after the header"))
            << line << 1024 << "silent" << false << 1 + 3 << "Нет связи с оборудованием.";
    }
}

void TstCrateTransfer::fetchFile()
{
    QFETCH(LinkFixture::Line, line);
    QFETCH(int, length);
    QFETCH(QString, fault);
    QFETCH(bool, ok);
    QFETCH(int, frames);
    QFETCH(QString, message);
    const bool corrupt = fault == "corrupt";
    LinkFixture fx(line);
    FileCrate crate;
    crate.area = pattern(2048, 11);
    const QByteArray expected = crate.area.left(length);
    QString err;
    QVERIFY2(fx.start([&crate, corrupt, fault](const FrameView &r) {
        if (fault == "silent" && r.command() != CmdReadHeader)
            return QList<ScriptedPeer::Reply>();
        auto replies = crate.handle(r);
        // A crate whose block data no longer matches the checksum it announced.
        if (corrupt && r.command() == CmdBlock && r.data16(0) == 2 && !replies.isEmpty()) {
            QByteArray &f = replies[0].bytes;
            f[18 + 5] = char(f[18 + 5] + 1);
            f = makeFrame(quint8(f[0]), FrameView(f).packetNumber(), hostAddress(), FrameView(f).dataBytes(), "100001");
        }
        return replies;
    }, &err), qPrintable(err));

    QByteArray buffer(TransferBufferSize, '\0');
    const FetchResult res = fx.link.FetchFile("100001", 1, 0x10000, reinterpret_cast<quint8 *>(buffer.data()),
                                              int(buffer.size()), length);
    fx.peer.stop();
    QCOMPARE(res.ok, ok);
    QCOMPARE(res.message, message); // a mismatch is reported by the caller, not here
    const QList<QByteArray> reqs = fx.peer.requests();
    QCOMPARE(reqs.size(), frames);
    const FrameView header(reqs.first());
    QCOMPARE(int(header.command()), int(CmdReadHeader));
    // address 0x10000, kind 1, length, all little-endian
    QByteArray headerData = QByteArray::fromHex("0000010001");
    for (int i = 0; i < 4; ++i)
        headerData.append(char((length >> (8 * i)) & 0xFF));
    QCOMPARE(header.dataBytes(), headerData);
    for (int b = 1; b < reqs.size(); ++b) {
        QCOMPARE(int(FrameView(reqs[b]).command()), int(CmdBlock));
        QCOMPARE(int(FrameView(reqs[b]).data16(0)), fault == "silent" ? 0 : b - 1);
        QCOMPARE(FrameView(reqs[b]).dataLength(), 2);
    }
    if (ok)
        QCOMPARE(buffer.left(length), expected);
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
    LinkFixture fx(line);
    FileCrate crate;
    crate.silent = true;
    QString err;
    QVERIFY2(fx.start([&crate](const FrameView &r) { return crate.handle(r); }, &err), qPrintable(err));
    const QByteArray file = pattern(1024);
    QElapsedTimer t;
    t.start();
    const TransferReport rep = fx.link.SendFile("100001", 2, 0, reinterpret_cast<const quint8 *>(file.constData()), 1024);
    QCOMPARE(int(rep.outcome), int(TransferOutcome::NoLink));
    QCOMPARE(rep.text, QString("Нет связи с оборудованием."));
    QCOMPARE(rep.caption, QString("Ошибка"));
    // 4 header attempts of 3 passes each, nothing else.
    QCOMPARE(fx.peer.requests().size(), 12);
    QCOMPARE(commandsOf(fx.peer.requests()), QList<int>(12, CmdTransferHeader));

    // A read header without a valid reply fails quietly; the caller reports it.
    QByteArray buffer(2048, '\0');
    const FetchResult f = fx.link.FetchFile("100001", 1, 0x10000, reinterpret_cast<quint8 *>(buffer.data()), 2048, 1024);
    QVERIFY(!f.ok);
    QCOMPARE(f.message, QString());
    QCOMPARE(fx.peer.requests().size(), 12 + 3);
    QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
}

void TstCrateTransfer::passCountZeroSendsNoHeader()
{
    LinkFixture fx(LinkFixture::Udp, "[SendFile]\r\nPassCount=0\r\n");
    FileCrate crate;
    QString err;
    QVERIFY2(fx.start([&crate](const FrameView &r) { return crate.handle(r); }, &err), qPrintable(err));
    const QByteArray file = pattern(256);
    const TransferReport rep = fx.link.SendFile("100001", 1, 0, reinterpret_cast<const quint8 *>(file.constData()), 256);
    QCOMPARE(int(rep.outcome), int(TransferOutcome::NoLink));
    QCOMPARE(rep.text, QString("Нет связи с оборудованием."));
    QTest::qWait(50);
    QCOMPARE(fx.peer.requests().size(), 0);
    QCOMPARE(fx.iniValue("SendFile", "PassCount"), QString("0"));
}

void TstCrateTransfer::loaderStopsOnErrorCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("frames");
    // Every pass of every attempt is answered 0x83 with the code. The loader's
    // SendPacket returns the last pass's 0x83 reply (3 passes per attempt).
    QTest::newRow("code 1") << 1 << int(TransferOutcome::BadFileChecksum) << "Неверная контрольная сумма файла." << 1 + 3;
    QTest::newRow("code 5") << 5 << int(TransferOutcome::RomWriteError) << "Ошибка записи файла в ПЗУ платы." << 1 + 3;
    QTest::newRow("other code: every attempt, then too many errors")
        << 7 << int(TransferOutcome::TooManyErrors) << "Много ошибок по RS-232. Данные не записаны." << 1 + 4 * 3;
}

void TstCrateTransfer::loaderStopsOnErrorCodes()
{
    QFETCH(int, code);
    QFETCH(int, outcome);
    QFETCH(QString, text);
    QFETCH(int, frames);
    LinkFixture fx(LinkFixture::Pty, LinkFixture::defaultIni(), true);
    fx.link.setOptions(LinkOptions::fileLoader());
    FileCrate crate;
    crate.errorCodeOnBlock = code;
    QString err;
    QVERIFY2(fx.start([&crate](const FrameView &r) { return crate.handle(r); }, &err), qPrintable(err));
    const QByteArray file = pattern(1000);
    const TransferReport rep = fx.link.SendFile("100001", 4, 0, reinterpret_cast<const quint8 *>(file.constData()), 1000);
    QCOMPARE(int(rep.outcome), outcome);
    QCOMPARE(rep.text, text);
    QCOMPARE(rep.caption, QString("Ошибка"));
    QCOMPARE(fx.peer.requests().size(), frames);
}

void TstCrateTransfer::loaderWaitsAfterLastBlock()
{
    // Control program through the loader: one wait of 1000 ms after the last block,
    // no 15 s wait, and the loader's note in the text.
    LinkFixture fx(LinkFixture::Udp, LinkFixture::defaultIni(), true);
    fx.link.setOptions(LinkOptions::fileLoader());
    FileCrate crate;
    QString err;
    QVERIFY2(fx.start([&crate](const FrameView &r) { return crate.handle(r); }, &err), qPrintable(err));
    const QByteArray file = pattern(640);
    QElapsedTimer t;
    t.start();
    const TransferReport rep = fx.link.SendFile("100001", 3, 0, reinterpret_cast<const quint8 *>(file.constData()), 640);
    const qint64 ms = t.elapsed();
    QCOMPARE(int(rep.outcome), int(TransferOutcome::Done));
    QCOMPARE(rep.text, QString("Данные записаны.\r\nПрограмма будет загружена через 10-20с."));
    QVERIFY2(ms >= 1000 && ms < 3000, qPrintable(QString::number(ms)));
}

void TstCrateTransfer::programWaitEndsOnStopRequest()
{
    // A control program accepted by the crate is followed by a long wait; a stop
    // request ends it at once as a silent abort.
    LinkFixture fx(LinkFixture::Udp);
    FileCrate crate;
    QString err;
    QVERIFY2(fx.start([&crate](const FrameView &r) { return crate.handle(r); }, &err), qPrintable(err));
    std::atomic_bool stop{false};
    fx.link.setStopFlag(&stop);
    const QByteArray file = pattern(256);
    std::thread raiser([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        stop = true;
    });
    QElapsedTimer t;
    t.start();
    const TransferReport rep = fx.link.SendFile("100001", 3, 0, reinterpret_cast<const quint8 *>(file.constData()), 256);
    raiser.join();
    const qint64 ms = t.elapsed();
    fx.peer.stop();
    QVERIFY(crate.accepted);
    QCOMPARE(int(rep.outcome), int(TransferOutcome::Exception));
    QVERIFY(rep.aborted);
    QCOMPARE(rep.caption, QString("SendFile"));
    QCOMPARE(rep.text, QString("Неизвестное сообщение"));
    QVERIFY2(ms >= 550 && ms < 1500, qPrintable(QString::number(ms)));
}

void TstCrateTransfer::fetchNeverWritesPastBuffer()
{
    // The last block of a read-back brings 128 bytes even when fewer remain; the copy
    // stops at the end of the caller's buffer.
    LinkFixture fx(LinkFixture::Udp);
    FileCrate crate;
    crate.area = pattern(256, 3);
    QString err;
    QVERIFY2(fx.start([&crate](const FrameView &r) { return crate.handle(r); }, &err), qPrintable(err));
    QByteArray guarded(200 + 64, char(0x5A));
    const FetchResult res = fx.link.FetchFile("100001", 1, 0x10000, reinterpret_cast<quint8 *>(guarded.data()), 200, 200);
    QVERIFY(res.ok);
    QCOMPARE(guarded.left(200), crate.area.left(200));
    QCOMPARE(guarded.mid(200), QByteArray(64, char(0x5A)));
}

QTEST_GUILESS_MAIN(TstCrateTransfer)
#include "tst_cratetransfer.moc"
