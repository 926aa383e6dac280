// Counts the heap allocations of the whole process, the module's included.
#pragma once

#include <cstddef>

namespace bench {

struct AllocationTotals {
    std::size_t calls;  // malloc, calloc and realloc calls
    std::size_t bytes;  // bytes asked for by those calls
};

AllocationTotals allocations_so_far();

// Peak resident set size of the process in KiB.
long peak_rss_kib();

}  // namespace bench
