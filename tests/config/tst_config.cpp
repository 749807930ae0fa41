/*
 * Qt Test suite for the crate list window, the crate boards window, crate archive export and
 * import, and journeys through the whole program. init gives every test a fresh database folder
 * and data module. cleanup tears windows down before the data module they use and resets static
 * hooks. Message boxes go to a Boxes object: tests queue answers and read what was shown. Tests
 * that start the whole program first drop the fixture's data module, so the program opens its own.
 * The helpers in the anonymous namespace read zip archives and send keys where the keyboard would.
 */
#include "common/messages.h"
#include "common/programfolder.h"
#include "common/windowaids.h"
#include "config/tfkraitboards.h"
#include "config/tfmainform.h"
#include "database/kraitarchive.h"
#include "database/tdm.h"
#include "devicelink/tcomthread.h"
#include "monitoring/tfarchive.h"
#include "shell/startup.h"
#include "shell/controlcentre.h"
#include "shell/tfnets.h"
#include "shell/tray.h"
#include "tests/testkit/boxes.h"
#include "tests/testkit/datafolder.h"
#include "tests/testkit/tabledump.h"
#include "tests/testkit/zipfiles.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <memory>
#include <sqlite3.h>
#include <thread>
#include <zip.h>

namespace msg = common::msg;

namespace {

using testkit::Boxes;

// The entries of a zip.
QList<QPair<QString, QByteArray>> readZip(const QString &path)
{
    // Returns an empty list when the file cannot be opened as a zip. Otherwise it returns the
    // entries in archive order, which exportImportRoundTrip compares against a fixed list.
    QList<QPair<QString, QByteArray>> out;
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!za)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        // Sized from the entry's stat and left uninitialised because zip_fread fills the whole
        // buffer.
        QByteArray data(qsizetype(st.size), Qt::Uninitialized);
        zip_file_t *f = zip_fopen_index(za, zip_uint64_t(i), 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        out << qMakePair(QString::fromUtf8(st.name), data);
    }
    // The archive was opened read-only, so it is discarded rather than closed with writes.
    zip_discard(za);
    return out;
}

// Returns the first entry with that name, or an empty array when none matches.
QByteArray entry(const QList<QPair<QString, QByteArray>> &entries, const QString &name)
{
    for (const auto &e : entries)
        if (e.first == name)
            return e.second;
    return {};
}

