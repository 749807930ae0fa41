/*
 * Runs the velctl program as a separate process against a fresh database folder and checks its
 * matrix image command. One test stores a crate with boards, trunks and six connection rows. It
 * then reads the raw image back, checks which words point at each other, checks that the text form
 * equals commutatorText of the same words, and checks that the rows are unchanged. A data-driven
 * test checks that bad serials, wrong argument counts and a removed database each give the
 * expected exit status, a stderr message and no stdout.
 */
#include "config/matrixcrate.h"
#include "config/matriximage.h"
#include "database/matrixstore.h"
#include "tests/testkit/dbfixture.h"
#include "tests/testkit/programrun.h"

#include <QProcess>
#include <QtTest>

using namespace matrix;

// velctl image matrix, run as the program it is.
class TstVelctlMatrix : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void rawImageAndText();
    void refusals_data();
    void refusals();

private:
    using Run = testkit::ProgramRun;
    Run velctl(const QStringList &args);

    std::unique_ptr<dbfixture::Folder> m_f;
};

void TstVelctlMatrix::init()
{
    // init runs before each test function, so every test gets its own empty folder and database; a
    // non-empty error means the fixture could not be set up, and it is shown as the failure
    // message.
    m_f = std::make_unique<dbfixture::Folder>();
    QVERIFY2(m_f->error.isEmpty(), qPrintable(m_f->error));
}

void TstVelctlMatrix::cleanup()
{
    m_f.reset();
}

TstVelctlMatrix::Run TstVelctlMatrix::velctl(const QStringList &args)
{
    QProcess p;
    // With VELTRAS_BINARY_DIR unset, this path becomes /bin/velctl.
    p.setProgram(qEnvironmentVariable("VELTRAS_BINARY_DIR") + QStringLiteral("/bin/velctl"));
    // --home comes before the test's own arguments and points velctl at this test's folder rather
    // than any other installation.
    p.setArguments(QStringList{QStringLiteral("--home"), m_f->dir.path()} + args);
    p.start();
    return testkit::finishRun(p);
}

void TstVelctlMatrix::rawImageAndText()
{
    const int k = m_f->addCrate(QStringLiteral("100005"), QStringLiteral("Узел"));
    m_f->board(k, 3, 2, 2);         // ordinary board, 8 kits
    m_f->board(k, 6, 6, 8, {31});   // type 6 in slot 6
    m_f->trunk(k, 1);
    m_f->trunk(k, 2, true);
    // Slot 3 kit 2 <-> trunk 1 slot 5; slot 6 channel 30 <-> trunk 2 slot 16; and a
    // connection to trunk 3, which is not in use: left out of the image.
    const QVector<vdb::CommutatorRow> rows = {{3, 2, 1, 16, 0, 4},   {17, 1, 5, 2, 1, 0}, {6, 1, 31, 17, 0, 15},
                                              {17, 2, 16, 5, 0, 30}, {3, 1, 1, 18, 0, 0}, {17, 3, 1, 2, 0, 0}};
    QSqlDatabase db = m_f->db();
    // saveMatrix returns an empty string on success.
    QCOMPARE(vdb::saveMatrix(db, k, {{2, 16, 1}, {16, 2, 1}}, rows), QString());

    const Run raw = velctl({QStringLiteral("image"), QStringLiteral("matrix"), QStringLiteral("100005")});
    QCOMPARE(raw.status, 0);
    QCOMPARE(raw.out.size(), 1024);
    const QVector<quint16> words = imageWords(raw.out);
    // Each kept connection appears in both directions, so the two kept connections give four words
    // that are not FreePoint. The one to the unused trunk leaves its word free and is reported on
    // stderr.
    QCOMPARE(words[17], quint16(133));
    QCOMPARE(words[133], quint16(17));
    QCOMPARE(words[38], quint16(176));
    QCOMPARE(words[176], quint16(38));
    QCOMPARE(words[16], FreePoint);   // slot 3 kit 1: its trunk 3 is not in use
    int connected = 0;
    for (quint16 w : words)
        connected += w != FreePoint;
    QCOMPARE(connected, 4);
    QVERIFY(raw.err.contains("1 connection(s) left out"));

    const Run txt =
        velctl({QStringLiteral("image"), QStringLiteral("matrix"), QStringLiteral("100005"), QStringLiteral("--txt")});
    QCOMPARE(txt.status, 0);
    // The text form must be exactly the text rendering of the raw words, with CRLF line ends and a
    // tab between each pair.
    QCOMPARE(txt.out, commutatorText(words));
    QVERIFY(txt.out.contains("\r\n17\t133\r\n"));
    // The database is read, never written.
    QCOMPARE(m_f->value(QStringLiteral("select count(*) from Commutator where Krait=?"), {k}).toInt(), 6);
}

void TstVelctlMatrix::refusals_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("removeDatabase");
    QTest::addColumn<QString>("stderrPart");
    QTest::addColumn<int>("status");   // 1 failed, 2 wrong arguments
    QTest::newRow("unknown serial") << QStringList{"image", "matrix", "999999"} << false
                                    << "no crate with serial 999999" << 1;
    QTest::newRow("no serial") << QStringList{"image", "matrix"} << false << "give one crate serial number" << 2;
    QTest::newRow("two serials") << QStringList{"image", "matrix", "100005", "100006"} << false
                                 << "give one crate serial number" << 2;
    QTest::newRow("missing database") << QStringList{"image", "matrix", "100005"} << true << "no database" << 1;
}

void TstVelctlMatrix::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(bool, removeDatabase);
    QFETCH(QString, stderrPart);
    QFETCH(int, status);
    m_f->addCrate(QStringLiteral("100005"), QStringLiteral("Узел"));
    if (removeDatabase) {
        // The fixture's connection is closed before the data folder is deleted, so velctl then
        // finds no database.
        vdb::closeDatabase(m_f->connection);
        QVERIFY(QDir(vdb::dataFolder()).removeRecursively());
    }
    const Run r = velctl(args);
    QCOMPARE(r.status, status);
    // A refusal writes nothing to stdout.
    QVERIFY(r.out.isEmpty());
    QVERIFY2(QString::fromUtf8(r.err).contains(stderrPart), r.err.constData());
}

QTEST_GUILESS_MAIN(TstVelctlMatrix)
#include "tst_velctlmatrix.moc"
