/*
 * Tests the cross-connect matrix model: loading stored crates, connecting and disconnecting
 * channels, automatic connection, planned counts, point numbering, and the 512-word image with its
 * byte and text forms. A seeded random run applies thousands of mixed operations. After each one,
 * brokenInvariant and brokenImage check that links stay two-sided and usable, that plans stay
 * symmetric and non-negative, and that the image pairs every point. Snapshot captures every link
 * and planned count, so a refused operation can be shown to change nothing. Scenario tests use
 * small crates built with the fixture helpers, and a round trip saves rows and reloads them into a
 * fresh model.
 */
#include "config/matrixcrate.h"
#include "config/matriximage.h"
#include "config/matrixmodel.h"
#include "matrixfixture.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace matrix;

namespace {

// Everything an operation can change: links and planned counts.
struct Snapshot
{
    // Holds three entries per channel: the partner's device, kit and channel, all -1 when free. It
    // covers every channel of every device in index order, so two snapshots compare channel by
    // channel.
    QVector<int> links;
    // Holds DeviceCount × DeviceCount planned counts, row by row.
    QVector<int> planned;
    // The defaulted comparison needs C++20.
    friend bool operator==(const Snapshot &, const Snapshot &) = default;
};

Snapshot snapshot(const MatrixModel &m)
{
    Snapshot s;
    for (int d = 0; d < DeviceCount; ++d) {
        for (int k = 0; k < KitsPerDevice; ++k)
            for (const TChannel &ch : m.device(d).kits[size_t(k)].channels)
                s.links << ch.linkDevice << ch.linkKit << ch.linkChannel;
        for (int j = 0; j < DeviceCount; ++j)
            s.planned << m.planned(d, j);
    }
    return s;
}

// Checks every invariant of the model; returns the first broken one, empty when all hold.
QString brokenInvariant(const MatrixModel &m)
{
    // Checks the planned matrix first, then every channel of every device, shown or not.
    for (int d = 0; d < DeviceCount; ++d) {
        for (int j = 0; j < DeviceCount; ++j) {
            if (m.planned(d, j) != m.planned(j, d))
                return QStringLiteral("planned %1/%2 not symmetric").arg(d).arg(j);
            if (m.planned(d, j) < 0)
                return QStringLiteral("planned %1/%2 negative").arg(d).arg(j);
        }
        for (int k = 0; k < KitsPerDevice; ++k)
            for (int c = 0; c < ChannelsPerKit; ++c) {
                const ChannelRef x{d, k, c};
                const TChannel &ch = m.channel(x);
                // A channel with any of its three link fields set counts as linked. The checks
                // below then require all three to form a valid reference, which catches a
                // half-written link.
                const bool anyLink = ch.linkDevice != -1 || ch.linkKit != -1 || ch.linkChannel != -1;
                if (!anyLink)
                    continue;
                if (!ch.connected() || !ch.link().valid())
                    return QStringLiteral("half link on %1/%2/%3").arg(d).arg(k).arg(c);
                if (ch.link() == x)
                    return QStringLiteral("self link on %1/%2/%3").arg(d).arg(k).arg(c);
                // The partner must point back at exactly this channel, not just at the same
                // device.
                if (!(m.channel(ch.link()).link() == x))
                    return QStringLiteral("one-sided link on %1/%2/%3").arg(d).arg(k).arg(c);
                // Only usable channels may carry a link; dropUnusable restores this after a
                // channel stops being usable.
                if (!ch.usable)
                    return QStringLiteral("unusable channel %1/%2/%3 connected").arg(d).arg(k).arg(c);
            }
    }
    return QString();
}

// The image the crate is sent: every word pairs with its partner, no point stands for two
// channels. Returns the first fault, empty when the image holds.
QString brokenImage(const MatrixModel &m, const QVector<int> &visible)
{
    const QVector<quint16> image = crossConnectImage(m, visible);
    int words = 0;
    for (int p = 0; p < ImageWords; ++p) {
        if (image[p] == FreePoint)
            continue;
        ++words;
        // The range test runs before image[image[p]], so a stray value never indexes past the
        // image. The test image[p] == p rejects a point paired with itself.
        if (image[p] == p || image[p] >= ImageWords || image[image[p]] != p)
            return QStringLiteral("word %1 holds %2, not paired").arg(p).arg(image[p]);
    }
    int channels = 0;
    for (int d : visible)
        for (int k = 0; k < KitsPerDevice; ++k)
            for (int c = 0; c < ChannelsPerKit; ++c)
                channels += m.connected({d, k, c}) ? 1 : 0;
    // Each connected channel of a shown device takes its own point, so the two counts must agree.
    // Two channels sharing a point, or a word left set after a disconnect, makes them differ.
    if (channels != words)
        return QStringLiteral("%1 connected channels on %2 points").arg(channels).arg(words);
    return QString();
}

ChannelRef randomRef(QRandomGenerator &rng, const QVector<int> &visible)
{
    // Mostly channels of shown devices, now and then any channel at all.
    const int d =
        visible.isEmpty() || rng.bounded(8) == 0 ? rng.bounded(DeviceCount) : visible[rng.bounded(visible.size())];
    // Devices at or above BoardCount get only kit 0. Boards may pick any kit, usable or not, so
    // many connects are refused.
    return {d, rng.bounded(d >= BoardCount ? 1 : KitsPerDevice), rng.bounded(ChannelsPerKit)};
}

vdb::MatrixCrate edgeCrate()
{
    vdb::MatrixCrate c;
    fixture::putBoard(c, 1, 3, {1, 1, 1, 1, 1, 1, 1, 1});
    // The wide board in a group of four slots of its own: its 31 channels take the group's
    // points and share none with slot 1.
    fixture::putBoard(c, 5, 6, {31}, 8);
    // Trunk 1 gets 5 as its extra argument, and edgeCases expects its slots 5 and 16 to be
    // unusable. Trunk 2 carries data in slot 16.
    fixture::putTrunk(c, 1, false, 5);
    fixture::putTrunk(c, 2, true);
    return c;
}

}   // namespace

