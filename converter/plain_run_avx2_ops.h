// The AVX2 operations of the vector runs (plain_run_kernel.h): a block of
// 32 bytes is one register, and the sixteen cell indices of a block come from
// one multiply-add of byte pairs. Included by each file that compiles the
// runs for AVX2 or for a wider set built on it, after its target switch.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plain_run_kernel.h"

namespace vel {
namespace {

// How four UTF-8 words of two or three bytes are packed: for each set of
// lengths (bit i set when word i is three bytes), the shuffle that moves
// their bytes together and the bytes they take.
struct Utf8Pack {
    alignas(16) int8_t shuffle[16];
    uint8_t bytes;
};

constexpr std::array<Utf8Pack, 16> kUtf8PackFour = [] {
    std::array<Utf8Pack, 16> table{};
    for (unsigned lengths = 0; lengths < 16; ++lengths) {
        Utf8Pack &pack = table[lengths];
        for (int8_t &s : pack.shuffle)
            s = -1;
        unsigned at = 0;
        for (unsigned word = 0; word < 4; ++word) {
            const unsigned size = (lengths >> word & 1) != 0 ? 3 : 2;
            for (unsigned byte = 0; byte < size; ++byte)
                pack.shuffle[at++] = static_cast<int8_t>(4 * word + byte);
        }
        pack.bytes = static_cast<uint8_t>(at);
    }
    return table;
}();

struct Avx2 {
    static constexpr size_t kBlock = 32;
    using Block = __m256i;
    // Whole plane-1 steps go on through the line breaks between kanji
    // (whole_plane_steps).
    [[maybe_unused]] static constexpr bool kStepsThroughLineBreaks = true;

