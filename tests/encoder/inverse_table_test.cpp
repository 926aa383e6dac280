// The encoders' table against the decoders and against the system's iconv:
// every code position the decoder reads encodes back to itself, and every
// Unicode scalar value encodes as glibc's EUC-JISX0213 encoder does, but for
// the differences listed here (and in the README).
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "encoder_harness.h"

namespace vel::test {
namespace {

// Every single-character EUC-JIS-2004 sequence: code set 0, the C1 bytes,
// katakana, and every cell of both planes.
std::vector<std::string> every_code_position() {
    std::vector<std::string> positions;
    for (int b = 0; b < 0xA0; ++b) {
        if (b != 0x8E && b != 0x8F) positions.push_back(bytes({b}));
    }
    for (int k = 0xA1; k <= 0xDF; ++k)
        positions.push_back(bytes({0x8E, k}));
    for (int row = 0xA1; row <= 0xFE; ++row) {
        for (int cell = 0xA1; cell <= 0xFE; ++cell) {
            positions.push_back(bytes({row, cell}));
            positions.push_back(bytes({0x8F, row, cell}));
        }
    }
    return positions;
}

class InverseTable : public testing::TestWithParam<EncoderModule> {};

TEST_P(InverseTable, EveryCellEncodesBackToItself) {
    const EncoderModule &module = GetParam();
    ModuleHandle decoder(module.decoder(), 0);
    size_t assigned = 0;
    size_t unassigned = 0;
    size_t beyond_ucs2 = 0;
    for (const std::string &position : every_code_position()) {
        const uint64_t before = decoder.cd->non_identical_count;
        const std::string_view view = position;
        const CallResult decoded = call(module.decoder(), decoder.cd, &view, 16);
        ASSERT_EQ(decoded.result, decoder.cd->non_identical_count) << hex(position);
        const bool counted = decoder.cd->non_identical_count != before;
        const Outcome encoded = encode_once(module.api(), 0, decoded.written);
        if (!counted) {
            ++assigned;
            EXPECT_EQ(hex(encoded.output), hex(position));
            EXPECT_EQ(encoded.count, 0u) << hex(position);
        } else if (module.form == UnicodeForm::ucs2le && position.size() >= 2 &&
                   decoded.written == bytes({0xFD, 0xFF}) && encoded.output == "?") {
            ++beyond_ucs2;  // a character above U+FFFF or unassigned: U+FFFD, no cell
        } else {
            ++unassigned;
            EXPECT_EQ(encoded.output, "?") << hex(position);
        }
    }
    // 128 + 30 + 63 single characters, 11,233 cells (all of them in UTF-8 and
    // UTF-16LE, the 303 above U+FFFF not in UCS-2).
    const size_t cells = module.form == UnicodeForm::ucs2le ? 11233 - 303 : 11233;
    EXPECT_EQ(assigned, 128u + 30 + 63 + cells);
    EXPECT_EQ(unassigned + beyond_ucs2, 2u * 94 * 94 - cells);
}

// Our output for one code point through the UTF-8 encoder, flushed.
std::string ours(const ModuleApi &api, icv_context *cd, char32_t code_point) {
    const std::string input = unicode_form(UnicodeForm::utf8, std::u32string(1, code_point));
    const std::string_view view = input;
    const CallResult r = call(api, cd, &view, 16);
    const CallResult flushed = call(api, cd, nullptr, 16);
    return r.written + flushed.written;
}

// glibc's output for one code point, flushed; "" when it refuses it.
std::string theirs(iconv_t cd, char32_t code_point) {
    std::string input = unicode_form(UnicodeForm::utf8, std::u32string(1, code_point));
    char out[16];
    char *in = input.data();
    size_t in_left = input.size();
    char *o = out;
    size_t o_left = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in, &in_left, &o, &o_left) == static_cast<size_t>(-1)) return "";
    if (iconv(cd, nullptr, nullptr, &o, &o_left) == static_cast<size_t>(-1)) return "";
    return std::string(out, sizeof out - o_left);
}

TEST(InverseTableOracle, EveryScalarValueAgainstGlibc) {
    iconv_t glibc = iconv_open("EUC-JISX0213", "UTF-8");
    if (glibc == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no EUC-JISX0213 in iconv";
    const EncoderModule &utf8 = encoder_modules().front();
    ModuleHandle handle(utf8.api(), 0);

    // Where we differ, and why: code point -> (ours, glibc's; "" refused).
    const std::map<char32_t, std::pair<std::string, std::string>> differences = [] {
        std::map<char32_t, std::pair<std::string, std::string>> d;
        // The C1 controls: the decoder passes them through, so they go back
        // as themselves; glibc's encoder refuses them.
        for (char32_t c = 0x80; c <= 0x9F; ++c) {
            if (c != 0x8E && c != 0x8F) d[c] = {bytes({static_cast<int>(c)}), ""};
        }
        // HORIZONTAL BAR: our 1-1-29; glibc has EM DASH there.
        d[0x2015] = {bytes({0xA1, 0xBD}), ""};
        // What Python's codec decodes 1-2-54/55 to, taken back one way.
        d[0x2985] = {bytes({0xA2, 0xD6}), ""};
        d[0x2986] = {bytes({0xA2, 0xD7}), ""};
        return d;
    }();

    size_t compared = 0;
    std::map<char32_t, std::pair<std::string, std::string>> found;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        ++compared;
        std::string mine = ours(utf8.api(), handle.cd, c);
        if (mine == "?" && c != '?') mine = "";  // no cell
        const std::string glibcs = theirs(glibc, c);
        if (mine != glibcs) found[c] = {mine, glibcs};
    }
    iconv_close(glibc);
    EXPECT_EQ(compared, 0x110000u - 0x800);
    for (const auto &[c, outputs] : found) {
        const auto expected = differences.find(c);
        if (expected == differences.end()) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c) << ": ours ["
                          << vel::test::hex(outputs.first) << "], glibc ["
                          << vel::test::hex(outputs.second) << "]";
        } else {
            EXPECT_EQ(outputs, expected->second) << std::hex << static_cast<uint32_t>(c);
        }
    }
    EXPECT_EQ(found.size(), differences.size());
}

INSTANTIATE_TEST_SUITE_P(Encoders, InverseTable, testing::ValuesIn(encoder_modules()),
                         [](const auto &info) { return module_test_name(info.param); });

}  // namespace
}  // namespace vel::test