class TstMatrixModel : public QObject
{
    Q_OBJECT
private slots:
    void randomOperationsKeepInvariants_data();
    void randomOperationsKeepInvariants();
    void edgeCases_data();
    void edgeCases();
    void loadingCrates();
    void loadingDropsWhatChannelsCannotCarry();
    void autoConnectRefusesSignallingOnDataSlot();
    void pointNumbers_data();
    void pointNumbers();
    void imageAndText();
    void saveRowsRoundTrip();
};

void TstMatrixModel::randomOperationsKeepInvariants_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::newRow("seed 1") << 1u;
    QTest::newRow("seed 77") << 77u;
    QTest::newRow("seed 20261213") << 20261213u;
}

void TstMatrixModel::randomOperationsKeepInvariants()
{
    QFETCH(quint32, seed);
    QRandomGenerator rng(seed);
    MatrixModel m;
    int connects = 0, drops = 0, autos = 0;
    // One model is reused for all six crates, so each loadCrate must replace whatever the previous
    // crate left.
    for (int crateNo = 0; crateNo < 6; ++crateNo) {
        const vdb::MatrixCrate crate = fixture::randomCrate(rng);
        // Stored rows as a careless database might hold them: random links and counts.
        QVector<vdb::CommutatorRow> rows;
        // Values run past the valid ranges, with -1 for free ends, so the load must discard links
        // it cannot place and still leave every invariant holding.
        for (int i = 0; i < 60; ++i)
            rows.append({rng.bounded(0, 19), rng.bounded(0, 10), rng.bounded(0, 34), rng.bounded(-1, 22),
                         rng.bounded(-1, 9), rng.bounded(-1, 33)});
        QVector<vdb::BrigeRow> bridges;
        for (int i = 0; i < 10; ++i)
            bridges.append({rng.bounded(0, 21), rng.bounded(0, 21), rng.bounded(-3, 10)});
        const LoadResult load = loadCrate(m, crate, bridges, rows);
        QVERIFY2(brokenInvariant(m).isEmpty(), qPrintable(QStringLiteral("after load: ") + brokenInvariant(m)));
        QVERIFY2(brokenImage(m, load.visible).isEmpty(),
                 qPrintable(QStringLiteral("after load: ") + brokenImage(m, load.visible)));
        const QVector<int> &vis = load.visible;

        for (int step = 0; step < 800; ++step) {
            const Snapshot before = snapshot(m);
            // Out of 100 draws: 35 connects, 15 disconnects, 10 drops, 3 clears, 17 auto connects
            // and 20 plans. With no shown device, draws 50..62 all become clears and draws from 63
            // up do nothing.
            const int op = rng.bounded(100);
            QString what;
            if (op < 35) {
                const ChannelRef x = randomRef(rng, vis), y = randomRef(rng, vis);
                const bool ok = m.connect(x, y);
                what = QStringLiteral("connect");
                if (ok) {
                    ++connects;
                    QVERIFY(m.channel(x).link() == y && m.channel(y).link() == x);
                } else {
                    // A refused connect must leave every link and count exactly as before.
                    QVERIFY(snapshot(m) == before);
                }
            } else if (op < 50) {
                const ChannelRef x = randomRef(rng, vis);
                const ChannelRef y = m.channel(x).link();
                const bool was = m.connected(x);
                m.disconnect(x);
                what = QStringLiteral("disconnect");
                QVERIFY(!m.connected(x));
                // Disconnect clears both ends of a link; on a free channel it changes nothing.
                if (was)
                    QVERIFY(!m.connected(y));
                else
                    QVERIFY(snapshot(m) == before);
            } else if (op < 60 && !vis.isEmpty()) {
                // A channel stops being usable (a kit shrank), then its connection is dropped.
                const ChannelRef x = randomRef(rng, vis);
                // Marking the channel unusable while it is still linked breaks the invariant on
                // purpose. dropUnusable must remove the link before the check at the end of the
                // step.
                m.channel(x).usable = false;
                const int other = m.channel(x).linkDevice;
                const int plannedBefore = other >= 0 ? m.planned(x.device, other) : 0;
                const bool dropped = m.dropUnusable(x);
                what = QStringLiteral("drop unusable");
                // dropUnusable reports a drop exactly when the channel was linked. A free unusable
                // channel already keeps the invariant, and the call returns false.
                QCOMPARE(dropped, other >= 0);
                if (dropped) {
                    ++drops;
                    // The plan toward the partner device falls by one but never below zero, so a
                    // plan of 0 stays 0.
                    QCOMPARE(m.planned(x.device, other), std::max(0, plannedBefore - 1));
                }
            } else if (op < 63) {
                const int a = rng.bounded(DeviceCount);
                // Clearing a device zeroes its plans and used counts toward every device.
                m.clear(a);
                what = QStringLiteral("clear");
                for (int j = 0; j < DeviceCount; ++j) {
                    QCOMPARE(m.planned(a, j), 0);
                    QCOMPARE(m.used(a, j), 0);
                }
            } else if (op < 80 && !vis.isEmpty()) {
                const int a = vis[rng.bounded(vis.size())], b = vis[rng.bounded(vis.size())];
                const int usedBefore = m.used(a, b);
                const bool ok = m.autoConnect(a, b);
                what = QStringLiteral("auto connect");
                if (ok) {
                    ++autos;
                    // A successful auto connect adds exactly one link between the two devices,
                    // including when a equals b, where it adds one pair inside the device.
                    QCOMPARE(m.used(a, b), usedBefore + 1);
                } else {
                    QVERIFY(snapshot(m) == before);
                    // The search is deterministic: the same pair fails again.
                    QVERIFY(!m.autoConnect(a, b));
                }
            } else if (!vis.isEmpty()) {
                const int a = vis[rng.bounded(vis.size())], b = vis[rng.bounded(vis.size())];
                // A plan may be set higher than can be connected. setPlanned must keep the matrix
                // symmetric, because the invariant check follows.
                m.setPlanned(a, b, rng.bounded(0, 12));
                what = QStringLiteral("plan");
            }
            const QString broken = brokenInvariant(m);
            QVERIFY2(broken.isEmpty(), qPrintable(QStringLiteral("step %1 (%2): %3").arg(step).arg(what, broken)));
            const QString badImage = brokenImage(m, vis);
            QVERIFY2(badImage.isEmpty(), qPrintable(QStringLiteral("step %1 (%2): %3").arg(step).arg(what, badImage)));
            // Every connection seen from both ends counts alike.
            for (int a : vis)
                for (int b : vis)
                    if (a != b)
                        QCOMPARE(m.used(a, b), m.used(b, a));
        }
    }
    // The run exercised every kind of change, not only refusals.
    QVERIFY(connects > 20);
    QVERIFY(drops > 5);
    QVERIFY(autos > 20);
}

