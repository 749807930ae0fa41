#include "common/messages.h"
#include "common/programfolder.h"
#include "database/database.h"
#include "database/databaselock.h"
#include "database/dbarchive.h"
#include "monitoring/tfarchive.h"
#include "tests/testkit/zipfiles.h"

#include <QDirIterator>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <optional>

#include <zip.h>

using namespace common;

namespace {

using testkit::writeZip;   // entries: the name as stored in the archive, the contents

QStringList zipNames(const QString &path)
{
    QStringList out;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, nullptr);
    if (!za)
        return {QStringLiteral("<cannot open>")};
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
        out << QString::fromUtf8(zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW));
    zip_discard(za);
    out.sort();
    return out;
}

// Every file under a folder (hidden ones too) with its contents, links as "-> target".
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> m;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QFileInfo fi(p);
        const QString rel = QDir(root).relativeFilePath(p);
        if (fi.isSymLink()) {
            m[rel] = "-> " + fi.symLinkTarget().toUtf8();
        } else if (fi.isDir()) {
            m[rel + "/"] = QByteArray();
        } else {
            QFile f(p);
            f.open(QIODevice::ReadOnly);
            m[rel] = f.readAll();
        }
    }
    return m;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(data);
}

// The bytes of a database of the system holding these networks (closed: the rows are in
// the file itself).
QByteArray databaseWith(const QStringList &nets)
{
    QTemporaryDir d;
    const QString file = d.filePath("x.db");
    if (!vdb::createDatabase(file).isEmpty() || !vdb::openDatabase("with", file).isEmpty())
        return QByteArray();
    {
        QSqlDatabase c = QSqlDatabase::database("with");
        for (const QString &n : nets)
            vdb::exec(c, "insert into nets(name) values(?)", {n});
    }
    vdb::closeDatabase("with");
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QByteArray randomBytes(int n, quint32 seed)
{
    QRandomGenerator g(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char(g.bounded(256));
    return b;
}

}   // namespace

class TstArchive : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void proposedName();
    void roundTripKeepsTheDatabase();
    void saveStoresBareNamesWithProgress();
    void noAnswerOrCancelDoesNothing_data();
    void noAnswerOrCancelDoesNothing();
    void restoreAddsAndOverwritesOnly();
    void corruptArchiveChangesNothing_data();
    void corruptArchiveChangesNothing();
    void namesLeavingTheFolderAreRefused_data();
    void namesLeavingTheFolderAreRefused();
    void restoreReplacesALinkInsteadOfFollowingIt();
    void saveFailureKeepsTheOldArchive();
    void restoreBringsBackExactlyTheSavedRows_data();
    void restoreBringsBackExactlyTheSavedRows();
    void saveWhileWritingTakesAConsistentCopy();
    void restoreRefusedWhileTheDatabaseIsOpen();
    void restoreRefusesAnUnsoundDatabase_data();
    void restoreRefusesAnUnsoundDatabase();
    void failedStepLeavesTheOldDatabase_data();
    void failedStepLeavesTheOldDatabase();
    void saveFollowsALinkedDatabase();
    void aCrashAnywhereLeavesAWholeDatabase();
    void onAServerTheWindowSaysTheServersBackupApplies();

private:
    QString dataDir() const { return m_home->filePath("Data"); }
    QString archives() const { return m_home->filePath("Archives"); }
    // Presses a button with the questions answered Yes and the file dialog answered
    // with `file`; returns the boxes shown after the question.
    // Presses a button; questions get the answer, or the Enter key where it is empty.
    QList<msg::Box> press(void (TfArchive::*button)(), const QString &file,
                          std::optional<msg::Answer> answer = msg::Answer::Yes);

    // The program folder sits inside a private folder, so "../x" never meets another
    // process's file of that name in the system's temporary folder.
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<TfArchive> m_w;
    QString m_proposed;
};

void TstArchive::init()
{
    m_home.reset();
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_home = std::make_unique<QTemporaryDir>(m_root->filePath("home-XXXXXX"));
    QVERIFY(m_home->isValid());
    setProgramFolder(m_home->path());
    QVERIFY(QDir().mkpath(dataDir()));
    QVERIFY(QDir().mkpath(archives()));
    m_w = std::make_unique<TfArchive>();
}

void TstArchive::cleanup()
{
    m_w.reset();
    msg::setResponder({});
    TfArchive::setFileChooser({});
    setProgramFolder(QString());
}

QList<msg::Box> TstArchive::press(void (TfArchive::*button)(), const QString &file, std::optional<msg::Answer> answer)
{
    QList<msg::Box> boxes;
    msg::setResponder([&boxes, answer](const msg::Box &b) {
        boxes << b;
        return b.buttons == msg::Buttons::YesNo ? answer.value_or(msg::enterAnswer(b)) : msg::Answer::Ok;
    });
    TfArchive::setFileChooser([this, file](QWidget *, bool, const QString &proposed) {
        m_proposed = proposed;
        return file;
    });
    (m_w.get()->*button)();
    msg::setResponder({});
    return boxes;
}