// A key as the keyboard delivers it: to the open popup menu, else to the focus widget.
void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString &text = QString())
{
    // An open popup menu holds the keyboard, so it receives the key ahead of the focus widget.
    QWidget *to = QApplication::activePopupWidget();
    if (!to)
        to = QApplication::focusWidget();
    // QVERIFY2 returns only from this helper; the failure is still recorded for the running test
    // function.
    QVERIFY2(to, "no widget has the keyboard");
    QTest::sendKeyEvent(QTest::Click, to, key, text, mods);
    // What the key set going runs before the next key, as the event loop would.
    QCoreApplication::processEvents();
    // processEvents alone leaves deferred deletions pending. Sending them here removes editors
    // closed by the key before the next key arrives, so that key cannot land on a dying widget.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Types text one key at a time.
void type(const QString &text)
{
    // The key code comes from the upper-case character and the text keeps the typed case. For
    // example, 'у' sends the key of 'У' with text "у"; digits and '.' map to their own Qt::Key
    // values.
    for (QChar c : text)
        press(Qt::Key(c.toUpper().unicode()), Qt::NoModifier, QString(c));
}

// The accelerator letter of a menu or button text ("&Файл" -> 'Ф').
QChar accelerator(const QString &text)
{
    // Returns the character after the first '&'. For "&Файл" that is 'Ф'. Text with no '&', or
    // with '&' as its last character, gives a null QChar, which fails the isLetter check in
    // keyboardOnlyJourney.
    const qsizetype at = text.indexOf(QLatin1Char('&'));
    return at >= 0 && at + 1 < text.size() ? text.at(at + 1) : QChar();
}

// Alt+letter, as a keyboard with the letter's layout sends it.
void pressAlt(QChar letter)
{
    // The key is the upper-case letter and the text the lower-case one, as a layout with that
    // letter produces them while Alt is held.
    press(Qt::Key(letter.toUpper().unicode()), Qt::AltModifier, QString(letter.toLower()));
}

void focusOut(QWidget *w)
{
    // Sends a tab-reason FocusOut straight to the widget. Focus does not actually move, but the
    // widget's focus-out handling runs, and the tests rely on that to post or drop the current
    // row.
    QFocusEvent fe(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(w, &fe);
}

}   // namespace

class TstConfig : public QObject
{
    Q_OBJECT
private:
    // Lives for the whole test case and hosts XDG_RUNTIME_DIR and the autostart folder set in
    // initTestCase.
    QTemporaryDir m_runtime;
    // Becomes TMPDIR, so the import's krt-* folders counted by countTempFolders come only from
    // this run.
    QTemporaryDir m_tmp;
    // Per-test folder and data module, both filled by openFreshDatabase in init; startProgram
    // empties m_dm.
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<Tdm> m_dm;
    std::unique_ptr<Boxes> m_boxes;
    std::unique_ptr<TfMainForm> m_list;
    // Destroyed before m_list in cleanup, because m_list only keeps a pointer to it.
    std::unique_ptr<TfKraitBoards> m_boards;

    // Runs a statement and fails the test with the error text plus the statement; exec returns
    // empty text on success.
    void sql(const QString &s, const QVariantList &v = {})
    {
        const QString err = m_dm->exec(s, v);
        QVERIFY2(err.isEmpty(), qPrintable(err + " in " + s));
    }
    qint64 scalar(const QString &s, const QVariantList &v = {}) { return m_dm->scalar(s, v); }
    // The windows over the data module, the crate list shown for network `net`.
    void openWindows()
    {
        // Each call builds a new list window and a new boards window over the current data module
        // and links the list to the boards window.
        m_list = std::make_unique<TfMainForm>(m_dm.get());
        m_boards = std::make_unique<TfKraitBoards>(m_dm.get());
        m_list->setBoardsWindow(m_boards.get());
    }
    // The whole program on the test's folder (the fixture's data module closed first),
    // with or without a notification area; null when it did not start.
    std::unique_ptr<shell::Program> startProgram(bool tray)
    {
        // The fixture's data module is dropped first so the program opens the folder with its own.
        // Returns null when the program reports that it did not start.
        m_dm.reset();
        shell::Tray::setAvailableOverride(tray);
        auto p = shell::createProgram({});
        if (!p->ok)
            p.reset();
        return p;
    }
    int addNet(const QString &name)
    {
        const int n = m_dm->addNet(name);
        return n;
    }
    // The serial number is written through the cursor and posted only when the crate was created
    // and serNo is valid. An invalid QVariant leaves SerNo as addKrait left it.
    int addKrait(const QString &name, const QVariant &serNo = QVariant())
    {
        const int k = m_dm->addKrait(name);
        if (k && serNo.isValid()) {
            m_dm->dbKraits->setValue("SerNo", serNo);
            m_dm->dbKraits->post();
        }
        return k;
    }
    // Every row of a crate's tables, keyed columns left out.
    QString crateRows(int krait)
    {
        // Field names are lower-cased before they are compared. Krait and Net, and also Name and
        // SerNo in Kraits, are left out because an imported copy differs in those. Rows are in
        // rowid order, so order differences count too.
        QString out;
        for (const QString &t : kraitarchive::tableNames()) {
            QSqlQuery q(m_dm->database());
            q.prepare(QString("select * from %1 where Krait=? order by rowid").arg(t));
            q.addBindValue(krait);
            q.exec();
            out += "[" + t + "]\n";
            while (q.next()) {
                QStringList vals;
                for (int i = 0; i < q.record().count(); ++i) {
                    const QString f = q.record().fieldName(i).toLower();
                    if (f == "krait" || f == "net" || (t == "Kraits" && (f == "name" || f == "serno")))
                        continue;
                    vals << f + "=" + (q.value(i).isNull() ? "NULL" : q.value(i).toString());
                }
                out += vals.join(',') + "\n";
            }
        }
        return out;
    }
    // A text picture of these tables, compared before and after a refused import to show that
    // nothing changed.
    QString dump()
    {
        return testkit::dumpTables(m_dm->database(),
                                   {"Nets", "Kraits", "Complects", "Synch", "Briges", "Commutator", "MonitorData"});
    }
    // A crate with something in every table.
    int richCrate(const QString &name, const QString &serNo)
    {
        // Sets state columns, network fields, a wide board with its marker slot, a changed kit,
        // two sync sources, two bridges and two connections, so every table in the archive carries
        // data.
        const int k = addKrait(name, serNo);
        sql("update Kraits set MatrixState=2, PreferencesState=1, Used1=1, Used3=1, Sheet1=6, Sheet2=1000, "
            "Parent2=1, Sheet5=2, IP='127.0.0.9', Port=45678, Gate='127.0.0.1', Monitor=1, Res1=3 where Krait=?",
            {k});
        sql("update Complects set Type=8, ChannelCount=12, DAStrength=3, ADStrength=-2 where Krait=? and Board=1 and "
            "Complect=1",
            {k});
        sql("insert into Synch (Krait, OrderLaw, Source) values (?,1,2),(?,2,1)", {k, k});
        sql("insert into Briges (Krait, DeviceFrom, DeviceTo, ChannelCount) values (?,0,16,2),(?,16,0,2)", {k, k});
        sql("insert into Commutator (Krait, Device, Complect, Channel, DeviceLink, ComplLink, ChannelLink)"
            " values (?,1,1,1,16,0,0),(?,17,1,1,0,0,0)",
            {k, k});
        // The rows were written with direct SQL, so the cursors are re-read before the windows use
        // them.
        m_dm->refreshAll();
        return k;
    }
    int countTempFolders()
    {
        // Counts the krt-* directories in QDir::tempPath(), which follows the TMPDIR set in
        // initTestCase.
        return int(QDir(QDir::tempPath()).entryList({"krt-*"}, QDir::Dirs | QDir::NoDotAndDotDot).size());
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void gridColumnsAndCaption();
    void menuEnabling_data();
    void menuEnabling();
    void addressesKeptCanonical_data();
    void addressesKeptCanonical();
    void deleteKey_data();
    void deleteKey();
    void newRowOnFocusLoss();
    void namesDifferingInCaseRefused_data();
    void namesDifferingInCaseRefused();
    void swatchesFollowStates();
    void columnLayoutKept();

    void wideBoardMarksSlots();
    void markersNeverOffered();
    void trunkQuestion();
    void settingsTabsAndMatrix();
    void boardChangeThroughSelector();

    void exportImportRoundTrip();
    void badArchivesChangeNothing_data();
    void badArchivesChangeNothing();
    void importRightAfterInsert();
    void importWaitsForAnotherWriter();
    void exportFailureReported();

    void accessCode_data();
    void accessCode();
    void networksWindowAndTray_data();
    void networksWindowAndTray();
    void keyboardOnlyJourney();
    void crateTypedCellByCell_data();
    void crateTypedCellByCell();
    void networksStatusLine_data();
    void networksStatusLine();
};

void TstConfig::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    QVERIFY(m_tmp.isValid());
    // Set before any program starts, so runtime files and autostart entries stay inside m_runtime.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    qputenv("VELTRAS_AUTOSTART_DIR", QFile::encodeName(m_runtime.path()));
    // The import's private folders are counted here.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
}

void TstConfig::init()
{
    m_boxes = std::make_unique<Boxes>(true);   // the device link's boxes: no line in these tests
    // openFreshDatabase returns error text and fills m_home and m_dm; an empty string means the
    // database is ready.
    QCOMPARE(testkit::openFreshDatabase(m_home, m_dm), QString());
}

void TstConfig::cleanup()
{
    // The file chooser and the tray override are static hooks, so they are reset or they would
    // carry over into the next test.
    TfMainForm::setFileChooser({});
    // Windows go first, then the data module they were built on, then the box recorder.
    m_boards.reset();
    m_list.reset();
    m_dm.reset();
    m_boxes.reset();
    shell::Tray::setAvailableOverride(std::nullopt);
    common::setProgramFolder(QString());
}

// ---------------------------------------------------------------- crate list

void TstConfig::gridColumnsAndCaption()
{
    addNet("Сеть А");
    addKrait("Узел", "100001");
    openWindows();
    m_list->show();
    QCOMPARE(m_list->windowTitle(), QString("Крейты сети \"Сеть А\""));
    // Columns 0 and 1 are the state swatches, so the titled columns start at index 2.
    QAbstractItemModel *m = m_list->RxDBGrid1->model();
    const QStringList titles{"Название устройства", "Зав.№", "IP адрес", "Порт", "Шлюз", "Мониторинг"};
    for (int i = 0; i < titles.size(); ++i)
        QCOMPARE(m->headerData(i + 2, Qt::Horizontal).toString(), titles.at(i));
    // The widths of the layout, the narrow columns wide enough for their longest value.
    const QFontMetrics fm = m_list->RxDBGrid1->fontMetrics();
    // The name column has a fixed width. The next three columns each need at least their minimum
    // width and must be wider than their longest possible text.
    QCOMPARE(m_list->RxDBGrid1->columnWidth(2), 332);
    const QList<QPair<int, QString>> narrow{{52, "000000"}, {92, "255.255.255.255"}, {47, "65535"}};
    for (int i = 0; i < narrow.size(); ++i) {
        const int w = m_list->RxDBGrid1->columnWidth(i + 3);
        QVERIFY(w >= narrow[i].first);
        QVERIFY(w > fm.horizontalAdvance(narrow[i].second));
    }
    // Monitor shows "ДА"/"НЕТ", centred, and takes them back.
    const QModelIndex mon = m->index(0, 7);
    QCOMPARE(mon.data().toString(), QString("НЕТ"));
    QCOMPARE(mon.data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    // setData writes the row at once; the scalar read straight from the database already sees 1.
    QVERIFY(m->setData(mon, "ДА"));
    QCOMPARE(scalar("select Monitor from Kraits"), 1);
    QCOMPARE(mon.data().toString(), QString("ДА"));
    // Menu captions.
    QCOMPARE(m_list->FileMenu->title(), QString("Файл"));
    QCOMPARE(common::plainText(m_list->ImportItem->text()), QString("Импорт"));
    QCOMPARE(common::plainText(m_list->ExportItem->text()), QString("Экспорт"));
    QVERIFY(m_list->FileMenu->menuAction()->isVisible());
    QVERIFY(m_list->ImportItem->isVisible() && m_list->ExportItem->isVisible());
    QCOMPARE(common::plainText(m_list->ConfigItem->text()), QString("Конфигурация устройства"));
    QCOMPARE(common::plainText(m_list->EthernetItem->text()), QString("Ethernet настройки устройства"));
    QCOMPARE(common::plainText(m_list->ReadConfigItem->text()), QString("Считать конфигурацию из аппаратуры"));
    QCOMPARE(common::plainText(m_list->LoopbackItem->text()), QString("Установка/снятие шлейфа"));
    QCOMPARE(common::plainText(m_list->StatesItem->text()), QString("Контроль трактов"));
    QCOMPARE(common::plainText(m_list->ReserveItem->text()), QString("Контроль резервирования"));
}

void TstConfig::menuEnabling_data()
{
    QTest::addColumn<bool>("crate");
    QTest::addColumn<QVariant>("serNo");
    QTest::addColumn<bool>("windows");        // the later windows exist
    QTest::addColumn<bool>("perCrate");       // export, configuration, current states
    QTest::addColumn<bool>("bySerial");       // Ethernet settings, loopback
    QTest::addColumn<bool>("ethernetLine");   // the preferences' interface is Ethernet
    // With no crate, the per-crate items are off, while Import stays on in every row.
    QTest::newRow("no crates") << false << QVariant() << true << false << false << false;
    QTest::newRow("serial NULL") << true << QVariant() << true << true << false << false;
    QTest::newRow("serial empty") << true << QVariant("") << true << true << false << false;
    // A serial number of blanks counts as none, while " 10001" with a leading blank counts as one.
    QTest::newRow("serial spaces") << true << QVariant("   ") << true << true << false << false;
    QTest::newRow("serial") << true << QVariant(" 10001") << true << true << true << false;
    // With the later windows missing, loopback and Ethernet stay off even with a serial number.
    QTest::newRow("serial, windows not built") << true << QVariant("100001") << false << true << false << false;
    // Ethernet settings are written over the serial line only: over Ethernet the change
    // would cut the line that carries it.
    QTest::newRow("serial, Ethernet line") << true << QVariant("100001") << true << true << true << true;
}

void TstConfig::menuEnabling()
{
    QFETCH(bool, crate);
    QFETCH(QVariant, serNo);
    QFETCH(bool, windows);
    QFETCH(bool, perCrate);
    QFETCH(bool, bySerial);
    QFETCH(bool, ethernetLine);
    addNet("Сеть");
    if (crate)
        addKrait("Узел", serNo);
    openWindows();
    // Replaces the check of the preferences' interface: it reports a serial line unless the row
    // asks for Ethernet.
    m_list->serialInterface = [ethernetLine] { return !ethernetLine; };
    // Empty widgets are registered as the later windows; only whether they are set and shown
    // matters here.
    QWidget ethernet, loopback, readConfig, reserve, states;
    // The current-states window is always set, so StatesItem depends only on whether a crate
    // exists.
    m_list->setCurrentStatesWindow(&states);
    if (windows) {
        m_list->setEthernetWindow(&ethernet);
        m_list->setLoopbackWindow(&loopback);
        m_list->setReadConfigWindow(&readConfig);
        m_list->setReserveWindow(&reserve);
    }
    m_list->show();
    QCOMPARE(m_list->ExportItem->isEnabled(), perCrate);
    QVERIFY(m_list->ImportItem->isEnabled());
    QCOMPARE(m_list->ConfigItem->isEnabled(), perCrate);
    QCOMPARE(m_list->StatesItem->isEnabled(), perCrate);
    QCOMPARE(m_list->ReadConfigItem->isVisible(), windows);   // shown once its window is there
    QCOMPARE(m_list->ReadConfigItem->isEnabled(), perCrate && windows);
    QCOMPARE(m_list->EthernetItem->isEnabled(), bySerial && !ethernetLine);
    QCOMPARE(m_list->LoopbackItem->isEnabled(), bySerial);
    QCOMPARE(m_list->ReserveItem->isEnabled(), windows);
    // With an Ethernet line, even a direct call to the slot must leave the window hidden.
    if (ethernetLine) {
        // Not even through the slot: the window stays closed.
        m_list->EthernetClick();
        QVERIFY(!ethernet.isVisible());
        return;
    }

    // Typing a serial number into the grid re-evaluates the rules at once.
    if (crate && windows) {
        QAbstractItemModel *m = m_list->RxDBGrid1->model();
        // Column 3 is the serial number; blanks turn the Ethernet item off at once, and digits
        // turn it back on.
        QVERIFY(m->setData(m->index(0, 3), "   "));
        QVERIFY(!m_list->EthernetItem->isEnabled());
        QVERIFY(m->setData(m->index(0, 3), "123456"));
        QVERIFY(m_list->EthernetItem->isEnabled());
        QVERIFY(m_list->LoopbackItem->isEnabled());
    }
}

void TstConfig::addressesKeptCanonical_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    // "077" is stored as 77, read as decimal and not as octal.
    QTest::newRow("leading zeros are decimal") << "127.000.000.077"
                                               << "127.0.0.77";
    QTest::newRow("longer than the field") << "192.168.001.0100"
                                           << "192.168.1.100";
    QTest::newRow("blanks") << " 10.0.0.1 "
                            << "10.0.0.1";
}

void TstConfig::addressesKeptCanonical()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    addNet("Сеть");
    const int k = addKrait("Узел", "100001");
    openWindows();
    m_list->show();
    QAbstractItemModel *m = m_list->RxDBGrid1->model();
    // The IP column is found by name in gridColumns rather than by a fixed index.
    const int ip = int(TfMainForm::gridColumns().indexOf("IP"));
    QVERIFY(ip > 0);
    // Cleared so the final check can show that storing a normalised address raises no message box.
    m_boxes->seen.clear();
    QVERIFY(m->setData(m->index(0, ip), typed));
    // postAll writes any pending row before the database is queried.
    QVERIFY(m_dm->postAll());
    QCOMPARE(m_dm->scalar("select count(*) from Kraits where Krait=? and IP=?", {k, stored}), 1);
    QVERIFY(m_boxes->seen.isEmpty());
}