void TstMatrixModel::edgeCases_data()
{
    QTest::addColumn<QString>("scenario");
    for (const char *s : {"connect to itself", "connect to a taken channel", "disconnect frees both ends",
                          "disconnect of a free channel", "trunk with control slot 5", "three pairs inside one device",
                          "drop of a pair inside one device", "drop never goes below zero",
                          "clear keeps other devices' connections", "can take"})
        QTest::newRow(s) << QString::fromLatin1(s);
}

void TstMatrixModel::edgeCases()
{
    QFETCH(QString, scenario);
    MatrixModel m;
    loadCrate(m, edgeCrate(), {}, {});
    // Device indices: slot 1 is 0, slot 5 is 4, and trunks 1 and 2 are 16 and 17.
    const int board1 = 0, board2 = 4, trunk1 = 16, trunk2 = 17;
    const ChannelRef a{board1, 0, 0}, b{board1, 1, 0}, t{trunk1, 0, 0};

    if (scenario == "connect to itself") {
        QVERIFY(!m.connect(a, a));
        QVERIFY(m.isFree(a));
    } else if (scenario == "connect to a taken channel") {
        QVERIFY(m.connect(a, t));
        const Snapshot s = snapshot(m);
        QVERIFY(!m.connect(b, t));
        QVERIFY(snapshot(m) == s);
        QVERIFY(m.isFree(b));
    } else if (scenario == "disconnect frees both ends") {
        QVERIFY(m.connect(a, t));
        m.disconnect(t);
        QVERIFY(m.isFree(a));
        QVERIFY(m.isFree(t));
    } else if (scenario == "disconnect of a free channel") {
        QVERIFY(m.connect(a, t));
        const Snapshot s = snapshot(m);
        m.disconnect(b);
        QVERIFY(snapshot(m) == s);
    } else if (scenario == "trunk with control slot 5") {
        // Trunk 1 has 31 time slots, but only 29 are usable, because 5 and 16 are left out.
        QCOMPARE(m.device(trunk1).kits[0].count, 29);
        QCOMPARE(m.total(trunk1), 29);
        // The first free channels walk time taken 1..31 and skip 5 and 16.
        QVector<int> taken;
        for (int i = 0; i < 29; ++i) {
            const auto x = m.firstFreeInDevice(trunk1);
            QVERIFY(x);
            // Stored 1-based, so the skipped slots appear as 5 and 16 and the last one taken is
            // 31.
            taken << x->channel + 1;
            QVERIFY(m.connect(*x, {board2, 0, i}));
        }
        QVERIFY(!taken.contains(5));
        QVERIFY(!taken.contains(16));
        QCOMPARE(taken.last(), 31);
        // Once all 29 usable channels are taken, no free channel is left.
        QVERIFY(!m.firstFreeInDevice(trunk1));
        QCOMPARE(m.used(trunk1, board2), 29);
        // Channel 30 is time slot 31. Freeing it lowers the used count to 28 and leaves "31" as
        // the only free slot, written 1-based.
        m.disconnect({trunk1, 0, 30});
        QCOMPARE(m.used(trunk1, board2), 28);
        QCOMPARE(m.freeChannelsOfKit(trunk1, 0), QStringList{QStringLiteral("31")});
        // Trunk 2 carries data in slot 16: that slot is usable, and the count is 31.
        QCOMPARE(m.total(trunk2), 31);
        QVERIFY(m.channel({trunk2, 0, 15}).usable);
        // Index 31, a 32nd position beyond the 31 time slots, is not usable.
        QVERIFY(!m.channel({trunk2, 0, 31}).usable);
    } else if (scenario == "three pairs inside one device") {
        for (int i = 0; i < 3; ++i)
            QVERIFY(m.connect({board2, 0, 2 * i}, {board2, 0, 2 * i + 1}));
        // Used counts pairs inside a device: three links over six channels count as 3.
        QCOMPARE(m.used(board2, board2), 3);
        // The wide board has one kit, labelled 1, and 25 of its 31 channels are still free.
        QCOMPARE(m.kitsWithFreeChannel(board2), QStringList{QStringLiteral("1")});
    } else if (scenario == "drop of a pair inside one device") {
        QVERIFY(m.connect({board2, 0, 0}, {board2, 0, 1}));
        QVERIFY(m.connect({board2, 0, 2}, {board2, 0, 3}));
        m.setPlanned(board2, board2, 2);
        m.channel({board2, 0, 1}).usable = false;
        // The drop frees both ends of the pair, including partner channel 0.
        QVERIFY(m.dropUnusable({board2, 0, 1}));
        // One pair went, so the plan of pairs goes down by one and still matches.
        QCOMPARE(m.planned(board2, board2), 1);
        QCOMPARE(m.used(board2, board2), 1);
        QVERIFY(m.isFree({board2, 0, 0}));
    } else if (scenario == "drop never goes below zero") {
        QVERIFY(m.connect(a, t));
        m.channel(a).usable = false;
        // No plan was set, so it stays at 0 in both directions instead of going to -1.
        QVERIFY(m.dropUnusable(a));
        QCOMPARE(m.planned(board1, trunk1), 0);
        QCOMPARE(m.planned(trunk1, board1), 0);
        QVERIFY(!m.dropUnusable(a));   // nothing connected any more
    } else if (scenario == "clear keeps other devices' connections") {
        QVERIFY(m.connect(a, t));
        QVERIFY(m.connect({board2, 0, 0}, {trunk2, 0, 0}));
        QVERIFY(m.connect({board2, 0, 1}, {trunk1, 0, 1}));
        m.setPlanned(board2, trunk2, 1);
        m.setPlanned(board1, trunk1, 1);
        // Clearing board 1 frees trunk 1 channel 0 at the far end. Board 2's link to trunk 1
        // channel 1 belongs to board 2 and survives, even though it uses the same trunk.
        m.clear(board1);
        QVERIFY(m.isFree(t));                   // the other end of board 1's link
        QVERIFY(m.connected({board2, 0, 0}));   // not board 1's: untouched
        QVERIFY(m.connected({board2, 0, 1}));
        // Only the cleared device's plans go to zero.
        QCOMPARE(m.planned(trunk1, board1), 0);
        QCOMPARE(m.planned(board2, trunk2), 1);
    } else if (scenario == "can take") {
        QVERIFY(m.canTake(a, -1, -1, -1));   // free
        QVERIFY(m.connect(a, t));
        // canTake holds when the channel is free or is linked to exactly the given device, kit and
        // channel; another channel of the same kit fails.
        QVERIFY(m.canTake(a, trunk1, 0, 0));   // linked to exactly that channel
        QVERIFY(!m.canTake(a, trunk1, 0, 1));
        QVERIFY(m.kitCanTake(trunk1, 0, board1, 1, 0));
        QVERIFY(m.connect({board2, 0, 0}, {board2, 0, 1}));
        // A channel linked inside its own kit is not counted as takeable by that kit, even though
        // the link matches.
        QVERIFY(!m.canTake({board2, 0, 0}, board2, 0, 1));   // own kit never counts
    } else {
        QFAIL("unknown scenario");
    }
    QVERIFY2(brokenInvariant(m).isEmpty(), qPrintable(brokenInvariant(m)));
}

