// The scenario file: networks and their crates as JSON (see README, "Crate simulator").
#include "tools/cratesim/model.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace cratesim {

namespace {

// Accepts only an IPv4 address in 127.x.x.x; a missing or non-string value parses as a null
// address and fails. On failure *out is left unchanged.
bool loopbackAddress(const QJsonValue &v, const QString &where, QHostAddress *out, QString *error)
{
    const QHostAddress a(v.toString());
    if (a.isNull() || a.protocol() != QAbstractSocket::IPv4Protocol || !a.isLoopback()) {
        *error = QStringLiteral("%1: \"%2\" is not a loopback address (127.x.x.x)").arg(where, v.toString());
        return false;
    }
    *out = a;
    return true;
}

// Needs a JSON number with a whole value in 0..65535; a missing or non-number value reads as -1
// and fails. Port 0 passes.
bool portNumber(const QJsonValue &v, const QString &where, quint16 *out, QString *error)
{
    const double d = v.toDouble(-1);
    if (!v.isDouble() || d < 0 || d > 65535 || d != double(int(d))) {
        *error = where + QStringLiteral(": port 0..65535 expected");
        return false;
    }
    *out = quint16(d);
    return true;
}

// A JSON value as the words of a control command.
QStringList words(const QJsonValue &v)
{
    // Booleans become "on" or "off"; numbers are cut to integers.
    if (v.isBool())
        return {v.toBool() ? QStringLiteral("on") : QStringLiteral("off")};
    if (v.isDouble())
        return {QString::number(qint64(v.toDouble()))};
    // An array becomes one comma-joined word: [0,3,"lost"] gives "0,3,lost". Non-string elements
    // are cut to integers.
    if (v.isArray()) {
        QStringList parts;
        for (const QJsonValue &x : v.toArray())
            parts << (x.isString() ? x.toString() : QString::number(qint64(x.toDouble())));
        return {parts.join(QLatin1Char(','))};
    }
    // Any other value is split on whitespace; a non-string reads as empty and yields no words.
    return v.toString().simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

}   // namespace

// Builds a crate from its JSON object and appends it to net only when every part is valid. On any
// error the new crate is dropped and net stays as it was, since own and crates change only at the
// end.
bool Model::loadCrate(Network &net, const QJsonObject &o, QString *error)
{
    auto crate = std::make_shared<Crate>();
    crate->serial = o.value(QLatin1String("serial")).toString().toLatin1();
    const QString where = QStringLiteral("crate \"%1\"").arg(QString::fromLatin1(crate->serial));
    // The length is counted in Latin-1 bytes after conversion.
    if (crate->serial.size() != 6) {
        *error = where + QStringLiteral(": serial of six characters expected");
        return false;
    }
    // find() sees only networks already stored in networks. The network being built is not there
    // yet, so the loop below checks its earlier crates.
    if (find(crate->serial)) {
        *error = where + QStringLiteral(": serial used twice");
        return false;
    }
    for (const auto &other : net.crates)
        if (other->serial == crate->serial) {
            *error = where + QStringLiteral(": serial used twice");
            return false;
        }
    crate->name = o.value(QLatin1String("name")).toString();
    crate->syncSource = o.value(QLatin1String("syncSource")).toInt(0);

    // Giving trunks first marks every trunk unused, so only the listed ones end up used; repeats
    // are harmless. Without the key the crate's own trunk defaults stay.
    if (o.contains(QLatin1String("trunks"))) {
        for (Trunk &t : crate->trunks)
            t.used = false;
        for (const QJsonValue &v : o.value(QLatin1String("trunks")).toArray()) {
            const int n = v.toInt(0);
            if (n < 1 || n > TrunkCount) {
                *error = where + QStringLiteral(": trunk numbers 1..5 expected");
                return false;
            }
            crate->trunks[n - 1].used = true;
        }
    }
    const qint64 t = now();
    // One runningTime, default 0, applies to every trunk, counted from the current clock reading.
    const quint32 runningTime = quint32(o.value(QLatin1String("runningTime")).toDouble(0));
    for (int k = 0; k < TrunkCount; ++k)
        crate->setRunningTime(k, runningTime, t);

    if (o.contains(QLatin1String("settingsImage"))) {
        const QByteArray img = QByteArray::fromHex(o.value(QLatin1String("settingsImage")).toString().toLatin1());
        // A shorter image is zero-padded at the end to SettingsImageSize; a 4-byte image, for
        // example, keeps its 4 bytes followed by zeros.
        if (img.size() > SettingsImageSize) {
            *error = where + QStringLiteral(": settingsImage longer than 1024 bytes");
            return false;
        }
        crate->settingsImage = img + QByteArray(SettingsImageSize - img.size(), '\0');
    }

    // "counters"/"grow"/"script": {"<trunk>": {"<counter>": value(s)}}
    for (const char *cmd : {"counter", "grow", "script"}) {
        // Only "counter" reads the plural key "counters"; "grow" and "script" are used as written.
        const QString key = QLatin1String(cmd) + (qstrcmp(cmd, "counter") == 0 ? QStringLiteral("s") : QString());
        const QJsonObject byTrunk = o.value(key).toObject();
        for (auto it = byTrunk.begin(); it != byTrunk.end(); ++it) {
            const QJsonObject byCounter = it.value().toObject();
            for (auto c = byCounter.begin(); c != byCounter.end(); ++c) {
                // The trunk and counter keys become the first two arguments. For example,
                // "script": {"1": {"sync": [0,3,"lost"]}} runs script 1 sync 0,3,lost.
                const QStringList args = QStringList{it.key(), c.key()} + words(c.value());
                const QString e = crateCommand(*crate, QLatin1String(cmd), args);
                if (!e.isEmpty()) {
                    *error = QStringLiteral("%1: %2 %3: %4").arg(where, key, args.join(QLatin1Char(' ')), e);
                    return false;
                }
            }
        }
    }
    // "faults": {"<crate command>": arguments, ...}; an array repeats the command.
    const QJsonObject faults = o.value(QLatin1String("faults")).toObject();
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        QList<QJsonValue> uses;
        // Only askblock spreads an array into one command per element. For any other key, words()
        // turns an array into one comma-joined argument.
        if (it.value().isArray() && it.key() == QLatin1String("askblock")) {
            for (const QJsonValue &v : it.value().toArray())
                uses << v;
        } else {
            uses << it.value();
        }
        for (const QJsonValue &v : uses) {
            const QString e = crateCommand(*crate, it.key(), words(v));
            if (!e.isEmpty()) {
                *error = QStringLiteral("%1: faults %2: %3").arg(where, it.key(), e);
                return false;
            }
        }
    }

