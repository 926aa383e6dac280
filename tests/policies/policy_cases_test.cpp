// The three error policies as the decoder applies them: what is written, how
// much input is consumed, the non-identical count and errno, and where the
// caller's variables stand when a call fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "model_harness.h"
#include "policy_fixtures.h"

namespace vel::test {
namespace {

// Expected output is written as code points and hex groups, in the form of
// the current module's target (target_form.h); rooms are given in the sizes
// of that form, so a row means the same in every target.
std::string U(std::u32string_view code_points) {
    return T(code_points);
}
std::string fffd() {
    return T(U"\uFFFD");
}

// The NI-- groups of every byte of `input`.
std::string NI_of(std::string_view input) {
    std::string groups;
    for (const char c : input)
        groups += NI({static_cast<unsigned char>(c)});
    return groups;
}

// Every row is also converted in pieces and through tight rooms, which must
// give what one call with ample room gives.
using Case = ConversionCase;

void check(const Case &c) {
    SCOPED_TRACE(testing::Message() << c.what << " [flags 0x" << std::hex << c.flags << std::dec
                                    << ", input " << hex(c.input) << ", room " << c.room << "]");
    const Outcome o = convert_case(c.flags, c.input, c.room);
    // The reference model of the same target must read the row alike.
    expect_case(c, model_convert_once(c.flags, c.input, c.room), o);
}

class PolicyCases : public ModuleTest {};

TEST_P(PolicyCases, IllegalInput) {
    const std::vector<Case> cases = {
        // No policy: the call fails at the first byte of the sequence.
        {"A0", 0, bytes({0xA0}), "", 0, 0, EILSEQ},
        {"FF after text", 0, "A" + bytes({0xFF}), U(U"A"), 1, 0, EILSEQ},
        {"plane-1 lead, ASCII trail", 0, bytes({0xA1, 0x41}), "", 0, 0, EILSEQ},
        {"plane-2 bad cell", 0, bytes({0x8F, 0xA1, 0x41}), "", 0, 0, EILSEQ},
        {"katakana trail above DF", 0, bytes({0x8E, 0xE0}), "", 0, 0, EILSEQ},
        {"bad row at the end is illegal, not incomplete", 0, bytes({0x8F, 0x41}), "", 0, 0, EILSEQ},

        // Discard: the first byte is skipped, the rest decoded again.
        {"discard A0", IL_DISCARD, bytes({0xA0}), "", 1, 0, 0},
        {"discard A1, keep 41", IL_DISCARD, bytes({0xA1, 0x41}), U(U"A"), 2, 0, 0},
        {"discard 8F, then A1", IL_DISCARD, bytes({0x8F, 0xA1, 0x41}), U(U"A"), 3, 0, 0},
        {"8E discarded, E0 left incomplete", IL_DISCARD, bytes({0x8E, 0xE0}), "", 1, 0, EINVAL},

        // Hex: one IL-- group for the first byte only.
        {"hex A0", IL_HEX, bytes({0xA0}), IL({0xA0}), 1, 0, 0},
        {"hex FF", IL_HEX, bytes({0xFF}), IL({0xFF}), 1, 0, 0},
        {"hex A1, 41 read again", IL_HEX, bytes({0xA1, 0x41}), IL({0xA1}) + U(U"A"), 2, 0, 0},
        {"n = 3 consumes only 8F", IL_HEX, bytes({0x8F, 0xA1, 0x41}), IL({0x8F, 0xA1}) + U(U"A"), 3,
         0, 0},
        {"bad row", IL_HEX, bytes({0x8F, 0x41}), IL({0x8F}) + U(U"A"), 2, 0, 0},
        {"8E replaced, E0 left incomplete", IL_HEX, bytes({0x8E, 0xE0}), IL({0x8E}), 1, 0, EINVAL},
        {"katakana after the group", IL_HEX, bytes({0xA0, 0x8E, 0xB1}), IL({0xA0}) + U(U"\uFF71"),
         3, 0, 0},

        // Replacement character, counted by the writer.
        {"replace A0", REPLACE, bytes({0xA0}), fffd(), 1, 1, 0},
        {"replace A1", REPLACE, bytes({0xA1, 0x41}), fffd() + U(U"A"), 2, 1, 0},
        {"replace 8F, then A1", REPLACE, bytes({0x8F, 0xA1, 0x41}), fffd() + fffd() + U(U"A"), 3, 2,
         0},

        // Precedence: discard over hex over the replacement character.
        {"discard over hex", IL_DISCARD | IL_HEX, bytes({0xA1, 0x41}), U(U"A"), 2, 0, 0},
        {"discard over replace", IL_DISCARD | REPLACE, bytes({0xA1, 0x41}), U(U"A"), 2, 0, 0},
        {"hex over replace", IL_HEX | REPLACE, bytes({0xA1, 0x41}), IL({0xA1}) + U(U"A"), 2, 0, 0},
        {"all three", IL_DISCARD | IL_HEX | REPLACE, bytes({0xA1, 0x41}), U(U"A"), 2, 0, 0},
        {"hex over replace with NI hex", IL_HEX | REPLACE | NI_HEX, bytes({0xA1, 0x41}),
         IL({0xA1}) + U(U"A"), 2, 0, 0},

        // The replacement goes to the non-identical policy, which names the
        // byte replaced: the first of the sequence (the rest is read again).
        {"NI hex of the lead byte", REPLACE | NI_HEX, bytes({0xA1, 0x41}), NI({0xA1}) + U(U"A"), 2,
         1, 0},
        {"NI hex of a one-byte sequence", REPLACE | NI_HEX, bytes({0xA0}), NI({0xA0}), 1, 1, 0},
        {"NI hex, n = 3 then n = 2", REPLACE | NI_HEX, bytes({0x8F, 0xA1, 0x41}),
         NI({0x8F, 0xA1}) + U(U"A"), 3, 2, 0},
        {"NI hex of a bad row", REPLACE | NI_HEX, bytes({0x8F, 0x41}), NI({0x8F}) + U(U"A"), 2, 1,
         0},
        {"NI discard", REPLACE | NI_DISCARD, bytes({0xA1, 0x41}), U(U"A"), 2, 1, 0},
        {"NI alt", REPLACE | NI_ALT, bytes({0xA1, 0x41}), U(U"A"), 2, 1, 0},
        {"NI discard over NI hex", REPLACE | NI_DISCARD | NI_HEX, bytes({0xA1, 0x41}), U(U"A"), 2,
         1, 0},

        // Room: nothing of the sequence is consumed until its replacement fits.
        {"group needs its whole size", IL_HEX, bytes({0xA1, 0x41}), "", 0, 0, E2BIG,
         group_size() - 1},
        {"group fits, 41 does not", IL_HEX, bytes({0xA1, 0x41}), IL({0xA1}), 1, 0, E2BIG,
         group_size()},
        {"text before stays committed", IL_HEX, bytes({0x41, 0xA0}), U(U"A"), 1, 0, E2BIG,
         U(U"A").size() + group_size() - 1},
        {"replacement needs its whole size", REPLACE, bytes({0xA0}), "", 0, 0, E2BIG,
         fffd().size() - 1},
        {"NI group does not fit, not counted", REPLACE | NI_HEX, bytes({0xA0}), "", 0, 0, E2BIG,
         group_size() - 1},
        {"discard needs no room", IL_DISCARD, bytes({0xA0}), "", 1, 0, 0, 0},
    };
    for (const Case &c : cases)
        check(c);
}

TEST_P(PolicyCases, IncompleteInput) {
    const std::vector<Case> cases = {
        // No replacement: the call fails at the first byte of the character.
        {"plane-1 lead", 0, bytes({0xA1}), "", 0, 0, EINVAL},
        {"katakana lead", 0, bytes({0x8E}), "", 0, 0, EINVAL},
        {"plane-2 lead", 0, bytes({0x8F}), "", 0, 0, EINVAL},
        {"plane-2 lead and row", 0, bytes({0x8F, 0xA1}), "", 0, 0, EINVAL},
        {"text before stays committed", 0, bytes({0x41, 0xA1}), U(U"A"), 1, 0, EINVAL},
        {"illegal-input policies do not apply", IL_DISCARD | IL_HEX, bytes({0xA1}), "", 0, 0,
         EINVAL},
        {"non-identical policies do not apply", NI_DISCARD | NI_HEX | NI_ALT, bytes({0x8F, 0xA1}),
         "", 0, 0, EINVAL},

        // Replacement: the partial character is consumed and replaced once.
        {"replace A1", REPLACE, bytes({0xA1}), fffd(), 1, 1, 0},
        {"replace 8E", REPLACE, bytes({0x8E}), fffd(), 1, 1, 0},
        {"replace 8F A1", REPLACE, bytes({0x8F, 0xA1}), fffd(), 2, 1, 0},
        {"after text", REPLACE, bytes({0x41, 0x8F}), U(U"A") + fffd(), 2, 1, 0},

        // Handed to the non-identical policy: every byte taken is shown,
        // and the character counts once.
        {"NI hex of 8F A1", REPLACE | NI_HEX, bytes({0x8F, 0xA1}), NI({0x8F, 0xA1}), 2, 1, 0},
        {"NI hex of 8F A1 needs both groups", REPLACE | NI_HEX, bytes({0x8F, 0xA1}), "", 0, 0,
         E2BIG, 2 * group_size() - 1},
        {"NI hex of 8F", REPLACE | NI_HEX, bytes({0x8F}), NI({0x8F}), 1, 1, 0},
        {"NI discard", REPLACE | NI_DISCARD, bytes({0x8F, 0xA1}), "", 2, 1, 0},
        {"NI alt", REPLACE | NI_ALT, bytes({0xA1}), "", 1, 1, 0},

        // Room.
        {"replacement needs its whole size", REPLACE, bytes({0xA1}), "", 0, 0, E2BIG,
         fffd().size() - 1},
        {"replacement fits exactly", REPLACE, bytes({0xA1}), fffd(), 1, 1, 0, fffd().size()},
        {"NI group needs its whole size", REPLACE | NI_HEX, bytes({0x8F, 0xA1}), "", 0, 0, E2BIG,
         group_size() - 1},
        {"NI groups fit exactly", REPLACE | NI_HEX, bytes({0x8F, 0xA1}), NI({0x8F, 0xA1}), 2, 1, 0,
         2 * group_size()},
    };
    for (const Case &c : cases)
        check(c);
}

TEST_P(PolicyCases, NonIdentical) {
    // A character above U+FFFF is non-identical only where the target cannot
    // hold it (UCS-2LE); elsewhere it is written as itself and not counted.
    const std::string plane2_char = above_bmp(U'\U00020089', fffd());
    const std::string plane1_char = above_bmp(U'\U00020B9F', fffd());
    const std::vector<Case> cases = {
        // No policy: U+fffd(), counted, no error.
        {"above U+FFFF, plane 2", 0, bytes({0x8F, 0xA1, 0xA1}), plane2_char, 3, non_bmp_count(), 0},
        {"above U+FFFF, plane 1", 0, bytes({0xCF, 0xD4}), plane1_char, 2, non_bmp_count(), 0},
        {"unassigned, plane 1", 0, bytes({0xAD, 0xF0}), fffd(), 2, 1, 0},
        {"unassigned, plane 2", 0, bytes({0x8F, 0xFE, 0xF7}), fffd(), 3, 1, 0},

        // Discard: dropped and counted.
        {"discard", NI_DISCARD, bytes({0x8F, 0xA1, 0xA1}), above_bmp(U'\U00020089', ""), 3,
         non_bmp_count(), 0},
        {"discard between text", NI_DISCARD, "A" + bytes({0xAD, 0xF0}) + "B", U(U"AB"), 4, 1, 0},
        {"discard needs no room", NI_DISCARD, unheld3(), "", 3, 1, 0, 0},

        // Hex: one NI-- group per source byte, in order.
        {"hex, three bytes", NI_HEX, bytes({0x8F, 0xA1, 0xA1}),
         above_bmp(U'\U00020089', NI({0x8F, 0xA1, 0xA1})), 3, non_bmp_count(), 0},
        {"hex, two bytes", NI_HEX, bytes({0xCF, 0xD4}), above_bmp(U'\U00020B9F', NI({0xCF, 0xD4})),
         2, non_bmp_count(), 0},
        {"hex, unassigned", NI_HEX, bytes({0x8F, 0xFE, 0xF7}), NI({0x8F, 0xFE, 0xF7}), 3, 1, 0},
        {"two characters", NI_HEX, bytes({0xAD, 0xF0, 0xCF, 0xD4}),
         NI({0xAD, 0xF0}) + above_bmp(U'\U00020B9F', NI({0xCF, 0xD4})), 4, 1 + non_bmp_count(), 0},
        {"two unheld characters", NI_HEX, bytes({0xAD, 0xF0}) + unheld2(),
         NI({0xAD, 0xF0}) + NI_of(unheld2()), 4, 2, 0},

        // Alt alone: dropped and counted; with hex, hex.
        {"alt", NI_ALT, bytes({0x8F, 0xA1, 0xA1}), above_bmp(U'\U00020089', ""), 3, non_bmp_count(),
         0},
        {"alt, unheld", NI_ALT, unheld3(), "", 3, 1, 0},
        {"alt with hex", NI_ALT | NI_HEX, bytes({0xCF, 0xD4}),
         above_bmp(U'\U00020B9F', NI({0xCF, 0xD4})), 2, non_bmp_count(), 0},
        {"alt with hex, unheld", NI_ALT | NI_HEX, unheld2(), NI_of(unheld2()), 2, 1, 0},
        {"discard over hex", NI_DISCARD | NI_HEX, bytes({0x8F, 0xA1, 0xA1}),
         above_bmp(U'\U00020089', ""), 3, non_bmp_count(), 0},
        {"discard over hex, unheld", NI_DISCARD | NI_HEX, unheld3(), "", 3, 1, 0},

        // Characters with an exact counterpart never reach the policy.
        {"kana, pair, katakana, C1, ASCII", NI_DISCARD | NI_HEX | NI_ALT,
         bytes({0xA4, 0xA2, 0xA4, 0xF7, 0x8E, 0xB1, 0x85, 0x41}),
         U(U"\u3042\u304B\u309A\uFF71\u0085A"), 8, 0, 0},

        // Beside the illegal-input policies.
        {"IL and NI groups", IL_HEX | NI_HEX, bytes({0xA0, 0x8F, 0xA1, 0xA1}),
         IL({0xA0}) + above_bmp(U'\U00020089', NI({0x8F, 0xA1, 0xA1})), 4, non_bmp_count(), 0},
        {"IL and NI groups, unheld", IL_HEX | NI_HEX, bytes({0xA0}) + unheld3(),
         IL({0xA0}) + NI_of(unheld3()), 4, 1, 0},

        // Room: the groups of a character are committed whole, and the
        // character is counted only with them.
        {"one byte short of three groups", NI_HEX, unheld3(), "", 0, 0, E2BIG,
         3 * group_size() - 1},
        {"three groups, exactly", NI_HEX, unheld3(), NI_of(unheld3()), 3, 1, 0, 3 * group_size()},
        {"text before stays committed", NI_HEX, "A" + unheld2(), U(U"A"), 1, 0, E2BIG,
         U(U"A").size() + 2 * group_size() - 1},
        {"the character does not fit in 1 byte", 0, bytes({0x8F, 0xA1, 0xA1}), "", 0, 0, E2BIG, 1},
        {"one byte short of the character", 0, bytes({0x8F, 0xA1, 0xA1}), "", 0, 0, E2BIG,
         plane2_char.size() - 1},
    };
    for (const Case &c : cases)
        check(c);
}

// errno may hold EILSEQ after a successful call in which a policy handled an
// illegal sequence; callers look at errno only on failure.
TEST_P(PolicyCases, ErrnoIsEilseqAfterHandledIllegalInput) {
    for (const int flags : {IL_DISCARD, IL_HEX, REPLACE}) {
        SCOPED_TRACE(flags);
        Handle handle(flags);
        const std::string input = bytes({0x41, 0xA0, 0x42});
        const char *in = input.data();
        size_t in_left = input.size();
        char out[64];
        char *out_ptr = out;
        size_t out_left = sizeof out;
        errno = 0;
        EXPECT_NE(module().iconv(handle.cd, &in, &in_left, &out_ptr, &out_left), kFailed);
        EXPECT_EQ(in_left, 0u);
        EXPECT_EQ(errno, EILSEQ);
    }
}

// __icv_illegal called directly: it consumes exactly the first byte of the
// sequence on success and changes nothing when its replacement fails.
TEST_P(PolicyCases, IllegalPolicyMovesInputBackToSecondByte) {
    const std::string input = bytes({0x8F, 0xA1, 0x41, 0x42});
    for (const int n : {1, 2, 3}) {
        for (const size_t room : {group_size() - 1, group_size()}) {
            SCOPED_TRACE(testing::Message() << "n " << n << ", room " << room);
            BegunHandle handle(IL_HEX);
            Positions p(input, n, room);
            p.in_left = input.size() - n;
            const ssize_t r =
                module().illegal(&p.in, &p.in_left, &p.out, &p.out_left, handle.cd, n);
            if (room < group_size()) {
                EXPECT_EQ(r, -1);
                EXPECT_EQ(errno, E2BIG);
                EXPECT_EQ(p.in_moved(), static_cast<size_t>(n));
                EXPECT_EQ(p.in_left, input.size() - n);
                EXPECT_EQ(p.written(), "");
            } else {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(p.in_moved(), 1u);
                EXPECT_EQ(p.in_left, input.size() - 1);
                EXPECT_EQ(hex(p.written()), hex(IL({0x8F})));
            }
            EXPECT_EQ(handle.cd->non_identical_count, 0u);
        }
    }
}

// A call that fails for want of room leaves the count as it was, so that the
// repeat with more room counts the conversion once.
TEST_P(PolicyCases, FailingCallLeavesCountUnchanged) {
    const std::string character = unheld3();
    const size_t groups = 3 * group_size();

    // The non-identical policy on its own.
    {
        BegunHandle handle(NI_HEX);
        Positions small(character, 3, groups - 1);
        EXPECT_EQ(module().non_identical(&small.in, &small.out, &small.out_left, handle.cd, 3), -1);
        EXPECT_EQ(errno, E2BIG);
        EXPECT_EQ(small.written(), "");
        EXPECT_EQ(small.in_moved(), 3u);
        EXPECT_EQ(handle.cd->non_identical_count, 0u);

        Positions enough(character, 3, groups);
        EXPECT_EQ(module().non_identical(&enough.in, &enough.out, &enough.out_left, handle.cd, 3),
                  0);
        EXPECT_EQ(hex(enough.written()), hex(NI_of(character)));
        EXPECT_EQ(enough.in_moved(), 3u);
        EXPECT_EQ(handle.cd->non_identical_count, 1u);
    }

    // The replacement writer, on both of its roads.
    struct Road {
        int flags;
        size_t too_small;
        std::string written;
    };
    for (const Road &road : {Road{REPLACE, fffd().size() - 1, fffd()},
                             Road{REPLACE | NI_HEX, group_size() - 1, NI({0xA1})}}) {
        SCOPED_TRACE(road.flags);
        BegunHandle handle(road.flags);
        Positions small(bytes({0xA1}), 1, road.too_small);
        EXPECT_EQ(module().replace_invalid_utf32(&small.in, &small.out, &small.out_left, handle.cd),
                  -1);
        EXPECT_EQ(errno, E2BIG);
        EXPECT_EQ(small.written(), "");
        EXPECT_EQ(handle.cd->non_identical_count, 0u);

        Positions enough(bytes({0xA1}), 1, road.too_small + 1);
        EXPECT_EQ(
            module().replace_invalid_utf32(&enough.in, &enough.out, &enough.out_left, handle.cd),
            0);
        EXPECT_EQ(hex(enough.written()), hex(road.written));
        EXPECT_EQ(handle.cd->non_identical_count, 1u);
    }

    // The decoder, repeated on the same handle as a host does after E2BIG.
    {
        BegunHandle handle(NI_HEX);
        const char *in = character.data();
        size_t in_left = character.size();
        char out[3 * 24];  // three groups in the widest form
        char *out_ptr = out;
        size_t out_left = groups - 1;
        EXPECT_EQ(module().iconv(handle.cd, &in, &in_left, &out_ptr, &out_left), kFailed);
        EXPECT_EQ(errno, E2BIG);
        EXPECT_EQ(in, character.data());
        EXPECT_EQ(in_left, 3u);
        EXPECT_EQ(out_ptr, out);
        EXPECT_EQ(out_left, groups - 1);
        EXPECT_EQ(handle.cd->non_identical_count, 0u);

        out_left = groups;
        EXPECT_EQ(module().iconv(handle.cd, &in, &in_left, &out_ptr, &out_left), 1u);
        EXPECT_EQ(in_left, 0u);
        EXPECT_EQ(out_left, 0u);
        EXPECT_EQ(hex(std::string(out, groups)), hex(NI_of(character)));
        EXPECT_EQ(handle.cd->non_identical_count, 1u);
    }
}

}  // namespace
VEL_ON_EVERY_DECODER_AND_PATH(PolicyCases);

}  // namespace vel::test
