#pragma once
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <zip.h>

namespace testkit {

// A zip made of the given entries (name as stored, contents), for archives the program
// would never write. nameEncoding is libzip's flag for how the names are to be read.
inline bool writeZip(const QString &path, const QList<QPair<QByteArray, QByteArray>> &entries,
                     zip_flags_t nameEncoding = ZIP_FL_ENC_RAW)
{
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za)
        return false;
    for (const auto &e : entries) {
        // libzip copies nothing until close, so the buffers must outlive zip_close.
        zip_source_t *src = zip_source_buffer(za, e.second.constData(), zip_uint64_t(e.second.size()), 0);
        if (!src || zip_file_add(za, e.first.constData(), src, nameEncoding) < 0) {
            zip_source_free(src);
            zip_discard(za);
            return false;
        }
    }
    return zip_close(za) == 0;
}

// The same with the names in UTF-8.
inline bool writeZipUtf8(const QString &path, const QList<QPair<QString, QByteArray>> &entries)
{
    QList<QPair<QByteArray, QByteArray>> raw;
    for (const auto &e : entries)
        raw << qMakePair(e.first.toUtf8(), e.second);
    return writeZip(path, raw, ZIP_FL_ENC_UTF_8);
}

}   // namespace testkit