void TstConfig::deleteKey_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("cleared");
    // Delete in the Name column neither asks nor clears anything.
    QTest::newRow("Name") << 2 << true << false << false;
    QTest::newRow("IP, Enter") << 4 << false << true << false;
    QTest::newRow("IP, Yes") << 4 << true << true << true;
}

void TstConfig::deleteKey()
{
    QFETCH(int, column);
    QFETCH(bool, yes);
    QFETCH(bool, asked);
    QFETCH(bool, cleared);
    addNet("Сеть");
    const int k = addKrait("Узел", "100001");
    sql("update Kraits set IP='127.0.0.5' where Krait=?", {k});
    openWindows();
    m_list->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_list.get()));
    m_boxes->seen.clear();
    // One queued answer: Yes, or the answer Boxes gives for Enter, which leaves the address in
    // place.
    m_boxes->answers = {yes ? std::optional(msg::Answer::Yes) : testkit::Boxes::enter};
    // The current cell picks the column that Delete acts on.
    m_list->RxDBGrid1->setCurrentIndex(m_list->RxDBGrid1->model()->index(0, column));
    QTest::keyClick(m_list->RxDBGrid1, Qt::Key_Delete);
    QCOMPARE(m_boxes->seen.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(m_boxes->seen[0].text, QString("Удалить IP-адрес?"));
        QCOMPARE(m_boxes->seen[0].caption, QString("Очистить"));
        QCOMPARE(m_boxes->seen[0].icon, msg::Icon::Question);
    }
    // The row is posted later: until then the database still has the address.
    QCOMPARE(m_dm->dbKraits->state(), cleared ? vdb::DbCursor::Edit : vdb::DbCursor::Browse);
    QCOMPARE(m_dm->dbKraits->value("IP").isNull(), cleared);
    QCOMPARE(m_dm->scalar("select count(*) from Kraits where IP='127.0.0.5'"), 1);
    QCOMPARE(m_dm->dbKraits->stringValue("Name"), QString("Узел"));
    // Losing focus posts the edit, and only then does the database hold NULL.
    focusOut(m_list->RxDBGrid1);
    QCOMPARE(m_dm->dbKraits->state(), vdb::DbCursor::Browse);
    QCOMPARE(m_dm->scalar("select count(*) from Kraits where IP is null"), cleared ? 1 : 0);
}

void TstConfig::newRowOnFocusLoss()
{
    addNet("Сеть");
    addKrait("Первый");
    openWindows();
    m_list->show();
    // Insert asks, an untouched new row goes when the grid loses focus.
    m_boxes->seen.clear();
    m_list->addKrait();
    // texts() joins caption and text with '|'; the question is asked once per Insert.
    QCOMPARE(m_boxes->texts(), QString("Добавление|Добавить устройство?"));
    QCOMPARE(m_dm->dbKraits->state(), vdb::DbCursor::Insert);
    // The name's editor is left without typing.
    if (QWidget *ed = m_list->RxDBGrid1->indexWidget(m_list->RxDBGrid1->currentIndex()))
        emit m_list->RxDBGrid1->itemDelegate()->closeEditor(ed, QAbstractItemDelegate::NoHint);
    // An untouched new row is dropped on focus loss, so the crate count stays 1.
    focusOut(m_list->RxDBGrid1);
    QCOMPARE(m_dm->dbKraits->state(), vdb::DbCursor::Browse);
    QCOMPARE(scalar("select count(*) from Kraits"), 1);
    QCOMPARE(m_dm->dbKraits->recordCount(), 1);

    // A name typed in: the crate is there with its kits and monitoring row.
    m_list->addKrait();
    QAbstractItemModel *m = m_list->RxDBGrid1->model();
    // recNo gives the grid row of the inserted record; column 2 is the name.
    QVERIFY(m->setData(m->index(m_dm->dbKraits->recNo(), 2), "Второй"));
    focusOut(m_list->RxDBGrid1);
    QCOMPARE(scalar("select count(*) from Kraits"), 2);
    const int k = int(scalar("select Krait from Kraits where Name='Второй'"));
    // A written crate gets its Complects rows and one MonitorData row at the same time.
    QCOMPARE(scalar("select count(*) from Complects where Krait=?", {k}), 136);
    QCOMPARE(scalar("select count(*) from MonitorData where krait=?", {k}), 1);

    // Ctrl+Delete deletes the current crate after its question.
    m_boxes->seen.clear();
    QVERIFY(m_dm->locateKrait(k));
    // deleteKrait asks first; the answer Boxes gives by default lets the deletion go ahead, as the
    // count of 1 shows.
    m_list->deleteKrait();
    QCOMPARE(m_boxes->texts(), QString("Удаление|Удалить устройство?"));
    QCOMPARE(scalar("select count(*) from Kraits"), 1);
}

void TstConfig::namesDifferingInCaseRefused_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("Cyrillic") << "Узел"
                              << "узел";
    QTest::newRow("Cyrillic, all upper") << "Ретранслятор"
                                         << "РЕТРАНСЛЯТОР";
    QTest::newRow("Latin") << "Node"
                           << "NODE";
    // Ё and ё must also be matched without regard to case.
    QTest::newRow("Ё") << "Ёлка"
                       << "ёЛКА";
}

void TstConfig::namesDifferingInCaseRefused()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    const int a = addNet("А");
    addKrait(first);
    openWindows();
    m_list->show();
    QAbstractItemModel *m = m_list->RxDBGrid1->model();
    m_boxes->seen.clear();
    m_list->addKrait();
    // The serial number first: the name then completes the row, which is written at once.
    QVERIFY(m->setData(m->index(m_dm->dbKraits->recNo(), 3), "100002"));
    // The result is not checked: the write is refused and a message is shown instead.
    m->setData(m->index(m_dm->dbKraits->recNo(), 2), second);
    QCOMPARE(m_boxes->texts(), QString("Добавление|Добавить устройство?\nОшибка!|Не должно быть одинаковых значений!"));
    QCOMPARE(m_dm->dbKraits->state(), vdb::DbCursor::Insert);   // the row stays for correcting
    // The unfinished row is dropped by hand so the network is back to its one crate.
    m_dm->dbKraits->cancel();
    QCOMPARE(scalar("select count(*) from Kraits where Net=?", {a}), 1);

    // The same name in another network is allowed.
    m_list->close();
    addNet("Б");
    m_list->show();
    m_boxes->seen.clear();
    m_list->addKrait();
    QVERIFY(m->setData(m->index(m_dm->dbKraits->recNo(), 3), "100003"));
    QVERIFY(m->setData(m->index(m_dm->dbKraits->recNo(), 2), second));
    QCOMPARE(m_boxes->texts(), QString("Добавление|Добавить устройство?"));
    QCOMPARE(scalar("select count(*) from Kraits"), 2);
}

void TstConfig::swatchesFollowStates()
{
    addNet("Сеть");
    const int k0 = addKrait("Нет матрицы");
    const int k1 = addKrait("Не прописана");
    const int k2 = addKrait("Прописана");
    // Three rows cover NULL and the two set states, so each swatch mapping is checked.
    sql("update Kraits set MatrixState=NULL, PreferencesState=NULL where Krait=?", {k0});
    sql("update Kraits set MatrixState=1, PreferencesState=0 where Krait=?", {k1});
    sql("update Kraits set MatrixState=2, PreferencesState=1 where Krait=?", {k2});
    openWindows();
    const QColor colors[3] = {Qt::red, Qt::green, Qt::blue};
    m_list->setStateColors([&colors](int i) { return colors[i]; });
    m_list->show();
    QAbstractItemModel *m = m_list->RxDBGrid1->model();
    // The colour index comes from each state: MatrixState NULL→0, 1→1, 2→2; PreferencesState
    // NULL→1, 0→1, 1→2.
    const int expectMatrix[3] = {0, 1, 2};
    const int expectPrefs[3] = {1, 1, 2};
    for (int row = 0; row < 3; ++row) {
        // Background and foreground are both the swatch colour, and the cell text is empty, so
        // only the colour shows.
        for (int role : {int(Qt::BackgroundRole), int(Qt::ForegroundRole)}) {
            QCOMPARE(m->index(row, 0).data(role).value<QColor>(), colors[expectMatrix[row]]);
            QCOMPARE(m->index(row, 1).data(role).value<QColor>(), colors[expectPrefs[row]]);
        }
        QCOMPARE(m->index(row, 0).data().toString(), QString());
    }
    // The title cells are not painted.
    QVERIFY(!m->headerData(0, Qt::Horizontal, Qt::BackgroundRole).isValid());
    // The painted cell is the colour itself, also in the selected row.
    m_list->RxDBGrid1->setCurrentIndex(m->index(2, 0));
    QVERIFY(QTest::qWaitForWindowExposed(m_list.get()));
    const QRect r = m_list->RxDBGrid1->visualRect(m->index(2, 0));
    // A real paint of the selected row shows that the selection highlight does not cover the
    // swatch.
    const QImage img = m_list->RxDBGrid1->viewport()->grab().toImage();
    QCOMPARE(img.pixelColor(r.center()), colors[2]);
}

