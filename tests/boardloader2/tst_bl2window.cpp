// The main window against the simulated board over UDP/TCP on loopback (and over a
// pseudo-terminal where a case runs on both): automatic loads, preparation, lost link, a
// second loader, data mode, the network parameter window, one tick at a time.
#include "windowfixture.h"

// Each case starts a simulated board thread with options from simOptions, points the INI at an
// interface through useInterface, then opens TForm1. It then waits on what the simulator recorded
// (images, commands, packets) and on the lines of the output window. Cases that declare
// bl2test::Boxes end by requiring its seen list to be empty.
class TestWindow : public WindowFixture
{
    Q_OBJECT
private slots:
    // A quick board confirms each image ("WellWrite") at once, while the loader is still
    // between packets; a slow one after 600 ms.
    void automaticLoad_data()
    {
        QTest::addColumn<QString>("iface");
        QTest::addColumn<int>("confirmMs");
        QTest::newRow("Ethernet, quick board") << "Ethernet" << 0;
        QTest::newRow("Ethernet, slow board") << "Ethernet" << 600;
        QTest::newRow("pseudo-terminal") << "COM1" << 600;
        // A row name ending in " paced" is not an interface of its own: automaticLoad reads the
        // suffix as a 57600-baud line and strips it.
        QTest::newRow("serial at 57600 baud") << "COM1 paced" << 600;
    }

    // Both files are chosen with their checkboxes on and nothing is clicked. Showing the window is
    // enough for it to find the board, load the program and then the configuration, and release
    // the board.
    void automaticLoad()
    {
        QFETCH(QString, iface);
        QFETCH(int, confirmMs);
        bl2test::Boxes boxes;
        // Every row other than Ethernet runs over the simulator's pseudo-terminal, which changes
        // the options and the release command expected at the end.
        const bool serial = iface != QLatin1String("Ethernet");
        boardsim::Board::Options o = simOptions(serial);
        o.wellWriteDelayMs = confirmMs;
        if (iface.endsWith(QLatin1String(" paced"))) {
            o.lineBaud = 57600;
            // chop(6) removes exactly the six characters of " paced", so "COM1 paced" becomes
            // "COM1", the port the INI maps to the simulator.
            iface.chop(6);
        }
        boardsim::BoardThread sim(o);
        // Passing the simulator also writes its terminal path under Ports/COM1, an entry the
        // Ethernet row leaves unused.
        useInterface(iface, &sim);
        const QByteArray program = bl2test::pattern(7000, 1);
        const QByteArray altera = bl2test::pattern(3000, 2);
        TForm1 form({});
        form.FilenameEdit4->setFileName(file(QStringLiteral("prog.mem"), program));
        form.FilenameEdit5->setFileName(file(QStringLiteral("conf.rbf"), altera));
        form.CheckBox3->setChecked(true);
        form.CheckBox4->setChecked(true);
        form.show();
        // The 30 s bound covers the paced row, where 10000 bytes at 57600 baud, about ten bits a
        // byte, take close to two seconds on the line alone.
        QTRY_VERIFY_WITH_TIMEOUT(sim.sim()->images().size() == 2, 30000);
        const auto images = sim.sim()->images();
        // Order matters: the control program comes first with kind 'U', and the configuration
        // second with kind '3'.
        QCOMPARE(images.at(0).kind, 'U');
        QCOMPARE(images.at(0).bytes, program);
        QCOMPARE(images.at(1).kind, '3');
        QCOMPARE(images.at(1).bytes, altera);
        // The board is released and its start message shows in the output window.
        QTRY_VERIFY_WITH_TIMEOUT(form.memo.text().contains(QStringLiteral("Запуск управляющей программы.")), 10000);
        // The release command depends on the link: LoadEnding on the serial line and LEC over
        // Ethernet.
        QVERIFY(sim.sim()->commands().contains(serial ? QStringLiteral("LoadEnding") : QStringLiteral("LEC")));
        if (!serial) {
            // Only over Ethernet does the output open with the board's address, here the loopback
            // one.
            QCOMPARE(form.memo.lines().first(), QStringLiteral("Обнаружена плата [127.0.0.1]"));
            QTRY_VERIFY(form.memo.text().contains(QStringLiteral("Конфигурация Альтеры записана во флэш-память.")));
        }
        QVERIFY2(!form.memo.text().contains(QStringLiteral("Ошибка записи")), qPrintable(form.memo.text()));
        QCOMPARE(sim.sim()->errors(), QStringList());
        QVERIFY(!form.seq->ethBoard() && !form.seq->serBoard());
        // Waiting the slow board's 600 ms once more shows that the finished load is not started a
        // second time.
        QTest::qWait(600);
        QCOMPARE(sim.sim()->images().size(), 2);   // loaded once
        QVERIFY(boxes.seen.isEmpty());
    }

