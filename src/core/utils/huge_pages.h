#pragma once
// Large in-memory results (a whole catalogue, a whole stock list) are built in one fresh block of
// tens of megabytes. Touching such a block page by page costs one page fault per 4 KiB, which on
// some machines (virtual ones above all) takes longer than reading the rows themselves.
#include <cstddef>

namespace hugepages {

// Blocks below this size are left as they are.
inline constexpr std::size_t kWorthFrom = std::size_t(8) << 20;

// Asks the system to back the untouched block [data, data + bytes) with huge pages where it can
// (Linux transparent huge pages in "madvise" mode; a no-op where they are off, always on, or
// unknown). Only a hint: the block stays valid and usable whatever the answer.
void prefer(void *data, std::size_t bytes);

}  // namespace hugepages
