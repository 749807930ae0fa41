/*
 * Runs the velctl program as a separate process and checks its settings image for one crate
 * against the image the library builds from the same database. The binary is found under the
 * folder named by VELTRAS_BINARY_DIR. initTestCase builds the database once in its own program
 * folder, which every test then passes to velctl with --home. Failure cases check the exit status,
 * the empty standard output and a fragment of the error text.
 */
#include "config/settingsimage.h"
#include "database/database.h"
#include "database/settingsrows.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// velctl image settings, run as a program on a program folder of its own.
class TstVelctlSettings : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_home;
    QByteArray m_expected;

    // Empty if the variable is unset; initTestCase then fails on the executable check.
    static QString velctl() { return qEnvironmentVariable("VELTRAS_BINARY_DIR") + "/bin/velctl"; }
    struct Run
    {
        int status = -1;
        QByteArray out, err;
    };
    // Waits up to 30 s. On a timeout or an abnormal exit the status stays -1, so neither can pass
    // as success or as a reported failure.
    Run run(const QStringList &args)
    {
        QProcess p;
        p.setProgram(velctl());
        p.setArguments(args);
        p.start();
        Run r;
        if (!p.waitForFinished(30000))
            return r;
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

private slots:
    void initTestCase();
    void imageOfKnownCrate();
    void failures_data();
    void failures();
};

void TstVelctlSettings::initTestCase()
{
    QVERIFY(QFileInfo(velctl()).isExecutable());
    QVERIFY(QDir(m_home.path()).mkpath("Data"));
    const QString file = m_home.path() + "/Data/ZidiViz_1.db";
    QCOMPARE(vdb::createDatabase(file), QString());
    QCOMPARE(vdb::openDatabase("prep", file), QString());
    {
        QSqlDatabase db = QSqlDatabase::database("prep");
        QCOMPARE(vdb::exec(db, "insert into nets (name) values ('N')"), QString());
        QCOMPARE(vdb::exec(db, "insert into kraits (net, serno, name, used1, used3, sheet2, sheet5, crc4en3, res1, comm1, "
                               "comm3) values (1, '100007', 'K', 1, 1, 11, 9, 1, 3, 3, 1)"),
                 QString());
        // The crate's generated key, used as the foreign key for the complect and synch rows
        // below.
        const int k = int(vdb::scalar(db, "select krait from kraits where serno = '100007'"));
        QCOMPARE(vdb::exec(db, "insert into complects (krait, board, complect, channelcount, bitrate, bitcount) values "
                               "(?, 2, 1, 12, 7, 8), (?, 2, 2, 8, 3, 7), (?, 5, 1, 0, 0, 0)",
                           {k, k, k}),
                 QString());
        QCOMPARE(vdb::exec(db, "update complects set errout = 1 where krait = ? and board = 5", {k}), QString());
        QCOMPARE(vdb::exec(db, "insert into synch (krait, orderlaw, source) values (?, 1, 3)", {k}), QString());
        vdb::CrateSettingsRows rows;
        QCOMPARE(vdb::loadCrateSettings(db, "100007", &rows), QString());
        m_expected = config::buildSettingsImage(rows);
    }
    // The connection is closed before any test starts velctl, which then reads the same file.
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
    QCOMPARE(quint8(r.out.at(0)), quint8(0x05));
    // Two fixed bytes check the image apart from buildSettingsImage, so a fault shared by both
    // sides still shows.
    QCOMPARE(quint8(r.out.at(343)), quint8(0x28));
}

void TstVelctlSettings::failures_data()
{
    QTest::addColumn<bool>("withDatabase");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown serial") << true << QStringList{"image", "settings", "999999"} << "999999";
    QTest::newRow("missing database") << false << QStringList{"image", "settings", "100007"} << "no database";
    QTest::newRow("no serial") << true << QStringList{"image", "settings"} << "usage";
    QTest::newRow("two serials") << true << QStringList{"image", "settings", "100007", "100008"} << "usage";
}

void TstVelctlSettings::failures()
{
    QFETCH(bool, withDatabase);
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir empty;
    // An empty folder has no Data database. That row also checks that velctl creates none there.
    const QString home = withDatabase ? m_home.path() : empty.path();
    const Run r = run(QStringList{"--home", home} + args);
    QCOMPARE(r.status, 1);
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
    if (!withDatabase)
        QVERIFY(!QFileInfo::exists(empty.path() + "/Data/ZidiViz_1.db"));
}

QTEST_GUILESS_MAIN(TstVelctlSettings)
#include "tst_velctlsettings.moc"
