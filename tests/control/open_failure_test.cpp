// Opening when no record can be acquired, and the pairing of every
// acquisition with one release.
//
// The module's test twin counts and fails its own calls of malloc and free
// (tests/twin/allocation_entries.cpp); nothing else in the process is
// affected, so leak checking and the injected failures compose.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "iconv_result.h"
#include "target_form.h"
#include "tested_module.h"

namespace {

using vel::test::module;

struct AllocatorProbe {
    int mallocs = 0;  // attempts while counting, failed ones included
    int frees = 0;    // frees of non-null pointers while counting
};

// Counts the module's allocator calls made in its lifetime; fails the first
// `failures` mallocs. Single-threaded: the tests arm and read it around one call.
class AllocatorWatch {
  public:
    explicit AllocatorWatch(int failures = 0) { module().watch_allocations(failures); }
    ~AllocatorWatch() { stop(); }
    AllocatorWatch(const AllocatorWatch &) = delete;
    AllocatorWatch &operator=(const AllocatorWatch &) = delete;

    // Stops counting and returns what was seen.
    AllocatorProbe stop() {
        if (!stopped_) module().allocations_seen(&seen_.mallocs, &seen_.frees);
        stopped_ = true;
        return seen_;
    }

  private:
    bool stopped_ = false;
    AllocatorProbe seen_;
};

const auto kFailedOpen = reinterpret_cast<icv_context *>(-1);
using vel::kFailed;

}  // namespace

namespace {

class OpenFailure : public vel::test::ModuleTest {};

TEST_P(OpenFailure, OpenReturnsAllOnesWithEnomem) {
    AllocatorWatch watch(1);
    errno = 0;
    icv_context *cd = module().open();
    const int error = errno;
    const AllocatorProbe seen = watch.stop();
    EXPECT_EQ(cd, kFailedOpen);
    EXPECT_EQ(error, ENOMEM);
    EXPECT_EQ(seen.mallocs, 1);
    EXPECT_EQ(seen.frees, 0);
}

TEST_P(OpenFailure, OpenAttrReturnsAllOnesWithEnomem) {
    for (const int flags : {0, 0x0102, -1}) {
        SCOPED_TRACE(flags);
        AllocatorWatch watch(1);
        errno = 0;
        icv_context *cd = module().open_attr(flags, nullptr);
        const int error = errno;
        const AllocatorProbe seen = watch.stop();
        EXPECT_EQ(cd, kFailedOpen);
        EXPECT_EQ(error, ENOMEM);
        EXPECT_EQ(seen.mallocs, 1);
        EXPECT_EQ(seen.frees, 0);
    }
}

// The private handle cannot be opened: nothing is converted, both counts and
// the output stay as they were.
TEST_P(OpenFailure, WholeStringFailsWithCountsUnchanged) {
    const char input[] = {0x41, 0x42, 0x00, 0x43};
    for (const int flags : {0, ICV_IGNORE_NUL, ICV_REPLACE_INVALID}) {
        SCOPED_TRACE(flags);
        std::vector<char> out_block(16, 'x');
        size_t in_left = sizeof input;
        size_t out_left = out_block.size();
        AllocatorWatch watch(1);
        errno = 0;
        const size_t result =
            module().iconvstr(input, &in_left, out_block.data(), &out_left, flags);
        const int error = errno;
        const AllocatorProbe seen = watch.stop();
        EXPECT_EQ(result, kFailed);
        EXPECT_EQ(error, ENOMEM);
        EXPECT_EQ(in_left, sizeof input);
        EXPECT_EQ(out_left, out_block.size());
        EXPECT_EQ(out_block, std::vector<char>(16, 'x'));
        EXPECT_EQ(seen.mallocs, 1);
        EXPECT_EQ(seen.frees, 0);
    }
}

// Open takes one record and close gives back that one; _icv_iconvstr does
// both on every path, failing ones included; nothing else allocates.
TEST_P(OpenFailure, EveryRecordIsReleasedOnce) {
    {
        AllocatorWatch watch;
        icv_context *cd = module().open_attr(ICV_REPLACE_INVALID, nullptr);
        ASSERT_NE(cd, kFailedOpen);
        const char input[] = {0x41, static_cast<char>(0xFF), static_cast<char>(0xA1)};
        const char *in = input;
        size_t in_left = sizeof input;
        char out[16];
        char *out_position = out;
        size_t out_left = sizeof out;
        EXPECT_NE(module().iconv(cd, &in, &in_left, &out_position, &out_left), kFailed);
        module().close(cd);
        const AllocatorProbe seen = watch.stop();
        EXPECT_EQ(seen.mallocs, 1);
        EXPECT_EQ(seen.frees, 1);
    }
    struct StringPath {
        const char *what;
        std::vector<char> input;
        size_t room;
    };
    const StringPath paths[] = {
        {"success", {0x41, 0x42}, 16},
        {"EILSEQ", {0x41, static_cast<char>(0xFF)}, 16},
        {"EINVAL", {0x41, static_cast<char>(0xA1)}, 16},
        {"E2BIG", {0x41, 0x42}, vel::test::T(U"AB").size() - 1},
        {"nothing before the NUL", {0x00, 0x41}, 16},
    };
    for (const StringPath &path : paths) {
        SCOPED_TRACE(path.what);
        std::vector<char> out(path.room);
        size_t in_left = path.input.size();
        size_t out_left = out.size();
        AllocatorWatch watch;
        module().iconvstr(path.input.data(), &in_left, out.data(), &out_left, 0);
        const AllocatorProbe seen = watch.stop();
        EXPECT_EQ(seen.mallocs, 1);
        EXPECT_EQ(seen.frees, 1);
    }
    {
        AllocatorWatch watch;
        errno = 0;
        module().close(nullptr);
        EXPECT_EQ(errno, EBADF);
        EXPECT_EQ(watch.stop().frees, 0);
    }
}

// A failed open poisons nothing: the next one succeeds.
TEST_P(OpenFailure, OpenWorksAgainAfterAFailure) {
    {
        AllocatorWatch watch(1);
        EXPECT_EQ(module().open(), kFailedOpen);
    }
    icv_context *cd = module().open_attr(0x0102, nullptr);
    ASSERT_NE(cd, kFailedOpen);
    EXPECT_EQ(cd->flags, 0x0102);
    EXPECT_EQ(cd->non_identical_count, 0u);
    module().close(cd);
}

VEL_ON_EVERY_DECODER(OpenFailure);

}  // namespace
