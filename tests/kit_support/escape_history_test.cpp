// The escape-sequence history record and the lookback that writes the escape
// sequence standing before a bad byte ahead of the byte's own hex group.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kit_call.h"

namespace vel::test {
namespace {

std::vector<int> held_bytes(const esc_history &history) {
    return std::vector<int>(history.buf, history.buf + sizeof history.buf);
}

TEST(EscapeHistory, FillsOldestFirstThenSlides) {
    esc_history history;
    std::memset(&history, 0x55, sizeof history);
    __clearbuf(&history);
    EXPECT_EQ(history.count, 0);
    EXPECT_EQ(held_bytes(history), std::vector<int>(8, 0));

    for (int i = 1; i <= 8; ++i) {
        __putbuf(&history, 0x10 + i);
        EXPECT_EQ(history.count, i);
    }
    EXPECT_EQ(held_bytes(history),
              (std::vector<int>{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}));

    // Full: the oldest byte drops out; only the low eight bits are kept.
    __putbuf(&history, 0x1A5);
    EXPECT_EQ(history.count, 8);
    EXPECT_EQ(held_bytes(history),
              (std::vector<int>{0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0xA5}));
    __putbuf(&history, 0x00);
    EXPECT_EQ(history.count, 8);
    EXPECT_EQ(held_bytes(history),
              (std::vector<int>{0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0xA5, 0x00}));

    __clearbuf(&history);
    EXPECT_EQ(history.count, 0);
    EXPECT_EQ(held_bytes(history), std::vector<int>(8, 0));
}

struct CompareCase {
    std::vector<int> fed;  // bytes given to __putbuf, oldest first
    std::vector<unsigned char> sequence;
    int expected;  // exact for too few bytes held, else only its sign counts
};

TEST(EscapeHistory, ComparesTheBytesBeforeTheNewest) {
    const std::vector<unsigned char> esc_dollar_b = {0x1B, 0x24, 0x42};
    const std::vector<unsigned char> long_form = {0x1B, 0x26, 0x40, 0x1B, 0x24, 0x28, 0x42};
    const CompareCase cases[] = {
        // Fewer than n + 1 bytes held: count - 1 - n, nothing compared.
        {{}, esc_dollar_b, -4},
        {{}, {}, -1},
        {{0x1B, 0x24, 0x42}, esc_dollar_b, -1},  // no byte after the sequence
        {{0x1B, 0x26, 0x40, 0x1B, 0x24, 0x28, 0x42}, long_form, -1},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, std::vector<unsigned char>(8, 2), -1},
        // The n bytes directly before the newest one; the newest never takes part.
        {{0x1B, 0x24, 0x42, 0xA0}, esc_dollar_b, 0},
        {{0x1B, 0x24, 0x42, 0xA0}, {0x24, 0x42, 0xA0}, -1},
        {{0x41, 0x42, 0x43}, {0x41, 0x42}, 0},
        {{0x41, 0x42, 0x43}, {0x42, 0x43}, -1},
        {{0x41}, {}, 0},
        // Unsigned byte order, as memcmp.
        {{0x80, 0x00}, {0x7F}, 1},
        {{0x7F, 0x00}, {0x80}, -1},
        // A full record, after sliding: all seven bytes before the newest.
        {{0x01, 0x02, 0x1B, 0x26, 0x40, 0x1B, 0x24, 0x28, 0x42, 0xA0}, long_form, 0},
        {{0x01, 0x02, 0x1B, 0x26, 0x40, 0x1B, 0x24, 0x28, 0x42, 0xA0}, {0x24, 0x28, 0x42}, 0},
    };
    for (const CompareCase &c : cases) {
        esc_history history;
        __clearbuf(&history);
        for (const int byte : c.fed)
            __putbuf(&history, byte);
        const int result = __cmpbuf(&history, c.sequence.data(), c.sequence.size());
        SCOPED_TRACE(testing::Message()
                     << c.fed.size() << " bytes fed, sequence of " << c.sequence.size());
        const size_t held = std::min<size_t>(c.fed.size(), 8);
        if (c.sequence.size() + 1 > held) {
            EXPECT_EQ(result, c.expected);
        } else {
            EXPECT_EQ((result > 0) - (result < 0), c.expected);
        }
    }
}

// "IL--1BIL--24..." for the bytes, as the hex form writes them.
std::string groups(bool non_identical, std::initializer_list<int> bytes) {
    std::string text;
    for (const int byte : bytes) {
        char group[8];
        std::snprintf(group, sizeof group, "%s%02X", non_identical ? "NI--" : "IL--", byte);
        text += group;
    }
    return text;
}

struct LookbackCase {
    const char *what;
    std::vector<int> history;  // fed oldest first; the last is the byte written
    int byte;
    int mode;
    std::string escape_groups;  // written through the hook, before the byte's group
    std::string own_group;
};

const LookbackCase kLookbackCases[] = {
    {"empty record", {}, 0xA0, 0, "", "IL--A0"},
    {"ESC $ B before the byte",
     {0x41, 0x1B, 0x24, 0x42, 0xA0},
     0xA0,
     0,
     groups(false, {0x1B, 0x24, 0x42}),
     "IL--A0"},
    {"prefix from HEX_NI",
     {0x41, 0x1B, 0x24, 0x42, 0xA0},
     0xA0,
     HEX_NI,
     groups(true, {0x1B, 0x24, 0x42}),
     "NI--A0"},
    {"prefix from another mode bit",
     {0x1B, 0x24, 0x42, 0xA0},
     0xA0,
     0x02,
     groups(true, {0x1B, 0x24, 0x42}),
     "NI--A0"},
    {"HEX_NO_LOOKBACK", {0x1B, 0x24, 0x42, 0xA0}, 0xA0, HEX_NO_LOOKBACK, "", "IL--A0"},
    {"HEX_NI with HEX_NO_LOOKBACK",
     {0x1B, 0x24, 0x42, 0xA0},
     0xA0,
     HEX_NI | HEX_NO_LOOKBACK,
     "",
     "NI--A0"},
    {"sequence not directly before the newest byte",
     {0x1B, 0x24, 0x42, 0xA0, 0xA1},
     0xA1,
     0,
     "",
     "IL--A1"},
    {"ESC $ B with no byte after it", {0x1B, 0x24, 0x42}, 0x42, 0, "", "IL--42"},
    {"unknown final byte", {0x1B, 0x24, 0x28, 0x43, 0xA0}, 0xA0, 0, "", "IL--A0"},
    // Every sequence of the table, then a byte.
    {"ESC ( B", {0x1B, 0x28, 0x42, 0xA0}, 0xA0, 0, groups(false, {0x1B, 0x28, 0x42}), "IL--A0"},
    {"ESC ( I", {0x1B, 0x28, 0x49, 0xA0}, 0xA0, 0, groups(false, {0x1B, 0x28, 0x49}), "IL--A0"},
    {"ESC ( J", {0x1B, 0x28, 0x4A, 0xA0}, 0xA0, 0, groups(false, {0x1B, 0x28, 0x4A}), "IL--A0"},
    {"ESC $ @", {0x1B, 0x24, 0x40, 0xA0}, 0xA0, 0, groups(false, {0x1B, 0x24, 0x40}), "IL--A0"},
    {"ESC & @ ESC $ B, not only its ESC $ B",
     {0x1B, 0x26, 0x40, 0x1B, 0x24, 0x42, 0xA0},
     0xA0,
     0,
     groups(false, {0x1B, 0x26, 0x40, 0x1B, 0x24, 0x42}),
     "IL--A0"},
    {"ESC & @ ESC $ ( B, in a full record",
     {0x1B, 0x26, 0x40, 0x1B, 0x24, 0x28, 0x42, 0xA0},
     0xA0,
     HEX_NI,
     groups(true, {0x1B, 0x26, 0x40, 0x1B, 0x24, 0x28, 0x42}),
     "NI--A0"},
    {"ESC & @ ESC $ ( B, after sliding",
     {0x41, 0x1B, 0x26, 0x40, 0x1B, 0x24, 0x28, 0x42, 0xA0},
     0xA0,
     0,
     groups(false, {0x1B, 0x26, 0x40, 0x1B, 0x24, 0x28, 0x42}),
     "IL--A0"},
    {"ESC $ ( B",
     {0x1B, 0x24, 0x28, 0x42, 0xA0},
     0xA0,
     0,
     groups(false, {0x1B, 0x24, 0x28, 0x42}),
     "IL--A0"},
    {"ESC $ ( D",
     {0x1B, 0x24, 0x28, 0x44, 0xA0},
     0xA0,
     0,
     groups(false, {0x1B, 0x24, 0x28, 0x44}),
     "IL--A0"},
    {"ESC $ ( O",
     {0x1B, 0x24, 0x28, 0x4F, 0xA0},
     0xA0,
     0,
     groups(false, {0x1B, 0x24, 0x28, 0x4F}),
     "IL--A0"},
    {"ESC $ ( P",
     {0x1B, 0x24, 0x28, 0x50, 0xA0},
     0xA0,
     0,
     groups(false, {0x1B, 0x24, 0x28, 0x50}),
     "IL--A0"},
    {"ESC $ ( Q",
     {0x1B, 0x24, 0x28, 0x51, 0xA0},
     0xA0,
     0,
     groups(false, {0x1B, 0x24, 0x28, 0x51}),
     "IL--A0"},
};

TEST(Lookback, ThroughTheUcs2HexWriter) {
    for (const LookbackCase &c : kLookbackCases) {
        SCOPED_TRACE(c.what);
        KitHandle handle;
        handle.feed_history(c.history);
        const std::string expected = widen(c.escape_groups + c.own_group);
        const WriterCall call = call_writer(expected.size(), [&](auto in, auto out, auto left) {
            return __replace_hex_utf32(c.byte, in, out, left, handle.cd, c.mode);
        });
        EXPECT_EQ(call.result, 0);
        EXPECT_EQ(call.committed, expected);
        EXPECT_EQ(call.left, 0u);
        EXPECT_TRUE(call.input_untouched);
    }
}

// In this module the __replace_hex hook is the UCS-2 one, so the escape groups
// that the lookback writes come out in UCS-2, twelve bytes each; the ASCII
// writer's own group follows in six bytes.
TEST(Lookback, ThroughTheAsciiHexWriter) {
    for (const LookbackCase &c : kLookbackCases) {
        SCOPED_TRACE(c.what);
        KitHandle handle;
        handle.feed_history(c.history);
        const std::string expected = widen(c.escape_groups) + c.own_group;
        const WriterCall call = call_writer(expected.size(), [&](auto in, auto out, auto left) {
            return __replace_hex_ascii(c.byte, in, out, left, handle.cd, c.mode);
        });
        EXPECT_EQ(call.result, 0);
        EXPECT_EQ(call.committed, expected);
        EXPECT_EQ(call.left, 0u);
        EXPECT_TRUE(call.input_untouched);
    }
}

// The escape groups and the byte's group reach the hex writer's caller
// together or not at all, whichever of them runs out of room.
TEST(Lookback, HexWritersCommitAllOrNothing) {
    using HexWriter =
        ssize_t (*)(int, const unsigned char **, unsigned char **, size_t *, icv_context *, int);
    struct Writer {
        const char *name;
        HexWriter write;
        size_t needed;  // three escape groups and the byte's group
    };
    const Writer writers[] = {{"UCS-2", __replace_hex_utf32, 4 * 12},
                              {"ASCII", __replace_hex_ascii, 3 * 12 + 6}};
    for (const Writer &writer : writers) {
        for (size_t room = 0; room <= writer.needed; ++room) {
            SCOPED_TRACE(testing::Message() << writer.name << " writer, room " << room);
            KitHandle handle;
            handle.feed_history({0x41, 0x1B, 0x24, 0x42, 0xA0});
            const WriterCall call = call_writer(room, [&](auto in, auto out, auto left) {
                return writer.write(0xA0, in, out, left, handle.cd, HEX_NI);
            });
            EXPECT_TRUE(call.positions_agree);
            EXPECT_EQ(handle.cd->non_identical_count, 0u);
            if (room < writer.needed) {
                EXPECT_EQ(call.result, -1);
                EXPECT_EQ(call.error, E2BIG);
                EXPECT_EQ(call.left, room);
            } else {
                EXPECT_EQ(call.result, 0);
                EXPECT_EQ(call.left, 0u);
            }
        }
    }
}

// Called directly, the lookback writes through the hook into the variables it
// is given; each group the hook has written stays written when a later one
// fails. The hex writers hand it working copies for that reason.
TEST(Lookback, WritesEachGroupThroughTheHook) {
    KitHandle handle;
    handle.feed_history({0x1B, 0x24, 0x42});  // nothing after the sequence: no match
    WriterCall call = call_writer(48, [&](auto in, auto out, auto left) {
        return __next_of_esc_seq(in, out, left, handle.cd, 0);
    });
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.committed, "");
    EXPECT_EQ(call.stored, std::string(48, static_cast<char>(kUntouched)));

