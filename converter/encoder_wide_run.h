// The wide run of the encoders: sixteen characters a step with AVX-512,
// 16- and 32-bit units read as they are and UTF-8 of one to three bytes decoded from
// a window of 64 bytes, each looked up with one load in a flat table of the
// BMP (bmp_wide_entries) whose entry holds the bytes to write. A step takes
// the characters up to the first one the scalar run would not take at once:
// ASCII, C1 entries and cells of one to three bytes pass, and so does a pair
// base whose next character, in the same step, is no mark of any base (it is
// written as its own cell, as the character steps would). Anything malformed
// or above the BMP, a character without a cell, a base at the end of the
// step or before a mark stops it, and the scalar run takes that character;
// but the UTF-16 run also takes a surrogate pair of U+20000..U+2FFFF (every
// character above the BMP that has a cell) whose two units are in the step,
// and the 32-bit run a unit of U+20000..U+2FFFF.
// Hex text is never restored here: the caller skips this run when a restore
// flag is on.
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
// The lane of a low surrogate whose high one, in the lane before, carries
// the character's entry: taken, with no bytes of its own.
inline constexpr uint32_t kWideTaken = 1u << 28;
// The table holds, after the BMP's 0x10000 entries, those of
// U+20000..U+2FFFF (every character above the BMP that has a cell), at
// 0x10000 + (c - U+20000).
inline constexpr uint32_t kPlane2First = 0x20000;
inline constexpr uint32_t kPlane2Index = 0x10000;
const uint32_t *bmp_wide_entries();

#if defined(VEL_ENCODER_WIDE_RUN)

// GCC 12 takes the intrinsics' undefined start values for uninitialised
// variables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

// The run over [in, in_end) into [out, out_end); both pointers are moved
// past what it converted. Stops at the first unit it does not take or when
// fewer than 32 bytes of input or of output are left.
#define VEL_WIDE_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

// Four entries in one vector, one load each: sixteen loads measured faster
// than one sixteen-lane gather (by a third, on an AMD processor).
VEL_WIDE_TARGET inline __m128i entries4(const uint32_t *entries, uint32_t a, uint32_t b, uint32_t c,
                                        uint32_t d) {
    __m128i q = _mm_cvtsi32_si128(static_cast<int>(entries[a]));
    q = _mm_insert_epi32(q, static_cast<int>(entries[b]), 1);
    q = _mm_insert_epi32(q, static_cast<int>(entries[c]), 2);
    return _mm_insert_epi32(q, static_cast<int>(entries[d]), 3);
}

VEL_WIDE_TARGET inline __m512i join4(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
    const __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(c), d, 1);
    return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}

// The entries of sixteen 16-bit units.
VEL_WIDE_TARGET inline __m512i unit_entries(const uint32_t *entries, const unsigned char *units) {
    // Each unit from memory: the compiler would otherwise take them out of
    // the vector the caller loaded, two operations each instead of one.
    __asm__("" : "+r"(units));
    uint16_t u[16];
    std::memcpy(u, units, sizeof u);
    return join4(
        entries4(entries, u[0], u[1], u[2], u[3]), entries4(entries, u[4], u[5], u[6], u[7]),
        entries4(entries, u[8], u[9], u[10], u[11]), entries4(entries, u[12], u[13], u[14], u[15]));
}

// The entries of sixteen code points below 0x10000.
VEL_WIDE_TARGET inline __m512i code_point_entries(const uint32_t *entries, __m512i code_point) {
    alignas(64) uint32_t u[16];
    _mm512_store_si512(u, code_point);
    // Read back from memory: one load each instead of taking each lane out.
    uint32_t *q = u;
    __asm__("" : "+r"(q)::"memory");
    return join4(
        entries4(entries, u[0], u[1], u[2], u[3]), entries4(entries, u[4], u[5], u[6], u[7]),
        entries4(entries, u[8], u[9], u[10], u[11]), entries4(entries, u[12], u[13], u[14], u[15]));
}

