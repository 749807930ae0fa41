/*
 * Validates and encodes a crate's Ethernet settings, with common::parseIpv4 doing the address
 * parsing.
 */
#include "config/ethsettings.h"

#include "common/ipv4address.h"

namespace config {

std::optional<Address> parseAddress(const QString &text)
{
    return common::parseIpv4(text);
}

QString checkEthernet(const QString &ip, const QString &gate, const QString &mask)
{
    if (!parseAddress(ip))
        return QStringLiteral("Неверно задан IP адрес!");
    if (!parseAddress(gate))
        return QStringLiteral("Неверно задан шлюз!");
    if (!parseAddress(mask))
        return QStringLiteral("Неверно задана маска подсети!");
    return QString();
}

QByteArray ethernetCommandData(const QString &ip, const QString &gate, const QString &mask, int port)
{
    const auto a = parseAddress(ip), g = parseAddress(gate), m = parseAddress(mask);
    // The port is checked because only two bytes of it are sent.
    if (!a || !g || !m || port < 0 || port > 65535)
        return QByteArray();
    QByteArray d;
    for (const Address *x : {&*a, &*g, &*m})
        for (quint8 b : *x)
            d.append(char(b));
    d.append(char((port >> 8) & 0xFF));
    d.append(char(port & 0xFF));
    return d;
}

}   // namespace config