void TstMatrixModel::loadingCrates()
{
    vdb::MatrixCrate c;
    fixture::putBoard(c, 1, 1);
    fixture::putBoard(c, 3, 6, {25}, 8);
    c.sheet[3] = 1000;   // the wide board's extension: no device of its own
    c.sheet[1] = 1002;
    fixture::putTrunk(c, 1);
    fixture::putTrunk(c, 2);
    fixture::putTrunk(c, 4);
    c.reserve[0] = 4;   // trunk 4 stands in for trunk 1
    MatrixModel m;
    const LoadResult r = loadCrate(m, c, {}, {});
    // Device 1, device 3 and trunk 4 (device 19) are not among the shown devices; trunk 4 stands
    // in for trunk 1.
    QCOMPARE(r.visible, (QVector<int>{0, 2, 16, 17}));
    QCOMPARE(m.device(0).name, QStringLiteral("АК-8 1"));
    QCOMPARE(m.device(2).name, QStringLiteral("ЦС-31 3"));
    QCOMPARE(m.device(16).name, QStringLiteral("Тракт 1"));
    QCOMPARE(m.device(2).kitCount, 1);
    // The wide board keeps a single kit holding all 25 channels, while the ordinary board in slot
    // 1 totals 8.
    QCOMPARE(m.total(2), 25);
    QCOMPARE(m.total(0), 8);
    QCOMPARE(r.dropped, 0);

    // A type-10 board: counts follow the speed code, labels are the twin names.
    vdb::MatrixCrate t;
    fixture::putBoard(t, 2, 10, {}, 8);
    t.kits[1].type = 3;
    t.kits[2].type = -1;
    // Loading a second crate into the same model replaces the first crate's devices.
    loadCrate(m, t, {}, {});
    // Kit 1 keeps the type set by putBoard and carries 2 channels; kit 2's type 3 gives 1 channel,
    // and type -1 gives none.
    QCOMPARE(m.device(1).kits[0].count, 2);
    QCOMPARE(m.device(1).kits[1].count, 1);
    QCOMPARE(m.device(1).kits[2].count, 0);
    QCOMPARE(m.device(1).kits[1].label, QStringLiteral("1.2"));
    QCOMPARE(m.device(1).kits[2].label, QStringLiteral("2"));
}