void TstArchive::onAServerTheWindowSaysTheServersBackupApplies()
{
    // The database on a server: nothing of the program folder is saved nor replaced.
    writeFile(m_home->filePath("program.ini"), "[Database]\r\nEngine=PostgreSQL\r\nHost=127.0.0.1\r\nName=veltras\r\n");
    writeFile(dataDir() + "/ZidiViz_1.db", "old");
    const QString zip = archives() + "/a.zip";
    QVERIFY(writeZip(zip, {{"ZidiViz_1.db", "new"}}));
    m_w = std::make_unique<TfArchive>();
    QVERIFY(!m_w->findChild<QPushButton *>("Button1")->isEnabled());
    QVERIFY(!m_w->findChild<QPushButton *>("Button2")->isEnabled());
    QVERIFY(m_w->findChild<QPushButton *>("Button3")->isEnabled());
    QVERIFY2(m_w->fileLine()->text().contains("сервере PostgreSQL (узел 127.0.0.1, база veltras)"),
             qPrintable(m_w->fileLine()->text()));
    QVERIFY(m_w->fileLine()->text().contains("средствами сервера"));
    QString error;
    QVERIFY(!m_w->saveArchive(archives() + "/b.zip", &error));
    QCOMPARE(error, TfArchive::serverText());
    QVERIFY(!QFileInfo::exists(archives() + "/b.zip"));
    QVERIFY(!m_w->restoreArchive(zip, &error));
    QCOMPARE(error, TfArchive::serverText());
    QFile db(dataDir() + "/ZidiViz_1.db");
    QVERIFY(db.open(QIODevice::ReadOnly));
    QCOMPARE(db.readAll(), QByteArray("old"));
}

void TstArchive::proposedName()
{
    QCOMPARE(TfArchive::proposedArchiveName(QDate(2008, 5, 7)), QDir(archives()).filePath("2008-05-07.zip"));
    writeFile(dataDir() + "/a.bin", "x");
    const QList<msg::Box> boxes = press(&TfArchive::Button1Click, archives() + "/mine.zip");
    QCOMPARE(m_proposed, TfArchive::proposedArchiveName(QDate::currentDate()));
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[0].text, QString("Сохранить базу данных в архив?"));
    QCOMPARE(boxes[0].caption, QString("Сохранение"));
    QCOMPARE(boxes[0].icon, msg::Icon::Question);
    QCOMPARE(boxes[1].text, QString("Создан архив mine.zip"));
}

void TstArchive::roundTripKeepsTheDatabase()
{
    const QString db = vdb::databaseFile();
    QCOMPARE(vdb::createDatabase(db), QString());
    {
        QCOMPARE(vdb::openDatabase("arch", db), QString());
        QSqlDatabase c = QSqlDatabase::database("arch");
        QCOMPARE(vdb::exec(c, "insert into nets(name) values(?)", {QString("Северная сеть")}), QString());
        c.close();
    }
    vdb::closeDatabase("arch");

    const QString zip = archives() + "/round.zip";
    QDir().mkpath(archives());
    QList<msg::Box> boxes = press(&TfArchive::Button1Click, zip);
    QCOMPARE(boxes.last().text, QString("Создан архив round.zip"));
    QVERIFY(zipNames(zip).contains("ZidiViz_1.db"));

    // The database changes after the save...
    {
        QCOMPARE(vdb::openDatabase("arch2", db), QString());
        QSqlDatabase c = QSqlDatabase::database("arch2");
        QCOMPARE(vdb::exec(c, "delete from nets"), QString());
        QCOMPARE(vdb::exec(c, "insert into nets(name) values(?)", {QString("Южная сеть")}), QString());
        c.close();
    }
    vdb::closeDatabase("arch2");

    // Enter on the restore question keeps the database as it is...
    boxes = press(&TfArchive::Button2Click, zip, std::nullopt);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, QString("Восстановить базу данных из архива?"));
    QCOMPARE(vdb::openDatabase("arch2", db), QString());
    {
        QSqlQuery q(QSqlDatabase::database("arch2"));
        QVERIFY(q.exec("select name from nets"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QString("Южная сеть"));
    }
    vdb::closeDatabase("arch2");

    // ...and the restore brings back the saved rows.
    boxes = press(&TfArchive::Button2Click, zip);
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[0].text, QString("Восстановить базу данных из архива?"));
    QCOMPARE(boxes[0].caption, QString("Восстановление"));
    QCOMPARE(boxes[1].text, QString("База данных восстановлена."));
    QCOMPARE(vdb::openDatabase("arch3", db), QString());
    {
        QSqlDatabase c = QSqlDatabase::database("arch3");
        QSqlQuery q(c);
        QVERIFY(q.exec("select name from nets order by net"));
        QStringList names;
        while (q.next())
            names << q.value(0).toString();
        QCOMPARE(names, QStringList{"Северная сеть"});
        c.close();
    }
    vdb::closeDatabase("arch3");
}

