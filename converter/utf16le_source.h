// The UTF-16LE source of the encoder: 16-bit code units, low byte first, a
// character above U+FFFF as a high surrogate (D800..DBFF) followed by a low
// one (DC00..DFFF). A low surrogate first, or a high one not followed by a
// low one, is an illegal unit.
//
// An illegal unit is consumed whole, both of its bytes, so that the reading
// never falls out of step with the code units: taking only its first byte
// would read every unit after it from the wrong byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ascii_run.h"
#include "source_read.h"

namespace vel {

struct Utf16leSource {
    // One code unit per character of hex text: restored through __restore_hex_ucs.
    static constexpr size_t kUnitBytes = 2;
    static constexpr bool kIllegalConsumedWhole = true;

    static uint32_t unit(const unsigned char *p) { return uint32_t{p[1]} << 8 | p[0]; }

    static Read read(const unsigned char *p, size_t left) {
        if (left < 2) return {ReadKind::incomplete, static_cast<unsigned>(left), 0};
        const uint32_t first = unit(p);
        if (first < 0xD800 || first > 0xDFFF) return {ReadKind::character, 2, first};
        if (first >= 0xDC00) return {ReadKind::illegal, 2, 0};
        if (left < 4) return {ReadKind::incomplete, static_cast<unsigned>(left), 0};
        const uint32_t second = unit(p + 2);
        if (second < 0xDC00 || second > 0xDFFF) return {ReadKind::illegal, 2, 0};
        return {ReadKind::character, 4, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00)};
    }

    // A BMP character at p that is not a surrogate, with at least four bytes
    // readable; false for a surrogate, which read() takes.
    static bool decode_plain(const unsigned char *p, uint32_t &code_point, unsigned &length) {
        code_point = uint32_t{p[1]} << 8 | p[0];
        length = 2;
        return code_point < 0xD800 || code_point > 0xDFFF;
    }

    static size_t ascii_run(const unsigned char *in, size_t limit, unsigned char *out,
                            bool stop_at_hex) {
        return narrow_ascii_units(in, limit, out, stop_at_hex);
    }
};

}  // namespace vel
