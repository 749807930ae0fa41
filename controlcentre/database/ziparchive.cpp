/*
 * Wraps libzip so that the rest of the program reads and writes zip archives through error texts,
 * each empty on success. ZipReader opens an archive read-only, lists its entries and streams one
 * entry block by block to a callback, or gathers it whole up to a size limit. ZipWriter only
 * registers entries: addBuffer keeps its bytes in m_buffers, and addFile hands libzip a FileSource
 * driven by fileSourceCallback. libzip pulls from these only inside zip_close, which commit()
 * calls. So the kept buffers and each FileSource must live until commit() or discard() ends the
 * archive.
 */
#include "database/ziparchive.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

namespace vdb {

namespace {

// Turns a zip_open error code into libzip's text through a temporary zip_error_t, which is
// released once the text is copied.
QString openError(int code)
{
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return text;
}

// A libzip source reading one file when the archive is written, telling how far it got.
struct FileSource
{
    QString path;
    qint64 size = 0;
    // Taken from QFileInfo when addFile runs, not when the file is read.
    time_t mtime = 0;
    // Called after every read with its byte count, including 0 at end of file.
    std::function<void(qint64)> onRead;
    QFile file;
    // Filled by a failing command and handed back to libzip on ZIP_SOURCE_ERROR.
    zip_error_t error;
};

// libzip drives the source with commands while zip_close writes the archive. A failing command
// sets s->error and returns -1, and libzip then asks for that error with ZIP_SOURCE_ERROR.
zip_int64_t fileSourceCallback(void *userdata, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto *s = static_cast<FileSource *>(userdata);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        // The file is opened only here, so it is not held open between addFile and commit, and a
        // missing file is found only at commit.
        s->file.setFileName(s->path);
        if (!s->file.open(QIODevice::ReadOnly)) {
            zip_error_set(&s->error, ZIP_ER_OPEN, 0);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_READ: {
        // At most 1 MiB per call, whatever libzip asks for: a request of 4 MiB gets up to
        // 1,048,576 bytes. A return of 0 at end of file tells libzip that the data is complete.
        const qint64 n = s->file.read(static_cast<char *>(data), qint64(qMin<zip_uint64_t>(len, 1 << 20)));
        if (n < 0) {
            zip_error_set(&s->error, ZIP_ER_READ, 0);
            return -1;
        }
        if (s->onRead)
            s->onRead(n);
        return n;
    }
    case ZIP_SOURCE_CLOSE:
        s->file.close();
        return 0;
    case ZIP_SOURCE_STAT: {
        // A stat buffer too small for zip_stat_t fails without setting s->error.
        if (len < sizeof(zip_stat_t))
            return -1;
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        st->size = zip_uint64_t(s->size);
        st->mtime = s->mtime;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s->error, data, len);
    // After zip_source_function succeeds, libzip owns s, and s is deleted only here.
    case ZIP_SOURCE_FREE:
        zip_error_fini(&s->error);
        delete s;
        return 0;
    // No seek or tell commands are offered, so the source is not seekable.
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

}   // namespace

// ---------------------------------------------------------------- reading

ZipReader::~ZipReader()
{
    if (m_zip)
        zip_discard(m_zip);
}

QString ZipReader::error() const
{
    return QString::fromLocal8Bit(zip_strerror(m_zip));
}

// A second open first drops the archive opened before; strict adds ZIP_CHECKCONS.
QString ZipReader::open(const QString &path, bool strict)
{
    if (m_zip)
        zip_discard(m_zip);
    int code = 0;
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | (strict ? ZIP_CHECKCONS : 0), &code);
    return m_zip ? QString() : openError(code);
}

QString ZipReader::entries(QVector<Entry> *out) const
{
    out->clear();
    const zip_int64_t n = zip_get_num_entries(m_zip, 0);
    if (n < 0)
        return error();
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        // An entry without a name fails the whole listing; out keeps the entries listed before it.
        if (zip_stat_index(m_zip, zip_uint64_t(i), 0, &st) < 0 || !(st.valid & ZIP_STAT_NAME))
            return error();
        // The size is -1 when libzip does not mark it valid.
        out->append({quint64(i), QString::fromUtf8(st.name), (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : -1});
    }
    return QString();
}

QString ZipReader::read(quint64 index, const std::function<QString(const char *, qint64)> &take) const
{
    zip_file_t *member = zip_fopen_index(m_zip, zip_uint64_t(index), 0);
    if (!member)
        return error();
    // One 64 KiB buffer is reused for every block.
    QByteArray buf(64 * 1024, Qt::Uninitialized);
    QString err;
    for (;;) {
        const zip_int64_t got = zip_fread(member, buf.data(), zip_uint64_t(buf.size()));
        if (got < 0) {
            err = QString::fromLocal8Bit(zip_file_strerror(member));
            break;
        }
        if (got == 0)
            break;
        err = take(buf.constData(), qint64(got));
        if (!err.isEmpty())
            break;
    }
    // The member is closed on every path, including when take stops the read.
    zip_fclose(member);
    return err;
}

QString ZipReader::readAll(const QString &name, QByteArray *out, qint64 maxSize) const
{
    out->clear();
    // The name must match exactly as UTF-8 (flags 0).
    const zip_int64_t index = zip_name_locate(m_zip, name.toUtf8().constData(), 0);
    if (index < 0)
        return QStringLiteral("no entry ") + name;
    return read(quint64(index), [&](const char *data, qint64 size) {
        // Checked before appending. With maxSize 100000, a second 64 KiB block gives 131072 >
        // 100000, so the read fails and out keeps the first block. An entry of exactly maxSize
        // passes.
        if (out->size() + size > maxSize)
            return QStringLiteral("entry too large: ") + name;
        out->append(data, qsizetype(size));
        return QString();
    });
}

// ---------------------------------------------------------------- writing

ZipWriter::~ZipWriter()
{
    discard();
}

QString ZipWriter::error() const
{
    return QString::fromLocal8Bit(zip_strerror(m_zip));
}

// Any archive in progress is discarded first, with its kept buffers.
QString ZipWriter::create(const QString &path)
{
    discard();
    int code = 0;
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    return m_zip ? QString() : openError(code);
}

QString ZipWriter::added(qint64 index)
{
    // A negative index from a failed zip_file_add is reported through error(); otherwise deflate
    // level 9 is set for this one entry.
    if (index < 0 || zip_set_file_compression(m_zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 9) < 0)
        return error();
    return QString();
}

QString ZipWriter::addBuffer(const QString &name, const QByteArray &bytes)
{
    // libzip reads the bytes only when the archive is written.
    const QByteArray &kept = m_buffers.emplace_back(bytes);
    zip_source_t *src = zip_source_buffer(m_zip, kept.constData(), zip_uint64_t(kept.size()), 0);
    if (!src)
        return error();
    // ZIP_FL_OVERWRITE replaces an entry already added under the same name.
    const zip_int64_t idx = zip_file_add(m_zip, name.toUtf8().constData(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    // A source that zip_file_add did not take must be freed here.
    if (idx < 0)
        zip_source_free(src);
    return added(idx);
}

QString ZipWriter::addFile(const QString &name, const QString &path, const std::function<void(qint64)> &onRead)
{
    const QFileInfo fi(path);
    auto *s = new FileSource;
    s->path = path;
    s->size = fi.size();
    s->mtime = time_t(fi.lastModified().toSecsSinceEpoch());
    s->onRead = onRead;
    zip_error_init(&s->error);
    zip_source_t *src = zip_source_function(m_zip, fileSourceCallback, s);
    // Only while no source took s is it freed here; later, zip_source_free reaches
    // ZIP_SOURCE_FREE, which deletes it.
    if (!src) {
        zip_error_fini(&s->error);
        delete s;
        return error();
    }
    const zip_int64_t idx = zip_file_add(m_zip, name.toUtf8().constData(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (idx < 0)
        zip_source_free(src);
    return added(idx);
}

QString ZipWriter::commit()
{
    if (!m_zip)
        return QStringLiteral("no archive");
    QString err;
    // zip_close pulls every buffer and file now; on failure the handle stays open and is discarded
    // instead.
    if (zip_close(m_zip) < 0) {
        err = error();
        zip_discard(m_zip);
    }
    m_zip = nullptr;
    // The buffers are released only after zip_close has read them, and the writer is then empty.
    m_buffers.clear();
    return err;
}

void ZipWriter::discard()
{
    if (m_zip)
        zip_discard(m_zip);
    m_zip = nullptr;
    m_buffers.clear();
}

}   // namespace vdb