void TstArchive::saveStoresBareNamesWithProgress()
{
    const QByteArray big = randomBytes(300000, 7);
    writeFile(dataDir() + "/journal.bin", big);
    writeFile(dataDir() + "/small.txt", "hello");
    writeFile(dataDir() + "/.hidden", "h");
    QDir().mkpath(dataDir() + "/sub");
    writeFile(dataDir() + "/sub/inner.txt", "not archived");

    int maxFile = 0, maxTotal = 0;
    QStringList files;
    connect(m_w.get(), &TfArchive::progressChanged, this, [&](const QString &f, int a, int b) {
        maxFile = qMax(maxFile, a);
        maxTotal = qMax(maxTotal, b);
        if (!f.isEmpty() && !files.contains(f))
            files << f;
    });
    const QString zip = m_home->filePath("out.zip");
    QString err;
    QVERIFY2(m_w->saveArchive(zip, &err), qPrintable(err));
    QCOMPARE(zipNames(zip), (QStringList{".hidden", "journal.bin", "small.txt"}));
    QCOMPARE(maxFile, 100);
    QCOMPARE(maxTotal, 100);
    QVERIFY(files.contains("journal.bin"));
    // Afterwards the line is empty and both bars are back at 0.
    QCOMPARE(m_w->fileLine()->text(), QString());
    QCOMPARE(m_w->fileBar()->value(), 0);
    QCOMPARE(m_w->totalBar()->value(), 0);

    // Deflated at the highest level: random data stays about its size, so check the
    // entry's method instead of the ratio.
    zip_t *za = zip_open(QFile::encodeName(zip).constData(), ZIP_RDONLY, nullptr);
    QVERIFY(za);
    zip_stat_t st;
    QCOMPARE(zip_stat(za, "small.txt", 0, &st), 0);
    QCOMPARE(int(st.comp_method), ZIP_CM_DEFLATE);
    zip_discard(za);

    // The restore reports its progress the same way.
    maxFile = maxTotal = 0;
    QFile::remove(dataDir() + "/journal.bin");
    QVERIFY2(m_w->restoreArchive(zip, &err), qPrintable(err));
    QCOMPARE(maxFile, 100);
    QCOMPARE(maxTotal, 100);
    QCOMPARE(snapshot(dataDir()).value("journal.bin"), big);
    QCOMPARE(m_w->totalBar()->value(), 0);
}

void TstArchive::noAnswerOrCancelDoesNothing_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("answerYes");
    QTest::newRow("save, No") << true << false;
    QTest::newRow("save, dialog cancelled") << true << true;
    QTest::newRow("restore, No") << false << false;
    QTest::newRow("restore, dialog cancelled") << false << true;
}

void TstArchive::noAnswerOrCancelDoesNothing()
{
    QFETCH(bool, save);
    QFETCH(bool, answerYes);
    writeFile(dataDir() + "/a.bin", "abc");
    const auto before = snapshot(m_home->path());
    QList<msg::Box> boxes;
    bool chooserCalled = false;
    msg::setResponder([&](const msg::Box &b) {
        boxes << b;
        return answerYes ? msg::Answer::Yes : msg::Answer::No;
    });
    TfArchive::setFileChooser([&](QWidget *, bool, const QString &) {
        chooserCalled = true;
        return QString();
    });
    if (save)
        m_w->Button1Click();
    else
        m_w->Button2Click();
    QCOMPARE(boxes.size(), 1);   // the question only
    QCOMPARE(chooserCalled, answerYes);
    QCOMPARE(snapshot(m_home->path()), before);
}

void TstArchive::restoreAddsAndOverwritesOnly()
{
    const QString zip = m_home->filePath("r.zip");
    const QByteArray archived = databaseWith({"Из архива"});
    QVERIFY(writeZip(zip, {{"ZidiViz_1.db", archived}, {"new.dat", "added"}}));
    writeFile(dataDir() + "/ZidiViz_1.db", databaseWith({"Текущая"}));
    writeFile(dataDir() + "/keep.txt", "untouched");
    QString err;
    QVERIFY2(m_w->restoreArchive(zip, &err), qPrintable(err));
    const auto after = snapshot(dataDir());
    QCOMPARE(after.value("ZidiViz_1.db"), archived);
    QCOMPARE(after.value("new.dat"), QByteArray("added"));
    QCOMPARE(after.value("keep.txt"), QByteArray("untouched"));
    // No temporary files left; the database's lock stays beside it (it was taken while
    // the files were replaced).
    QCOMPARE(after.keys(), (QStringList{"ZidiViz_1.db", "ZidiViz_1.db.lock", "keep.txt", "new.dat"}));
}

