// velctl status [--json]: networks, crates, whether each is monitored, when it last
// answered, and the newest journal row of every trunk in use.
#include "velctl/command.h"
#include "velctl/monitortext.h"

#include "database/database.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>

namespace {

// Only trunks in use are listed, and lastEvent is null when a trunk has no journal row.
// "answering" is true only when an answer was recorded and the crate is not silent.
// answerAgeSeconds counts from the last answer to now: 10:00:00 against 10:00:42 gives 42.
QJsonObject crateJson(const vdb::CrateView &c, const QDateTime &now, const QHash<int, QString> &names)
{
    QJsonArray trunks;
    for (const vdb::TrunkView &t : c.trunks) {
        if (!t.used)
            continue;
        trunks.append(QJsonObject{{QStringLiteral("trunk"), t.trunk},
                                  {QStringLiteral("lossOfSync"), t.lossOfSync},
                                  {QStringLiteral("lostCounters"), QJsonArray::fromStringList(t.lostCounters)},
                                  {QStringLiteral("lastEvent"),
                                   t.lastEvent ? QJsonValue(velctl::entryJson(*t.lastEvent, names)) : QJsonValue()}});
    }
    QJsonObject o{{QStringLiteral("serial"), c.serno},
                  {QStringLiteral("name"), c.name},
                  {QStringLiteral("monitored"), c.monitored},
                  {QStringLiteral("answering"), c.lastAnswer.has_value() && !c.silent()},
                  {QStringLiteral("lastAnswer"),
                   c.lastAnswer ? QJsonValue(velctl::isoTime(*c.lastAnswer)) : QJsonValue()},
                  {QStringLiteral("answerAgeSeconds"),
                   c.lastAnswer ? QJsonValue(c.lastAnswer->secsTo(now)) : QJsonValue()},
                  {QStringLiteral("lastNoAnswer"),
                   c.lastNoAnswer ? QJsonValue(velctl::isoTime(c.lastNoAnswer->when)) : QJsonValue()},
                  {QStringLiteral("trunks"), trunks}};
    return o;
}

// The crate line gets ", NOT ANSWERING since" when the crate is silent, then the last answer with
// its age in seconds. One indented line follows for each trunk in use, carrying any loss of
// synchronisation with its counters and the newest journal row.
QString crateText(const vdb::CrateView &c, const QDateTime &now, const QHash<int, QString> &names)
{
    QString t = QStringLiteral("  %1 \"%2\": ").arg(c.serno, c.name);
    t += c.monitored ? QStringLiteral("monitored") : QStringLiteral("not monitored");
    if (c.silent())
        t += QStringLiteral(", NOT ANSWERING since ") + velctl::plainTime(c.lastNoAnswer->when);
    if (c.lastAnswer)
        t += QStringLiteral(", last answer %1 (%2 s ago)")
                 .arg(velctl::plainTime(*c.lastAnswer))
                 .arg(c.lastAnswer->secsTo(now));
    else
        t += QStringLiteral(", no answer recorded");
    t += QLatin1Char('\n');
    for (const vdb::TrunkView &tr : c.trunks) {
        if (!tr.used)
            continue;
        t += QStringLiteral("    trunk %1: ").arg(tr.trunk);
        if (tr.lossOfSync)
            t += QStringLiteral("LOSS OF SYNCHRONISATION (%1); ").arg(tr.lostCounters.join(QStringLiteral(", ")));
        t += tr.lastEvent ? velctl::plainTime(tr.lastEvent->when) + QLatin1Char(' ')
                                + velctl::describeEntry(*tr.lastEvent, names)
                          : QStringLiteral("no journal rows");
        t += QLatin1Char('\n');
    }
    return t;
}

int runStatus(const QStringList &argsIn, velctl::Io &io)
{
    QStringList args = argsIn;
    // --json is the only option; any other leftover argument is a usage error.
    const bool json = args.removeAll(QStringLiteral("--json")) > 0;
    if (!args.isEmpty()) {
        io.err << "velctl status: unexpected argument: " << args.constFirst() << "\n";
        return velctl::ExitUsage;
    }
    QVector<vdb::CrateView> crates;
    QHash<int, QString> names;
    // readMonitorRecords supplies the crates together with the event names that entryJson and
    // describeEntry use.
    const QString err = velctl::readMonitorRecords(&crates, &names);
    if (!err.isEmpty()) {
        io.err << "velctl status: " << err << "\n";
        return velctl::ExitFailed;
    }
    // One moment is taken for all crates, so every age in the output is measured against the same
    // time.
    const QDateTime now = QDateTime::currentDateTime();
    QString out;
    if (json) {
        QJsonArray nets;
        QJsonArray netCrates;
        // Networks are formed from runs of consecutive crates with the same net. For example, nets
        // 1,1,2 give two network objects. A network closes when the next crate's net differs or
        // the list ends, and a network without crates never appears.
        for (int i = 0; i < crates.size(); ++i) {
            netCrates.append(crateJson(crates[i], now, names));
            if (i + 1 == crates.size() || crates[i + 1].net != crates[i].net) {
                nets.append(
                    QJsonObject{{QStringLiteral("name"), crates[i].netName}, {QStringLiteral("crates"), netCrates}});
                netCrates = QJsonArray();
            }
        }
        out = QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("time"), velctl::isoTime(now)},
                                                          {QStringLiteral("networks"), nets}})
                                    .toJson(QJsonDocument::Indented));
    } else {
        for (int i = 0; i < crates.size(); ++i) {
            // A "Network" header is printed at the first crate and at every change of net,
            // matching the JSON grouping.
            if (i == 0 || crates[i - 1].net != crates[i].net)
                out += QStringLiteral("Network \"%1\"\n").arg(crates[i].netName);
            out += crateText(crates[i], now, names);
        }
        // An empty list prints one line of text. In JSON the same case gives "networks": [].
        if (crates.isEmpty())
            out = QStringLiteral("No crates in the database.\n");
    }
    // The whole document is written in one call; a failed write or flush gives exit status 1.
    if (!velctl::writeText(io, out)) {
        io.err << "velctl status: cannot write to standard output\n";
        return velctl::ExitFailed;
    }
    return velctl::ExitDone;
}

}   // namespace

VELCTL_COMMAND(velctl::Command{
    {QStringLiteral("status")},
    QStringLiteral("[--json]"),
    QStringLiteral("networks and crates: monitored, last answer, newest journal row of every trunk in use"),
    runStatus,
    QStringLiteral(
        "The monitoring's own records, read from the database; the line is not used.\n"
        "--json  one JSON document: {\"time\", \"networks\": [{\"name\", \"crates\": [{\"serial\", \"name\",\n"
        "        \"monitored\", \"answering\", \"lastAnswer\", \"answerAgeSeconds\", \"lastNoAnswer\",\n"
        "        \"trunks\": [{\"trunk\", \"lossOfSync\", \"lostCounters\", \"lastEvent\"}]}]}]}\n"
        "Times are local with their UTC offset (ISO 8601).")})