    // With no files chosen, the board is still released after each announcement, with a report
    // each time and no load command.
    void noFilesChosen()
    {
        bl2test::Boxes boxes;
        boardsim::Board::Options o = simOptions(false);
        o.announceMs = 2500;   // one announcement per reset, however slow the machine
        boardsim::BoardThread sim(o);
        useInterface(QStringLiteral("Ethernet"));
        TForm1 form({});
        form.CheckBox3->setChecked(false);
        form.CheckBox4->setChecked(false);
        form.show();
        const QString msg = QStringLiteral("Для загрузки не определено ни одного файла.");
        QTRY_VERIFY_WITH_TIMEOUT(sim.sim()->commands().contains(QStringLiteral("LEC")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(form.memo.lines().contains(msg), 2000);
        const QStringList l = form.memo.lines();
        const int at = int(l.indexOf(msg));
        // The report is exactly three lines: the message, the failure line and an empty separator.
        QCOMPARE(l.mid(at, 3), (QStringList{msg, QStringLiteral("Загрузка не выполнена."), QString()}));
        sim.reset();   // the board announces itself again: one more report, one more release
        QTRY_COMPARE_WITH_TIMEOUT(sim.sim()->commands().count(QStringLiteral("LEC")), 2, 10000);
        QTest::qWait(300);
        // Two announcements give two reports, and the 300 ms pause leaves time for a duplicate to
        // appear.
        QCOMPARE(count(form.memo.lines(), msg), 2);
        QVERIFY(!sim.sim()->commands().contains(QStringLiteral("LoadAsw")));
    }

    void preparation_data()
    {
        QTest::addColumn<QString>("iface");
        QTest::newRow("Ethernet") << "Ethernet";
        QTest::newRow("pseudo-terminal") << "COM1";
        QTest::newRow("serial at 57600 baud") << "COM1 paced";
    }

    // A board that needs preparing first receives patch.mem from the program folder and then the
    // chosen program, on each interface.
    void preparation()
    {
        QFETCH(QString, iface);
        bl2test::Boxes boxes;
        const bool serial = iface != QLatin1String("Ethernet");
        boardsim::Board::Options o = simOptions(serial);
        o.needPrepare = true;
        if (iface.endsWith(QLatin1String(" paced"))) {
            o.lineBaud = 57600;
            iface.chop(6);
        }
        boardsim::BoardThread sim(o);
        useInterface(iface, &sim);
        const QByteArray patch = bl2test::pattern(3000, 9);
        // patch.mem is written straight into the program folder that init set, not chosen in the
        // window, so the window must look it up there itself.
        QVERIFY(bl2test::writeFile(common::programFile(QStringLiteral("patch.mem")), patch));
        const QByteArray program = bl2test::pattern(4500, 4);
        TForm1 form({});
        form.FilenameEdit4->setFileName(file(QStringLiteral("prog.mem"), program));
        form.CheckBox3->setChecked(true);
        form.CheckBox4->setChecked(false);
        form.show();
        // The 40 s bound covers both images on the paced line.
        QTRY_VERIFY_WITH_TIMEOUT(sim.sim()->images().size() == 2, 40000);
        QCOMPARE(sim.sim()->images().at(0).bytes, patch);
        QVERIFY2(sim.sim()->images().at(1).bytes == program,
                 qPrintable(form.memo.text() + sim.sim()->commands().join(QLatin1Char(' '))));
        // On the serial line the board's console text may follow on the same line.
        const QStringList l = form.memo.lines();
        QVERIFY(std::any_of(l.begin(), l.end(), [](const QString &s) {
            return s.startsWith(QStringLiteral("Подготовка к загрузке платы управления... выполнена."));
        }));
        QVERIFY(boxes.seen.isEmpty());
    }

    // Without patch.mem the preparation fails. The next line names the file and the program folder
    // with native separators, nothing is loaded, the board is still released with LEC, and
    // prepared stays false.
    void preparationWithoutPatch()
    {
        bl2test::Boxes boxes;
        boardsim::Board::Options o = simOptions(false);
        o.needPrepare = true;
        boardsim::BoardThread sim(o);
        useInterface(QStringLiteral("Ethernet"));
        TForm1 form({});
        form.FilenameEdit4->setFileName(file(QStringLiteral("prog.mem"), QByteArray(100, 'p')));
        form.show();
        const QString failed = QStringLiteral("Подготовка к загрузке платы управления... не выполнена.");
        QTRY_VERIFY_WITH_TIMEOUT(form.memo.lines().contains(failed), 15000);
        const QStringList l = form.memo.lines();
        QCOMPARE(
            l.value(l.indexOf(failed) + 1),
            QStringLiteral("Для подготовки платы к загрузке требуется файл patch.mem в папке программы ")
                + QDir::toNativeSeparators(m_dir->path())
                + QStringLiteral(
                    ". Проверьте расположение файла patch.mem и повторите загрузку нажав кнопку сброса на плате."));
        QVERIFY(sim.sim()->images().isEmpty());
        QVERIFY(sim.sim()->commands().contains(QStringLiteral("LEC")));
        QVERIFY(!form.seq->prepared);
    }

    void linkLostMidFile()
    {
        bl2test::Boxes boxes;
        boardsim::Board::Options o = simOptions(false);
        // The simulator drops the link during the file, so the window must report the loss, cancel
        // the load, store no image and clear connFlag.
        o.dropLinkAt = 1;
        boardsim::BoardThread sim(o);
        useInterface(QStringLiteral("Ethernet"));
        TForm1 form({});
        form.FilenameEdit4->setFileName(file(QStringLiteral("prog.mem"), bl2test::pattern(6000, 5)));
        form.CheckBox3->setChecked(true);
        form.CheckBox4->setChecked(false);
        form.show();
        const QString lost = QStringLiteral("Связь с удаленной платой потеряна.");
        QTRY_VERIFY_WITH_TIMEOUT(form.memo.lines().contains(lost), 20000);
        const QStringList l = form.memo.lines();
        // The loss is followed by the cancellation line and a blank separator.
        QCOMPARE(l.mid(l.indexOf(lost), 3),
                 (QStringList{lost, QStringLiteral("Загрузка файла управляющей программы отменена"), QString()}));
        QVERIFY(sim.sim()->images().isEmpty());
        QVERIFY(!form.seq->connFlag);
    }

    void secondLoaderStopsThisOne()
    {
        bl2test::Boxes boxes;
        useInterface(QStringLiteral("Ethernet"));
        TForm1 form({});
        form.FilenameEdit4->setFileName(file(QStringLiteral("prog.mem"), bl2test::pattern(1000, 6)));
        form.CheckBox3->setChecked(true);
        form.CheckBox4->setChecked(false);
        QUdpSocket other;
        QVERIFY(other.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        const QByteArray beacon = QByteArray(10, 1) + QByteArray(1, char(255));
        QTimer beacons;
        connect(&beacons, &QTimer::timeout, this,
                [&] { other.writeDatagram(beacon, QHostAddress::LocalHost, m_beaconPort); });
        beacons.start(500);
        form.show();
        boardsim::BoardThread sim(simOptions(false));
        QTest::qWait(2500);
        const QString line = QStringLiteral("Обнаружен другой загрузчик с IP=[127.0.0.2]");
        // About five beacons arrive in 2.5 s, yet the report must appear exactly once.
        QCOMPARE(count(form.memo.lines(), line), 1);
        QVERIFY(sim.sim()->commands().isEmpty());   // no board is held
        QVERIFY(!form.RadioButton1->isEnabled());
        // About two seconds after the other loader went quiet this one takes the board.
        beacons.stop();
        // The 15 s bound leaves room beyond the roughly two seconds of quiet before this loader
        // takes the board.
        QTRY_VERIFY_WITH_TIMEOUT(sim.sim()->images().size() == 1, 15000);
        QVERIFY(form.RadioButton1->isEnabled());
        QVERIFY(!form.memo.lines().contains(line));   // the window was cleared
    }

    void dataModeOverEthernet()
    {
        bl2test::Boxes boxes;
        boardsim::BoardThread sim(simOptions(false));
        useInterface(QStringLiteral("Ethernet"));
        TForm1 form({QStringLiteral("-m")});
        form.show();
        QTRY_VERIFY_WITH_TIMEOUT(form.Button7->isEnabled(), 10000);
        const QByteArray data("0123456789");
        form.FilenameEdit1->setFileName(file(QStringLiteral("small.bin"), data));
        // In data mode the number in Edit1 becomes the first byte of the image, so block "21" and
        // ten bytes give an eleven-byte image.
        form.Edit1->setText(QStringLiteral("21"));
        form.Button7Click();
        QCOMPARE(sim.sim()->images().size(), 1);
        QCOMPARE(sim.sim()->images().first().bytes, QByteArray(1, char(21)) + data);
        const auto packets = sim.sim()->packets();
        // The transfer takes exactly two packets, with these markers in this order.
        QCOMPARE(packets.size(), 2);
        QCOMPARE(int(packets.at(0).marker), 0x77);
        QCOMPARE(int(packets.at(1).marker), 0xF7);
        QVERIFY(sim.sim()->commands().contains(QStringLiteral("WizInit")));
        QVERIFY(form.memo.lines().contains(QStringLiteral("Загрузка блока 21")));
        QVERIFY(form.seq->ethBoard());   // still held in the manual mode
    }

    void networkParameters_data()
    {
        QTest::addColumn<QString>("iface");
        QTest::addColumn<QString>("board");   // writes, refuses, silent
        QTest::addColumn<QString>("written");
        // The expected label depends on the row: a successful serial write reports the text
        // without the final period.
        QTest::newRow("Ethernet") << "Ethernet"
                                  << "writes"
                                  << "Параметры успешно записаны.";
        QTest::newRow("pseudo-terminal") << "COM1"
                                         << "writes"
                                         << "Параметры успешно записаны";
        QTest::newRow("Ethernet, not written") << "Ethernet"
                                               << "refuses"
                                               << "Ошибка записи параметров";
        QTest::newRow("pseudo-terminal, not written") << "COM1"
                                                      << "refuses"
                                                      << "Ошибка записи параметров";
        // A write nobody answers says so, over Ethernet as on the serial line.
        QTest::newRow("Ethernet, unanswered") << "Ethernet"
                                              << "silent"
                                              << "Нет ответа от платы.";
        QTest::newRow("pseudo-terminal, unanswered") << "COM1"
                                                     << "silent"
                                                     << "Нет ответа от платы.";
    }

    // One session of the parameter window: read the board's values, have a malformed address
    // refused, then write three valid ones. The main window's Timer1 is stopped while the window
    // is open and runs again after it closes.
    void networkParameters()
    {
        QFETCH(QString, iface);
        QFETCH(QString, board);
        QFETCH(QString, written);
        bl2test::Boxes boxes;
        const bool serial = iface != QLatin1String("Ethernet");
        const bool boardRefuses = board == QLatin1String("refuses");
        boardsim::Board::Options o = simOptions(serial);
        // Refusing and staying silent are separate simulator flags: one answers with an error, the
        // other never answers.
        o.paramsWriteFails = boardRefuses;
        o.paramsWriteUnanswered = board == QLatin1String("silent");
        boardsim::BoardThread sim(o);
        useInterface(iface, &sim);
        TForm1 form({});
        form.RadioButton2->setChecked(true);
        form.show();
        QTRY_VERIFY_WITH_TIMEOUT(form.Button1->isEnabled(), 10000);
        form.Button1Click();
        TForm5 *f5 = form.Form5;
        QVERIFY(f5->isVisible());
        QVERIFY(!form.Timer1->isActive());
        f5->Button1Click();
        QCOMPARE(f5->Label1->text(), QStringLiteral("Параметры считаны и выведены."));
        QCOMPARE(f5->Edit5->text(), QStringLiteral("10.0.0.5"));
        QCOMPARE(f5->Edit7->text(), QStringLiteral("28.0.0.10"));
        QCOMPARE(f5->Edit8->text(), QStringLiteral("255.255.254.0"));
        // A doubled dot makes the address invalid, and the window must refuse it with its own
        // message.
        f5->Edit5->setText(QStringLiteral("10..0.1"));
        f5->Button2Click();
        QCOMPARE(f5->Label1->text(), QStringLiteral("Параметры определены неверно."));
        f5->Edit5->setText(QStringLiteral("192.168.1.20"));
        f5->Edit7->setText(QStringLiteral("192.168.1.1"));
        f5->Edit8->setText(QStringLiteral("255.255.255.0"));
        f5->Button2Click();
        QCOMPARE(f5->Label1->text(), written);
        // boardRefuses picks which of two byte strings the board must hold afterwards. The silent
        // row shares the accepted one, so an unanswered write is still expected to have been
        // stored.
        QCOMPARE(sim.sim()->storedParams(),
                 QByteArray::fromHex(boardRefuses ? "0a0000051c00000afffffe00" : "c0a80114c0a80101ffffff00"));
        f5->close();
        QVERIFY(form.Timer1->isActive());
        QVERIFY(boxes.seen.isEmpty());
    }

    // One user of the line: a "Считать" clicked in the network parameter window while a
    // manual load waits for the board's "WellWrite" reads nothing, so the confirmation
    // stays the load's. Once the load is over the window reads again.
    void parameterReadDuringALoadLeavesTheConfirmation()
    {
        bl2test::Boxes boxes;
        boardsim::Board::Options o = simOptions(false);
        // The 1.5 s confirmation delay keeps the load waiting for WellWrite when the timer below
        // fires at 700 ms.
        o.wellWriteDelayMs = 1500;
        o.paramsReadUnanswered = true;   // a read that polls its full two seconds
        boardsim::BoardThread sim(o);
        useInterface(QStringLiteral("Ethernet"));
        const QByteArray program = bl2test::pattern(3000, 31);
        TForm1 form({});
        holdManually(form, program);
        if (QTest::currentTestFailed())
            return;
        form.Button1Click();
        TForm5 *f5 = form.Form5;
        QVERIFY(f5->isVisible());
        QVERIFY(form.Button2->isEnabled());   // the open window does not keep the load out
        bool readOffDuringLoad = false;
        // The load runs inside Button2Click, so this timer fires during it. It records whether
        // both window buttons were off and then clicks Считать anyway.
        QTimer::singleShot(700, f5, [&] {
            readOffDuringLoad = !f5->Button1->isEnabled() && !f5->Button2->isEnabled();
            f5->Button1Click();
        });
        form.Button2Click();
        QCOMPARE(sim.sim()->images().size(), 1);
        QVERIFY2(!form.memo.lines().contains(QStringLiteral("Ошибка записи данных AT91")),
                 qPrintable(form.memo.text()));
        QVERIFY(form.seq->ethBoard());
        QVERIFY(readOffDuringLoad);
        QVERIFY(f5->Label1->text().isEmpty());   // nothing was read during the load
        // SendParams never reached the board, so the click made during the load sent nothing.
        QVERIFY(!sim.sim()->commands().contains(QStringLiteral("SendParams")));
        QVERIFY(f5->Button1->isEnabled());
        // After the load the same read goes out and, with a board that does not answer reads, ends
        // with the no-answer text.
        f5->Button1Click();
        QCOMPARE(f5->Label1->text(), QStringLiteral("Нет ответа от платы."));
        QVERIFY(sim.sim()->commands().contains(QStringLiteral("SendParams")));
        f5->close();
        QVERIFY(boxes.seen.isEmpty());
    }

    // Closing the window during a load is not ignored: the output window says it will
    // close, and it closes when the load has ended.
    void closingDuringALoadClosesAfterIt()
    {
        bl2test::Boxes boxes;
        boardsim::Board::Options o = simOptions(false);
        // A 1 s confirmation delay keeps the load running past the close requested at 300 ms.
        o.wellWriteDelayMs = 1000;
        boardsim::BoardThread sim(o);
        useInterface(QStringLiteral("Ethernet"));
        TForm1 form({});
        holdManually(form, bl2test::pattern(3000, 32));
        if (QTest::currentTestFailed())
            return;
        bool openAfterClose = false;
        QTimer::singleShot(300, &form, [&] {
            form.close();
            // Visibility is read straight after close() to show that the close was put off.
            openAfterClose = form.isVisible();
        });
        form.Button2Click();
        QVERIFY(openAfterClose);
        QCOMPARE(sim.sim()->images().size(), 1);
        QVERIFY(
            form.memo.lines().contains(QStringLiteral("Идёт загрузка: программа закроется, когда она закончится.")));
        // Once the load has ended, the deferred close happens within 2 s.
        QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 2000);
    }

    // A message box inside a tick keeps the next ticks out until it is closed.
    void oneTickAtATime()
    {
        boardsim::Board::Options o = simOptions(false);
        o.needPrepare = true;
        boardsim::BoardThread sim(o);
        useInterface(QStringLiteral("Ethernet"));
        // needPrepare forces a preparation, and a directory named patch.mem makes it fail with a
        // message box.
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("patch.mem")));   // exists, cannot be opened as a file
        int depth = 0, maxDepth = 0, boxes = 0;
        // The responder stands in for the box. depth counts boxes open at once, and inside the
        // responder the board is reset and events run for 700 ms, so timer ticks keep firing while
        // this box is open.
        common::msg::setResponder([&](const common::msg::Box &) {
            ++boxes;
            maxDepth = qMax(maxDepth, ++depth);
            sim.reset();         // the board asks again while the box is open
            QTest::qWait(700);   // the timer keeps firing meanwhile
            --depth;
            return common::msg::Answer::Ok;
        });
        TForm1 form({});
        form.FilenameEdit4->setFileName(file(QStringLiteral("prog.mem"), QByteArray(100, 'p')));
        form.show();
        QTRY_VERIFY_WITH_TIMEOUT(boxes >= 1, 20000);
        QTest::qWait(1000);
        // The responder captures locals of this case, so it is cleared before they go out of
        // scope.
        common::msg::setResponder({});
        // A maxDepth of 1 means no tick opened a second box inside the first.
        QCOMPARE(maxDepth, 1);
    }
};

QTEST_MAIN(TestWindow)
#include "tst_bl2window.moc"
