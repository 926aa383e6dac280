// The twin is linked with --wrap=malloc and --wrap=free, so every call of
// malloc or free from its objects (the module's and the kit's) comes here.
// Other code in the process, the sanitizer runtimes included, keeps its own
// calls: the wrappers hand on to __real_malloc and __real_free, which are
// whatever malloc and free the process has (the sanitizers' interceptors when
// a sanitizer is on), so leak checking and injected failures compose.
#include <cstddef>

#include "test_entries.h"

namespace {

struct AllocationWatch {
    bool counting = false;
    int failures_armed = 0;  // mallocs still to fail
    int mallocs = 0;         // attempts while counting, failed ones included
    int frees = 0;           // frees of non-null pointers while counting
};
AllocationWatch watch;

}  // namespace

extern "C" {
void *__real_malloc(size_t size);
void __real_free(void *pointer);

// Hidden: the wrappers serve this library's objects only.
void *__wrap_malloc(size_t size) {
    if (watch.counting) {
        ++watch.mallocs;
        if (watch.failures_armed > 0) {
            --watch.failures_armed;
            return nullptr;
        }
    }
    return __real_malloc(size);
}

void __wrap_free(void *pointer) {
    if (watch.counting && pointer != nullptr) ++watch.frees;
    __real_free(pointer);
}
}

void vel_test_watch_allocations(int failures) {
    watch = AllocationWatch{};
    watch.failures_armed = failures;
    watch.counting = true;
}

void vel_test_allocations_seen(int *mallocs, int *frees) {
    *mallocs = watch.mallocs;
    *frees = watch.frees;
    watch = AllocationWatch{};
}
