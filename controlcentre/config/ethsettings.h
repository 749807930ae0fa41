#pragma once
#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

// Ethernet parameters of a crate: the address checks and the data of command 224.
namespace config {

using Address = std::array<quint8, 4>;

// "a.b.c.d": exactly four parts separated by ".", each an integer 0..255 (leading zeros
// allowed, so "010.000.000.001" is 10.0.0.1). Anything else gives no value.
std::optional<Address> parseAddress(const QString &text);

// The check of the three texts in the order IP, gateway, mask: the message of the first
// invalid one ("Неверно задан IP адрес!" ...), empty when all are valid.
QString checkEthernet(const QString &ip, const QString &gate, const QString &mask);

// Command 224 data, 14 bytes: IP, gateway, mask (first number first), port most
// significant byte first. Empty when an address is invalid or the port is out of 0..65535.
QByteArray ethernetCommandData(const QString &ip, const QString &gate, const QString &mask, int port);

inline constexpr int EthernetCommand = 224;
inline constexpr int DefaultEthernetPort = 45678;

}   // namespace config
