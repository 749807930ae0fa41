/*
 * Unit checks for the common library: INI reading and writing, CP1251 conversion, the program
 * folder option, saving widget properties to an INI, the message-box responder, and fitting stored
 * window frames onto screens. Each INI case works in its own temporary directory, so no case reads
 * another's files. The INI cases compare the exact bytes on disk, including CRLF line ends and
 * untouched comment lines, as well as the values returned. The responder cases install a lambda
 * with msg::setResponder and clear it with an empty one before they return, while enterOnARealBox
 * lets a real modal box open.
 */
#include "common/cyrillic.h"
#include "common/formstorage.h"
#include "common/inifile.h"
#include "common/messages.h"
#include "common/programfolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace common;

// The slots are declared here and defined below, and each slot ending in _data supplies the rows
// for the slot of the same name.
class TstCommon : public QObject
{
    Q_OBJECT
private slots:
    void iniWritesBackValueInForce_data();
    void iniWritesBackValueInForce();
    void iniKeepsOrderAndCyrillic();
    void iniSeesOtherWriters();
    void iniWriteKeepsTheOperatorsText();
    void cp1251RoundTrip();
    void programFolderOption();
    void formStorageKeysAndBooleans();
    void responderAnswersBoxes();
    void placementFitsTheScreens_data();
    void placementFitsTheScreens();
    void enterOnARealBox_data();
    void enterOnARealBox();
};

void TstCommon::iniWritesBackValueInForce_data()
{
    QTest::addColumn<QString>("stored");   // what the file holds before ("<none>" = no key)
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("def");
    QTest::addColumn<QString>("expectedInFile");
    // Reading a key writes the value in force back to the file: the default for a missing or
    // unparsable entry, the stored one otherwise. A boolean lands in the file as True or False,
    // whatever spelling was stored.
    QTest::newRow("missing int takes default") << "<none>"
                                               << "int"
                                               << "300"
                                               << "300";
    QTest::newRow("garbage int takes default") << "abc"
                                               << "int"
                                               << "1000"
                                               << "1000";
    QTest::newRow("stored int kept") << "250"
                                     << "int"
                                     << "300"
                                     << "250";
    QTest::newRow("missing bool") << "<none>"
                                  << "bool"
                                  << "1"
                                  << "True";
    QTest::newRow("bool 0 normalised") << "0"
                                       << "bool"
                                       << "1"
                                       << "False";
    QTest::newRow("bool lower case") << "true"
                                     << "bool"
                                     << "0"
                                     << "True";
    QTest::newRow("missing string") << "<none>"
                                    << "string"
                                    << "COM1"
                                    << "COM1";
}

void TstCommon::iniWritesBackValueInForce()
{
    QFETCH(QString, stored);
    QFETCH(QString, kind);
    QFETCH(QString, def);
    QFETCH(QString, expectedInFile);
    QTemporaryDir dir;
    const QString path = dir.filePath("program.ini");
    if (stored != "<none>") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[SendPacket]\r\nKey=" + stored.toLatin1() + "\r\n");
    }
    IniFile ini(path);
    // Each kind goes through its own reader, and the returned value is compared in text form with
    // what the file must now hold.
    if (kind == "int")
        QCOMPARE(QString::number(ini.readInteger("SendPacket", "Key", def.toInt())), expectedInFile);
    else if (kind == "bool")
        QCOMPARE(IniFile::boolText(ini.readBool("SendPacket", "Key", def == "1")), expectedInFile);
    else
        QCOMPARE(ini.readString("SendPacket", "Key", def), expectedInFile);
    // A second instance rereads the file, and its lower- and upper-case names show that section
    // and key lookup ignores case.
    IniFile again(path);
    QCOMPARE(again.value("sendpacket", "KEY"), expectedInFile);
}