void TstConfig::columnLayoutKept()
{
    addNet("Сеть");
    openWindows();
    m_list->show();
    m_list->RxDBGrid1->setColumnWidth(2, 200);
    m_list->move(40, 50);
    // Closing the window writes its layout to Shell.ini in the program folder, and the reset
    // destroys it before the file is read.
    m_list->close();
    m_list.reset();
    QFile ini(m_home->filePath("Shell.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(ini.readAll());
    QVERIFY2(text.contains("[MainForm]"), qPrintable(text));
    QVERIFY2(text.contains("RxDBGrid1_Widths="), qPrintable(text));
    // A new form reads the saved width back; the narrow column still keeps its minimum.
    m_list = std::make_unique<TfMainForm>(m_dm.get());
    QCOMPARE(m_list->RxDBGrid1->columnWidth(2), 200);
    QVERIFY(m_list->RxDBGrid1->columnWidth(3) >= 52);
}

// ---------------------------------------------------------------- crate boards

void TstConfig::wideBoardMarksSlots()
{
    addNet("Сеть");
    const int k = addKrait("Узел");
    openWindows();
    m_boards->show();
    QCOMPARE(m_boards->windowTitle(), QString("Состав устройства \"Узел\""));
    // A type-6 board in slot 1 through its selector; its first kit then carries 20 channels.
    m_boards->SheetPicked(1, 6);
    focusOut(m_boards->FullNames[0]);
    QCOMPARE(scalar("select Sheet1 from Kraits where Krait=?", {k}), 6);
    // With twenty channels on its first kit the board spreads over more slots; the cursor is put
    // into Edit so the next focus-out has a row to post.
    sql("update Complects set ChannelCount=20 where Krait=? and Board=1 and Complect=1", {k});
    QVERIFY(m_dm->dbKraits->edit());
    focusOut(m_boards->FullNames[0]);   // leaving a control posts the row
    // Slots 2 and 3 get the values 1000 and 1001, and slot 4 stays empty at 0.
    QCOMPARE(scalar("select Sheet2 from Kraits where Krait=?", {k}), 1000);
    QCOMPARE(scalar("select Sheet3 from Kraits where Krait=?", {k}), 1001);
    QCOMPARE(scalar("select Sheet4 from Kraits where Krait=?", {k}), 0);
    const QStringList fullNames{"Расширение платы ЦС-31 (2-е место)", "Расширение платы ЦС-31 (3-е место)"};
    const QStringList shortNames{"ЦС-31 >", "ЦС-31 >>"};
    for (int b = 2; b <= 3; ++b) {
        // Slots taken by the wide board are disabled and show its extension names.
        QVERIFY(!m_boards->FullNames[size_t(b - 1)]->isEnabled());
        QVERIFY(!m_boards->ShortNames[size_t(b - 1)]->isEnabled());
        QCOMPARE(m_boards->FullNames[size_t(b - 1)]->currentText(), fullNames.at(b - 2));
        QCOMPARE(m_boards->ShortNames[size_t(b - 1)]->currentText(), shortNames.at(b - 2));
    }
    QVERIFY(m_boards->FullNames[3]->isEnabled());
    QVERIFY(m_boards->FullNames[0]->isEnabled());
    QCOMPARE(m_boards->FullNames[0]->currentText(), QString("Плата цифровых стыков G.703 64 кбит/с"));
    QCOMPARE(m_boards->ShortNames[0]->currentText(), QString("ЦС-31"));
}

void TstConfig::markersNeverOffered()
{
    addNet("Сеть");
    const int k = addKrait("Узел");
    sql("update Kraits set Sheet1=6, Sheet2=1000, Parent2=1 where Krait=?", {k});
    openWindows();
    m_dm->refreshAll();
    m_boards->show();
    // Slot 4 is checked in both its full-name and short-name selectors.
    for (config::BoardTypeSelector *s : {m_boards->FullNames[3], m_boards->ShortNames[3]}) {
        s->showPopup();
        const QList<int> offered = s->offeredTypes();
        // The open list offers type codes 0..11 only.
        QCOMPARE(offered, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
        // While a list is open the board-type cursor has the markers filtered out.
        QCOMPARE(m_dm->dbBoardTypes->recordCount(), 12);
        s->hidePopup();
        QCOMPARE(m_dm->dbBoardTypes->recordCount(), 18);
        // After closing, the selector keeps only the current entry; QTRY waits because the list is
        // trimmed later.
        QTRY_COMPARE(s->count(), 1);
    }
    // The marked slot still shows its marker's name.
    QCOMPARE(m_boards->FullNames[1]->currentText(), QString("Расширение платы ЦС-31 (2-е место)"));
    QCOMPARE(m_boards->ShortNames[1]->currentText(), QString("ЦС-31 >"));
    QCOMPARE(m_boards->FullNames[3]->currentText(), QString("Нет платы"));
}

void TstConfig::trunkQuestion()
{
    addNet("Сеть");
    const int k = addKrait("Узел");
    // Trunk 3 is in use, with Res3 = 2.
    sql("update Kraits set Used3=1, Res3=2 where Krait=?", {k});
    // Two bridges of three channels run between device 18 and 0 (sum 6), and one connection links
    // to device 18.
    sql("insert into Briges (Krait, DeviceFrom, DeviceTo, ChannelCount) values (?,18,0,3),(?,0,18,3)", {k, k});
    sql("insert into Commutator (Krait, Device, Complect, Channel, DeviceLink, ComplLink, ChannelLink)"
        " values (?,17,3,5,0,0,0),(?,1,1,1,18,0,4)",
        {k, k});
    openWindows();
    m_dm->refreshAll();
    m_boards->show();
    // Index 2 is the third trunk.
    QCheckBox *box = m_boards->CheckBoxes[2];
    QVERIFY(box->isChecked());
    QCOMPARE(common::plainText(box->text()), QString("третий"));

    // Enter (No): the box stays checked, nothing changes.
    m_boxes->seen.clear();
    m_boxes->answers = {testkit::Boxes::enter};
    // A click that would uncheck a trunk in use asks first; the Enter answer keeps everything as
    // it was.
    box->click();
    QCOMPARE(m_boxes->seen.size(), 1);
    QCOMPARE(m_boxes->seen[0].caption, QString("Внимание!"));
    QVERIFY(m_boxes->seen[0].text.startsWith("Этот тракт задействован в матрице каналов."));
    QVERIFY(box->isChecked());
    focusOut(box);
    QCOMPARE(scalar("select Used3 from Kraits where Krait=?", {k}), 1);
    QCOMPARE(scalar("select Res3 from Kraits where Krait=?", {k}), 2);
    // The bridge channels are still 6 after the focus-out post.
    QCOMPARE(scalar("select sum(ChannelCount) from Briges where Krait=?", {k}), 6);

    // Yes: unchecked, the trunk's connections freed, its reserve cleared.
    m_boxes->seen.clear();
    m_boxes->answers = {msg::Answer::Yes};
    box->click();
    QCOMPARE(m_boxes->seen.size(), 1);
    QVERIFY(!box->isChecked());
    focusOut(box);
    QCOMPARE(m_dm->dbKraits->state(), vdb::DbCursor::Browse);
    // Yes clears Used3 and Res3 and sets the bridge channels to 0.
    QCOMPARE(scalar("select Used3 from Kraits where Krait=?", {k}), 0);
    QCOMPARE(scalar("select Res3 from Kraits where Krait=?", {k}), 0);
    QCOMPARE(scalar("select sum(ChannelCount) from Briges where Krait=?", {k}), 0);
    // No connection row of the crate has DeviceLink at 0 or above, including the row that had 0
    // before.
    QCOMPARE(scalar("select count(*) from Commutator where Krait=? and DeviceLink>=0", {k}), 0);

    // Switching it on again never asks.
    m_boxes->seen.clear();
    // Checking the box again raises no question and stores Used3 = 1.
    box->click();
    focusOut(box);
    QVERIFY(m_boxes->seen.isEmpty());
    QCOMPARE(scalar("select Used3 from Kraits where Krait=?", {k}), 1);
}

void TstConfig::settingsTabsAndMatrix()
{
    addNet("Сеть");
    const int k = addKrait("Узел");
    // Slots 2 and 5 hold boards and slot 3 is marked as part of slot 2, which is why the
    // preferences signal lists only 2 and 5.
    sql("update Kraits set Sheet2=1, Sheet3=1000, Parent3=2, Sheet5=2 where Krait=?", {k});
    openWindows();
    m_dm->refreshAll();

    // Nobody to hand over to: the buttons wait.
    m_boards->show();
    // With no receivers connected, the buttons are off.
    QVERIFY(!m_boards->Button1->isEnabled());
    QVERIFY(!m_boards->Button2->isEnabled());
    QCOMPARE(common::plainText(m_boards->Button1->text()), QString("Настройки режимов"));
    QCOMPARE(common::plainText(m_boards->Button2->text()), QString("Матрица каналов"));
    // Hidden so the next show re-evaluates the buttons once the spies are connected.
    m_boards->hide();

    QSignalSpy prefs(m_boards.get(), &TfKraitBoards::preferencesRequested);
    QSignalSpy matrix(m_boards.get(), &TfKraitBoards::matrixRequested);
    // With receivers attached, both buttons are enabled when the window is shown.
    m_boards->show();
    QVERIFY(m_boards->Button1->isEnabled());
    QVERIFY(m_boards->Button2->isEnabled());
    m_boards->Button1->click();
    QCOMPARE(prefs.size(), 1);
    QCOMPARE(prefs[0][0].toInt(), k);
    QCOMPARE(prefs[0][1].value<QList<int>>(), (QList<int>{2, 5}));
    // Handing over hides both this window and the crate list.
    QVERIFY(!m_boards->isVisible());   // the editor takes over
    QVERIFY(!m_list->isVisible());

    m_boards->show();
    m_boards->Button2->click();
    QCOMPARE(matrix.size(), 1);
    QCOMPARE(matrix[0][0].toInt(), k);
    QVERIFY(!m_boards->isVisible());
}

void TstConfig::boardChangeThroughSelector()
{
    addNet("Сеть");
    const int k = addKrait("Узел");
    // Slot 4 holds type 1, shown as "АК-8", with two 2-channel bridges between device 3 and 16.
    sql("update Kraits set Sheet4=1 where Krait=?", {k});
    sql("insert into Briges (Krait, DeviceFrom, DeviceTo, ChannelCount) values (?,3,16,2),(?,16,3,2)", {k, k});
    openWindows();
    m_dm->refreshAll();
    m_boards->show();
    config::BoardTypeSelector *s = m_boards->ShortNames[3];
    QCOMPARE(s->currentText(), QString("АК-8"));
    m_boxes->seen.clear();

    // Picking from the open list: the board question, Enter (No) keeps the old type.
    m_boxes->answers = {testkit::Boxes::enter};
    // Opening the list, choosing type 2 and emitting activated reproduces a user's pick from the
    // open list.
    s->showPopup();
    s->setCurrentIndex(s->findData(2));
    emit s->activated(s->currentIndex());
    s->hidePopup();
    QCOMPARE(m_boxes->seen.size(), 1);
    QCOMPARE(m_boxes->seen[0].caption, QString("Внимение!"));
    // QTRY waits for the selector to fall back to the old type after No.
    QTRY_COMPARE(s->currentText(), QString("АК-8"));
    focusOut(s);
    QCOMPARE(scalar("select Sheet4 from Kraits where Krait=?", {k}), 1);

    // Yes: the new type, the kits reset to its default kit type, the bridges freed.
    m_boxes->answers = {msg::Answer::Yes};
    s->showPopup();
    s->setCurrentIndex(s->findData(2));
    emit s->activated(s->currentIndex());
    s->hidePopup();
    QTRY_COMPARE(s->currentText(), QString("СК-8"));
    QCOMPARE(m_boards->FullNames[3]->currentText(), QString("Плата станционных комплектов"));
    focusOut(s);
    QCOMPARE(scalar("select Sheet4 from Kraits where Krait=?", {k}), 2);
    // The eight kits of board 4 are reset to type 2 with one channel each.
    QCOMPARE(scalar("select count(*) from Complects where Krait=? and Board=4 and Type=2 and ChannelCount=1", {k}), 8);
    // The board's bridges are zeroed, so the crate's bridge channel sum is 0.
    QCOMPARE(scalar("select sum(ChannelCount) from Briges where Krait=?", {k}), 0);
}

// ---------------------------------------------------------------- archive

void TstConfig::exportImportRoundTrip()
{
    const int netA = addNet("А");
    const int k = richCrate("Узел", "100001");
    openWindows();
    m_list->show();
    QVERIFY(m_dm->locateKrait(k));
    const QString file = m_home->filePath("узел.krt");
    m_boxes->seen.clear();

    // Export: cancelling the dialog writes nothing; otherwise the five tables.
    TfMainForm::setFileChooser([](QWidget *, bool) { return QString(); });
    m_list->ExportClick();
    QVERIFY(!QFileInfo::exists(file));
    QVERIFY(m_boxes->seen.isEmpty());
    bool save = false;
    // The chooser's bool tells a save dialog from an open one; export must ask for a save.
    TfMainForm::setFileChooser([&](QWidget *, bool s) {
        save = s;
        return file;
    });
    m_list->ExportClick();
    QVERIFY(save);
    QCOMPARE(m_boxes->texts(), QString("Готово|Конфигурация сохранена."));
    const auto entries = readZip(file);
    QStringList names;
    for (const auto &e : entries)
        names << e.first;
    // Entry order is fixed, and readZip returns archive order.
    QCOMPARE(names, (QStringList{"Kraits.json", "Commutator.json", "Briges.json", "Synch.json", "Complects.json"}));
    // Self-describing: column names with the rows.
    kraitarchive::Table synch;
    QCOMPARE(kraitarchive::fromJson(entry(entries, "Synch.json"), "Synch", &synch), QString());
    QCOMPARE(synch.columns, (QStringList{"Krait", "OrderLaw", "Source"}));
    QCOMPARE(synch.rows.size(), 2);
    // Values are read back as qlonglong; this is the first of the two Synch rows richCrate
    // inserted.
    QCOMPARE(synch.rows[0], (QVariantList{qlonglong(k), qlonglong(1), qlonglong(2)}));

    // Import into the same network: a new crate, the name suffixed, the serial cleared.
    const int before = countTempFolders();
    QList<int> progress;
    // Every value the progress bar takes during the import is recorded.
    connect(m_list->ProgressBar1, &QProgressBar::valueChanged, this, [&progress](int v) { progress << v; });
    m_boxes->seen.clear();
    TfMainForm::setFileChooser([&](QWidget *, bool s) {
        save = s;
        return file;
    });
    m_list->ImportClick();
    // Import asks for an open dialog, not a save dialog.
    QVERIFY(!save);
    QCOMPARE(m_boxes->seen.size(), 1);
    QCOMPARE(m_boxes->seen[0].caption, QString("Готово"));
    QVERIFY2(m_boxes->seen[0].text.contains("Узел (2)"), qPrintable(m_boxes->seen[0].text));
    QVERIFY2(m_boxes->seen[0].text.contains("100001"), qPrintable(m_boxes->seen[0].text));
    // The cursor is left on the imported crate.
    const int k2 = m_dm->dbKraits->intValue("Krait");
    QVERIFY(k2 != k);
    QCOMPARE(m_dm->dbKraits->stringValue("Name"), QString("Узел (2)"));
    QVERIFY(m_dm->dbKraits->value("SerNo").isNull());
    QCOMPARE(scalar("select Net from Kraits where Krait=?", {k2}), netA);
    // Apart from keys, name and serial, the copy matches the original row for row.
    QCOMPARE(crateRows(k2), crateRows(k));
    QCOMPARE(scalar("select MatrixState from Kraits where Krait=?", {k2}), 2);
    QCOMPARE(scalar("select count(*) from MonitorData where krait=?", {k2}), 1);
    QCOMPARE(countTempFolders(), before);   // the private folder is gone
    // The bar followed the import from 0 up to its end.
    QVERIFY(progress.size() >= 2);
    QCOMPARE(progress.first(), 0);
    QCOMPARE(progress.last(), m_list->ProgressBar1->maximum());
    // Values never go down, except for a reset to 0.
    for (int i = 1; i < progress.size(); ++i)
        QVERIFY(progress[i] >= progress[i - 1] || progress[i] == 0);

    // Again: the next free suffix.
    m_boxes->seen.clear();
    m_list->importFrom(file);
    // With "Узел (2)" taken, the next suffix is 3.
    QCOMPARE(m_dm->dbKraits->stringValue("Name"), QString("Узел (3)"));

    // Into another network: the name is free there; the serial is still another crate's.
    m_list->close();
    const int netB = addNet("Б");
    m_list->show();
    m_boxes->seen.clear();
    m_list->importFrom(file);
    const int k3 = m_dm->dbKraits->intValue("Krait");
    QCOMPARE(scalar("select Net from Kraits where Krait=?", {k3}), netB);
    // Network Б has no "Узел", so the name is kept without a suffix.
    QCOMPARE(m_dm->dbKraits->stringValue("Name"), QString("Узел"));
    QCOMPARE(crateRows(k3), crateRows(k));

    // A serial number nobody has is kept.
    sql("update Kraits set SerNo='200002' where Krait=?", {k});
    QVERIFY(m_dm->locateNet(netA));
    QVERIFY(m_dm->locateKrait(k));
    m_list->exportTo(file);
    sql("delete from Kraits where Krait<>?", {k});
    sql("update Kraits set SerNo='100001' where Krait=?", {k});
    m_dm->refreshAll();
    m_boxes->seen.clear();
    m_list->importFrom(file);
    QCOMPARE(m_dm->dbKraits->stringValue("SerNo"), QString("200002"));
    // The success message names the serial number only when it had to be cleared.
    QVERIFY(!m_boxes->seen[0].text.contains("200002"));
}

void TstConfig::badArchivesChangeNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a zip") << "garbage"
                               << "не является архивом";
    QTest::newRow("truncated") << "truncated"
                               << "не является архивом";
    QTest::newRow("escaping name") << "escape"
                                   << "Недопустимое имя";
    QTest::newRow("absolute name") << "absolute"
                                   << "Недопустимое имя";
    QTest::newRow("unknown table") << "unknown"
                                   << "Неизвестная таблица";
    QTest::newRow("missing table") << "missing"
                                   << "нет таблицы Briges";
    QTest::newRow("missing column") << "nocolumn"
                                    << "нет поля SerNo";
    QTest::newRow("unknown column") << "extracolumn"
                                    << "Неизвестное поле Secret";
    QTest::newRow("oversized entry") << "oversized"
                                     << "слишком велик";
    QTest::newRow("bad value") << "badvalue"
                               << "Неверное значение поля Name";
    QTest::newRow("foreign rows") << "foreign"
                                  << "другому устройству";
    QTest::newRow("two crates") << "twocrates"
                                << "ровно одно устройство";
    QTest::newRow("kits incomplete") << "kits"
                                     << "неполны";
    QTest::newRow("not our format") << "format"
                                    << "не является таблицей";
    QTest::newRow("refused by the database") << "refused"
                                             << "отказ базы данных";
    // The editors' rules: the archive is refused whole, naming the first fault.
    QTest::newRow("bad IP") << "ip"
                            << "Kraits.IP = \"192.168.1.256\"";
    QTest::newRow("non-digit serial") << "serial"
                                      << "Kraits.SerNo = \"10A001\"";
    QTest::newRow("missing name") << "noname"
                                  << "Kraits.Name = пусто";
    QTest::newRow("blank name") << "blankname"
                                << "Kraits.Name";
    QTest::newRow("unknown board type") << "sheet"
                                        << "Kraits.Sheet3 = \"99999\"";
    QTest::newRow("reserve 77") << "res"
                                << "Kraits.Res2 = \"77\"";
    QTest::newRow("trunk its own reserve") << "ownres"
                                           << "Kraits.Res2 = \"2\"";
    QTest::newRow("port out of range") << "port"
                                       << "Kraits.Port = \"70000\"";
    QTest::newRow("ADC level") << "adc"
                               << "Complects.ADStrength = \"5\"";
    QTest::newRow("DAC level") << "dac"
                               << "Complects.DAStrength = \"9\"";
    QTest::newRow("unknown kit type") << "kittype"
                                      << "Complects.Type = \"77\"";
    QTest::newRow("channel count") << "channels"
                                   << "Complects.ChannelCount = \"40\"";
    QTest::newRow("too many connections") << "commutator"
                                          << "слишком много строк таблицы Commutator: 5000";
    QTest::newRow("connection out of range") << "link"
                                             << "Commutator.DeviceLink = \"99\"";
    QTest::newRow("planned count out of range") << "brige"
                                                << "Briges.ChannelCount = \"1000\"";
    QTest::newRow("same sync source twice") << "synch"
                                            << "Synch.Source = \"2\"";
    QTest::newRow("unknown sync source") << "nosource"
                                         << "Synch.Source = \"42\"";
}

void TstConfig::badArchivesChangeNothing()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    addNet("А");
    const int k = richCrate("Узел", "100001");
    openWindows();
    m_list->show();
    QVERIFY(m_dm->locateKrait(k));
    const QString good = m_home->filePath("good.krt");
    m_list->exportTo(good);
    auto entries = readZip(good);
    // Entries are in the order Kraits, Commutator, Briges, Synch, Complects; the index-based cases
    // below rely on it.
    QCOMPARE(entries.size(), 5);

    // Rewrites one table's entry through the parsed form.
    auto edit = [&entries](const QString &table, const std::function<void(kraitarchive::Table &)> &change) {
        for (auto &e : entries)
            if (e.first == table + ".json") {
                kraitarchive::Table t;
                QCOMPARE(kraitarchive::fromJson(e.second, table, &t), QString());
                change(t);
                e.second = kraitarchive::toJson(t);
            }
    };
    const QString bad = m_home->filePath("bad.krt");
    if (kind == "garbage") {
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Four thousand bytes of 'x' with no zip structure.
        f.write(QByteArray(4000, 'x'));
    } else if (kind == "truncated") {
        QFile in(good);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Half of a valid archive, so its end structures are missing.
        f.write(in.readAll().left(int(in.size() / 2)));
    } else {
        if (kind == "escape")
            entries[1].first = "../Commutator.json";
        else if (kind == "absolute")
            entries[2].first = QDir::tempPath() + "/Briges.json";
        else if (kind == "unknown")
            entries << qMakePair(QString("Journal.json"), QByteArray("{}"));
        else if (kind == "missing")
            entries.removeAt(2);
        else if (kind == "nocolumn")
            edit("Kraits", [](kraitarchive::Table &t) {
                const int i = int(t.columns.indexOf("SerNo"));
                t.columns.removeAt(i);
                t.rows[0].removeAt(i);
            });
        else if (kind == "extracolumn")
            edit("Kraits", [](kraitarchive::Table &t) {
                t.columns << "Secret";
                t.rows[0] << QVariant("x");
            });
        else if (kind == "oversized")
            entries[4].second.append(QByteArray(kraitarchive::maxEntrySize + 10, ' '));
        else if (kind == "badvalue")
            edit("Kraits", [](kraitarchive::Table &t) { t.rows[0][t.columns.indexOf("Name")] = QString(101, 'x'); });
        else if (kind == "foreign")
            edit("Synch", [](kraitarchive::Table &t) { t.rows[1][0] = qlonglong(999); });
        else if (kind == "twocrates")
            edit("Kraits", [](kraitarchive::Table &t) { t.rows << t.rows[0]; });
        else if (kind == "kits")
            edit("Complects", [](kraitarchive::Table &t) { t.rows.removeLast(); });
        else if (kind == "format")
            entries[3].second.replace("veltras8-krt", "something-else");
        // Sets one cell by column name; the row defaults to the first.
        auto set = [&edit](const QString &table, const QString &column, const QVariant &v, int row = 0) {
            edit(table, [&](kraitarchive::Table &t) { t.rows[row][t.columns.indexOf(column)] = v; });
        };
        if (kind == "ip")
            set("Kraits", "IP", QString("192.168.1.256"));
        else if (kind == "serial")
            set("Kraits", "SerNo", QString("10A001"));
        else if (kind == "noname")
            set("Kraits", "Name", QVariant());
        else if (kind == "blankname")
            set("Kraits", "Name", QString("   "));
        else if (kind == "sheet")
            set("Kraits", "Sheet3", qlonglong(99999));
        else if (kind == "res")
            set("Kraits", "Res2", qlonglong(77));
        else if (kind == "ownres")
            set("Kraits", "Res2", qlonglong(2));
        else if (kind == "port")
            set("Kraits", "Port", qlonglong(70000));
        else if (kind == "adc")
            set("Complects", "ADStrength", qlonglong(5), 20);
        else if (kind == "dac")
            set("Complects", "DAStrength", qlonglong(9), 3);
        else if (kind == "kittype")
            set("Complects", "Type", qlonglong(77), 40);
        else if (kind == "channels")
            set("Complects", "ChannelCount", qlonglong(40));
        else if (kind == "link")
            set("Commutator", "DeviceLink", qlonglong(99));
        else if (kind == "brige")
            set("Briges", "ChannelCount", qlonglong(1000));
        else if (kind == "synch")
            set("Synch", "Source", qlonglong(2), 1);
        else if (kind == "nosource")
            set("Synch", "Source", qlonglong(42));
        else if (kind == "commutator")
            edit("Commutator", [](kraitarchive::Table &t) {
                const QVariantList first = t.rows[0];
                t.rows.clear();
                // Five thousand rows, each with different values: device 1+i%17 and channel
                // 1+(i/17)%32. For example, i=17 gives device 1, channel 2.
                for (int i = 0; i < 5000; ++i) {
                    QVariantList r = first;
                    r[t.columns.indexOf("Device")] = qlonglong(1 + i % 17);
                    r[t.columns.indexOf("Channel")] = qlonglong(1 + i / 17 % 32);
                    t.rows << r;
                }
            });
        QVERIFY(testkit::writeZipUtf8(bad, entries));
    }
    // Refused by the database itself, after rows were written: nothing stays.
    if (kind == "refused")
        sql("create trigger refuse before insert on Complects when new.Board=17 and new.Complect=8"
            " begin select raise(abort, 'отказ базы данных'); end");

    const QString before = dump();
    const int folders = countTempFolders();
    m_boxes->seen.clear();
    m_list->importFrom(bad);
    QCOMPARE(m_boxes->seen.size(), 1);
    QCOMPARE(m_boxes->seen[0].caption, QString("Ошибка"));
    QCOMPARE(m_boxes->seen[0].icon, msg::Icon::Error);
    QVERIFY2(m_boxes->seen[0].text.startsWith("Не удалось загрузить конфигурацию.\r\n"),
             qPrintable(m_boxes->seen[0].text));
    QVERIFY2(m_boxes->seen[0].text.contains(reason), qPrintable(m_boxes->seen[0].text));
    // Neither the database nor the temporary folders changed.
    QCOMPARE(dump(), before);
    QCOMPARE(countTempFolders(), folders);
    // Entries with escaping or absolute names were not written anywhere outside.
    QVERIFY(!QFileInfo::exists(QDir::tempPath() + "/Briges.json"));
    QVERIFY(!QFileInfo::exists(QDir(QDir::tempPath()).filePath("../Commutator.json")));
    // Dropped so the good archive below can be written.
    if (kind == "refused")
        sql("drop trigger refuse");
    // The database is still usable afterwards: the good archive goes in.
    m_boxes->seen.clear();
    // A successful import right after the failure shows that no lock or open transaction was left
    // behind.
    m_list->importFrom(good);
    QCOMPARE(m_boxes->seen.size(), 1);
    QCOMPARE(m_boxes->seen[0].caption, QString("Готово"));
}

void TstConfig::importRightAfterInsert()
{
    addNet("А");
    const int k = richCrate("Узел", "100001");
    openWindows();
    m_list->show();
    QVERIFY(m_dm->locateKrait(k));
    const QString file = m_home->filePath("узел.krt");
    m_list->exportTo(file);
    m_boxes->seen.clear();
    // Insert, nothing typed, then "Импорт": the new row goes, only the archive's crate comes.
    m_list->addKrait();
    QCOMPARE(m_dm->dbKraits->state(), vdb::DbCursor::Insert);
    // The name editor is closed without typing, leaving the new row untouched.
    if (QWidget *ed = m_list->RxDBGrid1->indexWidget(m_list->RxDBGrid1->currentIndex()))
        emit m_list->RxDBGrid1->itemDelegate()->closeEditor(ed, QAbstractItemDelegate::NoHint);
    // The untouched row is dropped before import, so only the original and the imported crate
    // remain.
    m_list->importFrom(file);
    QCOMPARE(m_boxes->seen.last().caption, QString("Готово"));
    QCOMPARE(scalar("select count(*) from Kraits"), 2);
    QCOMPARE(scalar("select count(*) from Kraits where Name is null or trim(Name)=''"), 0);
    QCOMPARE(m_dm->dbKraits->stringValue("Name"), QString("Узел (2)"));
}

void TstConfig::importWaitsForAnotherWriter()
{
    addNet("А");
    const int k = richCrate("Узел", "100001");
    openWindows();
    m_list->show();
    QVERIFY(m_dm->locateKrait(k));
    const QString file = m_home->filePath("узел.krt");
    m_list->exportTo(file);
    // Another program writes and keeps its write lock for a moment, as a control centre
    // polling its crates does; the import waits its turn instead of failing.
    const QByteArray dbFile = QFile::encodeName(m_dm->database().databaseName());
    std::atomic_bool holding{false};
    std::atomic_int rc{0};
    // A separate SQLite connection takes the write lock with BEGIN IMMEDIATE and holds it for 400
    // ms before committing.
    std::thread writer([&] {
        sqlite3 *h = nullptr;
        rc = sqlite3_open(dbFile.constData(), &h);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(h, "begin immediate; update Kraits set PreferencesState=1-PreferencesState;", nullptr,
                              nullptr, nullptr);
        // Set after the transaction has started, so the import below begins while the lock is
        // held.
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(h, "commit", nullptr, nullptr, nullptr);
        sqlite3_close(h);
    });
    while (!holding)
        std::this_thread::yield();
    m_boxes->seen.clear();
    m_list->importFrom(file);
    // rc is checked after the join, so the writer's own commit must also have succeeded.
    writer.join();
    QCOMPARE(rc.load(), SQLITE_OK);
    QCOMPARE(m_boxes->seen.size(), 1);
    QVERIFY2(m_boxes->seen[0].caption == QString("Готово"), qPrintable(m_boxes->texts()));
    QCOMPARE(scalar("select count(*) from Kraits"), 2);
}

void TstConfig::exportFailureReported()
{
    addNet("А");
    addKrait("Узел");
    openWindows();
    m_list->show();
    // A folder that does not exist makes the save fail; no file may appear.
    const QString target = m_home->filePath("no/such/folder/x.krt");
    m_boxes->seen.clear();
    m_list->exportTo(target);
    QCOMPARE(m_boxes->texts(), QString("Ошибка|Не удалось сохранить конфигурацию."));
    QCOMPARE(m_boxes->seen[0].icon, msg::Icon::Error);
    QVERIFY(!QFileInfo::exists(target));
    // An existing file survives a failed export.
    const QString existing = m_home->filePath("keep.krt");
    QFile f(existing);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("keep");
    f.close();
    // Dropping Synch makes the export fail after a target that already exists has been chosen.
    sql("drop table Synch");
    m_boxes->seen.clear();
    m_list->exportTo(existing);
    QCOMPARE(m_boxes->texts(), QString("Ошибка|Не удалось сохранить конфигурацию."));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The old content survives, so a failed export never replaces the file.
    QCOMPARE(f.readAll(), QByteArray("keep"));
}

// ---------------------------------------------------------------- in the program

void TstConfig::accessCode_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("opens");
    QTest::newRow("the code") << "Lumox" << true;
    QTest::newRow("digits between") << "L1u2m3o4x" << true;
    // Keys that are not code letters between the code letters do not break it.
    QTest::newRow("other keys between") << "L-u m.o,x" << true;
    QTest::newRow("out of order") << "Lumxo" << false;
    // The code typed after a wrong sequence still opens.
    QTest::newRow("out of order, then the code") << "LumxoLumox" << true;
    // After an out-of-order sequence, the remaining letters alone do not complete the code.
    QTest::newRow("out of order, then the last letters") << "Lumxomox" << false;
    QTest::newRow("a code letter shifts the buffer") << "LLumox" << true;
    // The code is case-sensitive in both directions.
    QTest::newRow("upper case") << "LUMOX" << false;
    QTest::newRow("lower case") << "lumox" << false;
    QTest::newRow("four letters") << "Lumo" << false;
}

