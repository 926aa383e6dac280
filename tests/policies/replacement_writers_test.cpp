// The converter's hooks and replacement writers, called directly: the hex
// group form, its room, and the replacement character with its hand-over to
// the non-identical policy. Expected output is written in the form of the
// current module's target (target_form.h), rooms in its sizes.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "policy_fixtures.h"

namespace vel::test {
namespace {

class ReplacementWriters : public ModuleTest {};

TEST_P(ReplacementWriters, HexGroupForm) {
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
        BegunHandle handle(0);
        Positions p(bytes({0x8F, 0xA1}), 2, group_size());
        EXPECT_EQ(module().replace_hex(c.byte, &p.in, &p.out, &p.out_left, handle.cd, c.mode), 0);
        const std::u32string units(c.group, c.group + 6);
        EXPECT_EQ(hex(p.written()), hex(T(units)));
        EXPECT_EQ(p.out_left, 0u);
        EXPECT_EQ(p.in_moved(), 2u);
        EXPECT_EQ(handle.cd->non_identical_count, 0u);
    }
}

// A group is six characters: committed whole or not at all.
TEST_P(ReplacementWriters, HexGroupNeedsItsWholeSize) {
    for (const size_t room :
         {size_t{0}, size_t{1}, size_t{2}, group_size() - 2, group_size() - 1}) {
        SCOPED_TRACE(room);
        BegunHandle handle(0);
        Positions p(bytes({0xA0}), 1, room);
        EXPECT_EQ(module().replace_hex_utf32(0xA0, &p.in, &p.out, &p.out_left, handle.cd, 0), -1);
        EXPECT_EQ(errno, E2BIG);
        EXPECT_EQ(p.written(), "");
        EXPECT_EQ(p.out_left, room);
        EXPECT_EQ(p.in_moved(), 1u);
    }
    BegunHandle handle(0);
    Positions p(bytes({0xA0}), 1, group_size());
    EXPECT_EQ(module().replace_hex_utf32(0xA0, &p.in, &p.out, &p.out_left, handle.cd, 0), 0);
    EXPECT_EQ(hex(p.written()), hex(IL({0xA0})));
    EXPECT_EQ(p.out_left, 0u);
    EXPECT_EQ(p.in_moved(), 1u);
}

// The replacement character, or, when it would itself be non-identical and a
// non-identical flag is set, whatever that policy does with the byte just
// before the input pointer. The input pointer never moves.
TEST_P(ReplacementWriters, ReplaceInvalid) {
    const std::string FFFD = T(U"\uFFFD");
    const std::string geta = T(U"\u3013");
    // U+1F600 is held as itself where the target holds every character.
    const std::string emoji = above_bmp(U'\U0001F600', FFFD);
    const std::string emoji_hex = above_bmp(U'\U0001F600', NI({0xA1}));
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
        {"replacement", REPLACE, 0xFFFD, FFFD.size(), 0, FFFD, 1},
        {"no room", REPLACE, 0xFFFD, FFFD.size() - 1, -1, "", 0},
        {"flag not needed by the writer", 0, 0xFFFD, FFFD.size(), 0, FFFD, 1},
        {"above U+FFFF becomes U+FFFD where not held", REPLACE, 0x1F600, emoji.size(), 0, emoji,
         non_bmp_count()},
        {"an exact replacement is not counted", REPLACE, 0x3013, geta.size(), 0, geta, 0},

        // Handed to the non-identical policy.
        {"NI discard", REPLACE | ICV_NON_IDENTICAL_DISCARD, 0xFFFD, 0, 0, "", 1},
        {"NI alt", REPLACE | ICV_NON_IDENTICAL_ALT, 0xFFFD, 0, 0, "", 1},
        {"NI hex", REPLACE | ICV_NON_IDENTICAL_REPLACE_HEX, 0xFFFD, group_size(), 0, NI({0xA1}), 1},
        {"NI hex, no room", REPLACE | ICV_NON_IDENTICAL_REPLACE_HEX, 0xFFFD, group_size() - 1, -1,
         "", 0},
        {"NI hex, above U+FFFF where not held", REPLACE | ICV_NON_IDENTICAL_REPLACE_HEX, 0x1F600,
         emoji_hex.size(), 0, emoji_hex, non_bmp_count()},
        {"NI discard over NI hex",
         REPLACE | ICV_NON_IDENTICAL_DISCARD | ICV_NON_IDENTICAL_REPLACE_HEX, 0xFFFD, 0, 0, "", 1},
        {"NI hex, exact replacement written", REPLACE | ICV_NON_IDENTICAL_REPLACE_HEX, 0x3013,
         geta.size(), 0, geta, 0},
    };
    // The hook, and the kit's incomplete-input policy that goes through it.
    using Caller = ssize_t (*)(const unsigned char **, unsigned char **, size_t *, icv_context *);
    for (const Caller caller : {module().replace_invalid, module().invalid}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            BegunHandle handle(c.flags);
            handle.cd->replacement_char = c.replacement;
            Positions p(bytes({0x8F, 0xA1}), 2, c.room);
            errno = 0;
            EXPECT_EQ(caller(&p.in, &p.out, &p.out_left, handle.cd), c.result);
            if (c.result == -1) {
                EXPECT_EQ(errno, E2BIG);
            }
            EXPECT_EQ(hex(p.written()), hex(c.written));
            EXPECT_EQ(p.in_moved(), 2u);
            EXPECT_EQ(handle.cd->non_identical_count, c.count);
        }
    }
}

}  // namespace
VEL_ON_EVERY_DECODER(ReplacementWriters);

}  // namespace vel::test
