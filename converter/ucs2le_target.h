// The UCS-2LE target of the decoder: how its code units are stored by the
// runs of plain characters, and how a value goes through the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plain_run.h"
#include "ucs2_writer.h"
#include "vel_iconv_common.h"

namespace vel {

struct Ucs2leTarget {
    static constexpr OutputForm kForm = OutputForm::utf16_units;
    // The most bytes one plain BMP character needs.
    static constexpr size_t kMaxBmpBytes = 2;
    // Hex text is read back one code unit per character.
    static constexpr size_t kHexUnitBytes = 2;

    // A BMP code point (U+FFFD included, never a surrogate): stored at out,
    // which has room for kMaxBmpBytes; returns the bytes stored.
    static size_t store_bmp(unsigned char *out, uint32_t code_point) {
        store_code_unit(out, code_point, true);
        return 2;
    }

    // A character above U+FFFF: UCS-2 cannot hold it, so the runs store
    // U+FFFD in its place and count it, as the writer does.
    static constexpr size_t kMaxNonBmpBytes = 2;
    static constexpr bool kNonBmpCounted = true;
    static size_t store_nonbmp(unsigned char *out, uint32_t /*code_point*/) {
        return store_bmp(out, 0xFFFD);
    }

    // A value through the writer, with its mark and count rules.
    static ssize_t write(uint32_t value, unsigned char **out, size_t *out_left, icv_context *cd) {
        return write_unicode(value, out, out_left, cd);
    }

    // True when a value has no exact counterpart in the target.
    static constexpr bool is_non_identical(uint32_t value) {
        return value == 0xFFFD || value > 0xFFFF;
    }

    // The runs store code units themselves only on a handle whose output
    // needs no mark and is little-endian, as every handle of this target is.
    static bool runs_allowed(const icv_context *cd) {
        return cd->bom_written != 0 && cd->little_endian == 1;
    }

    // One code unit of hex text in the output form, for the restore routine.
    static uint32_t hex_unit(const unsigned char *p, const icv_context *cd) {
        return cd->little_endian == 1 ? uint32_t{p[1]} << 8 | p[0] : uint32_t{p[0]} << 8 | p[1];
    }
};

}  // namespace vel