// The code point of the three-byte UTF-8 character at p, whatever its
// bytes: the low four bits of the first byte and six of each other, read
// big-endian, taken out in one step.
VEL_WIDE_TARGET inline uint32_t three_byte_code_point(const unsigned char *p) {
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return static_cast<uint32_t>(_pext_u32(__builtin_bswap32(word), 0x0F3F3F00u));
}

// The entries of sixteen three-byte characters at p (52 bytes readable).
VEL_WIDE_TARGET inline __m512i three_byte_entries(const uint32_t *entries, const unsigned char *p) {
    __m128i q[4];
    for (int i = 0; i < 4; ++i) {
        const unsigned char *c = p + 12 * i;
        q[i] = entries4(entries, three_byte_code_point(c), three_byte_code_point(c + 3),
                        three_byte_code_point(c + 6), three_byte_code_point(c + 9));
    }
    return join4(q[0], q[1], q[2], q[3]);
}

// Whether sixteen code points, one per 32-bit lane, are all ASCII: such a
// step is left to the ASCII run, which is faster.
VEL_WIDE_TARGET inline bool all_ascii(__m512i code_point, __mmask16 formed) {
    return _mm512_mask_cmplt_epu32_mask(formed, code_point, _mm512_set1_epi32(0x80)) == 0xFFFF;
}

