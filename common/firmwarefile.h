#pragma once
#include <QByteArray>
#include <QString>

// Reading of firmware files for the loaders and the control centre's board file window.
namespace common {

struct FirmwareFile
{
    QByteArray data;       // at most the limit given
    qint64 fullSize = 0;   // the size of the file on disk
    QString error;         // empty when the file was read and is not empty
    bool ok() const { return error.isEmpty(); }
};

// Reads the first `limit` bytes of a file. A file that cannot be opened or read gives
// the open error text; an empty file gives a text of its own. Nothing more than `limit`
// bytes is ever read into memory.
FirmwareFile readFirmwareFile(const QString &path, qint64 limit);

// The debug automaton image: total length of the two padded files (4 bytes), the data
// sizes of the two files (1 byte each), the padded length of the transitions file
// (4 bytes), then the transitions file and the final-states file, each made even by one
// pad byte. All integers little-endian.
QByteArray debugAutomatonImage(const QByteArray &transitions, int transitionsDataSize, const QByteArray &finalStates,
                               int finalStatesDataSize);

constexpr char automatonPadByte = 0;

}   // namespace common