void TstArchive::corruptArchiveChangesNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("not a zip") << "garbage";
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("damaged data") << "flipped";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("missing file") << "missing";
}

void TstArchive::corruptArchiveChangesNothing()
{
    QFETCH(QString, kind);
    writeFile(dataDir() + "/ZidiViz_1.db", "current database");
    writeFile(dataDir() + "/other.txt", "other");

    const QString zip = m_home->filePath("bad.zip");
    const QByteArray payload = randomBytes(20000, 3) + QByteArray(20000, 'a');
    QVERIFY(writeZip(zip, {{"ZidiViz_1.db", payload}, {"second.txt", "second"}}));
    QFile f(zip);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    f.close();
    if (kind == "garbage")
        bytes = randomBytes(5000, 11);
    else if (kind == "truncated")
        bytes.truncate(bytes.size() * 2 / 3);
    else if (kind == "flipped")
        bytes[30 + 12 + 100] = char(bytes[30 + 12 + 100] ^ 0x5A);   // inside the first entry's data
    else if (kind == "empty")
        bytes.clear();
    if (kind == "missing")
        QFile::remove(zip);
    else
        writeFile(zip, bytes);

    const auto before = snapshot(m_home->path());
    QList<QPair<int, int>> bars;
    connect(m_w.get(), &TfArchive::progressChanged, this,
            [&](const QString &, int a, int b) { bars << qMakePair(a, b); });
    const QList<msg::Box> boxes = press(&TfArchive::Button2Click, zip);
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[1].text, QString("Ошибка открытия архива."));
    QCOMPARE(boxes[1].buttons, msg::Buttons::Ok);
    QCOMPARE(snapshot(m_home->path()), before);
    QCOMPARE(m_w->fileBar()->value(), 0);
    QCOMPARE(m_w->totalBar()->value(), 0);
    QCOMPARE(m_w->fileLine()->text(), QString());
    if (!bars.isEmpty())
        QCOMPARE(bars.last(), qMakePair(0, 0));
}

void TstArchive::namesLeavingTheFolderAreRefused_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("parent") << QByteArray("../x");
    QTest::newRow("absolute") << QByteArray("/ABS/x");   // ABS: a folder outside, made by the test
    QTest::newRow("through a sub-folder") << QByteArray("sub/../../x");
    QTest::newRow("sub-folder") << QByteArray("sub/x");
    QTest::newRow("backslash parent") << QByteArray("..\\x");
    QTest::newRow("dot-dot alone") << QByteArray("..");
    QTest::newRow("folder entry") << QByteArray("Data/");
}

void TstArchive::namesLeavingTheFolderAreRefused()
{
    QFETCH(QByteArray, name);
    QTemporaryDir outside;
    name.replace("/ABS", QFile::encodeName(outside.path()));
    writeFile(dataDir() + "/ZidiViz_1.db", "current database");
    QDir().mkpath(dataDir() + "/sub");

    // A good entry first: it must not be written either.
    const QString zip = m_home->filePath("evil.zip");
    QVERIFY(writeZip(zip, {{"ZidiViz_1.db", "replaced"}, {name, "escaped"}}));
    const auto before = snapshot(m_home->path());
    const auto outsideBefore = snapshot(outside.path());

    const QList<msg::Box> boxes = press(&TfArchive::Button2Click, zip);
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[1].text, QString("Ошибка открытия архива."));
    QCOMPARE(snapshot(m_home->path()), before);
    QCOMPARE(snapshot(outside.path()), outsideBefore);
    QVERIFY(!QFile::exists(QFileInfo(m_home->path() + "/../x").absoluteFilePath()));
}

void TstArchive::restoreReplacesALinkInsteadOfFollowingIt()
{
    QTemporaryDir outside;
    const QString victim = outside.filePath("victim.txt");
    writeFile(victim, "must stay");
    QVERIFY(QFile::link(victim, dataDir() + "/ZidiViz_1.db"));
    const QString zip = m_home->filePath("l.zip");
    const QByteArray restored = databaseWith({"Восстановленная"});
    QVERIFY(writeZip(zip, {{"ZidiViz_1.db", restored}}));
    QString err;
    QVERIFY2(m_w->restoreArchive(zip, &err), qPrintable(err));
    QCOMPARE(snapshot(outside.path()).value("victim.txt"), QByteArray("must stay"));
    QVERIFY(!QFileInfo(dataDir() + "/ZidiViz_1.db").isSymLink());
    QCOMPARE(snapshot(dataDir()).value("ZidiViz_1.db"), restored);
}

