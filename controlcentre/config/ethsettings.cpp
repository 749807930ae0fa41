#include "config/ethsettings.h"

#include <QStringList>

namespace config {

std::optional<Address> parseAddress(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    Address a{};
    for (int i = 0; i < 4; ++i) {
        const QString p = parts.at(i).trimmed();
        bool ok = false;
        const int v = p.toInt(&ok, 10);
        if (!ok || v < 0 || v > 255)
            return std::nullopt;
        a[size_t(i)] = quint8(v);
    }
    return a;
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

} // namespace config
