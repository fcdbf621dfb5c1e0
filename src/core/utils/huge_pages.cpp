#include "core/utils/huge_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace hugepages {

void prefer(void *data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (!data || bytes < kWorthFrom) return;
    static const std::uintptr_t page = [] {
        const long size = sysconf(_SC_PAGESIZE);
        return std::uintptr_t(size > 0 ? size : 4096);
    }();
    // Only whole pages inside the block: the hint never reaches memory around it.
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    if (end <= start) return;
    madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);  // a refusal changes nothing
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace hugepages
