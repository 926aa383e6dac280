// The UTF-32LE source of the encoder: one 32-bit code unit per character,
// low byte first. A unit that is not a Unicode scalar value (a surrogate,
// D800..DFFF, or anything above 10FFFF) is illegal and consumed whole, all
// four bytes, so that the units after it are read in step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ascii_run.h"
#include "source_read.h"

namespace vel {

struct Utf32leSource {
    // One code unit per character of hex text: restored through __restore_hex_ucs.
    static constexpr size_t kUnitBytes = 4;
    static constexpr bool kIllegalConsumedWhole = true;

    static uint32_t unit(const unsigned char *p) {
        return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }

    static bool is_scalar_value(uint32_t unit) {
        return unit < 0xD800 || (unit > 0xDFFF && unit <= 0x10FFFF);
    }

    static Read read(const unsigned char *p, size_t left) {
        if (left < kUnitBytes) return {ReadKind::incomplete, static_cast<unsigned>(left), 0};
        const uint32_t value = unit(p);
        if (!is_scalar_value(value)) return {ReadKind::illegal, kUnitBytes, 0};
        return {ReadKind::character, kUnitBytes, value};
    }

    // A character at p, with at least four bytes readable; false for an
    // illegal unit, which read() takes.
    static bool decode_plain(const unsigned char *p, uint32_t &code_point, unsigned &length) {
        code_point = unit(p);
        length = kUnitBytes;
        return is_scalar_value(code_point);
    }

    static size_t ascii_run(const unsigned char *in, size_t limit, unsigned char *out,
                            bool stop_at_hex) {
        return narrow_ascii_units32(in, limit, out, stop_at_hex);
    }
};

}  // namespace vel
