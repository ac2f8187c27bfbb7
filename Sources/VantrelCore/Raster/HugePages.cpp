#include "Raster/HugePages.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace vantrel::HugePages {

void advise(void* data, std::size_t bytes) {
    if (data == nullptr || bytes < from)
        return;
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE); // advice only
}

} // namespace vantrel::HugePages
