// velctl journal [--from WHEN] [--to WHEN] [--crates SERIAL,...] [--json|--csv]: the
// monitoring journal in the order it was written, for log shipping.
#include "velctl/command.h"
#include "velctl/monitortext.h"

#include "database/database.h"
#include "database/statistics.h"

#include <QJsonDocument>
#include <QSqlDatabase>

namespace {

enum class Format { Text, Json, Csv };

// Quotes a field only when it holds a comma, a quote, CR or LF, doubling any inner quotes. For
// example, a"b,c becomes "a""b,c", while abc is returned unchanged.
QString csvField(const QString &v)
{
    if (!v.contains(QLatin1Char(',')) && !v.contains(QLatin1Char('"')) && !v.contains(QLatin1Char('\n'))
        && !v.contains(QLatin1Char('\r')))
        return v;
    QString q = v;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Five fixed columns come first, then three per name from counterNames. A counter c gives the
// columns c_event, c_name and c_value. Lines end in CR LF.
QString csvHeader()
{
    QStringList h{QStringLiteral("id"), QStringLiteral("time"), QStringLiteral("serial"), QStringLiteral("crate"),
                  QStringLiteral("trunk")};
    for (const char *c : vdb::counterNames())
        h << QLatin1String(c) + QStringLiteral("_event") << QLatin1String(c) + QStringLiteral("_name")
          << QLatin1String(c) + QStringLiteral("_value");
    return h.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

// The trunk field is empty when the entry has none. Of the six counter slots, a negative event
// code leaves all three fields empty. Otherwise the code, its name and the value are written, and
// a code missing from names gives an empty name.
QString csvRow(const vdb::JournalEntry &e, const QHash<int, QString> &names)
{
    QStringList f{QString::number(e.id), velctl::isoTime(e.when), csvField(e.serno), csvField(e.name),
                  e.trunk ? QString::number(*e.trunk) : QString()};
    for (int c = 0; c < 6; ++c) {
        const bool has = e.events[c] >= 0;
        f << (has ? QString::number(e.events[c]) : QString()) << (has ? csvField(names.value(e.events[c])) : QString())
          << (has ? QString::number(e.values[c]) : QString());
    }
    return f.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

int runJournal(const QStringList &argsIn, velctl::Io &io)
{
    // The arguments are copied so that takeOption and removeAll can strip what they recognise;
    // whatever is left over is an error.
    QStringList args = argsIn;
    QString from, to, crates;
    if (!velctl::takeOption(args, QStringLiteral("--from"), &from)
        || !velctl::takeOption(args, QStringLiteral("--to"), &to)
        || !velctl::takeOption(args, QStringLiteral("--crates"), &crates)) {
        io.err << "velctl journal: an option is missing its value\n";
        return velctl::ExitUsage;
    }
    const bool json = args.removeAll(QStringLiteral("--json")) > 0;
    const bool csv = args.removeAll(QStringLiteral("--csv")) > 0;
    if (!args.isEmpty()) {
        io.err << "velctl journal: unexpected argument: " << args.constFirst() << "\n";
        return velctl::ExitUsage;
    }
    if (json && csv) {
        io.err << "velctl journal: choose one of --json and --csv\n";
        return velctl::ExitUsage;
    }
    const Format format = json ? Format::Json : csv ? Format::Csv : Format::Text;
    vdb::JournalFilter filter;
    // Walks the two bounds. A null text means the option was absent, and that bound stays unset.
    // endOfDay is true only for --to, so there a date alone stretches to the end of that day.
    for (auto [text, endOfDay, slot] : {std::tuple{&from, false, &filter.from}, std::tuple{&to, true, &filter.to}}) {
        if (text->isNull())
            continue;
        const QDateTime at = velctl::parseWhen(*text, endOfDay);
        if (!at.isValid()) {
            io.err << "velctl journal: times are written YYYY-MM-DD or YYYY-MM-DDThh:mm[:ss], not \"" << *text
                   << "\"\n";
            return velctl::ExitUsage;
        }
        *slot = at;
    }
    // Both bounds are inclusive, so equal bounds are allowed; only a start after the end is
    // refused.
    if (filter.from && filter.to && *filter.from > *filter.to) {
        io.err << "velctl journal: the period starts after it ends (" << from << " > " << to << ")\n";
        return velctl::ExitUsage;
    }
    QStringList serials;
    // The list is split only when --crates was given. An empty field such as "A,,B" is a usage
    // error.
    if (!crates.isNull() && !velctl::splitSerials(crates, &serials)) {
        io.err << "velctl journal: --crates lists serial numbers separated by commas, none of them empty\n";
        return velctl::ExitUsage;
    }
    // The database is opened only after every argument has been checked, so usage errors never
    // touch it.
    const QString dbError = velctl::openProgramDatabase();
    if (!dbError.isEmpty()) {
        io.err << "velctl journal: " << dbError << "\n";
        return velctl::ExitFailed;
    }
    int status = velctl::ExitDone;
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("velctl"));
        QHash<int, QString> names;
        // The event names are read once here and serve every row, in every format.
        QString err = vdb::readEventNames(db, &names);
        if (err.isEmpty() && !serials.isEmpty()) {
            QStringList unknown;
            // Any unknown serial fails the whole command before anything is written, including the
            // CSV header.
            filter.kraits = stats::kraitsOfSerials(db, serials, &unknown, &err);
            if (err.isEmpty() && !unknown.isEmpty())
                err = QStringLiteral("no crate with serial number ") + unknown.join(QLatin1Char(','));
        }
        bool written = true;
        // The CSV header is written even when no row matches, so the output always has at least
        // that line.
        if (err.isEmpty() && format == Format::Csv)
            written = velctl::writeText(io, csvHeader());
        if (err.isEmpty() && written)
            err = vdb::readJournal(db, filter, [&](const vdb::JournalEntry &e) {
                QString line;
                switch (format) {
                case Format::Json:
                    // JSON output is one compact object per line, which keeps each journal row on
                    // a line of its own.
                    line = QString::fromUtf8(QJsonDocument(velctl::entryJson(e, names)).toJson(QJsonDocument::Compact))
                           + QLatin1Char('\n');
                    break;
                case Format::Csv:
                    line = csvRow(e, names);
                    break;
                case Format::Text:
                    // A text line reads as the time, the serial, the quoted crate name, "trunk N:
                    // " when the entry has a trunk, and then the description.
                    line = QStringLiteral("%1 %2 \"%3\" %4%5\n")
                               .arg(velctl::plainTime(e.when), e.serno, e.name,
                                    e.trunk ? QStringLiteral("trunk %1: ").arg(*e.trunk) : QString(),
                                    velctl::describeEntry(e, names));
                    break;
                }
                written = velctl::writeText(io, line);
                return written;
            });
        // A database error takes precedence; the write failure is reported only when reading
        // itself succeeded.
        if (err.isEmpty() && !written)
            err = QStringLiteral("cannot write to standard output");
        if (!err.isEmpty()) {
            io.err << "velctl journal: " << err << "\n";
            status = velctl::ExitFailed;
        }
    }
    // The connection is closed after the block, once the QSqlDatabase handle has gone, and on the
    // error paths as well.
    vdb::closeDatabase(QStringLiteral("velctl"));
    return status;
}

}   // namespace

VELCTL_COMMAND(velctl::Command{
    {QStringLiteral("journal")},
    QStringLiteral("[--from WHEN] [--to WHEN] [--crates SERIAL,...] [--json|--csv]"),
    QStringLiteral("the monitoring journal in the order it was written, for log shipping"),
    runJournal,
    QStringLiteral(
        "WHEN is YYYY-MM-DD (--to: to the end of that day) or YYYY-MM-DDThh:mm[:ss], local time;\n"
        "both ends are included. Without --crates every crate's rows.\n"
        "--json  one JSON object a line: {\"id\", \"time\", \"serial\", \"crate\", \"trunk\",\n"
        "        \"events\": {\"sync\": {\"code\", \"name\", \"value\"}, ...}} (counters with an event only)\n"
        "--csv   a header line, then one row a journal row (RFC 4180)\n"
        "\"id\" grows with every row written: a shipper keeps the last one it sent.")})
