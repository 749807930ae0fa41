#pragma once
#include <QString>
#include <functional>
#include <zip.h>

namespace vdb {

// Reads an opened zip member to its end in blocks of 64 KiB, handing each block to take.
// Returns libzip's error when a read fails, or the first non-empty text take returns
// (which ends the read there); an empty text once the member has been read whole.
QString readZipMember(zip_file_t *member, const std::function<QString(const char *data, qint64 size)> &take);

} // namespace vdb
