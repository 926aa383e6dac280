// The UTF-16LE target: UCS-2LE's code units, and characters above U+FFFF as
// surrogate pairs, written exactly and not counted.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "plain_run.h"
#include "ucs2_writer.h"
#include "vel_iconv_common.h"

namespace vel {

struct Utf16leTarget {
    static constexpr OutputForm kForm = OutputForm::utf16_units;
    static constexpr size_t kMaxBmpBytes = 2;
    static constexpr size_t kMaxNonBmpBytes = 4;
    static constexpr bool kNonBmpCounted = false;
    // Hex text is read back one code unit per character.
    static constexpr size_t kHexUnitBytes = 2;

    static size_t store_bmp(unsigned char *out, uint32_t code_point) {
        store_code_unit(out, code_point, true);
        return 2;
    }
    static size_t store_nonbmp(unsigned char *out, uint32_t code_point) {
        const uint32_t offset = code_point - 0x10000;
        store_code_unit(out, 0xD800 + (offset >> 10), true);
        store_code_unit(out + 2, 0xDC00 + (offset & 0x3FF), true);
        return 4;
    }

    // The writer: a byte-order mark first when one is due, then the code
    // unit or the surrogate pair. Every U+FFFD stored is counted. Moves the
    // positions only on success; -1 with E2BIG when the room is too small.
    static ssize_t write(uint32_t value, unsigned char **outbuf, size_t *outbytesleft,
                         icv_context *cd) {
        unsigned char *out = *outbuf;
        size_t left = *outbytesleft;
        const bool little_endian = cd->little_endian == 1;
        if (cd->bom_written == 0) {
            if (left < 2) {
                errno = E2BIG;
                return -1;
            }
            store_code_unit(out, 0xFEFF, little_endian);
            out += 2;
            left -= 2;
        }
        const size_t size = value > 0xFFFF ? 4 : 2;
        if (left < size) {
            errno = E2BIG;
            return -1;
        }
        if (value > 0xFFFF) {
            const uint32_t offset = value - 0x10000;
            store_code_unit(out, 0xD800 + (offset >> 10), little_endian);
            store_code_unit(out + 2, 0xDC00 + (offset & 0x3FF), little_endian);
        } else {
            store_code_unit(out, value, little_endian);
        }
        out += size;
        left -= size;
        const auto written = static_cast<ssize_t>(out - *outbuf);
        *outbuf = out;
        *outbytesleft = left;
        cd->bom_written = 1;
        if (value == 0xFFFD) ++cd->non_identical_count;
        return written;
    }

    // Only an unassigned cell (U+FFFD) has no exact counterpart.
    static constexpr bool is_non_identical(uint32_t value) { return value == 0xFFFD; }

    static bool runs_allowed(const icv_context *cd) {
        return cd->bom_written != 0 && cd->little_endian == 1;
    }

    // One code unit of hex text in the output form, for the restore routine.
    static uint32_t hex_unit(const unsigned char *p, const icv_context *cd) {
        return cd->little_endian == 1 ? uint32_t{p[1]} << 8 | p[0] : uint32_t{p[0]} << 8 | p[1];
    }
};

}  // namespace vel