void TstArchive::saveFailureKeepsTheOldArchive()
{
    // An existing archive of the chosen name stays as it was when the save fails, and
    // the failure is reported, not a success.
    const QString zip = m_home->filePath("old.zip");
    QVERIFY(writeZip(zip, {{"old.db", "old"}}));
    QVERIFY(QDir(dataDir()).removeRecursively());   // nothing to archive
    QList<msg::Box> boxes = press(&TfArchive::Button1Click, zip);
    QCOMPARE(boxes.last().text, QString("Ошибка создания архива."));
    QCOMPARE(zipNames(zip), QStringList{"old.db"});

    QVERIFY(QDir().mkpath(dataDir()));
    writeFile(dataDir() + "/a.db", "a");
    boxes = press(&TfArchive::Button1Click, m_home->filePath("no/such/folder/x.zip"));
    QCOMPARE(boxes.last().text, QString("Ошибка создания архива."));
    QCOMPARE(m_w->totalBar()->value(), 0);
}

namespace {

QStringList netNames(const QString &file)
{
    QStringList names;
    const QString conn = "names-" + QString::number(quintptr(&names), 16);
    if (!vdb::openDatabase(conn, file).isEmpty())
        return {"<cannot open>"};
    {
        QSqlQuery q(QSqlDatabase::database(conn));
        q.exec("select name from nets order by net");
        while (q.next())
            names << q.value(0).toString();
    }
    vdb::closeDatabase(conn);
    return names;
}

// The bytes of one archive entry.
QByteArray zipEntry(const QString &zip, const char *name)
{
    QByteArray out;
    zip_t *za = zip_open(QFile::encodeName(zip).constData(), ZIP_RDONLY, nullptr);
    if (!za)
        return out;
    zip_stat_t st;
    if (zip_stat(za, name, 0, &st) == 0) {
        out.resize(qsizetype(st.size));
        zip_file_t *f = zip_fopen(za, name, 0);
        if (!f || zip_fread(f, out.data(), st.size) != zip_int64_t(st.size))
            out.clear();
        if (f)
            zip_fclose(f);
    }
    zip_discard(za);
    return out;
}

// What a killed control centre leaves: a network row that is only in the WAL journal
// beside the database file.
void addRowInTheJournal(const QString &db, const QString &net)
{
    QTemporaryDir crash;
    const QString live = crash.filePath("live.db");
    QVERIFY(QFile::copy(db, live));
    QCOMPARE(vdb::openDatabase("crash", live), QString());
    QSqlDatabase c = QSqlDatabase::database("crash");
    QCOMPARE(vdb::exec(c, "insert into nets(name) values(?)", {net}), QString());
    QVERIFY(QFileInfo(live + "-wal").size() > 0);
    QFile::remove(db);
    for (const char *suffix : {"", "-wal", "-shm"})
        QVERIFY(QFile::copy(live + suffix, db + suffix));
    c = QSqlDatabase();
    vdb::closeDatabase("crash");
}

}   // namespace

void TstArchive::restoreBringsBackExactlyTheSavedRows_data()
{
    QTest::addColumn<bool>("staleWal");
    QTest::newRow("database closed normally") << false;
    QTest::newRow("a stale WAL file beside it") << true;
}

void TstArchive::restoreBringsBackExactlyTheSavedRows()
{
    QFETCH(bool, staleWal);
    const QString db = vdb::databaseFile();
    const QString wal = db + "-wal";
    QCOMPARE(vdb::createDatabase(db), QString());
    QCOMPARE(vdb::openDatabase("live", db), QString());
    QSqlDatabase c = QSqlDatabase::database("live");
    // The connection stays open, as a running control centre's does: the saved rows are
    // still in its WAL journal when the archive is made.
    for (const char *name : {"Первая", "Вторая"})
        QCOMPARE(vdb::exec(c, "insert into nets(name) values(?)", {QString(name)}), QString());
    QVERIFY(QFileInfo(wal).size() > 0);
    const QString zip = archives() + "/saved.zip";
    QString err;
    QVERIFY2(m_w->saveArchive(zip, &err), qPrintable(err));
    QCOMPARE(zipNames(zip), QStringList{"ZidiViz_1.db"});   // the WAL is inside the copy

    // More rows after the save.
    QCOMPARE(vdb::exec(c, "insert into nets(name) values('Лишняя')"), QString());
    QCOMPARE(vdb::exec(c, "update nets set name='Изменённая' where name='Первая'"), QString());
    QByteArray staleJournal;
    if (staleWal) {
        QFile f(wal);
        QVERIFY(f.open(QIODevice::ReadOnly));
        staleJournal = f.readAll();
        QVERIFY(!staleJournal.isEmpty());
    }
    c = QSqlDatabase();
    vdb::closeDatabase("live");
    if (staleWal) {
        // What a crash leaves behind: the journal of the newer rows beside the file.
        QFile f(wal);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(staleJournal);
    }

    QVERIFY2(m_w->restoreArchive(zip, &err), qPrintable(err));
    QVERIFY(!QFileInfo::exists(wal));
    QVERIFY(!QFileInfo::exists(db + "-shm"));
    QVERIFY(!QFileInfo::exists(wal + ".old"));
    QCOMPARE(netNames(db), (QStringList{"Первая", "Вторая"}));
}

