#pragma once
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

// The channel matrix of one crate in memory: 21 devices (board slots 1..16 as device
// indexes 0..15, trunks 1..5 as 16..20), 8 kits per device, 32 channels per kit, the
// channel-to-channel connections and the planned channel counts between devices.
// No widgets and no database: the matrix windows load it from the data module's rows,
// edit it and save it back; velctl builds the cross-connect image from it.
namespace matrix {

inline constexpr int DeviceCount = 21;
inline constexpr int BoardCount = 16;
inline constexpr int TrunkCount = 5;
inline constexpr int KitsPerDevice = 8;
inline constexpr int ChannelsPerKit = 32;
inline constexpr int TrunkType = 65535;

inline constexpr int trunkDevice(int trunk)
{
    return 15 + trunk;
}   // trunk 1..5 -> 16..20
inline constexpr bool isTrunkDevice(int d)
{
    return d >= BoardCount;
}

// One end of a connection: device, kit and channel indexes (all 0-based).
struct ChannelRef
{
    int device = -1;
    int kit = -1;
    int channel = -1;
    bool valid() const
    {
        return device >= 0 && device < DeviceCount && kit >= 0 && kit < KitsPerDevice && channel >= 0
               && channel < ChannelsPerKit;
    }
    friend bool operator==(const ChannelRef &, const ChannelRef &) = default;
};

struct TChannel
{
    int index = 0;
    bool usable = false;
    int linkDevice = -1;
    int linkKit = -1;
    int linkChannel = -1;
    bool connected() const { return linkDevice >= 0 && linkKit >= 0 && linkChannel >= 0; }
    ChannelRef link() const { return {linkDevice, linkKit, linkChannel}; }
};

struct TComplect
{
    int index = 0;
    QString label;
    int count = 0;             // channels of the kit; for a trunk, the usable time slots
    bool signalling = false;   // the kit's interface needs line signalling
    std::array<TChannel, ChannelsPerKit> channels;
};

struct TDevice
{
    int index = 0;
    QString name;
    int type = 0;   // board type, TrunkType for a trunk
    int kitCount = 0;
    bool data16 = false;   // trunk: time slot 16 carries data
    int controlSlot = 0;   // trunk: time slot of the control channel, 0 = none
    std::array<TComplect, KitsPerDevice> kits;
    std::array<int, DeviceCount> planned{};
    bool isTrunk() const { return isTrunkDevice(index); }
};

class MatrixModel
{
public:
    MatrixModel();

    TDevice &device(int d) { return m_devices[size_t(d)]; }
    const TDevice &device(int d) const { return m_devices[size_t(d)]; }
    TChannel &channel(const ChannelRef &x)
    {
        return m_devices[size_t(x.device)].kits[size_t(x.kit)].channels[size_t(x.channel)];
    }
    const TChannel &channel(const ChannelRef &x) const
    {
        return m_devices[size_t(x.device)].kits[size_t(x.kit)].channels[size_t(x.channel)];
    }

    // Descriptive set-up (a crate load). resetDevice forgets everything of device d:
    // name, type, kits, usable channels, links and planned counts of d's own row.
    void resetDevice(int d);
    // Last index + 1 of the kit's channel range: count for a board kit, 31 for a trunk.
    int rangeEnd(int d, int k) const;

    // --- Connections
    bool connected(const ChannelRef &x) const;
    bool isFree(const ChannelRef &x, const std::optional<ChannelRef> &except = std::nullopt) const;
    // Connects two free usable channels (x != y); false and nothing changed otherwise.
    bool connect(const ChannelRef &x, const ChannelRef &y);
    void disconnect(const ChannelRef &x);
    // A connected channel that is not usable is disconnected and the planned count of its
    // pair is lowered by one (never below 0); a connection inside one device is one pair.
    bool dropUnusable(const ChannelRef &x);
    // Frees every channel of a (and the other ends) and zeroes a's planned counts both ways.
    void clear(int a);
    void clearAll();

    // Sets a link the way stored rows describe it, without any check (loading). Call
    // repairLinks() afterwards.
    void setLinkRaw(const ChannelRef &x, const ChannelRef &link);
    // Frees every link that does not point to a valid channel linking back to it (rows
    // stored at one end only, links to itself or out of range). Returns how many were freed.
    int repairLinks();

    // --- Counts
    int total(int a) const;
    int plannedSum(int a) const;
    // Connected channels of a's kits linked to b; for b == a the number of pairs.
    int used(int a, int b) const;
    void setPlanned(int a, int b, int v);
    int planned(int a, int b) const { return m_devices[size_t(a)].planned[size_t(b)]; }

    // --- Searches
    std::optional<ChannelRef> firstFreeInKit(int d, int k,
                                             const std::optional<ChannelRef> &except = std::nullopt) const;
    std::optional<ChannelRef> firstFreeInDevice(int a, const std::optional<ChannelRef> &except = std::nullopt) const;
    // x is free, or is linked to exactly (d, k, c) that is not x's own kit.
    bool canTake(const ChannelRef &x, int d, int k, int c) const;
    bool kitCanTake(int kd, int kk, int d, int k, int c) const;
    QStringList freeChannelsOfKit(int d, int k) const;   // "1", "2", ... of usable free channels
    QStringList kitsWithFreeChannel(int a) const;        // "1", "2", ... of kits that can take a link

    // True when connecting x and y would carry line signalling over a data time slot 16.
    bool signallingConflict(const ChannelRef &x, const ChannelRef &y) const;
    // One automatic connection between a and b: the first free channel of b to the first
    // free channel of a. False when none is free or the pair would break line signalling.
    bool autoConnect(int a, int b);

private:
    std::array<TDevice, DeviceCount> m_devices;
};

}   // namespace matrix
