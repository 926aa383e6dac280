// The wide run of the 16-bit encoders (UTF-16LE, UCS-2LE): sixteen code
// units a step with AVX-512, each looked up with one gather in a flat table
// of the BMP (bmp_inverse_entries). A step takes the units up to the first
// one the scalar run would not take at once: ASCII, C1 entries and cells of
// one to three bytes pass, and so does a pair base whose next unit, in the
// same step, is no mark of any base (it is written as its own cell, as the
// character steps would). A surrogate, a unit without a cell, a base at the
// end of the step or before a mark stops it, and the scalar run takes that
// unit. Hex text is never restored here: the caller skips this run when a
// restore flag is on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "x0213_inverse_tables.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define VEL_ENCODER_WIDE_RUN 1
#endif

namespace vel {

// Whether the processor has the wide run: chosen once per process, unless
// VEL_ENCODER_PATH=scalar in the environment or force_encoder_path() says
// otherwise.
bool encoder_wide_path();

// From now on every conversion of the process takes the wide run (when the
// processor has it) or the scalar one; for tests that run both in one
// process.
void force_encoder_path(bool wide);

// Whether the processor has the wide run at all.
bool encoder_wide_available();

// The entry of every BMP code point as the wide run reads it, and two
// entries more so that a four-byte gather of the last one stays inside: the
// inverse table's entry, but a pair base's own cell with the top bit of its
// first byte cleared (no other entry has a first byte 0x21..0x7E).
const uint16_t *bmp_inverse_entries();

// The marks that any pair base joins, zero-padded; the entry after the last
// is nonzero when they did not all fit, and bases are then left as stops.
inline constexpr int kWideRunMarks = 8;
const uint16_t *pair_base_marks();

#if defined(VEL_ENCODER_WIDE_RUN)

// GCC 12 takes the intrinsics' undefined start values for uninitialised
// variables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The run over [in, in_end) into [out, out_end); both pointers are moved
// past what it converted. Stops at the first unit it does not take or when
// fewer than 32 bytes of input or of output are left.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi,bmi2,popcnt"))) inline void
encode_wide_run(const unsigned char *&in, const unsigned char *in_end, unsigned char *&out,
                unsigned char *out_end) {
    const uint16_t *entries = bmp_inverse_entries();
    const uint16_t *marks = pair_base_marks();
    const unsigned char *p = in;
    unsigned char *o = out;
    const __m512i low_byte = _mm512_set1_epi32(0xFF);
    const __m512i top_bit = _mm512_set1_epi32(0x80);
    // Sixteen units in, at most 48 bytes out.
    while (in_end - p >= 32 && out_end - o >= 48) {
        const __m512i unit =
            _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
        const __m512i entry =
            _mm512_and_si512(_mm512_i32gather_epi32(unit, entries, 2), _mm512_set1_epi32(0xFFFF));
        const __mmask16 ascii = _mm512_cmplt_epu32_mask(unit, top_bit);
        const __mmask16 surrogate = _mm512_cmplt_epu32_mask(
            _mm512_sub_epi32(unit, _mm512_set1_epi32(0xD800)), _mm512_set1_epi32(0x800));
        const __mmask16 plain = static_cast<__mmask16>(~ascii & ~surrogate);
        const __mmask16 cell = _mm512_mask_cmpge_epu32_mask(plain, entry, _mm512_set1_epi32(0x100));
        const __mmask16 c1 = _mm512_mask_cmpge_epu32_mask(plain, entry, top_bit) & ~cell;
        const __mmask16 first_high =
            _mm512_mask_cmpge_epu32_mask(cell, entry, _mm512_set1_epi32(0x8000));
        const __mmask16 low_high = _mm512_mask_test_epi32_mask(cell, entry, top_bit);
        const __mmask16 two = first_high & low_high;
        const __mmask16 three = first_high & ~low_high;
        // A base is settled when the next unit of the step is no mark.
        const __mmask16 base = cell & ~first_high;
        const __m512i next = _mm512_alignr_epi32(unit, unit, 1);
        __mmask16 before_mark = 0;
        for (int i = 0; i < kWideRunMarks && marks[i] != 0; ++i)
            before_mark |= _mm512_cmpeq_epi32_mask(next, _mm512_set1_epi32(marks[i]));
        const __mmask16 settled = base & ~before_mark & 0x7FFF;
        const unsigned taken = static_cast<unsigned>(ascii | c1 | two | three | settled);
        const unsigned n = taken == 0xFFFF ? 16 : _tzcnt_u32(~taken);
        if (n == 0) break;
        const __mmask16 lanes = static_cast<__mmask16>(_bzhi_u32(0xFFFF, n));
        // Each unit's bytes in output order in its 32-bit lane: ASCII and C1
        // one byte; a cell of two bytes (a settled base with its top bit
        // back) high byte first; a plane-2 cell 8F, high, low | 0x80.
        const __m512i high =
            _mm512_srli_epi32(_mm512_and_si512(entry, _mm512_set1_epi32(0x7F00)), 8);
        const __m512i low = _mm512_and_si512(entry, low_byte);
        __m512i bytes = _mm512_mask_mov_epi32(entry, ascii, unit);
        bytes = _mm512_mask_or_epi32(bytes, two | settled, _mm512_or_si512(high, top_bit),
                                     _mm512_slli_epi32(low, 8));
        bytes = _mm512_mask_or_epi32(
            bytes, three, _mm512_set1_epi32(0x8F),
            _mm512_or_si512(_mm512_slli_epi32(_mm512_or_si512(high, top_bit), 8),
                            _mm512_slli_epi32(_mm512_or_si512(low, top_bit), 16)));
        // The bytes of each lane that are written.
        __m512i used = _mm512_maskz_mov_epi32(lanes, low_byte);
        used = _mm512_mask_mov_epi32(used, lanes & (two | settled), _mm512_set1_epi32(0xFFFF));
        used = _mm512_mask_mov_epi32(used, lanes & three, _mm512_set1_epi32(0xFFFFFF));
        const __mmask64 keep = _mm512_test_epi8_mask(used, used);
        // Only the bytes written: the rest of the caller's buffer is not touched.
        const unsigned written = static_cast<unsigned>(_mm_popcnt_u64(keep));
        _mm512_mask_storeu_epi8(o, _bzhi_u64(~0ull, written),
                                _mm512_maskz_compress_epi8(keep, bytes));
        o += written;
        p += 2 * n;
        if (n < 16) break;
    }
    in = p;
    out = o;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

}  // namespace vel