void TstConfig::accessCode()
{
    QFETCH(QString, typed);
    QFETCH(bool, opens);
    m_dm.reset();   // the program opens its own
    shell::Tray::setAvailableOverride(true);
    auto p = shell::createProgram({});
    QVERIFY(p->ok);
    p->centre->dm()->addNet("Сеть");
    // Button1Click opens the crate list of the current network.
    p->centre->nets()->Button1Click();
    auto *list = qobject_cast<TfMainForm *>(p->centre->window("fKraits"));
    QVERIFY(list);
    QVERIFY(list->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(list));
    list->activateWindow();
    list->RxDBGrid1->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(list));
    QVERIFY(!p->centre->window("fLoadFiles")->isVisible());
    // The code is typed into the crate grid; the file window opens application-modal only when the
    // code is complete.
    QTest::keyClicks(list->RxDBGrid1, typed);
    QCOMPARE(p->centre->window("fLoadFiles")->isVisible(), opens);
    if (opens)
        QCOMPARE(p->centre->window("fLoadFiles")->windowModality(), Qt::ApplicationModal);
}

void TstConfig::networksWindowAndTray_data()
{
    QTest::addColumn<bool>("tray");
    QTest::newRow("notification area") << true;
    QTest::newRow("no notification area") << false;
}

