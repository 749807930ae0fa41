/*
 * Runs the same 64 KiB block loop as ZipReader::read, but on a member the caller opened and still
 * owns, so the member is not closed here.
 */
#include "database/zipmember.h"

#include <QByteArray>

namespace vdb {

QString readZipMember(zip_file_t *member, const std::function<QString(const char *data, qint64 size)> &take)
{
    QByteArray buf(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const zip_int64_t got = zip_fread(member, buf.data(), zip_uint64_t(buf.size()));
        if (got < 0)
            return QString::fromLocal8Bit(zip_file_strerror(member));
        if (got == 0)
            return QString();
        const QString err = take(buf.constData(), qint64(got));
        if (!err.isEmpty())
            return err;
    }
}

} // namespace vdb
