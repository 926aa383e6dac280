// The hex round trip: any EUC-JIS-2004 input, decoded to Unicode with bad
// bytes and characters without a counterpart written as hex groups, and
// encoded back with both restore flags, gives the original bytes exactly.
// Random inputs from every byte class, through the decoder and encoder
// modules' entry points.
#include <gtest/gtest.h>

#include <cerrno>
#include <iostream>
#include <random>
#include <set>
#include <string>

#include "encoder_harness.h"

namespace vel::test {
namespace {

constexpr int kDecodeFlags = IL_HEX | NI_HEX;
constexpr int kEncodeFlags = IL_RESTORE | NI_RESTORE;

// Cells of characters that a following mark joins, and cells of those marks
// (æ ɔ ə ɚ ʌ ˥ ˩; U+0300 U+0301 ˥ ˩). A base cell directly followed by the
// cell of its mark decodes to the same text as the pair's own cell, which
// encodes to that one cell: such input is the one thing that cannot come
// back byte for byte, so the generator does not write it. Nor does it write
// text that is itself a whole hex group ("IL--41" comes back as the byte
// 0x41): only text close to one.
const std::set<std::string> kBaseCells = {
    bytes({0xA9, 0xDC}), bytes({0xAB, 0xB8}), bytes({0xAB, 0xB0}), bytes({0xAB, 0xC3}),
    bytes({0xAB, 0xB7}), bytes({0xAB, 0xE0}), bytes({0xAB, 0xE4})};
const std::set<std::string> kMarkCells = {bytes({0xAB, 0xDC}), bytes({0xAB, 0xDA}),
                                          bytes({0xAB, 0xE0}), bytes({0xAB, 0xE4})};

class Generator {
  public:
    explicit Generator(unsigned seed) : random_(seed) {}

    // Up to `pieces` pieces, each from a byte class; sometimes cut at the end.
    std::string input(int pieces) {
        std::string text;
        std::string last;
        const int n = pick(1, pieces);
        for (int i = 0; i < n; ++i) {
            std::string piece = next_piece();
            if (kBaseCells.contains(last) && kMarkCells.contains(piece)) continue;
            text += piece;
            last = piece;
        }
        if (pick(0, 7) == 0) text += cut_end();
        return text;
    }

  private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    int plane_byte() { return pick(0xA1, 0xFE); }

    std::string next_piece() {
        switch (pick(0, 10)) {
            case 0:
            case 1:
                return bytes({pick(0x00, 0x7F)});  // code set 0
            case 2: {                              // C1 control
                const int b = pick(0x80, 0x9D);
                return bytes({b >= 0x8E ? b + 2 : b});
            }
            case 3:
                return bytes({0x8E, pick(0xA1, 0xDF)});  // katakana
            case 4:
            case 5:
                return bytes({plane_byte(), plane_byte()});  // plane 1, any cell
            case 6:
                return bytes({0x8F, plane_byte(), plane_byte()});  // plane 2, any cell
            case 7: {                                              // the special cells
                static const std::string special[] = {
                    bytes({0xA4, 0xF7}),       bytes({0xAB, 0xE5}),
                    bytes({0xAB, 0xC4}),  // pairs
                    bytes({0xAE, 0xA2}),       bytes({0xCF, 0xD4}),
                    bytes({0x8F, 0xA1, 0xA1}),                             // > U+FFFF
                    bytes({0xAD, 0xF0}),       bytes({0x8F, 0xFE, 0xF7}),  // unassigned
                    bytes({0xA1, 0xBD}),       bytes({0xA2, 0xD6})};
                return special[pick(0, 9)];
            }
            case 8:
                return bytes({pick(0, 1) ? 0xA0 : 0xFF});  // never a lead
            case 9: {                                      // lead, bad trail
                const int trail = pick(0, 1) ? pick(0x00, 0xA0) : 0xFF;
                switch (pick(0, 3)) {
                    case 0:
                        return bytes({plane_byte(), trail});
                    case 1:
                        return bytes({0x8E, pick(0, 1) ? pick(0xE0, 0xFF) : trail});
                    case 2:
                        return bytes({0x8F, trail});
                    default:
                        return bytes({0x8F, plane_byte(), trail});
                }
            }
            default: {  // text close to a hex group, never one
                static const char *const near[] = {"IL--x", "NI--4x", "IL--G0", "IL--a0", "NI-41"};
                return near[pick(0, 4)];
            }
        }
    }

    std::string cut_end() {
        switch (pick(0, 3)) {
            case 0:
                return bytes({plane_byte()});
            case 1:
                return bytes({0x8E});
            case 2:
                return bytes({0x8F});
            default:
                return bytes({0x8F, plane_byte()});
        }
    }

    std::mt19937 random_;
};

// Decodes with the hex policies; `consumed` is how far the decoder got.
std::string decode(const EncoderModule &module, int flags, const std::string &input,
                   size_t &consumed) {
    ModuleHandle decoder(module.decoder(), flags);
    const std::string_view view = input;
    // Room for a hex group of six 32-bit units for every input byte.
    const CallResult r = call(module.decoder(), decoder.cd, &view, 6 * 4 * input.size() + 16);
    EXPECT_TRUE(r.result != kFailed || r.error == EINVAL) << hex(input) << " errno " << r.error;
    consumed = r.consumed;
    return r.written;
}

class RoundTrip : public testing::TestWithParam<EncoderModule> {};

TEST_P(RoundTrip, HexGroupsGiveTheOriginalBytesBack) {
    const EncoderModule &module = GetParam();
    Generator generator(20261221);
    size_t inputs = 0;
    size_t total_bytes = 0;
    size_t cut_inputs = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string original = generator.input(48);
        ++inputs;
        total_bytes += original.size();

        // With the two hex flags a cut end stays unconsumed (EINVAL): what
        // was consumed comes back. With ICV_REPLACE_INVALID too, the cut end
        // is written as NI-- groups and the whole input comes back.
        size_t consumed = 0;
        const std::string text = decode(module, kDecodeFlags, original, consumed);
        const Outcome back = encode_once(module.api(), kEncodeFlags, text);
        ASSERT_EQ(hex(back.output), hex(original.substr(0, consumed))) << "from " << hex(original);
        ASSERT_EQ(back.error, 0);
        if (consumed != original.size()) ++cut_inputs;

        const std::string whole = decode(module, kDecodeFlags | REPLACE, original, consumed);
        ASSERT_EQ(consumed, original.size());
        ASSERT_EQ(hex(encode_once(module.api(), kEncodeFlags, whole).output), hex(original))
            << "cut end, from " << hex(original);
    }
    std::cout << module.name << ": " << inputs << " inputs, " << total_bytes << " bytes, "
              << cut_inputs << " cut at the end, all equal\n";
    RecordProperty("inputs", static_cast<int>(inputs));
    RecordProperty("bytes", static_cast<int>(total_bytes));
}

INSTANTIATE_TEST_SUITE_P(Encoders, RoundTrip, testing::ValuesIn(encoder_modules()),
                         [](const auto &info) { return module_test_name(info.param); });

}  // namespace
}  // namespace vel::test
