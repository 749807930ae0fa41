#pragma once
#include <QDate>
#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <array>
#include <functional>
#include <optional>

// The statistics report of the monitoring journal: the crates marked for output, the
// report rows with their reference row, and the error coefficient Koeff.
namespace stats {

// ---------------------------------------------------------------- Koeff (pure)

// Journal codes that count as errors (their values are summed) and that start a
// counting interval (reference rows).
bool isErrorCode(int event);       // 0, 1, 4
bool isReferenceCode(int event);   // 3, 5

// Whole seconds from `from` to `to` (journal day numbers): the difference of the times
// of day in milliseconds divided by 1000 with truncation, plus the difference of the
// days times 86400; 0 when `to` is earlier than `from`.
qint64 durationSeconds(double from, double to);

// A positive value rounded to one significant digit (1.26e-6 -> 1e-6).
double roundToOneDigit(double v);

// Koeff of a journal row: the sum of the values whose code is 0, 1 or 4 divided by
// (seconds since the reference * 2048000), rounded to one significant digit. Empty when
// there is no reference, the duration is not positive or the coefficient is 0.
std::optional<double> koeff(const std::array<int, 6> &events, const std::array<qint64, 6> &values, double eventDate,
                            std::optional<double> referenceDate);

// The reference rows of a journal in one ordered pass: fed the rows carrying code 3 or
// 5 in ascending id order (per crate and trunk), it answers for any row the latest
// eventdate of such a row of its crate and trunk with a smaller id. Memory grows with
// the reference rows only (starts and resets), not with the journal.
class ReferenceIndex
{
public:
    // Rows must come in ascending id within each crate and trunk.
    void add(int krait, int trakt, qint64 id, double eventDate);
    std::optional<double> referenceOf(int krait, std::optional<int> trakt, qint64 id) const;
    qsizetype size() const { return m_count; }

private:
    struct Entry
    {
        qint64 id;
        double latest;   // latest eventdate of the partition's rows up to this id
    };
    QHash<quint64, QVector<Entry>> m_parts;
    qsizetype m_count = 0;
};

// ---------------------------------------------------------------- report rows

// Field names of a report row, in dataset order.
const QStringList &fieldNames();
// Index of a field in fieldNames() (case-insensitive), -1 when unknown.
int fieldIndex(const QString &name);

struct Row
{
    qint64 id = 0;
    int krait = 0;
    double eventDate = 0;   // day number
    QString name, serno;
    std::optional<int> trakt;      // none for the no-answer rows of a crate
    std::array<int, 6> events{};   // NULL read as -1
    std::array<qint64, 6> values{};
    std::array<QString, 6> eventNames;   // sename .. crcrename
    std::optional<double> reference;     // eventdate of the reference row
    std::optional<double> koeff;

    // A field by its name (case-insensitive, see fieldNames()); invalid when unknown.
    // eventdate comes as a QDateTime, Koeff as a double or NULL.
    QVariant field(const QString &fieldName) const { return field(fieldIndex(fieldName)); }
    QVariant field(int index) const;
};

struct Filter
{
    QVector<int> kraits;         // crates of the report (none: no rows)
    std::optional<QDate> from;   // first day, inclusive
    std::optional<QDate> to;     // last day, inclusive
};

// Runs the report query: rows ordered by eventdate, crate name and trunk, each with its
// reference (ReferenceIndex over the crates' reference rows) and Koeff. `total` (when
// given) receives the number of rows before the first row arrives; `each` returning
// false stops the reading. Returns the error text, empty on success.
QString readReport(QSqlDatabase &db, const Filter &filter, const std::function<bool(const Row &)> &each,
                   qint64 *total = nullptr);

// The reference of one row as its own query (the latest eventdate of an earlier row of
// the same crate and trunk carrying code 3 or 5); for checks against readReport.
std::optional<double> referenceOf(QSqlDatabase &db, int krait, std::optional<int> trakt, qint64 id,
                                  QString *error = nullptr);

// ---------------------------------------------------------------- crates and marks

struct NetItem
{
    int net = 0;
    QString name;
};
struct KraitItem
{
    int krait = 0;
    QString name, serno;
    bool selected = false;
};

QVector<NetItem> nets(QSqlDatabase &db, QString *error = nullptr);                     // by name
QVector<KraitItem> kraitsOfNet(QSqlDatabase &db, int net, QString *error = nullptr);   // by key
QString setSelected(QSqlDatabase &db, int krait, bool selected);
QString setAllSelected(QSqlDatabase &db, bool selected);   // every crate of every network
QVector<int> selectedKraits(QSqlDatabase &db, QString *error = nullptr);
// Keys of the crates with these serial numbers; *unknown receives the serial numbers
// that name no crate.
QVector<int> kraitsOfSerials(QSqlDatabase &db, const QStringList &serials, QStringList *unknown,
                             QString *error = nullptr);
// The crates with these keys, ordered by name and serial number; keys of no crate are left out.
QVector<KraitItem> kraitsOfKeys(QSqlDatabase &db, const QVector<int> &keys, QString *error = nullptr);

}   // namespace stats