void TstConfig::networksWindowAndTray()
{
    QFETCH(bool, tray);
    m_dm.reset();
    shell::Tray::setAvailableOverride(tray);
    auto p = shell::createProgram({});
    QVERIFY(p->ok);
    shell::ControlCentre *c = p->centre.get();
    TfNets *nets = c->nets();
    Tdm *dm = nets->dm();
    dm->addNet("Первая");
    const int second = dm->addNet("Вторая");
    dm->addKrait("Узел");
    QVERIFY(dm->locateNet(second));
    nets->show();
    auto *list = qobject_cast<TfMainForm *>(c->window("fKraits"));
    auto *boards = qobject_cast<TfKraitBoards *>(c->window("fKraitBoards"));
    QVERIFY(list && boards);
    // The snapshot the worker reads, brought up to date once the events are through.
    auto monitoring = [c] {
        QCoreApplication::processEvents();
        return c->link()->uiSnapshot().monitoringAllowed;
    };

    // "Настройка": the crate list of the current network, the networks window hidden.
    nets->findChild<QPushButton *>("Button1")->click();
    QVERIFY(list->isVisible());
    QVERIFY(!nets->isVisible());
    QCOMPARE(list->windowTitle(), QString("Крейты сети \"Вторая\""));
    QCOMPARE(dm->dbKraits->recordCount(), 1);
    // While a configuration window is open, the tray icon is hidden and monitoring is off.
    QVERIFY(!c->tray()->iconVisible());
    QVERIFY(!monitoring());

    // The boards window in its place, then back.
    list->ConfigItem->trigger();
    QVERIFY(!list->isVisible());
    QVERIFY(boards->isVisible());
    QCOMPARE(boards->windowTitle(), QString("Состав устройства \"Узел\""));
    QVERIFY(!c->tray()->iconVisible());
    QVERIFY(!monitoring());
    boards->close();
    QVERIFY(!boards->isVisible());
    QVERIFY(list->isVisible());
    QVERIFY(!monitoring());
    // "Контроль трактов" opens the current-states window modally.
    QVERIFY(list->StatesItem->isEnabled());
    list->StatesItem->trigger();
    QVERIFY(c->window("fCurrentStates")->isVisible());
    QCOMPARE(c->window("fCurrentStates")->windowModality(), Qt::ApplicationModal);
    c->window("fCurrentStates")->close();

    // Closing the list shows the networks window again (once the close has run its
    // course: a list hidden to open the next window brings nothing back).
    list->close();
    QVERIFY(!list->isVisible());
    QTRY_VERIFY(nets->isVisible());
    // With a tray, the networks window hides the icon and hiding it brings the icon back. Without
    // one, the icon is reported visible while the window is shown.
    if (tray) {
        QVERIFY(!c->tray()->iconVisible());
        nets->hide();
    }
    // Back in the tray (or its stand-in): monitoring runs again.
    QVERIFY(c->tray()->iconVisible());
    QVERIFY(monitoring());
}

