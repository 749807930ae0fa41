/*
 * Stores captured log lines as Cp1251 bytes packed into 1 MiB blocks, with a packed offset and a
 * length per line, and exposes them as a flat list model. The append methods wrap appendOne in
 * row-insert notifications. line() and save() read the bytes back through the same offset
 * encoding.
 */
#include "loglines.h"

#include "common/cyrillic.h"

#include <QSaveFile>
#include <cstring>

namespace monitoring {

LogLines::LogLines(QObject *parent) : QAbstractListModel(parent)
{}

LogLines::~LogLines() = default;

void LogLines::appendOne(const QByteArray &bytes)
{
    // A line longer than a block is cut to one block.
    const int n = int(qMin<qsizetype>(bytes.size(), BlockSize));
    // A line never spans two blocks. m_used starts at BlockSize, so the first append, and the
    // first after clear(), opens a new block.
    if (m_blocks.empty() || m_used + n > BlockSize) {
        m_blocks.push_back(std::make_unique<char[]>(BlockSize));
        m_used = 0;
    }
    std::memcpy(m_blocks.back().get() + m_used, bytes.constData(), size_t(n));
    // Offsets within a block are below 2^20, so they fit in the low 24 bits. For example, block 2,
    // byte 100 gives (2 << 24) | 100 = 33554532.
    m_offsets.push_back(quint64(m_blocks.size() - 1) << 24 | quint64(m_used));
    // The stored length is capped at 65535 bytes.
    m_lengths.push_back(quint16(qMin(n, 0xFFFF)));
    m_used += n;
}

void LogLines::append(const QString &line)
{
    const int row = count();
    beginInsertRows(QModelIndex(), row, row);
    appendOne(common::toCp1251(line));
    endInsertRows();
}

void LogLines::append(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    const int row = count();
    beginInsertRows(QModelIndex(), row, row + int(lines.size()) - 1);
    for (const QString &l : lines)
        appendOne(common::toCp1251(l));
    endInsertRows();
}

void LogLines::clear()
{
    beginResetModel();
    m_blocks.clear();
    m_offsets.clear();
    m_lengths.clear();
    // Capacity is released too, because bytesUsed counts capacity rather than size.
    m_offsets.shrink_to_fit();
    m_lengths.shrink_to_fit();
    m_used = BlockSize;
    endResetModel();
}

QString LogLines::line(int i) const
{
    if (i < 0 || i >= count())
        return QString();
    const quint64 o = m_offsets[size_t(i)];
    const char *p = m_blocks[size_t(o >> 24)].get() + (o & 0xFFFFFF);
    return common::fromCp1251(p, m_lengths[size_t(i)]);
}

qint64 LogLines::bytesUsed() const
{
    // Every block counts in full however little of it is used, plus the reserved capacity of both
    // index vectors.
    return qint64(m_blocks.size()) * BlockSize + qint64(m_offsets.capacity() * sizeof(quint64))
           + qint64(m_lengths.capacity() * sizeof(quint16));
}

bool LogLines::save(const QString &path, const QStringList &header) const
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    for (const QString &h : header) {
        f.write(common::toCp1251(h));
        f.write("\r\n", 2);
    }
    for (size_t i = 0; i < m_offsets.size(); ++i) {
        const quint64 o = m_offsets[i];
        // The stored bytes are written as they are, with no decoding and re-encoding.
        f.write(m_blocks[size_t(o >> 24)].get() + (o & 0xFFFFFF), m_lengths[i]);
        f.write("\r\n", 2);
    }
    // QSaveFile replaces the target only when every write succeeded, so a failed save leaves any
    // earlier file intact.
    return f.commit();
}

int LogLines::rowCount(const QModelIndex &parent) const
{
    // The model is flat: a valid parent has no children.
    return parent.isValid() ? 0 : count();
}

QVariant LogLines::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return QVariant();
    return line(index.row());
}

}   // namespace monitoring