void TstArchive::saveWhileWritingTakesAConsistentCopy()
{
    const QString db = vdb::databaseFile();
    QCOMPARE(vdb::createDatabase(db), QString());
    // A writer commits ten rows per transaction, as fast as it can.
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    QString writerError;
    QThread *writer = QThread::create([&] {
        const QString conn = vdb::threadConnectionName("writer");
        writerError = vdb::openDatabase(conn, db);
        QSqlDatabase w = QSqlDatabase::database(conn, false);
        while (writerError.isEmpty() && !stop.load()) {
            vdb::WriteTransaction t(w, "ten");
            if (!t.begin()) {
                writerError = t.error();
                break;
            }
            for (int i = 0; i < 10 && writerError.isEmpty(); ++i)
                writerError = vdb::exec(w, "insert into nets(name) values(?)", {QString("Сеть %1").arg(i)});
            if (writerError.isEmpty() && !t.commit())
                writerError = t.error();
            ++commits;
        }
        w = QSqlDatabase();
        vdb::closeDatabase(conn);
    });
    writer->start();
    QTRY_VERIFY_WITH_TIMEOUT(commits.load() > 5 || writer->isFinished(), 10000);

    QSet<QStringList::size_type> counts;
    for (int round = 0; round < 5; ++round) {
        const QString zip = m_home->filePath(QString("live%1.zip").arg(round));
        QString err;
        QVERIFY2(m_w->saveArchive(zip, &err), qPrintable(err));
        // Only the database itself: neither its WAL files nor its lock.
        QCOMPARE(zipNames(zip), QStringList{"ZidiViz_1.db"});
        const QString copy = m_home->filePath(QString("copy%1.db").arg(round));
        writeFile(copy, zipEntry(zip, "ZidiViz_1.db"));
        const QString conn = QString("copy%1").arg(round);
        QCOMPARE(vdb::openDatabase(conn, copy), QString());
        {
            QSqlDatabase r = QSqlDatabase::database(conn);
            QSqlQuery q(r);
            QVERIFY(q.exec("pragma integrity_check") && q.next());
            QCOMPARE(q.value(0).toString(), QString("ok"));
            const qint64 n = vdb::scalar(r, "select count(*) from nets");
            QCOMPARE(n % 10, 0);   // whole transactions only
            counts.insert(n);
        }
        vdb::closeDatabase(conn);
    }
    const int during = commits.load();
    stop = true;
    QVERIFY(writer->wait(20000));
    delete writer;
    QVERIFY2(writerError.isEmpty(), qPrintable(writerError));
    QVERIFY(during > 5);
    QVERIFY(counts.size() > 1);   // the copies followed the writer
}

void TstArchive::restoreRefusedWhileTheDatabaseIsOpen()
{
    const QString db = vdb::databaseFile();
    QCOMPARE(vdb::createDatabase(db), QString());
    const QString zip = archives() + "/any.zip";
    QString err;
    QVERIFY2(m_w->saveArchive(zip, &err), qPrintable(err));
    writeFile(dataDir() + "/extra.txt", "present");
    const auto before = snapshot(dataDir());

    // A control centre holds the database (the lock beside it).
    auto running = std::make_unique<vdb::DatabaseLock>(db);
    QCOMPARE(running->tryLock(), vdb::DatabaseLock::Taken);
    const auto held = snapshot(dataDir());
    QVERIFY(!m_w->restoreArchive(zip, &err));
    QVERIFY(m_w->refusedInUse());
    QCOMPARE(err, TfArchive::inUseText());
    QCOMPARE(snapshot(dataDir()), held);

    // The button says so before any archive is chosen.
    bool chooserCalled = false;
    QList<msg::Box> boxes;
    msg::setResponder([&](const msg::Box &b) {
        boxes << b;
        return b.buttons == msg::Buttons::YesNo ? msg::Answer::Yes : msg::Answer::Ok;
    });
    TfArchive::setFileChooser([&](QWidget *, bool, const QString &) {
        chooserCalled = true;
        return zip;
    });
    m_w->Button2Click();
    msg::setResponder({});
    QVERIFY(!chooserCalled);
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[1].text, QString("База данных открыта центром управления.\r\n"
                                    "Завершите его работу и повторите восстановление."));
    QCOMPARE(snapshot(dataDir()), held);

    // Once it has ended, the restore runs.
    running.reset();
    QVERIFY2(m_w->restoreArchive(zip, &err), qPrintable(err));
    QVERIFY(!m_w->refusedInUse());
    QCOMPARE(snapshot(dataDir()).value("extra.txt"), before.value("extra.txt"));
}

