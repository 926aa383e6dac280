// The replacement writers for byte-oriented and ISO-2022-JP targets: what each
// writes for every shift state and replacement width, with exact room and
// with one byte too few.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit_call.h"

namespace vel::test {
namespace {

enum class Writer { HexAscii, HexIso2022Jp, InvalidAscii, InvalidIso2022Jp };

// These names go only into the failure trace. A new enumerator needs a line here and one in run.
const char *name(Writer writer) {
    switch (writer) {
        case Writer::HexAscii:
            return "__replace_hex_ascii";
        case Writer::HexIso2022Jp:
            return "__replace_hex_iso2022jp";
        case Writer::InvalidAscii:
            return "__replace_invalid_ascii";
        case Writer::InvalidIso2022Jp:
            return "__replace_invalid_iso2022jp";
    }
    return "?";
}

// One row drives either family of writers: hex and invalid fill the fields of their own family and
// give the others fixed values. An empty expected list stands for a call that succeeds and writes
// nothing.
struct Case {
    Writer writer;
    int32_t shift_state;
    uint32_t replacement_char;  // the invalid writers
    int byte;                   // the hex writers
    int mode;
    std::vector<int> expected;
};

// Only ASCII text is passed here, so each int equals the byte value even where char is signed; a
// character above 0x7F would turn negative there.
std::vector<int> text(const std::string &characters) {
    return std::vector<int>(characters.begin(), characters.end());
}
// The left operand is taken by value, so the shared escape constants stay unchanged. kEscRoman +
// text("NI--0A") gives 3 + 6 = 9 bytes.
std::vector<int> operator+(std::vector<int> first, const std::vector<int> &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Both constants have to stand before kCases, whose initializers copy them: dynamic initialization
// within one source file runs in order of definition.
const std::vector<int> kEscRoman = {0x1B, 0x28, 0x4A};  // ESC ( J
const std::vector<int> kEscKanji = {0x1B, 0x24, 0x42};  // ESC $ B

// The replacement character is still stored in the handle, though no expected hex text depends on
// it. byte is an int so that 0x1A5 reaches the writer with its bits above the low eight.
Case hex(Writer writer, int32_t shift, int byte, int mode, std::vector<int> expected) {
    return {writer, shift, 0xFFFD, byte, mode, std::move(expected)};
}
// byte and mode are zero because run hands neither to the invalid writers.
Case invalid(Writer writer, int32_t shift, uint32_t replacement, std::vector<int> expected) {
    return {writer, shift, replacement, 0, 0, std::move(expected)};
}

constexpr auto kHexAscii = Writer::HexAscii;
constexpr auto kHexIso = Writer::HexIso2022Jp;
constexpr auto kInvalidAscii = Writer::InvalidAscii;
constexpr auto kInvalidIso = Writer::InvalidIso2022Jp;

// Each row runs on a fresh handle, so the order of rows does not matter. In the ISO-2022-JP rows
// 0x1234567 shows the cut to two bytes: only 0x4567 is left, written as 45 67, with ESC $ B ahead
// unless the shift state is 1.
const Case kCases[] = {
    // ASCII hex: "NI--" for any mode bit but HEX_NO_LOOKBACK; shift_state plays no part.
    hex(kHexAscii, 0, 0xA0, 0, text("IL--A0")),
    hex(kHexAscii, 1, 0xA0, 0, text("IL--A0")),
    hex(kHexAscii, 2, 0xA0, HEX_NI, text("NI--A0")),
    hex(kHexAscii, 0, 0xA0, HEX_NO_LOOKBACK, text("IL--A0")),
    hex(kHexAscii, 0, 0xA0, HEX_NI | HEX_NO_LOOKBACK, text("NI--A0")),
    hex(kHexAscii, 0, 0xA0, 0x02, text("NI--A0")),
    // Two upper-case digits, high nibble first; only the low eight bits count.
    hex(kHexAscii, 0, 0x00, 0, text("IL--00")),
    hex(kHexAscii, 0, 0x09, 0, text("IL--09")),
    hex(kHexAscii, 0, 0x0A, 0, text("IL--0A")),
    hex(kHexAscii, 0, 0x0F, 0, text("IL--0F")),
    hex(kHexAscii, 0, 0xFF, HEX_NI, text("NI--FF")),
    hex(kHexAscii, 0, 0x1A5, 0, text("IL--A5")),
    // ISO-2022-JP hex: ESC ( J first unless shift_state is 0; "NI--" for any mode bit.
    hex(kHexIso, 0, 0xA0, 0, text("IL--A0")),
    hex(kHexIso, 1, 0xA0, 0, kEscRoman + text("IL--A0")),
    hex(kHexIso, 2, 0xA0, 0, kEscRoman + text("IL--A0")),
    hex(kHexIso, 0, 0xA0, HEX_NO_LOOKBACK, text("NI--A0")),
    hex(kHexIso, 1, 0xA0, HEX_NI, kEscRoman + text("NI--A0")),
    hex(kHexIso, 2, 0x0A, HEX_NI | HEX_NO_LOOKBACK, kEscRoman + text("NI--0A")),
    hex(kHexIso, 0, 0x1A5, 0, text("IL--A5")),

    // ASCII replacement: 1, 2 or 3 bytes, first byte highest; shift_state plays no part.
    invalid(kInvalidAscii, 0, 0x3F, {0x3F}),
    invalid(kInvalidAscii, 0, 0x80, {0x80}),
    invalid(kInvalidAscii, 0, 0xFFFD, {0xFF, 0xFD}),
    invalid(kInvalidAscii, 0, 0x10000, {0x01, 0x00, 0x00}),
    invalid(kInvalidAscii, 0, 0x1234567, {0x23, 0x45, 0x67}),
    invalid(kInvalidAscii, 1, 0x3F, {0x3F}),
    invalid(kInvalidAscii, 1, 0x80, {0x80}),
    invalid(kInvalidAscii, 1, 0xFFFD, {0xFF, 0xFD}),
    invalid(kInvalidAscii, 1, 0x10000, {0x01, 0x00, 0x00}),
    invalid(kInvalidAscii, 1, 0x1234567, {0x23, 0x45, 0x67}),
    invalid(kInvalidAscii, 2, 0x3F, {0x3F}),
    invalid(kInvalidAscii, 2, 0x80, {0x80}),
    invalid(kInvalidAscii, 2, 0xFFFD, {0xFF, 0xFD}),
    invalid(kInvalidAscii, 2, 0x10000, {0x01, 0x00, 0x00}),
    invalid(kInvalidAscii, 2, 0x1234567, {0x23, 0x45, 0x67}),
    // Width boundaries.
    invalid(kInvalidAscii, 0, 0x00, {0x00}),
    invalid(kInvalidAscii, 0, 0xFF, {0xFF}),
    invalid(kInvalidAscii, 0, 0x100, {0x01, 0x00}),
    invalid(kInvalidAscii, 0, 0xFFFF, {0xFF, 0xFF}),

    // ISO-2022-JP replacement: ESC ( J before one byte unless shift_state is 0,
    // ESC $ B before two unless it is 1; 0x7F..0xFF is dropped.
    invalid(kInvalidIso, 0, 0x3F, {0x3F}),
    invalid(kInvalidIso, 0, 0x80, {}),
    invalid(kInvalidIso, 0, 0xFFFD, kEscKanji + std::vector<int>{0xFF, 0xFD}),
    invalid(kInvalidIso, 0, 0x10000, kEscKanji + std::vector<int>{0x00, 0x00}),
    invalid(kInvalidIso, 0, 0x1234567, kEscKanji + std::vector<int>{0x45, 0x67}),
    invalid(kInvalidIso, 1, 0x3F, kEscRoman + std::vector<int>{0x3F}),
    invalid(kInvalidIso, 1, 0x80, {}),
    invalid(kInvalidIso, 1, 0xFFFD, {0xFF, 0xFD}),
    invalid(kInvalidIso, 1, 0x10000, {0x00, 0x00}),
    invalid(kInvalidIso, 1, 0x1234567, {0x45, 0x67}),
    invalid(kInvalidIso, 2, 0x3F, kEscRoman + std::vector<int>{0x3F}),
    invalid(kInvalidIso, 2, 0x80, {}),
    invalid(kInvalidIso, 2, 0xFFFD, kEscKanji + std::vector<int>{0xFF, 0xFD}),
    invalid(kInvalidIso, 2, 0x10000, kEscKanji + std::vector<int>{0x00, 0x00}),
    invalid(kInvalidIso, 2, 0x1234567, kEscKanji + std::vector<int>{0x45, 0x67}),
    // Range boundaries.
    invalid(kInvalidIso, 0, 0x7E, {0x7E}),
    invalid(kInvalidIso, 2, 0x7F, {}),
    invalid(kInvalidIso, 2, 0xFF, {}),
    invalid(kInvalidIso, 0, 0x100, kEscKanji + std::vector<int>{0x01, 0x00}),
};

// The hex writers take their byte and mode as arguments, while the invalid writers get only the
// handle, so cd->replacement_char must be set before the call. For them, in is not passed on.
ssize_t run(const Case &c, icv_context *cd, const unsigned char **in, unsigned char **out,
            size_t *left) {
    switch (c.writer) {
        case Writer::HexAscii:
            return __replace_hex_ascii(c.byte, in, out, left, cd, c.mode);
        case Writer::HexIso2022Jp:
            return __replace_hex_iso2022jp(c.byte, in, out, left, cd, c.mode);
        case Writer::InvalidAscii:
            return __replace_invalid_ascii(out, left, cd);
        case Writer::InvalidIso2022Jp:
            return __replace_invalid_iso2022jp(out, left, cd);
    }
    return 0;
}

// The result is added to a count as 0 or 1: a successful call of an invalid writer raises
// non_identical_count by one, and the hex writers leave it alone.
bool counts(Writer writer) {
    return writer == Writer::InvalidAscii || writer == Writer::InvalidIso2022Jp;
}

// One byte short, then exact room, then room to spare, on one handle: the
// failing call changes nothing the caller can see and counts nothing, so the
// repeat with room counts the replacement once.
TEST(ByteWriters, WriteTheirBytesOrNothing) {
    // Starting above zero tells a writer that adds to the count from one that sets it: an invalid
    // writer has to go 5, 6, 7 over the two successful calls.
    constexpr uint64_t kEarlierCount = 5;
    constexpr size_t kSpare = 3;
    for (const Case &c : kCases) {
        SCOPED_TRACE(testing::Message() << name(c.writer) << ", shift_state " << c.shift_state
                                        << ", replacement 0x" << std::hex << c.replacement_char
                                        << ", byte 0x" << c.byte << ", mode 0x" << c.mode);
        KitHandle handle;
        handle.cd->shift_state = c.shift_state;
        handle.cd->replacement_char = c.replacement_char;
        handle.cd->non_identical_count = kEarlierCount;
        // Narrowing to char turns 0xFF into the same bit pattern that call_writer copies out of
        // the output area, so the strings compare byte for byte.
        const std::string expected(c.expected.begin(), c.expected.end());
        const size_t length = expected.size();
        const auto write = [&](auto in, auto out, auto left) {
            return run(c, handle.cd, in, out, left);
        };

        // Rows that expect nothing have no shorter room to try, and length - 1 would wrap round to
        // the largest size_t.
        if (length > 0) {
            const WriterCall short_call = call_writer(length - 1, write);
            EXPECT_EQ(short_call.result, -1);
            EXPECT_EQ(short_call.error, E2BIG);
            EXPECT_EQ(short_call.committed, "");
            EXPECT_EQ(short_call.left, length - 1);
            EXPECT_TRUE(short_call.positions_agree);
            // The bytes that fitted stand beyond the pointer.
            EXPECT_EQ(short_call.stored, expected.substr(0, length - 1));
            EXPECT_EQ(handle.cd->non_identical_count, kEarlierCount);
        }

        // For a dropped replacement such as 0x80 in ISO-2022-JP the room is zero bytes, and the
        // writer must still succeed and count it.
        const WriterCall exact = call_writer(length, write);
        EXPECT_EQ(exact.result, 0);
        EXPECT_EQ(exact.committed, expected);
        EXPECT_EQ(exact.left, 0u);
        EXPECT_TRUE(exact.positions_agree);
        EXPECT_EQ(handle.cd->non_identical_count, kEarlierCount + counts(c.writer));

        const WriterCall spare = call_writer(length + kSpare, write);
        EXPECT_EQ(spare.result, 0);
        EXPECT_EQ(spare.committed, expected);
        EXPECT_EQ(spare.left, kSpare);
        // The spare bytes lie inside the heap block, where AddressSanitizer would not notice a
        // store, so their fill value is checked instead.
        EXPECT_EQ(spare.stored.substr(length), std::string(kSpare, static_cast<char>(kUntouched)));
        EXPECT_EQ(handle.cd->non_identical_count, kEarlierCount + 2 * counts(c.writer));

        EXPECT_TRUE(exact.input_untouched && spare.input_untouched);
        // The writers emit escape sequences without recording a new state. Were it updated, the
        // second successful call on this handle could leave out its escape and miss the expected
        // bytes.
        EXPECT_EQ(handle.cd->shift_state, c.shift_state);
    }
}

}  // namespace
}  // namespace vel::test