void TstMatrixModel::loadingDropsWhatChannelsCannotCarry()
{
    // Stored when board 2 had four kits in use; now kit 4 is of no type (its channels are
    // not usable) and the trunk 3 that was connected is switched off.
    vdb::MatrixCrate c;
    fixture::putBoard(c, 2, 5, {1, 1, 1, 1});
    c.kits[3].type = 0;
    fixture::putTrunk(c, 1);
    const QVector<vdb::CommutatorRow> rows = {
        {2, 1, 1, 16, 0, 0}, {17, 1, 1, 1, 0, 0},   // kit 1 <-> trunk 1 slot 1: kept
        {2, 4, 1, 16, 0, 1}, {17, 1, 2, 1, 3, 0},   // kit 4 <-> trunk 1 slot 2: kit 4 unusable
        {2, 2, 1, 18, 0, 0}, {17, 3, 1, 1, 1, 0},   // kit 2 <-> trunk 3, not shown
        {2, 3, 1, 16, 0, 5},                        // one end only
    };
    // The bridges plan 2 links between device 1 and trunk 1 and 1 link toward trunk 3, each stated
    // in both directions.
    const QVector<vdb::BrigeRow> bridges = {{1, 16, 2}, {16, 1, 2}, {1, 18, 1}, {18, 1, 1}};
    MatrixModel m;
    const LoadResult r = loadCrate(m, c, bridges, rows);
    // Three links cannot be kept: kit 4's, the one to the hidden trunk 3, and the row that has no
    // partner row.
    QCOMPARE(r.dropped, 3);
    QVERIFY(m.connected({1, 0, 0}));
    QCOMPARE(m.used(1, 16), 1);
    // The stored plan of 2 toward trunk 1 drops by one for the lost kit 4 link, which matches the
    // one link kept. The plan toward trunk 3 falls from 1 to 0.
    QCOMPARE(m.planned(1, 16), 1);
    QCOMPARE(m.planned(16, 1), 1);
    QCOMPARE(m.planned(1, 18), 0);
    QVERIFY(m.isFree({1, 3, 0}));
    QVERIFY(m.isFree({1, 2, 0}));
    QVERIFY2(brokenInvariant(m).isEmpty(), qPrintable(brokenInvariant(m)));
}

