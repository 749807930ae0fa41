/*
 * Qt Test suite for the statistics report: it fills a fresh journal database with nets, crates
 * (kraits) and journal rows, then checks the report query, the per-row reference and Koeff rules,
 * the template-driven xlsx writer, the journal clean-up, the preferences window and the velctl
 * command line against each other. init gives every test a temporary home with its own database
 * and a copy of the shipped template. It also swaps the message responder and the file opener for
 * recorders that the tests read through m_boxes and m_opened. The sql, addNet, addKrait, addRow
 * and addStart helpers write rows through the data module, and report() gathers what
 * stats::readReport yields. Written workbooks are read back with XlsxBook and compared cell by
 * cell, together with defined names, frozen panes and filters; velctl runs as a child process on
 * the same home.
 */
#include "xlsxread.h"

#include "common/messages.h"
#include "common/programfolder.h"
#include "database/database.h"
#include "database/statistics.h"
#include "database/tdm.h"
#include "database/journalmodel.h"
#include "database/tmdm.h"
#include "monitoring/statreport.h"
#include "monitoring/tfstatpreferences.h"
#include "monitoring/xlsxdeflate.h"
#include "tests/testkit/datafolder.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <xlsxwriter.h>

#include <memory>

namespace msg = common::msg;

namespace {

// Converts a "yyyy-MM-dd hh:mm:ss" text, with optional ".zzz" milliseconds, into the day number
// the journal stores in eventdate, via vdb::toDayNumber. A text longer than 19 characters is taken
// to carry milliseconds: "2008-03-01 10:00:00.500" has 23, so the longer format is used. The
// Q_ASSERT catches a malformed literal only in debug builds.
double at(const QString &text)
{
    const QDateTime t =
        QDateTime::fromString(text, text.size() > 19 ? "yyyy-MM-dd hh:mm:ss.zzz" : "yyyy-MM-dd hh:mm:ss");
    Q_ASSERT(t.isValid());
    return vdb::toDayNumber(t);
}

// Parses a comma list into the six event codes or six values of a journal row. A missing or
// non-numeric field becomes 0, since QStringList::value gives an empty string past the end and
// toInt of that is 0: "1,2" gives {1,2,0,0,0,0}, and "-1" parses as the negative code.
std::array<int, 6> six(const QString &csv)
{
    std::array<int, 6> a{};
    const QStringList p = csv.split(',');
    for (int i = 0; i < 6; ++i)
        a[size_t(i)] = p.value(i).toInt();
    return a;
}

// Writes a one-sheet workbook with the given text cells ("B1" -> text) as a template.
void makeTemplate(const QString &path, const QList<QPair<QString, QString>> &cells)
{
    // The sheet is named "Отчет"; templateOrder expects the report's "Main" name to refer to that
    // same sheet name.
    lxw_workbook *wb = workbook_new(path.toUtf8().constData());
    lxw_worksheet *ws = workbook_add_worksheet(wb, "Отчет");
    for (const auto &c : cells) {
        int row = 0, col = 0;
        // XlsxBook::ref turns an A1-style reference into a 0-based row and column; templateOrder
        // reads the text placed at "B1" back as cell(0, 1).
        XlsxBook::ref(c.first, &row, &col);
        worksheet_write_string(ws, lxw_row_t(row), lxw_col_t(col), c.second.toUtf8().constData(), nullptr);
    }
    // Closing the workbook is what writes the file; any libxlsxwriter result other than
    // LXW_NO_ERROR fails the test.
    QCOMPARE(int(workbook_close(wb)), int(LXW_NO_ERROR));
}

// Hidden and system entries are listed as well, so a leftover dot-file in the folder also counts
// against the "no files" checks.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

}   // namespace

// Each private slot is one test. Qt Test calls init before and cleanup after every slot and every
// data row, so each case starts from a fresh database, a fresh copy of the shipped template and
// empty recorders.
class TstStatistics : public QObject
{
    Q_OBJECT
private:
    // Temporary folder used as the program home: the database, Templates, Reports and Shell.ini
    // all live under it, and it is deleted with its contents when reset.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Data module holding the test's database connection; it must be reset before m_dir so the
    // connection is closed before its folder goes.
    std::unique_ptr<Tdm> m_dm;
    // Every message box raised by the code under test, captured by the responder installed in init
    // instead of being shown.
    QList<msg::Box> m_boxes;
    // Paths the preferences window asked to open after writing a report, recorded by the
    // replacement opener.
    QStringList m_opened;
    // What the replacement opener reports back. False simulates a system with no application for
    // the file, which makes the window show a message naming it.
    bool m_openerWorks = true;

    QSqlDatabase db() { return m_dm->database(); }
    QString home() const { return m_dir->path(); }
    // Folder the preferences window writes its reports into; windowFailures blocks it by creating
    // a plain file with the same name.
    QString reports() const { return m_dir->path() + "/Reports"; }
    // The template location searched first: statreport::templatePath returns it while the file
    // exists, before falling back to the programs' own Templates folder.
    QString templateFile() const { return m_dir->path() + "/Templates/Statistic-.xlsx"; }

