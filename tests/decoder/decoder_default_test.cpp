// The decoder without behaviour flags: what each byte class becomes, where a
// failing call leaves the caller, the reset call, and the count a handle
// returns across calls.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "conversion_harness.h"
#include "exact_call.h"
#include "iconv_result.h"
#include "model_harness.h"

namespace {

using vel::test::module;

using vel::kFailed;
using vel::test::above_bmp;
using vel::test::bytes;
using vel::test::convert_case;
using vel::test::hex;
using vel::test::kAmpleRoom;
using vel::test::mark;
using vel::test::non_bmp_count;
using vel::test::Outcome;
using vel::test::T;
using vel::test::unheld2;

// All input consumed; the call returns the count.
Outcome converted(const std::string &output, size_t consumed, uint64_t count = 0) {
    return {output, count, 0, consumed, count};
}

// The call fails; `output` and `consumed` are what was committed before the
// failing character.
Outcome failed(int error, const std::string &output, size_t consumed, uint64_t count = 0) {
    return {output, kFailed, error, consumed, count};
}

std::string describe(const Outcome &o) {
    return "output [" + hex(o.output) + "] result " + std::to_string(static_cast<long>(o.result)) +
           " errno " + std::to_string(o.error) + " consumed " + std::to_string(o.consumed) +
           " count " + std::to_string(o.count);
}

struct DecoderCase {
    const char *what;
    std::string input;
    Outcome expected;
    size_t room = kAmpleRoom;
    int flags = 0;
};

// Expected output is written as code points in the form of the current
// module's target (target_form.h); rooms are given in the sizes of that form.
std::string fffd() {
    return T(U"\uFFFD");
}
std::string letter_a() {
    return T(U"A");
}
std::string kana_pair() {
    return T(U"\u304B\u309A");
}

class DecoderDefaults : public vel::test::ModuleTest {};

TEST_P(DecoderDefaults, EachCaseGivesItsOutputResultAndPosition) {
    const DecoderCase cases[] = {
        // Every class in one call; the plane-2 non-BMP character is counted.
        {"worked example",
         bytes({0x41, 0xA4, 0xF7, 0x8F, 0xA1, 0xA2, 0x8F, 0xA1, 0xA1, 0x8E, 0xB1, 0x85}),
         converted(
             T(U"A\u304B\u309A\u4E02") + above_bmp(U'\U00020089', fffd()) + T(U"\uFF71\u0085"), 12,
             non_bmp_count())},

        // Code set 0 is plain ASCII: no yen sign, no overline.
        {"5C", "\x5C", converted(T(U"\\"), 1)},
        {"7E", "\x7E", converted(T(U"~"), 1)},
        {"NUL and DEL", bytes({0x00, 0x7F}), converted(T(std::u32string(U"\0\x7F", 2)), 2)},
        // Without a restore flag the hex form is ordinary text, whatever
        // other flags are set.
        {"IL-- text", "IL--41", converted(T(U"IL--41"), 6)},
        {"NI-- text", "NI--A0", converted(T(U"NI--A0"), 6)},
        {"IL-- text, hex replacement flags", "IL--41", converted(T(U"IL--41"), 6), kAmpleRoom,
         ICV_ILLEGAL_REPLACE_HEX | ICV_NON_IDENTICAL_REPLACE_HEX},

        // C1 controls pass through, on both sides of 8E 8F.
        {"C1 controls", bytes({0x80, 0x85, 0x8D, 0x90, 0x9F}),
         converted(T(U"\u0080\u0085\u008D\u0090\u009F"), 5)},

        // Code set 2: the katakana range ends at DF.
        {"kana A1", bytes({0x8E, 0xA1}), converted(T(U"\uFF61"), 2)},
        {"kana DF", bytes({0x8E, 0xDF}), converted(T(U"\uFF9F"), 2)},
        {"kana E0 illegal", bytes({0x41, 0x8E, 0xE0}), failed(EILSEQ, letter_a(), 1)},
        {"kana A0 illegal", bytes({0x8E, 0xA0}), failed(EILSEQ, "", 0)},
        {"kana ASCII illegal", bytes({0x41, 0x8E, 0x41}), failed(EILSEQ, letter_a(), 1)},

        // Code set 1: the cell range is A1..FE, wider than the katakana one.
        {"plane 1 A1 E0", bytes({0xA1, 0xE0}), converted(T(U"\u00F7"), 2)},
        {"plane 1 first cell", bytes({0xA1, 0xA1}), converted(T(U"\u3000"), 2)},
        {"plane 1 last cell", bytes({0xFE, 0xFE}), converted(T(U"\u7E6B"), 2)},
        {"plane 1 ASCII trail", bytes({0x41, 0xA1, 0x41}), failed(EILSEQ, letter_a(), 1)},
        {"plane 1 A0 trail", bytes({0xA1, 0xA0}), failed(EILSEQ, "", 0)},
        {"plane 1 FF trail", bytes({0xFE, 0xFF}), failed(EILSEQ, "", 0)},
        {"pair", bytes({0xAB, 0xE5, 0xAB, 0xE6}), converted(T(U"\u02E9\u02E5\u02E5\u02E9"), 4)},

        // Code set 3: the row byte is checked before the end of input is.
        {"plane 2 BMP", bytes({0x8F, 0xA1, 0xFE}), converted(T(U"\u3492"), 3)},
        {"plane 2 bad cell", bytes({0x41, 0x8F, 0xA1, 0x41}), failed(EILSEQ, letter_a(), 1)},
        {"plane 2 bad row at end", bytes({0x41, 0x8F, 0x41}), failed(EILSEQ, letter_a(), 1)},
        {"plane 2 bad row", bytes({0x8F, 0x41, 0x42}), failed(EILSEQ, "", 0)},
        {"plane 2 A0 row", bytes({0x8F, 0xA0, 0xA1}), failed(EILSEQ, "", 0)},
        {"plane 2 FF cell", bytes({0x8F, 0xA1, 0xFF}), failed(EILSEQ, "", 0)},

        // Bytes that start nothing; the rest of the input is not reached.
        {"A0", bytes({0x41, 0xA0, 0x42}), failed(EILSEQ, letter_a(), 1)},
        {"FF", bytes({0xFF}), failed(EILSEQ, "", 0)},

        // Input ending inside a character stays unconsumed.
        {"A1 alone", bytes({0xA1}), failed(EINVAL, "", 0)},
        {"FE alone", bytes({0x41, 0xFE}), failed(EINVAL, letter_a(), 1)},
        {"8E alone", bytes({0x8E}), failed(EINVAL, "", 0)},
        {"8F alone", bytes({0x41, 0x8F}), failed(EINVAL, letter_a(), 1)},
        {"8F A1", bytes({0x8F, 0xA1}), failed(EINVAL, "", 0)},
        {"8F A1 after text", bytes({0x41, 0x8F, 0xA1}), failed(EINVAL, letter_a(), 1)},

        // No exact counterpart: U+FFFD, counted, not an error.
        {"unassigned plane 1", bytes({0xAD, 0xF0}), converted(fffd(), 2, 1)},
        {"unassigned 1-4-92", bytes({0xA4, 0xFC}), converted(fffd(), 2, 1)},
        {"assigned 1-13-83", bytes({0xAD, 0xF3}), converted(T(U"\u222E"), 2)},
        {"unassigned plane 2", bytes({0x8F, 0xFE, 0xF7}), converted(fffd(), 3, 1)},
        {"unassigned plane 2 row", bytes({0x8F, 0xA2, 0xA1}), converted(fffd(), 3, 1)},
        {"non-BMP plane 1", bytes({0xCF, 0xD4}),
         converted(above_bmp(U'\U00020B9F', fffd()), 2, non_bmp_count())},
        {"non-BMP plane 2 last row", bytes({0x8F, 0xFE, 0xF6}),
         converted(above_bmp(U'\U0002A6B2', fffd()), 3, non_bmp_count())},
        {"three non-identical", bytes({0xAE, 0xA2, 0x41, 0x8F, 0xF3, 0xDD, 0xAD, 0xF0}),
         converted(above_bmp(U'\U0002000B', fffd()) + letter_a() +
                       above_bmp(U'\U00025C4B', fffd()) + fffd(),
                   8, 1 + 2 * non_bmp_count())},

        // Output space: a character is written whole or not at all, and only
        // a character that was written is counted.
        {"no room", bytes({0x41}), failed(E2BIG, "", 0), 0},
        {"one byte short, ASCII", bytes({0x41}), failed(E2BIG, "", 0), letter_a().size() - 1},
        {"one byte short, C1", bytes({0x85}), failed(E2BIG, "", 0), T(U"\u0085").size() - 1},
        {"one byte short, kana", bytes({0x8E, 0xB1}), failed(E2BIG, "", 0),
         T(U"\uFF71").size() - 1},
        {"one byte short, plane 2", bytes({0x8F, 0xA1, 0xA2}), failed(E2BIG, "", 0),
         T(U"\u4E02").size() - 1},
        {"pair, exactly", bytes({0xA4, 0xF7}), converted(kana_pair(), 2), kana_pair().size()},
        {"pair, one byte short", bytes({0xA4, 0xF7}), failed(E2BIG, "", 0), kana_pair().size() - 1},
        {"pair, first character only", bytes({0xA4, 0xF7}), failed(E2BIG, "", 0),
         T(U"\u304B").size()},
        {"pair after text", bytes({0x41, 0xA4, 0xF7}), failed(E2BIG, letter_a(), 1),
         letter_a().size() + kana_pair().size() - 1},
        {"unassigned, one byte short", bytes({0xAD, 0xF0}), failed(E2BIG, "", 0),
         fffd().size() - 1},
        {"non-BMP, one byte short", bytes({0x8F, 0xA1, 0xA1}), failed(E2BIG, "", 0),
         above_bmp(U'\U00020089', fffd()).size() - 1},
        {"non-BMP, 1 byte", bytes({0x8F, 0xA1, 0xA1}), failed(E2BIG, "", 0), 1},
        {"counted, then full", bytes({0x41, 0xAD, 0xF0, 0x42}),
         failed(E2BIG, letter_a() + fffd(), 3, 1), letter_a().size() + fffd().size()},
        // Running out of room comes before a later illegal byte is seen.
        {"full before illegal", bytes({0x41, 0xA0}), failed(E2BIG, "", 0), letter_a().size() - 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome actual = convert_case(c.flags, c.input, c.room);
        // The reference model of the same target must read the row alike.
        const Outcome model = vel::test::model_convert_once(c.flags, c.input, c.room);
        EXPECT_EQ(model, c.expected) << "model: " << describe(model);
        EXPECT_EQ(actual, c.expected)
            << "input " << hex(c.input) << "\n  actual   " << describe(actual) << "\n  expected "
            << describe(c.expected);
    }
}

class DecoderHandle : public vel::test::ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        cd_ = module().open();
        ASSERT_NE(cd_, reinterpret_cast<icv_context *>(-1));
    }
    void TearDown() override { module().close(cd_); }