void TstMatrixModel::autoConnectRefusesSignallingOnDataSlot()
{
    vdb::MatrixCrate c;
    fixture::putBoard(c, 1, 1, {}, 1, true);    // kits need line signalling
    fixture::putBoard(c, 2, 4, {}, 5, false);   // they do not
    fixture::putTrunk(c, 1, true);              // slot 16 carries data
    fixture::putTrunk(c, 2, false);
    MatrixModel m;
    loadCrate(m, c, {}, {});
    const Snapshot s = snapshot(m);
    // Slot 1's kits need line signalling, and trunk 1 carries data in slot 16. The search refuses
    // this pair in either order and leaves the model unchanged.
    QVERIFY(!m.autoConnect(0, 16));
    QVERIFY(!m.autoConnect(16, 0));
    QVERIFY(snapshot(m) == s);
    QVERIFY(m.autoConnect(0, 17));
    QVERIFY(m.autoConnect(1, 16));
    QVERIFY(m.connected({1, 0, 0}));
    // The automatic search gives the board's first kit the trunk's first channel.
    QCOMPARE(m.channel({1, 0, 0}).link(), (ChannelRef{16, 0, 0}));
    // Inside one device: the first two free channels pair up.
    QVERIFY(m.autoConnect(1, 1));
    // Kit 0 is already linked to trunk 1, so kits 1 and 2 pair up.
    QCOMPARE(m.channel({1, 1, 0}).link(), (ChannelRef{1, 2, 0}));
    QCOMPARE(m.used(1, 1), 1);
}

