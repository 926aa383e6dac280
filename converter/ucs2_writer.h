// The converter's one writer of UCS-2 code units, and the reset of the UCS-2
// side of a handle. Internal to the module; inline because the decoder calls
// the writer once per output code unit.
#pragma once

#include <cerrno>
#include <cstdint>

#include "vel_iconv_common.h"

namespace vel {

inline void store_code_unit(unsigned char *out, uint32_t unit, bool little_endian) {
    const auto low = static_cast<unsigned char>(unit);
    const auto high = static_cast<unsigned char>(unit >> 8);
    out[0] = little_endian ? low : high;
    out[1] = little_endian ? high : low;
}

}  // namespace vel

// Store one code unit, preceded by a byte-order mark when one is due. A value
// above U+FFFF becomes U+FFFD: UCS-2 has no surrogate pairs. Every U+FFFD
// stored is counted as a non-identical conversion. Moves *outbuf and
// *outbytesleft only on success. Returns the bytes written, or -1 with E2BIG.
inline ssize_t write_unicode(uint32_t code_point, unsigned char **outbuf, size_t *outbytesleft,
                             icv_context *cd) {
    unsigned char *out = *outbuf;
    size_t left = *outbytesleft;
    const bool little_endian = cd->little_endian == 1;

    if (cd->bom_written == 0) {
        if (left < 2) {
            errno = E2BIG;
            return -1;
        }
        vel::store_code_unit(out, 0xFEFF, little_endian);
        out += 2;
        left -= 2;
    }
    if (code_point > 0xFFFF) code_point = 0xFFFD;
    if (left < 2) {
        errno = E2BIG;
        return -1;
    }
    vel::store_code_unit(out, code_point, little_endian);
    out += 2;
    left -= 2;

    const auto written = static_cast<ssize_t>(out - *outbuf);
    *outbuf = out;
    *outbytesleft = left;
    cd->bom_written = 1;
    if (code_point == 0xFFFD) ++cd->non_identical_count;
    return written;
}

// No mark due, little-endian, replacement U+FFFD; nothing else changes.
inline void _icv_reset_unicode(icv_context *cd) {
    cd->little_endian = 1;
    cd->bom_written = 1;
    cd->replacement_char = 0xFFFD;
}