    // One call with ample room; the committed output goes to *output.
    size_t convert(const std::string &input, std::string *output = nullptr) {
        const vel::test::CallResult r = vel::test::exact_call(
            [this](const char **in, size_t *in_left, char **out, size_t *out_left) {
                return module().iconv(cd_, in, in_left, out, out_left);
            },
            input, 64);
        if (output != nullptr) *output = r.written;
        return r.result;
    }

    icv_context *cd_ = nullptr;
};

TEST_P(DecoderHandle, EmptyInputReturnsCountAndChangesNothing) {
    ASSERT_EQ(convert(bytes({0xAD, 0xF0})), 1u);
    const std::string input = "AB";
    const char *in = input.data();
    size_t in_left = 0;
    char buffer[4] = {'x', 'x', 'x', 'x'};
    char *out = buffer;
    size_t out_left = sizeof buffer;

    EXPECT_EQ(module().iconv(cd_, &in, &in_left, &out, &out_left), 1u);
    EXPECT_EQ(in, input.data());
    EXPECT_EQ(in_left, 0u);
    EXPECT_EQ(out, buffer);
    EXPECT_EQ(out_left, sizeof buffer);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "xxxx");
    EXPECT_EQ(cd_->non_identical_count, 1u);

    // With nothing to convert, the output arguments are not even read.
    EXPECT_EQ(module().iconv(cd_, &in, &in_left, nullptr, nullptr), 1u);
}