void TstCommon::iniKeepsOrderAndCyrillic()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Shell.ini");
    {
        // The writer lives in its own scope, which ends before the file is read back.
        IniFile ini(path);
        ini.writeString("B", "x", "1");
        ini.writeString("A", "Имя", "Сеть №1");
        ini.writeString("B", "y", "2");
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Expected layout: sections in order of first write, a later key appended to its existing
    // section, CRLF line ends, a blank line after each section, and the Cyrillic line stored as
    // CP1251 bytes.
    QCOMPARE(bytes, QByteArray("[B]\r\nx=1\r\ny=2\r\n\r\n[A]\r\n") + toCp1251("Имя=Сеть №1") + "\r\n\r\n");
    // The second argument true is the same one used for ro below, and lookup of the Cyrillic names
    // ignores their case too.
    IniFile ini(path, true);
    QCOMPARE(ini.value("a", "имя"), QString("Сеть №1"));
    QCOMPARE(ini.sections(), QStringList({"B", "A"}));
}

void TstCommon::iniSeesOtherWriters()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("x.ini");
    // Two instances on one path each see the other's writes without being reopened.
    IniFile a(path), b(path);
    a.writeInteger("S", "k", 1);
    QCOMPARE(b.value("S", "k"), QString("1"));
    b.writeString("S", "k", "22");
    QCOMPARE(a.value("S", "k"), QString("22"));
    // A read through an instance opened with true returns the default 7 and, unlike the reads in
    // iniWritesBackValueInForce, leaves no key behind.
    IniFile ro(path, true);
    QCOMPARE(ro.readInteger("S", "other", 7), 7);
    QVERIFY(!IniFile(path).contains("S", "other"));
}

// Writing values back touches only their lines: comments, blank lines, keys above the
// first section, spacing and spelling of the other keys stay; a value in force that is
// already there writes nothing at all.
void TstCommon::iniWriteKeepsTheOperatorsText()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("program.ini");
    const QByteArray original = "; program.ini of the operator\r\n"
                                "Version=3\r\n"
                                "\r\n"
                                "[SendPacket]\r\n"
                                "; three passes are enough here\r\n"
                                "PassCount = 3\r\n"
                                "  LocalTimeout=300\r\n"
                                "\r\n"
                                ";[Old]\r\n"
                                "[Port]\r\n"
                                "InputTimeout=1000\r\n";
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(original);
    }
    const QDateTime stamp = QFileInfo(path).lastModified();
    // The modification time is taken first, and the 20 ms pause makes any needless rewrite show up
    // as a changed time.
    QTest::qWait(20);
    IniFile ini(path);
    QCOMPARE(ini.readInteger("SendPacket", "PassCount", 5), 3);   // unchanged: no write
    QCOMPARE(ini.readInteger("Port", "InputTimeout", 700), 1000);
    QCOMPARE(QFileInfo(path).lastModified(), stamp);
    QCOMPARE(ini.value("", "Version", "none"), QString("none"));   // above the sections: not a key

    // Names are matched ignoring case, so this write lands on the existing LocalTimeout line and
    // keeps its leading spaces.
    QVERIFY(ini.writeInteger("sendpacket", "localtimeout", 250));     // changed value
    QVERIFY(ini.writeInteger("SendPacket", "RemoteTimeout", 1000));   // new key in a section
    QVERIFY(ini.writeInteger("Monitoring", "ReprobeSeconds", 60));    // new section
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // A new key goes after the last key of its section and before the blank line; a new section is
    // appended at the end with blank lines around it; the commented ;[Old] is not a section.
    QCOMPARE(f.readAll(), QByteArray("; program.ini of the operator\r\n"
                                     "Version=3\r\n"
                                     "\r\n"
                                     "[SendPacket]\r\n"
                                     "; three passes are enough here\r\n"
                                     "PassCount = 3\r\n"
                                     "  LocalTimeout=250\r\n"
                                     "RemoteTimeout=1000\r\n"
                                     "\r\n"
                                     ";[Old]\r\n"
                                     "[Port]\r\n"
                                     "InputTimeout=1000\r\n"
                                     "\r\n"
                                     "[Monitoring]\r\n"
                                     "ReprobeSeconds=60\r\n"
                                     "\r\n"));
    f.close();
    // Undoing the three changes restores the operator's text plus one CRLF, the blank line that
    // now ends the file.
    QVERIFY(ini.deleteKey("SendPacket", "RemoteTimeout"));
    QVERIFY(ini.eraseSection("Monitoring"));
    QVERIFY(ini.writeInteger("SendPacket", "LocalTimeout", 300));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), original + "\r\n");
    // Keys are listed in file order and with their stored spelling, and comment lines are not
    // keys.
    QCOMPARE(IniFile(path).keys("SendPacket"), QStringList({"PassCount", "LocalTimeout"}));
}

