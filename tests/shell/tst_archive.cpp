#include "common/messages.h"
#include "common/programfolder.h"
#include "database/database.h"
#include "database/databaselock.h"
#include "monitoring/tfarchive.h"
#include "tests/testkit/zipfiles.h"

#include <QDirIterator>
#include <QLabel>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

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

QByteArray randomBytes(int n, quint32 seed)
{
    QRandomGenerator g(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char(g.bounded(256));
    return b;
}

} // namespace

class TstArchive : public QObject
{
    Q_OBJECT
private Q_SLOTS:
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

private:
    QString dataDir() const { return m_home->filePath("Data"); }
    QString archives() const { return m_home->filePath("Archives"); }
    // Presses a button with the questions answered Yes and the file dialog answered
    // with `file`; returns the boxes shown after the question.
    QList<msg::Box> press(void (TfArchive::*button)(), const QString &file);

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<TfArchive> m_w;
    QString m_proposed;
};

void TstArchive::init()
{
    m_home = std::make_unique<QTemporaryDir>();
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

QList<msg::Box> TstArchive::press(void (TfArchive::*button)(), const QString &file)
{
    QList<msg::Box> boxes;
    msg::setResponder([&boxes](const msg::Box &b) {
        boxes << b;
        return b.buttons == msg::Buttons::YesNo ? msg::Answer::Yes : msg::Answer::Ok;
    });
    TfArchive::setFileChooser([this, file](QWidget *, bool, const QString &proposed) {
        m_proposed = proposed;
        return file;
    });
    (m_w.get()->*button)();
    msg::setResponder({});
    return boxes;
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
    writeFile(dataDir() + "/ZidiViz_1.db", big);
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
    QCOMPARE(zipNames(zip), (QStringList{".hidden", "ZidiViz_1.db", "small.txt"}));
    QCOMPARE(maxFile, 100);
    QCOMPARE(maxTotal, 100);
    QVERIFY(files.contains("ZidiViz_1.db"));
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
    QFile::remove(dataDir() + "/ZidiViz_1.db");
    QVERIFY2(m_w->restoreArchive(zip, &err), qPrintable(err));
    QCOMPARE(maxFile, 100);
    QCOMPARE(maxTotal, 100);
    QCOMPARE(snapshot(dataDir()).value("ZidiViz_1.db"), big);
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
    QVERIFY(writeZip(zip, {{"ZidiViz_1.db", "from archive"}, {"new.dat", "added"}}));
    writeFile(dataDir() + "/ZidiViz_1.db", "current");
    writeFile(dataDir() + "/keep.txt", "untouched");
    QString err;
    QVERIFY2(m_w->restoreArchive(zip, &err), qPrintable(err));
    const auto after = snapshot(dataDir());
    QCOMPARE(after.value("ZidiViz_1.db"), QByteArray("from archive"));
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
    QVERIFY(writeZip(zip, {{"ZidiViz_1.db", "restored"}}));
    QString err;
    QVERIFY2(m_w->restoreArchive(zip, &err), qPrintable(err));
    QCOMPARE(snapshot(outside.path()).value("victim.txt"), QByteArray("must stay"));
    QVERIFY(!QFileInfo(dataDir() + "/ZidiViz_1.db").isSymLink());
    QCOMPARE(snapshot(dataDir()).value("ZidiViz_1.db"), QByteArray("restored"));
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

} // namespace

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

QTEST_MAIN(TstArchive)
#include "tst_archive.moc"
