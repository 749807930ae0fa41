#include "monitoring/xlsxdeflate.h"

#include <atomic>
#include <dlfcn.h>

// The workbook library opens every member of the .xlsx through minizip at zlib's default
// level. At a million report rows that compression alone took more than half of the
// report's time, for a file only a quarter smaller than at the fastest level. The
// library offers no option for the level, so the program supplies minizip's entry point
// itself: the dynamic linker binds the library's call to this definition, which forwards
// to minizip's own with the fastest level. Where the library carries its own copy of
// minizip this is never called and the workbook is written as before, only slower.

namespace {

std::atomic<int> g_overridden{0};

using OpenNewFile = int (*)(void *file, const char *filename, const void *zipfi, const void *extrafield_local,
                            unsigned size_extrafield_local, const void *extrafield_global,
                            unsigned size_extrafield_global, const char *comment, int method, int level, int raw,
                            int windowBits, int memLevel, int strategy, const char *password,
                            unsigned long crcForCrypting, unsigned long versionMadeBy, unsigned long flagBase,
                            int zip64);

OpenNewFile minizipOpenNewFile()
{
    static const OpenNewFile real = reinterpret_cast<OpenNewFile>(dlsym(RTLD_NEXT, "zipOpenNewFileInZip4_64"));
    return real;
}

constexpr int kDeflated = 8;           // Z_DEFLATED
constexpr int kBestSpeed = 1;          // Z_BEST_SPEED
constexpr int kInternalError = -104;   // ZIP_INTERNALERROR

}   // namespace

extern "C" __attribute__((visibility("default"))) int
zipOpenNewFileInZip4_64(void *file, const char *filename, const void *zipfi, const void *extrafield_local,
                        unsigned size_extrafield_local, const void *extrafield_global, unsigned size_extrafield_global,
                        const char *comment, int method, int level, int raw, int windowBits, int memLevel, int strategy,
                        const char *password, unsigned long crcForCrypting, unsigned long versionMadeBy,
                        unsigned long flagBase, int zip64)
{
    const OpenNewFile real = minizipOpenNewFile();
    if (!real)
        return kInternalError;
    if (method == kDeflated && !raw) {
        level = kBestSpeed;
        g_overridden.fetch_add(1, std::memory_order_relaxed);
    }
    return real(file, filename, zipfi, extrafield_local, size_extrafield_local, extrafield_global,
                size_extrafield_global, comment, method, level, raw, windowBits, memLevel, strategy, password,
                crcForCrypting, versionMadeBy, flagBase, zip64);
}

namespace statreport {

int fastDeflateMembers()
{
    return g_overridden.load(std::memory_order_relaxed);
}

}   // namespace statreport
