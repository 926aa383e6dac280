// The encoders, case by case: what each character, each policy and each bad
// input gives, in every source form. Every row is also converted through
// output rooms of every size and, where the end of a call's input does not
// matter, offered in pieces of every size; both must give what one call
// gives.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "encoder_harness.h"

namespace vel::test {
namespace {

// Rows with the input in the module's source form.
using Case = ConversionCase;

// The parameter is one encoder module. Rows are written once as UTF-32 literals, and `S` turns
// them into the module's source form, so one table serves UTF-8, the 16-bit forms and UTF-32LE.
class EncoderCases : public testing::TestWithParam<EncoderModule> {
  protected:
    UnicodeForm form() const { return GetParam().form; }
    bool has_pairs() const { return form() != UnicodeForm::ucs2le; }
    // Text in the source form, and its NI-- groups: one per source byte.
    std::string S(std::u32string_view text) const { return unicode_form(form(), text); }
    // The number of groups depends on the source form. U+AC00 is EA B0 80 in UTF-8, giving
    // NI--EANI--B0NI--80 (18 bytes), but 00 AC in the 16-bit forms, giving NI--00NI--AC (12
    // bytes). Expected lengths must therefore be computed and not written as constants.
    std::string NI(std::u32string_view text) const { return groups("NI--", S(text)); }