// The reset call reads no argument but the handle: null ones would crash.
TEST_P(DecoderHandle, NullInputResetsAndReturnsZero) {
    ASSERT_EQ(convert(unheld2()), 1u);
    const char *null_input = nullptr;
    const char **inbufs[] = {nullptr, &null_input};
    for (const char **inbuf : inbufs) {
        cd_->bom_written = 0;
        cd_->little_endian = 0;
        cd_->replacement_char = 0x3F;

        EXPECT_EQ(module().iconv(cd_, inbuf, nullptr, nullptr, nullptr), 0u);
        // Due again in a target that begins with a mark, else never due.
        EXPECT_EQ(cd_->bom_written, mark().empty() ? 1 : 0);
        EXPECT_EQ(cd_->little_endian, 1);
        EXPECT_EQ(cd_->replacement_char, 0xFFFDu);
        EXPECT_EQ(cd_->non_identical_count, 1u);
        EXPECT_EQ(null_input, nullptr);
    }
}

// Every successful call returns the total since open; neither the reset call
// nor a failing call takes back what was counted.
TEST_P(DecoderHandle, CountAccumulatesAcrossCalls) {
    std::string output;
    EXPECT_EQ(convert(bytes({0xAD, 0xF0})), 1u);
    EXPECT_EQ(convert("A", &output), 1u);
    EXPECT_EQ(output, letter_a());

    EXPECT_EQ(module().iconv(cd_, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(convert(bytes({0xCF, 0xD4, 0x8F, 0xFE, 0xF7}), &output), 2 + non_bmp_count());
    EXPECT_EQ(output, mark() + above_bmp(U'\U00020B9F', fffd()) + fffd())
        << "the mark, if the target has one, again after a reset";

    errno = 0;
    EXPECT_EQ(convert(bytes({0x8F, 0xA1, 0xA1, 0xA0})), kFailed);
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(convert("B"), 2 + 2 * non_bmp_count());
}

VEL_ON_EVERY_DECODER_AND_PATH(DecoderDefaults);
VEL_ON_EVERY_DECODER_AND_PATH(DecoderHandle);

}  // namespace
