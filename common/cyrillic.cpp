/*
 * Converts between Windows-1251 bytes and UTF-16 text through one 256-entry table built lazily
 * from iconv. Decoding reads the table directly. Encoding builds a 65536-entry reverse table from
 * it once, thread-safely, and writes one byte per UTF-16 unit.
 */
#include "cyrillic.h"

#include <array>
#include <iconv.h>
#include <mutex>

namespace common {
namespace {

// Built once from iconv: byte -> Unicode for the upper half of the code page.
struct Cp1251Table
{
    std::array<char16_t, 256> toUnicode{};
    Cp1251Table()
    {
        for (int i = 0; i < 256; ++i)
            toUnicode[i] = char16_t(i < 128 ? i : 0xFFFD);
        iconv_t cd = iconv_open("UTF-16LE", "CP1251");
        if (cd == iconv_t(-1))
            return;
        for (int i = 128; i < 256; ++i) {
            char in = char(i);
            char out[4] = {};
            char *pin = &in;
            char *pout = out;
            size_t inLeft = 1, outLeft = sizeof out;
            // The state is reset before each byte. outLeft == 2 accepts only a result of exactly
            // one UTF-16 unit, which is put together low byte first.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &pin, &inLeft, &pout, &outLeft) != size_t(-1) && outLeft == 2)
                toUnicode[i] = char16_t(uchar(out[0]) | (uchar(out[1]) << 8));
        }
        iconv_close(cd);
    }
};

const Cp1251Table &table()
{
    static const Cp1251Table t;
    return t;
}

}   // namespace

QChar cp1251Char(unsigned char byte)
{
    return QChar(table().toUnicode[byte]);
}

QString fromCp1251(const char *data, int size)
{
    const auto &t = table().toUnicode;
    QString s(size, Qt::Uninitialized);
    QChar *d = s.data();
    for (int i = 0; i < size; ++i)
        d[i] = QChar(t[uchar(data[i])]);
    return s;
}

QString fromCp1251(const QByteArray &bytes)
{
    return fromCp1251(bytes.constData(), int(bytes.size()));
}

QByteArray toCp1251(const QString &text)
{
    static std::once_flag once;
    static std::array<unsigned char, 0x10000> reverse;
    std::call_once(once, [] {
        reverse.fill(0);
        const auto &t = table().toUnicode;
        // Walking down from 255 lets the lowest byte win when two bytes map to the same character.
        for (int i = 255; i >= 0; --i)
            if (t[i] != 0xFFFD)
                reverse[t[i]] = uchar(i);
    });
    QByteArray out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t u = text.at(i).unicode();
        unsigned char b = reverse[u];
        // Zero in the reverse table means unmapped, except for U+0000 itself, which stays 0. A
        // character outside the code page, such as U+4E2D, becomes '?'.
        out[i] = char((b == 0 && u != 0) ? '?' : b);
    }
    return out;
}

}   // namespace common
