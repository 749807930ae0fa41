/*
 * Routes a frame that reached a network to one crate and records the request in that crate's log.
 * Either an injected error or the crate itself then produces a reply, and the crate's faults act
 * on the frame that goes back: loss, a foreign source serial, garbling, truncation, oversizing and
 * delay. Lookups by serial search all networks in order. info() summarises one network and its
 * endpoints.
 */
#include "tools/cratesim/model.h"

#include "crateproto/frame.h"

namespace cratesim {

namespace {
// Longer than any frame and than the 300 bytes a client keeps for a reply.
constexpr int OversizeDatagram = 400;
}   // namespace

// Seed 1 gives a repeatable random sequence until a scenario reseeds rng. Starting the clock here
// makes now() count milliseconds from construction.
Model::Model() : rng(1)
{
    clock.start();
}

// Linear search in network order, first match wins. net and index are optional outputs and stay
// untouched when nothing matches.
Crate *Model::find(const QByteArray &serial, int *net, int *index)
{
    for (int n = 0; n < int(networks.size()); ++n) {
        auto &crates = networks[n].crates;
        for (int i = 0; i < int(crates.size()); ++i) {
            if (crates[i]->serial == serial) {
                if (net)
                    *net = n;
                if (index)
                    *index = i;
                return crates[i].get();
            }
        }
    }
    return nullptr;
}

const Crate *Model::find(const QByteArray &serial) const
{
    return const_cast<Model *>(this)->find(serial);
}

std::optional<Outgoing> Model::deliver(int netIndex, int viaCrate, const QByteArray &frame)
{
    Network &net = networks[netIndex];
    const crateproto::FrameView view(frame);
    Request req;
    req.command = view.command();
    req.packetNumber = view.packetNumber();
    req.destination = view.destination();
    req.source = view.source();
    req.data = view.dataBytes();

    // A frame for anyCrate() goes to the crate it came in through, or to the entry crate (index 0)
    // when viaCrate is -1. For any other destination, the last crate in the network with that
    // serial wins.
    int target = -1;
    if (req.destination == crateproto::anyCrate()) {
        target = viaCrate >= 0 ? viaCrate : 0;
    } else {
        for (int i = 0; i < int(net.crates.size()); ++i)
            if (net.crates[i]->serial == req.destination)
                target = i;
    }
    // Covers an unknown destination as well as a viaCrate out of range; such frames are only
    // counted.
    if (target < 0 || target >= int(net.crates.size())) {
        ++unrouted;
        return std::nullopt;
    }
    Crate &crate = *net.crates[target];
    CrateLog &log = crate.log;
    // A full log drops its oldest half in one step, so trimming happens once every RequestsKept/2
    // requests rather than on each one.
    if (log.requests.size() >= CrateLog::RequestsKept)
        log.requests.remove(0, CrateLog::RequestsKept / 2);
    log.requests.append(req);
    ++log.commandCounts[req.command];
    ++log.requestTotal;
    Faults &f = crate.faults;
    // A silent crate still logs and counts the request but never answers.
    if (f.silent)
        return std::nullopt;

    const qint64 t = now();
    std::optional<Reply> reply;
    // An error replaces the real reply while errorCode is set and errorCount is nonzero; a
    // negative errorCommand matches every command. A positive count is used up one reply at a time
    // and clears errorCode at zero. A negative count never decreases, so the error keeps coming.
    if (f.errorCode && f.errorCount != 0 && (f.errorCommand < 0 || f.errorCommand == req.command)) {
        reply = Crate::error(crateproto::ErrorCode(f.errorCode));
        if (f.errorCount > 0 && --f.errorCount == 0)
            f.errorCode = 0;
    } else {
        // Hops run from the entry crate up to and including the target; for example, target 2
        // gives three serials.
        RouteInfo route;
        for (int i = 0; i <= target; ++i)
            route.hops << QString::fromLatin1(net.crates[i]->serial);
        reply = crate.handle(req, route, rng, t);
    }
    if (!reply)
        return std::nullopt;

    // rng.bounded(100) yields 0..99, so a percent of 0 never fires and 100 always does. No number
    // is drawn for a percent of 0 or less.
    auto chance = [this](int percent) { return percent > 0 && int(rng.bounded(100)) < percent; };
    if (chance(f.losePercent))
        return std::nullopt;
    const QByteArray source = chance(f.foreignPercent) ? f.foreignSerial : crate.serial;
    Outgoing out;
    // The reply keeps the request's packet number and is addressed to its source.
    out.frame = crateproto::makeFrame(reply->command, req.packetNumber, req.source, reply->data, source);
    if (chance(f.garblePercent)) {
        // Spoil one byte of the data or checksum; the header stays readable.
        const int pos = crateproto::OffData + int(rng.bounded(out.frame.size() - crateproto::OffData));
        // Flips one of bits 0..6 of a byte at or after OffData.
        out.frame[pos] = char(quint8(out.frame.at(pos)) ^ (1 << rng.bounded(7)));
    }
    // Truncation keeps 1 to size-1 bytes and rules out oversizing; oversizing pads the frame to
    // OversizeDatagram bytes in all.
    if (chance(f.truncatePercent))
        out.frame.truncate(1 + int(rng.bounded(out.frame.size() - 1)));
    else if (chance(f.oversizePercent))
        out.frame.append(QByteArray(OversizeDatagram - out.frame.size(), char(0x0F)));
    // For example, delayMs 50, hopDelayMs 10 and target 2 hold the reply for 70 ms.
    out.delayMs = f.delayMs + net.hopDelayMs * target;
    return out;
}

NetworkInfo Model::info(int n) const
{
    const Network &net = networks[n];
    NetworkInfo i;
    i.name = net.name;
    i.address = net.address;
    i.port = net.port;
    i.ptyPath = net.ptyPath;
    for (const auto &c : net.crates)
        i.serials << QString::fromLatin1(c->serial);
    // The first endpoint is the network's own address and port, tagged with the entry crate's
    // serial (empty without crates). Crates with their own endpoint follow in load order.
    i.endpoints.append(Endpoint{net.crates.empty() ? QByteArray() : net.crates[0]->serial, net.address, net.port});
    for (const OwnEndpoint &e : net.own)
        i.endpoints.append(Endpoint{net.crates[e.crate]->serial, e.address, e.port});
    return i;
}

}   // namespace cratesim