void TstCommon::cp1251RoundTrip()
{
    const QString s = QStringLiteral("Нет связи с оборудованием. ЁёЪъ №");
    const QByteArray b = toCp1251(s);
    // Each character of the sample maps to exactly one byte, so the sizes match.
    QCOMPARE(b.size(), s.size());
    QCOMPARE(uchar(b.at(0)), uchar(0xCD));   // Н
    QCOMPARE(fromCp1251(b), s);
    // The check mark lies outside the code page and becomes '?'.
    QCOMPARE(toCp1251(QStringLiteral("€✓")).at(1), '?');
    // cp1251Char maps a single byte and is checked here separately from the string conversions.
    QCOMPARE(cp1251Char(0xB9), QChar(0x2116));
}

void TstCommon::programFolderOption()
{
    QTemporaryDir dir;
    // initProgramFolder takes --home and the path after it out of the arguments and keeps the rest
    // in their order.
    const QStringList rest = initProgramFolder({"-a", "--home", dir.path(), "-d"});
    QCOMPARE(rest, QStringList({"-a", "-d"}));
    QCOMPARE(programFile("program.ini"), QDir(dir.path()).filePath("program.ini"));
    // The folder is set back to an empty string before dir is removed.
    setProgramFolder(QString());
}

void TstCommon::formStorageKeysAndBooleans()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Shell.ini");
    QWidget form;
    auto *box = new QCheckBox(&form);
    box->setObjectName("CheckBox1");
    auto *combo = new QComboBox(&form);
    combo->setObjectName("ComboBox1");
    combo->addItems({"COM1", "COM2", "COM3"});
    {
        // FormStorage stores each property in the named section, under the object name joined to
        // the given suffix with an underscore.
        FormStorage fs(&form, "Preferences", path);
        fs.addProperty(box, "checked", "Checked");
        fs.addProperty(combo, "currentIndex", "ItemIndex");
        box->setChecked(true);
        combo->setCurrentIndex(2);
        fs.saveValues();
    }
    IniFile ini(path);
    // A checked box is written as True, and an index as its number.
    QCOMPARE(ini.value("Preferences", "CheckBox1_Checked"), QString("True"));
    QCOMPARE(ini.value("Preferences", "ComboBox1_ItemIndex"), QString("2"));
    // The widgets are changed before restoring, so restoreValues must bring the saved values back
    // through a second, fresh FormStorage.
    box->setChecked(false);
    combo->setCurrentIndex(0);
    FormStorage fs(&form, "Preferences", path);
    fs.addProperty(box, "checked", "Checked");
    fs.addProperty(combo, "currentIndex", "ItemIndex");
    fs.restoreValues();
    QVERIFY(box->isChecked());
    QCOMPARE(combo->currentIndex(), 2);
}

void TstCommon::responderAnswersBoxes()
{
    QList<msg::Box> seen;
    // The responder stands in for the boxes: it records each one, answers No to the quit question
    // and Yes to the rest.
    msg::setResponder([&](const msg::Box &b) {
        seen << b;
        return b.text.contains("Выйти") ? msg::Answer::No : msg::Answer::Yes;
    });
    QVERIFY(!msg::ask("Выйти из программы?", "Завершение работы"));
    QVERIFY(msg::ask("Удалить?", "Удаление"));
    // post produces a box recorded with posted set, and its result is not used.
    msg::post("Данные записаны.", "Информация");
    msg::setResponder({});
    QCOMPARE(seen.size(), 3);
    QCOMPARE(seen[0].caption, QString("Завершение работы"));
    QCOMPARE(seen[0].buttons, msg::Buttons::YesNo);
    QVERIFY(seen[2].posted);
}

