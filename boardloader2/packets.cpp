/*
 * Builds the byte layouts the loader sends: file packets and the serial stream, each framed with a
 * kind byte and additive 32-bit sums written little-endian. Also holds the checks and plans that
 * come before a transfer: planAuxData splits an auxiliary file by 64 KiB blocks, and checkFiles
 * with fileCheckMessage turns the chosen paths into a result code and its text.
 */
#include "packets.h"

#include <QFile>
#include <QFileInfo>

namespace bl2 {

Kind kindFromName(const QString &name)
{
    if (name == QLatin1String("AT91"))
        return Kind::AT91;
    if (name == QLatin1String("Altera"))
        return Kind::Altera;
    if (name == QLatin1String("Data"))
        return Kind::Data;
    return Kind::Unknown;
}

// Unknown maps to 0, so a packet built for it carries 0 as its kind byte (0x80 in the last
// packet).
char kindByte(Kind k)
{
    switch (k) {
    case Kind::AT91:
        return 'U';
    case Kind::Altera:
        return '3';
    case Kind::Data:
        return 'w';
    default:
        return 0;
    }
}

// Sums the bytes as unsigned values; the total wraps modulo 2^32.
quint32 byteSum(const char *data, qsizetype size)
{
    quint32 s = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    for (qsizetype i = 0; i < size; ++i)
        s += p[i];
    return s;
}

static void putLe(QByteArray &a, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        a.append(char((v >> (8 * i)) & 0xFF));
}

// Offset (4 bytes), 2039 image bytes, marker, sum (4 bytes): exactly PacketSize (2048), and the
// sum covers everything before it.
static QByteArray fullPacket(const QByteArray &image, quint32 offset, char marker)
{
    QByteArray p;
    p.reserve(PacketSize);
    putLe(p, offset);
    p.append(image.constData() + offset, FullData);
    p.append(marker);
    putLe(p, byteSum(p));
    return p;
}

// Offset, the remaining r bytes, the whole image's sum, the marker and the packet sum: r + 13
// bytes, at most 2048 for r ≤ 2035.
static QByteArray lastPacket(const QByteArray &image, quint32 offset, quint32 imageSum, char marker)
{
    QByteArray p;
    const qsizetype r = image.size() - offset;
    p.reserve(r + 13);
    putLe(p, offset);
    p.append(image.constData() + offset, r);
    putLe(p, imageSum);
    p.append(marker);
    putLe(p, byteSum(p));
    return p;
}

QVector<FilePacket> cutImage(const QByteArray &image, Kind kind)
{
    QVector<FilePacket> out;
    const qsizetype n = image.size();
    const char kb = kindByte(kind);
    const quint32 total = byteSum(image);
    if (n >= MaxLastData + 1 && n <= FullData)
        return out;   // 2036..2039 bytes: no valid cut
    // The two copies differ only in the marker: the plain kind byte first, then with 0x80 set.
    if (kind == Kind::Data && n < MaxLastData) {
        out.append({0, lastPacket(image, 0, total, kb), false});
        out.append({0, lastPacket(image, 0, total, char(kb | 0x80)), true});
        return out;
    }
    qsizetype off = 0;
    // Example: 5000 bytes give full packets at 0 and 2039 and a last packet of 922 bytes at 4078;
    // 4076 bytes give full packets at 0 and 2036 (3 bytes overlap) and a 1-byte last packet at
    // 4075.
    while (n - off > MaxLastData) {
        qsizetype start = off;
        if (n - off <= FullData)
            start = n - 1 - FullData;   // overlap, leaving the final byte for the last packet
        // Only the packet at offset 0 carries the kind byte; later full packets carry 1.
        out.append({quint32(start), fullPacket(image, quint32(start), start == 0 ? kb : char(1)), false});
        off = start + FullData;
    }
    // The kind byte with 0x80 set marks the last packet; a non-Data image of at most 2035 bytes is
    // this packet alone.
    out.append({quint32(off), lastPacket(image, quint32(off), total, char(kb | 0x80)), true});
    return out;
}

QByteArray serialStream(const QByteArray &image, Kind kind)
{
    QByteArray s;
    s.reserve(image.size() + 5);
    s.append(kindByte(kind));
    s.append(image);
    putLe(s, byteSum(s));
    return s;
}

bool quotedPath(const QString &path)
{
    return path.size() >= 2 && path.startsWith(QLatin1Char('"')) && path.endsWith(QLatin1Char('"'));
}

QString unquotedPath(const QString &path)
{
    return quotedPath(path) ? path.mid(1, path.size() - 2) : path;
}

bool extensionFits(const QString &path, Kind kind)
{
    const QString p = path.toLower();
    switch (kind) {
    case Kind::AT91:
        // The extension may be followed by the closing quote of a quoted path. Data accepts any
        // path and Unknown accepts none.
        return p.endsWith(QLatin1String(".mem")) || p.endsWith(QLatin1String(".mem\""));
    case Kind::Altera:
        return p.endsWith(QLatin1String(".rbf")) || p.endsWith(QLatin1String(".rbf\""));
    case Kind::Data:
        return true;
    default:
        return false;
    }
}

AuxPlan planAuxData(qint64 fileSize, int startBlock, const QString &startText)
{
    AuxPlan plan;
    // The block count is rounded up, so 200000 bytes need 4 blocks.
    const qint64 blocks = (fileSize + BlockSize - 1) / BlockSize;
    if (startBlock < 1 || startBlock > 21) {
        plan.error =
            QStringLiteral("Неверно указан начальный блок памяти. Начальный блок памяти должен быть в пределах 1..21");
        return plan;
    }
    // The file must end by block 21, so a file of 3 blocks can start at block 19 at the latest.
    if (startBlock + blocks - 1 > 21) {
        plan.error =
            QStringLiteral("Неверно указан начальный блок памяти. Данный файл не может быть записан начиная с ")
            + startText + QStringLiteral(" блока. ");
        return plan;
    }
    plan.firstBlock = startBlock;
    plan.lastBlock = int(startBlock + blocks - 1);
    qint64 off = 0;
    while (off < fileSize) {
        const qint64 remainingBlocks = (fileSize - off + BlockSize - 1) / BlockSize;
        AuxChunk c;
        c.offset = off;
        // Trace: 200000 bytes from block 1 give a 196608-byte chunk for blocks 1..3, then a last
        // chunk of 3392 bytes for block 4.
        c.last = remainingBlocks <= 3;
        c.size = c.last ? fileSize - off : ChunkSize;
        c.firstBlock = int(startBlock + off / BlockSize);
        c.lastBlock = int(c.firstBlock + (c.size + BlockSize - 1) / BlockSize - 1);
        plan.chunks.append(c);
        off += c.size;
    }
    return plan;
}

// ---------------------------------------------------------------- file check

int checkFiles(const FileChoice &choice, bool *unopenable)
{
    if (unopenable)
        *unopenable = false;
    // A file counts as wrong unless its extension fits and the path, either as given or with its
    // first and last characters dropped, names an existing file. An existing file that will not
    // open counts as right, has size 0 and sets unopenable.
    auto check = [unopenable](const QString &t, const QString &ext, bool *wrong) -> qint64 {
        const QString low = t.toLower();
        *wrong = true;
        if (!(low.endsWith(ext) || low.endsWith(ext + QLatin1Char('"'))))
            return 0;
        QString path = t;
        if (!QFileInfo(path).isFile()) {
            path = t.size() >= 2 ? t.mid(1, t.size() - 2) : QString();
            if (path.isEmpty() || !QFileInfo(path).isFile())
                return 0;
        }
        *wrong = false;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            if (unopenable)
                *unopenable = true;
            return 0;
        }
        return f.size();
    };
    bool wrongProgram = false, wrongAltera = false;
    qint64 programSize = 0, alteraSize = 0;
    if (choice.program)
        programSize = check(choice.programPath, QStringLiteral(".mem"), &wrongProgram);
    if (choice.altera)
        alteraSize = check(choice.alteraPath, QStringLiteral(".rbf"), &wrongAltera);
    // Checked after both files, so nothing chosen gives 4. Size limits come before wrong files,
    // and a wrong file counts as 0 bytes.
    if (!choice.program && !choice.altera)
        return 4;
    if (programSize > 228000)
        return 5;
    if (alteraSize > 228000)
        return 6;
    if (wrongProgram && wrongAltera)
        return 3;
    if (wrongProgram)
        return 1;
    if (wrongAltera)
        return 2;
    return 0;
}

// Codes outside 1..6, including 0, give an empty text.
QString fileCheckMessage(int result)
{
    switch (result) {
    case 1:
        return QStringLiteral("Неверно определен файл управляющей программы.");
    case 2:
        return QStringLiteral("Неверно определен файл конфигурации Альтеры.");
    case 3:
        return QStringLiteral("Неверно определены файлы управляющей программы и конфигурации Альтеры.");
    case 4:
        return QStringLiteral("Для загрузки не определено ни одного файла.");
    case 5:
        return QStringLiteral("Превышен максимальный размер файла управляющей программы 228000 байт.");
    case 6:
        return QStringLiteral("Превышен максимальный размер файла конфигурации Альтеры 228000 байт.");
    default:
        return QString();
    }
}

}   // namespace bl2