void TstMatrixModel::pointNumbers_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("device");
    QTest::addColumn<int>("kit");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("prevKitCount");
    QTest::addColumn<int>("point");
    // The expected points fit 8 points per slot for ordinary boards (slot 3 kit 2: 2*8+1=17; slot
    // 16 kit 8: 15*8+7=127). Trunk points start at 128, with 32 per trunk (trunk 1 slot 5:
    // 128+4+1=133; trunk 2 slot 16: 128+32+15+1=176).
    QTest::newRow("ordinary slot 3 kit 2") << 1 << 2 << 1 << 0 << 0 << 17;
    QTest::newRow("trunk 1 slot 5") << TrunkType << 16 << 0 << 4 << 0 << 133;
    // The type-6 board in slot 6 starts at 40 (5*8) and wraps inside its group's points 32..63.
    // Channel 30 gives 40+30=70, minus 32, which is 38.
    QTest::newRow("type 6 slot 6 channel 0") << 6 << 5 << 0 << 0 << 0 << 40;
    QTest::newRow("type 6 slot 6 channel 30") << 6 << 5 << 0 << 30 << 0 << 38;
    QTest::newRow("type 10 slot 2 kit 2 channel 1") << 10 << 1 << 2 << 1 << 0 << 13;
    // For type 11, port 2 starts after prevKitCount channels of port 1. In slot 4, 24+10+5=39
    // wraps by 32 to 7.
    QTest::newRow("type 11 slot 1 port 2 channel 0") << 11 << 0 << 1 << 0 << 12 << 12;
    QTest::newRow("type 11 slot 1 port 1 channel 3") << 11 << 0 << 0 << 3 << 12 << 3;
    QTest::newRow("type 11 slot 4 port 2 wraps") << 11 << 3 << 1 << 5 << 10 << 7;
    QTest::newRow("trunk 2 slot 16") << TrunkType << 17 << 0 << 15 << 0 << 176;
    QTest::newRow("trunk 5 slot 31") << TrunkType << 20 << 0 << 30 << 0 << 287;
    QTest::newRow("ordinary slot 16 kit 8") << 2 << 15 << 7 << 0 << 0 << 127;
}

void TstMatrixModel::pointNumbers()
{
    QFETCH(int, type);
    QFETCH(int, device);
    QFETCH(int, kit);
    QFETCH(int, channel);
    QFETCH(int, prevKitCount);
    QFETCH(int, point);
    QCOMPARE(pointNumber(type, device, kit, channel, prevKitCount), point);
}

