// The UCS-2LE source of the encoder: 16-bit code units, low byte first, each
// one character of the BMP. UCS-2 has no surrogate pairs, so every unit in
// D800..DFFF is illegal; UTF-16LE is the form that pairs them.
//
// An illegal unit is consumed whole, both of its bytes, so that the reading
// never falls out of step with the code units.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ascii_run.h"
#include "source_read.h"

namespace vel {

struct Ucs2leSource {
    static constexpr size_t kUnitBytes = 2;
    static constexpr bool kIllegalConsumedWhole = true;

    static Read read(const unsigned char *p, size_t left) {
        if (left < 2) return {ReadKind::incomplete, static_cast<unsigned>(left), 0};
        const uint32_t unit = uint32_t{p[1]} << 8 | p[0];
        if (unit >= 0xD800 && unit <= 0xDFFF) return {ReadKind::illegal, 2, 0};
        return {ReadKind::character, 2, unit};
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
