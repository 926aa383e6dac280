// The streaming engine with tiny reads and buffers: every result must be the
// same as with the whole input in one read, wherever the reads cut it.
#include "stream_converter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "conversion_harness.h"
#include "tool_support.hpp"
#include "vel_iconv_common.h"
#include "whole_input_reference.hpp"

using vel::tool::BufferSizes;
using vel::tool::Failure;
using vel::tool::Policies;
using vel::tool::StreamConverter;

namespace {

struct Streamed {
    std::string output;
    std::optional<Failure> failure;
    vel::tool::Totals totals;
};

// Converts `input` from `from` to `to` handing out at most `read_size` bytes
// per read, framed as the tool frames that source. With a `wide_probe`
// module (from the same source to UTF-16LE), characters above U+FFFF are
// counted through a handle of it, as the tool does for a target that cannot
// hold them.
Streamed stream_between(const char *from, const char *to, const Policies &policies,
                        const std::string &input, size_t read_size, BufferSizes sizes,
                        std::shared_ptr<const vel::host::Module> wide_probe = nullptr) {
    auto conversion = vel::host::Conversion::open(to, from, vel::tool::behaviour_flags(policies),
                                                  vel::test::kModuleDirectory);
    EXPECT_TRUE(conversion) << conversion.error().message;
    Streamed result;
    size_t position = 0;
    const vel::tool::Reader reader = [&](std::span<char> buffer) {
        const size_t n = std::min({read_size, buffer.size(), input.size() - position});
        std::copy_n(input.data() + position, n, buffer.data());
        position += n;
        return vel::tool::ReadResult{n, 0};
    };
    const vel::tool::Writer writer = [&](std::span<const char> data) {
        result.output.append(data.data(), data.size());
        return 0;
    };
    StreamConverter converter(*conversion, policies, sizes, vel::tool::framing_for(from));
    std::optional<vel::host::Conversion> probe;
    if (wide_probe != nullptr) {
        auto opened = vel::host::Conversion::open(wide_probe, StreamConverter::kWideProbeFlags);
        EXPECT_TRUE(opened) << opened.error().message;
        if (opened) probe.emplace(std::move(*opened));
        if (probe) converter.set_wide_probe(&*probe);
    }
    result.failure = converter.convert(reader, writer);
    result.totals = converter.totals();
    return result;
}

// Converts `input` from EUC-JIS-2004 to UCS-2LE handing out at most
// `read_size` bytes per read.
Streamed stream(const Policies &policies, const std::string &input, size_t read_size,
                BufferSizes sizes) {
    static const auto utf16 =
        vel::host::find_module("UTF-16LE", "EUC-JIS-2004", vel::test::kModuleDirectory);
    EXPECT_TRUE(utf16) << utf16.error().message;
    return stream_between("EUC-JIS-2004", "UCS-2LE", policies, input, read_size, sizes, *utf16);
}

Policies with(Policies::Illegal illegal, Policies::Incomplete incomplete,
              Policies::NonIdentical non_identical = Policies::NonIdentical::replace,
              bool restore = false) {
    Policies policies;
    policies.illegal = illegal;
    policies.incomplete = incomplete;
    policies.non_identical = non_identical;
    policies.restore_illegal_hex = restore;
    policies.restore_non_identical_hex = restore;
    return policies;
}

using I = Policies::Illegal;
using C = Policies::Incomplete;
using N = Policies::NonIdentical;

struct Case {
    const char *name;
    std::string input;
    Policies policies;
};

std::string repeat(const std::string &text, size_t times) {
    std::string result;
    for (size_t i = 0; i < times; ++i)
        result += text;
    return result;
}

const std::string kText = "A\xA4\xA2\x8E\xB1\x8F\xA1\xA2\xA4\xF7\xCF\xD4\x8F\xA1\xA1Z";

const std::vector<Case> kCases = {
    // Multi-byte characters cut at every place by the reads
    {"valid text", kText + kText, {}},
    // Illegal input stops, or goes to a policy, wherever the cut is
    {"illegal stops", kText + "\xA1\x41" + kText, {}},
    {"illegal discarded", kText + "\xFF\x8F\xA1\x41\xA1" + kText, with(I::discard, C::fail)},
    {"illegal as hex", kText + "\xA0\x8E\xE0\xA1\x41" + kText, with(I::hex, C::fail)},
    // ICV_REPLACE_INVALID is on in every call: a character cut by a read
    // must not be replaced as incomplete.
    {"illegal replaced", kText + "\xFF\xA1\x41\x8F\xA1\x41" + kText, with(I::replace, C::fail)},
    {"illegal replaced, hex non-identical", kText + "\xA1\x41" + kText,
     with(I::replace, C::fail, N::hex)},
    // Incomplete input at the real end
    {"incomplete fails", kText + "\x8F\xA1", {}},
    {"incomplete fails after replaced illegal", kText + "\xFF" + kText + "\xA4",
     with(I::replace, C::fail)},
    {"incomplete replaced", kText + "\x8F\xA1", with(I::fail, C::replace)},
    {"incomplete replaced as hex", kText + "\xA4", with(I::replace, C::replace, N::hex)},
    {"incomplete dropped", kText + "\x8E", with(I::discard, C::discard, N::discard)},
    // Hex text cut by a read is still restored
    {"hex restore", "IL--41" + kText + "NI--A4xIL--4" + kText + "NI--",
     with(I::fail, C::fail, N::replace, true)},
    {"hex restore with replacement",
     "\xA1IL--41\xFF"
     "NI--A4IL-",
     with(I::replace, C::replace, N::hex, true)},
    // Output fills many times over: hex groups take twelve bytes each
    {"hex expansion", std::string(40, '\xFF') + kText, with(I::hex, C::fail, N::hex)},
    // Illegal sequences each read into the next, over more than a buffer:
    // no cut point inside, yet the input must not pile up.
    {"illegal chain replaced", kText + repeat("\x8F\xA1", 60) + "\x8F" + kText,
     with(I::replace, C::fail, N::hex)},
    {"illegal chain as hex", kText + repeat("\x8E\xE0", 60) + kText, with(I::hex, C::fail)},
    {"illegal chain at the end", kText + repeat("\x8F\xA1", 60), with(I::replace, C::replace)},
};

TEST(StreamConverter, ResultDoesNotDependOnWhereReadsCutTheInput) {
    for (const Case &c : kCases) {
        const Streamed whole = stream(c.policies, c.input, c.input.size(), {});
        for (size_t read_size = 1; read_size <= 7; ++read_size) {
            for (BufferSizes sizes : {BufferSizes{16, 64}, BufferSizes{23, 100}}) {
                const Streamed cut = stream(c.policies, c.input, read_size, sizes);
                const std::string where = std::string(c.name) + ", reads of " +
                                          std::to_string(read_size) + ", buffers " +
                                          std::to_string(sizes.input);
                EXPECT_EQ(vel::test::hex(cut.output), vel::test::hex(whole.output)) << where;
                ASSERT_EQ(cut.failure.has_value(), whole.failure.has_value()) << where;
                if (whole.failure) {
                    EXPECT_EQ(cut.failure->kind, whole.failure->kind) << where;
                    EXPECT_EQ(cut.failure->offset, whole.failure->offset) << where;
                }
                EXPECT_EQ(cut.totals.bytes_written, cut.output.size()) << where;
                EXPECT_EQ(cut.totals.non_identical, whole.totals.non_identical) << where;
                EXPECT_EQ(cut.totals.illegal_handled, whole.totals.illegal_handled) << where;
                EXPECT_EQ(cut.totals.incomplete_handled, whole.totals.incomplete_handled) << where;
                EXPECT_EQ(cut.totals.illegal_handled_count, whole.totals.illegal_handled_count)
                    << where;
                EXPECT_EQ(cut.totals.incomplete_handled_count,
                          whole.totals.incomplete_handled_count)
                    << where;
                EXPECT_EQ(cut.totals.wide_replaced, whole.totals.wide_replaced) << where;
            }
        }
    }
}

TEST(StreamConverter, WholeReadMatchesTheModuleWithTheSameFlags) {
    // Where the policies map onto flags alone, one read gives what one module
    // call gives; incomplete replacement adds ICV_REPLACE_INVALID at the end.
    for (const Case &c : kCases) {
        if (c.policies.incomplete == C::discard) continue;
        const Streamed whole = stream(c.policies, c.input, c.input.size(), {});
        if (whole.failure) continue;
        int flags = vel::tool::behaviour_flags(c.policies);
        if (c.policies.incomplete == C::replace) flags |= ICV_REPLACE_INVALID;
        EXPECT_EQ(vel::test::hex(whole.output),
                  vel::test::hex(vel::test::module_output(flags, c.input)))
            << c.name;
    }
}

TEST(StreamConverter, ReportsOffsetsAndWhatWasHandled) {
    struct Expectation {
        const char *name;
        std::optional<Failure::Kind> kind;
        uint64_t offset;
        bool illegal_handled;
        bool incomplete_handled;
    };
    const size_t text = kText.size();
    for (const Expectation &e : std::vector<Expectation>{
             {"valid text", std::nullopt, 0, false, false},
             {"illegal stops", Failure::Kind::illegal, text, false, false},
             {"illegal discarded", std::nullopt, 0, true, false},
             {"illegal replaced", std::nullopt, 0, true, false},
             {"incomplete fails", Failure::Kind::incomplete, text, false, false},
             {"incomplete fails after replaced illegal", Failure::Kind::incomplete, 2 * text + 1,
              true, false},
             {"incomplete replaced", std::nullopt, 0, false, true},
             {"incomplete dropped", std::nullopt, 0, false, true},
             {"hex expansion", std::nullopt, 0, true, false},
         }) {
        const Case &c = *std::ranges::find_if(
            kCases, [&](const Case &candidate) { return std::string(candidate.name) == e.name; });
        const Streamed run = stream(c.policies, c.input, 3, {16, 64});
        ASSERT_EQ(run.failure.has_value(), e.kind.has_value()) << e.name;
        if (e.kind) {
            EXPECT_EQ(run.failure->kind, *e.kind) << e.name;
            EXPECT_EQ(run.failure->offset, e.offset) << e.name;
        }
        EXPECT_EQ(run.totals.illegal_handled, e.illegal_handled) << e.name;
        EXPECT_EQ(run.totals.incomplete_handled, e.incomplete_handled) << e.name;
        if (e.kind != Failure::Kind::illegal) {
            EXPECT_EQ(run.totals.bytes_read, c.input.size()) << e.name;
        } else {
            // Up to the end of the bad bytes, however far the reads went.
            EXPECT_EQ(run.totals.bytes_read, run.failure->offset + run.failure->bytes.size())
                << e.name;
        }
    }
}

TEST(StreamConverter, CountsWhatPoliciesHandledAndCharactersAboveUcs2) {
    // CF D4 and 8F A1 A1 are above U+FFFF; AD F0 is unassigned, also U+FFFD
    // but not one of them; A4 F7 is a pair. Hex text that a restore turns
    // into CF D4's bytes is raw output, not a character.
    struct Expectation {
        const char *name;
        std::string input;
        Policies policies;
        uint64_t wide;
        uint64_t illegal;
        uint64_t incomplete;
    };
    for (const Expectation &e : std::vector<Expectation>{
             {"plain", kText + kText, {}, 4, 0, 0},
             {"unassigned and pair", "\xAD\xF0\xA4\xF7\xCF\xD4", {}, 1, 0, 0},
             {"replaced illegal around them", "\xFF\xCF\xD4\xA1\x41\x8F\xA1\xA1\x8F",
              with(I::replace, C::replace), 2, 2, 1},
             {"chain before one", repeat("\x8F\xA1", 40) + "\x41\xCF\xD4",
              with(I::discard, C::fail), 1, 80, 0},
             {"cut one at the end", "\xCF\xD4\x8F\xA1", with(I::hex, C::replace), 1, 0, 1},
             {"restored hex text", "IL--CFIL--D4\xCF\xD4", with(I::fail, C::fail, N::replace, true),
              1, 0, 0},
             {"not counted under another policy", kText, with(I::fail, C::fail, N::hex), 0, 0, 0},
         }) {
        for (size_t read_size : {size_t{1}, size_t{2}, e.input.size()}) {
            const Streamed run = stream(e.policies, e.input, read_size, {16, 64});
            const std::string where =
                std::string(e.name) + ", reads of " + std::to_string(read_size);
            EXPECT_FALSE(run.failure) << where;
            EXPECT_EQ(run.totals.wide_replaced, e.wide) << where;
            EXPECT_EQ(run.totals.illegal_handled_count, e.illegal) << where;
            EXPECT_EQ(run.totals.incomplete_handled_count, e.incomplete) << where;
        }
    }
}

// Property: for random input made of every kind of byte, under every set of
// policies, reads of any size give what one conversion of the whole input
// gives: output, failure and its offset, counts and what was handled.

namespace property {

using vel::test::WholeInputResult;

// Pieces of input of every class, whole and cut.
const std::vector<std::string> kPieces = {
    // ASCII, with the letters that start hex groups and line ends
    "A",
    "x",
    "I",
    "N",
    "L",
    "-",
    "4",
    "1",
    "\n",
    // plane 1, half-width katakana, plane 2
    "\xA4\xA2",
    "\xC5\xEC",
    "\x8E\xB1",
    "\x8E\xDF",
    "\x8F\xA1\xA2",
    "\x8F\xFE\xF6",
    // pairs and characters above U+FFFF, an unassigned cell
    "\xA4\xF7",
    "\xA5\xFB",
    "\xCF\xD4",
    "\x8F\xA1\xA1",
    "\xAD\xF0",
    // C1 controls, A0 and FF
    "\x80",
    "\x8D",
    "\x9F",
    "\xA0",
    "\xFF",
    // cut lead bytes and bad following bytes
    "\xA1",
    "\x8E",
    "\x8F",
    "\x8F\xA1",
    "\xA1\x41",
    "\x8E\xE0",
    "\x8F\xA1\x41",
    "\x8F\x41",
    "\xA1\x8E",
    "\xFE\x8F",
    // lead bytes whose decisions each read into the next
    "\x8F\xA1\x8F\xA1\x8F\xA1\x8F",
    "\x8E\xE0\x8E\xE0\x8E\xE0",
    // hex groups, whole, cut, and near misses
    "IL--41",
    "NI--A4",
    "IL--FF",
    "NI--8F",
    "IL--4",
    "NI-",
    "IL",
    "IL--a0",
    "NI--G0",
    "IL-",
};

std::string random_input(std::mt19937 &random, size_t pieces) {
    std::uniform_int_distribution<size_t> pick(0, kPieces.size() - 1);
    std::string input;
    for (size_t i = 0; i < pieces; ++i)
        input += kPieces[pick(random)];
    return input;
}

std::vector<Policies> every_policy_set() {
    std::vector<Policies> sets;
    for (I illegal : {I::fail, I::discard, I::replace, I::hex})
        for (C incomplete : {C::fail, C::discard, C::replace})
            for (N non_identical : {N::replace, N::discard, N::hex, N::skip})
                for (int restore = 0; restore < 4; ++restore) {
                    Policies policies = with(illegal, incomplete, non_identical);
                    policies.restore_illegal_hex = (restore & 1) != 0;
                    policies.restore_non_identical_hex = (restore & 2) != 0;
                    sets.push_back(policies);
                }
    return sets;
}

std::string describe(const Policies &policies) {
    return "flags " + std::to_string(vel::tool::behaviour_flags(policies)) + " incomplete " +
           std::to_string(static_cast<int>(policies.incomplete));
}

void expect_same(const Streamed &cut, const WholeInputResult &whole, const std::string &where) {
    ASSERT_EQ(vel::test::hex(cut.output), vel::test::hex(whole.output)) << where;
    ASSERT_EQ(cut.failure.has_value(), whole.failure.has_value()) << where;
    if (whole.failure) {
        EXPECT_EQ(cut.failure->kind, *whole.failure) << where;
        EXPECT_EQ(cut.failure->offset, whole.failure_offset) << where;
    }
    EXPECT_EQ(cut.totals.bytes_written, cut.output.size()) << where;
    EXPECT_EQ(cut.totals.non_identical, whole.non_identical) << where;
    EXPECT_EQ(cut.totals.illegal_handled, whole.illegal_handled) << where;
    EXPECT_EQ(cut.totals.incomplete_handled, whole.incomplete_handled) << where;
    EXPECT_EQ(cut.totals.illegal_dropped, whole.illegal_dropped) << where;
    EXPECT_EQ(cut.totals.incomplete_dropped, whole.incomplete_dropped) << where;
}

std::shared_ptr<const vel::host::Module> module() {
    static const auto loaded =
        vel::host::find_module("UCS-2LE", "EUC-JIS-2004", vel::test::kModuleDirectory);
    EXPECT_TRUE(loaded) << loaded.error().message;
    return *loaded;
}

TEST(StreamConverterProperty, SmallReadsGiveTheWholeInputResult) {
    std::mt19937 random(20261221);
    const std::vector<Policies> sets = every_policy_set();
    for (int round = 0; round < 40; ++round) {
        const std::string input = random_input(random, 30);
        for (const Policies &policies : sets) {
            const WholeInputResult whole = vel::test::whole_input_result(module(), policies, input);
            // Where a failure stands: the line from the newlines before it,
            // the rest as one read of everything reports it.
            const Streamed one_read = stream(policies, input, input.size(), {});
            for (size_t read_size : {1, 2, 3, 5, 7}) {
                const Streamed cut = stream(policies, input, read_size, {32, 64});
                const std::string where = describe(policies) + ", reads of " +
                                          std::to_string(read_size) + ", input " +
                                          vel::test::hex(input);
                expect_same(cut, whole, where);
                if (HasFatalFailure()) return;
                EXPECT_EQ(cut.totals.wide_replaced, one_read.totals.wide_replaced) << where;
                EXPECT_EQ(cut.totals.illegal_handled_count, one_read.totals.illegal_handled_count)
                    << where;
                if (!whole.failure) continue;
                const uint64_t newlines = static_cast<uint64_t>(
                    std::count(input.begin(), input.begin() + whole.failure_offset, '\n'));
                EXPECT_EQ(cut.failure->line, newlines + 1) << where;
                EXPECT_EQ(cut.failure->column, one_read.failure->column) << where;
                EXPECT_EQ(cut.failure->bytes, one_read.failure->bytes) << where;
                if (*whole.failure == Failure::Kind::incomplete) {
                    EXPECT_EQ(cut.failure->bytes, input.substr(whole.failure_offset)) << where;
                }
            }
        }
    }
}

TEST(StreamConverterProperty, ReadsAroundTheBufferSizeGiveTheWholeInputResult) {
    // Input of several buffers, read in pieces just below, at and above the
    // buffer size, so each buffer ends at a different byte.
    std::mt19937 random(4242);
    const std::vector<Policies> sets = every_policy_set();
    const BufferSizes real;
    std::string input;
    while (input.size() < 3 * real.input)
        input += random_input(random, 1000);
    for (size_t p = 0; p < sets.size(); p += 7) {
        const Policies &policies = sets[p];
        const WholeInputResult whole = vel::test::whole_input_result(module(), policies, input);
        for (size_t read_size : {real.input - 7, real.input - 3, real.input - 1, real.input,
                                 real.input + 1, size_t{4093}}) {
            const Streamed cut = stream(policies, input, read_size, real);
            expect_same(cut, whole, describe(policies) + ", reads of " + std::to_string(read_size));
            if (HasFatalFailure()) return;
        }
    }
}

// The same property for the encoders, over pieces in each Unicode source
// form: pair bases and their marks cut apart by reads, characters without a
// cell, hex text, and the illegal input of the form.

enum class Form { utf8, utf16le, ucs2le, utf32le };

std::string in_form(Form form, std::u32string_view text) {
    std::string bytes;
    auto unit = [&](uint32_t u) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    };
    for (const char32_t c : text) {
        if (form == Form::utf32le) {
            unit(c & 0xFFFF);
            unit(c >> 16);
        } else if (form == Form::utf8) {
            if (c < 0x80) {
                bytes += static_cast<char>(c);
            } else if (c < 0x800) {
                bytes += static_cast<char>(0xC0 | c >> 6);
                bytes += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                bytes += static_cast<char>(0xE0 | c >> 12);
                bytes += static_cast<char>(0x80 | (c >> 6 & 0x3F));
                bytes += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                bytes += static_cast<char>(0xF0 | c >> 18);
                bytes += static_cast<char>(0x80 | (c >> 12 & 0x3F));
                bytes += static_cast<char>(0x80 | (c >> 6 & 0x3F));
                bytes += static_cast<char>(0x80 | (c & 0x3F));
            }
        } else if (c >= 0x10000) {
            // UCS-2 has no form for it: the pair's units are illegal there.
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return bytes;
}

struct EncoderSource {
    const char *name;
    Form form;
    std::vector<std::string> bad;  // illegal and cut input of the form
};

const std::vector<EncoderSource> kEncoderSources = {
    {"UTF-8",
     Form::utf8,
     {"\x80", "\xC0\x80", "\xE3\x41", "\xE3\x81", "\xF0\x9F\x98", "\xED\xA0\x80", "\xFF", "\xE3",
      "\xF4\x90\x80\x80", "\xE3\xE3\xE3"}},
    {"UTF-16LE",
     Form::utf16le,
     {std::string("\x00\xDC", 2), std::string("\x00\xD8", 2), std::string("\x00\xD8\x00\xD8", 4),
      "\x41"}},
    {"UCS-2LE",
     Form::ucs2le,
     {std::string("\x00\xDC", 2), std::string("\x00\xD8", 2), std::string("\x3D\xD8\x00\xDE", 4),
      "\x41"}},
    {"UTF-32LE",
     Form::utf32le,
     {std::string("\x00\xD8\x00\x00", 4), std::string("\x00\x00\x11\x00", 4), "\xFF\xFF\xFF\xFF",
      "\x41", std::string("\x4B\x30\x00", 3)}},
};

// Text of every kind the encoders meet: ASCII with the letters of hex text,
// pair bases and their marks (か and U+309A, æ and U+0300, the tone letters),
// characters without a cell (Hangul, an emoji), a plane-2 character above
// U+FFFF, half-width katakana, a C1 control, hex groups whole, cut and near.
const std::vector<std::u32string> kEncoderText = {U"A",          U"x",
                                                  U"I",          U"N",
                                                  U"L",          U"-",
                                                  U"4",          U"\n",
                                                  U"\u3042",     U"\u304B",
                                                  U"\u309A",     U"\u00E6",
                                                  U"\u0300",     U"\u02E9",
                                                  U"\u02E5",     U"\uAC00",
                                                  U"\U0001F600", U"\U00020B9F",
                                                  U"\uFF71",     U"\u0085",
                                                  U"IL--41",     U"NI--A4",
                                                  U"IL--4",      U"NI-",
                                                  U"IL--a0",     U"\u304B\u309A",
                                                  U"\u2015"};

std::string random_encoder_input(std::mt19937 &random, const EncoderSource &source, size_t pieces) {
    std::uniform_int_distribution<size_t> pick(0, kEncoderText.size() + source.bad.size() - 1);
    std::string input;
    for (size_t i = 0; i < pieces; ++i) {
        const size_t k = pick(random);
        input += k < kEncoderText.size() ? in_form(source.form, kEncoderText[k])
                                         : source.bad[k - kEncoderText.size()];
    }
    return input;
}

uint64_t newlines_before(Form form, const std::string &input, size_t end) {
    if (form == Form::utf8)
        return static_cast<uint64_t>(
            std::count(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
    const size_t unit = form == Form::utf32le ? 4 : 2;
    const std::string line_feed = "\n" + std::string(unit - 1, '\0');
    uint64_t lines = 0;
    for (size_t i = 0; i + unit <= end; i += unit)
        lines += input.compare(i, unit, line_feed) == 0;
    return lines;
}

TEST(StreamConverterProperty, EncodersGiveTheWholeInputResultWhereverReadsEnd) {
    std::mt19937 random(18);
    const std::vector<Policies> sets = every_policy_set();
    for (const EncoderSource &source : kEncoderSources) {
        const auto loaded =
            vel::host::find_module("EUC-JIS-2004", source.name, vel::test::kModuleDirectory);
        ASSERT_TRUE(loaded) << loaded.error().message;
        for (int round = 0; round < 40; ++round) {
            const std::string input = random_encoder_input(random, source, 24);
            for (size_t p = round % 3; p < sets.size(); p += 3) {
                const Policies &policies = sets[p];
                const WholeInputResult whole =
                    vel::test::whole_input_result(*loaded, policies, input);
                const Streamed one_read =
                    stream_between(source.name, "EUC-JIS-2004", policies, input, input.size(), {});
                for (size_t read_size : {1, 2, 3, 5}) {
                    const Streamed cut = stream_between(source.name, "EUC-JIS-2004", policies,
                                                        input, read_size, {32, 64});
                    const std::string where = std::string(source.name) + ", " + describe(policies) +
                                              ", reads of " + std::to_string(read_size) +
                                              ", input " + vel::test::hex(input);
                    expect_same(cut, whole, where);
                    if (HasFatalFailure()) return;
                    EXPECT_EQ(cut.totals.illegal_handled_count,
                              one_read.totals.illegal_handled_count)
                        << where;
                    if (!whole.failure) continue;
                    EXPECT_EQ(cut.failure->line,
                              newlines_before(source.form, input, whole.failure_offset) + 1)
                        << where;
                    EXPECT_EQ(cut.failure->column, one_read.failure->column) << where;
                    EXPECT_EQ(cut.failure->bytes, one_read.failure->bytes) << where;
                }
            }
        }
    }
}

// Where a failure stands in Unicode input: the line, the column in
// characters (a character above U+FFFF is one, as is a pair and its mark
// each), the byte offset and the bytes found bad.
TEST(StreamConverter, EncoderFailuresAreLocatedInTheUnicodeInput) {
    struct Expectation {
        const char *source;
        std::string input;
        Failure::Kind kind;
        uint64_t offset, line, column;
        std::string bytes;
    };
    const std::string ab =
        "a\xC3\xA6\xCC\x80\n\xF0\xA0\xAE\x9F"
        "b";  // a æ̀ LF 𠮟 b
    const std::string ab16 = in_form(Form::utf16le, U"a\u00E6\u0300\n\U00020B9Fb");
    const std::string ab32 = in_form(Form::utf32le, U"a\u00E6\u0300\n\U00020B9Fb");
    for (const Expectation &e : std::vector<Expectation>{
             {"UTF-8", ab + "\xE3\x41", Failure::Kind::illegal, 11, 2, 3, "\xE3\x41"},
             {"UTF-8", ab + "\x80", Failure::Kind::illegal, 11, 2, 3, "\x80"},
             {"UTF-8", ab + "\xE3\x81", Failure::Kind::incomplete, 11, 2, 3, "\xE3\x81"},
             {"UTF-16LE", ab16 + std::string("\x00\xDC", 2), Failure::Kind::illegal, 14, 2, 3,
              std::string("\x00\xDC", 2)},
             {"UTF-16LE",
              ab16 + std::string("\x00\xD8"
                                 "A\x00",
                                 4),
              Failure::Kind::illegal, 14, 2, 3,
              std::string("\x00\xD8"
                          "A\x00",
                          4)},
             {"UTF-16LE", ab16 + std::string("\x00\xD8", 2), Failure::Kind::incomplete, 14, 2, 3,
              std::string("\x00\xD8", 2)},
             {"UCS-2LE", in_form(Form::ucs2le, U"\u3042\n\n\u304B") + std::string("\x00\xD8", 2),
              Failure::Kind::illegal, 8, 3, 2, std::string("\x00\xD8", 2)},
             {"UCS-2LE", in_form(Form::ucs2le, U"\u3042") + "\x41", Failure::Kind::incomplete, 2, 1,
              2, "\x41"},
             {"UTF-32LE", ab32 + std::string("\x00\xDC\x00\x00", 4), Failure::Kind::illegal, 24, 2,
              3, std::string("\x00\xDC\x00\x00", 4)},
             {"UTF-32LE", ab32 + std::string("\x00\x00\x11\x00", 4), Failure::Kind::illegal, 24, 2,
              3, std::string("\x00\x00\x11\x00", 4)},
             {"UTF-32LE", ab32 + std::string("\x42\x30\x00", 3), Failure::Kind::incomplete, 24, 2,
              3, std::string("\x42\x30\x00", 3)},
         }) {
        for (size_t read_size : {size_t{1}, size_t{3}, e.input.size()}) {
            const Streamed run =
                stream_between(e.source, "EUC-JIS-2004", {}, e.input, read_size, {32, 64});
            const std::string where = std::string(e.source) + " " + vel::test::hex(e.input) +
                                      ", reads of " + std::to_string(read_size);
            ASSERT_TRUE(run.failure) << where;
            EXPECT_EQ(run.failure->kind, e.kind) << where;
            EXPECT_EQ(run.failure->offset, e.offset) << where;
            EXPECT_EQ(run.failure->line, e.line) << where;
            EXPECT_EQ(run.failure->column, e.column) << where;
            EXPECT_EQ(vel::test::hex(run.failure->bytes), vel::test::hex(e.bytes)) << where;
        }
    }
}

}  // namespace property

}  // namespace
