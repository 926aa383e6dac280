// The UCS-2 writer, the reset of the UCS-2 side of a handle, and opening and
// closing handles.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "EUC-JIS-2004_TO_UCS-2LE.h"
#include "conversion_harness.h"
#include "exact_call.h"
#include "utf16_writer.h"

namespace {

using vel::test::bytes;
using vel::test::hex;

constexpr uint64_t kEarlierCount = 5;  // non-zero, so an increment is not a reset

// An empty `stored` selects the failure checks, so a row cannot describe a successful write of
// zero bytes. Such a row must also keep `counted` at 0, because a failed write leaves the count
// alone.
struct WriterCase {
    const char *what;
    uint32_t code_point;
    int32_t bom_written;
    int32_t little_endian;
    size_t room;
    std::string stored;  // empty: the write fails with E2BIG
    uint64_t counted;    // added to non_identical_count
};

TEST(WriteUnicode, StoresOneUnitOrFailsWithoutCommitting) {
    const WriterCase cases[] = {
        // No mark on a new handle; low byte first.
        {"ascii, exact room", 0x41, 1, 1, 2, bytes({0x41, 0x00}), 0},
        {"hiragana, ample room", 0x3042, 1, 1, 9, bytes({0x42, 0x30}), 0},
        {"ascii, 1 byte", 0x41, 1, 1, 1, "", 0},
        {"ascii, no room", 0x41, 1, 1, 0, "", 0},
        // Above U+FFFF becomes U+FFFD; every U+FFFD stored is counted.
        {"U+10000", 0x10000, 1, 1, 2, bytes({0xFD, 0xFF}), 1},
        {"U+2A6B2", 0x2A6B2, 1, 1, 2, bytes({0xFD, 0xFF}), 1},
        {"beyond Unicode", 0xFFFFFFFF, 1, 1, 2, bytes({0xFD, 0xFF}), 1},
        {"U+FFFD", 0xFFFD, 1, 1, 2, bytes({0xFD, 0xFF}), 1},
        {"U+10000, 1 byte", 0x10000, 1, 1, 1, "", 0},
        {"U+FFFD, no room", 0xFFFD, 1, 1, 0, "", 0},
        // Everything else up to U+FFFF goes through as it comes.
        {"U+FFFF", 0xFFFF, 1, 1, 2, bytes({0xFF, 0xFF}), 0},
        {"U+FFFE", 0xFFFE, 1, 1, 2, bytes({0xFE, 0xFF}), 0},
        {"high surrogate", 0xD800, 1, 1, 2, bytes({0x00, 0xD8}), 0},
        {"low surrogate", 0xDFFF, 1, 1, 2, bytes({0xFF, 0xDF}), 0},
        {"U+0000", 0x0000, 1, 1, 2, bytes({0x00, 0x00}), 0},
        // A mark is due: it goes first, and both must fit.
        {"mark, LE", 0x3042, 0, 1, 4, bytes({0xFF, 0xFE, 0x42, 0x30}), 0},
        {"mark, LE, 3 bytes", 0x3042, 0, 1, 3, "", 0},
        {"mark, LE, 1 byte", 0x3042, 0, 1, 1, "", 0},
        {"mark, BE", 0x3042, 0, 0, 4, bytes({0xFE, 0xFF, 0x30, 0x42}), 0},
        {"mark, U+10000", 0x10000, 0, 1, 4, bytes({0xFF, 0xFE, 0xFD, 0xFF}), 1},
        {"mark, U+10000, 3 bytes", 0x10000, 0, 1, 3, "", 0},
        // Only exactly 1 means little-endian.
        {"BE, no mark", 0x3042, 1, 0, 2, bytes({0x30, 0x42}), 0},
        {"little_endian 2", 0x3042, 1, 2, 2, bytes({0x30, 0x42}), 0},
        {"little_endian -1, mark", 0x3042, 0, -1, 4, bytes({0xFE, 0xFF, 0x30, 0x42}), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new zeroed handle for each row keeps one row's mark flag and count from reaching the
        // next.
        icv_context cd{};
        cd.bom_written = c.bom_written;
        cd.little_endian = c.little_endian;
        cd.non_identical_count = kEarlierCount;
        // The buffer offers exactly the row's room, so a unit stored with too little space left
        // runs into the guard that is checked at the end of the loop body.
        vel::test::GuardedOutput buffer(c.room);
        unsigned char *out = buffer.bytes();
        size_t left = c.room;

        // Cleared first, so that the E2BIG expected below can only come from this call and not
        // from an earlier row.
        errno = 0;
        const ssize_t result = write_unicode(c.code_point, &out, &left, &cd);

        // A failed write commits nothing. With a mark due and 3 bytes of room, 2 + 2 bytes are
        // needed, so the mark must not be recorded as written either; otherwise a retry with more
        // room would leave it out.
        if (c.stored.empty()) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(errno, E2BIG);
            EXPECT_EQ(out, buffer.bytes());
            EXPECT_EQ(left, c.room);
            EXPECT_EQ(cd.bom_written, c.bom_written);
        } else {
            const std::string stored = buffer.first(c.stored.size());
            EXPECT_EQ(result, static_cast<ssize_t>(c.stored.size()));
            EXPECT_EQ(hex(stored), hex(c.stored));
            EXPECT_EQ(out, buffer.bytes() + c.stored.size());
            EXPECT_EQ(left, c.room - c.stored.size());
            // The flag is 1 after any success: either it was set before, or the mark has just been
            // stored.
            EXPECT_EQ(cd.bom_written, 1);
        }
        // Checked for both outcomes: 5 + 1 = 6 after U+10000 with 2 bytes of room, still 5 when
        // the same character finds only 1 byte.
        EXPECT_EQ(cd.non_identical_count, kEarlierCount + c.counted);
        EXPECT_EQ(cd.little_endian, c.little_endian);
        buffer.expect_guard_intact();
    }
}

// The mark is written once: the next unit follows without one.
TEST(WriteUnicode, MarkOnlyBeforeTheFirstUnit) {
    // `bom_written` stays 0 from the value-initialisation, which makes a mark due at the first
    // call.
    icv_context cd{};
    cd.little_endian = 1;
    unsigned char buffer[6] = {};
    unsigned char *out = buffer;
    size_t left = sizeof buffer;
    // The first call stores 2 + 2 bytes and the second 2 more, which fills the 6 bytes exactly.
    // Both calls share `out` and `left`, so the second continues where the first stopped.
    ASSERT_EQ(write_unicode(0x3042, &out, &left, &cd), 4);
    ASSERT_EQ(write_unicode(0x41, &out, &left, &cd), 2);
    // The length is given explicitly because the text holds zero bytes, at which a plain C string
    // would end.
    EXPECT_EQ(hex({reinterpret_cast<const char *>(buffer), sizeof buffer}), "FF FE 42 30 41 00");
    EXPECT_EQ(left, 0u);
}

struct Opened {
    const char *what;
    icv_context *cd;
    int32_t flags;
};

// Only `flags` depends on how the handle was opened, so the caller passes it. `bom_written` is 1
// on a new handle, meaning that no mark is due.
void expect_fresh(const icv_context &cd, int32_t flags) {
    EXPECT_EQ(cd.shift_state, 0);
    EXPECT_EQ(cd.aux_state, 0);
    EXPECT_EQ(cd.bom_written, 1);
    EXPECT_EQ(cd.little_endian, 1);
    EXPECT_EQ(cd.non_identical_count, 0u);
    EXPECT_EQ(cd.flags, flags);
    EXPECT_EQ(cd.replacement_char, 0xFFFDu);
    EXPECT_EQ(cd.trivial, 0);
    EXPECT_EQ(cd.whole_string, 0);
    EXPECT_EQ(cd.history, nullptr);
}

TEST(OpenClose, NewHandleHoldsTheInitialFields) {
    int reserved = 0;
    // All four handles are open before the first is checked. If they shared storage, the first
    // would show the flags of a later one, such as 0x4000 instead of 0.
    const Opened handles[] = {
        {"open", _icv_open(), 0},
        {"open_attr 0x0102", _icv_open_attr(0x0102, nullptr), 0x0102},
        // The flags are stored unchecked; the second argument is ignored.
        {"open_attr, every bit", _icv_open_attr(-1, nullptr), -1},
        {"open_attr, reserved given", _icv_open_attr(0x4000, &reserved), 0x4000},
    };
    for (const auto &h : handles) {
        SCOPED_TRACE(h.what);
        ASSERT_NE(h.cd, nullptr);
        // iconv_open reports failure as -1 cast to the handle type, so a null check alone would
        // let that value through to the dereference below.
        ASSERT_NE(h.cd, reinterpret_cast<icv_context *>(-1));
        expect_fresh(*h.cd, h.flags);
    }
    for (const auto &h : handles) {
        _icv_close(h.cd);
    }
}

TEST(OpenClose, CloseOfNullHandleSetsEbadf) {
    errno = 0;
    _icv_close(nullptr);
    EXPECT_EQ(errno, EBADF);
}

// The reset restores the UCS-2 side only; the count survives it.
TEST(ResetUnicode, RestoresUcs2FieldsAndNothingElse) {
    // Every field gets a value that a new handle does not have. That way a field the reset should
    // restore and a field it should leave alone both show a difference if the reset treats them
    // wrongly; 3 and 4 also tell the two state fields apart.
    icv_context *cd = _icv_open_attr(0x0102, nullptr);
    ASSERT_NE(cd, reinterpret_cast<icv_context *>(-1));
    esc_history history{};
    cd->shift_state = 3;
    cd->aux_state = 4;
    cd->bom_written = 0;
    cd->little_endian = 0;
    cd->non_identical_count = 7;
    cd->replacement_char = 0x3F;
    cd->trivial = 1;
    cd->whole_string = 1;
    cd->history = &history;

    _icv_reset_unicode(cd);

    EXPECT_EQ(cd->bom_written, 1);
    EXPECT_EQ(cd->little_endian, 1);
    EXPECT_EQ(cd->replacement_char, 0xFFFDu);
    EXPECT_EQ(cd->flags, 0x0102);
    EXPECT_EQ(cd->non_identical_count, 7u);
    EXPECT_EQ(cd->whole_string, 1);
    EXPECT_EQ(cd->shift_state, 3);
    EXPECT_EQ(cd->aux_state, 4);
    EXPECT_EQ(cd->trivial, 1);
    EXPECT_EQ(cd->history, &history);
    _icv_close(cd);
}

}  // namespace
