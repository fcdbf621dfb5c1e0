#include "core/utils/allocator_policy.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace allocatorpolicy {

void apply() {
#if defined(__GLIBC__)
    // The values the library itself would settle on after freeing a 32 MiB block (its largest
    // dynamic threshold), set from the start. A refusal leaves its defaults, which only cost time.
    mallopt(M_MMAP_THRESHOLD, int(kMapFrom));
    mallopt(M_TRIM_THRESHOLD, int(kKeepBytes));
#endif
}

}  // namespace allocatorpolicy