    // Runs one statement with positional parameters through the data module; a non-empty error
    // string fails the test, with the statement text attached.
    void sql(const QString &s, const QVariantList &v = {})
    {
        const QString err = m_dm->exec(s, v);
        QVERIFY2(err.isEmpty(), qPrintable(err + " in " + s));
    }
    // Returns the new net's id as max(net). This holds because ids grow in a fresh database and
    // nothing else inserts meanwhile.
    int addNet(const QString &name)
    {
        sql("insert into nets (name) values (?)", {name});
        return int(m_dm->scalar("select max(net) from nets"));
    }
    // selected is stored as 1 or 0. velctl without --crates and the window's check boxes work from
    // it, while stats::Filter takes explicit krait ids.
    int addKrait(int net, const QString &serno, const QString &name, bool selected)
    {
        sql("insert into kraits (net, serno, name, selected) values (?,?,?,?)", {net, serno, name, selected ? 1 : 0});
        return int(m_dm->scalar("select max(krait) from kraits"));
    }
    // Binds values in the column order of the insert: the six event codes syncevent..crcrxevent,
    // then the six values in the same order. An empty trakt binds a null QVariant of type Int, so
    // the column becomes NULL; the tests use that for a crate that stopped answering.
    void addRow(qint64 id, int krait, std::optional<int> trakt, double date, const std::array<int, 6> &e,
                const std::array<int, 6> &v)
    {
        QVariantList vals{id, date, krait, trakt ? QVariant(*trakt) : QVariant(QMetaType(QMetaType::Int))};
        for (int x : e)
            vals << x;
        for (int x : v)
            vals << x;
        sql("insert into journal (id,eventdate,krait,trakt,syncevent,ssyncevent,csyncevent,crcsyncevent,crctxevent,"
            "crcrxevent,syncvalue,ssyncvalue,csyncvalue,crcsyncvalue,crctxvalue,crcrxvalue)"
            " values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
            vals);
    }
    // A start row: all six events carry the same code and zero values. The code is 3 by default,
    // and clearJournal also passes 5; the tests treat both as references for later rows on the
    // same crate and trunk.
    void addStart(qint64 id, int krait, int trakt, double date, int code = 3)
    {
        addRow(id, krait, trakt, date, {code, code, code, code, code, code}, {0, 0, 0, 0, 0, 0});
    }
    // Collects every row stats::readReport hands to the callback; returning true asks for the next
    // row.
    QVector<stats::Row> report(const stats::Filter &f)
    {
        QVector<stats::Row> rows;
        QSqlDatabase d = db();
        const QString err = stats::readReport(d, f, [&](const stats::Row &r) {
            rows << r;
            return true;
        });
        // On failure QVERIFY2 expands to a bare return, which cannot compile in a function
        // returning a vector, so it runs inside an immediately called lambda. The failure is
        // recorded, and the rows read so far are still returned.
        [&] { QVERIFY2(err.isEmpty(), qPrintable(err)); }();
        return rows;
    }
    // A small journal: crates A (000001) and B (000002) marked, C (000003) not, on two
    // networks; start rows and error rows on 2008-03-01, one row on each day around it.
    struct Demo
    {
        // Krait ids of crates A, B and C as assigned by the database.
        int a = 0, b = 0, c = 0;
    };
    // B is inserted before A, so id order and name order disagree and the report's ordering by
    // name is really exercised. For A and B on 2008-03-01 there are 4 start rows, 12 hourly rows
    // (hours 9..14 for each crate) and B's no-trunk row at 15:00: the 17 rows workbookReadBack
    // expects. The hourly rows alternate trunks by h % 2 + 1. syncevent is 1 when h divides by 3
    // (9 and 12) and 0 otherwise, and syncvalue is h*100.
    Demo demoJournal()
    {
        Demo d;
        const int n1 = addNet("Сеть Юг"), n2 = addNet("Сеть Север");
        d.b = addKrait(n1, "000002", "Пункт Б", true);
        d.a = addKrait(n1, "000001", "Пункт А", true);
        d.c = addKrait(n2, "000003", "Пункт В", false);
        qint64 id = 1;
        // Comes before any start row, so it has no reference, and it falls on the day before the
        // period workbookReadBack asks for.
        addRow(id++, d.a, 1, at("2008-02-29 23:59:59"), six("0,-1,-1,-1,-1,-1"), six("5,0,0,0,0,0"));
        for (int k : {d.a, d.b, d.c})
            for (int t : {1, 2})
                addStart(id++, k, t, at("2008-03-01 08:00:00"));
        for (int h = 9; h < 15; ++h)
            for (int k : {d.a, d.b, d.c})
                addRow(id++, k, h % 2 + 1, at(QString("2008-03-01 %1:00:00").arg(h, 2, 10, QChar('0'))),
                       six(QString("%1,2,-1,0,4,-1").arg(h % 3 ? 0 : 1)), six(QString("%1,0,0,7,3,0").arg(h * 100)));
        // No trunk and code 6 in all six events.
        addRow(id++, d.b, std::nullopt, at("2008-03-01 15:00:00"), six("6,6,6,6,6,6"), six("0,0,0,0,0,0"));
        // The next day, so a period ending on 2008-03-01 excludes it.
        addRow(id++, d.b, 2, at("2008-03-02 00:00:00"), six("0,-1,-1,-1,-1,-1"), six("9,0,0,0,0,0"));
        return d;
    }
    // On failure, the leftover names are shown in the message.
    void checkNoReportFiles(const QString &folder)
    {
        QVERIFY2(filesIn(folder).isEmpty(), qPrintable(filesIn(folder).join(", ")));
    }

private slots:
    void init()
    {
        // Creates m_dir and m_dm together, with an empty journal database inside the folder.
        const QString err = testkit::openFreshDatabase(m_dir, m_dm);
        QVERIFY2(err.isEmpty(), qPrintable(err));
        QDir().mkpath(m_dir->path() + "/Templates");
        // VELTRAS_BINARY_DIR must point at the build tree; if the template is not there, the copy
        // fails and the test fails naming the source path.
        const QString shipped = qEnvironmentVariable("VELTRAS_BINARY_DIR") + "/bin/Templates/Statistic-.xlsx";
        QVERIFY2(QFile::copy(shipped, templateFile()), qPrintable(shipped));
        m_boxes.clear();
        m_opened.clear();
        m_openerWorks = true;
        // Every message box is recorded and answered Ok, so no test waits on a dialog.
        msg::setResponder([this](const msg::Box &b) {
            m_boxes << b;
            return msg::Answer::Ok;
        });
        // opener() yields an assignable hook; replacing it means no viewer is launched during
        // tests, and the call is only recorded.
        TfStatPreferences::opener() = [this](const QString &path) {
            m_opened << path;
            return m_openerWorks;
        };
    }
    void cleanup()
    {
        // A test that sets VELTRAS_TEMPLATES would otherwise redirect the template search for the
        // tests after it.
        qunsetenv("VELTRAS_TEMPLATES");
        msg::setResponder({});
        // The order matters: the data module goes first so the database is closed before the
        // temporary folder and its files are deleted.
        m_dm.reset();
        m_dir.reset();
    }

    // Koeff of one row after its references, read through the report query.
    void koeffCases_data()
    {
        QTest::addColumn<QStringList>("refs");   // reference rows (ids 10, 11, ...), code 3
        QTest::addColumn<int>("refTrakt");       // 0: no trunk
        QTest::addColumn<QString>("rowDate");
        QTest::addColumn<int>("rowTrakt");
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("values");
        QTest::addColumn<double>("expected");   // 0: empty

        const QStringList ref{"2008-03-01 10:00:00"};
        // 1000 s after the reference (10:00:00 to 10:16:40), a code-1 event with value 2048 gives
        // 1e-6. This is the base case the other rows vary.
        QTest::newRow("2048 over 1000 s") << ref << 1 << "2008-03-01 10:16:40" << 1 << "1,2,2,2,2,2"
                                          << "2048,0,0,0,0,0" << 1e-6;
        // Every event is code 2 or 3, so no Koeff is produced despite the non-zero values.
        QTest::newRow("codes 2 and 3 only") << ref << 1 << "2008-03-01 10:16:40" << 1 << "2,3,2,3,2,2"
                                            << "2048,500,9,9,9,9" << 0.0;
        // An interval under one whole second from the reference gives no Koeff.
        QTest::newRow("0.5 s after the reference")
            << QStringList{"2008-03-01 10:00:00.000"} << 1 << "2008-03-01 10:00:00.500" << 1 << "0,0,0,0,0,0"
            << "100,0,0,0,0,0" << 0.0;
        // With no earlier code-3 row there is nothing to count from.
        QTest::newRow("no reference") << QStringList{} << 1 << "2008-03-01 10:16:40" << 1 << "0,-1,-1,-1,-1,-1"
                                      << "2048,0,0,0,0,0" << 0.0;
        // A reference on trunk 2 does not serve a row on trunk 1.
        QTest::newRow("reference on another trunk") << ref << 2 << "2008-03-01 10:16:40" << 1 << "0,-1,-1,-1,-1,-1"
                                                    << "2048,0,0,0,0,0" << 0.0;
        // The only code-3 row is later than the row, so it cannot be the row's reference.
        QTest::newRow("earlier than its reference")
            << QStringList{"2008-03-01 12:00:00"} << 1 << "2008-03-01 11:00:00" << 1 << "0,-1,-1,-1,-1,-1"
            << "2048,0,0,0,0,0" << 0.0;
        // The values of events with codes 0, 1 and 4 add up: 1000+1000+2096 = 4096. That is twice
        // the base case's 2048 over the same 1000 s, hence 2e-6; the 5000s under codes 2, 3 and -1
        // are left out.
        QTest::newRow("codes 0, 1 and 4 summed") << ref << 1 << "2008-03-01 10:16:40" << 1 << "0,1,4,2,3,-1"
                                                 << "1000,1000,2096,5000,5000,5000" << 2e-6;
        // 3000 over 1000 s is 1.46 times the base case, and the result keeps one significant
        // digit, giving 1e-6.
        QTest::newRow("one significant digit") << ref << 1 << "2008-03-01 10:16:40" << 1 << "0,-1,-1,-1,-1,-1"
                                               << "3000,0,0,0,0,0" << 1e-6;   // 1.46e-6
        // 2048 over 1 s is a thousand times the base case's rate, hence 1e-3.
        QTest::newRow("seconds truncated")
            << QStringList{"2008-03-01 10:00:00.900"} << 1 << "2008-03-01 10:00:02.100" << 1 << "0,-1,-1,-1,-1,-1"
            << "2048,0,0,0,0,0" << 1e-3;   // 1.2 s counts as 1
        // The interval crosses midnight and still yields the same 1e-3 as the one-second case.
        QTest::newRow("over midnight") << QStringList{"2008-03-01 23:59:59.900"} << 1 << "2008-03-02 00:00:00.200" << 1
                                       << "0,-1,-1,-1,-1,-1"
                                       << "2048,0,0,0,0,0" << 1e-3;
        // References are id 10 at 10:00 and id 11 at 09:00. The one with the latest date is
        // chosen, giving 1000 s and 1e-6; id 11 would give 4600 s and a smaller value.
        QTest::newRow("latest date, not latest id") << QStringList{"2008-03-01 10:00:00", "2008-03-01 09:00:00"} << 1
                                                    << "2008-03-01 10:16:40" << 1 << "0,-1,-1,-1,-1,-1"
                                                    << "2048,0,0,0,0,0" << 1e-6;
        // Neither the row nor the reference has a trunk, so there is no Koeff even though the
        // value 2048 and the 1000 s match the base case.
        QTest::newRow("row without a trunk") << ref << 0 << "2008-03-01 10:16:40" << 0 << "1,1,1,1,1,1"
                                             << "2048,0,0,0,0,0" << 0.0;
    }
    // Builds one crate, adds references with ids 10, 11, … and the tested row with id 20, then
    // picks row 20 out of the report.
    void koeffCases()
    {
        QFETCH(QStringList, refs);
        QFETCH(int, refTrakt);
        QFETCH(QString, rowDate);
        QFETCH(int, rowTrakt);
        QFETCH(QString, events);
        QFETCH(QString, values);
        QFETCH(double, expected);
        const int k = addKrait(addNet("Сеть"), "000001", "Пункт", true);
        // A refTrakt or rowTrakt of 0 means a NULL trunk.
        auto trunk = [](int t) { return t ? std::optional<int>(t) : std::nullopt; };
        for (int i = 0; i < refs.size(); ++i)
            addRow(10 + i, k, trunk(refTrakt), at(refs.at(i)), six("3,3,3,3,3,3"), six("0,0,0,0,0,0"));
        addRow(20, k, trunk(rowTrakt), at(rowDate), six(events), six(values));
        stats::Filter f;
        f.kraits = {k};
        const QVector<stats::Row> rows = report(f);
        const stats::Row *row = nullptr;
        for (const stats::Row &r : rows)
            if (r.id == 20)
                row = &r;
        QVERIFY(row);
        // An expected 0.0 stands for "no Koeff": both the optional and the row's "Koeff" field
        // must be empty.
        if (expected == 0.0) {
            QVERIFY2(!row->koeff, qPrintable(QString::number(row->koeff.value_or(0))));
            QVERIFY(row->field("Koeff").isNull());
        } else {
            QVERIFY(row->koeff);
            // QCOMPARE on doubles is a fuzzy comparison, so 1e-6 matches a value computed in
            // floating point.
            QCOMPARE(*row->koeff, expected);
        }
    }

