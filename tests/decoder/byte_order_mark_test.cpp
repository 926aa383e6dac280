// The byte-order mark of UTF-16 and UTF-32 (mark(); none in the other
// targets, where every case below must show no mark at all): written before
// the first unit of a stream and again after a reset, never for a stream that
// writes nothing, and committed only together with the character it comes
// with. These tests call the module directly, so they see the mark that the
// harness takes off.
#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "conversion_harness.h"
#include "iconv_result.h"
#include "target_form.h"

namespace {

using vel::test::bytes;
using vel::test::Handle;
using vel::test::hex;
using vel::test::mark;
using vel::test::module;
using vel::test::T;

using vel::kFailed;

class ByteOrderMark : public vel::test::ModuleTest {};

struct Call {
    std::string output;
    int error = 0;
    size_t consumed = 0;
};

// One _icv_iconv call with `room` bytes of output.
Call convert(icv_context *cd, const std::string &input, size_t room = 256) {
    std::vector<char> out(room + 1);
    const char *in = input.data();
    size_t in_left = input.size();
    char *out_ptr = out.data();
    size_t out_left = room;
    errno = 0;
    const size_t result = module().iconv(cd, &in, &in_left, &out_ptr, &out_left);
    return {std::string(out.data(), out_ptr), result == kFailed ? errno : 0,
            input.size() - in_left};
}

// A step of a stream: an input for one call, or the reset call.
using Step = std::optional<std::string>;
const Step kReset = std::nullopt;

std::string module_stream(const std::vector<Step> &steps) {
    Handle handle(0);
    std::string out;
    for (const Step &step : steps) {
        if (!step) {
            EXPECT_EQ(module().iconv(handle.cd, nullptr, nullptr, nullptr, nullptr), 0u);
            continue;
        }
        const Call c = convert(handle.cd, *step, 4096);
        EXPECT_EQ(c.error, 0);
        out += c.output;
    }
    return out;
}

// The same steps through the system's iconv(3), whose reset is
// iconv(cd, NULL, NULL, NULL, NULL).
std::optional<std::string> system_stream(const std::vector<Step> &steps) {
    iconv_t cd = iconv_open(module().listed->to, "EUC-JISX0213");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    for (const Step &step : steps) {
        if (!step) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        std::string in_copy = *step;
        char *in = in_copy.data();
        size_t in_left = in_copy.size();
        std::array<char, 4096> buffer{};
        char *out_ptr = buffer.data();
        size_t out_left = buffer.size();
        EXPECT_NE(iconv(cd, &in, &in_left, &out_ptr, &out_left), kFailed);
        out.append(buffer.data(), out_ptr);
    }
    iconv_close(cd);
    return out;
}

// Streams of calls and resets give the system's bytes (characters on which
// both agree: no 1-1-29, no unassigned cells).
TEST_P(ByteOrderMark, StreamsAsTheSystemWritesThem) {
    const std::string kanji = bytes({0xB4, 0xC1, 0xBB, 0xFA});
    const std::string ascii(100, 'a');
    std::vector<std::vector<Step>> streams = {
        {""},
        {"", ""},
        {"A"},
        {"A", "B"},
        {"", "A"},
        {"A", kReset, "B"},
        {"A", kReset, kReset, "B", kReset},
        {kReset, "A"},
        {"A", kReset, "", "B"},
        // The runs take over once the mark is written.
        {kanji + ascii + kanji + ascii, ascii},
        {ascii + kanji, kReset, kanji + ascii},
        // A pair of code points, a character above U+FFFF, katakana first.
        {bytes({0xA4, 0xF7, 0x41})},
        {bytes({0x8E, 0xB1}), kReset, bytes({0x8E, 0xB1})},
    };
    // Where the system's UCS-2 stops, the module writes U+FFFD.
    if (!vel::test::non_bmp_replaced())
        streams.push_back({bytes({0xAE, 0xA2}), kReset, bytes({0x8F, 0xA1, 0xA1})});
    for (const std::vector<Step> &steps : streams) {
        std::string trace;
        for (const Step &step : steps)
            trace += step ? "[" + hex(*step) + "] " : "reset ";
        SCOPED_TRACE(trace);
        const std::optional<std::string> theirs = system_stream(steps);
        ASSERT_TRUE(theirs.has_value()) << "the system has no " << module().listed->to;
        EXPECT_EQ(hex(module_stream(steps)), hex(*theirs));
    }
}

// A character that does not fit commits nothing, its mark included: the
// call repeated with room gives the mark once, before the character.
TEST_P(ByteOrderMark, GoesWithTheFirstCharacterOrNotAtAll) {
    struct Case {
        const char *what;
        int flags;
        std::string input;
        std::string units;  // the whole input as the target writes it, no mark
    };
    const std::vector<Case> cases = {
        {"one unit", 0, "A", T(U"A")},
        {"a pair of code points", 0, bytes({0xA4, 0xF7}), T(U"\u304B\u309A")},
        {"above U+FFFF", 0, bytes({0xAE, 0xA2}), T(U"\U0002000B")},
        {"hex group", ICV_ILLEGAL_REPLACE_HEX, bytes({0xFF}), T(U"IL--FF")},
        {"groups of a non-identical character", ICV_NON_IDENTICAL_REPLACE_HEX,
         bytes({0x8F, 0xFE, 0xF7}), T(U"NI--8FNI--FENI--F7")},
        {"replacement of a cut character", ICV_REPLACE_INVALID, bytes({0xA4}), T(U"\uFFFD")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t needed = mark().size() + c.units.size();
        for (size_t room = 0; room < needed; ++room) {
            Handle handle(c.flags);
            const Call tight = convert(handle.cd, c.input, room);
            EXPECT_EQ(tight.error, E2BIG) << "room " << room;
            EXPECT_EQ(hex(tight.output), "") << "room " << room;
            EXPECT_EQ(tight.consumed, 0u) << "room " << room;
            EXPECT_EQ(handle.cd->bom_written, mark().empty() ? 1 : 0) << "room " << room;

            const Call repeated = convert(handle.cd, c.input, needed);
            EXPECT_EQ(repeated.error, 0) << "room " << room;
            EXPECT_EQ(hex(repeated.output), hex(mark() + c.units)) << "room " << room;
            EXPECT_EQ(handle.cd->bom_written, 1);
        }
    }
}

// The kit's policy called directly: its groups and the mark are one commit.
TEST_P(ByteOrderMark, DueAgainWhenAPolicyFails) {
    const std::string character = bytes({0x8F, 0xFE, 0xF7});
    const std::string groups = T(U"NI--8FNI--FENI--F7");
    Handle handle(ICV_NON_IDENTICAL_REPLACE_HEX);
    std::vector<unsigned char> out(mark().size() + groups.size());
    const auto *in = reinterpret_cast<const unsigned char *>(character.data()) + 3;
    unsigned char *out_ptr = out.data();
    size_t out_left = out.size() - 1;
    EXPECT_EQ(module().non_identical(&in, &out_ptr, &out_left, handle.cd, 3), -1);
    EXPECT_EQ(out_ptr, out.data());
    EXPECT_EQ(handle.cd->bom_written, mark().empty() ? 1 : 0);

    out_left = out.size();
    EXPECT_EQ(module().non_identical(&in, &out_ptr, &out_left, handle.cd, 3), 0);
    EXPECT_EQ(hex(std::string(out.begin(), out.end())), hex(mark() + groups));
}

// Nothing written, no mark: a cut character, illegal input, dropped input;
// the mark then comes with the first character that is written.
TEST_P(ByteOrderMark, NotWrittenWhileNothingIsWritten) {
    struct Case {
        const char *what;
        int flags;
        std::string first;  // a call that writes nothing
        int error;
        std::string second;
        std::string units;
    };
    const std::vector<Case> cases = {
        {"cut character, then all of it", 0, bytes({0xA4}), EINVAL, bytes({0xA4, 0xA2}),
         T(U"\u3042")},
        {"illegal byte", 0, bytes({0xFF}), EILSEQ, "A", T(U"A")},
        {"dropped illegal byte", ICV_ILLEGAL_DISCARD, bytes({0xFF}), 0, "A", T(U"A")},
        {"dropped non-identical character", ICV_NON_IDENTICAL_DISCARD, bytes({0xAD, 0xF0}), 0, "A",
         T(U"A")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Handle handle(c.flags);
        const Call first = convert(handle.cd, c.first);
        EXPECT_EQ(first.error, c.error);
        EXPECT_EQ(hex(first.output), "");
        const Call second = convert(handle.cd, c.second);
        EXPECT_EQ(second.error, 0);
        EXPECT_EQ(hex(second.output), hex(mark() + c.units));
    }
}

// A restored byte is not a unit of the target, but the stream still begins
// with the mark: it goes before the byte, in the same commit.
TEST_P(ByteOrderMark, RestoredByteFollowsTheMark) {
    const std::string text = "IL--41B";
    {
        Handle handle(ICV_ILLEGAL_RESTORE_HEX);
        const Call c = convert(handle.cd, text);
        EXPECT_EQ(c.error, 0);
        EXPECT_EQ(hex(c.output), hex(mark() + "A" + T(U"B")));
    }
    {
        Handle handle(ICV_ILLEGAL_RESTORE_HEX);
        const Call tight = convert(handle.cd, text, mark().size());
        EXPECT_EQ(tight.error, E2BIG);
        EXPECT_EQ(hex(tight.output), "");
        EXPECT_EQ(tight.consumed, 0u);
        const Call c = convert(handle.cd, text, mark().size() + 1);
        EXPECT_EQ(hex(c.output), hex(mark() + "A"));
        EXPECT_EQ(c.consumed, 6u);
    }
}

// Whole-string conversion is a stream of its own each time.
TEST_P(ByteOrderMark, EachWholeStringBeginsWithIt) {
    for (int i = 0; i < 2; ++i) {
        std::array<char, 32> out{};
        size_t in_left = 2;
        size_t out_left = out.size();
        ASSERT_EQ(module().iconvstr("AB", &in_left, out.data(), &out_left, 0), 0u);
        EXPECT_EQ(hex(std::string(out.data(), out.size() - out_left)), hex(mark() + T(U"AB")));
    }
    std::array<char, 32> out{};
    size_t in_left = 0;
    size_t out_left = out.size();
    ASSERT_EQ(module().iconvstr("", &in_left, out.data(), &out_left, 0), 0u);
    EXPECT_EQ(out_left, out.size());
}

VEL_ON_EVERY_DECODER_AND_PATH(ByteOrderMark);

}  // namespace
