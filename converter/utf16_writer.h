// The converter's one writer of 16-bit code units, for the UCS-2 and the
// UTF-16 targets, and the reset of the Unicode side of a handle. Internal to
// the module; inline because the decoder calls the writer once per output
// character.
#pragma once

#include <cerrno>
#include <cstdint>

#include "vel_iconv_common.h"

namespace vel {

// What a target of 16-bit code units does with a character above U+FFFF.
enum class AboveBmp {
    replaced,        // UCS-2: U+FFFD in its place (and so counted)
    surrogate_pair,  // UTF-16: two code units, exact, not counted
};

inline void store_code_unit(unsigned char *out, uint32_t unit, bool little_endian) {
    const auto low = static_cast<unsigned char>(unit);
    const auto high = static_cast<unsigned char>(unit >> 8);
    out[0] = little_endian ? low : high;
    out[1] = little_endian ? high : low;
}

// Stores one character as code units in the handle's byte order, preceded by
// a byte-order mark when one is due. Every U+FFFD stored is counted as a
// non-identical conversion. Moves *outbuf and *outbytesleft only on success.
// Returns the bytes written, or -1 with E2BIG.
template <AboveBmp kAboveBmp>
ssize_t write_code_units(uint32_t code_point, unsigned char **outbuf, size_t *outbytesleft,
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
    if (kAboveBmp == AboveBmp::replaced && code_point > 0xFFFF) code_point = 0xFFFD;
    const size_t size = code_point > 0xFFFF ? 4 : 2;
    if (left < size) {
        errno = E2BIG;
        return -1;
    }
    if (code_point > 0xFFFF) {
        const uint32_t offset = code_point - 0x10000;
        store_code_unit(out, 0xD800 + (offset >> 10), little_endian);
        store_code_unit(out + 2, 0xDC00 + (offset & 0x3FF), little_endian);
    } else {
        store_code_unit(out, code_point, little_endian);
    }
    out += size;
    left -= size;

    const auto written = static_cast<ssize_t>(out - *outbuf);
    *outbuf = out;
    *outbytesleft = left;
    cd->bom_written = 1;
    if (code_point == 0xFFFD) ++cd->non_identical_count;
    return written;
}

}  // namespace vel

// The UCS-2 case: one code unit, preceded by a byte-order mark when one is
// due. A value above U+FFFF becomes U+FFFD: UCS-2 has no surrogate pairs.
// Every U+FFFD stored is counted as a non-identical conversion. Moves
// *outbuf and *outbytesleft only on success. Returns the bytes written, or
// -1 with E2BIG.
inline ssize_t write_unicode(uint32_t code_point, unsigned char **outbuf, size_t *outbytesleft,
                             icv_context *cd) {
    return vel::write_code_units<vel::AboveBmp::replaced>(code_point, outbuf, outbytesleft, cd);
}

// No mark due, little-endian, replacement U+FFFD; nothing else changes.
inline void _icv_reset_unicode(icv_context *cd) {
    cd->little_endian = 1;
    cd->bom_written = 1;
    cd->replacement_char = 0xFFFD;
}