// The archive's databases are checked before anything changes: the system's database
// must be an SQLite file with the system's tables, and every database must pass SQLite's
// integrity check. Otherwise the restore fails and the folder stays as it was.
void TstArchive::restoreRefusesAnUnsoundDatabase_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a text file under the database's name") << "text";
    QTest::newRow("a 0-byte file under the database's name") << "empty";
    QTest::newRow("an SQLite file without the system's tables") << "foreign";
    QTest::newRow("a damaged database") << "damaged";
    QTest::newRow("a damaged second database") << "damaged other";
}

void TstArchive::restoreRefusesAnUnsoundDatabase()
{
    QFETCH(QString, kind);
    writeFile(dataDir() + "/ZidiViz_1.db", databaseWith({"Текущая"}));
    writeFile(dataDir() + "/notes.txt", "old notes");
    QStringList many;
    for (int i = 0; i < 400; ++i)
        many << QString("Сеть номер %1 с длинным названием").arg(i);
    QByteArray db = databaseWith(many);
    QByteArray other;
    if (kind == "text") {
        db = "This is not a database.\n";
    } else if (kind == "empty") {
        db.clear();
    } else if (kind == "foreign") {
        QTemporaryDir d;
        {
            QSqlDatabase c = QSqlDatabase::addDatabase("QSQLITE", "foreign");
            c.setDatabaseName(d.filePath("f.db"));
            QVERIFY(c.open());
            QVERIFY(QSqlQuery(c).exec("create table nets (net integer)"));
            c.close();
        }
        QSqlDatabase::removeDatabase("foreign");
        QFile f(d.filePath("f.db"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        db = f.readAll();
    } else {
        // A page of the table's rows overwritten: the header is right, the contents not.
        QByteArray &victim = kind == "damaged" ? db : (other = databaseWith(many));
        QVERIFY(victim.size() > 8 * 4096);
        for (int i = 0; i < 2048; ++i)
            victim[victim.size() - 3 * 4096 + 16 + i] = char(0xA5 ^ i);
    }
    QList<QPair<QByteArray, QByteArray>> entries{{"notes.txt", "new notes"}, {"ZidiViz_1.db", db}};
    if (!other.isEmpty())
        entries << qMakePair(QByteArray("other.db"), other);
    const QString zip = m_home->filePath("unsound.zip");
    QVERIFY(writeZip(zip, entries));
    const auto before = snapshot(dataDir());
    const QList<msg::Box> boxes = press(&TfArchive::Button2Click, zip);
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[1].text, QString("Ошибка открытия архива."));
    QCOMPARE(snapshot(dataDir()), before);
    QCOMPARE(netNames(vdb::databaseFile()), QStringList{"Текущая"});
}

// A restore that fails at any step after the archive was read leaves the old files: the
// database with every row it had (also those only in its WAL journal), the other files
// as they were, no new file and nothing of the restore's own. Without a journal the
// folder is byte for byte as before.
void TstArchive::failedStepLeavesTheOldDatabase_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("name");   // the entry whose step fails; empty: any
    QTest::addColumn<bool>("journal");   // the old database has rows in a WAL beside it
    using S = vdb::RestoreStep;
    QTest::newRow("unpacking") << int(S::Unpack) << "ZidiViz_1.db" << false;
    QTest::newRow("checking") << int(S::Check) << "z.txt" << true;
    QTest::newRow("writing the old journal back") << int(S::Checkpoint) << "" << true;
    QTest::newRow("keeping the old database") << int(S::KeepOld) << "ZidiViz_1.db" << false;
    QTest::newRow("keeping the old database, journal") << int(S::KeepOld) << "ZidiViz_1.db" << true;
    QTest::newRow("putting the database in place") << int(S::PutInPlace) << "ZidiViz_1.db" << false;
    QTest::newRow("putting the last file in place") << int(S::PutInPlace) << "z.txt" << false;
    QTest::newRow("putting the last file in place, journal") << int(S::PutInPlace) << "z.txt" << true;
    QTest::newRow("after every file is in") << int(S::Finish) << "" << true;
}