    // "Начало периода" and "Конец периода" select whole days, both included.
    void period_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::newRow("one day") << "2008-03-01"
                                 << "2008-03-01" << QList<qint64>{2, 3};
        QTest::newRow("from only") << "2008-03-01"
                                   << "" << QList<qint64>{2, 3, 4};
        QTest::newRow("to only") << ""
                                 << "2008-03-01" << QList<qint64>{1, 2, 3};
        QTest::newRow("no period") << ""
                                   << "" << QList<qint64>{1, 2, 3, 4};
        QTest::newRow("end before start") << "2008-03-02"
                                          << "2008-03-01" << QList<qint64>{};
    }
    // Four rows straddle the day's edges: id 1 a millisecond before 2008-03-01, ids 2 and 3 the
    // day's first and last instants, id 4 the next midnight. An empty from or to leaves that side
    // of the filter unset.
    void period()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QList<qint64>, ids);
        const int k = addKrait(addNet("Сеть"), "000001", "Пункт", true);
        addRow(1, k, 1, at("2008-02-29 23:59:59.999"), six("0,0,0,0,0,0"), six("1,0,0,0,0,0"));
        addRow(2, k, 1, at("2008-03-01 00:00:00"), six("0,0,0,0,0,0"), six("1,0,0,0,0,0"));
        addRow(3, k, 1, at("2008-03-01 23:59:59.999"), six("0,0,0,0,0,0"), six("1,0,0,0,0,0"));
        addRow(4, k, 1, at("2008-03-02 00:00:00"), six("0,0,0,0,0,0"), six("1,0,0,0,0,0"));
        stats::Filter f;
        f.kraits = {k};
        if (!from.isEmpty())
            f.from = QDate::fromString(from, Qt::ISODate);
        if (!to.isEmpty())
            f.to = QDate::fromString(to, Qt::ISODate);
        QList<qint64> got;
        for (const stats::Row &r : report(f))
            got << r.id;
        // Comparing lists also checks the order, which is by date here.
        QCOMPARE(got, ids);
    }

    // The reference of every row taken in one pass equals the per-row query on a random
    // journal; the rows come in date, crate name, trunk order.
    void onePassEqualsPerRowQuery()
    {
        const int net = addNet("Сеть");
        QVector<int> kraits;
        // Names take letters from descending code points, so crate 1 sorts last by name though it
        // has the lowest id. The fourth crate is left unmarked and is also kept out of the filter.
        for (int i = 0; i < 4; ++i)
            kraits << addKrait(net, QString("00000%1").arg(i + 1), QString("Пункт %1").arg(QChar(0x0414 - i)), i < 3);
        // A fixed seed makes the journal, and so any failure, the same on every run.
        QRandomGenerator rnd(20081);
        const double base = at("2008-03-01 00:00:00");
        // All 3000 inserts go into one transaction, committed once.
        QVERIFY(db().transaction());
        // Ids step 37 s apart, so only about 86400 / 37 ≈ 2335 rows fall on 2008-03-01. Three
        // crates of four gives roughly 1750 in the report, above the 1500 checked below. One date
        // in ten moves back by up to 5000 s, and up to 999 ms are added so that dates rarely tie.
        for (int id = 1; id <= 3000; ++id) {
            const int k = kraits.at(int(rnd.bounded(4)));
            // One row in forty has no trunk (a crate that stopped answering).
            std::optional<int> trakt;
            // bounded(40) is 0 once in forty; otherwise the trunk is 1..5, because the upper bound
            // is exclusive.
            if (rnd.bounded(40))
                trakt.emplace(int(rnd.bounded(1, 6)));
            // Mostly later and later, sometimes back in time (a clock set back).
            const double date = base + id * 37.0 / 86400 + (rnd.bounded(10) ? 0 : -rnd.bounded(5000.0) / 86400)
                                + rnd.bounded(1000) / 86400000.0;
            std::array<int, 6> e{}, v{};
            const int kind = int(rnd.bounded(20));
            for (int i = 0; i < 6; ++i) {
                // Kind 0 makes a code-3 reference row and kind 1 a code-5 row; the rest get random
                // codes -1..4. One value in eight is 65535, and the others are 0..2999.
                e[size_t(i)] = kind == 0 ? 3 : kind == 1 ? 5 : int(rnd.bounded(-1, 5));
                v[size_t(i)] = rnd.bounded(8) ? int(rnd.bounded(3000)) : 65535;
            }
            addRow(id, k, trakt, date, e, v);
        }
        QVERIFY(db().commit());
        stats::Filter f;
        f.kraits = {kraits.at(0), kraits.at(1), kraits.at(2)};
        f.from = QDate(2008, 3, 1);
        f.to = QDate(2008, 3, 1);
        const QVector<stats::Row> rows = report(f);
        QVERIFY(rows.size() > 1500);
        QSqlDatabase d = db();
        int withKoeff = 0, withoutKoeff = 0;
        for (int i = 0; i < rows.size(); ++i) {
            const stats::Row &r = rows.at(i);
            QString err;
            // referenceOf finds the reference for one row with its own query; the report's
            // single-pass value must agree with it, both in presence and in date.
            const std::optional<double> ref = stats::referenceOf(d, r.krait, r.trakt, r.id, &err);
            QVERIFY2(err.isEmpty(), qPrintable(err));
            QCOMPARE(r.reference.has_value(), ref.has_value());
            if (ref)
                QCOMPARE(*r.reference, *ref);
            // Koeff is recomputed from the row's own events, values and date together with the
            // per-row reference.
            const std::optional<double> k = stats::koeff(r.events, r.values, r.eventDate, ref);
            QCOMPARE(r.koeff.has_value(), k.has_value());
            if (k) {
                QCOMPARE(*r.koeff, *k);
                ++withKoeff;
            } else {
                ++withoutKoeff;
            }
            if (i > 0) {
                const stats::Row &p = rows.at(i - 1);
                // The order is date, then name, then trunk; comparing std::optional puts a missing
                // trunk before any trunk.
                QVERIFY(
                    p.eventDate < r.eventDate
                    || (p.eventDate == r.eventDate && (p.name < r.name || (p.name == r.name && p.trakt <= r.trakt))));
            }
            // The unmarked fourth crate is not in the filter and must not appear.
            QVERIFY(f.kraits.contains(r.krait));
        }
        // Both kinds of result occur, so the comparison covered the rule's branches.
        QVERIFY(withKoeff > 300);
        QVERIFY(withoutKoeff > 100);
    }

    // Request 10's clean-up: one row per crate and trunk (its newest code 3 or 5 row),
    // hidden from the alerts window; later rows still count from it.
    void clearJournal()
    {
        const int net = addNet("Сеть");
        const int a = addKrait(net, "000001", "А", true), b = addKrait(net, "000002", "Б", true);
        addStart(1, a, 1, at("2008-03-01 08:00:00"));
        addStart(2, a, 2, at("2008-03-01 08:00:00"));
        addStart(3, b, 1, at("2008-03-01 08:00:00"));
        addRow(4, a, 1, at("2008-03-01 09:00:00"), six("0,-1,-1,-1,-1,-1"), six("4,0,0,0,0,0"));
        addStart(5, a, 1, at("2008-03-01 10:00:00"), 5);   // newest reference of a/1
        addRow(6, a, 1, at("2008-03-01 11:00:00"), six("1,-1,-1,-1,-1,-1"), six("65535,0,0,0,0,0"));
        addRow(7, a, 2, at("2008-03-01 11:00:00"), six("3,-1,-1,-1,-1,-1"), six("0,0,0,0,0,0"));   // newest a/2
        addRow(8, b, std::nullopt, at("2008-03-01 12:00:00"), six("6,6,6,6,6,6"), six("0,0,0,0,0,0"));
        addRow(9, b, 3, at("2008-03-01 12:00:00"), six("0,-1,-1,-1,-1,-1"), six("4,0,0,0,0,0"));   // no reference

        // The journal model is opened before the clean-up, so the test sees that refreshAll on an
        // open model drops the deleted and hidden rows.
        Tmdm mdm;
        QCOMPARE(mdm.open(), QString());
        vdb::JournalModel journal;
        QCOMPARE(journal.open(), QString());
        QVERIFY(journal.rowCount() > 0);
        QVERIFY2(mdm.clearJournal(), qPrintable(mdm.lastError()));
        QList<qint64> kept;
        QSqlQuery q(db());
        QVERIFY(q.exec("select id, visible from journal order by id"));
        while (q.next()) {
            kept << q.value(0).toLongLong();
            QCOMPARE(q.value(1).toInt(), 0);
        }
        // The rows kept are 3, the only row for b/1; 5, a/1's code-5 start, newer than row 1; and
        // 7, a/2's row whose first event is code 3. Rows 8 (no trunk) and 9 (trunk 3, no
        // reference) have no such row, so nothing of theirs survives.
        QCOMPARE(kept, (QList<qint64>{3, 5, 7}));
        journal.refreshAll();
        QCOMPARE(journal.rowCount(), 0);

        // 16:40 after row 5's 10:00:00 is 1000 s with value 2048, as in koeffCases' base case, so
        // 1e-6; the kept rows themselves get no Koeff.
        addRow(20, a, 1, at("2008-03-01 10:16:40"), six("0,-1,-1,-1,-1,-1"), six("2048,0,0,0,0,0"));
        stats::Filter f;
        f.kraits = {a, b};
        const QVector<stats::Row> rows = report(f);
        // The three kept rows plus row 20.
        QCOMPARE(rows.size(), 4);
        for (const stats::Row &r : rows)
            QCOMPARE(r.koeff.value_or(0), r.id == 20 ? 1e-6 : 0.0);
    }

    // The shipped template filled past the row limit: title, period and crates, captions,
    // fields in the template's order with their types; on every sheet "Main" over its data,
    // the rows above the data frozen and the filter from the captions to its last row.
    void workbookReadBack()
    {
        const Demo d = demoJournal();
        stats::Filter f;
        f.kraits = {d.a, d.b};
        f.from = QDate(2008, 3, 1);
        f.to = QDate(2008, 3, 1);
        const QVector<stats::Row> rows = report(f);
        QCOMPARE(rows.size(), 17);   // 4 start rows, 12 error rows, 1 no-answer row
        statreport::Options o;
        o.templatePath = templateFile();
        o.outputPath = home() + "/out.xlsx";
        o.title = statreport::reportTitle(f.from, f.to);
        o.sheetRowLimit = 12;   // heading, period, crates, gap and captions take rows 1..5: 7 data rows a sheet
        qint64 lastDone = -1, lastTotal = -1;
        // Only the last progress call is checked, and it must report all rows done out of all
        // rows.
        o.progress = [&](qint64 done, qint64 total) {
            lastDone = done;
            lastTotal = total;
        };
        QSqlDatabase dbc = db();
        qint64 written = 0;
        // written receives the number of data rows placed in the workbook.
        QCOMPARE(statreport::writeReport(dbc, f, o, &written), QString());
        QCOMPARE(written, qint64(rows.size()));
        QCOMPARE(lastDone, qint64(rows.size()));
        QCOMPARE(lastTotal, qint64(rows.size()));

        const XlsxBook tpl(templateFile());
        const XlsxBook book(o.outputPath);
        QCOMPARE(book.error, QString());
        QCOMPARE(book.sheets.size(), 3);   // 7 + 7 + 3
        QCOMPARE(book.sheets.at(0).name, QString("Статистика"));
        QCOMPARE(book.sheets.at(1).name, QString("Статистика (2)"));
        // Each sheet has its own "Main". The first sheet's is the global name, and the others are
        // sheet-scoped and keyed "<sheet>!Main" by XlsxBook. They cover data rows 6..12 on full
        // sheets and 6..8 on the last sheet, which has 3 rows.
        QCOMPARE(book.names.value("Main"), QString("'Статистика'!$A$6:$Q$12"));
        QCOMPARE(book.names.value("Статистика (2)!Main"), QString("'Статистика (2)'!$A$6:$Q$12"));
        QCOMPARE(book.names.value("Статистика (3)!Main"), QString("'Статистика (3)'!$A$6:$Q$8"));
        // Each filter starts on caption row 5 and ends on that sheet's last data row.
        const QStringList filters{"A5:Q12", "A5:Q12", "A5:Q8"};

        // The template keeps its placeholders: the heading cell and one row of fields, with
        // the rows under the heading left empty for the period and the crates.
        const XlsxSheet &t = tpl.sheets.at(0);
        QCOMPARE(t.cell(0, 0)->text, QString("Title"));
        for (int c = 0; c < 17; ++c)
            QVERIFY(t.cell(5, c) && t.cell(5, c)->text.startsWith("Main."));
        // Template cells other than A1 must sit in row 5 or below (index 4 up), which leaves rows
        // 2..4 for the period, the crates and the gap.
        for (auto it = t.cells.cbegin(); it != t.cells.cend(); ++it)
            QVERIFY(it.key() == qMakePair(0, 0) || it.key().first >= 4);
        int next = 0;
        for (const XlsxSheet &s : book.sheets) {
            QCOMPARE(s.cell(0, 0)->text, QString("Статистика работы c 2008-03-01 по 2008-03-01"));
            QCOMPARE(s.text(1, 0), QString("Период: с 2008-03-01 по 2008-03-01"));
            QCOMPARE(s.text(2, 0), QString("Пункты связи (2): Пункт А (000001), Пункт Б (000002)"));
            QVERIFY(!s.cell(3, 0));
            QCOMPARE(s.pane.value("ySplit"), QString("5"));
            QCOMPARE(s.pane.value("topLeftCell"), QString("A6"));
            QCOMPARE(s.pane.value("state"), QString("frozen"));
            QVERIFY(!s.pane.contains("xSplit"));
            // The pointer difference gives s's index in book.sheets, which selects its expected
            // filter.
            QCOMPARE(s.autoFilter, filters.at(int(&s - book.sheets.data())));
            // Column widths are carried over from the template to every sheet.
            QCOMPARE(s.widths, t.widths);
            for (int c = 0; c < 17; ++c) {
                QVERIFY(t.cell(4, c));
                QCOMPARE(s.text(4, c), t.cell(4, c)->text);   // captions
            }
            // Data rows continue across sheets: next indexes the report rows, so sheet 2 starts
            // with the report's 8th row.
            for (int r = 5; r <= s.lastRow(); ++r) {
                const stats::Row &row = rows.at(next++);
                for (int c = 0; c < 17; ++c) {
                    // The placeholder text, minus its five-character "Main." prefix, names the row
                    // field.
                    const QString field = t.cell(5, c)->text.mid(5);
                    const QVariant want = row.field(field);
                    const XlsxCell *cell = s.cell(r, c);
                    const QString where = QString("%1 row %2 %3").arg(s.name).arg(r).arg(field);
                    // Dates are written as numbers in day units with a date format, and compared
                    // to within 1e-9 of a day.
                    if (field == "eventdate") {
                        QVERIFY2(cell && cell->type == "n", qPrintable(where));
                        QCOMPARE(cell->format, QString("yyyy-mm-dd hh:mm:ss"));
                        QVERIFY(qAbs(cell->number() - row.eventDate) < 1e-9);
                    } else if (field == "Koeff") {
                        QCOMPARE(bool(cell), bool(row.koeff));
                        if (cell) {
                            QCOMPARE(cell->format, QString("0E+00"));
                            QCOMPARE(cell->number(), *row.koeff);
                        }
                    } else if (want.isNull() || (want.typeId() == QMetaType::QString && want.toString().isEmpty())) {
                        // A null field or an empty string must leave no cell at all.
                        QVERIFY2(!cell, qPrintable(where));
                    } else if (want.typeId() == QMetaType::QString) {
                        QVERIFY2(cell && cell->type == "inlineStr", qPrintable(where));
                        QCOMPARE(cell->text, want.toString());
                    } else {
                        QVERIFY2(cell && cell->type == "n", qPrintable(where));
                        QCOMPARE(cell->number(), want.toDouble());
                    }
                }
            }
        }
        QCOMPARE(next, rows.size());
        // The writer's temporary ".part" file must be gone once the report is complete.
        QVERIFY(!QFile::exists(o.outputPath + ".part"));
        QCOMPARE(filesIn(home()).filter("out.xlsx").size(), 1);
    }

    // A template of the operator's own: its order, a fixed note, the heading elsewhere. The
    // period and the crates go under the heading; with no free rows there, the note, the
    // captions and the data move down rather than be covered.
    void templateOrder()
    {
        const Demo d = demoJournal();
        // Title in B1, a note in D2, captions in row 3 and placeholders in row 4, so rows 2 and 3
        // are not free under the heading.
        makeTemplate(templateFile(), {{"B1", "Title"},
                                      {"D2", "Примечание"},
                                      {"A3", "Кош"},
                                      {"B3", "Зав.№"},
                                      {"C3", "Дата"},
                                      {"A4", "Main.Koeff"},
                                      {"B4", "Main.SERNO"},
                                      {"C4", "Main.eventdate"}});
        statreport::Template tp;
        QCOMPARE(statreport::readTemplate(templateFile(), &tp), QString());
        // dataRow is the 0-based row of the placeholders in the template, row 4 here.
        QCOMPARE(tp.dataRow, 3);
        stats::Filter f;
        f.kraits = {d.b};
        statreport::Options o;
        o.templatePath = templateFile();
        o.outputPath = home() + "/own.xlsx";
        o.title = "Заголовок";
        QSqlDatabase dbc = db();
        // No period is set, so the heading speaks of the whole journal.
        QCOMPARE(statreport::writeReport(dbc, f, o), QString());
        const QVector<stats::Row> rows = report(f);
        const XlsxBook book(o.outputPath);
        QCOMPARE(book.sheets.size(), 1);
        const XlsxSheet &s = book.sheets.at(0);
        QCOMPARE(s.cell(0, 1)->text, QString("Заголовок"));
        QCOMPARE(s.text(1, 1), QString("Период: весь журнал"));
        QCOMPARE(s.text(2, 1), QString("Пункты связи (1): Пункт Б (000002)"));
        // The note has moved two rows down from D2 to D4, and the captions from row 3 to row 5,
        // making room for the period and the crates in B2 and B3.
        QCOMPARE(s.text(3, 3), QString("Примечание"));
        QCOMPARE(s.text(4, 0), QString("Кош"));
        QCOMPARE(s.text(4, 1), QString("Зав.№"));
        QCOMPARE(s.text(4, 2), QString("Дата"));
        // Data starts on row 6 (index 5), with one row per report row.
        QCOMPARE(s.lastRow(), 5 + rows.size() - 1);
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(s.cell(5 + i, 1)->text, QString("000002"));
            QVERIFY(qAbs(s.cell(5 + i, 2)->number() - rows.at(i).eventDate) < 1e-9);
            QCOMPARE(bool(s.cell(5 + i, 0)), bool(rows.at(i).koeff));
        }
        // Seven cells lie outside the data: title, period, crates, note and the three captions.
        // Each data row has three cells, minus one for every row without Koeff.
        QCOMPARE(s.cells.size(),
                 7 + 3 * rows.size()
                     - int(std::count_if(rows.cbegin(), rows.cend(), [](const stats::Row &r) { return !r.koeff; })));
        // The defined name and the filter follow the shifted rows: data from row 6, filter from
        // caption row 5.
        QCOMPARE(book.names.value("Main"), QString("'Отчет'!$A$6:$C$%1").arg(5 + rows.size()));
        QCOMPARE(s.pane.value("topLeftCell"), QString("A6"));
        QCOMPARE(s.autoFilter, QString("A5:C%1").arg(5 + rows.size()));
    }

    // Where the period and the crates go and what they say; the captions stay frozen
    // above the data and carry the filter, wherever the template puts them.
    void headingRows_data()
    {
        QTest::addColumn<QStringList>("layout");   // template cells "A1=Title"; empty: the shipped one
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("crates");        // demo crates by letter
        QTest::addColumn<QStringList>("heading");   // "A2=text" cells expected above the captions
        QTest::addColumn<int>("dataRow");           // 0-based row of the first data row
        QTest::addColumn<QString>("filterColumns");

        // Shipped template and empty filter: a bare title, the whole journal and zero crates.
        QTest::newRow("whole journal, no crate")
            << QStringList() << ""
            << ""
            << "" << QStringList{"A1=Статистика работы", "A2=Период: весь журнал", "A3=Пункты связи (0): не выбраны"}
            << 5 << "A:Q";
        // With only a start date, both the title and the period name it. Crate C is listed even
        // though it is unmarked, because it is in the filter.
        QTest::newRow("from a day on") << QStringList() << "2008-03-01"
                                       << ""
                                       << "c"
                                       << QStringList{"A1=Статистика работы c 2008-03-01", "A2=Период: с 2008-03-01",
                                                      "A3=Пункты связи (1): Пункт В (000003)"}
                                       << 5 << "A:Q";
        // Title in C1 with rows 2..5 free under it, so the lines go to C2 and C3 and nothing
        // moves; the F1 text stays. Crates asked for as "ba" are listed A, then B. The captions
        // stay on row 6, so data starts at 0-based row 6 and the filter spans columns A:B.
        QTest::newRow("up to a day, room under the heading")
            << QStringList{"C1=Title", "F1=Цех 3", "A6=Имя", "B6=Зав.№", "A7=Main.name", "B7=Main.serno"} << ""
            << "2008-03-01"
            << "ba"
            << QStringList{"C1=Статистика работы по 2008-03-01", "F1=Цех 3", "C2=Период: по 2008-03-01",
                           "C3=Пункты связи (2): Пункт А (000001), Пункт Б (000002)"}
            << 6 << "A:B";
        // With no Title cell, the two lines take rows 1 and 2 in column B. The captions and
        // placeholders move two rows down, so data starts at 0-based row 3.
        QTest::newRow("no heading cell: the lines go on top")
            << QStringList{"B1=Кош", "C1=Имя", "B2=Main.Koeff", "C2=Main.name"} << ""
            << ""
            << "a" << QStringList{"B1=Период: весь журнал", "B2=Пункты связи (1): Пункт А (000001)"} << 3 << "B:C";
    }
    void headingRows()
    {
        QFETCH(QStringList, layout);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, crates);
        QFETCH(QStringList, heading);
        QFETCH(int, dataRow);
        QFETCH(QString, filterColumns);
        const Demo d = demoJournal();
        // An empty layout keeps the shipped template copied by init.
        if (!layout.isEmpty()) {
            QList<QPair<QString, QString>> cells;
            for (const QString &c : layout)
                cells.append({c.section('=', 0, 0), c.section('=', 1)});
            makeTemplate(templateFile(), cells);
        }
        // The captions: the template's row over its placeholders.
        QStringList captions;
        {
            const XlsxBook tpl(templateFile());
            const XlsxSheet &t = tpl.sheets.at(0);
            int fieldRow = -1;
            // The placeholder row is found from its "Main." cells; the captions are the cells in
            // the row above it, in map order.
            for (auto it = t.cells.cbegin(); it != t.cells.cend(); ++it)
                if (it.value().text.startsWith("Main."))
                    fieldRow = it.key().first;
            for (auto it = t.cells.cbegin(); it != t.cells.cend(); ++it)
                if (it.key().first == fieldRow - 1)
                    captions << it.value().text;
            QVERIFY(!captions.isEmpty());
        }
        stats::Filter f;
        // Letters pick demo crates; any letter other than a or b means C.
        for (QChar c : crates)
            f.kraits << (c == 'a' ? d.a : c == 'b' ? d.b : d.c);
        if (!from.isEmpty())
            f.from = QDate::fromString(from, Qt::ISODate);
        if (!to.isEmpty())
            f.to = QDate::fromString(to, Qt::ISODate);
        statreport::Options o;
        o.templatePath = templateFile();
        o.outputPath = home() + "/heading.xlsx";
        o.title = statreport::reportTitle(f.from, f.to);
        QSqlDatabase dbc = db();
        qint64 written = -1;
        QCOMPARE(statreport::writeReport(dbc, f, o, &written), QString());
        // written must equal the report's row count for the same filter.
        QCOMPARE(written, qint64(report(f).size()));
        const XlsxBook book(o.outputPath);
        QCOMPARE(book.error, QString());
        const XlsxSheet &s = book.sheets.at(0);
        // Above the data: exactly the heading cells, then the template's captions.
        QStringList above, captionRow;
        // Cells are keyed by 0-based (row, column) in ascending order, so "above" lists them row
        // by row. Each is rewritten in "B2=text" form to compare with the data table.
        for (auto it = s.cells.cbegin(); it != s.cells.cend(); ++it) {
            if (it.key().first < dataRow - 1)
                above << QString("%1%2=%3")
                             .arg(QChar('A' + it.key().second))
                             .arg(it.key().first + 1)
                             .arg(it.value().text);
            else if (it.key().first == dataRow - 1)
                captionRow << it.value().text;
        }
        QCOMPARE(above, heading);
        QCOMPARE(captionRow, captions);
        QCOMPARE(s.pane.value("ySplit"), QString::number(dataRow));
        QCOMPARE(s.pane.value("topLeftCell"), QString("A%1").arg(dataRow + 1));
        QCOMPARE(s.pane.value("state"), QString("frozen"));
        // The filter's last row is 1-based: the caption row, numbered dataRow, plus the data rows,
        // at least one, so an empty report still filters one row. For the shipped template with 17
        // rows: dataRow 5, last 22, giving "A5:Q22".
        const int last = dataRow + qMax<int>(int(written), 1);
        QCOMPARE(s.autoFilter,
                 QString("%1%2:%3%4").arg(filterColumns.at(0)).arg(dataRow).arg(filterColumns.at(2)).arg(last));
        if (written > 0)   // the first data row directly under the captions
            QCOMPARE(s.cells.lowerBound({dataRow, 0}).key().first, dataRow);
        // lastRow is 0-based: the last data row, or the caption row when nothing was written.
        QCOMPARE(s.lastRow(), written > 0 ? last - 1 : dataRow - 1);
    }

    // A report of many batches: the rows reach the workbook whole and in the query's order
    // while reading and writing overlap; a row that cannot be written long after the
    // first ones stops the report with its reason and leaves no file.
    void manyRowsInOrder()
    {
        const int net = addNet("Сеть");
        const int a = addKrait(net, "000001", "Пункт А", true);
        const int b = addKrait(net, "000002", "Пункт Б", true);
        const double base = at("2008-03-01 00:00:00");
        const int count = 30000;
        QVERIFY(db().transaction());
        // syncvalue equals the id, so the cell values later prove the order; the trunks cycle
        // through 1..5.
        for (int id = 1; id <= count; ++id)   // crate Б only in the last rows
            addRow(id, id > count - 5 ? b : a, id % 5 + 1, base + id / 86400.0, six("0,1,-1,2,0,0"),
                   six(QString("%1,0,0,0,0,0").arg(id)));
        QVERIFY(db().commit());
        // Title, captions and placeholders sit on rows 1..3 with no free rows under the title, so
        // everything below moves down two rows and data begins at 0-based row 4.
        makeTemplate(templateFile(), {{"A1", "Title"},
                                      {"A2", "Кош"},
                                      {"B2", "Знач"},
                                      {"C2", "Имя"},
                                      {"A3", "Main.krait"},
                                      {"B3", "Main.syncvalue"},
                                      {"C3", "Main.name"}});
        stats::Filter f;
        f.kraits = {a, b};
        statreport::Options o;
        o.templatePath = templateFile();
        o.outputPath = home() + "/many.xlsx";
        qint64 lastDone = -1;
        // Progress must never go backwards while batches are read and written.
        o.progress = [&](qint64 done, qint64) {
            QVERIFY(done >= lastDone);
            lastDone = done;
        };
        // A process-wide counter; only its growth during this report is checked.
        const int deflatedBefore = statreport::fastDeflateMembers();
        QSqlDatabase dbc = db();
        qint64 written = 0;
        QCOMPARE(statreport::writeReport(dbc, f, o, &written), QString());
        QCOMPARE(written, qint64(count));
        QCOMPARE(lastDone, qint64(count));
        // Every member of the workbook went through the fast deflate level.
        QVERIFY(statreport::fastDeflateMembers() > deflatedBefore);
        const XlsxBook book(o.outputPath);
        QCOMPARE(book.error, QString());
        const XlsxSheet &s = book.sheets.at(0);
        QCOMPARE(s.lastRow(), 4 + count - 1);
        for (int i = 0; i < count; ++i) {
            // Value i+1 in row 4+i shows that every row arrived once and in id order.
            QCOMPARE(s.cell(4 + i, 1)->number(), double(i + 1));
            QCOMPARE(s.cell(4 + i, 2)->text, QString(i >= count - 5 ? "Пункт Б" : "Пункт А"));
        }

        // A failure late in the report, from a name too long for a cell: a server keeps
        // no text longer than its field, so there it cannot be provoked.
        if (testkit::onServer())
            return;
        QFile::remove(o.outputPath);
        lastDone = -1;
        // 40000 characters exceed the 32767-character limit of an xlsx cell. Only crate Б's rows,
        // the last five of 30000, carry the name, so the failure comes at the very end.
        sql("update kraits set name=? where krait=?", {QString(40000, QChar(0x0416)), b});
        const QString late = statreport::writeReport(dbc, f, o, &written);
        QVERIFY2(!late.isEmpty(), "a 40000-character text cannot go into a cell");
        // After a failure, written reads 0 rather than the number of rows already sent.
        QCOMPARE(written, qint64(0));
        QVERIFY(lastDone > 8192);   // the failure came after several batches had been written
        // The partly written workbook is gone, and the filter on "many" also covers any temporary
        // file beside it.
        QVERIFY(!QFile::exists(o.outputPath));
        QCOMPARE(filesIn(home()).filter("many").size(), 0);
    }

    // Every failure gives the message and leaves nothing in "Reports".
    void windowFailures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing template") << "missing"
                                          << "Не найден шаблон отчета";
        QTest::newRow("unknown placeholder") << "unknown"
                                             << "Неизвестное поле шаблона: Main.bogus";
        QTest::newRow("not a workbook") << "garbage"
                                        << "не читается";
        QTest::newRow("placeholders in two rows") << "tworows"
                                                  << "в одной строке";
        QTest::newRow("reports folder unusable") << "reports"
                                                 << "Нет папки";
    }
    void windowFailures()
    {
        QFETCH(QString, setup);
        QFETCH(QString, reason);
        // The demo journal is there so that only the template or the folder can fail.
        demoJournal();
        if (setup == "missing") {
            QVERIFY(QFile::remove(templateFile()));
            // Nor where the programs keep theirs.
            qputenv("VELTRAS_TEMPLATES", QFile::encodeName(home() + "/no-such-folder"));
        } else if (setup == "unknown") {
            // Main.bogus is not a known field.
            makeTemplate(templateFile(), {{"A1", "Title"}, {"A3", "Main.name"}, {"B3", "Main.bogus"}});
        } else if (setup == "tworows") {
            // The placeholders are split over rows 3 and 4.
            makeTemplate(templateFile(), {{"A3", "Main.name"}, {"B4", "Main.serno"}});
        } else if (setup == "garbage") {
            QFile t(templateFile());
            QVERIFY(t.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // 4000 bytes that are not a zip archive.
            t.write(QByteArray(4000, 'x'));
        } else if (setup == "reports") {
            // A file named Reports keeps the window from making the folder; checkNoReportFiles is
            // skipped for this case, since reports() is then no folder.
            QFile file(reports());   // a file where the folder should be
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        TfStatPreferences w(m_dm.get());
        w.show();
        // Button3Click writes the report. Every failure must come back as exactly one error box
        // whose text starts with the fixed lead and contains the reason.
        w.Button3Click();
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes.at(0).caption, QString("Ошибка"));
        QCOMPARE(m_boxes.at(0).icon, msg::Icon::Error);
        QVERIFY2(m_boxes.at(0).text.startsWith("Не удалось создать отчет.\r\n\r\n"), qPrintable(m_boxes.at(0).text));
        QVERIFY2(m_boxes.at(0).text.contains(reason), qPrintable(m_boxes.at(0).text));
        // After a failure nothing is opened and lastReport stays empty.
        QVERIFY(m_opened.isEmpty());
        QVERIFY(w.lastReport().isEmpty());
        if (setup != "reports")
            checkNoReportFiles(reports());
        // The button is enabled again after the failure.
        QCOMPARE(w.Button3->isEnabled(), true);
    }

    // A program folder without "Templates" takes the template built with the programs;
    // its own copy, changed by the operator, comes first.
    void templateOfTheProgramsWhenTheFolderHasNone()
    {
        const QString built = qEnvironmentVariable("VELTRAS_BINARY_DIR") + "/bin/Templates";
        qputenv("VELTRAS_TEMPLATES", QFile::encodeName(built));
        // With VELTRAS_TEMPLATES naming the build's folder, the copy in the home's Templates still
        // takes precedence.
        QCOMPARE(statreport::templatePath(), templateFile());
        QVERIFY(QFile::remove(templateFile()));
        // QFileInfo comparison treats differently written paths to the same file as equal.
        QCOMPARE(QFileInfo(statreport::templatePath()), QFileInfo(built + "/Statistic-.xlsx"));
        // velctl in such a folder finds the template beside itself.
        qunsetenv("VELTRAS_TEMPLATES");
        demoJournal();
        const QString out = home() + "/cli.xlsx";
        QProcess p;
        // velctl runs as a separate process on the same home, with --from only and therefore every
        // marked crate.
        p.start(qEnvironmentVariable("VELTRAS_BINARY_DIR") + "/bin/velctl",
                {"--home", home(), "report", "--from", "2008-03-01", "-o", out});
        // Waits at most 60 s; if the exit status is not 0, stderr is shown.
        QVERIFY(p.waitForFinished(60000));
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(p.exitCode() == 0, err.constData());
        QVERIFY(QFileInfo(out).size() > 0);
    }

    // Failures while writing: an unwritable folder, a row that cannot be written after
    // earlier rows went out, no room under the captions.
    void writeFailures()
    {
        const Demo d = demoJournal();
        QSqlDatabase dbc = db();
        stats::Filter f;
        f.kraits = {d.a, d.b};
        statreport::Options o;
        o.templatePath = templateFile();
        QDir().mkpath(reports());

        o.outputPath = "/proc/statistics.xlsx";   // no one may create files there
        QVERIFY(statreport::writeReport(dbc, f, o).contains("Нельзя записать в папку"));

        o.outputPath = reports() + "/late.xlsx";
        // A name too long for a cell (SQLite only: a server keeps no text longer than its
        // field).
        if (!testkit::onServer()) {
            // The name goes beyond what a cell can hold; the report must fail with a reason and
            // leave Reports empty.
            sql("update kraits set name=? where krait=?", {QString(40000, QChar(0x0416)), d.b});
            const QString late = statreport::writeReport(dbc, f, o);
            QVERIFY2(!late.isEmpty(), "a 40000-character text cannot go into a cell");
            checkNoReportFiles(reports());
        }

        // Restores a short name so that only the row limit can fail next.
        sql("update kraits set name='Б' where krait=?", {d.b});
        // The shipped template's heading and caption rows take five rows, so a limit of 3 leaves
        // no row for data.
        o.sheetRowLimit = 3;
        QVERIFY(statreport::writeReport(dbc, f, o).contains("не остается строк"));
        checkNoReportFiles(reports());
    }

    // The window: networks, marks, period; the report it writes equals velctl's.
    void windowAndCommandLine()
    {
        const Demo d = demoJournal();
        TfStatPreferences w(m_dm.get());
        w.show();
        // Both grids are backed by QStandardItemModel.
        auto *nets = qobject_cast<QStandardItemModel *>(w.RxDBGrid1->model());
        auto *crates = qobject_cast<QStandardItemModel *>(w.RxDBGrid2->model());
        QCOMPARE(nets->rowCount(), 2);
        // The nets are sorted by name, so "Сеть Север" comes first and its only crate, C, fills
        // the crate grid.
        QCOMPARE(nets->item(0)->text(), QString("Сеть Север"));   // by name
        QCOMPARE(crates->rowCount(), 1);
        QCOMPARE(crates->item(0, 1)->text(), QString("000003"));
        // Choosing the other net reloads the crate grid with A and B.
        w.RxDBGrid1->setCurrentIndex(nets->index(1, 0));
        QCOMPARE(crates->rowCount(), 2);
        QCOMPARE(crates->item(0, 0)->text(), QString("Пункт Б"));
        QCOMPARE(crates->item(0, 2)->checkState(), Qt::Checked);
        // Column 2, "Вывод", shows the selected mark as a check box.
        QCOMPARE(crates->headerData(2, Qt::Horizontal).toString(), QString("Вывод"));

        // A check cell writes the mark at once; the buttons mark every network.
        crates->item(0, 2)->setCheckState(Qt::Unchecked);
        // The database already holds the cleared mark, without any save step.
        QCOMPARE(m_dm->scalar("select selected from kraits where krait=?", {d.b}), 0);
        // Button1 marks all three crates across both nets, including C on the net not shown, and
        // Button2 clears them all; the visible check boxes follow.
        w.Button1Click();
        QCOMPARE(m_dm->scalar("select count(*) from kraits where selected<>0"), 3);
        QCOMPARE(crates->item(0, 2)->checkState(), Qt::Checked);
        w.Button2Click();
        QCOMPARE(m_dm->scalar("select count(*) from kraits where selected<>0"), 0);
        QCOMPARE(crates->item(1, 2)->checkState(), Qt::Unchecked);
        // Marks A and B again so that the window and velctl report the same crates.
        sql("update kraits set selected=1 where krait in (?,?)", {d.a, d.b});

        // The date field stays disabled until its check box is set.
        QVERIFY(!w.DateEdit1->isEnabled());
        w.CheckBox1->click();
        QVERIFY(w.DateEdit1->isEnabled());
        w.CheckBox2->click();
        w.DateEdit1->setDate(QDate(2008, 3, 1));
        w.DateEdit2->setDate(QDate(2008, 3, 1));
        w.Button3Click();
        QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.value(0).text));
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened.at(0), w.lastReport());
        QVERIFY(QFileInfo(w.lastReport()).absolutePath() == QFileInfo(reports()).absoluteFilePath());
        QVERIFY(QFileInfo(w.lastReport()).fileName().startsWith("Statistic-"));
        // The progress bar is back at 0 once the report is done.
        QCOMPARE(w.ProgressBar1->value(), 0);
        const XlsxBook fromWindow(w.lastReport());
        QCOMPARE(fromWindow.error, QString());
        QCOMPARE(fromWindow.sheets.at(0).cell(0, 0)->text, QString("Статистика работы c 2008-03-01 по 2008-03-01"));
        // Five heading rows plus the demo's 17 rows on 2008-03-01 put the last row at index 21.
        QCOMPARE(fromWindow.sheets.at(0).lastRow(), 5 + 17 - 1);

        // No application to open it: the message names the file.
        m_openerWorks = false;
        w.Button3Click();
        // m_boxes was empty before, so this is the one box about the file that could not be
        // opened.
        QCOMPARE(m_boxes.size(), 1);
        QVERIFY(m_boxes.at(0).text.contains(QDir::toNativeSeparators(w.lastReport())));
        w.hide();
        // Hiding the window saves its settings to Shell.ini in the home folder under
        // [StatPreferences].
        QFile ini(home() + "/Shell.ini");
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QVERIFY(ini.readAll().contains("[StatPreferences]"));

        // velctl: the marked crates by default, or crates named by serial number.
        const QString velctl = qEnvironmentVariable("VELTRAS_BINARY_DIR") + "/bin/velctl";
        // The first run relies on the marks set above; the second names A and B by serial number
        // and includes the "--from=" form. Each workbook must match the window's one cell by cell,
        // in text and in format.
        const QList<QStringList> runs{{"--from", "2008-03-01", "--to", "2008-03-01"},
                                      {"--from=2008-03-01", "--to", "2008-03-01", "--crates", "000001,000002"}};
        for (const QStringList &extra : runs) {
            const QString out = home() + "/cli.xlsx";
            QProcess p;
            p.start(velctl, QStringList{"--home", home(), "report"} + extra + QStringList{"-o", out});
            QVERIFY(p.waitForFinished(60000));
            const QByteArray err = p.readAllStandardError();
            QVERIFY2(p.exitCode() == 0, err.constData());
            // velctl reports the row count on stderr.
            QVERIFY2(err.contains("17 rows written"), err.constData());
            const XlsxBook cli(out);
            QCOMPARE(cli.sheets.size(), fromWindow.sheets.size());
            QCOMPARE(cli.names, fromWindow.names);
            const auto &a = cli.sheets.at(0).cells, &b = fromWindow.sheets.at(0).cells;
            QCOMPARE(a.keys(), b.keys());
            for (auto it = a.cbegin(); it != a.cend(); ++it) {
                QCOMPARE(it.value().text, b.value(it.key()).text);
                QCOMPARE(it.value().format, b.value(it.key()).format);
            }
        }

        // Bad input to velctl: a message and no file; 2 for wrong arguments, 1 for a
        // crate that is not there.
        const QString bad = home() + "/bad.xlsx";
        // Exit status 2 is for arguments it cannot use: a date not in ISO form, an empty or
        // trailing-comma crate list, an end before the start, or no -o. Status 1 is for a serial
        // number with no crate.
        const QList<QPair<QStringList, int>> refused{{{"--from", "01.03.2008", "-o", bad}, 2},
                                                     {{"--crates", "999999", "-o", bad}, 1},
                                                     {{"--crates", ",", "-o", bad}, 2},
                                                     {{"--crates", "100001,", "-o", bad}, 2},
                                                     {{"--from", "2008-03-05", "--to", "2008-03-04", "-o", bad}, 2},
                                                     {{"--from", "2008-03-01"}, 2}};
        for (const auto &[args, status] : refused) {
            QProcess p;
            p.start(velctl, QStringList{"--home", home(), "report"} + args);
            QVERIFY(p.waitForFinished(60000));
            QVERIFY2(p.exitCode() == status, qPrintable(args.join(' ') + " -> " + QString::number(p.exitCode())));
            QVERIFY(!p.readAllStandardError().isEmpty());
            // No file may appear for any refused run.
            QVERIFY(!QFile::exists(home() + "/bad.xlsx"));
        }
    }
};

// QTEST_MAIN builds the application object and runs the private slots in declaration order, with
// init and cleanup around each.
QTEST_MAIN(TstStatistics)
#include "tst_statistics.moc"
