/*
 * Runs the velctl program as a separate process to check its settings image command against a
 * database built once in initTestCase. That database holds one crate with its boards and synch
 * row. It is loaded again in-process and passed to buildSettingsImage, so each run's output is
 * compared with the library's own image rather than a fixed byte table. Other tests check exit
 * status, stderr text and empty stdout for bad arguments and a missing database. They also check
 * that reading works without writing: as another user through setpriv, with a read-only file or
 * folder, on a read-only tmpfs mount, and with a missing program folder that must not be created.
 */
#include "config/settingsimage.h"
#include "database/database.h"
#include "database/settingsrows.h"
#include "tests/testkit/programrun.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>

#include <unistd.h>

// velctl image settings, run as a program on a program folder of its own.
class TstVelctlSettings : public QObject
{
    Q_OBJECT
private:
    // Shared by every test: initTestCase fills it once, and the tests only read it or copy its
    // database.
    QTemporaryDir m_home;
    QByteArray m_expected;

    static QString velctl() { return qEnvironmentVariable("VELTRAS_BINARY_DIR") + "/bin/velctl"; }
    using Run = testkit::ProgramRun;
    // asUser: run as that user (the test runs as root) through setpriv.
    Run run(const QStringList &args, const QString &asUser = QString())
    {
        QProcess p;
        // Without a user, velctl runs with the test's own rights; with one, setpriv sets that real
        // and effective user id, the nogroup group and no supplementary groups before starting
        // velctl.
        if (asUser.isEmpty()) {
            p.setProgram(velctl());
            p.setArguments(args);
        } else {
            p.setProgram("setpriv");
            p.setArguments(QStringList{"--reuid=" + asUser, "--regid=nogroup", "--clear-groups", velctl()} + args);
        }
        p.start();
        return testkit::finishRun(p);
    }

private slots:
    void initTestCase();
    void imageOfKnownCrate();
    void failures_data();
    void failures();
    void readsWithoutWriting_data();
    void readsWithoutWriting();
};

void TstVelctlSettings::initTestCase()
{
    QVERIFY(QFileInfo(velctl()).isExecutable());
    QVERIFY(QDir(m_home.path()).mkpath("Data"));
    const QString file = m_home.path() + "/Data/ZidiViz_1.db";
    QCOMPARE(vdb::createDatabase(file), QString());
    // Opened under its own connection name and closed before any velctl run, so the test holds no
    // connection while velctl opens the file.
    QCOMPARE(vdb::openDatabase("prep", file), QString());
    {
        QSqlDatabase db = QSqlDatabase::database("prep");
        QCOMPARE(vdb::exec(db, "insert into nets (name) values ('N')"), QString());
        QCOMPARE(vdb::exec(db,
                           "insert into kraits (net, serno, name, used1, used3, sheet2, sheet5, crc4en3, res1, comm1, "
                           "comm3) values (1, '100007', 'K', 1, 1, 11, 9, 1, 3, 3, 1)"),
                 QString());
        // The crate's key is read back rather than assumed, and it is bound to each child row
        // below.
        const int k = int(vdb::scalar(db, "select krait from kraits where serno = '100007'"));
        QCOMPARE(vdb::exec(db,
                           "insert into complects (krait, board, complect, channelcount, bitrate, bitcount) values "
                           "(?, 2, 1, 12, 7, 8), (?, 2, 2, 8, 3, 7), (?, 5, 1, 0, 0, 0)",
                           {k, k, k}),
                 QString());
        QCOMPARE(vdb::exec(db, "update complects set errout = 1 where krait = ? and board = 5", {k}), QString());
        QCOMPARE(vdb::exec(db, "insert into synch (krait, orderlaw, source) values (?, 1, 3)", {k}), QString());
        vdb::CrateSettingsRows rows;
        QCOMPARE(vdb::loadCrateSettings(db, "100007", &rows), QString());
        m_expected = config::buildSettingsImage(rows);
    }
    vdb::closeDatabase("prep");
    QCOMPARE(m_expected.size(), 1024);
}

void TstVelctlSettings::imageOfKnownCrate()
{
    const Run r = run({"--home", m_home.path(), "image", "settings", "100007"});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.out.size(), 1024);
    QCOMPARE(r.out, m_expected);
    // Besides matching m_expected, two bytes are pinned to fixed values, so a change in
    // buildSettingsImage itself also shows up here.
    QCOMPARE(quint8(r.out.at(0)), quint8(0x05));
    QCOMPARE(quint8(r.out.at(343)), quint8(0x28));
}

