// What the encoder's two 16-bit sources share: code units of two bytes, low
// byte first; a BMP character outside the surrogates is one unit; ASCII runs
// are narrowed unit by unit. Each source adds its own read() for surrogates.
//
// An illegal unit is consumed whole, both of its bytes, so that the reading
// never falls out of step with the code units: taking only its first byte
// would read every unit after it from the wrong byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ascii_run.h"

namespace vel {

struct Le16Units {
    // One code unit per character of hex text: restored through __restore_hex_ucs.
    static constexpr size_t kUnitBytes = 2;
    static constexpr bool kIllegalConsumedWhole = true;

    static uint32_t unit(const unsigned char *p) { return uint32_t{p[1]} << 8 | p[0]; }

    static bool is_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

    // A BMP character at p that is not a surrogate, with at least four bytes
    // readable; false for a surrogate, which read() takes.
    static bool decode_plain(const unsigned char *p, uint32_t &code_point, unsigned &length) {
        code_point = unit(p);
        length = 2;
        return !is_surrogate(code_point);
    }

    static size_t ascii_run(const unsigned char *in, size_t limit, unsigned char *out,
                            bool stop_at_hex) {
        return narrow_ascii_units(in, limit, out, stop_at_hex);
    }
};

}  // namespace vel