    void check(const std::vector<Case> &cases) const {
        for (const Case &c : cases) {
            // The stream is switched back to decimal after the flags, because the room printed
            // later would otherwise appear in hexadecimal.
            SCOPED_TRACE(testing::Message()
                         << c.what << " [flags 0x" << std::hex << c.flags << std::dec << ", input "
                         << hex(c.input) << ", room " << c.room << "]");
            // The row is run through the module and through the model, and `expect_case` receives
            // both outcomes. A wrong expectation in a table therefore shows up against the model
            // as well.
            const Outcome o = encode_case(GetParam().api(), c.flags, c.input, c.room);
            // The reference model must read the row alike.
            expect_case(c, model_encode_once(form(), c.flags, c.input, c.room), o);
        }
    }
};

// Columns of a row: name, flags, input, expected output, source bytes consumed, non-identical
// count, errno (0 for success) and, where it matters, the output room. Consumed is counted in
// bytes of the source form, so it is taken from `S(...).size()` or `unit_bytes` and differs
// between modules.
TEST_P(EncoderCases, EveryCodeSet) {
    // Five characters that need 1 + 1 + 2 + 2 + 3 = 9 output bytes. The input takes 12 bytes in
    // UTF-8, 10 in the 16-bit forms and 20 in UTF-32LE.
    const std::string all = S(U"A\u0085\uFF71\u3042\u4E02");
    check({
        {"ASCII", 0, S(U"Az\x7F"), "Az\x7F", S(U"Az\x7F").size(), 0, 0},
        {"NUL is converted", 0, S(std::u32string(1, U'\0')), bytes({0}), unit_bytes(form()), 0, 0},
        {"C1 controls are their own bytes", 0, S(U"\u0080\u008D\u0090\u009F"),
         bytes({0x80, 0x8D, 0x90, 0x9F}), S(U"\u0080\u008D\u0090\u009F").size(), 0, 0},
        {"katakana", 0, S(U"\uFF61\uFF9F"), bytes({0x8E, 0xA1, 0x8E, 0xDF}),
         S(U"\uFF61\uFF9F").size(), 0, 0},
        {"plane 1", 0, S(U"\u3042\u00F7"), bytes({0xA4, 0xA2, 0xA1, 0xE0}),
         S(U"\u3042\u00F7").size(), 0, 0},
        {"plane 2", 0, S(U"\u4E02"), bytes({0x8F, 0xA1, 0xA2}), S(U"\u4E02").size(), 0, 0},
        {"one of each", 0, all, bytes({0x41, 0x85, 0x8E, 0xB1, 0xA4, 0xA2, 0x8F, 0xA1, 0xA2}),
         all.size(), 0, 0},
        // The code points that other converters decode our cells to.
        {"U+2015 HORIZONTAL BAR", 0, S(U"\u2015"), bytes({0xA1, 0xBD}), S(U"\u2015").size(), 0, 0},
        {"U+2014 one way to 1-1-29", 0, S(U"\u2014"), bytes({0xA1, 0xBD}), S(U"\u2014").size(), 0,
         0},
        {"U+2985 U+2986 one way to 1-2-54/55", 0, S(U"\u2985\u2986"),
         bytes({0xA2, 0xD6, 0xA2, 0xD7}), S(U"\u2985\u2986").size(), 0, 0},
        {"FF5F FF60 their own cells", 0, S(U"\uFF5F\uFF60"), bytes({0xA2, 0xD6, 0xA2, 0xD7}),
         S(U"\uFF5F\uFF60").size(), 0, 0},
    });
    // UCS-2 has no way to express a character above U+FFFF, so these rows exist for the other
    // forms only.
    if (form() == UnicodeForm::ucs2le) return;
    check({
        {"plane 1 above U+FFFF", 0, S(U"\U0002000B"), bytes({0xAE, 0xA2}), S(U"\U0002000B").size(),
         0, 0},
        {"plane 2 above U+FFFF", 0, S(U"\U00020089\U0002A6B2"),
         bytes({0x8F, 0xA1, 0xA1, 0x8F, 0xFE, 0xF6}), S(U"\U00020089\U0002A6B2").size(), 0, 0},
    });
}

// A character without a cell adds 1 to the count whatever the policy does with it: replaced,
// dropped or shown as hex. Only a character that is really consumed counts, so the two E2BIG rows
// expect 0.
TEST_P(EncoderCases, NoCell) {
    const std::string hangul = S(U"\uAC00");
    // The hex row without room offers one byte less than all groups of the character need, for
    // example 11 of 12 in a 16-bit form. The groups are written together or not at all, so output
    // and consumed both stay empty and a retry starts at the same character.
    check({
        // Without a policy: '?', counted.
        {"Hangul", 0, S(U"a\uAC00b"), "a?b", S(U"a\uAC00b").size(), 1, 0},
        {"U+FFFD", 0, S(U"\uFFFD"), "?", S(U"\uFFFD").size(), 1, 0},
        {"U+008E would be read back as a lead byte", 0, S(U"\u008E\u008F"), "??",
         S(U"\u008E\u008F").size(), 2, 0},
        {"a mark alone", 0, S(U"\u309A"), "?", S(U"\u309A").size(), 1, 0},
        {"replacement without room", 0, S(U"a\uAC00"), "a", 1 * unit_bytes(form()), 0, E2BIG, 1},
        // Policies.
        {"discard", NI_DISCARD, S(U"a\uAC00b"), "ab", S(U"a\uAC00b").size(), 1, 0},
        {"alt alone drops it", NI_ALT, S(U"\uAC00"), "", hangul.size(), 1, 0},
        {"hex, one group per source byte", NI_HEX, S(U"a\uAC00b"), "a" + NI(U"\uAC00") + "b",
         S(U"a\uAC00b").size(), 1, 0},
        {"discard wins over hex", NI_DISCARD | NI_HEX, hangul, "", hangul.size(), 1, 0},
        {"hex without room counts nothing", NI_HEX, hangul, "", 0, 0, E2BIG,
         NI(U"\uAC00").size() - 1},
        {"illegal-input flags leave it alone", IL_HEX | IL_DISCARD, hangul, "?", hangul.size(), 1,
         0},
    });
    if (form() == UnicodeForm::ucs2le) return;
    // U+1F600 takes four bytes in each remaining form: F0 9F 98 80 in UTF-8, 3D D8 00 DE in
    // UTF-16LE and 00 F6 01 00 in UTF-32LE. Hence four groups, though with different digits.
    check({
        {"emoji, hex of its four bytes", NI_HEX, S(U"\U0001F600"), NI(U"\U0001F600"),
         S(U"\U0001F600").size(), 1, 0},
        {"emoji", 0, S(U"\U0001F600"), "?", S(U"\U0001F600").size(), 1, 0},
    });
}

// A base that can start a pair cannot be written until the next character is known or the input
// ends. In base, base + mark, the second U+304B does not join the first, so A4 AB goes out and the
// second becomes the new base, which then joins the mark as A4 F7.
TEST_P(EncoderCases, Pairs) {
    // A joined pair is finished and does not serve as a base again: of three tone letters, the
    // first two give AB E5 and the third stands alone as AB E4. In the row without room, 'a'
    // leaves 1 of 2 bytes; the pair needs 2, so neither base nor mark is consumed.
    check({
        {"kana + semi-voiced mark", 0, S(U"\u304B\u309A"), bytes({0xA4, 0xF7}),
         S(U"\u304B\u309A").size(), 0, 0},
        {"base alone at the end, flushed", 0, S(U"\u304B"), bytes({0xA4, 0xAB}),
         S(U"\u304B").size(), 0, 0},
        {"base then another character", 0, S(U"\u304BA"), bytes({0xA4, 0xAB, 0x41}),
         S(U"\u304BA").size(), 0, 0},
        {"base, base + mark", 0, S(U"\u304B\u304B\u309A"), bytes({0xA4, 0xAB, 0xA4, 0xF7}),
         S(U"\u304B\u304B\u309A").size(), 0, 0},
        {"katakana and small ku", 0, S(U"\u30C8\u309A\u31F7\u309A"),
         bytes({0xA5, 0xFE, 0xA6, 0xF8}), S(U"\u30C8\u309A\u31F7\u309A").size(), 0, 0},
        {"letters with grave and acute", 0, S(U"\u00E6\u0300\u0254\u0301"),
         bytes({0xAB, 0xC4, 0xAB, 0xC9}), S(U"\u00E6\u0300\u0254\u0301").size(), 0, 0},
        {"a mark that does not join: two cells", 0, S(U"\u00E6\u0301"),
         bytes({0xA9, 0xDC, 0xAB, 0xDA}), S(U"\u00E6\u0301").size(), 0, 0},
        {"tone letters join in both orders", 0, S(U"\u02E9\u02E5\u02E5\u02E9"),
         bytes({0xAB, 0xE5, 0xAB, 0xE6}), S(U"\u02E9\u02E5\u02E5\u02E9").size(), 0, 0},
        {"three tone letters: the first two join", 0, S(U"\u02E9\u02E5\u02E9"),
         bytes({0xAB, 0xE5, 0xAB, 0xE4}), S(U"\u02E9\u02E5\u02E9").size(), 0, 0},
        {"base before a character without a cell", 0, S(U"\u304B\uAC00"), bytes({0xA4, 0xAB, '?'}),
         S(U"\u304B\uAC00").size(), 1, 0},
        {"no room for the pair", 0, S(U"a\u304B\u309A"), "a", unit_bytes(form()), 0, E2BIG, 2},
    });
}

// A group is six source characters that turn into one output byte, so its input is 6 bytes in
// UTF-8 and 24 in UTF-32LE. The byte is stored as it is, even where it is no character by itself,
// such as A0 or FF.
TEST_P(EncoderCases, HexRestore) {
    const std::string il = S(U"IL--A0");
    const std::string ni = S(U"NI--A0");
    // Each prefix answers only to its own flag. A group that does not match completely, through a
    // lower-case digit or a missing one, is converted as ordinary text without an error. A group
    // also ends a waiting pair base, which is written first: A4 AB, then FF.
    check({
        {"IL-- restored", IL_RESTORE, il, bytes({0xA0}), il.size(), 0, 0},
        {"NI-- not under the IL-- flag", IL_RESTORE, ni, "NI--A0", ni.size(), 0, 0},
        {"NI-- restored", NI_RESTORE, ni, bytes({0xA0}), ni.size(), 0, 0},
        {"IL-- not under the NI-- flag", NI_RESTORE, il, "IL--A0", il.size(), 0, 0},
        {"both", IL_RESTORE | NI_RESTORE, S(U"xIL--A1NI--41y"), bytes({'x', 0xA1, 0x41, 'y'}),
         S(U"xIL--A1NI--41y").size(), 0, 0},
        {"lower-case digit", IL_RESTORE, S(U"IL--a0"), "IL--a0", S(U"IL--a0").size(), 0, 0},
        {"cut group at the end", IL_RESTORE, S(U"IL--A"), "IL--A", S(U"IL--A").size(), 0, 0},
        {"no room", IL_RESTORE, S(U"aIL--A0"), "a", unit_bytes(form()), 0, E2BIG, 1},
        {"without a flag it is text", 0, il, "IL--A0", il.size(), 0, 0},
        {"after a pair base", IL_RESTORE, S(U"\u304BIL--FF"), bytes({0xA4, 0xAB, 0xFF}),
         S(U"\u304BIL--FF").size(), 0, 0},
    });
}

// On E2BIG the consumed count ends just before the character that did not fit, so that the caller
// can go on from there with more room. For a U+3042 with room 2, the 'a' leaves 1 byte where 2 are
// needed; in the next row 2 bytes remain where 3 are needed.
TEST_P(EncoderCases, ErrorsLeaveTheCallerAtTheFailingCharacter) {
    check({
        {"E2BIG before a two-byte cell", 0, S(U"a\u3042"), "a", unit_bytes(form()), 0, E2BIG, 2},
        {"E2BIG before a three-byte cell", 0, S(U"\u3042\u4E02"), bytes({0xA4, 0xA2}),
         S(U"\u3042").size(), 0, E2BIG, 4},
        {"E2BIG in an ASCII run", 0, S(U"abcdefghijklmnopqrstuvwxyz"), "abcdefghij",
         10 * unit_bytes(form()), 0, E2BIG, 10},
    });
}

// The modules of one unit size: malformed input differs between UTF-8, the
// 16-bit forms and UTF-32LE.
std::vector<EncoderModule> modules_with_units_of(size_t bytes) {
    std::vector<EncoderModule> chosen;
    for (const EncoderModule &module : encoder_modules()) {
        // Size 2 selects UCS-2LE and UTF-16LE together, which is why the tests for 16-bit units
        // still branch on the form.
        if (unit_bytes(module.form) == bytes) chosen.push_back(module);
    }
    return chosen;
}

// The derived fixtures add nothing but a suite name of their own, so that each can be instantiated
// with a subset of the modules. Tests declared on `EncoderCases` are not repeated in them.
class Utf8SourceCases : public EncoderCases {};
class UnitSourceCases : public EncoderCases {};
class Utf32SourceCases : public EncoderCases {};

// Malformed UTF-8: EILSEQ at its first byte, or a policy.
TEST_P(Utf8SourceCases, IllegalInput) {
    // Hex and discard leave the count at 0 for illegal input; only a replacement adds 1. When
    // several flags are set, discard comes before hex and hex before replacement.
    check({
        {"continuation byte without a lead", 0, bytes({0x41, 0x80}), "A", 1, 0, EILSEQ},
        {"hex", IL_HEX, bytes({0x80}), "IL--80", 1, 0, 0},
        {"replacement", REPLACE, bytes({0x80}), "?", 1, 1, 0},
        {"discard", IL_DISCARD, bytes({0x80, 0x41}), "A", 2, 0, 0},
        {"discard wins", IL_DISCARD | IL_HEX | REPLACE, bytes({0x80}), "", 1, 0, 0},
        {"hex wins over replacement", IL_HEX | REPLACE, bytes({0x80}), "IL--80", 1, 0, 0},
        {"overlong C0 80: two bad bytes", IL_HEX, bytes({0xC0, 0x80}), "IL--C0IL--80", 2, 0, 0},
        {"overlong E0 80 80", IL_HEX, bytes({0xE0, 0x80, 0x80}), "IL--E0IL--80IL--80", 3, 0, 0},
        {"overlong F0 8F", IL_HEX, bytes({0xF0, 0x8F, 0xBF, 0xBF}), "IL--F0IL--8FIL--BFIL--BF", 4,
         0, 0},
        {"encoded surrogate", IL_HEX, bytes({0xED, 0xA0, 0x80}), "IL--EDIL--A0IL--80", 3, 0, 0},
        {"above U+10FFFF", IL_HEX, bytes({0xF4, 0x90, 0x80, 0x80}), "IL--F4IL--90IL--80IL--80", 4,
         0, 0},
        {"F5 and FF", IL_HEX, bytes({0xF5, 0xFF}), "IL--F5IL--FF", 2, 0, 0},
        {"lead without its continuation: only the lead", IL_HEX, bytes({0xE3, 0x41}), "IL--E3A", 2,
         0, 0},
        {"the byte after the lead starts the next character", IL_HEX,
         bytes({0xE3, 0xE3, 0x81, 0x82}), bytes({'I', 'L', '-', '-', 'E', '3', 0xA4, 0xA2}), 4, 0,
         0},
        {"replacement per bad byte", REPLACE, bytes({0xC0, 0x80, 0x41}), "??A", 3, 2, 0},
        {"a bad second byte at the end is illegal, not cut", 0, bytes({0xE0, 0x9F}), "", 0, 0,
         EILSEQ},
        {"non-identical hex does not show illegal bytes", REPLACE | NI_HEX, bytes({0x80}), "?", 1,
         1, 0},
        // Cut at the end.
        {"cut three-byte character", 0, bytes({0x41, 0xE3, 0x81}), "A", 1, 0, EINVAL},
        {"cut four-byte character", 0, bytes({0xF0, 0x9F, 0x98}), "", 0, 0, EINVAL},
        {"cut, replaced once", REPLACE, bytes({0x41, 0xF0, 0x9F, 0x98}), "A?", 4, 1, 0},
        {"cut, discard does not apply", IL_DISCARD, bytes({0xE3}), "", 0, 0, EINVAL},
    });
}

// Illegal 16-bit units: each consumed whole.
TEST_P(UnitSourceCases, IllegalUnits) {
    const bool utf16 = form() == UnicodeForm::utf16le;
    // Low byte first: these are the units D800 and DC00.
    const std::string high = bytes({0x00, 0xD8});
    const std::string low = bytes({0x00, 0xDC});
    // The bad unit is consumed as 2 bytes, but a high surrogate does not take the unit after it
    // along: U+3042 is still converted. A single byte left at the end is incomplete, not illegal,
    // so it gives EINVAL.
    check({
        {"lone low surrogate", 0, S(U"a") + low, "a", 2, 0, EILSEQ},
        {"unit consumed whole: both bytes as groups", IL_HEX, low + S(U"a"), "IL--00IL--DCa", 4, 0,
         0},
        {"one replacement per unit", REPLACE, low + S(U"a"), "?a", 4, 1, 0},
        {"discard", IL_DISCARD, low + S(U"a"), "a", 4, 0, 0},
        {"high then not low", IL_HEX, high + S(U"\u3042"),
         bytes({'I', 'L', '-', '-', '0', '0', 'I', 'L', '-', '-', 'D', '8', 0xA4, 0xA2}), 4, 0, 0},
        {"odd last byte", 0, S(U"a") + bytes({0x41}), "a", 2, 0, EINVAL},
        {"odd last byte replaced", REPLACE, bytes({0x41}), "?", 1, 1, 0},
    });
    if (utf16) {
        // A high surrogate at the end may be completed by the next call, hence EINVAL. In high,
        // high, low, the first unit is illegal and gives two groups; the second pairs with the low
        // one to U+10000, which has no cell and gives a counted '?'.
        check({
            {"high surrogate at the end is cut", 0, S(U"a") + high, "a", 2, 0, EINVAL},
            {"high surrogate and one byte", 0, high + bytes({0x00}), "", 0, 0, EINVAL},
            {"cut pair replaced once", REPLACE, high + bytes({0x00}), "?", 3, 1, 0},
            {"two high surrogates then a pair", IL_HEX, high + high + low, "IL--00IL--D8?", 6, 1,
             0},
        });
    } else {
        // Without pairs, no later unit could complete a surrogate, so it is illegal even at the
        // end of the input. The bytes 3D D8 00 DE, U+1F600 in UTF-16LE, become two bad units and
        // four groups.
        check({
            {"every surrogate is illegal in UCS-2", 0, S(U"a") + high, "a", 2, 0, EILSEQ},
            {"a surrogate pair is two illegal units", IL_HEX, bytes({0x3D, 0xD8, 0x00, 0xDE}),
             "IL--3DIL--D8IL--00IL--DE", 4, 0, 0},
            {"two replacements", REPLACE, high + low, "??", 4, 2, 0},
        });
    }
}

// Illegal 32-bit units (surrogates, above U+10FFFF): each consumed whole;
// a unit cut by the end of the input is incomplete.
TEST_P(Utf32SourceCases, IllegalUnits) {
    // These are the units 0000D800 and 00110000, the second being one above the last scalar value,
    // 10FFFF.
    const std::string surrogate = bytes({0x00, 0xD8, 0x00, 0x00});
    const std::string beyond = bytes({0x00, 0x00, 0x11, 0x00});
    // In the replacement row, two bad units and 'a' make 4 + 4 + 4 = 12 bytes consumed and a count
    // of 2. The unit 10FFFF is valid and merely has no cell, so it gives a counted '?' without any
    // policy instead of EILSEQ. The bytes 00 D8 00 already look like a surrogate, but without the
    // fourth byte they are incomplete, and discard leaves them alone.
    check({
        {"surrogate unit", 0, S(U"a") + surrogate, "a", 4, 0, EILSEQ},
        {"above U+10FFFF", 0, beyond, "", 0, 0, EILSEQ},
        {"big-endian text read as little-endian", 0, bytes({0x00, 0x00, 0x00, 0x41}), "", 0, 0,
         EILSEQ},
        {"unit consumed whole: four groups", IL_HEX, surrogate + S(U"a"),
         "IL--00IL--D8IL--00IL--00a", 8, 0, 0},
        {"groups name the bytes", IL_HEX, bytes({0xFF, 0xFF, 0xFF, 0xFF}) + S(U"\u3042"),
         "IL--FFIL--FFIL--FFIL--FF" + bytes({0xA4, 0xA2}), 8, 0, 0},
        {"one replacement per unit", REPLACE, surrogate + beyond + S(U"a"), "??a", 12, 2, 0},
        {"discard", IL_DISCARD, beyond + S(U"a"), "a", 8, 0, 0},
        {"a surrogate pair is two illegal units", REPLACE,
         bytes({0x3D, 0xD8, 0x00, 0x00, 0x00, 0xDE, 0x00, 0x00}), "??", 8, 2, 0},
        {"the last scalar value", 0, bytes({0xFF, 0xFF, 0x10, 0x00}), "?", 4, 1, 0},
        // Cut at the end.
        {"three bytes of a unit", 0, S(U"a") + bytes({0x42, 0x30, 0x00}), "a", 4, 0, EINVAL},
        {"one byte", 0, bytes({0x41}), "", 0, 0, EINVAL},
        {"cut unit replaced once", REPLACE, bytes({0x42, 0x30}), "?", 2, 1, 0},
        {"cut, discard does not apply", IL_DISCARD, bytes({0x00, 0xD8, 0x00}), "", 0, 0, EINVAL},
    });
}

// ICV_SET_BEHAVIOR between calls changes the policy of the next call.
TEST_P(EncoderCases, FlagsChangeBetweenCalls) {
    const ModuleApi &api = GetParam().api();
    ModuleHandle handle(api, 0);
    const std::string input = S(U"\uAC00");
    // The view is const, so both calls are given the same whole input.
    const std::string_view view = input;
    EXPECT_EQ(call(api, handle.cd, &view, kAmpleRoom).written, "?");
    // The control call takes its argument through a pointer, so the flag needs a variable.
    int32_t hex_flag = NI_HEX;
    EXPECT_EQ(api.iconvctl(handle.cd, ICV_SET_BEHAVIOR, &hex_flag), 0);
    EXPECT_EQ(call(api, handle.cd, &view, kAmpleRoom).written, NI(U"\uAC00"));
    // Changing the policy does not clear the count: one from the replaced character and one from
    // the hex groups.
    EXPECT_EQ(handle.cd->non_identical_count, 2u);
}

// The name function labels each instance with its module. GoogleTest requires these names to be
// unique within a suite and to hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Encoders, EncoderCases, testing::ValuesIn(encoder_modules()),
                         [](const auto &info) { return module_test_name(info.param); });
INSTANTIATE_TEST_SUITE_P(Encoders, Utf8SourceCases, testing::ValuesIn(modules_with_units_of(1)),
                         [](const auto &info) { return module_test_name(info.param); });
INSTANTIATE_TEST_SUITE_P(Encoders, UnitSourceCases, testing::ValuesIn(modules_with_units_of(2)),
                         [](const auto &info) { return module_test_name(info.param); });
INSTANTIATE_TEST_SUITE_P(Encoders, Utf32SourceCases, testing::ValuesIn(modules_with_units_of(4)),
                         [](const auto &info) { return module_test_name(info.param); });

}  // namespace
}  // namespace vel::test
