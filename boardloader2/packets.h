#pragma once
// Byte layouts of the version 2 board loader: kinds of image, file packets, the serial
// stream, and the auxiliary data plan. Pure functions: no sockets, no widgets.
#include <QByteArray>
#include <QString>
#include <QVector>

namespace bl2 {

enum class Kind { AT91, Altera, Data, Unknown };
Kind kindFromName(const QString &name);
char kindByte(Kind k);

// One file packet of the file connection.
struct FilePacket
{
    quint32 offset = 0;
    QByteArray bytes;
    bool last = false;
};

quint32 byteSum(const char *data, qsizetype size);
inline quint32 byteSum(const QByteArray &a)
{
    return byteSum(a.constData(), a.size());
}

constexpr int PacketSize = 2048;
constexpr int FullData = 2039;      // image bytes in a full packet
constexpr int MaxLastData = 2035;   // image bytes in a last packet at most
constexpr qsizetype MaxTcpImage = 300004;
constexpr qsizetype MaxSerialImage = 299996;

// Cuts an image into file packets. Full packets while more than 2039 bytes remain;
// a remainder of at most 2035 bytes is the last packet. A remainder of 2036 to 2039
// bytes is cut by starting its full packet early, so that it ends one byte before the
// image's end and overlaps the previous packet by one to four bytes (the same bytes
// written twice), and the last packet carries the final byte. An image of 2036 to 2039
// bytes in all has nothing to overlap and cannot be cut: the result is empty.
// A "Data" image shorter than 2035 bytes is sent twice, first with the plain kind byte.
QVector<FilePacket> cutImage(const QByteArray &image, Kind kind);
QByteArray serialStream(const QByteArray &image, Kind kind);

// Strips the quotes of a path written in double quotes.
QString unquotedPath(const QString &path);
bool quotedPath(const QString &path);
// Whether the path (possibly in quotes) has the extension the kind needs.
bool extensionFits(const QString &path, Kind kind);

// Auxiliary data: how a file is cut into chunks of at most three 64 KiB blocks.
struct AuxChunk
{
    qint64 offset = 0;
    qint64 size = 0;
    int firstBlock = 0;
    int lastBlock = 0;
    bool last = false;
};
struct AuxPlan
{
    QString error;   // the refusal written into the output window, or empty
    int firstBlock = 0;
    int lastBlock = 0;
    QVector<AuxChunk> chunks;
};
constexpr qint64 BlockSize = 65536;
constexpr qint64 ChunkSize = 3 * BlockSize;
AuxPlan planAuxData(qint64 fileSize, int startBlock, const QString &startText);

// The check of the chosen files before a load: 0 right, 1 wrong control program, 2 wrong
// ALTERA configuration, 3 both wrong, 4 nothing chosen, 5/6 a file over 228000 bytes.
// A chosen file that exists but cannot be opened counts as right; unopenable tells the
// caller to say so.
struct FileChoice
{
    bool program = true;
    QString programPath;
    bool altera = false;
    QString alteraPath;
};
int checkFiles(const FileChoice &choice, bool *unopenable = nullptr);
QString fileCheckMessage(int result);

}   // namespace bl2
