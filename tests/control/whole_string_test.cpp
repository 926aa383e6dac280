// _icv_iconvstr: where it stops, what the counts say afterwards, and which
// flags reach the conversion.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conversion_harness.h"
#include "exact_call.h"
#include "iconv_result.h"
#include "model_harness.h"

namespace {

using vel::test::module;

using vel::kFailed;
using vel::test::above_bmp;
using vel::test::bytes;
using vel::test::hex;
using vel::test::mark;
using vel::test::non_bmp_count;
using vel::test::T;
using vel::test::unheld2;
constexpr size_t kRoom = 64;

struct StringCase {
    const char *what;
    std::string input;  // the bytes behind inbuf, exactly as many as the count
    int flags;
    size_t result;       // 0.. or kFailed
    int error;           // errno when the result is kFailed
    std::string output;  // bytes committed; the output count drops by this many
    size_t in_left;      // input count afterwards
    size_t room = kRoom;
};

constexpr int kIgnoreNul = ICV_IGNORE_NUL;
constexpr int kReplace = ICV_REPLACE_INVALID;

// Expected output is written as code points in the form of the current
// module's target (target_form.h); rooms are given in the sizes of that form.
std::string letter_a() {
    return T(U"A");
}
std::string fffd() {
    return T(U"\uFFFD");
}
std::string kana_pair() {
    return T(U"\u304B\u309A");
}

std::string with_nul(std::u32string_view before, std::u32string_view after) {
    return T(std::u32string(before) + U'\0' + std::u32string(after));
}

std::vector<StringCase> string_cases() {
    const std::vector<StringCase> cases = {
        // NUL: the end of the string unless ICV_IGNORE_NUL.
        {"stops before the NUL", bytes({0x41, 0x42, 0x00, 0x43, 0x44}), 0, 0, 0, T(U"AB"), 3},
        {"converts through the NUL", bytes({0x41, 0x42, 0x00, 0x43, 0x44}), kIgnoreNul, 0, 0,
         with_nul(U"AB", U"CD"), 0},
        {"leading NUL", bytes({0x00, 0x41}), 0, 0, 0, "", 2},
        {"count 0", "", 0, 0, 0, "", 0},
        {"count 0, ignoring NUL", "", kIgnoreNul, 0, 0, "", 0},
        {"no NUL within the count", bytes({0x41, 0x42}), 0, 0, 0, T(U"AB"), 0},
        {"NUL cuts a character", bytes({0xA4, 0x00, 0xA2}), 0, kFailed, EINVAL, "", 3},
        {"NUL cuts a character, replaced", bytes({0xA4, 0x00, 0xA2}), kReplace, 1, 0, fffd(), 2},
        {"NUL after a replaced illegal byte", bytes({0xFF, 0x00, 0xFF}), kReplace, 1, 0, fffd(), 2},

        // Failures: the counts stand at the start of the character that failed.
        {"illegal", bytes({0x41, 0xFF, 0x42}), 0, kFailed, EILSEQ, letter_a(), 2},
        {"incomplete", bytes({0x41, 0xA1}), 0, kFailed, EINVAL, letter_a(), 1},
        {"incomplete plane 2", bytes({0x41, 0x8F, 0xA1}), 0, kFailed, EINVAL, letter_a(), 2},
        {"output full", bytes({0x41, 0x42}), 0, kFailed, E2BIG, letter_a(), 1, T(U"AB").size() - 1},
        {"pair does not fit", bytes({0xA4, 0xF7}), 0, kFailed, E2BIG, "", 2,
         kana_pair().size() - 1},
        {"output full after a replacement", bytes({0xFF, 0xFF}), kReplace, kFailed, E2BIG, fffd(),
         1, 2 * fffd().size() - 1},

        // ICV_REPLACE_INVALID: every replacement character is counted.
        {"illegal replaced", bytes({0x41, 0xFF, 0x42}), kReplace, 1, 0,
         letter_a() + fffd() + T(U"B"), 0},
        {"incomplete replaced", bytes({0x41, 0xA1}), kReplace, 1, 0, letter_a() + fffd(), 0},
        {"replaced through a NUL", bytes({0x41, 0x00, 0xFF}), kIgnoreNul | kReplace, 1, 0,
         with_nul(U"A", U"") + fffd(), 0},

        // Every other flag bit is dropped.
        {"illegal discard dropped", bytes({0x41, 0xFF, 0x42}), ICV_ILLEGAL_DISCARD, kFailed, EILSEQ,
         letter_a(), 2},
        {"illegal hex dropped", bytes({0x41, 0xFF, 0x42}), ICV_ILLEGAL_REPLACE_HEX, kFailed, EILSEQ,
         letter_a(), 2},
        {"illegal discard dropped, replacement kept", bytes({0x41, 0xFF, 0x42}),
         ICV_ILLEGAL_DISCARD | kReplace, 1, 0, letter_a() + fffd() + T(U"B"), 0},
        {"non-identical discard dropped", unheld2(), ICV_NON_IDENTICAL_DISCARD, 1, 0, fffd(), 0},
        {"non-identical hex dropped", unheld2(), ICV_NON_IDENTICAL_REPLACE_HEX, 1, 0, fffd(), 0},
        {"non-identical alt dropped", bytes({0x41, 0xFF}), ICV_NON_IDENTICAL_ALT | kReplace, 1, 0,
         letter_a() + fffd(), 0},
        {"illegal restore dropped", "IL--41", ICV_ILLEGAL_RESTORE_HEX, 0, 0, T(U"IL--41"), 0},
        {"non-identical restore dropped", "NI--41", ICV_NON_IDENTICAL_RESTORE_HEX, 0, 0,
         T(U"NI--41"), 0},
        {"all bits: only NUL and replacement left", bytes({0x41, 0xFF, 0x00, 0x42}), -1, 1, 0,
         letter_a() + fffd() + with_nul(U"", U"B"), 0},

        // Non-identical conversions of this string alone are counted; above
        // U+FFFF only where the target cannot hold the character.
        {"non-BMP character", bytes({0xCF, 0xD4}), 0, non_bmp_count(), 0,
         above_bmp(U'\U00020B9F', fffd()), 0},
        {"non-BMP and unassigned", bytes({0x41, 0xCF, 0xD4, 0x8F, 0xA1, 0xA1, 0xAD, 0xF0}), 0,
         1 + 2 * non_bmp_count(), 0,
         letter_a() + above_bmp(U'\U00020B9F', fffd()) + above_bmp(U'\U00020089', fffd()) + fffd(),
         0},
        {"pair", bytes({0xA4, 0xF7}), 0, 0, 0, kana_pair(), 0, kana_pair().size()},
    };
    return cases;
}

struct StringRun {
    size_t result;
    int error;
    std::string output;
    size_t in_left;
    size_t out_left;
};

// One call with the input in a heap block of exactly its size, so that a read
// past the count shows up under AddressSanitizer, and guard bytes after the
// output room.
StringRun run(const std::string &input, int flags, size_t room) {
    const vel::test::ExactInput in_block(input);
    vel::test::GuardedOutput out_block(room);
    size_t in_left = input.size();
    size_t out_left = room;
    errno = 0;
    const size_t result =
        module().iconvstr(in_block.data(), &in_left, out_block.data(), &out_left, flags);
    const int error = errno;
    out_block.expect_guard_intact();
    const size_t written = room >= out_left ? room - out_left : 0;
    return {result, error, out_block.first(written), in_left, out_left};
}

class WholeString : public vel::test::ModuleTest {};

TEST_P(WholeString, TableOfCases) {
    for (const StringCase &c : string_cases()) {
        SCOPED_TRACE(c.what);
        // The rows speak of the units: a target that begins with a
        // byte-order mark writes it first, in room of its own.
        const size_t room = c.room + mark().size();
        const std::string output = c.output.empty() ? "" : mark() + c.output;
        const StringRun r = run(c.input, c.flags, room);
        EXPECT_EQ(r.result, c.result);
        if (c.result == kFailed) {
            EXPECT_EQ(r.error, c.error);
        }
        EXPECT_EQ(hex(r.output), hex(output));
        EXPECT_EQ(r.out_left, room - output.size());
        EXPECT_EQ(r.in_left, c.in_left);

        // The reference model of the same target must read the row alike.
        std::vector<char> model_out(room);
        size_t model_in_left = c.input.size();
        size_t model_out_left = room;
        errno = 0;
        const size_t model_result =
            vel::model::iconvstr(c.input.data(), &model_in_left, model_out.data(), &model_out_left,
                                 c.flags, vel::test::module_target());
        EXPECT_EQ(model_result, c.result) << "model";
        if (c.result == kFailed) {
            EXPECT_EQ(errno, c.error) << "model";
        }
        EXPECT_EQ(hex(std::string(model_out.data(), room - model_out_left)), hex(output))
            << "model";
        EXPECT_EQ(model_in_left, c.in_left) << "model";
    }
}

// Nothing survives a call: a string that follows a failing one, or one with
// many non-identical characters, counts from zero.
TEST_P(WholeString, EachCallCountsItsOwnString) {
    EXPECT_EQ(run(bytes({0x41, 0xFF}), 0, kRoom).error, EILSEQ);
    EXPECT_EQ(run(unheld2(), 0, kRoom).result, 1u);
    EXPECT_EQ(run(unheld2(), 0, kRoom).result, 1u);
}

// A null inbuf converts nothing and returns 0, whatever the count and flags:
// with ICV_IGNORE_NUL or a count of 0 the conversion call resets, and without
// ICV_IGNORE_NUL there is no string in which to look for the NUL.
TEST_P(WholeString, NullInputConvertsNothing) {
    struct NullCase {
        int flags;
        size_t count;
    };
    for (const NullCase c : {NullCase{kIgnoreNul, 5}, NullCase{kIgnoreNul, 0}, NullCase{0, 0},
                             NullCase{0, 5}, NullCase{kReplace, 5}}) {
        SCOPED_TRACE("flags " + std::to_string(c.flags) + ", count " + std::to_string(c.count));
        vel::test::GuardedOutput out_block(kRoom);
        const std::string untouched = out_block.first(kRoom);
        size_t in_left = c.count;
        size_t out_left = kRoom;
        EXPECT_EQ(module().iconvstr(nullptr, &in_left, out_block.data(), &out_left, c.flags), 0u);
        EXPECT_EQ(in_left, c.count);
        EXPECT_EQ(out_left, kRoom);
        EXPECT_EQ(out_block.first(kRoom), untouched);
        out_block.expect_guard_intact();
    }
}

VEL_ON_EVERY_DECODER_AND_PATH(WholeString);

}  // namespace