    // A crate gets an endpoint only when address or port is given; the part that is left out
    // defaults to the network's.
    if (o.contains(QLatin1String("address")) || o.contains(QLatin1String("port"))) {
        OwnEndpoint e;
        // The index the crate will have once it is pushed below.
        e.crate = int(net.crates.size());
        e.address = net.address;
        e.port = net.port;
        if (o.contains(QLatin1String("address"))
            && !loopbackAddress(o.value(QLatin1String("address")), where, &e.address, error))
            return false;
        if (o.contains(QLatin1String("port")) && !portNumber(o.value(QLatin1String("port")), where, &e.port, error))
            return false;
        // The entry crate may only restate the network's endpoint and is never added to own,
        // because info() already lists that endpoint first.
        if (e.crate == 0 && (e.address != net.address || e.port != net.port)) {
            *error = where + QStringLiteral(": the entry crate is reached at the network's address");
            return false;
        }
        // Other crates may not reuse the network's address and port, unless that port is 0.
        if (e.crate > 0 && e.address == net.address && e.port == net.port && net.port != 0) {
            *error = where + QStringLiteral(": the network's own endpoint belongs to its entry crate");
            return false;
        }
        if (e.crate > 0)
            net.own.append(e);
    }
    net.crates.push_back(std::move(crate));
    return true;
}

bool Model::loadScenario(const QByteArray &json, QString *error)
{
    QString dummy;
    // A null error pointer is allowed; messages then go to a local string.
    QString &err = error ? *error : dummy;
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    // A parse failure returns before anything is cleared, so the previous scenario stays. Every
    // later failure clears networks, so a half-loaded scenario never remains.
    if (doc.isNull()) {
        err = QStringLiteral("scenario: %1 at offset %2").arg(pe.errorString()).arg(pe.offset);
        return false;
    }
    // A top-level array gives an empty object and so fails with "no networks".
    const QJsonObject root = doc.object();
    networks.clear();
    unrouted = badFrames = 0;
    // A missing seed gives 1, the same as the constructor, so runs repeat.
    rng.seed(quint32(root.value(QLatin1String("seed")).toDouble(1)));

    const QJsonArray nets = root.value(QLatin1String("networks")).toArray();
    if (nets.isEmpty()) {
        err = QStringLiteral("scenario: no networks");
        return false;
    }
    for (const QJsonValue &nv : nets) {
        const QJsonObject o = nv.toObject();
        Network net;
        net.name = o.value(QLatin1String("name")).toString();
        const QString where = QStringLiteral("network \"%1\"").arg(net.name);
        if (!loopbackAddress(o.value(QLatin1String("address")), where, &net.address, &err)
            || !portNumber(o.value(QLatin1String("port")), where, &net.port, &err)) {
            networks.clear();
            return false;
        }
        net.pty = o.value(QLatin1String("pty")).toBool(false);
        net.ptyLink = o.value(QLatin1String("ptyLink")).toString();
        // A missing hopDelayMs means 0.
        net.hopDelayMs = o.value(QLatin1String("hopDelayMs")).toInt(0);
        const QJsonArray crates = o.value(QLatin1String("crates")).toArray();
        if (crates.isEmpty()) {
            err = where + QStringLiteral(": no crates");
            networks.clear();
            return false;
        }
        // Crates load in file order, so the first becomes the entry crate and each OwnEndpoint
        // index matches its place in crates.
        for (const QJsonValue &cv : crates) {
            if (!loadCrate(net, cv.toObject(), &err)) {
                networks.clear();
                return false;
            }
        }
        networks.push_back(std::move(net));
    }
    return true;
}

}   // namespace cratesim
