/*
 * Keeps the in-memory channel matrix of one crate: every device's kits and channels, the links
 * between channels and the planned counts between devices. A link is stored at both ends; connect,
 * disconnect and dropUnusable change both ends together. setLinkRaw writes one end only, so a load
 * has to finish with repairLinks. Planned counts are kept symmetric by setPlanned, clear and
 * dropUnusable, and the searches only offer usable channels inside a kit's range.
 */
#include "config/matrixmodel.h"

#include <algorithm>

namespace matrix {

MatrixModel::MatrixModel()
{
    for (int d = 0; d < DeviceCount; ++d)
        resetDevice(d);
}

void MatrixModel::resetDevice(int d)
{
    TDevice &dev = m_devices[size_t(d)];
    dev.index = d;
    dev.name.clear();
    // Trunk devices keep TrunkType even when reset; boards go back to type 0.
    dev.type = isTrunkDevice(d) ? TrunkType : 0;
    dev.kitCount = 0;
    dev.data16 = false;
    dev.controlSlot = 0;
    dev.planned.fill(0);
    for (int k = 0; k < KitsPerDevice; ++k) {
        TComplect &kit = dev.kits[size_t(k)];
        kit.index = k;
        kit.label.clear();
        kit.count = 0;
        kit.signalling = false;
        for (int c = 0; c < ChannelsPerKit; ++c)
            kit.channels[size_t(c)] = TChannel{c, false, -1, -1, -1};
    }
}

int MatrixModel::rangeEnd(int d, int k) const
{
    // A trunk kit offers indexes 0..30 whatever its count; a board kit offers 0..count-1, with
    // count clamped to 0..32.
    if (isTrunkDevice(d))
        return ChannelsPerKit - 1;
    return std::clamp(m_devices[size_t(d)].kits[size_t(k)].count, 0, ChannelsPerKit);
}

static int kitsOf(const TDevice &dev)
{
    return std::clamp(dev.kitCount, 0, KitsPerDevice);
}

bool MatrixModel::connected(const ChannelRef &x) const
{
    return channel(x).connected();
}

bool MatrixModel::isFree(const ChannelRef &x, const std::optional<ChannelRef> &except) const
{
    // Only linkDevice decides, so a partly negative link with linkDevice -1 counts as free; except
    // marks one channel as taken, so a search can skip a channel it already picked.
    return channel(x).linkDevice == -1 && !(except && *except == x);
}

bool MatrixModel::connect(const ChannelRef &x, const ChannelRef &y)
{
    if (!x.valid() || !y.valid() || x == y)
        return false;
    TChannel &cx = channel(x);
    TChannel &cy = channel(y);
    // Only usable channels are ever connected: a link on a channel the crate cannot
    // switch would go into the cross-connect image and be dropped at the next opening.
    if (!isFree(x) || !isFree(y) || !cx.usable || !cy.usable)
        return false;
    cx.linkDevice = y.device;
    cx.linkKit = y.kit;
    cx.linkChannel = y.channel;
    cy.linkDevice = x.device;
    cy.linkKit = x.kit;
    cy.linkChannel = x.channel;
    return true;
}

void MatrixModel::disconnect(const ChannelRef &x)
{
    TChannel &cx = channel(x);
    // The far end is cleared only when the link is valid; x itself is cleared in every case,
    // including a partly negative link.
    if (cx.connected()) {
        const ChannelRef y = cx.link();
        if (y.valid()) {
            TChannel &cy = channel(y);
            cy.linkDevice = cy.linkKit = cy.linkChannel = -1;
        }
    }
    cx.linkDevice = cx.linkKit = cx.linkChannel = -1;
}

bool MatrixModel::dropUnusable(const ChannelRef &x)
{
    const TChannel &cx = channel(x);
    if (cx.usable || !cx.connected())
        return false;
    const int other = cx.linkDevice;
    if (other >= 0 && other < DeviceCount) {
        // A connection inside one device is one planned pair, so its count goes down by
        // one like any other pair's.
        // (Both directions of a pair inside one device are the same entry.)
        int &ab = m_devices[size_t(x.device)].planned[size_t(other)];
        ab = std::max(0, ab - 1);
        if (other != x.device) {
            int &ba = m_devices[size_t(other)].planned[size_t(x.device)];
            ba = std::max(0, ba - 1);
        }
    }
    disconnect(x);
    return true;
}

void MatrixModel::clear(int a)
{
    TDevice &dev = m_devices[size_t(a)];
    // All 8 kits are walked, not only the first kitCount, so links on kits beyond the count are
    // freed too; disconnect frees the far ends.
    for (int k = 0; k < KitsPerDevice; ++k)
        for (int c = 0; c < ChannelsPerKit; ++c)
            disconnect({a, k, c});
    // Row a and column a are both zeroed, so the planned counts stay symmetric.
    for (int j = 0; j < DeviceCount; ++j) {
        m_devices[size_t(j)].planned[size_t(a)] = 0;
        dev.planned[size_t(j)] = 0;
    }
}

void MatrixModel::clearAll()
{
    for (int d = 0; d < DeviceCount; ++d)
        clear(d);
}

void MatrixModel::setLinkRaw(const ChannelRef &x, const ChannelRef &link)
{
    // No check and no back link: the far end is written when its own row is loaded.
    TChannel &cx = channel(x);
    cx.linkDevice = link.device;
    cx.linkKit = link.kit;
    cx.linkChannel = link.channel;
}

int MatrixModel::repairLinks()
{
    int freed = 0;
    for (int d = 0; d < DeviceCount; ++d)
        for (int k = 0; k < KitsPerDevice; ++k)
            for (int c = 0; c < ChannelsPerKit; ++c) {
                const ChannelRef x{d, k, c};
                TChannel &cx = channel(x);
                if (cx.linkDevice == -1 && cx.linkKit == -1 && cx.linkChannel == -1)
                    continue;
                const ChannelRef y = cx.link();
                // Good means both ends point at each other. Example: x links to y but y links to
                // z, so x is freed; y then stays only if z links back to y.
                const bool good = cx.connected() && y.valid() && !(y == x) && channel(y).link() == x;
                if (!good) {
                    // Partly negative links count as free; only real ones are reported.
                    if (cx.connected())
                        ++freed;
                    cx.linkDevice = cx.linkKit = cx.linkChannel = -1;
                }
            }
    return freed;
}

int MatrixModel::total(int a) const
{
    const TDevice &dev = m_devices[size_t(a)];
    int sum = 0;
    for (int k = 0; k < kitsOf(dev); ++k)
        sum += dev.kits[size_t(k)].count;
    return sum;
}

int MatrixModel::plannedSum(int a) const
{
    const TDevice &dev = m_devices[size_t(a)];
    // Starting from planned[a] and then adding every entry counts a's own entry twice, matching
    // the two channels each pair inside a occupies: 3 to b and 2 inside a gives 3 + 2 + 2 = 7.
    int sum = dev.planned[size_t(a)];
    for (int j = 0; j < DeviceCount; ++j)
        sum += dev.planned[size_t(j)];
    return sum;
}

int MatrixModel::used(int a, int b) const
{
    const TDevice &dev = m_devices[size_t(a)];
    int n = 0;
    for (int k = 0; k < kitsOf(dev); ++k)
        for (const TChannel &ch : dev.kits[size_t(k)].channels)
            if (ch.connected() && ch.linkDevice == b)
                ++n;
    // Inside one device each pair was counted at both ends, so 4 channels linked within a give 2.
    return a == b ? n / 2 : n;
}

void MatrixModel::setPlanned(int a, int b, int v)
{
    m_devices[size_t(a)].planned[size_t(b)] = v;
    m_devices[size_t(b)].planned[size_t(a)] = v;
}

std::optional<ChannelRef> MatrixModel::firstFreeInKit(int d, int k, const std::optional<ChannelRef> &except) const
{
    const TComplect &kit = m_devices[size_t(d)].kits[size_t(k)];
    const int end = rangeEnd(d, k);
    for (int c = 0; c < end; ++c) {
        const ChannelRef x{d, k, c};
        if (kit.channels[size_t(c)].usable && isFree(x, except))
            return x;
    }
    return std::nullopt;
}

std::optional<ChannelRef> MatrixModel::firstFreeInDevice(int a, const std::optional<ChannelRef> &except) const
{
    for (int k = 0; k < kitsOf(m_devices[size_t(a)]); ++k)
        if (auto x = firstFreeInKit(a, k, except))
            return x;
    return std::nullopt;
}

bool MatrixModel::canTake(const ChannelRef &x, int d, int k, int c) const
{
    const TChannel &cx = channel(x);
    if (cx.linkDevice == -1)
        return true;
    // A linked channel can take only the link it already has, and never one from its own kit.
    return cx.linkDevice == d && cx.linkKit == k && cx.linkChannel == c && !(d == x.device && k == x.kit);
}

bool MatrixModel::kitCanTake(int kd, int kk, int d, int k, int c) const
{
    const TComplect &kit = m_devices[size_t(kd)].kits[size_t(kk)];
    const int end = rangeEnd(kd, kk);
    for (int i = 0; i < end; ++i)
        if (kit.channels[size_t(i)].usable && canTake({kd, kk, i}, d, k, c))
            return true;
    return false;
}

QStringList MatrixModel::freeChannelsOfKit(int d, int k) const
{
    QStringList out;
    const TComplect &kit = m_devices[size_t(d)].kits[size_t(k)];
    const int end = rangeEnd(d, k);
    for (int c = 0; c < end; ++c)
        if (kit.channels[size_t(c)].usable && isFree({d, k, c}))
            out << QString::number(c + 1);
    return out;
}

QStringList MatrixModel::kitsWithFreeChannel(int a) const
{
    QStringList out;
    for (int k = 0; k < kitsOf(m_devices[size_t(a)]); ++k)
        if (kitCanTake(a, k, -1, -1, -1))
            out << QString::number(k + 1);
    return out;
}

bool MatrixModel::signallingConflict(const ChannelRef &x, const ChannelRef &y) const
{
    auto dataTrunk = [this](const ChannelRef &r) { return isTrunkDevice(r.device) && device(r.device).data16; };
    auto needsSignalling = [this](const ChannelRef &r) {
        return !isTrunkDevice(r.device) && device(r.device).kits[size_t(r.kit)].signalling;
    };
    // One side is a trunk whose time slot 16 carries data and the other a board kit needing line
    // signalling; the order of x and y does not matter.
    return (dataTrunk(x) && needsSignalling(y)) || (dataTrunk(y) && needsSignalling(x));
}

bool MatrixModel::autoConnect(int a, int b)
{
    // b is searched first, then a with x excluded, so for a == b two different channels of the
    // same device are paired.
    const auto x = firstFreeInDevice(b);
    if (!x)
        return false;
    const auto p = firstFreeInDevice(a, x);
    if (!p)
        return false;
    if (signallingConflict(*x, *p))
        return false;
    return connect(*x, *p);
}

}   // namespace matrix
