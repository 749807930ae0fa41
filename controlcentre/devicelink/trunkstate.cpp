/*
 * Decodes and encodes the 17-byte trunk records of a state reply and names synchronisation
 * sources. It compares a trunk's stored counters with a fresh record to get journal events and the
 * values to keep. classifyTrunk applies syncEvent to each watched sync counter and a shared rule
 * to the three CRC counters. journalRowAlarms and TrunkEvents::alarming read the events that
 * result.
 */
#include "trunkstate.h"

#include <QtEndian>

namespace devicelink {

TrunkRecord decodeTrunkRecord(const QByteArray &data, int trunk, bool *ok)
{
    TrunkRecord r;
    // Records lie back to back: trunk 3 starts at 17 * 2 = 34 and needs at least 51 bytes of data.
    const int at = TrunkRecordSize * (trunk - 1);
    // The trunk range is checked as well as the length, so trunk 0 or 6 fails even on long data.
    // ok may be null.
    const bool fits = trunk >= 1 && trunk <= TrunkCount && data.size() >= at + TrunkRecordSize;
    if (ok)
        *ok = fits;
    if (!fits)
        return r;
    // The layout is 4 bytes of little-endian seconds, six little-endian 16-bit counters at offsets
    // 4 to 15, and the source byte at 16.
    const auto *p = reinterpret_cast<const uchar *>(data.constData() + at);
    r.seconds = qFromLittleEndian<quint32>(p);
    for (int c = 0; c < CounterCount; ++c)
        r.counters[c] = qFromLittleEndian<quint16>(p + 4 + 2 * c);
    r.source = p[16];
    return r;
}

QByteArray encodeTrunkRecord(const TrunkRecord &r)
{
    QByteArray out(TrunkRecordSize, '\0');
    auto *p = reinterpret_cast<uchar *>(out.data());
    qToLittleEndian<quint32>(r.seconds, p);
    for (int c = 0; c < CounterCount; ++c)
        qToLittleEndian<quint16>(r.counters[c], p + 4 + 2 * c);
    p[16] = r.source;
    return out;
}

QString syncSourceName(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral("первый тракт");
    case 1:
        return QStringLiteral("второй тракт");
    case 2:
        return QStringLiteral("третий тракт");
    case 3:
        return QStringLiteral("четвертый тракт");
    case 4:
        return QStringLiteral("пятый тракт");
    case 5:
        return QStringLiteral("внешний источник");
    case 6:
        return QStringLiteral("частота с ШОТ");
    default:
        break;
    }
    // Codes 8 to 15 all mean the internal generator; 7, negatives and anything above 15 are
    // unknown.
    if (code >= 8 && code <= 15)
        return QStringLiteral("внутренний генератор");
    return QStringLiteral("неизвестен");
}

PerCounter<JournalEvent> TrunkEvents::noEvents()
{
    PerCounter<JournalEvent> none;
    none.fill(JournalEvent::None);
    return none;
}

bool TrunkEvents::any() const
{
    for (JournalEvent e : events)
        if (e != JournalEvent::None)
            return true;
    return false;
}

// Unlike TrunkEvents::alarming, this also alarms for NoAnswer, which classifyTrunk never produces.
bool journalRowAlarms(const std::array<int, CounterCount> &events)
{
    for (int e : events)
        if (e == int(JournalEvent::Grew) || e == int(JournalEvent::Lost) || e == int(JournalEvent::NoAnswer))
            return true;
    return false;
}

bool TrunkEvents::alarming() const
{
    for (JournalEvent e : events)
        if (e == JournalEvent::Grew || e == JournalEvent::Lost)
            return true;
    return false;
}

std::array<int, CounterCount> TrunkEvents::codes() const
{
    std::array<int, CounterCount> out;
    for (int c = 0; c < CounterCount; ++c)
        out[c] = int(events[c]);
    return out;
}

namespace {

// Frame, multiframe and control-channel sync share one rule.
JournalEvent syncEvent(int stored, int now)
{
    // A lost counter (0xFFFF) is restored by any smaller value: stored 0xFFFF and now 3 gives
    // Restored. Grew needs a stored value above 0 that rose, so a stored -1 after a start, or 0,
    // never counts as growth.
    if (stored == CounterLost)
        return now < CounterLost ? JournalEvent::Restored : JournalEvent::None;
    if (now == CounterLost)
        return JournalEvent::Lost;
    return (stored < now && stored > 0) ? JournalEvent::Grew : JournalEvent::None;
}

}   // namespace

TrunkEvents classifyTrunk(const TrunkWatch &watch, const std::array<int, CounterCount> &storedValues,
                          const TrunkRecord &now)
{
    const PerCounter<int> stored{storedValues};
    TrunkEvents out;
    if (watch.err)
        out.events[Counter::Sync] = syncEvent(stored[Counter::Sync], now.counters[Counter::Sync]);
    if (watch.serr)
        out.events[Counter::SSync] = syncEvent(stored[Counter::SSync], now.counters[Counter::SSync]);
    if (watch.cerr)
        out.events[Counter::CSync] = syncEvent(stored[Counter::CSync], now.counters[Counter::CSync]);
    // The three CRC counters move together: loss or restoration of the CRC sync counter decides
    // all three. Otherwise each counter reports Grew on its own.
    if (watch.crc4En && watch.crc4Err) {
        const int s = stored[Counter::CRCSync];
        const int v = now.counters[Counter::CRCSync];
        const Counter crc[] = {Counter::CRCSync, Counter::CRCTx, Counter::CRCRx};
        if (s == CounterLost) {
            if (v < CounterLost)
                for (Counter c : crc)
                    out.events[c] = JournalEvent::Restored;
        } else if (v == CounterLost) {
            for (Counter c : crc)
                out.events[c] = JournalEvent::Lost;
        } else {
            for (Counter c : crc)
                if (stored[c] > 0 && stored[c] < now.counters[c])
                    out.events[c] = JournalEvent::Grew;
        }
    }
    // Restored writes 0 instead of the count just read. Every other counter, watched or not, keeps
    // the value from the record.
    for (int c = 0; c < CounterCount; ++c) {
        if (out.events[c] == JournalEvent::Lost)
            out.values[c] = CounterLost;
        else if (out.events[c] == JournalEvent::Restored)
            out.values[c] = 0;
        else
            out.values[c] = now.counters[c];
    }
    return out;
}

double journalDate(const QDateTime &t)
{
    // Example: two days after the epoch at 18:00 gives 2 + 64800000 / 86400000 = 2.75. A date
    // before the epoch gives negative days.
    static const QDate epoch(1899, 12, 30);
    const double days = epoch.daysTo(t.date());
    const double frac = t.time().msecsSinceStartOfDay() / 86400000.0;
    return days + frac;
}

}   // namespace devicelink
