// The sequencing without a window: board watch, holds and releases, preparation, loads
// and the auxiliary data loading, against the simulated board on loopback.
#include "bl2testutil.h"
#include "boardsim.h"
#include "sequencer.h"

#include <QtTest>

using namespace bl2;
using State = Sequencer::State;

namespace {
const QString NoLoadReady = QStringLiteral("Плата не ответила на запрос загрузки (нет LoadRdy).");
const QString AlteraInstruction = QStringLiteral(
    "Для выполнения подготовки укажите файл конфигурации Альтеры и повторите загрузку нажав кнопку сброса на плате.");
}   // namespace

class TestSequencer : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    LinkSettings m_settings;
    Choices m_choices;
    QStringList m_boxes;

    boardsim::Board::Options simOptions()
    {
        boardsim::Board::Options o;
        o.loaderPort = m_settings.commandPort;
        o.udpPort = bl2test::freePortPair();
        return o;
    }

    std::unique_ptr<Sequencer> sequencer(bool dataMode = false)
    {
        Sequencer::Hooks h;
        h.choices = [this] { return m_choices; };
        h.errorBox = [this](const QString &t) { m_boxes << t; };
        return std::make_unique<Sequencer>(dataMode, h, m_settings);
    }

    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString p = m_dir->filePath(name);
        bl2test::writeFile(p, bytes);
        return p;
    }

    // Ticks as the window's timer would, until the condition holds or the time is up.
    template <class Pred>
    static bool tickUntil(Sequencer &seq, Pred done, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            seq.tick();
            if (done())
                return true;
            QTest::qWait(20);
        }
        return false;
    }

    static bool follows(const QStringList &lines, const QStringList &run)
    {
        for (qsizetype i = 0; i + run.size() <= lines.size(); ++i)
            if (lines.mid(i, run.size()) == run)
                return true;
        return false;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        common::setProgramFolder(m_dir->path());
        m_settings = LinkSettings();
        m_settings.commandPort = bl2test::freePortPair();
        m_settings.beaconPort = bl2test::freePortPair();
        m_settings.beaconAddress = QStringLiteral("127.0.0.1");
        m_choices = Choices();
        m_boxes.clear();
    }

    // A board held in the manual mode that leaves its loader by itself is let go.
    void boardLeavesManualHold_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("Ld_End") << "Ld_End";
        QTest::newRow("Ld_En_") << "Ld_En_";
    }

    void boardLeavesManualHold()
    {
        QFETCH(QString, token);
        boardsim::Board::Options o = simOptions();
        o.leaveToken = token;
        o.leaveAfterMs = 1500;
        boardsim::BoardThread sim(o);
        m_choices.automatic = false;
        auto seq = sequencer();
        seq->start();
        QVERIFY(tickUntil(
            *seq, [&] { return seq->state() == State::HeldEthernet; }, 10000));
        QVERIFY(seq->controls().button2 && seq->controls().button4 && !seq->controls().combo);
        QVERIFY(tickUntil(
            *seq, [&] { return seq->state() == State::NoBoard; }, 10000));
        QVERIFY(sim.sim()->commands().contains(QStringLiteral("left:") + token));
        QVERIFY(!seq->controls().button2 && !seq->controls().button4);
        QVERIFY(seq->controls().radio1 && seq->controls().combo);
        QVERIFY(seq->announceFlag);
    }

    // Failures of an Ethernet load leave their lines: no "LoadRdy", no "WellWrite".
    void ethernetLoadFailures_data()
    {
        QTest::addColumn<bool>("noLoadRdy");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("images");
        QTest::newRow("no LoadRdy") << true
                                    << QStringList{NoLoadReady, QStringLiteral("Загрузка не выполнена."), QString()}
                                    << 0;
        QTest::newRow("no WellWrite") << false << QStringList{QStringLiteral("Ошибка записи данных AT91")} << 1;
    }

    void ethernetLoadFailures()
    {
        QFETCH(bool, noLoadRdy);
        QFETCH(QStringList, lines);
        QFETCH(int, images);
        boardsim::Board::Options o = simOptions();
        o.noLoadRdy = noLoadRdy;
        o.noWellWrite = !noLoadRdy;
        o.announceMs = 3000;
        boardsim::BoardThread sim(o);
        m_choices.files.programPath = file(QStringLiteral("prog.mem"), bl2test::pattern(3000, 1));
        auto seq = sequencer();
        seq->start();
        QVERIFY(tickUntil(
            *seq, [&] { return seq->memo.lines().contains(lines.first()); }, 30000));
        QVERIFY2(follows(seq->memo.lines(), lines), qPrintable(seq->memo.text()));
        QCOMPARE(sim.sim()->images().size(), images);
        QTRY_VERIFY(sim.sim()->commands().contains(QStringLiteral("LEC")));
        if (noLoadRdy)
            QCOMPARE(sim.sim()->commands().count(QStringLiteral("LoadAsw")), 6);
        QCOMPARE(seq->state(), State::NoBoard);
    }

    // A board that asks for the ALTERA configuration after its preparation gets it with
    // the next preparation, then starts and takes the files.
    void alteraRePreparation()
    {
        boardsim::Board::Options o = simOptions();
        o.needPrepare = true;
        o.startFails = true;
        boardsim::BoardThread sim(o);
        const QByteArray patch = bl2test::pattern(2500, 2);
        QVERIFY(bl2test::writeFile(common::programFile(QStringLiteral("patch.mem")), patch));
        const QByteArray program = bl2test::pattern(3000, 3);
        const QByteArray altera = bl2test::pattern(1500, 4);
        m_choices.files.programPath = file(QStringLiteral("prog.mem"), program);
        m_choices.files.altera = true;
        m_choices.files.alteraPath = file(QStringLiteral("conf.rbf"), altera);
        auto seq = sequencer();
        seq->start();
        QVERIFY2(tickUntil(
                     *seq, [&] { return sim.sim()->images().size() >= 5; }, 120000),
                 qPrintable(seq->memo.text()));
        const auto im = sim.sim()->images();
        QCOMPARE(im.at(0).bytes, patch);
        QCOMPARE(im.at(1).bytes, patch);
        QCOMPARE(im.at(2).kind, '3');
        QCOMPARE(im.at(2).bytes, altera);
        QCOMPARE(im.at(3).bytes, program);
        QCOMPARE(im.at(4).bytes, altera);
        const QStringList l = seq->memo.lines();
        const QString failed = QStringLiteral("Подготовка к загрузке платы управления... не выполнена.");
        QVERIFY2(follows(l, {failed, AlteraInstruction, QString(), QString()}), qPrintable(seq->memo.text()));
        // The second preparation succeeded (the board's console text may come in between).
        const QString text = seq->memo.text();
        QCOMPARE(text.count(QStringLiteral("Подготовка к загрузке платы управления... ")), 2);
        QCOMPARE(text.count(QStringLiteral("не выполнена.")), 1);
        QVERIFY2(text.count(QStringLiteral("выполнена.")) == 2, qPrintable(text));
        QVERIFY(!seq->alteraNeeded);
        QCOMPARE(sim.sim()->errors(), QStringList());
        QVERIFY(m_boxes.isEmpty());
    }

    // A board that reports a fault after its preparation: the step has failed and the
    // next preparation sends the ALTERA configuration too.
    void boardFaultAfterPreparation()
    {
        boardsim::Board::Options o = simOptions();
        o.needPrepare = true;
        o.boardFault = true;
        boardsim::BoardThread sim(o);
        QVERIFY(bl2test::writeFile(common::programFile(QStringLiteral("patch.mem")), bl2test::pattern(1000, 5)));
        auto seq = sequencer();
        seq->start();
        const QString failed = QStringLiteral("Подготовка к загрузке платы управления... не выполнена.");
        QVERIFY(tickUntil(
            *seq, [&] { return seq->memo.lines().contains(failed); }, 30000));
        QVERIFY(follows(seq->memo.lines(), {failed, AlteraInstruction, QString(), QString()}));
        QVERIFY(seq->alteraNeeded);
        QVERIFY(!seq->prepared);
    }

    // Confirmations answer the step they follow. A flash that takes longer than the
    // loader waits: the control program's "WellWrite" comes late, during the ALTERA
    // configuration's step, and must not count as the ALTERA configuration's (whose own
    // write then takes as long again and is reported missing).
    void lateConfirmationConfirmsOnlyItsOwnFile()
    {
        boardsim::Board::Options o = simOptions();
        // The control program's write ends after its wait (1001 polls), as the ALTERA
        // configuration begins to arrive; the ALTERA configuration's own write never ends
        // in time.
        o.slowFlashMs = 1;
        o.slowFlashKind = 'U';
        o.slowFlashUntilNextImage = true;
        o.wellWriteDelayMs = 120000;
        o.announceMs = 3000;   // one announcement at a time, however slow the machine
        boardsim::BoardThread sim(o);
        m_choices.files.programPath = file(QStringLiteral("prog.mem"), bl2test::pattern(3000, 21));
        m_choices.files.altera = true;
        m_choices.files.alteraPath = file(QStringLiteral("conf.rbf"), bl2test::pattern(1500, 22));
        auto seq = sequencer();
        seq->start();
        QVERIFY(tickUntil(
            *seq, [&] { return sim.sim()->commands().contains(QStringLiteral("LEC")); }, 60000));
        const QStringList l = seq->memo.lines();
        QVERIFY2(l.contains(QStringLiteral("Ошибка записи данных AT91")), qPrintable(seq->memo.text()));
        QVERIFY2(l.contains(QStringLiteral("Ошибка записи данных конфигурации Альтеры.")),
                 qPrintable(seq->memo.text()));
        QCOMPARE(sim.sim()->images().size(), 2);
        QCOMPARE(sim.sim()->errors(), QStringList());
    }

    // A board that restarts in the middle of a file: the load ends as failed and says so,
    // the board gets no release (it would leave its loader with half a file), and when it
    // announces itself again it is loaded anew. Over Ethernet and over the serial line at
    // its real rate.
    void restartMidFile_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::newRow("ethernet") << false;
        QTest::newRow("serial at 57600 baud") << true;
    }

    void restartMidFile()
    {
        QFETCH(bool, serial);
        boardsim::Board::Options o = simOptions();
        o.restartAt = 1;
        if (serial) {
            o.ethernet = false;
            o.serial = true;
            o.lineBaud = 57600;
        }
        boardsim::BoardThread sim(o);
        if (serial) {
            m_choices.iface = QStringLiteral("COM1");
            m_settings.com1 = sim.sim()->slavePath();
        }
        const QByteArray program = bl2test::pattern(6000, 23);
        m_choices.files.programPath = file(QStringLiteral("prog.mem"), program);
        auto seq = sequencer();
        seq->start();
        QVERIFY2(tickUntil(
                     *seq, [&] { return !sim.sim()->images().isEmpty(); }, 60000),
                 qPrintable(seq->memo.text()));
        QVERIFY(tickUntil(
            *seq, [&] { return seq->state() == State::NoBoard && !seq->busy(); }, 5000));
        const QString restarted = QStringLiteral("Плата управления перезапустилась во время загрузки.");
        QVERIFY2(follows(seq->memo.lines(), {restarted, QStringLiteral("Загрузка не выполнена."), QString()}),
                 qPrintable(seq->memo.text()));
        QCOMPARE(sim.sim()->images().size(), 1);
        QCOMPARE(sim.sim()->images().first().bytes, program);
        // Released once, after the second load; nothing between the restart and that load.
        const QStringList cmds = sim.sim()->commands();
        const QString release = serial ? QStringLiteral("LoadEnding") : QStringLiteral("LEC");
        QTRY_COMPARE(sim.sim()->commands().count(release), 1);
        QVERIFY(cmds.indexOf(QStringLiteral("restart")) >= 0);
        QVERIFY(sim.sim()->commands().indexOf(release) > cmds.indexOf(QStringLiteral("restart")));
        QCOMPARE(sim.sim()->errors(), QStringList());
        QVERIFY(m_boxes.isEmpty());
    }

    // The whole automatic load over the serial line at 57600 baud: the board reads and
    // answers at the line's rate, the loader keeps within its output buffer and waits for
    // the '>' of every 256 bytes, and both files arrive whole.
    void automaticLoadAtLineRate()
    {
        boardsim::Board::Options o = simOptions();
        o.ethernet = false;
        o.serial = true;
        o.lineBaud = 57600;
        boardsim::BoardThread sim(o);
        m_choices.iface = QStringLiteral("COM1");
        m_settings.com1 = sim.sim()->slavePath();
        const QByteArray program = bl2test::pattern(9000, 24);
        const QByteArray altera = bl2test::pattern(7000, 25);
        m_choices.files.programPath = file(QStringLiteral("prog.mem"), program);
        m_choices.files.altera = true;
        m_choices.files.alteraPath = file(QStringLiteral("conf.rbf"), altera);
        auto seq = sequencer();
        seq->start();
        QElapsedTimer t;
        t.start();
        QVERIFY2(tickUntil(
                     *seq, [&] { return sim.sim()->commands().contains(QStringLiteral("LoadEnding")); }, 30000),
                 qPrintable(seq->memo.text()));
        const auto im = sim.sim()->images();
        QCOMPARE(im.size(), 2);
        QCOMPARE(im.at(0).bytes, program);
        QCOMPARE(im.at(1).bytes, altera);
        // Not faster than the line: 16010 bytes of 11 bits at 57600 baud take 3.06 s.
        QVERIFY2(t.elapsed() >= 3000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(!seq->memo.text().contains(QStringLiteral("Связь с удаленной платой потеряна.")));
        QVERIFY(m_boxes.isEmpty());
    }

    // The outcome of a preparation ends its own line, whatever was written meanwhile: a
    // flash that never confirms "patch.mem" leaves its line, and the board's start still
    // completes "Подготовка к загрузке платы управления... ".
    void preparationOutcomeEndsItsLine()
    {
        boardsim::Board::Options o = simOptions();
        o.needPrepare = true;
        o.noWellWrite = true;
        boardsim::BoardThread sim(o);
        QVERIFY(bl2test::writeFile(common::programFile(QStringLiteral("patch.mem")), bl2test::pattern(1000, 26)));
        m_choices.automatic = false;
        auto seq = sequencer();
        seq->start();
        QVERIFY(tickUntil(
            *seq, [&] { return seq->prepared; }, 30000));
        const QStringList l = seq->memo.lines();
        QVERIFY2(l.contains(QStringLiteral("Подготовка к загрузке платы управления... выполнена.")),
                 qPrintable(seq->memo.text()));
        QVERIFY(l.contains(QStringLiteral("Неисправность Flash-памяти.")));
        QVERIFY(!l.contains(QStringLiteral("выполнена.")));
    }

    // Data mode over Ethernet: a file of more than three blocks goes in two chunks, each
    // on its own connection after "WizInit"; the board checks every packet.
    void dataChunksOverEthernet()
    {
        boardsim::BoardThread sim(simOptions());
        m_choices.automatic = false;
        auto seq = sequencer(true);
        seq->start();
        QVERIFY(tickUntil(
            *seq, [&] { return seq->controls().button7; }, 10000));
        const QByteArray data = bl2test::pattern(ChunkSize + 700, 6);
        m_choices.dataPath = file(QStringLiteral("aux.bin"), data);
        m_choices.startBlockText = QStringLiteral("2");
        seq->loadAuxData();
        const auto im = sim.sim()->images();
        QCOMPARE(im.size(), 2);
        QCOMPARE(im.at(0).kind, 'w');
        QCOMPARE(im.at(0).bytes, QByteArray(1, char(2)) + data.left(ChunkSize));
        QCOMPARE(im.at(1).bytes, QByteArray(1, char(5)) + data.mid(ChunkSize));
        QCOMPARE(sim.sim()->commands().count(QStringLiteral("WizInit")), 2);
        QCOMPARE(sim.sim()->connections(), 2);
        QCOMPARE(sim.sim()->errors(), QStringList());
        const QStringList l = seq->memo.lines();
        QVERIFY(l.contains(QStringLiteral("Для записи данных будут использованы блоки 2..5")));
        QVERIFY(follows(l, {QStringLiteral("Загрузка блоков 2..4")}));
        QVERIFY(l.contains(QStringLiteral("Загрузка блока 5")));
        QCOMPARE(seq->link().bar(Bar::Overall).value, 0);
        QCOMPARE(seq->state(), State::HeldEthernet);
    }

    // A link lost during a data load is reported; the next "Загрузить", and a manual
    // load, on the same Ethernet interface fail with a line instead of writing to a
    // serial port that is not there.
    void linkLostDuringDataLoad()
    {
        boardsim::Board::Options o = simOptions();
        o.dropLinkAt = 1;
        boardsim::BoardThread sim(o);
        m_choices.automatic = false;
        m_choices.files.programPath = file(QStringLiteral("prog.mem"), bl2test::pattern(500, 7));
        auto seq = sequencer(true);
        seq->start();
        QVERIFY(tickUntil(
            *seq, [&] { return seq->controls().button7; }, 10000));
        m_choices.dataPath = file(QStringLiteral("aux.bin"), bl2test::pattern(5000, 8));
        seq->loadAuxData();
        const QString lost = QStringLiteral("Связь с удаленной платой потеряна.");
        const QString cancelled = QStringLiteral("Загрузка файла вспомогательных данных отменена");
        QVERIFY2(follows(seq->memo.lines(), {lost, cancelled, QString()}), qPrintable(seq->memo.text()));
        QCOMPARE(seq->state(), State::NoBoard);
        QVERIFY(!seq->connFlag);

        seq->memo.clear();
        seq->loadAuxData();
        QCOMPARE(seq->memo.lines(),
                 (QStringList{QStringLiteral("Загрузка блока 1"), NoLoadReady, cancelled, QString()}));
        seq->memo.clear();
        seq->manualLoad();
        QCOMPARE(seq->memo.lines(), (QStringList{NoLoadReady, QStringLiteral("Загрузка не выполнена."), QString()}));
        QVERIFY(sim.sim()->images().isEmpty());
        QVERIFY(!QFile::exists(Sequencer::tempPath()));
    }
};

QTEST_MAIN(TestSequencer)
#include "tst_bl2sequencer.moc"
