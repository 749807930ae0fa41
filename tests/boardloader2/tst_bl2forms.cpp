// The main window's file check, the auxiliary data plan, the password file and its two
// windows, and the network parameter window's field rules.
#include "bl2testutil.h"
#include "tform1.h"
#include "tform5.h"
#include "tloader.h"

#include "common/filenameedit.h"

#include "common/cyrillic.h"
#include "common/translations.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScopeGuard>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace bl2;

// Each test runs in its own temporary program folder made by init(), with network ports moved to
// free loopback ones, so the forms read and write only their own INI and password files there.
class TestForms : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;

    // Makes a file of exactly size 'x' bytes in the current temporary folder and returns its path;
    // fileCheck and auxRefusals use it for files of chosen sizes.
    QString file(const QString &name, qsizetype size)
    {
        const QString p = m_dir->filePath(name);
        bl2test::writeFile(p, QByteArray(size, 'x'));
        return p;
    }

    // Writes the password record where the windows look for it; the message loginFile expects
    // shows this is loader.psw in the temporary folder.
    void writePsw(const QByteArray &bytes) { QVERIFY(bl2test::writeFile(psw::path(), bytes)); }

private slots:
    void init()
    {
        // A new folder for every test and every data row: the previous QTemporaryDir is deleted as
        // the pointer is replaced, taking its files with it.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        common::setProgramFolder(m_dir->path());
        // keep the window's sockets on loopback ports nobody else uses
        common::IniFile ini(LinkSettings::iniPath());
        // Each port comes from freePortPair: the UDP port and the TCP port ten above it were free
        // when checked.
        ini.writeInteger(QStringLiteral("Network"), QStringLiteral("CommandPort"), bl2test::freePortPair());
        ini.writeInteger(QStringLiteral("Network"), QStringLiteral("BeaconPort"), bl2test::freePortPair());
        ini.writeString(QStringLiteral("Network"), QStringLiteral("BeaconAddress"), QStringLiteral("127.0.0.1"));
    }

    // Result codes, as fileCheckMessages pairs them with texts: 0 passes, 1 program file wrong, 2
    // configuration file wrong, 3 both wrong, 4 nothing chosen, 5 program over 228000 bytes, 6
    // configuration over 228000 bytes.
    void fileCheck_data()
    {
        QTest::addColumn<bool>("program");
        QTest::addColumn<bool>("altera");
        QTest::addColumn<QString>("programFile");   // name:size, "-" for a missing file
        QTest::addColumn<QString>("alteraFile");
        QTest::addColumn<int>("result");
        // With neither box checked the result is 4, even though both files exist.
        QTest::newRow("none chosen") << false << false << "a.mem:10"
                                     << "a.rbf:10" << 4;
        QTest::newRow("both right") << true << true << "a.mem:10"
                                    << "a.rbf:10" << 0;
        QTest::newRow("upper-case extension") << true << false << "A.MEM:10"
                                              << "-" << 0;
        // A path in double quotes counts as the path inside them.
        QTest::newRow("quoted path") << true << false << "\"q.mem\":10"
                                     << "-" << 0;
        QTest::newRow("program missing") << true << false << "-"
                                         << "-" << 1;
        QTest::newRow("program wrong extension") << true << true << "a.bin:10"
                                                 << "a.rbf:10" << 1;
        QTest::newRow("altera missing") << true << true << "a.mem:10"
                                        << "-" << 2;
        QTest::newRow("both wrong") << true << true << "-"
                                    << "a.mem:10" << 3;
        // 228000 bytes is the largest size that passes; one byte more gives a size code.
        QTest::newRow("program 228000 fits") << true << false << "a.mem:228000"
                                             << "-" << 0;
        // The program's size is judged before the configuration file is looked at: code 5, not 2.
        QTest::newRow("program 228001 wins over wrong altera") << true << true << "a.mem:228001"
                                                               << "-" << 5;
        QTest::newRow("altera 228001") << true << true << "a.mem:10"
                                       << "a.rbf:228001" << 6;
        QTest::newRow("program too large wins over altera too large") << true << true << "a.mem:228001"
                                                                      << "a.rbf:228001" << 5;
        // An unchecked file is not examined at all, whatever its size.
        QTest::newRow("unchosen oversized file ignored") << false << true << "a.mem:300000"
                                                         << "a.rbf:10" << 0;
    }

    void fileCheck()
    {
        QFETCH(bool, program);
        QFETCH(bool, altera);
        QFETCH(QString, programFile);
        QFETCH(QString, alteraFile);
        QFETCH(int, result);
        // Boxes is made before the form, so any message box it shows is recorded and answered Ok
        // instead of waiting.
        bl2test::Boxes boxes;
        // Turns a column into a path. "-" gives a path in the folder with no file behind it.
        // "name:size" creates the file; for "\"q.mem\":10" it creates q.mem of 10 bytes and
        // returns its full path wrapped in quotes again.
        auto place = [this](const QString &where, const QString &fallback) {
            if (where == QLatin1String("-"))
                return m_dir->filePath(fallback);
            QString name = where.section(QLatin1Char(':'), 0, 0);
            const bool quoted = name.startsWith(QLatin1Char('"'));
            name.remove(QLatin1Char('"'));
            const QString p = file(name, where.section(QLatin1Char(':'), 1, 1).toLongLong());
            return quoted ? QStringLiteral("\"") + p + QStringLiteral("\"") : p;
        };
        // An empty argument list starts the window in its plain mode.
        TForm1 form({});
        form.CheckBox3->setChecked(program);
        form.CheckBox4->setChecked(altera);
        form.FilenameEdit4->setFileName(place(programFile, QStringLiteral("none.mem")));
        form.FilenameEdit5->setFileName(place(alteraFile, QStringLiteral("none.rbf")));
        QCOMPARE(form.FileCheck(), result);
        // FileCheck only returns the code and must show no message box itself.
        QVERIFY(boxes.seen.isEmpty());
    }

    void fileCheckMessages()
    {
        const QStringList expected{
            QString(),
            QStringLiteral("Неверно определен файл управляющей программы."),
            QStringLiteral("Неверно определен файл конфигурации Альтеры."),
            QStringLiteral("Неверно определены файлы управляющей программы и конфигурации Альтеры."),
            QStringLiteral("Для загрузки не определено ни одного файла."),
            QStringLiteral("Превышен максимальный размер файла управляющей программы 228000 байт."),
            QStringLiteral("Превышен максимальный размер файла конфигурации Альтеры 228000 байт."),
        };
        // Code 0 has an empty text, since there is nothing to report.
        for (int r = 0; r <= 6; ++r)
            QCOMPARE(fileCheckMessage(r), expected.at(r));
    }

    // The rows fix the plan's rules. A block takes 65536 bytes, the start block lies in 1..21, and
    // a chunk spans at most three blocks, 196608 bytes. For 400000 bytes from block 1 that gives
    // 196608 (blocks 1..3), 196608 (4..6) and the remaining 6784 in block 7.
    void auxPlan_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<QList<int>>("firstBlocks");
        QTest::addColumn<QList<int>>("lastBlocks");
        const QString range =
            QStringLiteral("Неверно указан начальный блок памяти. Начальный блок памяти должен быть в пределах 1..21");
        QTest::newRow("65536 from 21") << qint64(65536) << 21 << QString() << QList<qint64>{65536} << QList<int>{21}
                                       << QList<int>{21};
        // 65537 bytes need two blocks and block 21 is the last, so no plan is made; the expected
        // message ends with a space.
        QTest::newRow("65537 from 21")
            << qint64(65537) << 21
            << QStringLiteral(
                   "Неверно указан начальный блок памяти. Данный файл не может быть записан начиная с 21 блока. ")
            << QList<qint64>{} << QList<int>{} << QList<int>{};
        QTest::newRow("400000 from 1") << qint64(400000) << 1 << QString() << QList<qint64>{196608, 196608, 6784}
                                       << QList<int>{1, 4, 7} << QList<int>{3, 6, 7};
        QTest::newRow("three blocks exactly, one chunk")
            << qint64(196608) << 19 << QString() << QList<qint64>{196608} << QList<int>{19} << QList<int>{21};
        // One byte past three blocks starts a second chunk: blocks 2..4, then block 5 holding 1
        // byte.
        QTest::newRow("four blocks") << qint64(196609) << 2 << QString() << QList<qint64>{196608, 1} << QList<int>{2, 5}
                                     << QList<int>{4, 5};
        // Blocks 0 and 22 lie outside 1..21 and get the range message with no chunks.
        QTest::newRow("block 0") << qint64(10) << 0 << range << QList<qint64>{} << QList<int>{} << QList<int>{};
        QTest::newRow("block 22") << qint64(10) << 22 << range << QList<qint64>{} << QList<int>{} << QList<int>{};
    }

    void auxPlan()
    {
        QFETCH(qint64, size);
        QFETCH(int, start);
        QFETCH(QString, error);
        QFETCH(QList<qint64>, sizes);
        QFETCH(QList<int>, firstBlocks);
        QFETCH(QList<int>, lastBlocks);
        // The third argument is the start block's text form; here it is simply the number as text.
        const AuxPlan plan = planAuxData(size, start, QString::number(start));
        QCOMPARE(plan.error, error);
        QCOMPARE(plan.chunks.size(), sizes.size());
        // Chunks must follow each other without gaps: each one's offset is the sum of the sizes
        // before it, and only the final one is marked last.
        qint64 offset = 0;
        for (int i = 0; i < plan.chunks.size(); ++i) {
            const AuxChunk &c = plan.chunks.at(i);
            QCOMPARE(c.offset, offset);
            QCOMPARE(c.size, sizes.at(i));
            QCOMPARE(c.firstBlock, firstBlocks.at(i));
            QCOMPARE(c.lastBlock, lastBlocks.at(i));
            QCOMPARE(c.last, i == plan.chunks.size() - 1);
            offset += c.size;
        }
    }

    // Refusals of the data loading are written into the output window and end the action
    // with the buttons usable again.
    void auxRefusals_data()
    {
        // A row expects either a line in the output window or a message box, never both: block
        // checks write to the window, while a start that is not a number gets a box.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("box");
        QTest::newRow("65537 from 21")
            << qint64(65537) << "21"
            << "Неверно указан начальный блок памяти. Данный файл не может быть записан начиная с 21 блока. "
            << "";
        QTest::newRow("block 0")
            << qint64(100) << "0"
            << "Неверно указан начальный блок памяти. Начальный блок памяти должен быть в пределах 1..21"
            << "";
        QTest::newRow("not a number") << qint64(100) << "x1"
                                      << ""
                                      << "\"x1\" не является целым числом.";
    }

    void auxRefusals()
    {
        QFETCH(qint64, size);
        QFETCH(QString, start);
        QFETCH(QString, line);
        QFETCH(QString, box);
        bl2test::Boxes boxes;
        // The "-m" argument opens the data mode, in which Button7Click takes the file in
        // FilenameEdit1 and the start block typed in Edit1.
        TForm1 form({QStringLiteral("-m")});
        form.FilenameEdit1->setFileName(file(QStringLiteral("aux.bin"), size));
        form.Edit1->setText(start);
        form.Button7Click();
        // A refusal is written as its line followed by an empty one; text that is not a number
        // leaves the window empty.
        if (line.isEmpty())
            QVERIFY(form.memo.lines().isEmpty());
        else
            QCOMPARE(form.memo.lines(), (QStringList{line, QString()}));
        QCOMPARE(boxes.texts(), box.isEmpty() ? QStringList() : QStringList{box});
        for (QPushButton *b : {form.Button7, form.Button1, form.Button2, form.Button4})
            QVERIFY(b->isEnabled());
        // A refused load leaves no Temp.dat in the program folder.
        QVERIFY(!QFile::exists(common::programFile(QStringLiteral("Temp.dat"))));
    }

    // Every caption shows whole, in the plain window and in the fuller data mode.
    void captionsAreNotCut()
    {
        // A font larger than the window was drawn for, as on a desktop with large fonts.
        const QFont before = QApplication::font();
        // Fonts become 1.6 times larger; the scope guard puts the old font back even when a failed
        // check ends the test early.
        QFont large = before;
        large.setPointSizeF(before.pointSizeF() * 1.6);
        QApplication::setFont(large);
        auto restore = qScopeGuard([&] { QApplication::setFont(before); });
        // Both the plain window and the "-m" data mode are checked, each in a window of its own.
        for (const QStringList &args : {QStringList(), QStringList{QStringLiteral("-m")}}) {
            TForm1 form(args);
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            // Only shown widgets count: a button or label narrower than its size hint would cut
            // its text, and the failure message names that text.
            for (QAbstractButton *b : form.findChildren<QAbstractButton *>()) {
                if (b->isVisible())
                    QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
            }
            for (QLabel *l : form.findChildren<QLabel *>()) {
                if (l->isVisible())
                    QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(l->text()));
            }
        }
    }

    void dataModeControls()
    {
        // The plain window starts on the first radio button, with Button7 and the captions above
        // the bars hidden.
        TForm1 plain({});
        QVERIFY(plain.RadioButton1->isChecked());
        QVERIFY(plain.Button7->isHidden());
        QVERIFY(!plain.seq->dataMode());
        QVERIFY(plain.Label4->isHidden() && plain.Label5->isHidden());
        TForm1 data({QStringLiteral("-m")});
        // In data mode Button7 is shown but disabled, and FilenameEdit1 is disabled too.
        QVERIFY(data.RadioButton2->isChecked());
        QVERIFY(!data.Button7->isHidden());
        // Each of the two bars says what it counts.
        QCOMPARE(data.Label4->text(), QStringLiteral("Текущие блоки"));
        QCOMPARE(data.Label5->text(), QStringLiteral("Весь файл"));
        QVERIFY(!data.Label4->isHidden() && !data.Label5->isHidden());
        QVERIFY(!data.Button7->isEnabled());
        QVERIFY(!data.FilenameEdit1->isEnabled());
        // Data mode needs "-m" as the only argument; a second argument leaves the plain mode.
        TForm1 twoArgs({QStringLiteral("-m"), QStringLiteral("x")});
        QVERIFY(!twoArgs.seq->dataMode());
    }

    // Settings reach the INI file's "TForm1" section once the window is destroyed, under keys such
    // as "FilenameEdit4_Text" and "CheckBox4_Checked" with booleans as "True". A new window then
    // reads them back.
    void storedSettings()
    {
        {
            TForm1 form({});
            form.FilenameEdit4->setFileName(QStringLiteral("/a/b.mem"));
            form.CheckBox4->setChecked(true);
            form.Edit1->setText(QStringLiteral("7"));
            form.RadioButton2->setChecked(true);
        }
        common::IniFile ini(LinkSettings::iniPath());
        QCOMPARE(ini.value(QStringLiteral("TForm1"), QStringLiteral("FilenameEdit4_Text")), QStringLiteral("/a/b.mem"));
        QCOMPARE(ini.value(QStringLiteral("TForm1"), QStringLiteral("CheckBox4_Checked")), QStringLiteral("True"));
        TForm1 again({});
        QCOMPARE(again.FilenameEdit4->fileName(), QStringLiteral("/a/b.mem"));
        QVERIFY(again.CheckBox4->isChecked());
        QCOMPARE(again.Edit1->text(), QStringLiteral("7"));
        QVERIFY(again.RadioButton1->isChecked());   // the mode is chosen anew at every start
    }

    // The entry must equal the stored password in full and in case. An empty record admits only an
    // empty entry, and up to 15 characters, Cyrillic included, are kept.
    void passwordFile_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("match");
        QTest::newRow("empty accepts empty") << ""
                                             << "" << true;
        QTest::newRow("empty refuses a letter") << ""
                                                << "a" << false;
        QTest::newRow("15 characters") << "abcdefghijklmno"
                                       << "abcdefghijklmno" << true;
        QTest::newRow("prefix refused") << "secret"
                                        << "secre" << false;
        QTest::newRow("longer refused") << "secret"
                                        << "secrets" << false;
        QTest::newRow("case matters") << "Secret"
                                      << "secret" << false;
        QTest::newRow("cyrillic") << "пароль"
                                  << "пароль" << true;
        QTest::newRow("non-empty refuses empty") << "x"
                                                 << "" << false;
    }

    void passwordFile()
    {
        QFETCH(QString, stored);
        QFETCH(QString, entry);
        QFETCH(bool, match);
        // A record is always 16 bytes: the first byte XORed with psw::Mask gives the password's
        // length in CP1251 bytes, so "пароль" counts 6.
        const QByteArray bytes = psw::encode(stored);
        QCOMPARE(bytes.size(), 16);
        QCOMPARE(int(uchar(bytes.at(0)) ^ psw::Mask), int(common::toCp1251(stored).size()));
        // Not in the clear where it is kept (the padding after it is random and may hold anything).
        const QByteArray plain = common::toCp1251(stored);
        // The bytes after the length must differ from the plain CP1251 text; an empty password has
        // nothing to compare.
        QVERIFY(plain.isEmpty() || bytes.mid(1, plain.size()) != plain);
        QCOMPARE(psw::matches(bytes, entry), match);
    }

    // 16 characters are one too many, and encode returns an empty array.
    void passwordTooLong() { QVERIFY(psw::encode(QStringLiteral("abcdefghijklmnop")).isEmpty()); }

    // Sizes on both sides of the 16-byte record, and an empty file, are refused like a missing
    // file but with their own message.
    void loginFile_data()
    {
        QTest::addColumn<int>("size");   // -1: no file
        QTest::addColumn<QString>("message");
        // The messages name the file with its folder, so that the engineer knows where to look.
        QTest::newRow("missing") << -1 << "Не могу открыть файл %1";
        QTest::newRow("17 bytes") << 17 << "Файл %1 определён неверно.";
        QTest::newRow("15 bytes") << 15 << "Файл %1 определён неверно.";
        QTest::newRow("empty") << 0 << "Файл %1 определён неверно.";
    }

    void loginFile()
    {
        QFETCH(int, size);
        QFETCH(QString, message);
        bl2test::Boxes boxes;
        // The file is an empty password's record cut to size bytes, or padded with 'z' past 16: 17
        // gives the record and one 'z', 15 its first 15 bytes, 0 an empty file.
        if (size >= 0)
            writePsw(psw::encode(QString()).left(size).leftJustified(size, 'z'));
        TLoader login;
        // With an unusable file the window ends Rejected without any entry, after its one message
        // box, which Boxes answers Ok.
        QCOMPARE(login.exec(), int(QDialog::Rejected));
        QVERIFY(!login.passed());
        // The message names the file with native separators, under the caption "Ошибка".
        QCOMPARE(boxes.texts(),
                 QStringList{message.arg(QDir::toNativeSeparators(m_dir->filePath(QStringLiteral("loader.psw"))))});
        QCOMPARE(boxes.seen.first().caption, QStringLiteral("Ошибка"));
    }

    void login()
    {
        bl2test::Boxes boxes;
        writePsw(psw::encode(QStringLiteral("key15")));
        TLoader login;
        QVERIFY(login.fileUsable());
        // A prefix of the password, "key1" for "key15", is refused under the caption "Ввод
        // пароля"; the field hides what is typed, and the full password then passes.
        login.Edit1->setText(QStringLiteral("key1"));
        login.Button1Click();
        QVERIFY(!login.passed());
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Пароль введен неверно.")});
        QCOMPARE(boxes.seen.first().caption, QStringLiteral("Ввод пароля"));
        QCOMPARE(login.Edit1->echoMode(), QLineEdit::Password);
        login.Edit1->setText(QStringLiteral("key15"));
        login.Button1Click();
        QVERIFY(login.passed());
    }

    // The file the README has an administrator make on a new installation: the length
    // byte of an empty password and 15 zero bytes. It admits an empty entry only.
    void administratorsFirstFile()
    {
        bl2test::Boxes boxes;
        // By the rule passwordFile checks, this first byte is what an empty password's length
        // encodes to, and the zeros after it are padding.
        writePsw(QByteArray(1, '\x5c') + QByteArray(15, '\0'));
        TLoader login;
        QVERIFY(login.fileUsable());
        login.Edit1->setText(QStringLiteral("x"));
        login.Button1Click();
        QVERIFY(!login.passed());
        login.Edit1->clear();
        login.Button1Click();
        QVERIFY(login.passed());
    }

    // The window asks in three steps, reported by step(): the old password, the new one, then the
    // new one again. A wrong entry keeps the step, and a wrong old password also clears the field.
    void changePassword()
    {
        bl2test::Boxes boxes;
        writePsw(psw::encode(QStringLiteral("old")));
        TForm3 f;
        f.show();
        QCOMPARE(f.Edit1->text(), QStringLiteral("Введите старый пароль"));
        f.Edit2->setText(QStringLiteral("wrong"));
        f.Button1Click();
        QCOMPARE(boxes.texts().last(), QStringLiteral("Старый пароль введен неверно."));
        QCOMPARE(f.step(), 1);
        QVERIFY(f.Edit2->text().isEmpty());
        f.Edit2->setText(QStringLiteral("old"));
        f.Button1Click();
        QCOMPARE(f.Edit1->text(), QStringLiteral("Введите новый пароль"));
        f.Edit2->setText(QStringLiteral("abcdefghijklmnop"));   // 16 characters
        f.Button1Click();
        QCOMPARE(boxes.texts().last(), QStringLiteral("Длина пароля не более 15 знаков"));
        QCOMPARE(boxes.seen.last().caption, QStringLiteral("Подтверждение пароля"));
        // A 16-character new password is refused under the caption "Подтверждение пароля", and the
        // window stays at step 2.
        QCOMPARE(f.step(), 2);
        f.Edit2->setText(QStringLiteral("abcdefghijklmno"));   // 15 characters
        f.Button1Click();
        QCOMPARE(f.Edit1->text(), QStringLiteral("Повторите ввод"));
        f.Edit2->setText(QStringLiteral("abcdefghijklmnO"));
        f.Button1Click();
        QCOMPARE(boxes.texts().last(), QStringLiteral("Ошибка ввода"));
        // A repeat that differs only in one letter's case is an input error and keeps step 3.
        QCOMPARE(f.step(), 3);
        f.Edit2->setText(QStringLiteral("abcdefghijklmno"));
        f.Button1Click();
        QCOMPARE(f.Edit1->text(), QStringLiteral("Пароль изменена."));
        QByteArray bytes;
        // After the confirmation the file admits the new password and no longer the old one.
        QCOMPARE(psw::readFile(psw::path(), &bytes), psw::Status::Ok);
        QVERIFY(psw::matches(bytes, QStringLiteral("abcdefghijklmno")));
        QVERIFY(!psw::matches(bytes, QStringLiteral("old")));
        // One more click after success hides the window and starts over at step 1.
        f.Button1Click();
        QVERIFY(!f.isVisible());
        QCOMPARE(f.step(), 1);
    }

    // A password file in a folder that refuses new files: the record is written in place
    // (no temporary file can be made beside it); a file that cannot be written at all keeps
    // the old password. Root may write anywhere, so a root test process drops to "nobody"
    // in a child for the write.
    void passwordFileInAFolderRefusingNewFiles_data()
    {
        QTest::addColumn<bool>("fileWritable");
        QTest::newRow("file writable") << true;
        QTest::newRow("file read-only") << false;
    }
    // For an ordinary user the folder is 0555, so no new file can be made in it. As root the
    // folder stays 0755 and belongs to root, and the write runs as nobody, who may not add files
    // there either.
    void passwordFileInAFolderRefusingNewFiles()
    {
        QFETCH(bool, fileWritable);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/loader.psw");
        const QByteArray oldRecord = psw::encode(QStringLiteral("old"));
        const QByteArray newRecord = psw::encode(QStringLiteral("new"));
        QVERIFY(bl2test::writeFile(file, oldRecord));
        const bool root = geteuid() == 0;
        const uid_t nobody = 65534;
        // The temporary folder above must be searchable by nobody for the child to reach the file.
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), root ? 0755 : 0555), 0);
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), fileWritable ? 0644 : 0444), 0);
        // As root the file is handed to nobody, so its own mode decides, as it does for an
        // ordinary user.
        if (root)
            QCOMPARE(::chown(QFile::encodeName(file).constData(), nobody, nobody), 0);
        // Only the forked child changes its user; the test process keeps its own ids for the
        // cleanup.
        const pid_t pid = fork();
        if (pid == 0) {
            // Exit 3 means the child could not become nobody, 0 a written record, 1 a refused
            // write.
            if (root && (setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0))
                _exit(3);
            // _exit ends the child without running exit handlers or the destructors of the test
            // objects copied into it.
            _exit(psw::writeFile(file, newRecord) ? 0 : 1);
        }
        QVERIFY(pid > 0);
        int status = 0;
        // Right after the child ends, before any check, the folder gets 0755 back, so the
        // temporary folder can still be emptied when a check fails.
        QCOMPARE(waitpid(pid, &status, 0), pid);
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), fileWritable ? 0 : 1);
        QByteArray bytes;
        QCOMPARE(psw::readFile(file, &bytes), psw::Status::Ok);
        QCOMPARE(bytes, fileWritable ? newRecord : oldRecord);
        // Only loader.psw remains in the folder: no temporary or hidden file is left after either
        // outcome.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("loader.psw")});
    }

    // Closing the window at step 3 drops what was typed, and shown again it starts at step 1.
    // Since nothing was written, "old" is still the password and "new" is refused as the old one.
    void closingStartsOver()
    {
        bl2test::Boxes boxes;
        writePsw(psw::encode(QStringLiteral("old")));
        TForm3 f;
        f.show();
        f.Edit2->setText(QStringLiteral("old"));
        f.Button1Click();
        f.Edit2->setText(QStringLiteral("new"));
        f.Button1Click();
        QCOMPARE(f.step(), 3);
        f.close();
        f.show();
        QCOMPARE(f.step(), 1);
        QCOMPARE(f.Edit1->text(), QStringLiteral("Введите старый пароль"));
        f.Edit2->setText(QStringLiteral("new"));
        f.Button1Click();
        QCOMPARE(boxes.texts().last(), QStringLiteral("Старый пароль введен неверно."));
    }

    // A write of "loader.psw" that fails keeps the window's state: the new password it
    // confirms stays, so typing it again writes it, and a bare Enter is no password. An
    // empty new password is refused outright.
    void failedWriteKeepsTheNewPassword()
    {
        bl2test::Boxes boxes;
        writePsw(psw::encode(QStringLiteral("old")));
        TForm3 f;
        f.show();
        auto enter = [&](const QString &text) {
            f.Edit2->setText(text);
            f.Button1Click();
        };
        // value() gives an empty string instead of failing when no box has been shown yet.
        auto lastBox = [&] { return boxes.texts().value(boxes.texts().size() - 1); };
        enter(QStringLiteral("old"));
        // An empty new password at step 2 is refused, and the step does not move.
        enter(QString());
        QCOMPARE(lastBox(), QStringLiteral("Пустой пароль не допускается"));
        QCOMPARE(f.step(), 2);
        enter(QStringLiteral("new1"));
        QCOMPARE(f.step(), 3);
        // The file cannot be replaced now: a folder stands in its place.
        QVERIFY(QFile::remove(psw::path()));
        // With a folder at the file's path the write must fail, and the message names that path.
        QVERIFY(QDir().mkdir(psw::path()));
        enter(QStringLiteral("new1"));
        const QString shown = QDir::toNativeSeparators(psw::path());
        QCOMPARE(lastBox(), QStringLiteral("Не могу записать файл ") + shown);
        QCOMPARE(f.step(), 3);
        QCOMPARE(f.Edit1->text(), QStringLiteral("Повторите ввод"));
        const int before = int(boxes.seen.size());
        enter(QString());   // a bare Enter writes nothing
        QCOMPARE(lastBox(), QStringLiteral("Ошибка ввода"));
        // Exactly one more box, the input error: the empty entry made no write attempt.
        QCOMPARE(boxes.seen.size(), before + 1);
        QCOMPARE(f.step(), 3);
        QVERIFY(QDir().rmdir(psw::path()));
        // With the folder gone and a record back in place, the window still at step 3 writes the
        // new password on the next matching entry.
        writePsw(psw::encode(QStringLiteral("old")));
        enter(QStringLiteral("new1"));
        QCOMPARE(f.Edit1->text(), QStringLiteral("Пароль изменена."));
        QByteArray bytes;
        QCOMPARE(psw::readFile(psw::path(), &bytes), psw::Status::Ok);
        QVERIFY(psw::matches(bytes, QStringLiteral("new1")));
        // The new record does not also admit an empty entry.
        QVERIFY(!psw::matches(bytes, QString()));
    }

    void dotted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("address") << "10.0.0.5" << true;
        QTest::newRow("mask") << "255.255.255.0" << true;
        QTest::newRow("zeros") << "0.0.0.0" << true;
        QTest::newRow("three parts") << "10.0.0" << false;
        QTest::newRow("two points together") << "10..0.1" << false;
        QTest::newRow("leading point") << ".10.0.1" << false;
        QTest::newRow("trailing point") << "10.0.1." << false;
        QTest::newRow("part over 255") << "10.0.0.256" << false;
        QTest::newRow("all ones") << "255.255.255.255" << false;
        QTest::newRow("letters") << "10.0.a.1" << false;
        QTest::newRow("empty") << "" << false;
    }

    void dotted()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        // With a null output pointer, only the yes-or-no answer is checked.
        QCOMPARE(parseDotted(text, nullptr), valid);
    }

    // Qt's own Russian translations: standard buttons of every program read in Russian.
    // (Last: the translator stays installed for the rest of the run.)
    void russianStandardButtons()
    {
        QVERIFY(common::installQtTranslations());
        QDialogButtonBox box(QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Cancel);
        // The '&' that marks a keyboard shortcut is removed before the texts are compared.
        auto text = [&](QDialogButtonBox::StandardButton b) { return box.button(b)->text().remove(QLatin1Char('&')); };
        QCOMPARE(text(QDialogButtonBox::Yes), QStringLiteral("Да"));
        QCOMPARE(text(QDialogButtonBox::No), QStringLiteral("Нет"));
        QCOMPARE(text(QDialogButtonBox::Cancel), QStringLiteral("Отмена"));
    }
};

// QTEST_MAIN makes the application object the widgets need and runs each private slot as a test,
// with init before each one.
QTEST_MAIN(TestForms)
#include "tst_bl2forms.moc"
