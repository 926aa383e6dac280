// The wide run of the 16-bit encoders (UTF-16LE, UCS-2LE): sixteen code
// units a step with AVX-512, each looked up with one gather in a flat table
// of the BMP's entries. A step takes the units up to the first one that is
// not plain for the encoder run (encoder_run.h): ASCII, a C1 entry and a
// two-byte cell pass; a surrogate, a three-byte cell, a pair base or a unit
// without a cell stops it, and the scalar run takes that unit. Hex text is
// never restored here: the caller skips this run when a restore flag is on.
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

// The inverse entry of every BMP code point, and two entries more so that a
// four-byte gather of the last one stays inside.
const uint16_t *bmp_inverse_entries();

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
    const unsigned char *p = in;
    unsigned char *o = out;
    const __m512i low_byte = _mm512_set1_epi32(0xFF);
    const __m512i low_half = _mm512_set1_epi32(0xFFFF);
    while (in_end - p >= 32 && out_end - o >= 32) {
        const __m512i unit =
            _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
        const __m512i entry = _mm512_and_si512(_mm512_i32gather_epi32(unit, entries, 2), low_half);
        const __mmask16 ascii = _mm512_cmplt_epu32_mask(unit, _mm512_set1_epi32(0x80));
        const __mmask16 wide = _mm512_cmpge_epu32_mask(entry, _mm512_set1_epi32(0x100));
        // A cell whose low byte has its top bit is written as two bytes.
        const __mmask16 two = wide & _mm512_test_epi32_mask(entry, _mm512_set1_epi32(0x80));
        const __mmask16 c1 = _mm512_cmpge_epu32_mask(entry, _mm512_set1_epi32(0x80)) & ~wide;
        const __mmask16 surrogate = _mm512_cmplt_epu32_mask(
            _mm512_sub_epi32(unit, _mm512_set1_epi32(0xD800)), _mm512_set1_epi32(0x800));
        const unsigned taken = static_cast<unsigned>((ascii | two | c1) & ~surrogate);
        const unsigned n = taken == 0xFFFF ? 16 : _tzcnt_u32(~taken);
        if (n == 0) break;
        // Each unit as a 16-bit word of its bytes in output order: ASCII
        // itself, a C1 entry itself, a two-byte cell high byte first.
        __m512i word = _mm512_mask_mov_epi32(entry, ascii, unit);
        const __m512i swapped = _mm512_or_si512(
            _mm512_srli_epi32(entry, 8), _mm512_slli_epi32(_mm512_and_si512(entry, low_byte), 8));
        word = _mm512_mask_mov_epi32(word, two, swapped);
        const __m256i words = _mm512_cvtepi32_epi16(word);
        const uint32_t lanes = (1u << n) - 1;
        const __mmask32 bytes = _pdep_u32(lanes, 0x55555555u) | _pdep_u32(lanes & two, 0xAAAAAAAAu);
        // Only the bytes written: the rest of the caller's buffer is not touched.
        const unsigned written = static_cast<unsigned>(_mm_popcnt_u32(bytes));
        _mm256_mask_storeu_epi8(o, static_cast<__mmask32>(_bzhi_u32(~0u, written)),
                                _mm256_maskz_compress_epi8(bytes, words));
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
