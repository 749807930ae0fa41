// velctl report: the statistics workbook without a display, for scheduled runs.
#include "velctl/command.h"

#include "database/statistics.h"
#include "monitoring/statreport.h"

#include <QSqlDatabase>

namespace {

// Accepts only yyyy-MM-dd. out is left untouched on failure, so a bad date leaves the bound unset
// and the caller reports it.
bool parseDay(const QString &text, std::optional<QDate> *out)
{
    const QDate d = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid())
        return false;
    *out = d;
    return true;
}

int runReport(const QStringList &arguments, velctl::Io &io)
{
    QStringList args = arguments;
    QString from, to, crates, output;
    if (!velctl::takeOption(args, QStringLiteral("--from"), &from)
        || !velctl::takeOption(args, QStringLiteral("--to"), &to)
        || !velctl::takeOption(args, QStringLiteral("--crates"), &crates)
        || !velctl::takeOption(args, QStringLiteral("-o"), &output)) {
        io.err << "velctl report: an option is missing its value\n";
        return velctl::ExitUsage;
    }
    if (!args.isEmpty()) {
        io.err << "velctl report: unexpected argument: " << args.constFirst() << "\n";
        return velctl::ExitUsage;
    }
    // -o is required, and "-o=" with an empty value is refused the same way.
    if (output.isEmpty()) {
        io.err << "velctl report: the output file is required (-o FILE.xlsx)\n";
        return velctl::ExitUsage;
    }
    stats::Filter filter;
    // An empty --from or --to counts as absent here, since the test is isEmpty, so only non-empty
    // text is parsed.
    if ((!from.isEmpty() && !parseDay(from, &filter.from)) || (!to.isEmpty() && !parseDay(to, &filter.to))) {
        io.err << "velctl report: dates are written YYYY-MM-DD\n";
        return velctl::ExitUsage;
    }
    // Whole days are compared, so a single day given as both --from and --to is allowed.
    if (filter.from && filter.to && *filter.from > *filter.to) {
        io.err << "velctl report: the period starts after it ends (" << from << " > " << to << ")\n";
        return velctl::ExitUsage;
    }
    QStringList serials;
    if (!crates.isNull() && !velctl::splitSerials(crates, &serials)) {
        io.err << "velctl report: --crates lists serial numbers separated by commas, none of them empty\n";
        return velctl::ExitUsage;
    }
    const QString dbError = velctl::openProgramDatabase();
    if (!dbError.isEmpty()) {
        io.err << "velctl report: " << dbError << "\n";
        return 1;
    }
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("velctl"));
    QString err;
    // Without --crates the report covers the crates selectedKraits returns, that is, the ones
    // marked "Вывод".
    if (serials.isEmpty()) {
        filter.kraits = stats::selectedKraits(db, &err);   // the crates marked "Вывод"
    } else {
        QStringList unknown;
        filter.kraits = stats::kraitsOfSerials(db, serials, &unknown, &err);
        // Any unknown serial fails the command before a workbook is started.
        if (err.isEmpty() && !unknown.isEmpty()) {
            io.err << "velctl report: no crate with serial number " << unknown.join(QLatin1Char(',')) << "\n";
            return 1;
        }
    }
    if (err.isEmpty()) {
        statreport::Options o;
        o.templatePath = statreport::templatePath();
        o.outputPath = output;
        o.title = statreport::reportTitle(filter.from, filter.to);
        // -1 means nothing has been printed yet. The callback prints only when the integer percent
        // changes: 250 of 1000 rows gives 25%, and a total of 0 gives 100%. Each update starts
        // with "\r" to overwrite the same terminal line.
        int lastPercent = -1;
        o.progress = [&io, &lastPercent](qint64 done, qint64 total) {
            const int percent = total > 0 ? int(done * 100 / total) : 100;
            if (percent != lastPercent) {
                lastPercent = percent;
                io.err << "\r" << done << " / " << total << " rows (" << percent << "%)";
                io.err.flush();
            }
        };
        qint64 rows = 0;
        err = statreport::writeReport(db, filter, o, &rows);
        // The progress line is ended only when one was printed, so the following messages start on
        // a line of their own.
        if (lastPercent >= 0)
            io.err << "\n";
        if (err.isEmpty()) {
            // The success message goes to standard error as well, so standard output stays empty.
            io.err << "velctl report: " << rows << " rows written to " << output << "\n";
            return 0;
        }
    }
    // Errors from choosing the crates and from writeReport both end here with exit status 1.
    io.err << "velctl report: the report was not written: " << err << "\n";
    return 1;
}

}   // namespace

VELCTL_COMMAND(
    velctl::Command{{QStringLiteral("report")},
                    QStringLiteral("[--from YYYY-MM-DD] [--to YYYY-MM-DD] [--crates SERIAL,...] -o FILE.xlsx"),
                    QStringLiteral("statistics workbook of the journal (default: the crates marked for output)"),
                    runReport,
                    QStringLiteral("The workbook of \"Статистика\" without a display, from the program folder's\n"
                                   "template \"Templates/Statistic-.xlsx\". Days are whole and both included; without\n"
                                   "--crates the crates marked \"Вывод\". Progress on standard error.")})