// Adding a network and a crate, opening its boards, changing a board and going back,
// with key events only, each sent where the keyboard would send it.
void TstConfig::keyboardOnlyJourney()
{
    // The box recorder made in init also records the program's boxes.
    auto p = startProgram(true);
    QVERIFY(p);
    shell::ControlCentre *c = p->centre.get();
    Tdm *dm = c->dm();
    TfNets *nets = c->nets();
    auto *list = qobject_cast<TfMainForm *>(c->window("fKraits"));
    auto *boards = qobject_cast<TfKraitBoards *>(c->window("fKraitBoards"));
    QVERIFY(list && boards);
    nets->show();
    nets->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(nets));
    auto *netsGrid = nets->findChild<QTableView *>("RxDBGrid1");
    QVERIFY(netsGrid);
    // Keys go to the focus widget, so the networks grid must hold focus first.
    netsGrid->setFocus();

    // Networks window: Insert asks, the name is typed, Enter stores the row; Enter then
    // opens the network's crates.
    press(Qt::Key_Insert);
    QCOMPARE(m_boxes->texts(), QString("Добавление|Добавить сеть?"));
    type("Сеть");
    press(Qt::Key_Return);
    // Return stores the row without asking again.
    QCOMPARE(m_boxes->texts(), QString("Добавление|Добавить сеть?"));
    QCOMPARE(dm->scalar("select count(*) from Nets where Name='Сеть'"), 1);
    QCOMPARE(dm->dbNets->state(), vdb::DbCursor::Browse);
    QCOMPARE(QApplication::focusWidget(), netsGrid);
    // A second Return on a stored row opens that network's crate list in place of the networks
    // window.
    press(Qt::Key_Return);
    QVERIFY(list->isVisible());
    QVERIFY(!nets->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(list));
    QCOMPARE(QApplication::focusWidget(), list->RxDBGrid1);

    // Crate list: the same for a crate, then Enter opens its boards.
    m_boxes->clear();
    press(Qt::Key_Insert);
    QCOMPARE(m_boxes->texts(), QString("Добавление|Добавить устройство?"));
    type("Узел");
    press(Qt::Key_Return);
    QCOMPARE(m_boxes->texts(), QString("Добавление|Добавить устройство?"));
    QCOMPARE(QApplication::focusWidget(), list->RxDBGrid1);
    QCOMPARE(dm->scalar("select count(*) from Kraits where Name='Узел'"), 1);
    const qint64 krait = dm->scalar("select Krait from Kraits where Name='Узел'");
    press(Qt::Key_Return);
    QVERIFY(boards->isVisible());
    QVERIFY(!list->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(boards));

    // Boards window: Tab to the first slot's list; Down picks the next type with the list
    // closed, Up the one before.
    for (int i = 0; i < 60 && QApplication::focusWidget() != boards->FullNames[0]; ++i)
        press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), boards->FullNames[0]);
    QCOMPARE(dm->dbKraits->intValue("Sheet1"), 0);
    // Down with the list closed changes Sheet1 at once, to a type shown by its full name.
    press(Qt::Key_Down);
    const int picked = dm->dbKraits->intValue("Sheet1");
    QVERIFY(picked != 0);
    QCOMPARE(boards->FullNames[0]->currentText(), dm->boardFullName(picked));
    press(Qt::Key_Up);
    QCOMPARE(dm->dbKraits->intValue("Sheet1"), 0);
    press(Qt::Key_Down);
    QCOMPARE(dm->dbKraits->intValue("Sheet1"), picked);

    // Escape goes back to the crate list.
    press(Qt::Key_Escape);
    QVERIFY(!boards->isVisible());
    QVERIFY(list->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(list));
    QCOMPARE(QApplication::focusWidget(), list->RxDBGrid1);
    // Escape posted the pick before closing; coalesce turns NULL into 0.
    QCOMPARE(dm->scalar("select coalesce(Sheet1, 0) from Kraits where Krait=?", {krait}), picked);

    // F10 opens the first menu, Right the next one; Escape closes it, leaving the menu
    // bar lit, and Escape again gives the keyboard back to the grid.
    press(Qt::Key_F10);
    // QTRY, because the menu opens through the event loop.
    QTRY_COMPARE(QApplication::activePopupWidget(), list->FileMenu);
    press(Qt::Key_Right);
    QTRY_COMPARE(QApplication::activePopupWidget(), list->SettingsMenu);
    press(Qt::Key_Escape);
    QTRY_VERIFY(!QApplication::activePopupWidget());
    // The first Escape closes the menu and leaves the bar lit; the second gives focus back to the
    // grid.
    press(Qt::Key_Escape);
    QCOMPARE(QApplication::focusWidget(), list->RxDBGrid1);

    // Alt and the menu's letter open "Настройки", the item's letter opens the boards again.
    const QChar menuLetter = accelerator(list->SettingsMenu->title());
    const QChar itemLetter = accelerator(list->ConfigItem->text());
    // Both texts must carry an accelerator letter, or the Alt path cannot be tried.
    QVERIFY(menuLetter.isLetter() && itemLetter.isLetter());
    pressAlt(menuLetter);
    QTRY_COMPARE(QApplication::activePopupWidget(), list->SettingsMenu);
    // With the menu open, the item's letter is pressed without Alt.
    press(Qt::Key(itemLetter.toUpper().unicode()), Qt::NoModifier, QString(itemLetter.toLower()));
    QTRY_VERIFY(boards->isVisible());
    QVERIFY(!list->isVisible());
    press(Qt::Key_Escape);
    QTRY_VERIFY(list->isVisible());
}

