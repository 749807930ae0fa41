/*
 * Parses dotted IPv4 text into four bytes read as decimal parts, and rewrites valid text in
 * canonical form.
 */
#include "common/ipv4address.h"

#include <QStringList>

namespace common {

std::optional<Ipv4> parseIpv4(const QString &text)
{
    // The split keeps empty parts, so "1..2.3" and "1.2.3.4." are rejected.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    Ipv4 a{};
    for (int i = 0; i < 4; ++i) {
        const QString p = parts.at(i).trimmed();
        if (p.isEmpty())
            return std::nullopt;
        int v = 0;
        for (const QChar c : p) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            v = v * 10 + (c.unicode() - '0');
            // The range is checked after each digit, so a long run of digits fails before it can
            // overflow; "010" still gives 10.
            if (v > 255)
                return std::nullopt;
        }
        a[size_t(i)] = quint8(v);
    }
    return a;
}

QString canonicalIpv4(const QString &text)
{
    const std::optional<Ipv4> a = parseIpv4(text);
    if (!a)
        return text.trimmed();
    return QStringLiteral("%1.%2.%3.%4").arg((*a)[0]).arg((*a)[1]).arg((*a)[2]).arg((*a)[3]);
}

}   // namespace common
