// Hex restore: groups in the input become the raw bytes they name, through
// the decoder (ASCII form) and through __restore_hex_ucs (the target's form);
// and the round trip from bytes replaced by groups back to the same bytes.
// Expected text is written in the form of the current module's target
// (target_form.h); a restored byte is one raw byte in every target.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "policy_fixtures.h"

namespace vel::test {
namespace {

constexpr int BOTH = IL_RESTORE | NI_RESTORE;

std::string U(std::string_view ascii) {
    return T(std::u32string(ascii.begin(), ascii.end()));
}

// The bytes of one code unit of hex text in the target's form.
size_t unit_size() {
    return unit_bytes();
}

// A code unit of text in the target's form, low byte first.
unsigned unit_at(const unsigned char *p) {
    unsigned unit = 0;
    for (size_t i = 0; i < unit_size(); ++i)
        unit |= static_cast<unsigned>(p[i]) << 8 * i;
    return unit;
}

class HexRestore : public ModuleTest {};

TEST_P(HexRestore, Decoder) {
    struct Case {
        const char *what;
        int flags;
        std::string input;
        std::string output;
        size_t consumed;
        int error;
        size_t room = kAmpleRoom;
    };
    const std::vector<Case> cases = {
        // One raw byte per group; the input moves by six.
        {"IL group", IL_RESTORE, "IL--A0", bytes({0xA0}), 6, 0},
        {"between text: raw byte, no padding", IL_RESTORE, "AIL--41B",
         U("A") + bytes({0x41}) + U("B"), 8, 0},
        {"groups back to back", BOTH, "IL--A0NI--8F", bytes({0xA0, 0x8F}), 12, 0},
        {"a failed candidate is text, the next I starts a group", IL_RESTORE, "IIL--00",
         U("I") + bytes({0x00}), 7, 0},

        // Prefix selection by flag.
        {"NI not restored under IL", IL_RESTORE, "NI--A0", U("NI--A0"), 6, 0},
        {"IL not restored under NI", NI_RESTORE, "IL--A0", U("IL--A0"), 6, 0},
        {"NI restored under NI", NI_RESTORE, "NI--A0", bytes({0xA0}), 6, 0},
        {"no restore flag", ICV_ILLEGAL_REPLACE_HEX | ICV_NON_IDENTICAL_REPLACE_HEX, "IL--A0NI--A0",
         U("IL--A0NI--A0"), 12, 0},

        // Not groups.
        {"lower-case digit", BOTH, "IL--a0", U("IL--a0"), 6, 0},
        {"digit beyond F", BOTH, "IL--G0", U("IL--G0"), 6, 0},
        {"second digit beyond F", BOTH, "NI--0g", U("NI--0g"), 6, 0},
        {"one dash", BOTH, "IL-A0x", U("IL-A0x"), 6, 0},
        {"five characters at the end", IL_RESTORE, "IL--4", U("IL--4"), 5, 0},
        {"digit cut off after text", IL_RESTORE, "AIL--4", U("AIL--4"), 6, 0},

        // Room.
        {"no room for the byte", IL_RESTORE, "IL--A0", "", 0, E2BIG, 0},
        {"one byte is enough", IL_RESTORE, "IL--A0", bytes({0xA0}), 6, 0, 1},
        {"byte committed, B does not fit", IL_RESTORE, "AIL--41B", U("A") + bytes({0x41}), 7, E2BIG,
         U("A").size() + 1 + U("B").size() - 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = convert_case(c.flags, c.input, c.room);
        EXPECT_EQ(hex(o.output), hex(c.output));
        EXPECT_EQ(o.consumed, c.consumed);
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(o.count, 0u);
    }
}

// __restore_hex_ascii called directly, its input pointer after the 'I' or 'N'.
TEST_P(HexRestore, AsciiRoutine) {
    Handle handle(IL_RESTORE);

    Positions restored("IL--A0x", 1, 2);
    EXPECT_EQ(module().restore_hex_ascii(&restored.in, &restored.in_left, &restored.out,
                                         &restored.out_left, handle.cd),
              1);
    EXPECT_EQ(hex(restored.written()), "A0");
    EXPECT_EQ(restored.in_moved(), 6u);
    EXPECT_EQ(restored.in_left, 1u);

    Positions full("IL--A0", 1, 0);
    errno = 0;
    EXPECT_EQ(
        module().restore_hex_ascii(&full.in, &full.in_left, &full.out, &full.out_left, handle.cd),
        -1);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(full.in_moved(), 1u);
    EXPECT_EQ(full.in_left, 5u);
    EXPECT_EQ(full.written(), "");

    // A count too small for the rest of a group: no group, and nothing past
    // the count is read (the input block ends right after it).
    Positions cut("IL--A", 1, 2);
    EXPECT_EQ(module().restore_hex_ascii(&cut.in, &cut.in_left, &cut.out, &cut.out_left, handle.cd),
              0);
    EXPECT_EQ(cut.in_moved(), 1u);
    EXPECT_EQ(cut.in_left, 4u);
    EXPECT_EQ(cut.written(), "");
}

TEST_P(HexRestore, UcsRoutine) {
    struct Case {
        const char *what;
        int little_endian;
        std::string input;  // from the first code unit of the candidate
        size_t room;
        ssize_t result;
        std::string written;
    };
    const std::string ff = U("IL--FF");
    std::vector<Case> cases = {
        {"low byte first", 1, ff, 1, 1, bytes({0xFF})},

        // Both prefixes, whatever the flags (the handle has none).
        {"NI group", 1, U("NI--8F"), 1, 1, bytes({0x8F})},
        {"IL group", 1, U("IL--0A"), 1, 1, bytes({0x0A})},

        // Not groups.
        {"lower-case digit", 1, U("IL--a0"), 1, 0, ""},
        {"digit beyond F", 1, U("NI--G0"), 1, 0, ""},
        {"unit with a high byte", 1, T(U"IL--A\u0130"), 1, 0, ""},
        {"character above U+FFFF", 1, T(U"IL--F\U00010046"), 1, 0, ""},
        {"wrong prefix", 1, U("IN--A0"), 1, 0, ""},
        {"count too small for the group", 1, ff.substr(0, ff.size() - 1), 1, 0, ""},

        // Room.
        {"no room", 1, ff, 0, -1, ""},
    };
    // Byte order from little_endian, where a unit has more than one byte
    // (not in UTF-8, whose units are single bytes).
    if (unit_size() > 1) {
        std::string ff_be;
        for (const char c : std::string_view("IL--FF")) {
            ff_be.append(unit_size() - 1, '\0');
            ff_be.push_back(c);
        }
        cases.push_back({"same bytes read high byte first", 0, ff, 1, 0, ""});
        cases.push_back({"high byte first", 0, ff_be, 1, 1, bytes({0xFF})});
        cases.push_back(
            {"little_endian other than 1 is high byte first", 2, ff_be, 1, 1, bytes({0xFF})});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Handle handle(0);
        handle.cd->little_endian = c.little_endian;
        Positions p(c.input, unit_size(), c.room);
        errno = 0;
        EXPECT_EQ(module().restore_hex_ucs(&p.in, &p.in_left, &p.out, &p.out_left, handle.cd),
                  c.result);
        if (c.result == -1) {
            EXPECT_EQ(errno, E2BIG);
        }
        EXPECT_EQ(hex(p.written()), hex(c.written));
        EXPECT_EQ(p.in_moved(), c.result == 1 ? 6 * unit_size() : unit_size());
        EXPECT_EQ(p.in_left, c.input.size() - p.in_moved());
    }
}

// Restores every group of a text in the target's form with __restore_hex_ucs,
// as a decoder of such input would: other code units are copied as they are.
std::string restore_ucs(const std::string &text) {
    Handle handle(0);
    Positions p(text, 0, text.size());
    while (p.in_left >= unit_size()) {
        const unsigned unit = unit_at(p.in);
        p.in += unit_size();
        p.in_left -= unit_size();
        if ((unit == 'I' || unit == 'N') &&
            module().restore_hex_ucs(&p.in, &p.in_left, &p.out, &p.out_left, handle.cd) == 1) {
            continue;
        }
        for (size_t i = unit_size(); i > 0; --i)
            *p.out++ = p.in[-static_cast<ptrdiff_t>(i)];
        p.out_left -= unit_size();
    }
    return p.written();
}

// The ASCII text of a text in the target's form whose characters are all ASCII.
std::string narrow(const std::string &text) {
    std::string ascii;
    for (size_t i = 0; i + unit_size() <= text.size(); i += unit_size()) {
        for (size_t high = 1; high < unit_size(); ++high) {
            EXPECT_EQ(text[i + high], 0) << "unit " << i / unit_size() << " is not ASCII";
        }
        EXPECT_EQ(text[i] & 0x80, 0) << "unit " << i / unit_size() << " is not ASCII";
        ascii.push_back(text[i]);
    }
    return ascii;
}

// Bytes replaced by groups come back through the restore flags, standing
// where the groups stood; both restore routines agree.
TEST_P(HexRestore, RoundTripThroughGroups) {
    constexpr int HEX = ICV_ILLEGAL_REPLACE_HEX | ICV_NON_IDENTICAL_REPLACE_HEX;
    struct Case {
        std::string input;
        std::string restored;
    };
    const std::vector<Case> cases = {
        {"x" + bytes({0xA0}) + "y" + bytes({0xFF}),
         U("x") + bytes({0xA0}) + U("y") + bytes({0xFF})},
        // Only the first byte of an illegal sequence is replaced; the rest is
        // decoded again.
        {bytes({0xA1, 0x41, 0x8F, 0xA1, 0x42}),
         bytes({0xA1}) + U("A") + bytes({0x8F, 0xA1}) + U("B")},
        // Every byte of a non-identical character.
        {"a" + unheld3() + "b" + bytes({0xAD, 0xF0}) + unheld2(),
         U("a") + unheld3() + U("b") + bytes({0xAD, 0xF0}) + unheld2()},
        // Illegal and non-identical side by side, ending in a group.
        {bytes({0x8E, 0xE0, 0x41, 0x8F, 0xFE, 0xF7, 0xA0}),
         bytes({0x8E, 0xE0}) + U("A") + bytes({0x8F, 0xFE, 0xF7, 0xA0})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(hex(c.input));
        const Outcome replaced = convert_once(HEX, c.input);
        ASSERT_EQ(replaced.consumed, c.input.size());

        const Outcome via_ascii = convert_once(BOTH, narrow(replaced.output));
        EXPECT_EQ(via_ascii.error, 0);
        EXPECT_EQ(hex(via_ascii.output), hex(c.restored));
        EXPECT_EQ(hex(restore_ucs(replaced.output)), hex(c.restored));
    }
}

// Every cell of both planes: a non-identical character comes back as its own
// bytes through __restore_hex_ucs, every other character as it was converted.
TEST_P(HexRestore, RoundTripEveryNonIdenticalCell) {
    std::string input;
    std::string expected;
    size_t non_identical = 0;
    auto add = [&](const std::string &character) {
        const Outcome plain = convert_once(0, character);
        ASSERT_EQ(plain.error, 0) << hex(character);
        input += character;
        if (plain.count == 1) {
            ++non_identical;
            expected += character;
        } else {
            expected += plain.output;
        }
    };
    for (int row = 0xA1; row <= 0xFE; ++row) {
        for (int cell = 0xA1; cell <= 0xFE; ++cell) {
            add(bytes({row, cell}));
            add(bytes({0x8F, row, cell}));
        }
    }
    // The unassigned cells, and in UCS-2LE the characters above U+FFFF too.
    ASSERT_GT(non_identical, 303u);

    const Outcome replaced = convert_once(ICV_NON_IDENTICAL_REPLACE_HEX, input, 1 << 20);
    ASSERT_EQ(replaced.error, 0);
    EXPECT_EQ(replaced.count, non_identical);
    EXPECT_TRUE(restore_ucs(replaced.output) == expected);
}

}  // namespace
VEL_ON_EVERY_DECODER_AND_PATH(HexRestore);

}  // namespace vel::test
