#pragma once
#include <QString>
#include <array>
#include <optional>

// IPv4 addresses as the operator types them and as the crates' rows keep them:
// "a.b.c.d", exactly four parts separated by ".", each a decimal integer 0..255.
// Leading zeros are decimal ("010.000.000.001" is 10.0.0.1, never octal 8.0.0.1).
namespace common {

using Ipv4 = std::array<quint8, 4>;

// The four bytes, first number first; no value for anything else. Blanks around a part
// are allowed; every other character is not.
std::optional<Ipv4> parseIpv4(const QString &text);

// The canonical text of an address ("10.0.0.1"); text that is not an address comes back
// trimmed and otherwise unchanged.
QString canonicalIpv4(const QString &text);

}   // namespace common
