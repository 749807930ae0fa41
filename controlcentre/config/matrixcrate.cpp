/*
 * Converts a crate's stored rows into a MatrixModel and back. loadCrate resets every device and
 * describes each board with a sheet of 1..999 and each used trunk that is not a reserve.
 * claimPoints then leaves each crate point to one channel. After that, loadCrate loads the
 * connections, repairs the links, merges the planned counts so each pair reads the same both ways,
 * and drops connections on unusable channels. saveRows writes the model back as rows, storedImage
 * chains the database load, loadCrate and crossConnectImage, and isComplete compares the planned
 * counts with the used counts.
 */
#include "config/matrixcrate.h"

#include "config/matriximage.h"

#include <algorithm>
#include <memory>

namespace matrix {

QString twinName(int complect)
{
    // Complects 1..8 map in pairs onto four numbers, odd ones plain and even ones with ".2":
    // complect 4 gives "2.2". Any other value gives empty text.
    static const char *const names[] = {"1", "1.2", "2", "2.2", "3", "3.2", "4", "4.2"};
    return complect >= 1 && complect <= 8 ? QString::fromLatin1(names[complect - 1]) : QString();
}

static void describeBoard(MatrixModel &m, const vdb::MatrixCrate &crate, int b)
{
    // Board numbers start at 1; device indexes and the crate's arrays start at 0.
    const int d = b - 1;
    TDevice &dev = m.device(d);
    dev.name = crate.shortName[size_t(d)].trimmed() + QLatin1Char(' ') + QString::number(b);
    dev.type = crate.sheet[size_t(d)];
    // Clamped so that a stored capacity outside 0..KitsPerDevice cannot index past the kits.
    dev.kitCount = std::clamp(crate.capacity[size_t(d)], 0, KitsPerDevice);
    for (const vdb::MatrixKitRow &row : crate.kits) {
        if (row.board != b || row.complect < 1)
            continue;
        if (row.complect > dev.kitCount)
            break;
        TComplect &kit = dev.kits[size_t(row.complect - 1)];
        if (dev.type == 10) {
            kit.label = twinName(row.complect);
            // A row type above 7 gives two channels, 0..7 gives one, and a negative type gives
            // none: type 9 gives 2.
            kit.count = row.type > 7 ? 2 : row.type >= 0 ? 1 : 0;
        } else {
            kit.label = row.typeName;
            kit.count = row.channelCount;
        }
        kit.signalling = row.signalling;
        // A channel is usable only below the kit's count and only when the row type is positive,
        // so type 0 on a sheet-10 board gives count 1 but no usable channel.
        for (TChannel &ch : kit.channels)
            ch.usable = ch.index < kit.count && row.type > 0;
    }
}

static void describeTrunk(MatrixModel &m, const vdb::MatrixCrate &crate, int n)
{
    const size_t i = size_t(n - 1);
    TDevice &dev = m.device(trunkDevice(n));
    dev.name = QStringLiteral("Тракт ") + QString::number(n);
    dev.kitCount = 1;
    dev.data16 = crate.data16[i];
    dev.controlSlot = 0;
    TComplect &kit = dev.kits[0];
    // 31 channels with data16, else 30; a control channel in 1..31 takes one more away.
    kit.count = dev.data16 ? 31 : 30;
    if (crate.ctrlUsed[i] && crate.ctrlChannel[i] >= 1 && crate.ctrlChannel[i] <= 31) {
        kit.count -= 1;
        dev.controlSlot = crate.ctrlChannel[i];
    }
    for (TChannel &ch : kit.channels)
        ch.usable = ch.index < 31 && !(ch.index == 15 && !dev.data16) && ch.index + 1 != dev.controlSlot;
}

// The crate switches points, not channels: two channels on one point (a kit of an
// ordinary board given two channels, a wide board overlapping its neighbour without the
// slot marker) would make the image one-way. The first channel in device order keeps the
// point; the others cannot be connected.
static void claimPoints(MatrixModel &m, const QVector<int> &visible)
{
    std::array<bool, ImageWords> taken{};
    for (int d : visible) {
        TDevice &dev = m.device(d);
        const int kits = std::clamp(dev.kitCount, 0, KitsPerDevice);
        for (int k = 0; k < kits; ++k)
            for (TChannel &ch : dev.kits[size_t(k)].channels) {
                if (!ch.usable)
                    continue;
                const int p = pointNumber(m, {d, k, ch.index});
                // A channel whose point falls outside the image is made unusable as well.
                if (p < 0 || p >= ImageWords || taken[size_t(p)])
                    ch.usable = false;
                else
                    taken[size_t(p)] = true;
            }
    }
}

LoadResult loadCrate(MatrixModel &m, const vdb::MatrixCrate &crate, const QVector<vdb::BrigeRow> &bridges,
                     const QVector<vdb::CommutatorRow> &connections)
{
    LoadResult res;
    for (int d = 0; d < DeviceCount; ++d)
        m.resetDevice(d);
    for (int b = 1; b <= BoardCount; ++b) {
        const int sheet = crate.sheet[size_t(b - 1)];
        // Sheet 0, negative sheets and sheets of 1000 and above leave the board hidden and
        // undescribed.
        if (sheet > 0 && sheet < 1000) {
            describeBoard(m, crate, b);
            res.visible.append(b - 1);
        }
    }
    for (int n = 1; n <= TrunkCount; ++n) {
        if (crate.used[size_t(n - 1)] && !crate.trunkIsReserve(n)) {
            describeTrunk(m, crate, n);
            res.visible.append(trunkDevice(n));
        }
    }

    claimPoints(m, res.visible);

    for (const vdb::CommutatorRow &row : connections) {
        ChannelRef x;
        // Devices 1..BoardCount are boards; device 17 is a trunk, with the complect giving the
        // trunk number.
        if (row.device >= 1 && row.device <= BoardCount)
            x = {row.device - 1, row.complect - 1, row.channel - 1};
        else if (row.device == 17 && row.complect >= 1 && row.complect <= TrunkCount)
            x = {trunkDevice(row.complect), 0, row.channel - 1};
        // Rows whose reference fails valid() are skipped without being counted as dropped.
        if (!x.valid())
            continue;
        // The link is set from this end only; repairLinks then removes the ones not kept at both
        // ends.
        m.setLinkRaw(x, {row.deviceLink, row.complLink, row.channelLink});
    }
    // Rows kept at one end only, or pointing nowhere, are not connections.
    res.dropped += m.repairLinks();

    for (const vdb::BrigeRow &b : bridges)
        if (b.deviceFrom >= 0 && b.deviceFrom < DeviceCount && b.deviceTo >= 0 && b.deviceTo < DeviceCount)
            m.device(b.deviceFrom).planned[size_t(b.deviceTo)] = std::max(0, b.channelCount);
    // A pair is planned alike in both directions; rows that disagree keep the larger count.
    for (int a = 0; a < DeviceCount; ++a)
        for (int b = a + 1; b < DeviceCount; ++b)
            m.setPlanned(a, b, std::max(m.planned(a, b), m.planned(b, a)));

    // Channels of devices that are not shown are not usable either, so their connections
    // go too: the crate could not be given them.
    for (int d = 0; d < DeviceCount; ++d)
        for (int k = 0; k < KitsPerDevice; ++k)
            for (int c = 0; c < ChannelsPerKit; ++c)
                if (m.dropUnusable({d, k, c}))
                    ++res.dropped;
    return res;
}

void saveRows(const MatrixModel &m, QVector<vdb::BrigeRow> *bridges, QVector<vdb::CommutatorRow> *connections)
{
    // Both outputs are cleared, so they end up holding exactly this model.
    bridges->clear();
    connections->clear();
    // Each ordered pair with a positive plan becomes its own row, so a plan that reads the same
    // both ways is written twice.
    for (int df = 0; df < DeviceCount; ++df)
        for (int dt = 0; dt < DeviceCount; ++dt)
            if (m.planned(df, dt) > 0)
                bridges->append({df, dt, m.planned(df, dt)});
    // Channels are written counting from 1, as loadCrate reads them; the link fields are written
    // as the model holds them.
    auto add = [&](int device, int complect, const ChannelRef &x) {
        const TChannel &ch = m.channel(x);
        if (ch.connected())
            connections->append({device, complect, x.channel + 1, ch.linkDevice, ch.linkKit, ch.linkChannel});
    };
    for (int i = 0; i < BoardCount; ++i)
        for (int k = 0; k < KitsPerDevice; ++k)
            for (int j = 0; j < ChannelsPerKit; ++j)
                add(i + 1, k + 1, {i, k, j});
    // Trunks are written as device 17 with the trunk number as the complect, which is the form
    // loadCrate reads.
    for (int n = 1; n <= TrunkCount; ++n)
        for (int j = 0; j < ChannelsPerKit; ++j)
            add(17, n, {trunkDevice(n), 0, j});
}

QString storedImage(QSqlDatabase &db, int krait, QVector<quint16> *image, vdb::MatrixCrate *crate, int *dropped)
{
    vdb::MatrixCrate c;
    QVector<vdb::BrigeRow> bridges;
    QVector<vdb::CommutatorRow> rows;
    const QString err = vdb::loadMatrixCrate(db, krait, &c, &bridges, &rows);
    // On a load error only the message is returned, and the outputs are left untouched.
    if (!err.isEmpty())
        return err;
    // About 100 KiB: not on the stack.
    const auto model = std::make_unique<MatrixModel>();
    const LoadResult load = loadCrate(*model, c, bridges, rows);
    *image = crossConnectImage(*model, load.visible);
    if (crate)
        *crate = c;
    if (dropped)
        *dropped = load.dropped;
    return QString();
}

bool isComplete(const MatrixModel &m, const QVector<int> &visible, bool *anyPlanned)
{
    bool any = false;
    for (int a : visible)
        for (int b : visible) {
            // Ordered pairs are walked, so each pair is checked both ways, and a == b covers the
            // pairs inside one device.
            const int p = m.planned(a, b);
            if (p <= 0)
                continue;
            any = true;
            // For a pair inside one device both the plan and used() count pairs.
            if (m.used(a, b) != p) {
                // Reaching here means at least this pair was planned, so the flag is true.
                if (anyPlanned)
                    *anyPlanned = any;
                return false;
            }
        }
    if (anyPlanned)
        *anyPlanned = any;
    // True also when nothing was planned at all; anyPlanned tells that case apart.
    return true;
}

}   // namespace matrix
