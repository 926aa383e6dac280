// Differential fuzzer: the same text through two paths that must agree.
//
// Input: two bytes of behaviour flags, one byte choosing a split point, one
// byte choosing a small output room, then the text.
//
// 1. One call with ample output against a stream: the text split in two at
//    the chosen point and converted through a small buffer, flushed on E2BIG,
//    with a character cut by the split carried over to the second part as a
//    host does on EINVAL. ICV_REPLACE_INVALID and the restore flags are left
//    out here: with them the end of a call's input rightly changes the result.
// 2. One call with ample output against one call through a small buffer that
//    is flushed on every E2BIG, the input whole, under any flags.
// 3. _icv_iconvstr against a handle opened with the same two flags that
//    whole-string conversion honours, on the text up to its first NUL unless
//    ICV_IGNORE_NUL is set.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr int kAllFlags = ICV_IGNORE_NUL | ICV_REPLACE_INVALID | ICV_ILLEGAL_DISCARD |
                          ICV_ILLEGAL_REPLACE_HEX | ICV_ILLEGAL_RESTORE_HEX |
                          ICV_NON_IDENTICAL_DISCARD | ICV_NON_IDENTICAL_REPLACE_HEX |
                          ICV_NON_IDENTICAL_RESTORE_HEX | ICV_NON_IDENTICAL_ALT;
constexpr int kSplitSafeFlags =
    kAllFlags & ~(ICV_REPLACE_INVALID | ICV_ILLEGAL_RESTORE_HEX | ICV_NON_IDENTICAL_RESTORE_HEX);

// Where a conversion ended and what it gave.
struct outcome {
    std::vector<std::uint8_t> output;
    std::size_t consumed = 0;
    int error = 0;          // 0 on success
    std::size_t count = 0;  // result of the last successful call
};

void expect_same(const outcome &a, const outcome &b, const char *what) {
    fuzz::check(a.consumed == b.consumed, what);
    fuzz::check(a.error == b.error, what);
    fuzz::check(a.output == b.output, what);
    if (a.error == 0) fuzz::check(a.count == b.count, what);
}

icv_context *open_handle(int flags) {
    icv_context *cd = _icv_open_attr(flags, nullptr);
    fuzz::check(cd != reinterpret_cast<icv_context *>(-1), "open failed");
    return cd;
}

outcome one_call(int flags, const std::uint8_t *text, std::size_t size) {
    icv_context *cd = open_handle(flags);
    outcome o;
    const fuzz::call_result r =
        fuzz::convert_once(cd, text, size, fuzz::ample_room(size), o.output);
    fuzz::check(r.error != E2BIG, "E2BIG with ample room");
    o.consumed = r.consumed;
    o.error = r.error;
    o.count = r.result;
    _icv_close(cd);
    return o;
}

// Converts text[0, ends[0]), then up to ends[1], ... through room bytes of
// output. A character cut at the end of a part waits for the next part.
outcome stream(int flags, const std::uint8_t *text, const std::vector<std::size_t> &ends,
               std::size_t room) {
    icv_context *cd = open_handle(flags);
    outcome o;
    for (std::size_t part = 0; part < ends.size(); ++part) {
        const bool last = part + 1 == ends.size();
        while (o.consumed < ends[part]) {
            const fuzz::call_result r =
                fuzz::convert_once(cd, text + o.consumed, ends[part] - o.consumed, room, o.output);
            o.consumed += r.consumed;
            if (r.error == 0) {
                o.count = r.result;
            } else if (r.error == E2BIG) {
                // No character fits (a hex group needs up to 36 bytes): a
                // host would grow its buffer.
                if (r.consumed == 0 && r.produced == 0) room *= 2;
            } else if (r.error == EINVAL && !last) {
                break;
            } else {
                o.error = r.error;
                _icv_close(cd);
                return o;
            }
        }
    }
    _icv_close(cd);
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 4) return 0;
    const int flags = (data[0] << 8 | data[1]) & kAllFlags;
    const std::uint8_t split_choice = data[2];
    const std::size_t room = 1 + data[3] % 32;
    const std::uint8_t *text = data + 4;
    const std::size_t length = size - 4;

    // 1. Split stream against one call.
    {
        const int split_flags = flags & kSplitSafeFlags;
        const std::size_t split = length ? split_choice % (length + 1) : 0;
        expect_same(one_call(split_flags, text, length),
                    stream(split_flags, text, {split, length}, room),
                    "split stream differs from one call");
    }

    // 2. Small buffer with E2BIG retries against ample output, any flags.
    expect_same(one_call(flags, text, length), stream(flags, text, {length}, room),
                "small output buffer differs from ample output");

    // 3. Whole-string conversion against a handle.
    {
        const int string_flags = flags & (ICV_IGNORE_NUL | ICV_REPLACE_INVALID);
        std::size_t string_length = length;
        if (!(string_flags & ICV_IGNORE_NUL)) {
            const void *nul = length ? std::memchr(text, 0, length) : nullptr;
            if (nul) string_length = static_cast<const std::uint8_t *>(nul) - text;
        }
        const outcome by_handle = one_call(string_flags, text, string_length);

        std::vector<char> in_block(text, text + length);
        std::vector<char> out_block(fuzz::ample_room(length));
        std::size_t in_left = length;
        std::size_t out_left = out_block.size();
        errno = 0;
        const std::size_t result = _icv_iconvstr(length ? in_block.data() : "", &in_left,
                                                 out_block.data(), &out_left, flags);
        outcome whole;
        whole.error = result == static_cast<std::size_t>(-1) ? errno : 0;
        whole.count = result;
        whole.consumed = length - in_left;
        whole.output.assign(out_block.begin(), out_block.end() - out_left);
        expect_same(by_handle, whole, "whole-string conversion differs from a handle");
    }
    return 0;
}
