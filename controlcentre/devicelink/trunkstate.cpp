#include "trunkstate.h"

#include <QtEndian>

TTrunkRecord decodeTrunkRecord(const QByteArray &data, int trunk, bool *ok)
{
    TTrunkRecord r;
    const int at = TrunkRecordSize * (trunk - 1);
    const bool fits = trunk >= 1 && trunk <= TrunkCount && data.size() >= at + TrunkRecordSize;
    if (ok)
        *ok = fits;
    if (!fits)
        return r;
    const auto *p = reinterpret_cast<const uchar *>(data.constData() + at);
    r.seconds = qFromLittleEndian<quint32>(p);
    for (int c = 0; c < CounterCount; ++c)
        r.counters[c] = qFromLittleEndian<quint16>(p + 4 + 2 * c);
    r.source = p[16];
    return r;
}

QByteArray encodeTrunkRecord(const TTrunkRecord &r)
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
    if (code >= 8 && code <= 15)
        return QStringLiteral("внутренний генератор");
    return QStringLiteral("неизвестен");
}

bool TTrunkEvents::any() const
{
    for (int e : events)
        if (e >= 0)
            return true;
    return false;
}

bool journalRowAlarms(const std::array<int, CounterCount> &events)
{
    for (int e : events)
        if (e == evGrew || e == evLost || e == evNoAnswer)
            return true;
    return false;
}

bool TTrunkEvents::alarming() const
{
    for (int e : events)
        if (e == evGrew || e == evLost)
            return true;
    return false;
}

namespace {

// Frame, multiframe and control-channel sync share one rule.
int syncEvent(int stored, int now)
{
    if (stored == CounterLost)
        return now < CounterLost ? evRestored : evNone;
    if (now == CounterLost)
        return evLost;
    return (stored < now && stored > 0) ? evGrew : evNone;
}

}   // namespace

TTrunkEvents classifyTrunk(const TTrunkWatch &watch, const std::array<int, CounterCount> &stored,
                           const TTrunkRecord &now)
{
    TTrunkEvents out;
    if (watch.err)
        out.events[cSync] = syncEvent(stored[cSync], now.counters[cSync]);
    if (watch.serr)
        out.events[cSSync] = syncEvent(stored[cSSync], now.counters[cSSync]);
    if (watch.cerr)
        out.events[cCSync] = syncEvent(stored[cCSync], now.counters[cCSync]);
    if (watch.crc4En && watch.crc4Err) {
        const int s = stored[cCRCSync];
        const int v = now.counters[cCRCSync];
        if (s == CounterLost) {
            if (v < CounterLost)
                out.events[cCRCSync] = out.events[cCRCTx] = out.events[cCRCRx] = evRestored;
        } else if (v == CounterLost) {
            out.events[cCRCSync] = out.events[cCRCTx] = out.events[cCRCRx] = evLost;
        } else {
            for (int c : {cCRCSync, cCRCTx, cCRCRx})
                if (stored[c] > 0 && stored[c] < now.counters[c])
                    out.events[c] = evGrew;
        }
    }
    for (int c = 0; c < CounterCount; ++c) {
        if (out.events[c] == evLost)
            out.values[c] = CounterLost;
        else if (out.events[c] == evRestored)
            out.values[c] = 0;
        else
            out.values[c] = now.counters[c];
    }
    return out;
}

double journalDate(const QDateTime &t)
{
    static const QDate epoch(1899, 12, 30);
    const double days = epoch.daysTo(t.date());
    const double frac = t.time().msecsSinceStartOfDay() / 86400000.0;
    return days + frac;
}