void TstMatrixModel::imageAndText()
{
    vdb::MatrixCrate c;
    fixture::putBoard(c, 3, 1);
    fixture::putBoard(c, 6, 6, {31}, 8);
    // 12 + 4 channels: the two-port board keeps to slots 1 and 2 and leaves slot 3 its points.
    fixture::putBoard(c, 1, 11, {12, 4}, 10);
    fixture::putTrunk(c, 1);
    fixture::putTrunk(c, 2, true);
    MatrixModel m;
    const LoadResult r = loadCrate(m, c, {}, {});
    QVERIFY(m.connect({2, 1, 0}, {16, 0, 4}));     // slot 3 kit 2 <-> trunk 1 slot 5
    QVERIFY(m.connect({5, 0, 30}, {17, 0, 15}));   // type-6 slot 6 channel 30 <-> trunk 2 slot 16
    QVERIFY(m.connect({0, 1, 0}, {0, 0, 3}));      // type-11 port 2 channel 0 <-> port 1 channel 3
    // Three links give six words, and each partner's index holds the other's.
    const QVector<quint16> image = crossConnectImage(m, r.visible);
    QCOMPARE(image.size(), 512);
    QCOMPARE(image[17], quint16(133));
    QCOMPARE(image[133], quint16(17));
    QCOMPARE(image[38], quint16(176));
    QCOMPARE(image[176], quint16(38));
    QCOMPARE(image[12], quint16(3));
    QCOMPARE(image[3], quint16(12));
    int connectedWords = 0;
    for (quint16 w : image)
        connectedWords += w != FreePoint;
    QCOMPARE(connectedWords, 6);

    const QByteArray bytes = imageBytes(image);
    QCOMPARE(bytes.size(), 1024);
    // Words are stored low byte first: word 17, holding 133, becomes bytes 34 and 35 as 133 and 0.
    // A free word is 0xFF 0xFF.
    QCOMPARE(quint8(bytes[34]), quint8(133));
    QCOMPARE(quint8(bytes[35]), quint8(0));
    QCOMPARE(quint8(bytes[352]), quint8(38));   // word 176
    QCOMPARE(quint8(bytes[0]), quint8(0xFF));
    QCOMPARE(quint8(bytes[1]), quint8(0xFF));
    QCOMPARE(imageWords(bytes), image);

    const QList<QByteArray> lines = commutatorText(image).split('\n');
    // Each line is the index, a tab, the value, a carriage return and then a newline. Splitting on
    // newline leaves an empty last piece, and free points print as 65535.
    QCOMPARE(lines.size(), 513);   // 512 lines, each ended
    QVERIFY(lines.last().isEmpty());
    QCOMPARE(lines[17], QByteArray("17\t133\r"));
    QCOMPARE(lines[133], QByteArray("133\t17\r"));
    QCOMPARE(lines[0], QByteArray("0\t65535\r"));
    QCOMPARE(lines[511], QByteArray("511\t65535\r"));
}

void TstMatrixModel::saveRowsRoundTrip()
{
    QRandomGenerator rng(5);
    const vdb::MatrixCrate c = fixture::randomCrate(rng);
    MatrixModel m;
    const LoadResult r = loadCrate(m, c, {}, {});
    for (int i = 0; i < 400 && !r.visible.isEmpty(); ++i) {
        const int a = r.visible[rng.bounded(r.visible.size())], b = r.visible[rng.bounded(r.visible.size())];
        m.setPlanned(a, b, m.planned(a, b) + 1);
        // Raising the plan before each auto connect builds many links across pairs of shown
        // devices; a refused auto connect just leaves the raised plan.
        m.autoConnect(a, b);
    }
    QVector<vdb::BrigeRow> bridges;
    QVector<vdb::CommutatorRow> rows;
    saveRows(m, &bridges, &rows);
    QVERIFY(rows.size() > 20);
    // Trunks are stored under device 17 with the trunk number as kit.
    for (const vdb::CommutatorRow &row : rows)
        QVERIFY(row.device >= 1 && row.device <= 17);
    MatrixModel back;
    const LoadResult r2 = loadCrate(back, c, bridges, rows);
    QCOMPARE(r2.dropped, 0);
    QVERIFY(snapshot(back) == snapshot(m));
    // Saving and reloading into a fresh model must drop nothing and reproduce every link, every
    // plan and every image word.
    QCOMPARE(crossConnectImage(back, r2.visible), crossConnectImage(m, r.visible));
}

QTEST_GUILESS_MAIN(TstMatrixModel)
#include "tst_matrixmodel.moc"
