// velctl check [--crate SERIAL] [--max-age SECONDS]: a monitoring plugin (Icinga, Nagios,
// Zabbix and the like): one status line with performance data, exit 0 OK, 1 WARNING,
// 2 CRITICAL, 3 UNKNOWN.
#include "velctl/command.h"
#include "velctl/monitortext.h"

#include "database/database.h"

#include <QSqlDatabase>

namespace {

// Seconds after which a last answer counts as too old, when --max-age is absent.
constexpr qint64 defaultMaxAge = 300;

// Indexed by the returned status, so its order follows the exit codes 0..3.
const char *const statusWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

int runCheck(const QStringList &argsIn, velctl::Io &io)
{
    QStringList args = argsIn;
    QString serial, ageText;
    if (!velctl::takeOption(args, QStringLiteral("--crate"), &serial)
        || !velctl::takeOption(args, QStringLiteral("--max-age"), &ageText))
        return velctl::pluginFailure(io, QStringLiteral("an option is missing its value (velctl check --help)"));
    if (!args.isEmpty())
        return velctl::pluginFailure(io, QStringLiteral("unexpected argument: ") + args.constFirst());
    qint64 maxAge = defaultMaxAge;
    // The null test separates an absent --max-age, which keeps the default, from a given one. A
    // given value must parse as a whole number above 0, so "0", "-5" and "5m" fail.
    if (!ageText.isNull()) {
        bool ok = false;
        maxAge = ageText.toLongLong(&ok);
        if (!ok || maxAge <= 0)
            return velctl::pluginFailure(io, QStringLiteral("--max-age takes a number of seconds above 0, not \"%1\"")
                                                 .arg(ageText));
    }
    // An explicitly empty --crate is refused; an absent one checks every crate.
    if (!serial.isNull() && serial.isEmpty())
        return velctl::pluginFailure(io, QStringLiteral("--crate takes a serial number"));

    QVector<vdb::CrateView> crates;
    QHash<int, QString> names;
    const QString err = velctl::readMonitorRecords(&crates, &names, serial);
    if (!err.isEmpty())
        return velctl::pluginFailure(io, err);
    // With --crate, an unknown or unmonitored crate gives UNKNOWN instead of being dropped quietly
    // by the filter below.
    if (!serial.isNull() && crates.isEmpty())
        return velctl::pluginFailure(io, QStringLiteral("no crate with serial number ") + serial);
    if (!serial.isNull() && !crates.constFirst().monitored)
        return velctl::pluginFailure(io, QStringLiteral("crate %1 is not monitored").arg(serial));
    // Without --crate, unmonitored crates are simply left out.
    crates.removeIf([](const vdb::CrateView &c) { return !c.monitored; });
    if (crates.isEmpty())
        return velctl::pluginFailure(io, QStringLiteral("no crate is monitored"));

    const QDateTime now = QDateTime::currentDateTime();
    QStringList critical, warning;
    int answering = 0, lossOfSync = 0, errors = 0;
    // The largest age of any last answer, including crates reported critical below; it feeds
    // answer_age.
    std::optional<qint64> oldest;
    for (const vdb::CrateView &c : crates) {
        const QString who = QStringLiteral("%1 \"%2\"").arg(c.serno, c.name);
        if (c.lastAnswer) {
            const qint64 age = c.lastAnswer->secsTo(now);
            oldest = std::max(oldest.value_or(age), age);
        }
        // The checks run in order: a silent crate, one that never answered and one whose answer is
        // too old are each critical and skip their trunks. Only crates past all three count as
        // answering.
        if (c.silent()) {
            critical << who + QStringLiteral(" not answering since ") + velctl::plainTime(c.lastNoAnswer->when);
            continue;
        }
        if (!c.lastAnswer) {
            critical << who + QStringLiteral(" has not answered yet");
            continue;
        }
        // An age exactly equal to maxAge still passes.
        if (c.lastAnswer->secsTo(now) > maxAge) {
            critical << who
                            + QStringLiteral(" last answered %1 s ago (at %2)")
                                  .arg(c.lastAnswer->secsTo(now))
                                  .arg(velctl::plainTime(*c.lastAnswer));
            continue;
        }
        ++answering;
        for (const vdb::TrunkView &t : c.trunks) {
            // A trunk that lost sync is critical. Otherwise its newest event can raise a warning,
            // but only if it lies within maxAge seconds.
            if (t.lossOfSync) {
                ++lossOfSync;
                critical << who
                                + QStringLiteral(" trunk %1 loss of synchronisation (%2)")
                                      .arg(t.trunk)
                                      .arg(t.lostCounters.join(QStringLiteral(", ")));
            } else if (t.lastEvent && t.lastEvent->hasEvent(0) && t.lastEvent->when.secsTo(now) <= maxAge) {
                ++errors;
                warning << who
                               + QStringLiteral(" trunk %1 errors at %2: %3")
                                     .arg(t.trunk)
                                     .arg(velctl::plainTime(t.lastEvent->when),
                                          velctl::describeEntry(*t.lastEvent, names));
            }
        }
    }
    // Any critical line outranks the warnings; UNKNOWN comes only from pluginFailure.
    const int status = !critical.isEmpty()  ? velctl::CheckCritical
                       : !warning.isEmpty() ? velctl::CheckWarning
                                            : velctl::CheckOk;
    QString text;
    // When OK, a single crate is named; three crates give "3 crates answering, no loss of
    // synchronisation". Otherwise all critical lines come first, then the warnings, joined with ";
    // ".
    if (status == velctl::CheckOk)
        text = crates.size() == 1
                   ? QStringLiteral("%1 \"%2\" answering, no loss of synchronisation")
                         .arg(crates.constFirst().serno, crates.constFirst().name)
                   : QStringLiteral("%1 crates answering, no loss of synchronisation").arg(crates.size());
    else
        text = (critical + warning).join(QStringLiteral("; "));
    // Each item follows the plugin form label=value;warn;crit;min, here with no thresholds and a
    // minimum of 0. answer_age adds the unit s and maxAge as its critical threshold, as in
    // answer_age=40s;;300;0. It is left out when no crate ever answered.
    QString perf = QStringLiteral("crates=%1;;;0 answering=%2;;;0 lossofsync=%3;;;0 errors=%4;;;0")
                       .arg(crates.size())
                       .arg(answering)
                       .arg(lossOfSync)
                       .arg(errors);
    if (oldest)
        perf += QStringLiteral(" answer_age=%1s;;%2;0").arg(*oldest).arg(maxAge);
    // For example "VELTRAS8 OK - 3 crates answering, no loss of synchronisation | crates=3;;;0
    // ...". The status is also the exit code.
    velctl::writeText(io,
                      QStringLiteral("VELTRAS8 %1 - %2 | %3\n").arg(QLatin1String(statusWords[status]), text, perf));
    return status;
}

}   // namespace

// Registers the command as check with its usage, summary, handler and help text.
VELCTL_COMMAND(velctl::Command{
    {QStringLiteral("check")},
    QStringLiteral("[--crate SERIAL] [--max-age SECONDS]"),
    QStringLiteral("monitoring-plugin check of the monitored crates (or of one crate)"),
    runCheck,
    QStringLiteral("Reads what the control centre's monitoring recorded; the line is not used. One status line\n"
                   "with performance data on standard output, as Icinga, Nagios and Zabbix expect it.\n"
                   "CRITICAL  a monitored crate stopped answering (its newest journal row is a no-answer row),\n"
                   "          has not answered within SECONDS (default 300; also when no control centre\n"
                   "          monitors it), or a trunk in use has lost a watched synchronisation\n"
                   "WARNING   the newest journal row of a trunk counted errors within SECONDS\n"
                   "UNKNOWN   wrong arguments, no database, an unknown or unmonitored crate, no monitored crate\n"
                   "Performance data: crates, answering, lossofsync, errors, answer_age (the oldest last answer)."),
    true})
