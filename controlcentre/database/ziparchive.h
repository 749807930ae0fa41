#pragma once
#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>
#include <list>

typedef struct zip zip_t;

// The program's one way into zip files: the crate archive (".krt"), the database archive
// and the report's template. Every operation returns an error text, empty on success.
namespace vdb {

class ZipReader
{
public:
    ZipReader() = default;
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    // strict: every consistency check libzip offers (archives from outside); a
    // workbook saved by a spreadsheet program is read without them.
    QString open(const QString &path, bool strict = true);

    struct Entry
    {
        quint64 index = 0;
        QString name;       // as stored (UTF-8)
        qint64 size = -1;   // as declared; -1 when the archive does not say
    };
    QString entries(QVector<Entry> *out) const;
    // Reads an entry to its end in blocks of 64 KiB, handing each to take; the first
    // non-empty text take returns ends the read and comes back. The checksum is checked
    // at the end.
    QString read(quint64 index, const std::function<QString(const char *data, qint64 size)> &take) const;
    // The whole entry of that name; an error when it is missing or larger than maxSize.
    QString readAll(const QString &name, QByteArray *out, qint64 maxSize) const;

private:
    QString error() const;
    zip_t *m_zip = nullptr;
};

class ZipWriter
{
public:
    ZipWriter() = default;
    ~ZipWriter();   // an archive not committed is discarded
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    // Nothing is written before commit(): an existing file of that name stays as it was
    // until a complete archive replaces it.
    QString create(const QString &path);
    // Entries are deflated at level 9. The bytes are kept until commit.
    QString addBuffer(const QString &name, const QByteArray &bytes);
    // A file read while commit() writes; onRead gets the count of each block read.
    QString addFile(const QString &name, const QString &path, const std::function<void(qint64 bytes)> &onRead = {});
    QString commit();
    void discard();

private:
    QString error() const;
    QString added(qint64 index);
    zip_t *m_zip = nullptr;
    std::list<QByteArray> m_buffers;
};

}   // namespace vdb
