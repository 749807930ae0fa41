/*
 * Reads the start of a firmware file into memory, with an error text for each way the read can
 * fail. It also builds the debug automaton image: a little-endian header followed by the
 * transitions file and the final-states file, each padded to an even length.
 */
#include "firmwarefile.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QtEndian>

namespace common {

FirmwareFile readFirmwareFile(const QString &path, qint64 limit)
{
    FirmwareFile r;
    QFile f(path);
    // An empty or blank path and a folder are caught here and get a fixed text as the second
    // argument; only a failed open() supplies f.errorString().
    if (path.trimmed().isEmpty() || QFileInfo(path).isDir() || !f.open(QIODevice::ReadOnly)) {
        r.error = QStringLiteral("Не удается открыть файл \"%1\". %2")
                      .arg(QDir::toNativeSeparators(path), path.trimmed().isEmpty() || QFileInfo(path).isDir()
                                                               ? QStringLiteral("Файл не выбран.")
                                                               : f.errorString());
        return r;
    }
    r.fullSize = f.size();
    r.data = f.read(limit);
    if (r.data.isEmpty() && f.error() != QFileDevice::NoError) {
        r.error = QStringLiteral("Ошибка чтения файла \"%1\". %2").arg(QDir::toNativeSeparators(path), f.errorString());
    } else if (r.data.isEmpty()) {
        r.error = QStringLiteral("Файл \"%1\" пуст.").arg(QDir::toNativeSeparators(path));
    }
    return r;
}

static void appendPadded(QByteArray &out, const QByteArray &file)
{
    out.append(file);
    if (file.size() % 2)
        out.append(automatonPadByte);
}

static void appendLe32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

QByteArray debugAutomatonImage(const QByteArray &transitions, int transitionsDataSize, const QByteArray &finalStates,
                               int finalStatesDataSize)
{
    // Example: a 5-byte transitions file and a 4-byte final-states file give a = 6 and e = 4, so
    // the image is 4+1+1+4+6+4 = 20 bytes, which is exactly what reserve() asks for.
    const quint32 a = quint32(transitions.size() + transitions.size() % 2);
    const quint32 e = quint32(finalStates.size() + finalStates.size() % 2);
    QByteArray out;
    out.reserve(int(a + e + 10));
    appendLe32(out, a + e);
    out.append(char(transitionsDataSize));
    out.append(char(finalStatesDataSize));
    appendLe32(out, a);
    appendPadded(out, transitions);
    appendPadded(out, finalStates);
    return out;
}

}   // namespace common
