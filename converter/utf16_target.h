// The targets of 16-bit code units, UCS-2LE and UTF-16LE: how the runs of
// plain characters store their code units and how a value goes through the
// writer. They differ only in what a character above U+FFFF becomes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plain_run.h"
#include "utf16_writer.h"
#include "vel_iconv_common.h"

namespace vel {

template <AboveBmp kAboveBmp>
struct CodeUnitTarget {
    static constexpr OutputForm kForm = OutputForm::utf16_units;
    // The most bytes one plain BMP character needs.
    static constexpr size_t kMaxBmpBytes = 2;
    // The most bytes a character above U+FFFF needs, and whether storing it
    // counts as a non-identical conversion.
    static constexpr bool kNonBmpCounted = kAboveBmp == AboveBmp::replaced;
    static constexpr size_t kMaxNonBmpBytes = kNonBmpCounted ? 2 : 4;
    // Hex text is read back one code unit per character.
    static constexpr size_t kHexUnitBytes = 2;

    // A BMP code point (U+FFFD included, never a surrogate): stored at out,
    // which has room for kMaxBmpBytes; returns the bytes stored.
    static size_t store_bmp(unsigned char *out, uint32_t code_point) {
        store_code_unit(out, code_point, true);
        return 2;
    }

    // A character above U+FFFF, at out with room for kMaxNonBmpBytes: U+FFFD
    // where the target cannot hold it (counted by the runs, as the writer
    // counts it), else its surrogate pair.
    static size_t store_nonbmp(unsigned char *out, uint32_t code_point) {
        if constexpr (kNonBmpCounted) return store_bmp(out, 0xFFFD);
        const uint32_t offset = code_point - 0x10000;
        store_code_unit(out, 0xD800 + (offset >> 10), true);
        store_code_unit(out + 2, 0xDC00 + (offset & 0x3FF), true);
        return 4;
    }

    // A value through the writer, with its mark and count rules.
    static ssize_t write(uint32_t value, unsigned char **out, size_t *out_left, icv_context *cd) {
        return write_code_units<kAboveBmp>(value, out, out_left, cd);
    }

    // True when a value has no exact counterpart in the target: an
    // unassigned cell (U+FFFD), and in UCS-2 a character above U+FFFF.
    static constexpr bool is_non_identical(uint32_t value) {
        return value == 0xFFFD || (kNonBmpCounted && value > 0xFFFF);
    }

    // The runs store code units themselves only on a handle whose output
    // needs no mark and is little-endian, as every handle of these modules is.
    static bool runs_allowed(const icv_context *cd) {
        return cd->bom_written != 0 && cd->little_endian == 1;
    }

    // One code unit of hex text in the output form, for the restore routine.
    static uint32_t hex_unit(const unsigned char *p, const icv_context *cd) {
        return cd->little_endian == 1 ? uint32_t{p[1]} << 8 | p[0] : uint32_t{p[0]} << 8 | p[1];
    }
};

using Ucs2leTarget = CodeUnitTarget<AboveBmp::replaced>;
using Utf16leTarget = CodeUnitTarget<AboveBmp::surrogate_pair>;

}  // namespace vel
