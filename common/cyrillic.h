#pragma once
#include <QByteArray>
#include <QString>

// Single-byte Cyrillic (Windows-1251) text: saved logs, INI files, database strings
// exchanged with the crates and loaders.
namespace common {

QByteArray toCp1251(const QString &text);   // characters outside the code page become '?'
QString fromCp1251(const QByteArray &bytes);
QString fromCp1251(const char *data, int size);
QChar cp1251Char(unsigned char byte);

}   // namespace common