void TstCommon::placementFitsTheScreens_data()
{
    // Each row gives a stored frame, the screen rectangles, an optional minimum size and the frame
    // fitOnScreens must return.
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QRect>("placed");
    const QList<QRect> one{QRect(0, 0, 1600, 1000)};
    const QList<QRect> two{QRect(0, 0, 1600, 1000), QRect(1600, 0, 1280, 1024)};
    QTest::newRow("fits") << QRect(100, 100, 800, 300) << one << QSize() << QRect(100, 100, 800, 300);
    // Width 1800 is cut to the screen's 1600 at x 0, and the bottom edge 720+600=1320 lies past
    // 1000, so y becomes 1000-600=400.
    QTest::newRow("stored at scale 1, shown at 2")
        << QRect(701, 720, 1800, 600) << one << QSize() << QRect(0, 400, 1600, 600);
    // The right edge 1500+400=1900 passes 1600, so x moves to 1600-400=1200.
    QTest::newRow("off the right edge") << QRect(1500, 50, 400, 300) << one << QSize() << QRect(1200, 50, 400, 300);
    QTest::newRow("above and left") << QRect(-300, -200, 400, 300) << one << QSize() << QRect(0, 0, 400, 300);
    // A frame off every screen is pulled inside: x becomes 1600-500=1100 and y is kept.
    QTest::newRow("a screen that is gone")
        << QRect(3000, 200, 500, 400) << one << QSize() << QRect(1100, 200, 500, 400);
    // The frame overlaps the first screen by 100×100 and the second by 500×124, so it moves onto
    // the second: x to 1600 and y to 1024-300=724.
    QTest::newRow("mostly on the second") << QRect(1500, 900, 600, 300) << two << QSize() << QRect(1600, 724, 600, 300);
    // The minimum width 1700 wins over the screen's 1600, while the height 1200 is still cut to
    // 1000.
    QTest::newRow("not below the minimum")
        << QRect(0, 0, 2000, 1200) << one << QSize(1700, 500) << QRect(0, 0, 1700, 1000);
    // With no screens the frame comes back unchanged.
    QTest::newRow("no screens") << QRect(5000, 5000, 10, 10) << QList<QRect>() << QSize() << QRect(5000, 5000, 10, 10);
}

void TstCommon::placementFitsTheScreens()
{
    QFETCH(QRect, frame);
    QFETCH(QList<QRect>, screens);
    QFETCH(QSize, minimum);
    QFETCH(QRect, placed);
    QCOMPARE(FormStorage::fitOnScreens(frame, screens, minimum), placed);
}

void TstCommon::enterOnARealBox_data()
{
    QTest::addColumn<bool>("guarded");   // askNo rather than ask
    QTest::newRow("question") << false;
    QTest::newRow("question before a write") << true;
}

// The seam's idea of the Enter key matches the box the operator sees: a question that
// deletes or overwrites answers No to Enter, any other one Yes. The box opens over the
// window that asked even when no parent is given.
void TstCommon::enterOnARealBox()
{
    QFETCH(bool, guarded);
    QWidget window;
    window.setWindowTitle("Окно");
    window.setGeometry(40, 40, 400, 300);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QWidget *boxParent = nullptr;
    // The zero-delay timer fires inside the modal loop of the box that ask or askNo opens. It
    // finds that box, records its parent and presses Return on it.
    QTimer::singleShot(0, [&] {
        QWidget *box = QApplication::activeModalWidget();
        QVERIFY(box);
        boxParent = box->parentWidget();
        QTest::keyClick(box, Qt::Key_Return);
    });
    const bool yes = guarded ? msg::askNo("Удалить?", "Удаление") : msg::ask("Удалить?", "Удаление");
    // No parent was passed, yet the box must belong to the window that was active.
    QCOMPARE(boxParent, &window);
    // A Box built like the one shown, with the same guarded flag, gives the answer the seam
    // assigns to Enter. The real box must agree, and guarded questions answer No.
    const msg::Box seen{"Удалить?", "Удаление", msg::Icon::Question, msg::Buttons::YesNo, false, guarded};
    QCOMPARE(yes, msg::enterAnswer(seen) == msg::Answer::Yes);
    QCOMPARE(yes, !guarded);
}

QTEST_MAIN(TstCommon)
#include "tst_common.moc"
