// The wide run of the encoders: sixteen characters a step with AVX-512,
// 16-bit units read as they are and UTF-8 of one to three bytes decoded from
// a window of 64 bytes, each looked up with one gather in a flat table of
// the BMP (bmp_wide_entries). A step takes the characters up to the first
// one the scalar run would not take at once: ASCII, C1 entries and cells of
// one to three bytes pass, and so does a pair base whose next character, in
// the same step, is no mark of any base (it is written as its own cell, as
// the character steps would). Anything malformed or above the BMP, a
// character without a cell, a base at the end of the step or before a mark
// stops it, and the scalar run takes that character. Hex text is never
// restored here: the caller skips this run when a restore flag is on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The entry of every BMP code point as the wide run reads it, 32 bits: the
// bytes it is written as, in output order, from the low byte on; their
// number in bits 24..25 (0: the run stops there, no cell); and two flags. A
// pair base holds its own cell and kWideBase; every mark that some base
// joins has kWideMark, whether or not it has a cell of its own.
inline constexpr uint32_t kWideLengthShift = 24;
inline constexpr uint32_t kWideLength = 3u << kWideLengthShift;
inline constexpr uint32_t kWideBase = 1u << 26;
inline constexpr uint32_t kWideMark = 1u << 27;
const uint32_t *bmp_wide_entries();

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
#define VEL_WIDE_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

// The entries of the four 16-bit units at units, one load each.
VEL_WIDE_TARGET inline __m128i unit_entries4(const uint32_t *entries, const unsigned char *units) {
    uint16_t u[4];
    std::memcpy(u, units, sizeof u);
    __m128i q = _mm_cvtsi32_si128(static_cast<int>(entries[u[0]]));
    q = _mm_insert_epi32(q, static_cast<int>(entries[u[1]]), 1);
    q = _mm_insert_epi32(q, static_cast<int>(entries[u[2]]), 2);
    return _mm_insert_epi32(q, static_cast<int>(entries[u[3]]), 3);
}

// Sixteen code points of the BMP, one per 32-bit lane, `formed` the lanes
// that hold a well-formed character: writes at o (48 bytes of room) the
// bytes of the lanes before the first one the run does not take, and
// returns their number of lanes; `written` is the number of bytes. Takes
// nothing from sixteen ASCII characters.
VEL_WIDE_TARGET inline unsigned encode_lanes(__m512i unit, __mmask16 formed,
                                             const uint32_t *entries, unsigned char *o,
                                             unsigned &written,
                                             const unsigned char *units = nullptr) {
    // A step of ASCII alone is left to the ASCII run, which is faster.
    if (_mm512_mask_cmplt_epu32_mask(formed, unit, _mm512_set1_epi32(0x80)) == 0xFFFF) {
        written = 0;
        return 0;
    }
    // Lanes that are not formed read as no cell.
    __m512i entry;
    if (units != nullptr) {
        const __m256i low =
            _mm256_inserti128_si256(_mm256_castsi128_si256(unit_entries4(entries, units)),
                                    unit_entries4(entries, units + 8), 1);
        const __m256i high =
            _mm256_inserti128_si256(_mm256_castsi128_si256(unit_entries4(entries, units + 16)),
                                    unit_entries4(entries, units + 24), 1);
        entry = _mm512_maskz_mov_epi32(formed,
                                       _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1));
    } else {
        entry = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), formed, unit, entries, 4);
    }
    const __mmask16 has_bytes = _mm512_test_epi32_mask(entry, _mm512_set1_epi32(kWideLength));
    const __mmask16 base = _mm512_test_epi32_mask(entry, _mm512_set1_epi32(kWideBase));
    // A base is settled when the next lane, in this step, holds a character
    // that is no mark.
    const __mmask16 before_mark =
        _mm512_test_epi32_mask(_mm512_alignr_epi32(entry, entry, 1), _mm512_set1_epi32(kWideMark));
    const __mmask16 settled = static_cast<__mmask16>(base & ~before_mark & (formed >> 1));
    const unsigned taken = static_cast<unsigned>((has_bytes & ~base) | settled);
    // 16 when all are taken: the complement's bit 16 is set.
    const unsigned n = _tzcnt_u32(~taken);
    if (n == 0) {
        written = 0;
        return 0;
    }
    // The bytes of each lane that are written: its length picks the mask.
    const __m512i length_masks =
        _mm512_set_epi32(0xFFFFFF, 0xFFFF, 0xFF, 0, 0xFFFFFF, 0xFFFF, 0xFF, 0, 0xFFFFFF, 0xFFFF,
                         0xFF, 0, 0xFFFFFF, 0xFFFF, 0xFF, 0);
    const __m512i used =
        _mm512_maskz_permutexvar_epi32(static_cast<__mmask16>(_bzhi_u32(0xFFFF, n)),
                                       _mm512_srli_epi32(entry, kWideLengthShift), length_masks);
    const __mmask64 keep = _mm512_test_epi8_mask(used, used);
    // Only the bytes written: the rest of the caller's buffer is not touched.
    written = static_cast<unsigned>(_mm_popcnt_u64(keep));
    _mm512_mask_storeu_epi8(o, _bzhi_u64(~0ull, written), _mm512_maskz_compress_epi8(keep, entry));
    return n;
}

