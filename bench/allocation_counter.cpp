// The executable defines malloc, calloc, realloc and free; the dynamic linker
// binds every library's calls to these, the dlopen'ed module's and the system
// iconv's included. They count and forward to the C library's allocator, so
// memory from memalign and friends can still be freed here.
#include "allocation_counter.h"

#include <sys/resource.h>

#include <atomic>

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void __libc_free(void *pointer);
}

namespace {
std::atomic<std::size_t> allocation_calls{0};
std::atomic<std::size_t> allocation_bytes{0};

void count(std::size_t bytes) {
    allocation_calls.fetch_add(1, std::memory_order_relaxed);
    allocation_bytes.fetch_add(bytes, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void *malloc(std::size_t size) {
    count(size);
    return __libc_malloc(size);
}
void *calloc(std::size_t count_of, std::size_t size) {
    count(count_of * size);
    return __libc_calloc(count_of, size);
}
void *realloc(void *pointer, std::size_t size) {
    count(size);
    return __libc_realloc(pointer, size);
}
void free(void *pointer) {
    __libc_free(pointer);
}
}

namespace bench {

AllocationTotals allocations_so_far() {
    return {allocation_calls.load(std::memory_order_relaxed),
            allocation_bytes.load(std::memory_order_relaxed)};
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace bench
