#pragma once
// The lines of a long capture (channel state log, route trace), kept compactly: the text
// of every line in the 8-bit Cyrillic code page in large blocks, plus one offset per
// line. Appending never moves the text already stored, so it costs the same at the
// millionth line as at the first, and a typical 52-character line takes some 60 bytes.
#include <QAbstractListModel>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace monitoring {

class LogLines : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit LogLines(QObject *parent = nullptr);
    ~LogLines() override;

    void append(const QString &line);
    void append(const QStringList &lines);
    void clear();
    int count() const { return int(m_offsets.size()); }
    QString line(int i) const;
    // Bytes held for the lines (text blocks and the offsets), for the benchmark.
    qint64 bytesUsed() const;

    // Writes header lines, then every line, each ended by CR LF, in the 8-bit Cyrillic
    // code page. False when the file could not be written completely.
    bool save(const QString &path, const QStringList &header) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    static constexpr int BlockSize = 1 << 20;
    void appendOne(const QByteArray &bytes);

    std::vector<std::unique_ptr<char[]>> m_blocks;
    int m_used = BlockSize;   // bytes used in the last block
    // Per line: block index << 24 | offset in the block, and the length.
    std::vector<quint64> m_offsets;
    std::vector<quint16> m_lengths;
};

}   // namespace monitoring