// The run of 16-bit units over [in, in_end) into [out, out_end); both
// pointers are moved past what it converted. Stops at the first unit it
// does not take or when fewer than 32 bytes of input or 48 of output are
// left.
VEL_WIDE_TARGET inline void encode_wide_run(const unsigned char *&in, const unsigned char *in_end,
                                            unsigned char *&out, unsigned char *out_end) {
    const uint32_t *entries = bmp_wide_entries();
    const unsigned char *p = in;
    unsigned char *o = out;
    while (in_end - p >= 32 && out_end - o >= 48) {
        const __m512i unit =
            _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
        const __mmask16 surrogate = _mm512_cmplt_epu32_mask(
            _mm512_sub_epi32(unit, _mm512_set1_epi32(0xD800)), _mm512_set1_epi32(0x800));
        unsigned written;
        const unsigned n =
            encode_lanes(unit, static_cast<__mmask16>(~surrogate), entries, o, written, p);
        o += written;
        // A whole step moves by a constant: the next step's load does not
        // wait for this one's lookups.
        if (n < 16) {
            p += 2 * n;
            break;
        }
        p += 32;
    }
    in = p;
    out = o;
}

// The run of UTF-8 over [in, in_end) into [out, out_end), sixteen
// characters of one to three bytes a step, read from a window of 64 bytes.
// Stops at the first character it does not take (four bytes, malformed,
// reaching past the window) or when fewer than 64 bytes of input or 48 of
// output are left.
VEL_WIDE_TARGET inline void encode_wide_run_utf8(const unsigned char *&in,
                                                 const unsigned char *in_end, unsigned char *&out,
                                                 unsigned char *out_end) {
    const uint32_t *entries = bmp_wide_entries();
    const unsigned char *p = in;
    unsigned char *o = out;
    const __m512i iota = _mm512_set_epi8(
        63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
        40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
        17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    // Byte i of lane j: byte j of the compressed starts.
    const __m512i spread =
        _mm512_set_epi8(15, 15, 15, 15, 14, 14, 14, 14, 13, 13, 13, 13, 12, 12, 12, 12, 11, 11, 11,
                        11, 10, 10, 10, 10, 9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7, 6, 6, 6, 6, 5, 5, 5,
                        5, 4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0);
    const __m512i byte_in_lane = _mm512_set1_epi32(0x03020100);
    // Sixteen characters of three bytes: the starts and the bytes' indices.
    const __m512i start_of_three =
        _mm512_set_epi32(45, 42, 39, 36, 33, 30, 27, 24, 21, 18, 15, 12, 9, 6, 3, 0);
    const __m512i index_of_three = _mm512_add_epi8(
        _mm512_mullo_epi32(start_of_three, _mm512_set1_epi32(0x01010101)), byte_in_lane);
    const __m512i six_bits = _mm512_set1_epi32(0x3F);
    while (in_end - p >= 64 && out_end - o >= 48) {
        const __m512i window = _mm512_loadu_si512(p);
        // Characters start at every byte that is not 80..BF (as signed
        // bytes, -128..-65).
        const __mmask64 starts = _mm512_cmpgt_epi8_mask(window, _mm512_set1_epi8(-65));
        // The window's first byte must start the first character.
        if ((starts & 1) == 0) break;
        // The seventeenth start (64 when there is none): where a whole step
        // ends, known from the window alone.
        const unsigned step_end = static_cast<unsigned>(_tzcnt_u64(_pdep_u64(1ull << 16, starts)));
        // The first sixteen starts, one per lane, and the indices of the four
        // bytes from each. Text of three-byte characters alone, the most
        // common, needs no compress.
        __m512i start = start_of_three;
        __m512i index = index_of_three;
        if ((starts & 0x1FFFFFFFFFFFFull) != 0x1249249249249ull) {
            const __m128i first = _mm512_castsi512_si128(_mm512_maskz_compress_epi8(starts, iota));
            start = _mm512_cvtepu8_epi32(first);
            index = _mm512_add_epi8(_mm512_permutexvar_epi8(spread, _mm512_castsi128_si512(first)),
                                    byte_in_lane);
        }
        const __m512i four = _mm512_permutexvar_epi8(index, window);
        const __m512i b0 = _mm512_and_si512(four, _mm512_set1_epi32(0xFF));
        const __m512i b1 = _mm512_and_si512(_mm512_srli_epi32(four, 8), six_bits);
        const __m512i b2 = _mm512_and_si512(_mm512_srli_epi32(four, 16), six_bits);
        // Each character's length is the distance to the next start, the
        // bytes between being continuation bytes: well formed when it is the
        // length the first byte gives, and the character no overlong form or
        // surrogate.
        const __m512i length = _mm512_sub_epi32(
            _mm512_alignr_epi32(_mm512_set1_epi32(static_cast<int>(step_end)), start, 1), start);
        const __mmask16 one = _mm512_cmplt_epu32_mask(b0, _mm512_set1_epi32(0x80)) &
                              _mm512_cmpeq_epi32_mask(length, _mm512_set1_epi32(1));
        const __mmask16 lead2 =
            _mm512_cmplt_epu32_mask(_mm512_sub_epi32(b0, _mm512_set1_epi32(0xC2)),
                                    _mm512_set1_epi32(0xE0 - 0xC2)) &
            _mm512_cmpeq_epi32_mask(length, _mm512_set1_epi32(2));
        const __mmask16 lead3 =
            _mm512_cmplt_epu32_mask(_mm512_sub_epi32(b0, _mm512_set1_epi32(0xE0)),
                                    _mm512_set1_epi32(0x10)) &
            _mm512_cmpeq_epi32_mask(length, _mm512_set1_epi32(3));
        // Every lane's code point is below 0x10000, whatever its bytes: the
        // gather can read any lane.
        __m512i code_point = b0;
        code_point = _mm512_mask_or_epi32(
            code_point, lead2, _mm512_slli_epi32(_mm512_and_si512(b0, _mm512_set1_epi32(0x1F)), 6),
            b1);
        code_point = _mm512_mask_or_epi32(
            code_point, lead3,
            _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(b0, _mm512_set1_epi32(0x0F)), 12),
                            _mm512_slli_epi32(b1, 6)),
            b2);
        const __mmask16 surrogate = _mm512_cmplt_epu32_mask(
            _mm512_sub_epi32(code_point, _mm512_set1_epi32(0xD800)), _mm512_set1_epi32(0x800));
        const __mmask16 overlong =
            _mm512_mask_cmplt_epu32_mask(lead3, code_point, _mm512_set1_epi32(0x800));
        const __mmask16 formed =
            static_cast<__mmask16>((one | lead2 | lead3) & ~surrogate & ~overlong);
        unsigned written;
        const unsigned n = encode_lanes(code_point, formed, entries, o, written);
        if (n == 0) break;
        o += written;
        // A whole step moves to the seventeenth start, known before the
        // lookups are done: the next step's load does not wait for them.
        if (n < 16) {
            alignas(64) uint32_t starts_of[16];
            _mm512_store_si512(starts_of, _mm512_add_epi32(start, length));
            p += starts_of[n - 1];
            break;
        }
        p += step_end;
    }
    in = p;
    out = o;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

}  // namespace vel
