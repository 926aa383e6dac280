// Runs of plain characters for the encoder: the bulk of any text, converted
// without the character steps. A run takes characters that need nothing but
// the table: ASCII (but 'I' and 'N' while hex text is restored), and
// well-formed characters whose entry is a cell or a C1 byte, those above
// U+FFFF included. It stops, with the positions at the start of a
// character, at anything else: a pair base, a character without a cell,
// malformed or cut input, or too little room.
// The character steps take it from there, so a run commits exactly what they
// would.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ascii_run.h"
#include "encoder_wide_run.h"
#include "x0213_inverse_tables.h"

namespace vel {

// The run over [in, in_end) into [out, out_end); both pointers are moved
// past what it converted.
template <class Source>
inline void encode_run(const unsigned char *&in, const unsigned char *in_end, unsigned char *&out,
                       unsigned char *out_end, bool restore) {
    const unsigned char *p = in;
    unsigned char *o = out;
#if defined(VEL_ENCODER_WIDE_RUN)
    const bool wide = !restore && encoder_wide_path();
#endif
    // Every character takes at most four input bytes and writes at most
    // three, so while these hold no step needs a bounds test of its own.
    while (in_end - p >= 4 && out_end - o >= 3) {
        uint32_t code_point;
        unsigned length;
        if (!Source::decode_plain(p, code_point, length)) break;
        if (code_point < 0x80) {
            if (restore && starts_hex_group(code_point)) break;
            *o++ = static_cast<unsigned char>(code_point);
            p += length;
            // Most ASCII comes in runs: take the rest of this one at once.
            const size_t room = static_cast<size_t>(out_end - o);
            const size_t units = static_cast<size_t>(in_end - p) / Source::kUnitBytes;
            const size_t limit = units < room ? units : room;
            size_t n;
#if defined(VEL_ENCODER_WIDE_RUN)
            if constexpr (Source::kUnitBytes == 4) {
                n = wide ? narrow_ascii_units32_wide(p, limit, o)
                         : Source::ascii_run(p, limit, o, restore);
            } else {
                n = Source::ascii_run(p, limit, o, restore);
            }
#else
            n = Source::ascii_run(p, limit, o, restore);
#endif
            p += n * Source::kUnitBytes;
            o += n;
            continue;
        }
#if defined(VEL_ENCODER_WIDE_RUN)
        // Past ASCII the wide run takes what it can (UTF-8 of the BMP only);
        // the steps below take the character it stops at, and it is tried
        // again after that one.
        if (wide && (Source::kUnitBytes != 1 || code_point < 0x10000)) {
            const unsigned char *before = p;
            if constexpr (Source::kUnitBytes == 4) {
                encode_wide_run_utf32(p, in_end, o, out_end);
            } else if constexpr (Source::kUnitBytes == 2) {
                encode_wide_run<Source::kSurrogatePairs>(p, in_end, o, out_end);
            } else {
                encode_wide_run_utf8(p, in_end, o, out_end);
            }
            if (p != before) continue;
        }
#endif
        const uint16_t entry = x0213_inverse_entry(code_point);
        if (entry < X0213_FIRST_CODE) break;
        // All three bytes a cell may have, with room for them: no branch on
        // its length, which text mixing planes would mispredict.
        const unsigned n = x0213_code_length(entry);
        const auto high = static_cast<unsigned char>(entry >> 8);
        const auto low = static_cast<unsigned char>(entry);
        o[0] = n == 3 ? 0x8F : n == 2 ? high : low;
        o[1] = n == 3 ? high : low;
        o[2] = static_cast<unsigned char>(low | 0x80);
        o += n;
        p += length;
    }
    in = p;
    out = o;
}

}  // namespace vel
