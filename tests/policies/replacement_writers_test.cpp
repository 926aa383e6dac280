// The converter's hooks and UCS-2 replacement writers, called directly: the
// hex group form, its room, and the replacement character with its hand-over
// to the non-identical policy.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "policy_fixtures.h"

namespace vel::test {
namespace {

TEST(ReplacementWriters, HexGroupForm) {
    struct Case {
        int byte;
        int mode;
        const char *group;
    };
    const std::vector<Case> cases = {
        // Two upper-case digits, high four bits first.
        {0x00, 0, "IL--00"},
        {0x0A, 0, "IL--0A"},
        {0x9F, 0, "IL--9F"},
        {0xA0, 0, "IL--A0"},
        {0xFF, HEX_NI, "NI--FF"},
        // The hook narrows to the low eight bits.
        {0x1A5, 0, "IL--A5"},
        {-1, HEX_NI, "NI--FF"},
        // The prefix follows every mode bit except HEX_NO_LOOKBACK.
        {0x41, HEX_NO_LOOKBACK, "IL--41"},
        {0x41, HEX_NI | HEX_NO_LOOKBACK, "NI--41"},
        {0x41, 0x02, "NI--41"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.group);
        Handle handle(0);
        Positions p(bytes({0x8F, 0xA1}), 2, 12);
        EXPECT_EQ(__replace_hex(c.byte, &p.in, &p.out, &p.out_left, handle.cd, c.mode), 0);
        std::u16string units(c.group, c.group + 6);
        EXPECT_EQ(hex(p.written()), hex(ucs2le(units)));
        EXPECT_EQ(p.out_left, 0u);
        EXPECT_EQ(p.in_moved(), 2u);
        EXPECT_EQ(handle.cd->non_identical_count, 0u);
    }
}

// A group is six code units: committed whole or not at all.
TEST(ReplacementWriters, HexGroupNeedsTwelveBytes) {
    for (const size_t room : {0, 1, 2, 10, 11}) {
        SCOPED_TRACE(room);
        Handle handle(0);
        Positions p(bytes({0xA0}), 1, room);
        EXPECT_EQ(__replace_hex_utf32(0xA0, &p.in, &p.out, &p.out_left, handle.cd, 0), -1);
        EXPECT_EQ(errno, E2BIG);
        EXPECT_EQ(p.written(), "");
        EXPECT_EQ(p.out_left, room);
        EXPECT_EQ(p.in_moved(), 1u);
    }
    Handle handle(0);
    Positions p(bytes({0xA0}), 1, 12);
    EXPECT_EQ(__replace_hex_utf32(0xA0, &p.in, &p.out, &p.out_left, handle.cd, 0), 0);
    EXPECT_EQ(hex(p.written()), hex(IL({0xA0})));
    EXPECT_EQ(p.out_left, 0u);
    EXPECT_EQ(p.in_moved(), 1u);
}

// The replacement character, or, when it would itself be non-identical and a
// non-identical flag is set, whatever that policy does with the byte just
// before the input pointer. The input pointer never moves.
TEST(ReplacementWriters, ReplaceInvalid) {
    const std::string FFFD = ucs2le(u"\uFFFD");
    constexpr int REPLACE = ICV_REPLACE_INVALID;
    struct Case {
        const char *what;
        int flags;
        uint32_t replacement;
        size_t room;
        ssize_t result;
        std::string written;
        uint64_t count;
    };
    const std::vector<Case> cases = {
        // U+FFFD written and counted by the writer.
        {"replacement", REPLACE, 0xFFFD, 2, 0, FFFD, 1},
        {"no room", REPLACE, 0xFFFD, 1, -1, "", 0},
        {"flag not needed by the writer", 0, 0xFFFD, 2, 0, FFFD, 1},
        {"above U+FFFF becomes U+FFFD", REPLACE, 0x1F600, 2, 0, FFFD, 1},
        {"an exact replacement is not counted", REPLACE, 0x3013, 2, 0, ucs2le(u"\u3013"), 0},

        // Handed to the non-identical policy.
        {"NI discard", REPLACE | ICV_NON_IDENTICAL_DISCARD, 0xFFFD, 0, 0, "", 1},
        {"NI alt", REPLACE | ICV_NON_IDENTICAL_ALT, 0xFFFD, 0, 0, "", 1},
        {"NI hex", REPLACE | ICV_NON_IDENTICAL_REPLACE_HEX, 0xFFFD, 12, 0, NI({0xA1}), 1},
        {"NI hex, no room", REPLACE | ICV_NON_IDENTICAL_REPLACE_HEX, 0xFFFD, 11, -1, "", 0},
        {"NI hex, above U+FFFF", REPLACE | ICV_NON_IDENTICAL_REPLACE_HEX, 0x1F600, 12, 0,
         NI({0xA1}), 1},
        {"NI discard over NI hex",
         REPLACE | ICV_NON_IDENTICAL_DISCARD | ICV_NON_IDENTICAL_REPLACE_HEX, 0xFFFD, 0, 0, "", 1},
        {"NI hex, exact replacement written", REPLACE | ICV_NON_IDENTICAL_REPLACE_HEX, 0x3013, 2, 0,
         ucs2le(u"\u3013"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Handle handle(c.flags);
        handle.cd->replacement_char = c.replacement;
        Positions p(bytes({0x8F, 0xA1}), 2, c.room);
        errno = 0;
        EXPECT_EQ(__replace_invalid(&p.in, &p.out, &p.out_left, handle.cd), c.result);
        if (c.result == -1) {
            EXPECT_EQ(errno, E2BIG);
        }
        EXPECT_EQ(hex(p.written()), hex(c.written));
        EXPECT_EQ(p.in_moved(), 2u);
        EXPECT_EQ(handle.cd->non_identical_count, c.count);
    }
}

}  // namespace
}  // namespace vel::test