void TstConfig::networksStatusLine_data()
{
    // The same two cases, with and without a notification area.
    networksWindowAndTray_data();
}

void TstConfig::crateTypedCellByCell_data()
{
    QTest::addColumn<QString>("leave");   // how the operator leaves the second new row
    QTest::addColumn<bool>("named");      // whether a name was typed into it
    // Three ways of leaving the row, each with and without a name, make six rows.
    for (const char *how : {"row above", "grid left", "window closed"}) {
        QTest::newRow(qPrintable(QString("%1, named").arg(how))) << QString(how) << true;
        QTest::newRow(qPrintable(QString("%1, no name").arg(how))) << QString(how) << false;
    }
}

// New crates typed into the shipped crate list with the keyboard: Tab between cells
// keeps what was typed, a row is written once complete or when it is left, and the
// grid is not re-read under the cell being typed into.
void TstConfig::crateTypedCellByCell()
{
    QFETCH(QString, leave);
    QFETCH(bool, named);
    auto p = startProgram(true);
    QVERIFY(p);
    shell::ControlCentre *c = p->centre.get();
    Tdm *dm = c->dm();
    QVERIFY(dm->addNet("Сеть") > 0);
    auto *list = qobject_cast<TfMainForm *>(c->window("fKraits"));
    QVERIFY(list);
    c->NetsClick();
    c->nets()->findChild<QPushButton *>("Button1")->click();
    QVERIFY(list->isVisible());
    list->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(list));
    list->RxDBGrid1->setFocus();
    // Any reset of the grid's model would re-read the grid under the cell being edited, so the
    // count must stay 0.
    QSignalSpy resets(list->RxDBGrid1->model(), &QAbstractItemModel::modelReset);
    m_boxes->clear();

    press(Qt::Key_Insert);
    type("Узел");
    press(Qt::Key_Tab);
    // The name alone does not complete the row, so nothing is written yet.
    QCOMPARE(dm->scalar("select count(*) from Kraits"), 0);   // not complete yet
    type("100002");
    press(Qt::Key_Tab);
    // Name and serial together complete the row: it is written with its Complects rows.
    QCOMPARE(dm->scalar("select count(*) from Kraits where Name='Узел' and SerNo='100002'"), 1);
    const qint64 k = dm->scalar("select Krait from Kraits where Name='Узел'");
    QCOMPARE(dm->scalar("select count(*) from Complects where Krait=?", {k}), 136);
    // A written crate takes each further cell at once.
    type("127.0.0.7");
    press(Qt::Key_Tab);
    QCOMPARE(dm->scalar("select count(*) from Kraits where Krait=? and IP='127.0.0.7'", {k}), 1);
    type("4001");
    // Return stores the port and ends editing, leaving the cursor in Browse.
    press(Qt::Key_Return);
    QCOMPARE(dm->scalar("select count(*) from Kraits where Krait=? and Port=4001 and SerNo='100002'", {k}), 1);
    QCOMPARE(m_boxes->texts(), QString("Добавление|Добавить устройство?"));
    QCOMPARE(resets.size(), 0);
    QCOMPARE(dm->dbKraits->state(), vdb::DbCursor::Browse);

    // A second crate, left before it is complete: with a name it is written as it is,
    // without one it is refused with a message and stays in the grid, unwritten.
    m_boxes->clear();
    press(Qt::Key_Insert);
    if (named)
        type("Второй");
    press(Qt::Key_Tab);
    // The unnamed case skips the name with Tab and types only the serial.
    if (!named) {
        type("100003");
        press(Qt::Key_Tab);
    }
    press(Qt::Key_Escape);   // the next cell's editor goes, the row stays
    QCOMPARE(dm->dbKraits->state(), vdb::DbCursor::Insert);
    QCOMPARE(dm->dbKraits->stringValue(named ? "Name" : "SerNo"), QString(named ? "Второй" : "100003"));
    // The row is left by moving up, by losing focus, or by closing the window.
    if (leave == "row above")
        press(Qt::Key_Up);
    else if (leave == "grid left")
        focusOut(list->RxDBGrid1);
    else
        list->close();
    // Lets the focus-out or close finish before the results are checked.
    QCoreApplication::processEvents();
    const QString asked = "Добавление|Добавить устройство?";
    if (named) {
        QCOMPARE(m_boxes->texts(), asked);
        QCOMPARE(dm->dbKraits->state(), vdb::DbCursor::Browse);
        // The named row is written without a serial number, still with its Complects rows.
        QCOMPARE(dm->scalar("select count(*) from Kraits where Name='Второй' and SerNo is null"), 1);
        QCOMPARE(dm->scalar(
                     "select count(*) from Complects where Krait in (select Krait from Kraits where Name='Второй')"),
                 136);
        // Closing the window goes ahead once the named row is written.
        QCOMPARE(list->isVisible(), leave != "window closed");
    } else {
        // A row without a name is refused with a message and kept in Insert.
        QCOMPARE(m_boxes->texts(), asked + "\nОшибка!|Введите название устройства!");
        QCOMPARE(dm->dbKraits->state(), vdb::DbCursor::Insert);
        QCOMPARE(dm->scalar("select count(*) from Kraits"), 1);
        // The close is refused while the unnamed row waits.
        QVERIFY(list->isVisible());   // a close waits for the row
        // The grid's current row is brought back to the row being inserted.
        QTRY_COMPARE(list->RxDBGrid1->currentIndex().row(), dm->dbKraits->recNo());
        // Escape drops the row; then the window closes.
        press(Qt::Key_Escape);
        QCOMPARE(dm->dbKraits->state(), vdb::DbCursor::Browse);
        QCOMPARE(dm->dbKraits->recordCount(), 1);
        list->close();
        QVERIFY(!list->isVisible());
        QCOMPARE(dm->scalar("select count(*) from Kraits"), 1);
    }
    QCOMPARE(resets.size(), 0);
}

// Under the list of networks: how many networks and crates, how many of them are
// watched, and whether the watching runs now.
void TstConfig::networksStatusLine()
{
    QFETCH(bool, tray);
    auto p = startProgram(tray);
    QVERIFY(p);
    shell::ControlCentre *c = p->centre.get();
    Tdm *dm = c->dm();
    dm->addNet("Север");
    dm->addKrait("Первый");
    dm->addKrait("Второй");
    dm->addNet("Юг");
    dm->addKrait("Третий");
    QCOMPARE(dm->exec("update Kraits set Monitor=1 where Name in ('Первый', 'Третий')"), QString());
    QCOMPARE(dm->exec("update Kraits set Monitor=0 where Name='Второй'"), QString());
    TfNets *nets = c->nets();
    c->NetsClick();
    QVERIFY(nets->isVisible());
    auto *status = nets->findChild<QLabel *>("StatusLabel");
    QVERIFY(status && status->isVisible());
    // "Север" holds two crates and "Юг" one; Второй is not monitored, giving 2 of 3.
    const QString counts = "Сетей: 2. Устройств: 3, на мониторинге: 2.";
    // In the tray the open networks window pauses the watching; without a tray the
    // window stands in for the icon and the watching goes on.
    QTRY_COMPARE(status->text(), counts + "\n" + (tray ? "Мониторинг приостановлен." : "Мониторинг идет."));
    // The status line sits above the buttons.
    QVERIFY(status->geometry().bottom() < nets->findChild<QPushButton *>("Button1")->geometry().top());

    // A crate added from the crate list counts when the networks window is back.
    nets->findChild<QPushButton *>("Button1")->click();
    auto *list = qobject_cast<TfMainForm *>(c->window("fKraits"));
    QVERIFY(list && list->isVisible());
    // Added straight through the data module while the list is open; the count of watched crates
    // is not checked because the new crate's Monitor value is its default.
    QVERIFY(dm->addKrait("Четвертый") > 0);
    list->close();
    QTRY_VERIFY(nets->isVisible());   // from the event loop, once the close is through
    // QTRY, because the line is refreshed only once the networks window is shown again.
    QTRY_VERIFY(status->text().startsWith("Сетей: 2. Устройств: 4, на мониторинге: "));
}

// Builds the application object and runs every private slot of TstConfig. The QApplication from
// QtWidgets is used because widgets are included.
QTEST_MAIN(TstConfig)
#include "tst_config.moc"