// The entries of sixteen characters, `formed` the lanes that hold a
// well-formed character (the entries of the others are ignored): writes at o
// (48 bytes of room) the bytes of the lanes before the first one the run
// does not take, and returns their number of lanes; `written` is the number
// of bytes.
VEL_WIDE_TARGET inline unsigned encode_entries(__m512i raw_entry, __mmask16 formed,
                                               unsigned char *o, unsigned &written) {
    // Lanes that are not formed read as no cell.
    const __m512i entry = _mm512_maskz_mov_epi32(formed, raw_entry);
    const __mmask16 has_bytes =
        _mm512_test_epi32_mask(entry, _mm512_set1_epi32(kWideLength | kWideTaken));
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

// A step of sixteen 16-bit units of which those in `surrogate` are
// surrogates, as encode_entries: a high surrogate followed by a low one in
// the step is one character, whose entry its high lane takes from the
// plane-2 part of the table (a surrogate's own, no cell, for the rest above
// the BMP: the run stops there) and whose low lane is taken with no bytes;
// a lone surrogate is not formed.
VEL_WIDE_TARGET inline unsigned encode_step_with_surrogates(const uint32_t *entries, __m512i unit,
                                                            __mmask16 surrogate, unsigned char *o,
                                                            unsigned &written) {
    const __m512i offset = _mm512_sub_epi32(unit, _mm512_set1_epi32(0xD800));
    const __mmask16 high =
        _mm512_mask_cmplt_epu32_mask(surrogate, offset, _mm512_set1_epi32(0x400));
    const auto low = static_cast<__mmask16>(surrogate & ~high);
    const auto pair_high = static_cast<__mmask16>(high & (low >> 1));
    const auto pair_low = static_cast<__mmask16>(pair_high << 1);
    const auto formed = static_cast<__mmask16>(~surrogate | pair_high | pair_low);
    const __m512i next = _mm512_alignr_epi32(unit, unit, 1);
    const __m512i from_plane2 = _mm512_add_epi32(
        _mm512_slli_epi32(offset, 10),
        _mm512_sub_epi32(next, _mm512_set1_epi32(0xDC00 - 0x10000 + kPlane2First)));
    const __mmask16 in_plane2 =
        _mm512_mask_cmplt_epu32_mask(pair_high, from_plane2, _mm512_set1_epi32(0x10000));
    const __m512i index =
        _mm512_mask_add_epi32(unit, in_plane2, from_plane2, _mm512_set1_epi32(kPlane2Index));
    const __m512i entry = _mm512_mask_mov_epi32(code_point_entries(entries, index), pair_low,
                                                _mm512_set1_epi32(kWideTaken));
    return encode_entries(entry, formed, o, written);
}

// The run of 16-bit units over [in, in_end) into [out, out_end); both
// pointers are moved past what it converted. Stops at the first unit it
// does not take or when fewer than 32 bytes of input or 48 of output are
// left. kSurrogatePairs: UTF-16, whose surrogate pairs it takes; else
// UCS-2, to which every surrogate is an illegal unit.
template <bool kSurrogatePairs>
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
        unsigned n;
        if (surrogate == 0) [[likely]] {
            if (all_ascii(unit, 0xFFFF)) break;
            n = encode_entries(unit_entries(entries, p), 0xFFFF, o, written);
        } else if constexpr (kSurrogatePairs) {
            n = encode_step_with_surrogates(entries, unit, surrogate, o, written);
        } else {
            n = encode_entries(unit_entries(entries, p), static_cast<__mmask16>(~surrogate), o,
                               written);
        }
        if (n == 0) break;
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

// The entries of sixteen 32-bit units below 0x10000 at p.
VEL_WIDE_TARGET inline __m512i unit32_entries(const uint32_t *entries, const unsigned char *units) {
    // Each unit from memory, as in unit_entries.
    __asm__("" : "+r"(units));
    uint32_t u[16];
    std::memcpy(u, units, sizeof u);
    return join4(
        entries4(entries, u[0], u[1], u[2], u[3]), entries4(entries, u[4], u[5], u[6], u[7]),
        entries4(entries, u[8], u[9], u[10], u[11]), entries4(entries, u[12], u[13], u[14], u[15]));
}

// The ASCII of 32-bit units at in, at most `limit` units, each stored as its
// byte at out, sixteen a step; returns how many. The wide run's caller takes
// it in place of narrow_ascii_units32 (no hex text to stop at there): one
// narrowing store per step instead of two rounds of packs.
VEL_WIDE_TARGET inline size_t narrow_ascii_units32_wide(const unsigned char *in, size_t limit,
                                                        unsigned char *out) {
    const __m512i high_bits = _mm512_set1_epi32(static_cast<int>(0xFFFFFF80));
    size_t i = 0;
    for (; i + 16 <= limit; i += 16) {
        const __m512i units = _mm512_loadu_si512(in + 4 * i);
        const __mmask16 stop = _mm512_test_epi32_mask(units, high_bits);
        if (stop != 0) {
            const unsigned n = _tzcnt_u32(stop);
            _mm512_mask_cvtepi32_storeu_epi8(out + i, static_cast<__mmask16>(_bzhi_u32(0xFFFF, n)),
                                             units);
            return i + n;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm512_cvtepi32_epi8(units));
    }
    if (i == limit) return i;
    // The last units, fewer than sixteen: only they are read.
    const auto present =
        static_cast<__mmask16>(_bzhi_u32(0xFFFF, static_cast<unsigned>(limit - i)));
    const __m512i units = _mm512_maskz_loadu_epi32(present, in + 4 * i);
    const auto stop =
        static_cast<__mmask16>(_mm512_mask_test_epi32_mask(present, units, high_bits) | ~present);
    const unsigned n = _tzcnt_u32(stop);
    _mm512_mask_cvtepi32_storeu_epi8(out + i, static_cast<__mmask16>(_bzhi_u32(0xFFFF, n)), units);
    return i + n;
}

// The run of 32-bit units over [in, in_end) into [out, out_end), sixteen a
// step; both pointers are moved past what it converted. A step of BMP
// characters looks each unit up as it is; in other steps a character of
// U+20000..U+2FFFF takes its entry from the plane-2 part of the table, and
// any other unit above the BMP is looked up as a surrogate, which has no
// entry, so the run stops there. A surrogate or a unit above U+10FFFF is not
// formed. Stops at the first unit it does not take or when fewer than 64
// bytes of input or 48 of output are left.
VEL_WIDE_TARGET inline void encode_wide_run_utf32(const unsigned char *&in,
                                                  const unsigned char *in_end, unsigned char *&out,
                                                  unsigned char *out_end) {
    const uint32_t *entries = bmp_wide_entries();
    const unsigned char *p = in;
    unsigned char *o = out;
    while (in_end - p >= 64 && out_end - o >= 48) {
        const __m512i unit = _mm512_loadu_si512(p);
        const __mmask16 surrogate = _mm512_cmplt_epu32_mask(
            _mm512_sub_epi32(unit, _mm512_set1_epi32(0xD800)), _mm512_set1_epi32(0x800));
        const __mmask16 above_bmp = _mm512_cmpge_epu32_mask(unit, _mm512_set1_epi32(0x10000));
        unsigned written;
        unsigned n;
        if ((surrogate | above_bmp) == 0) [[likely]] {
            if (all_ascii(unit, 0xFFFF)) break;
            n = encode_entries(unit32_entries(entries, p), 0xFFFF, o, written);
        } else {
            const auto formed = static_cast<__mmask16>(
                ~surrogate & _mm512_cmple_epu32_mask(unit, _mm512_set1_epi32(0x10FFFF)));
            const __m512i from_plane2 = _mm512_sub_epi32(unit, _mm512_set1_epi32(kPlane2First));
            const __mmask16 in_plane2 =
                _mm512_cmplt_epu32_mask(from_plane2, _mm512_set1_epi32(0x10000));
            __m512i index = _mm512_mask_mov_epi32(
                _mm512_set1_epi32(0xD800), static_cast<__mmask16>(~(surrogate | above_bmp)), unit);
            index = _mm512_mask_add_epi32(index, in_plane2, from_plane2,
                                          _mm512_set1_epi32(kPlane2Index));
            n = encode_entries(code_point_entries(entries, index), formed, o, written);
        }
        if (n == 0) break;
        o += written;
        // A whole step moves by a constant, as in the 16-bit run.
        if (n < 16) {
            p += 4 * n;
            break;
        }
        p += 64;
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
        unsigned written;
        if ((starts & 0x1FFFFFFFFFFFFull) == 0x1249249249249ull) {
            // Sixteen three-byte characters, the most common step, the bytes
            // between the starts being continuation bytes. Well formed: the
            // first byte E0..EF, and neither E0 before 80..9F (an overlong
            // form) nor ED before A0..BF (a surrogate).
            const __mmask64 leads = 0x249249249249ull;
            const __mmask64 lead3 =
                _mm512_mask_cmpge_epu8_mask(leads, window,
                                            _mm512_set1_epi8(static_cast<char>(0xE0))) &
                _mm512_cmplt_epu8_mask(window, _mm512_set1_epi8(static_cast<char>(0xF0)));
            const __mmask64 e0 = _mm512_mask_cmpeq_epi8_mask(
                leads, window, _mm512_set1_epi8(static_cast<char>(0xE0)));
            const __mmask64 ed = _mm512_mask_cmpeq_epi8_mask(
                leads, window, _mm512_set1_epi8(static_cast<char>(0xED)));
            const __mmask64 low_second =
                _mm512_cmplt_epu8_mask(window, _mm512_set1_epi8(static_cast<char>(0xA0)));
            const __mmask64 bad_second = ((e0 << 1) & low_second) | ((ed << 1) & ~low_second);
            const __mmask16 formed =
                static_cast<__mmask16>(_pext_u64(lead3 & ~(bad_second >> 1), leads));
            const unsigned n = encode_entries(three_byte_entries(entries, p), formed, o, written);
            if (n == 0) break;
            o += written;
            if (n < 16) {
                p += 3 * n;
                break;
            }
            p += 48;
            continue;
        }
        // Any other mix of characters of one to three bytes. Each is well
        // formed when the bytes its first byte asks for are continuation
        // bytes and the byte after them starts a character, and it is no
        // overlong form or surrogate: tested on the bytes of the window,
        // then the first sixteen starts' results gathered into lanes.
        const uint64_t start_bits = starts;
        const uint64_t next1 = start_bits >> 1;
        const uint64_t next2 = start_bits >> 2;
        const uint64_t next3 = start_bits >> 3;
        const uint64_t ascii = ~_mm512_movepi8_mask(window);
        const uint64_t lead2 =
            _mm512_cmpge_epu8_mask(window, _mm512_set1_epi8(static_cast<char>(0xC2))) &
            _mm512_cmplt_epu8_mask(window, _mm512_set1_epi8(static_cast<char>(0xE0)));
        const uint64_t lead3 =
            _mm512_cmpge_epu8_mask(window, _mm512_set1_epi8(static_cast<char>(0xE0))) &
            _mm512_cmplt_epu8_mask(window, _mm512_set1_epi8(static_cast<char>(0xF0)));
        const uint64_t e0 =
            _mm512_cmpeq_epi8_mask(window, _mm512_set1_epi8(static_cast<char>(0xE0)));
        const uint64_t ed =
            _mm512_cmpeq_epi8_mask(window, _mm512_set1_epi8(static_cast<char>(0xED)));
        const uint64_t low_next =
            _mm512_cmplt_epu8_mask(window, _mm512_set1_epi8(static_cast<char>(0xA0))) >> 1;
        const uint64_t bad3 = (e0 & low_next) | (ed & ~low_next);
        const uint64_t ones = ascii & next1;
        const uint64_t twos = lead2 & ~next1 & next2;
        const uint64_t threes = lead3 & ~next1 & ~next2 & next3 & ~bad3;
        const __mmask16 formed =
            static_cast<__mmask16>(_pext_u64(ones | twos | threes, start_bits));
        // Sixteen ASCII characters are left to the ASCII run, which is faster.
        if (static_cast<__mmask16>(_pext_u64(ones, start_bits)) == 0xFFFF) break;
        const __mmask16 lane2 = static_cast<__mmask16>(_pext_u64(lead2, start_bits));
        const __mmask16 lane3 = static_cast<__mmask16>(_pext_u64(lead3, start_bits));
        // The first sixteen starts, one per lane, and the four bytes from each.
        const __m128i first = _mm512_castsi512_si128(_mm512_maskz_compress_epi8(starts, iota));
        const __m512i index = _mm512_add_epi8(
            _mm512_permutexvar_epi8(spread, _mm512_castsi128_si512(first)), byte_in_lane);
        const __m512i four = _mm512_permutexvar_epi8(index, window);
        const __m512i b0 = _mm512_and_si512(four, _mm512_set1_epi32(0xFF));
        const __m512i b1 = _mm512_and_si512(_mm512_srli_epi32(four, 8), six_bits);
        const __m512i b2 = _mm512_and_si512(_mm512_srli_epi32(four, 16), six_bits);
        // Every lane's code point is below 0x10000, whatever its bytes: any
        // lane can be looked up.
        __m512i code_point = b0;
        code_point = _mm512_mask_or_epi32(
            code_point, lane2, _mm512_slli_epi32(_mm512_and_si512(b0, _mm512_set1_epi32(0x1F)), 6),
            b1);
        code_point = _mm512_mask_or_epi32(
            code_point, lane3,
            _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(b0, _mm512_set1_epi32(0x0F)), 12),
                            _mm512_slli_epi32(b1, 6)),
            b2);
        const unsigned n =
            encode_entries(code_point_entries(entries, code_point), formed, o, written);
        if (n == 0) break;
        o += written;
        // A whole step moves to the seventeenth start, known before the
        // lookups are done: the next step's load does not wait for them. A
        // part of a step ends where the character after the last one taken
        // starts.
        if (n < 16) {
            p += _tzcnt_u64(_pdep_u64(1ull << n, start_bits));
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
