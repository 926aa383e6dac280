// What the encoder modules share with the rest of the family: the names they
// export, their handle after open and reset, the control requests and
// whole-string conversion.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "encoder_harness.h"
#include "module_exports.h"

namespace vel::test {
namespace {

class EncoderInterface : public testing::TestWithParam<EncoderModule> {
  protected:
    // Each test runs once per encoder, so everything that depends on the module comes from
    // GetParam().
    const ModuleApi &api() const { return GetParam().api(); }
    std::string S(std::u32string_view text) const { return unicode_form(GetParam().form, text); }
};

TEST_P(EncoderInterface, ExportsExactlyItsList) {
    const std::set<std::string> expected = listed_exports(GetParam().exports_map);
    // The six entry points, thirteen routines of the kit, the two hooks, and
    // for the 16- and 32-bit sources __restore_hex_ucs.
    ASSERT_EQ(expected.size(), GetParam().form == UnicodeForm::utf8 ? 21u : 22u);
    EXPECT_EQ(defined_dynamic_symbols(GetParam().file), expected);
    // RTLD_LOCAL keeps the module's names out of the global scope, so the lookups below have to go
    // through this handle.
    void *module = dlopen(GetParam().file.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr);
    for (const char *internal : {"_vel_x0213_inverse_cells", "_vel_x0213_pair_bases",
                                 "__replace_hex_utf32", "write_unicode"}) {
        EXPECT_EQ(dlsym(module, internal), nullptr) << internal;
    }
    dlclose(module);
}

TEST_P(EncoderInterface, HandleAfterOpenAndReset) {
    // The same flags are checked after open and again after the reset, so a reset that cleared
    // them would fail.
    ModuleHandle h(api(), 0x0102);
    EXPECT_EQ(h.cd->flags, 0x0102);
    EXPECT_EQ(h.cd->replacement_char, static_cast<uint32_t>('?'));
    EXPECT_EQ(h.cd->aux_state, 0);
    EXPECT_EQ(h.cd->bom_written, 1);
    EXPECT_EQ(h.cd->little_endian, 1);
    // Overwritten first, so that the later check for '?' shows the reset restoring it and not
    // merely leaving it alone.
    h.cd->replacement_char = 0;
    size_t left = 0;
    EXPECT_EQ(api().iconv(h.cd, nullptr, &left, nullptr, nullptr), 0u);
    EXPECT_EQ(h.cd->replacement_char, static_cast<uint32_t>('?'));
    EXPECT_EQ(h.cd->flags, 0x0102);
}

TEST_P(EncoderInterface, ControlRequests) {
    ModuleHandle h(api(), ICV_REPLACE_INVALID | ICV_ILLEGAL_RESTORE_HEX);
    // Any nonzero value would serve to turn discarding on; 7 also differs from the 0 that
    // ICV_GET_TRIVIAL must store at the end.
    int32_t value = 7;
    EXPECT_EQ(api().iconvctl(h.cd, ICV_SET_DISCARD, &value), 0);
    // The whole word is compared, so a flag from open that lies outside ICV_DISCARD_MASK must be
    // gone.
    EXPECT_EQ(h.cd->flags, ICV_DISCARD_MASK);
    // This request answers through the return value, while ICV_GET_TRIVIAL below answers through
    // value and returns 0.
    EXPECT_EQ(api().iconvctl(h.cd, ICV_GET_BEHAVIOR, &value), ICV_DISCARD_MASK);
    errno = 0;
    EXPECT_EQ(api().iconvctl(h.cd, ICV_SET_ALT, &value), -1);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(api().iconvctl(h.cd, ICV_GET_TRIVIAL, &value), 0);
    EXPECT_EQ(value, 0);
}

// One row serves every source form: text is held as code points and encoded by S, and bad comes
// from illegal_unit for the form.
struct WholeStringCase {
    const char *what;
    int flags;
    std::u32string text;
    std::string bad;  // source bytes appended to the text
    size_t room;
    std::string output;
    size_t left;  // input count afterwards, in characters of text (bad bytes not consumed)
    // On success the number of characters replaced, such as 1 for U+AC00, which has no cell;
    // otherwise kFailed.
    size_t result;
    int error;
};

TEST_P(EncoderInterface, WholeStringConversion) {
    const std::string bad = illegal_unit(GetParam().form);
    // Built by count, because a literal with a NUL inside would be cut off there when converted to
    // a string.
    const std::u32string nul(1, U'\0');
    const std::vector<WholeStringCase> cases = {
        {"stops before NUL", 0, U"AB" + nul + U"C", "", 16, "AB", 2, 0, 0},
        {"through NUL", ICV_IGNORE_NUL, U"AB" + nul + U"C", "", 16, bytes({'A', 'B', 0, 'C'}), 0, 0,
         0},
        {"no cell counts", 0, U"a\uAC00", "", 16, "a?", 0, 1, 0},
        {"illegal input fails", 0, U"A", bad, 16, "A", 0, kFailed, EILSEQ},
        {"replaced under ICV_REPLACE_INVALID", ICV_REPLACE_INVALID, U"A", bad, 16, "A?", 0, 1, 0},
        {"other policies have no effect", ICV_ILLEGAL_DISCARD, U"A", bad, 16, "A", 0, kFailed,
         EILSEQ},
        {"room runs out", 0, U"AB", "", 1, "A", 1, kFailed, E2BIG},
    };
    for (const WholeStringCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string input = S(c.text) + c.bad;
        // iconvstr works without a handle: it takes the flags on each call and lowers both counts
        // to what is left, which the checks below rely on.
        size_t in_left = input.size();
        std::string out(c.room, '\0');
        size_t out_left = c.room;
        errno = 0;
        const size_t result =
            api().iconvstr(input.data(), &in_left, out.data(), &out_left, c.flags);
        const int error = result == kFailed ? errno : 0;
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(hex(out.substr(0, c.room - out_left)), hex(c.output));
        // Turns the row's character count into bytes of this form. In the first row, left 2
        // selects the NUL and the C: 2 bytes in UTF-8, 4 in the 16-bit forms, 8 in UTF-32LE. Where
        // illegal input fails the call, the text is used up and just the bad bytes remain.
        const size_t expected_left = c.left == 0 && c.error == EILSEQ
                                         ? c.bad.size()
                                         : S(c.text.substr(c.text.size() - c.left)).size();
        EXPECT_EQ(in_left, expected_left);
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncoderInterface, testing::ValuesIn(encoder_modules()),
                         [](const auto &info) { return module_test_name(info.param); });

}  // namespace
}  // namespace vel::test
