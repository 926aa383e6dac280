// Many threads converting at once, each on its own handles and through
// _icv_iconvstr, with different flags, get what one thread gets. Meant to run
// under ThreadSanitizer as well, which reports any state the calls share.
#include <gtest/gtest.h>

#include <barrier>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "conversion_harness.h"
#include "exact_call.h"
#include "iconv_result.h"

namespace {

using vel::test::module;

using vel::test::bytes;
using vel::test::Outcome;

constexpr int kThreads = 12;
constexpr int kRounds = 16;
using vel::kFailed;

const std::vector<std::string> &inputs() {
    static const std::vector<std::string> list = {
        // Every code set, a pair, a non-BMP character and an unassigned cell.
        bytes({0x41, 0xA4, 0xA2, 0xA4, 0xF7, 0x8F, 0xA1, 0xA2, 0x8F, 0xA1, 0xA1, 0x8E, 0xB1, 0x85,
               0xCF, 0xD4, 0xAD, 0xF0}),
        // Illegal bytes, hex text, a NUL, and a character cut by the end.
        bytes({0x41, 0xFF, 0x42, 0x8E, 0xE0, 'I', 'L', '-',  '-',  '4', '1',
               0x00, 'N',  'I',  '-',  '-',  'A', '0', 0xA1, 0x41, 0xA1}),
    };
    return list;
}

const int kFlags[] = {
    0,
    ICV_REPLACE_INVALID,
    ICV_ILLEGAL_DISCARD | ICV_NON_IDENTICAL_DISCARD,
    ICV_ILLEGAL_REPLACE_HEX | ICV_NON_IDENTICAL_REPLACE_HEX,
    ICV_ILLEGAL_RESTORE_HEX | ICV_NON_IDENTICAL_RESTORE_HEX | ICV_REPLACE_INVALID,
    ICV_NON_IDENTICAL_ALT | ICV_REPLACE_INVALID,
    ICV_IGNORE_NUL | ICV_REPLACE_INVALID,
};

struct Case {
    std::string input;
    int flags;
};

std::vector<Case> cases() {
    std::vector<Case> list;
    for (const std::string &input : inputs())
        for (const int flags : kFlags)
            list.push_back({input, flags});
    return list;
}

// What one case gives by each road.
struct Results {
    Outcome streamed;    // a new handle, input in pieces, output in small buffers
    Outcome reused;      // one long-lived handle, flags set by control request
    Outcome whole;       // _icv_iconvstr
    int flags_read = 0;  // ICV_GET_BEHAVIOR on the long-lived handle
    bool operator==(const Results &) const = default;
};

constexpr size_t kRoom = 128;

Outcome convert_on(icv_context *cd, const std::string &input) {
    const uint64_t count_before = cd->non_identical_count;
    const vel::test::CallResult r = vel::test::exact_call(
        [cd](const char **in, size_t *in_left, char **out, size_t *out_left) {
            return module().iconv(cd, in, in_left, out, out_left);
        },
        input, kRoom);
    // The count of this call alone: the handle counts since it was opened.
    return {r.written, r.result == kFailed ? kFailed : r.result - count_before, r.error, r.consumed,
            cd->non_identical_count - count_before};
}

Outcome convert_string(const std::string &input, int flags) {
    const vel::test::CallResult r = vel::test::exact_call(
        [flags](const char **in, size_t *in_left, char **out, size_t *out_left) {
            return vel::test::whole_string_call(in, in_left, out, out_left, flags);
        },
        input, kRoom);
    return {r.written, r.result, r.error, r.consumed, 0};
}

Results convert_all_ways(const Case &c, icv_context *reused) {
    Results r;
    r.streamed = vel::test::convert_streaming(c.flags, c.input, 3, 5);
    int32_t flags = c.flags;
    module().iconvctl(reused, ICV_SET_BEHAVIOR, &flags);
    module().iconvctl(reused, ICV_GET_BEHAVIOR, &r.flags_read);
    // Each case a stream of its own, whatever came before on the handle: a
    // target that begins with a byte-order mark writes it for every case.
    module().iconv(reused, nullptr, nullptr, nullptr, nullptr);
    r.reused = convert_on(reused, c.input);
    r.whole = convert_string(c.input, c.flags);
    return r;
}

class Concurrency : public vel::test::ModuleTest {};

TEST_P(Concurrency, ThreadsGetWhatOneThreadGets) {
    const std::vector<Case> all = cases();
    std::vector<Results> expected;
    {
        icv_context *cd = module().open();
        for (const Case &c : all)
            expected.push_back(convert_all_ways(c, cd));
        module().close(cd);
    }

    // mismatches[t] lists the cases that thread t got wrong, by index.
    std::vector<std::vector<size_t>> mismatches(kThreads);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            icv_context *cd = module().open_attr(kFlags[t % std::size(kFlags)], nullptr);
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                // Each thread walks the cases from its own place, so that
                // different flags and inputs run side by side.
                for (size_t k = 0; k < all.size(); ++k) {
                    const size_t i = (k + static_cast<size_t>(t)) % all.size();
                    if (!(convert_all_ways(all[i], cd) == expected[i])) mismatches[t].push_back(i);
                }
            }
            module().close(cd);
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(mismatches[t].empty())
            << "thread " << t << " differs on " << mismatches[t].size()
            << " conversions, first case " << mismatches[t].front();
    }
}

VEL_ON_EVERY_DECODER(Concurrency);

}  // namespace