void TstVelctlSettings::failures_data()
{
    QTest::addColumn<bool>("withDatabase");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("status");   // 1 failed, 2 wrong arguments
    QTest::newRow("unknown serial") << true << QStringList{"image", "settings", "999999"} << "999999" << 1;
    QTest::newRow("missing database") << false << QStringList{"image", "settings", "100007"} << "no database" << 1;
    // A missing serial, two serials or no command all end in the usage text with status 2; a
    // misspelt command is reported as unknown.
    QTest::newRow("no serial") << true << QStringList{"image", "settings"} << "usage" << 2;
    QTest::newRow("two serials") << true << QStringList{"image", "settings", "100007", "100008"} << "usage" << 2;
    QTest::newRow("no command") << true << QStringList{} << "usage" << 2;
    QTest::newRow("unknown command") << true << QStringList{"imag", "settings", "100007"} << "unknown command" << 2;
}

void TstVelctlSettings::failures()
{
    QFETCH(bool, withDatabase);
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QFETCH(int, status);
    QTemporaryDir empty;
    // Without a database, the home is an existing empty folder, so velctl finds the program folder
    // but no database file and fails with status 1.
    const QString home = withDatabase ? m_home.path() : empty.path();
    const Run r = run(QStringList{"--home", home} + args);
    QCOMPARE(r.status, status);
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
    // Failing to find the database must not create one.
    if (!withDatabase)
        QVERIFY(!QFileInfo::exists(empty.path() + "/Data/ZidiViz_1.db"));
}

// A reading command opens the database read-only: it works where the user may not write
// (as another user, with the file and its folder read-only) and on read-only media, and
// the database stays exactly as it was. A program folder that is not there is refused,
// not created.
void TstVelctlSettings::readsWithoutWriting_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("file and folder the user may not write") << "user";
    QTest::newRow("file the user may not write") << "file";
    QTest::newRow("read-only media") << "media";
    QTest::newRow("missing program folder") << "missing";
}

void TstVelctlSettings::readsWithoutWriting()
{
    QFETCH(QString, where);
    if (where == "missing") {
        QTemporaryDir parent;
        // The home path lies inside a temporary folder but is never made, so velctl must refuse it
        // with status 2 and leave it absent.
        const QString home = parent.filePath("not-here");
        const Run r = run({"--home", home, "image", "settings", "100007"});
        QCOMPARE(r.status, 2);
        QVERIFY2(QString::fromUtf8(r.err).contains("no program folder"), r.err.constData());
        QVERIFY(!QFileInfo::exists(home));
        return;
    }
    // Running as nobody and mounting need root, so the case is skipped otherwise.
    if (::geteuid() != 0)
        QSKIP("needs root: another user, a mount");
    QTemporaryDir home;
    // Mode 0755 on the home lets another user pass through to Data.
    QVERIFY(QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                   | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    const QString data = home.filePath("Data");
    QVERIFY(QDir().mkpath(data));
    bool mounted = false;
    // The guard is made after home, so it is destroyed first: the tmpfs is unmounted on every
    // exit, including a skip or a failed check, before the temporary folder is removed.
    auto unmount = qScopeGuard([&] {
        if (mounted)
            QProcess::execute("umount", {data});
    });
    if (where == "media") {
        // The tmpfs is mounted over Data as writable so the database can be copied onto it, and it
        // is remounted read-only further down.
        mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=4m", "tmpfs", data}) == 0;
        if (!mounted)
            QSKIP("cannot mount a tmpfs here");
    }
    const QString db = data + "/ZidiViz_1.db";
    QVERIFY(QFile::copy(m_home.path() + "/Data/ZidiViz_1.db", db));
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    QVERIFY(QFile::setPermissions(db, readOnly));
    QString user;
    if (where == "user" || where == "file")
        user = "nobody";
    if (where == "user")
        QVERIFY(QFile::setPermissions(data, readOnly | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    // 0x7777 sets every read, write and execute flag, so only the file itself is read-only while
    // its folder is open to all.
    if (where == "file")
        QVERIFY(QFile::setPermissions(data, QFile::Permissions(0x7777)));
    // For media no user is set, so velctl runs as root, which ignores file modes; the read-only
    // mount is what stops writes.
    if (where == "media")
        QCOMPARE(QProcess::execute("mount", {"-o", "remount,ro", data}), 0);
    QFile f(db);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The bytes are taken before the run so that the comparison afterwards shows the file is left
    // exactly as it was.
    const QByteArray before = f.readAll();
    f.close();

    const Run r = run({"--home", home.path(), "image", "settings", "100007"}, user);
    QVERIFY2(r.status == 0, r.err.constData());
    QCOMPARE(r.out, m_expected);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

QTEST_GUILESS_MAIN(TstVelctlSettings)
#include "tst_velctlsettings.moc"