    handle.feed_history({0x1B, 0x24, 0x42, 0xA0});
    call = call_writer(36, [&](auto in, auto out, auto left) {
        return __next_of_esc_seq(in, out, left, handle.cd, HEX_NI);
    });
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.committed, widen(groups(true, {0x1B, 0x24, 0x42})));

    call = call_writer(30, [&](auto in, auto out, auto left) {
        return __next_of_esc_seq(in, out, left, handle.cd, 0);
    });
    EXPECT_EQ(call.result, -1);
    EXPECT_EQ(call.error, E2BIG);
    EXPECT_EQ(call.committed, widen(groups(false, {0x1B, 0x24})));
}

TEST(Lookback, NotDoneByTheIso2022JpHexWriter) {
    KitHandle handle;
    handle.feed_history({0x1B, 0x24, 0x42, 0xA0});
    const WriterCall call = call_writer(6, [&](auto in, auto out, auto left) {
        return __replace_hex_iso2022jp(0xA0, in, out, left, handle.cd, 0);
    });
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.committed, "IL--A0");
}

// Without a history the ASCII hex writer writes the UCS-2 writer's text one
// byte per character.
TEST(HexForm, AsciiWriterIsTheNarrowedUcs2Writer) {
    KitHandle handle;
    for (const int mode : {0, HEX_NI}) {
        for (int byte = 0; byte < 256; ++byte) {
            const auto write = [&](auto writer, size_t room) {
                return call_writer(room,
                                   [&](auto in, auto out, auto left) {
                                       return writer(byte, in, out, left, handle.cd, mode);
                                   })
                    .committed;
            };
            ASSERT_EQ(widen(write(__replace_hex_ascii, 6)), write(__replace_hex_utf32, 12))
                << "byte " << byte << ", mode " << mode;
        }
    }
}

}  // namespace
}  // namespace vel::test
