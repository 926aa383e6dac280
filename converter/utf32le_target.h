// The UTF-32LE target: every character as one 32-bit unit, low byte first,
// characters above U+FFFF written exactly and not counted.
//
// The vector runs of plain characters write UTF-16LE (RunTarget), into a
// scratch buffer that widened_run.h turns into 32-bit units: they then serve
// this target unchanged. They stop at every character above U+FFFF, which
// the target's own run (code_point_run.h) takes with the text around it; that
// run is also the whole of the portable path.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "utf16_target.h"
#include "vel_iconv_common.h"

namespace vel {

inline void store_unit32(unsigned char *out, uint32_t unit, bool little_endian) {
    for (int i = 0; i < 4; ++i) {
        const int shift = little_endian ? 8 * i : 8 * (3 - i);
        out[i] = static_cast<unsigned char>(unit >> shift);
    }
}

// UTF-16LE as the vector runs write it for this target: no surrogate pairs,
// every character above U+FFFF left to the caller.
struct Utf32RunUnits : Utf16leTarget {
    static constexpr bool kLeavesNonBmpCells = true;
};

struct Utf32leTarget {
    using RunTarget = Utf32RunUnits;
    // Hex text is read back one 32-bit unit per character.
    static constexpr size_t kHexUnitBytes = 4;

    // The writer: the mark FF FE 00 00 first when one is due, then the unit.
    // Every U+FFFD stored is counted. Moves the positions only on success;
    // -1 with E2BIG when the room is too small.
    static ssize_t write(uint32_t value, unsigned char **outbuf, size_t *outbytesleft,
                         icv_context *cd) {
        const bool little_endian = cd->little_endian == 1;
        const size_t size = cd->bom_written == 0 ? 8 : 4;
        if (*outbytesleft < size) {
            errno = E2BIG;
            return -1;
        }
        unsigned char *out = *outbuf;
        if (size == 8) {
            store_unit32(out, 0xFEFF, little_endian);
            out += 4;
        }
        store_unit32(out, value, little_endian);
        *outbuf = out + 4;
        *outbytesleft -= size;
        cd->bom_written = 1;
        if (value == 0xFFFD) ++cd->non_identical_count;
        return static_cast<ssize_t>(size);
    }

    // Only an unassigned cell (U+FFFD) has no exact counterpart.
    static constexpr bool is_non_identical(uint32_t value) { return value == 0xFFFD; }

    static bool runs_allowed(const icv_context *cd) {
        return cd->bom_written != 0 && cd->little_endian == 1;
    }

    // One 32-bit unit of hex text in the output form, for the restore routine.
    static uint32_t hex_unit(const unsigned char *p, const icv_context *cd) {
        uint32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int shift = cd->little_endian == 1 ? 8 * i : 8 * (3 - i);
            unit |= uint32_t{p[i]} << shift;
        }
        return unit;
    }
};

}  // namespace vel
