// The UTF-8 source of the encoder: well-formed UTF-8 as Unicode defines it.
//
//   first byte  bytes  second byte  third, fourth
//   00..7F      1      -            -
//   C2..DF      2      80..BF       -
//   E0          3      A0..BF       80..BF        (no overlong forms)
//   E1..EC      3      80..BF       80..BF
//   ED          3      80..9F       80..BF        (no surrogates)
//   EE..EF      3      80..BF       80..BF
//   F0          4      90..BF       80..BF x2     (no overlong forms)
//   F1..F3      4      80..BF       80..BF x2
//   F4          4      80..8F       80..BF x2     (nothing above U+10FFFF)
//   80..C1, F5..FF: illegal as a first byte.
//
// An illegal sequence is reported with the bytes taken up to the bad one;
// the error policies consume only its first byte, and the bytes after it are
// read again as the start of the next character, as in the decoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ascii_run.h"
#include "source_read.h"

namespace vel {

struct Utf8Source {
    // One byte per character of hex text: restored through the kit's
    // __restore_hex_ascii.
    static constexpr size_t kUnitBytes = 1;
    // Illegal input goes to __icv_illegal, which consumes its first byte.
    static constexpr bool kIllegalConsumedWhole = false;

    static Read read(const unsigned char *p, size_t left) {
        const unsigned lead = p[0];
        if (lead < 0x80) return {ReadKind::character, 1, lead};
        if (lead < 0xC2 || lead > 0xF4) return {ReadKind::illegal, 1, 0};
        const unsigned length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The second byte's range is narrower after E0, ED, F0 and F4.
        unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        uint32_t code_point = lead & (0x7Fu >> length);
        for (unsigned i = 1; i < length; ++i) {
            if (i >= left) return {ReadKind::incomplete, static_cast<unsigned>(left), 0};
            const unsigned b = p[i];
            if (b < low || b > high) return {ReadKind::illegal, i + 1, 0};
            low = 0x80;
            high = 0xBF;
            code_point = code_point << 6 | (b & 0x3F);
        }
        return {ReadKind::character, length, code_point};
    }

    // A well-formed character at p, with at least four bytes readable; false
    // for anything else, which read() takes.
    static bool decode_plain(const unsigned char *p, uint32_t &code_point, unsigned &length) {
        const unsigned lead = p[0];
        if (lead < 0x80) {
            code_point = lead;
            length = 1;
            return true;
        }
        const unsigned second = p[1];
        if ((second & 0xC0) != 0x80) return false;
        if (lead >= 0xC2 && lead <= 0xDF) {
            code_point = (lead & 0x1F) << 6 | (second & 0x3F);
            length = 2;
            return true;
        }
        const unsigned third = p[2];
        if ((third & 0xC0) != 0x80) return false;
        if ((lead & 0xF0) == 0xE0) {
            code_point = (lead & 0x0F) << 12 | (second & 0x3F) << 6 | (third & 0x3F);
            length = 3;
            // Overlong forms and surrogates are illegal: read() says so.
            return code_point >= 0x800 && (code_point < 0xD800 || code_point > 0xDFFF);
        }
        const unsigned fourth = p[3];
        if (lead < 0xF0 || lead > 0xF4 || (fourth & 0xC0) != 0x80) return false;
        code_point =
            (lead & 0x07) << 18 | (second & 0x3F) << 12 | (third & 0x3F) << 6 | (fourth & 0x3F);
        length = 4;
        // Overlong forms and code points above U+10FFFF are illegal.
        return code_point >= 0x10000 && code_point <= 0x10FFFF;
    }

    // The length in characters of the run of ASCII at in (not 'I' or 'N'
    // when stop_at_hex), at most `limit`, copied to out.
    static size_t ascii_run(const unsigned char *in, size_t limit, unsigned char *out,
                            bool stop_at_hex) {
        return copy_ascii_bytes(in, limit, out, stop_at_hex);
    }
};

}  // namespace vel
