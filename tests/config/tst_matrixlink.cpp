// The matrix window writing its cross-connect image through the device-link thread into
// a simulated crate over UDP loopback; velctl reads the same image from the database.
#include "tests/testkit/linkfixture.h"

#include "config/matriximage.h"
#include "config/tfflowmatrix.h"
#include "config/tfmainform.h"
#include "database/tdm.h"
#include "database/matrixstore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QUdpSocket>
#include <QtTest>

using namespace matrix;

class TstMatrixLink : public QObject
{
    Q_OBJECT
private slots:
    void writeReachesTheCrate();
};

void TstMatrixLink::writeReachesTheCrate()
{
    TLinkFixture f;
    QVERIFY(f.ok());
    quint16 port = 0;
    // Probes upward in steps of 7 from a port derived from the process id until one binds on
    // 127.0.0.2. The probe socket is destroyed at the end of its iteration, so the port it found
    // is free again for the simulator to take.
    for (quint16 p = quint16(41000 + QCoreApplication::applicationPid() % 20000);; p = quint16(p + 7)) {
        QUdpSocket s;
        if (s.bind(QHostAddress("127.0.0.2"), p)) {
            port = p;
            break;
        }
    }
    // The simulated network serves two crates on the found port. Only the second is later given
    // boards, so it is the only one expected to receive a matrix.
    const QString err =
        f.startSim(QStringLiteral("{\"seed\":5,\"networks\":[{\"name\":\"A\",\"address\":\"127.0.0.2\","
                                  "\"port\":%1,\"crates\":[{\"serial\":\"100001\"},{\"serial\":\"100002\"}]}]}")
                       .arg(port)
                       .toUtf8());
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const int net = f.addNet(QStringLiteral("Сеть"));
    TKraitRow row;
    row.serial = "100001";
    row.ip = "127.0.0.2";
    row.port = port;
    row.monitor = false;
    // The same row is reused for the second crate; only its serial and used flags change.
    f.addKrait(net, row);
    row.serial = "100002";
    row.used = {true, true, false, false, false};
    const int k = f.addKrait(net, row);
    // Slot 3: an ordinary board of 8 kits; slot 6: a type-6 board of 31 channels.
    QSqlQuery q(f.db());
    QVERIFY(q.exec(QStringLiteral("update kraits set sheet3=2, sheet6=6, data16ch2=1 where krait=%1").arg(k)));
    for (int b = 1; b <= 16; ++b)
        for (int c = 1; c <= 8; ++c) {
            // Board 3's kits get type 2 and board 6's get type 8 with 31 channels. Every other
            // board gets type 0, so only slots 3 and 6 and the two trunks show, as device indices
            // 2, 5, 16 and 17.
            const int type = b == 3 ? 2 : b == 6 ? 8 : 0;
            const int count = b == 6 ? 31 : 1;
            QVERIFY(q.exec(QStringLiteral("insert into complects (krait, board, complect, type, channelcount) "
                                          "values (%1, %2, %3, %4, %5)")
                               .arg(k)
                               .arg(b)
                               .arg(c)
                               .arg(type)
                               .arg(count)));
        }
    f.setMonitoring(false);
    f.startThread(false);
    // The thread reports it is ready by closing its splash, and the line must be open before the
    // window can send anything.
    QTRY_VERIFY_WITH_TIMEOUT(f.splashClosed >= 1, 10000);
    QVERIFY(f.thread->lineOpen());

    // Every dialog the window raises is answered at once, Yes to yes/no questions and Ok to the
    // rest, so the test never blocks on a modal box.
    common::msg::setResponder([](const common::msg::Box &b) {
        return b.buttons == common::msg::Buttons::YesNo ? common::msg::Answer::Yes : common::msg::Answer::Ok;
    });
    TfFlowMatrix w;
    w.setConnectionName(f.db().connectionName());
    w.attach({f.thread.get()});
    w.openForKrait(k);
    QCOMPARE(w.visible(), (QVector<int>{2, 5, 16, 17}));
    QVERIFY(w.DrawGrid1SetEditText(1, 3, QStringLiteral("3")));    // slot 3 - trunk 1
    QVERIFY(w.DrawGrid1SetEditText(2, 4, QStringLiteral("20")));   // slot 6 - trunk 2
    w.SpeedButton1Click();
    w.FormClose();
    QSqlDatabase db = f.db();
    // Closing after a change saves the matrix and sets the crate's matrix state to 1. State 2
    // comes only after the crate has received the matrix.
    QCOMPARE(vdb::matrixState(db, k), 1);

    w.openForKrait(k);
    // Reopening reloads the saved rows, so the bytes the crate must receive are computed from the
    // reloaded model.
    const QByteArray expected = imageBytes(crossConnectImage(w.model(), w.visible()));
    int progressMax = 0;
    // Keeps the highest progress value seen, to show that the bar moved during the transfer.
    QObject::connect(w.ProgressBar1, &QProgressBar::valueChanged, &w,
                     [&](int) { progressMax = qMax(progressMax, w.ProgressBar1->value()); });
    bool disabled = false;
    // When the matrix transfer is switched off, the window's enabled state is sampled; the window
    // must already be disabled at that moment.
    QObject::connect(f.thread.get(), &TCOMThread::transferEnabled, &w, [&](devicelink::TransferKind kind, bool on) {
        if (kind == devicelink::TransferKind::Matrix && !on)
            disabled = !w.isEnabled();
    });
    w.Button1Click();
    // The worker disables the window while it writes, then enables it again.
    QTRY_VERIFY_WITH_TIMEOUT(disabled, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(w.isEnabled(), 20000);
    // Exactly one matrix file must reach the second crate: at address 0, 1024 bytes, which is 512
    // two-byte words.
    const QList<cratesim::StoredFile> got = f.sim.files("100002", crateproto::TransferKind::Matrix);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].address, quint32(0));
    QCOMPARE(got[0].data.size(), 1024);
    QVERIFY(got[0].data == expected);
    QVERIFY(progressMax > 0);
    QCOMPARE(imageWords(got[0].data)[17], quint16(130));   // slot 3 kit 2 <-> trunk 1 slot 2 (automatic)
    // The state moves to 2 only after the write completes, and not at once, so the compare is
    // polled.
    QTRY_COMPARE_WITH_TIMEOUT(vdb::matrixState(db, k), 2, 5000);
    QVERIFY(f.sim.files("100001", crateproto::TransferKind::Matrix).isEmpty());
    // Closed without a change after the write: the crate still holds the saved matrix.
    QVERIFY(w.FormClose());
    QCOMPARE(vdb::matrixState(db, k), 2);

    // The crate list shows the crate as written (third colour of the set).
    {
        Tdm dm;
        QCOMPARE(dm.open(f.dbFile()), QString());
        QVERIFY(dm.locateNet(net));
        TfMainForm list(&dm);
        const QColor colours[3] = {QColor(255, 0, 255), QColor(255, 255, 0), QColor(0, 160, 0)};
        // Colours are supplied by index so the test can tell which state a row shows; index 2
        // stands for state 2.
        list.setStateColors([&colours](int i) { return colours[i]; });
        list.show();
        QVERIFY(dm.locateKrait(k));
        QAbstractItemModel *m = list.RxDBGrid1->model();
        QCOMPARE(m->index(dm.dbKraits->recNo(), 0).data(Qt::BackgroundRole).value<QColor>(), colours[2]);
        // The other crate's row, whichever record number it has, shows the first colour, because
        // nothing was written to it.
        QCOMPARE(m->index(dm.dbKraits->recNo() == 0 ? 1 : 0, 0).data(Qt::BackgroundRole).value<QColor>(), colours[0]);
        // Under a display, a picture of it for whoever asks (VELTRAS_SHOTS=folder).
        const QString shots = qEnvironmentVariable("VELTRAS_SHOTS");
        if (!shots.isEmpty() && QGuiApplication::platformName() == QLatin1String("xcb")) {
            list.resize(900, 300);
            list.RxDBGrid1->clearSelection();
            QVERIFY(QTest::qWaitForWindowExposed(&list));
            QTest::qWait(500);
            // The screenshot runs the external import command on the root window, and the command
            // must exit with 0.
            QCOMPARE(QProcess::execute("import", {"-window", "root", shots + "/crate-list-after-matrix-write.png"}), 0);
        }
        list.hide();
    }

    // velctl prints the bytes the crate received, from a copy of the database.
    QVERIFY(vdb::checkpoint(f.db().connectionName()).isEmpty());
    QVERIFY(QDir().mkpath(f.folder() + "/Data"));
    // velctl is run with --home set to the fixture folder and reads the database copied to
    // Data/ZidiViz_1.db under it.
    QVERIFY(QFile::copy(f.dbFile(), f.folder() + "/Data/ZidiViz_1.db"));
    QProcess p;
    p.start(qEnvironmentVariable("VELTRAS_BINARY_DIR") + "/bin/velctl",
            {"--home", f.folder(), "image", "matrix", "100002"});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    // Standard output must match, byte for byte, the image the crate received.
    QVERIFY(p.readAllStandardOutput() == got[0].data);
    w.hide();
}

QTEST_MAIN(TstMatrixLink)
#include "tst_matrixlink.moc"