    static Block load(const unsigned char *p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    static uint32_t high_bits(Block b) { return static_cast<uint32_t>(_mm256_movemask_epi8(b)); }
    static uint32_t equal_either(Block b, char x, char y) {
        const __m256i hit = _mm256_or_si256(_mm256_cmpeq_epi8(b, _mm256_set1_epi8(x)),
                                            _mm256_cmpeq_epi8(b, _mm256_set1_epi8(y)));
        return static_cast<uint32_t>(_mm256_movemask_epi8(hit));
    }
    static uint32_t equal(Block b, unsigned char x) {
        return static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(b, _mm256_set1_epi8(static_cast<char>(x)))));
    }
    // Bytes first..last: after subtracting first they are the ones not above
    // last - first.
    static uint32_t bytes_between(Block b, unsigned first, unsigned last) {
        const __m256i offset = _mm256_sub_epi8(b, _mm256_set1_epi8(static_cast<char>(first)));
        const __m256i limit = _mm256_set1_epi8(static_cast<char>(last - first));
        return static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(offset, limit), offset)));
    }
    static uint32_t plane_bytes(Block b) {
        return bytes_between(b, euc::kPlaneFirst, euc::kPlaneLast);
    }
    // Sixteen katakana units from the second byte of each pair.
    static void store_kana(unsigned char *out, Block b) {
        const __m256i units = _mm256_add_epi16(
            _mm256_srli_epi16(b, 8),
            _mm256_set1_epi16(static_cast<short>(euc::kKanaFirstCodePoint - euc::kKanaFirst)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), units);
    }
    // Sixteen katakana in UTF-8 (48 bytes, with 64 of room) from the second
    // byte x of each pair: EF, then BD for x up to BF and BE above, then
    // 80 | (x & 3F).
    static void store_kana_utf8(unsigned char *out, Block b) {
        const __m256i x = _mm256_srli_epi16(b, 8);
        const __m256i last =
            _mm256_or_si256(_mm256_and_si256(x, _mm256_set1_epi16(0x3F)), _mm256_set1_epi16(0x80));
        const __m256i middle = _mm256_sub_epi16(_mm256_set1_epi16(0xBD),
                                                _mm256_cmpgt_epi16(x, _mm256_set1_epi16(0xBF)));
        const __m256i tails = _mm256_or_si256(middle, _mm256_slli_epi16(last, 8));
        // Per 128-bit lane, eight characters: 16 bytes, then 8.
        const __m256i first = _mm256_or_si256(
            _mm256_shuffle_epi8(
                tails, _mm256_setr_epi8(-1, 0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, -1, 0,
                                        1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1)),
            _mm256_setr_epi8(-17, 0, 0, -17, 0, 0, -17, 0, 0, -17, 0, 0, -17, 0, 0, -17, -17, 0, 0,
                             -17, 0, 0, -17, 0, 0, -17, 0, 0, -17, 0, 0, -17));
        const __m256i second = _mm256_or_si256(
            _mm256_shuffle_epi8(tails, _mm256_setr_epi8(10, 11, -1, 12, 13, -1, 14, 15, -1, -1, -1,
                                                        -1, -1, -1, -1, -1, 10, 11, -1, 12, 13, -1,
                                                        14, 15, -1, -1, -1, -1, -1, -1, -1, -1)),
            _mm256_setr_epi8(0, 0, -17, 0, 0, -17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -17, 0, 0,
                             -17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto *o = reinterpret_cast<__m128i *>(out);
        _mm_storeu_si128(o, _mm256_castsi256_si128(first));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 16), _mm256_castsi256_si128(second));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 24), _mm256_extracti128_si256(first, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 40),
                         _mm256_extracti128_si256(second, 1));
    }
    static void copy_store(unsigned char *out, Block b) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), b);
    }
    // The 32 bytes widened to 32 units at out; with kStream, to a 32-byte
    // aligned out, bypassing the caches.
    template <bool kStream>
    static void widen(unsigned char *out, Block b) {
        auto *o = reinterpret_cast<__m256i *>(out);
        const __m256i units[2] = {_mm256_cvtepu8_epi16(_mm256_castsi256_si128(b)),
                                  _mm256_cvtepu8_epi16(_mm256_extracti128_si256(b, 1))};
        for (int i = 0; i < 2; ++i) {
            if constexpr (kStream) {
                _mm256_stream_si256(o + i, units[i]);
            } else {
                _mm256_storeu_si256(o + i, units[i]);
            }
        }
    }
    static void widen_store(unsigned char *out, Block b) { widen<false>(out, b); }
    static void widen_stream(unsigned char *out, Block b) { widen<true>(out, b); }
    static void fence() { _mm_sfence(); }
    // Row x 94 + cell for each pair, in one multiply-add of byte pairs (the
    // offsets are unsigned, the weights signed; no sum of two bytes
    // overflows), kept in the lanes that `keep` (16 units of 0xFFFF or 0)
    // marks and 0 elsewhere, so that every lane indexes inside the plane.
    static __m256i cell_indices(Block b, const uint16_t *keep) {
        const __m256i offset =
            _mm256_sub_epi8(b, _mm256_set1_epi8(static_cast<char>(euc::kPlaneFirst)));
        const __m256i weights = _mm256_set1_epi16(static_cast<short>(1 << 8 | euc::kCellsPerRow));
        const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(keep));
        return _mm256_and_si256(_mm256_maddubs_epi16(offset, weights), lanes);
    }
    // The UTF-8 words of the sixteen cells, gathered in two registers of
    // eight. Lanes past the run index cell 0.
    static void gather_utf8(Block b, const uint16_t *keep, const uint32_t *cells, __m256i &low,
                            __m256i &high) {
        const __m256i index = cell_indices(b, keep);
        const auto *base = reinterpret_cast<const int *>(cells);
        low = _mm256_i32gather_epi32(base, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(index)), 4);
        high = _mm256_i32gather_epi32(base,
                                      _mm256_cvtepu16_epi32(_mm256_extracti128_si256(index, 1)), 4);
    }
    // One bit per word (eight), from the given bit of each.
    template <int kBit>
    static uint32_t word_bits(__m256i words) {
        return static_cast<uint32_t>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(words, 31 - kBit))));
    }
    // The UTF-8 of sixteen cells at out, with 64 bytes of room, up to the
    // first special one; its lane, or 16. When all sixteen are three bytes
    // (kanji, kana, punctuation) one fixed shuffle packs them; else each four
    // words are packed by the shuffle their lengths pick.
    static size_t store_plane_utf8(Block b, const uint16_t *keep, const uint32_t *cells,
                                   unsigned char *&out) {
        __m256i words[2];
        gather_utf8(b, keep, cells, words[0], words[1]);
        const uint32_t special = word_bits<31>(words[0]) | word_bits<31>(words[1]) << 8;
        const uint32_t three = word_bits<24>(words[0]) | word_bits<24>(words[1]) << 8;
        if (__builtin_expect(special != 0, 0)) {
            const auto lane = static_cast<size_t>(__builtin_ctz(special));
            alignas(32) uint32_t word[16];
            _mm256_store_si256(reinterpret_cast<__m256i *>(word), words[0]);
            _mm256_store_si256(reinterpret_cast<__m256i *>(word + 8), words[1]);
            for (size_t i = 0; i < lane; ++i) {
                std::memcpy(out, &word[i], 4);
                out += word[i] >> kUtf8LengthShift;
            }
            return lane;
        }
        if (three == 0xFFFF) {
            // Per 128-bit lane the first 12 bytes, then the two lanes' 24
            // bytes side by side.
            const __m256i pack =
                _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,
                                 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
            const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
            for (int i = 0; i < 2; ++i) {
                const __m256i bytes =
                    _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words[i], pack), join);
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 24 * i), bytes);
            }
            out += 48;
            return 16;
        }
        for (int i = 0; i < 2; ++i) {
            for (int half = 0; half < 2; ++half) {
                const __m128i four = half == 0 ? _mm256_castsi256_si128(words[i])
                                               : _mm256_extracti128_si256(words[i], 1);
                const unsigned lengths = three >> (8 * i + 4 * half) & 0xF;
                const __m128i shuffle = _mm_load_si128(
                    reinterpret_cast<const __m128i *>(kUtf8PackFour[lengths].shuffle));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(four, shuffle));
                out += kUtf8PackFour[lengths].bytes;
            }
        }
        return 16;
    }
    static void store_indices(Block b, const uint16_t *keep, uint16_t *index) {
        _mm256_store_si256(reinterpret_cast<__m256i *>(index), cell_indices(b, keep));
    }
    static uint32_t store_plane_cells(Block b, const uint16_t *keep, unsigned char *out) {
        alignas(32) uint16_t index[16];
        store_indices(b, keep, index);
        return store_cells(index, out);
    }
};

}  // namespace
}  // namespace vel
