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
        BoardSimThread sim(simOptions(true));
        useInterface(QStringLiteral("COM1"), &sim);
        TForm1 form({QStringLiteral("-m")});
        form.show();
        QVERIFY(form.RadioButton2->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(form.Button7->isEnabled(), 10000);   // held with console suppressed
        const QByteArray data = bl2test::pattern(400000, 8);
        form.FilenameEdit1->setFileName(file(QStringLiteral("aux.bin"), data));
        form.Edit1->setText(QStringLiteral("1"));
        form.Button7Click();
        const auto images = sim.sim()->images();
        QCOMPARE(images.size(), 3);
        QCOMPARE(images.at(0).bytes, QByteArray(1, char(1)) + data.mid(0, 196608));
        QCOMPARE(images.at(1).bytes, QByteArray(1, char(4)) + data.mid(196608, 196608));
        QCOMPARE(images.at(2).bytes, QByteArray(1, char(7)) + data.mid(393216));
        for (const auto &im : images)
            QCOMPARE(im.kind, 'w');
        const QStringList l = form.memo.lines();
        QVERIFY(l.contains(QStringLiteral("Для записи данных будут использованы блоки 1..7")));
        const int at = int(l.indexOf(QStringLiteral("Загрузка блоков 1..3")));
        QVERIFY(at >= 0);
        QVERIFY(l.indexOf(QStringLiteral("Загрузка блоков 4..6")) > at);
        QVERIFY(l.indexOf(QStringLiteral("Загрузка блока 7")) > at);
        QVERIFY(!QFile::exists(common::programFile(QStringLiteral("Temp.dat"))));
        QCOMPARE(form.ProgressBar1->value(), 0);
        QVERIFY(boxes.seen.isEmpty());
    }

    // Clicks on "Загрузить" made while it writes are dropped, not replayed afterwards.
    void clicksDuringAWriteAreDropped()
    {
        bl2test::Boxes boxes;
        BoardSimThread sim(simOptions(true));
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

    void serialParametersOfWrongLength_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("eleven bytes") << 11;
        QTest::newRow("thirteen bytes") << 13;
    }

    void serialParametersOfWrongLength()
    {
        QFETCH(int, length);
        BoardSim::Options o = simOptions(true);
        o.paramsAnswerLength = length;
        BoardSimThread sim(o);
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
        BoardSimThread sim(simOptions(true));
        useInterface(QStringLiteral("COM1"), &sim);
        const QByteArray program = bl2test::pattern(5000, 11);
        TForm1 form({});
        form.FilenameEdit4->setFileName(file(QStringLiteral("prog.mem"), program));
        form.CheckBox3->setChecked(true);
        form.CheckBox4->setChecked(false);
        form.RadioButton2->setChecked(true);
        form.show();
        QTRY_VERIFY_WITH_TIMEOUT(form.Button2->isEnabled(), 10000);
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
