// The vector runs with AVX2: a block of 32 bytes is one register, and the
// sixteen cell indices of a block come from one multiply-add of byte pairs.
// Only the functions of this file are compiled for AVX2 (the library itself
// targets baseline x86-64); they run only where the processor has it.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Everything with external linkage comes in before the target switch, so that
// none of it is compiled for AVX2 here and then shared with the other paths.
#include "euc_byte_classes.h"
#include "module_target.h"
#include "plain_run.h"
#include "x0213_tables.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "plain_run_kernel.h"

namespace vel {
namespace {

struct Avx2 {
    static constexpr size_t kBlock = 32;
    using Block = __m256i;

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
    static uint32_t store_plane_cells(Block b, const uint16_t *keep, unsigned char *out) {
        alignas(32) uint16_t index[16];
        _mm256_store_si256(reinterpret_cast<__m256i *>(index), cell_indices(b, keep));
        return store_cells(index, out);
    }
};

}  // namespace

const RunKernels kAvx2Runs = {&vector_run<Avx2, RunTarget, false>,
                              &vector_run<Avx2, RunTarget, true>};

}  // namespace vel

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
