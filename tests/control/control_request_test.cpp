// _icv_iconvctl: what each request code reads, writes and returns, and that a
// flag change reaches the next conversion call on the handle.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "conversion_harness.h"
#include "exact_call.h"

namespace {

using vel::test::module;

using vel::test::bytes;
using vel::test::Handle;
using vel::test::hex;
using vel::test::mark;
using vel::test::T;

// Left in the argument by the test: a request that must not write the
// argument leaves it, and one that writes it overwrites it.
constexpr int32_t kSentinel = 0x5A5A5A5A;
// Left in errno by the test: only request 6 may change it.
constexpr int kErrnoSentinel = EDOM;

struct RequestCase {
    const char *what;
    int32_t flags_before;
    int request;
    int32_t argument_in;
    int result;
    int32_t argument_out;
    int32_t flags_after;
    int error;  // errno afterwards
};

constexpr int32_t kAll = -1;
constexpr int32_t kNoDiscard = ICV_REPLACE_INVALID | ICV_ILLEGAL_REPLACE_HEX |
                               ICV_ILLEGAL_RESTORE_HEX | ICV_NON_IDENTICAL_REPLACE_HEX |
                               ICV_NON_IDENTICAL_ALT;  // 0x5602
constexpr int S = kSentinel;
constexpr int E = kErrnoSentinel;

const RequestCase kRequests[] = {
    // GET_BEHAVIOR: the argument receives the flag word, which is also the result.
    {"get behavior, 0", 0, ICV_GET_BEHAVIOR, S, 0, 0, 0, E},
    {"get behavior, 0x0002", 0x0002, ICV_GET_BEHAVIOR, S, 0x0002, 0x0002, 0x0002, E},
    {"get behavior, all bits: -1 is the flag word, not a failure", kAll, ICV_GET_BEHAVIOR, S, -1,
     -1, kAll, E},
    {"get behavior, unknown bits kept", 0x7FFF0000, ICV_GET_BEHAVIOR, S, 0x7FFF0000, 0x7FFF0000,
     0x7FFF0000, E},

    // GET_DISCARD: 1 when either discard bit is set.
    {"get discard, none", 0, ICV_GET_DISCARD, S, 0, 0, 0, E},
    {"get discard, illegal only", ICV_ILLEGAL_DISCARD, ICV_GET_DISCARD, S, 0, 1,
     ICV_ILLEGAL_DISCARD, E},
    {"get discard, non-identical only", ICV_NON_IDENTICAL_DISCARD, ICV_GET_DISCARD, S, 0, 1,
     ICV_NON_IDENTICAL_DISCARD, E},
    {"get discard, both", ICV_DISCARD_MASK, ICV_GET_DISCARD, S, 0, 1, ICV_DISCARD_MASK, E},
    {"get discard, every other bit", kNoDiscard, ICV_GET_DISCARD, S, 0, 0, kNoDiscard, E},

    // GET_ALT: 1 when ICV_NON_IDENTICAL_ALT is set.
    {"get alt, clear", ICV_DISCARD_MASK, ICV_GET_ALT, S, 0, 0, ICV_DISCARD_MASK, E},
    {"get alt, set", ICV_NON_IDENTICAL_ALT, ICV_GET_ALT, S, 0, 1, ICV_NON_IDENTICAL_ALT, E},
    {"get alt, all bits", kAll, ICV_GET_ALT, S, 0, 1, kAll, E},

    // SET_BEHAVIOR: the argument is stored unchecked and not written back.
    {"set behavior 0x0002", 0, ICV_SET_BEHAVIOR, 0x0002, 0, 0x0002, 0x0002, E},
    {"set behavior -1", 0, ICV_SET_BEHAVIOR, -1, 0, -1, kAll, E},
    {"set behavior 0 clears all", kAll, ICV_SET_BEHAVIOR, 0, 0, 0, 0, E},
    {"set behavior unknown bits", 0x0302, ICV_SET_BEHAVIOR, S, 0, S, S, E},

    // SET_DISCARD: nonzero assigns exactly 0x0900, zero clears only 0x0900.
    {"set discard 7 on 0x0402", 0x0402, ICV_SET_DISCARD, 7, 0, 7, 0x0900, E},
    {"set discard 1 on 0", 0, ICV_SET_DISCARD, 1, 0, 1, 0x0900, E},
    {"set discard -1 on all bits", kAll, ICV_SET_DISCARD, -1, 0, -1, 0x0900, E},
    {"set discard INT_MIN on 0x4000", ICV_NON_IDENTICAL_ALT, ICV_SET_DISCARD, INT_MIN, 0, INT_MIN,
     0x0900, E},
    {"set discard 0 on 0x0302", 0x0302, ICV_SET_DISCARD, 0, 0, 0, 0x0202, E},
    {"set discard 0 on 0x0900", 0x0900, ICV_SET_DISCARD, 0, 0, 0, 0, E},
    {"set discard 0 on all bits", kAll, ICV_SET_DISCARD, 0, 0, 0, ~0x0900, E},

    // SET_ALT: refused; neither the handle nor the argument changes.
    {"set alt on 0", 0, ICV_SET_ALT, S, -1, S, 0, ENOTSUP},
    {"set alt on 0x4000", ICV_NON_IDENTICAL_ALT, ICV_SET_ALT, 1, -1, 1, ICV_NON_IDENTICAL_ALT,
     ENOTSUP},

    // GET_TRIVIAL: always 0.
    {"get trivial", 0x0302, ICV_GET_TRIVIAL, S, 0, 0, 0x0302, E},

    // Unknown codes, negative ones included: 0, nothing touched.
    {"code 0", 0x0302, 0, S, 0, S, 0x0302, E},
    {"code 8", 0x0302, 8, S, 0, S, 0x0302, E},
    {"code -1", 0x0302, -1, S, 0, S, 0x0302, E},
    {"code INT_MIN", 0x0302, INT_MIN, S, 0, S, 0x0302, E},
    {"code INT_MAX", 0x0302, INT_MAX, S, 0, S, 0x0302, E},
};

class ControlRequest : public vel::test::ModuleTest {};

TEST_P(ControlRequest, TableOfRequests) {
    for (const RequestCase &c : kRequests) {
        SCOPED_TRACE(c.what);
        Handle handle(c.flags_before);
        ASSERT_NE(handle.cd, reinterpret_cast<icv_context *>(-1));
        const icv_context before = *handle.cd;

        int32_t argument = c.argument_in;
        errno = kErrnoSentinel;
        const int result = module().iconvctl(handle.cd, c.request, &argument);
        const int error = errno;

        EXPECT_EQ(result, c.result);
        EXPECT_EQ(argument, c.argument_out);
        EXPECT_EQ(handle.cd->flags, c.flags_after);
        EXPECT_EQ(error, c.error);

        // No request changes any field but the flags.
        icv_context expected = before;
        expected.flags = handle.cd->flags;
        EXPECT_EQ(std::memcmp(&expected, handle.cd, sizeof expected), 0);
    }
}

// The requests that neither read nor write the argument never dereference it.
TEST_P(ControlRequest, RequestsWithoutArgumentAcceptNull) {
    Handle handle(0x0302);
    for (const int request : {ICV_SET_ALT, 0, 8, -1, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(request);
        errno = 0;
        EXPECT_EQ(module().iconvctl(handle.cd, request, nullptr), request == ICV_SET_ALT ? -1 : 0);
        EXPECT_EQ(errno, request == ICV_SET_ALT ? ENOTSUP : 0);
        EXPECT_EQ(handle.cd->flags, 0x0302);
    }
}

// Requests in sequence on one handle, each answering from what the earlier ones left.
TEST_P(ControlRequest, RequestsSeeEarlierChanges) {
    struct Step {
        int request;
        int32_t argument_in;
        int result;
        int32_t argument_out;
    };
    const Step steps[] = {
        {ICV_GET_BEHAVIOR, S, 0, 0},
        {ICV_SET_BEHAVIOR, 0x0002, 0, 0x0002},
        {ICV_GET_BEHAVIOR, S, 0x0002, 0x0002},
        {ICV_SET_BEHAVIOR, ICV_NON_IDENTICAL_ALT, 0, ICV_NON_IDENTICAL_ALT},
        {ICV_GET_ALT, S, 0, 1},
        {ICV_GET_DISCARD, S, 0, 0},
        {ICV_SET_DISCARD, 1, 0, 1},
        {ICV_GET_ALT, S, 0, 0},
        {ICV_GET_DISCARD, S, 0, 1},
        {ICV_GET_BEHAVIOR, S, 0x0900, 0x0900},
        {ICV_SET_ALT, S, -1, S},
        {ICV_GET_ALT, S, 0, 0},
        {ICV_SET_DISCARD, 0, 0, 0},
        {ICV_GET_BEHAVIOR, S, 0, 0},
        {ICV_SET_BEHAVIOR, -1, 0, -1},
        {ICV_GET_BEHAVIOR, S, -1, -1},
        {ICV_GET_TRIVIAL, S, 0, 0},
    };
    Handle handle(0);
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        int32_t argument = steps[i].argument_in;
        EXPECT_EQ(module().iconvctl(handle.cd, steps[i].request, &argument), steps[i].result);
        EXPECT_EQ(argument, steps[i].argument_out);
    }
}

// One conversion call on the handle with ample room: output, consumed bytes,
// and errno when it failed.
struct Call {
    std::string output;
    size_t consumed;
    int error;
};

Call convert(icv_context *cd, const std::string &input) {
    const vel::test::CallResult r = vel::test::exact_call(
        [cd](const char **in, size_t *in_left, char **out, size_t *out_left) {
            return module().iconv(cd, in, in_left, out, out_left);
        },
        input, 64);
    return {r.written, r.consumed, r.error};
}

int32_t set_behavior(icv_context *cd, int32_t flags) {
    int32_t argument = flags;
    return module().iconvctl(cd, ICV_SET_BEHAVIOR, &argument);
}

int32_t set_discard(icv_context *cd, int32_t on) {
    int32_t argument = on;
    return module().iconvctl(cd, ICV_SET_DISCARD, &argument);
}

TEST_P(ControlRequest, SetBehaviorTakesEffectOnNextCall) {
    Handle handle(0);
    const std::string illegal = bytes({0xFF, 0x42});

    Call call = convert(handle.cd, illegal);
    EXPECT_EQ(call.error, EILSEQ);
    EXPECT_EQ(call.consumed, 0u);

    ASSERT_EQ(set_behavior(handle.cd, ICV_ILLEGAL_DISCARD), 0);
    call = convert(handle.cd, illegal);
    EXPECT_EQ(call.error, 0);
    EXPECT_EQ(hex(call.output), hex(mark() + T(U"B")));

    ASSERT_EQ(set_behavior(handle.cd, ICV_ILLEGAL_REPLACE_HEX), 0);
    call = convert(handle.cd, illegal);
    EXPECT_EQ(call.error, 0);
    EXPECT_EQ(call.output, T(U"IL--FFB"));

    ASSERT_EQ(set_behavior(handle.cd, 0), 0);
    call = convert(handle.cd, illegal);
    EXPECT_EQ(call.error, EILSEQ);
    EXPECT_EQ(call.consumed, 0u);
}

// Request 5 with a nonzero argument drops every bit but discarding: the
// replacement of incomplete input and the restore of hex text stop.
TEST_P(ControlRequest, SetDiscardReplacesTheOtherPolicies) {
    Handle handle(ICV_REPLACE_INVALID | ICV_ILLEGAL_RESTORE_HEX);
    const std::string hex_text = bytes({'I', 'L', '-', '-', '4', '1', 0xFF});
    const std::string cut = bytes({0x41, 0xA1});

    // A restored byte goes out as one raw byte in every target, after the
    // mark where the target begins with one.
    EXPECT_EQ(hex(convert(handle.cd, hex_text).output), hex(mark() + "A" + T(U"\uFFFD")));
    EXPECT_EQ(hex(convert(handle.cd, cut).output), hex(T(U"A\uFFFD")));

    ASSERT_EQ(set_discard(handle.cd, 7), 0);
    Call call = convert(handle.cd, hex_text);
    EXPECT_EQ(call.error, 0);
    EXPECT_EQ(call.output, T(U"IL--41"));
    call = convert(handle.cd, cut);
    EXPECT_EQ(call.error, EINVAL);
    EXPECT_EQ(call.consumed, 1u);

    // Clearing discarding alone leaves the handle failing on illegal input.
    ASSERT_EQ(set_discard(handle.cd, 0), 0);
    call = convert(handle.cd, hex_text);
    EXPECT_EQ(call.error, EILSEQ);
    EXPECT_EQ(call.consumed, 6u);
}

VEL_ON_EVERY_DECODER(ControlRequest);

}  // namespace
