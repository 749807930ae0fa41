// The main window over a pseudo-terminal: auxiliary data in chunks, and the network
// parameter window's read answers of a wrong length.
#include "queuedinput.h"
#include "windowfixture.h"

class TestSerialWindow : public WindowFixture
{
    Q_OBJECT
private slots:
    void dataModeOverTerminal()
    {
        bl2test::Boxes boxes;
        boardsim::BoardThread sim(simOptions(true));
        useInterface(QStringLiteral("COM1"), &sim);
        TForm1 form({QStringLiteral("-m")});
        form.show();
        QVERIFY(form.RadioButton2->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(form.Button7->isEnabled(), 10000);   // held with console suppressed
        // The loader keeps to the line's own rate (57600 baud): two chunks, the first of
        // three whole blocks, take about 38 s. The cutting of larger files is the plan's.
        const QByteArray data = bl2test::pattern(200000, 8);
        form.FilenameEdit1->setFileName(file(QStringLiteral("aux.bin"), data));
        form.Edit1->setText(QStringLiteral("1"));
        form.Button7Click();
        const auto images = sim.sim()->images();
        QCOMPARE(images.size(), 2);
        QCOMPARE(images.at(0).bytes, QByteArray(1, char(1)) + data.mid(0, 196608));
        QCOMPARE(images.at(1).bytes, QByteArray(1, char(4)) + data.mid(196608));
        for (const auto &im : images)
            QCOMPARE(im.kind, 'w');
        const QStringList l = form.memo.lines();
        QVERIFY(l.contains(QStringLiteral("Для записи данных будут использованы блоки 1..4")));
        const int at = int(l.indexOf(QStringLiteral("Загрузка блоков 1..3")));
        QVERIFY(at >= 0);
        QVERIFY(l.indexOf(QStringLiteral("Загрузка блока 4")) > at);
        QVERIFY(!QFile::exists(common::programFile(QStringLiteral("Temp.dat"))));
        QCOMPARE(form.ProgressBar1->value(), 0);
        QVERIFY(boxes.seen.isEmpty());
    }

    // Clicks on "Загрузить" made while it writes are dropped, not replayed afterwards.
    void clicksDuringAWriteAreDropped()
    {
        bl2test::Boxes boxes;
        boardsim::BoardThread sim(simOptions(true));
        useInterface(QStringLiteral("COM1"), &sim);
        TForm1 form({QStringLiteral("-m")});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTRY_VERIFY_WITH_TIMEOUT(form.Button7->isEnabled(), 10000);
        form.FilenameEdit1->setFileName(file(QStringLiteral("aux.bin"), bl2test::pattern(3000, 3)));
        form.Edit1->setText(QStringLiteral("1"));
        int queued = 0;
        QTimer::singleShot(30, &form, [&] {
            bl2test::queueClick(form.Button7);
            bl2test::queueClick(form.Button7);
            queued = 2;
        });
        QTest::mouseClick(form.Button7, Qt::LeftButton);
        QCOMPARE(queued, 2);   // the clicks came while the write ran
        QCOMPARE(sim.sim()->images().size(), 1);
        QTest::qWait(1500);
        QCOMPARE(sim.sim()->images().size(), 1);
        QVERIFY(form.Button7->isEnabled());
        QVERIFY(boxes.seen.isEmpty());
    }

    // One user of the line at the line's real rate: while a manual load streams a file,
    // the open network parameter window sends no keep-alive byte into the stream and its
    // buttons are off; while the window reads, the load button is off. The open window
    // alone keeps nothing out.
    void parameterWindowKeepsOffTheLineDuringALoad()
    {
        bl2test::Boxes boxes;
        boardsim::Board::Options o = simOptions(true);
        o.lineBaud = 57600;
        o.paramsAnswerLength = 11;   // a read that polls its full two and a half seconds
        boardsim::BoardThread sim(o);
        useInterface(QStringLiteral("COM1"), &sim);
        const QByteArray program = bl2test::pattern(20000, 13);
        TForm1 form({});
        holdManually(form, program);
        if (QTest::currentTestFailed())
            return;
        form.Button1Click();
        TForm5 *f5 = form.Form5;
        QVERIFY(f5->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(sim.sim()->commands().count(QStringLiteral("unknown")) >= 2,
                                 5000);   // it holds the board
        QVERIFY(form.Button2->isEnabled());
        int samples = 0, windowOff = 0;
        QTimer probe;
        probe.setInterval(250);
        connect(&probe, &QTimer::timeout, &form, [&] {
            if (!form.seq->busy())
                return;   // the load has not begun, or has ended
            ++samples;
            if (!f5->Button1->isEnabled() && !f5->Button2->isEnabled())
                ++windowOff;
        });
        probe.start();
        form.Button2Click();   // about four seconds of line time
        probe.stop();
        QVERIFY2(!form.memo.text().contains(QStringLiteral("Связь с удаленной платой потеряна.")),
                 qPrintable(form.memo.text()));
        QCOMPARE(sim.sim()->images().size(), 1);
        QCOMPARE(sim.sim()->images().first().bytes, program);
        QVERIFY(samples >= 5);
        QCOMPARE(windowOff, samples);
        QVERIFY(f5->Button1->isEnabled() && f5->Button2->isEnabled());

        bool loadOffDuringRead = false;
        QTimer::singleShot(500, f5,
                           [&] { loadOffDuringRead = !form.Button2->isEnabled() && !form.Button4->isEnabled(); });
        f5->Button1Click();
        QCOMPARE(f5->Label1->text(), QStringLiteral("Нет ответа от платы."));
        QVERIFY(loadOffDuringRead);
        QVERIFY(form.Button2->isEnabled());
        f5->close();
        QVERIFY(boxes.seen.isEmpty());
    }

    void serialParametersOfWrongLength_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("eleven bytes") << 11;
        QTest::newRow("thirteen bytes") << 13;
    }

    void serialParametersOfWrongLength()
    {
        QFETCH(int, length);
        boardsim::Board::Options o = simOptions(true);
        o.paramsAnswerLength = length;
        boardsim::BoardThread sim(o);
        useInterface(QStringLiteral("COM1"), &sim);
        TForm1 form({});
        form.RadioButton2->setChecked(true);
        form.show();
        QTRY_VERIFY_WITH_TIMEOUT(form.Button1->isEnabled(), 10000);
        form.Button1Click();
        form.Form5->Button1Click();
        QCOMPARE(form.Form5->Label1->text(), QStringLiteral("Нет ответа от платы."));
        QVERIFY(form.Form5->Edit5->text().isEmpty());
    }

    // The manual mode holds the board: a load on command leaves it held, and leaving the
    // manual mode releases it.
    void manualLoadAndRelease()
    {
        bl2test::Boxes boxes;
        boardsim::BoardThread sim(simOptions(true));
        useInterface(QStringLiteral("COM1"), &sim);
        const QByteArray program = bl2test::pattern(5000, 11);
        TForm1 form({});
        holdManually(form, program);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!form.RadioButton1->isEnabled());
        QVERIFY(!form.ComboBox1->isEnabled());
        QTest::qWait(1200);   // keep-alive every tenth tick
        QVERIFY(sim.sim()->commands().contains(QStringLiteral("unknown")));
        QVERIFY(sim.sim()->images().isEmpty());   // nothing is loaded without the button
        form.Button2Click();
        QCOMPARE(sim.sim()->images().size(), 1);
        QCOMPARE(sim.sim()->images().first().bytes, program);
        QVERIFY(form.seq->serBoard());
        QVERIFY(!sim.sim()->commands().contains(QStringLiteral("LoadEnding")));
        form.Button4Click();
        QVERIFY(!form.seq->serBoard());
        QTRY_VERIFY_WITH_TIMEOUT(sim.sim()->commands().contains(QStringLiteral("LoadEnding")), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!form.Button2->isEnabled(), 2000);
        QVERIFY(form.RadioButton1->isEnabled());
        QVERIFY(boxes.seen.isEmpty());
    }
};

QTEST_MAIN(TestSerialWindow)
#include "tst_bl2serial.moc"