void TstArchive::failedStepLeavesTheOldDatabase()
{
    QFETCH(int, step);
    QFETCH(QString, name);
    QFETCH(bool, journal);
    const QString db = vdb::databaseFile();
    writeFile(db, databaseWith({"Старая"}));
    writeFile(dataDir() + "/a.txt", "old a");
    QStringList oldNets{"Старая"};
    if (journal) {
        addRowInTheJournal(db, "Только в журнале");
        oldNets << "Только в журнале";
    }
    const QString zip = m_home->filePath("new.zip");
    const QByteArray fresh = databaseWith({"Новая"});
    QVERIFY(writeZip(zip, {{"a.txt", "new a"}, {"ZidiViz_1.db", fresh}, {"z.txt", "new z"}}));
    auto before = snapshot(dataDir());

    vdb::setRestoreFaultForTests(
        [&](vdb::RestoreStep s, const QString &n) { return int(s) == step && (name.isEmpty() || n == name); });
    auto noFault = qScopeGuard([] { vdb::setRestoreFaultForTests({}); });
    const QList<msg::Box> boxes = press(&TfArchive::Button2Click, zip);
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[1].text, QString("Ошибка открытия архива."));
    auto after = snapshot(dataDir());
    after.remove("ZidiViz_1.db.lock");   // the lock of the attempt
    if (journal) {
        // The old journal was written back into the old file, or is beside it again.
        for (const char *key : {"ZidiViz_1.db", "ZidiViz_1.db-wal", "ZidiViz_1.db-shm"}) {
            before.remove(key);
            after.remove(key);
        }
    }
    QCOMPARE(after, before);   // a.txt old, no z.txt, no temporary file
    QCOMPARE(netNames(db), oldNets);

    // Without the fault the same archive goes in whole; no old journal is left beside it.
    vdb::setRestoreFaultForTests({});
    QString err;
    QVERIFY2(m_w->restoreArchive(zip, &err), qPrintable(err));
    const auto restored = snapshot(dataDir());
    QCOMPARE(restored.value("ZidiViz_1.db"), fresh);
    QCOMPARE(restored.keys(), (QStringList{"ZidiViz_1.db", "ZidiViz_1.db.lock", "a.txt", "z.txt"}));
    QCOMPARE(netNames(db), QStringList{"Новая"});
}

// A database kept elsewhere and linked into the folder is archived with its contents; a
// link that leads nowhere fails the save instead of leaving a file out.
void TstArchive::saveFollowsALinkedDatabase()
{
    QTemporaryDir elsewhere;
    const QString real = elsewhere.filePath("real.db");
    writeFile(real, databaseWith({"Связанная"}));
    QVERIFY(QFile::link(real, vdb::databaseFile()));
    writeFile(dataDir() + "/notes.txt", "notes");
    const QString zip = archives() + "/linked.zip";
    QList<msg::Box> boxes = press(&TfArchive::Button1Click, zip);
    QCOMPARE(boxes.last().text, QString("Создан архив linked.zip"));
    QCOMPARE(zipNames(zip), (QStringList{"ZidiViz_1.db", "notes.txt"}));
    const QString copy = elsewhere.filePath("copy.db");
    writeFile(copy, zipEntry(zip, "ZidiViz_1.db"));
    QCOMPARE(netNames(copy), QStringList{"Связанная"});

    QVERIFY(QFile::link(elsewhere.filePath("gone.txt"), dataDir() + "/broken.txt"));
    const QString second = archives() + "/broken.zip";
    boxes = press(&TfArchive::Button1Click, second);
    QCOMPARE(boxes.last().text, QString("Ошибка создания архива."));
    QVERIFY(!QFileInfo::exists(second));
}

// A restore killed at any moment (here: the folder as it stands at each step) leaves a
// database that opens whole, the old one with every row or the new one, and never a
// journal of the old file beside the new one.
void TstArchive::aCrashAnywhereLeavesAWholeDatabase()
{
    const QString db = vdb::databaseFile();
    writeFile(db, databaseWith({"Старая"}));
    addRowInTheJournal(db, "Только в журнале");
    const QString zip = m_home->filePath("new.zip");
    QVERIFY(writeZip(zip, {{"a.txt", "new a"}, {"ZidiViz_1.db", databaseWith({"Новая"})}, {"z.txt", "new z"}}));

    QStringList seen;
    int moments = 0;
    vdb::setRestoreFaultForTests([&](vdb::RestoreStep, const QString &) {
        // What a crash now would leave: the database's files as they stand.
        ++moments;
        QTemporaryDir after;
        for (const char *suffix : {"", "-wal", "-shm"})
            if (QFileInfo::exists(db + suffix))
                QFile::copy(db + suffix, after.filePath("ZidiViz_1.db") + suffix);
        const QStringList names = netNames(after.filePath("ZidiViz_1.db"));
        const QString state = names.join('+');
        if (!seen.contains(state))
            seen << state;
        return false;
    });
    auto noFault = qScopeGuard([] { vdb::setRestoreFaultForTests({}); });
    QString err;
    QVERIFY2(m_w->restoreArchive(zip, &err), qPrintable(err));
    QVERIFY(moments >= 8);
    QCOMPARE(seen, (QStringList{"Старая+Только в журнале", "Новая"}));
    QVERIFY(!QFileInfo::exists(db + "-wal"));
    QVERIFY(!QFileInfo::exists(db + "-shm"));
}

QTEST_MAIN(TstArchive)
#include "tst_archive.moc"
