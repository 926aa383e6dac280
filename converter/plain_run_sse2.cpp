// The vector runs with SSE2, which every x86-64 processor has: a block of 32
// bytes is two 16-byte halves.
#include <emmintrin.h>

#include "module_target.h"
#include "plain_run_kernel.h"

namespace vel {
namespace {

struct Sse2 {
    static constexpr size_t kBlock = 32;
    // Whole plane-1 steps end at every line break: going on through them
    // (whole_plane_steps) gained kanji 5 to 8 % here but cost prose 2 to 4 %,
    // as much when never taken (the run's code as the compiler lays it out).
    [[maybe_unused]] static constexpr bool kStepsThroughLineBreaks = false;
    struct Block {
        __m128i low, high;
    };

    static Block load(const unsigned char *p) {
        return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16))};
    }
    static uint32_t join(int low, int high) {
        return static_cast<uint32_t>(low) | static_cast<uint32_t>(high) << 16;
    }
    static uint32_t high_bits(const Block &b) {
        return join(_mm_movemask_epi8(b.low), _mm_movemask_epi8(b.high));
    }
    static __m128i either(__m128i v, char x, char y) {
        return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(x)),
                            _mm_cmpeq_epi8(v, _mm_set1_epi8(y)));
    }
    static uint32_t equal_either(const Block &b, char x, char y) {
        return join(_mm_movemask_epi8(either(b.low, x, y)),
                    _mm_movemask_epi8(either(b.high, x, y)));
    }
    static uint32_t equal(const Block &b, unsigned char x) {
        const __m128i value = _mm_set1_epi8(static_cast<char>(x));
        return join(_mm_movemask_epi8(_mm_cmpeq_epi8(b.low, value)),
                    _mm_movemask_epi8(_mm_cmpeq_epi8(b.high, value)));
    }
    // Bytes first..last: after subtracting first they are the ones not above
    // last - first.
    static __m128i between(__m128i v, unsigned first, unsigned last) {
        const __m128i offset = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(first)));
        const __m128i limit = _mm_set1_epi8(static_cast<char>(last - first));
        return _mm_cmpeq_epi8(_mm_min_epu8(offset, limit), offset);
    }
    static uint32_t bytes_between(const Block &b, unsigned first, unsigned last) {
        return join(_mm_movemask_epi8(between(b.low, first, last)),
                    _mm_movemask_epi8(between(b.high, first, last)));
    }
    static uint32_t plane_bytes(const Block &b) {
        return bytes_between(b, euc::kPlaneFirst, euc::kPlaneLast);
    }
    // Sixteen katakana units from the second byte of each pair.
    static void store_kana(unsigned char *out, const Block &b) {
        const __m128i offset =
            _mm_set1_epi16(static_cast<short>(euc::kKanaFirstCodePoint - euc::kKanaFirst));
        auto *o = reinterpret_cast<__m128i *>(out);
        _mm_storeu_si128(o, _mm_add_epi16(_mm_srli_epi16(b.low, 8), offset));
        _mm_storeu_si128(o + 1, _mm_add_epi16(_mm_srli_epi16(b.high, 8), offset));
    }
    static void copy_store(unsigned char *out, const Block &b) {
        auto *o = reinterpret_cast<__m128i *>(out);
        _mm_storeu_si128(o, b.low);
        _mm_storeu_si128(o + 1, b.high);
    }
    // The 32 bytes widened to 32 units at out; with kStream, to a 16-byte
    // aligned out, bypassing the caches.
    template <bool kStream>
    static void widen(unsigned char *out, const Block &b) {
        const __m128i zero = _mm_setzero_si128();
        auto *o = reinterpret_cast<__m128i *>(out);
        const __m128i units[4] = {_mm_unpacklo_epi8(b.low, zero), _mm_unpackhi_epi8(b.low, zero),
                                  _mm_unpacklo_epi8(b.high, zero), _mm_unpackhi_epi8(b.high, zero)};
        for (int i = 0; i < 4; ++i) {
            if constexpr (kStream) {
                _mm_stream_si128(o + i, units[i]);
            } else {
                _mm_storeu_si128(o + i, units[i]);
            }
        }
    }
    static void widen_store(unsigned char *out, const Block &b) { widen<false>(out, b); }
    static void widen_stream(unsigned char *out, const Block &b) { widen<true>(out, b); }
    static void fence() { _mm_sfence(); }
    // Row x 94 + cell for each pair (no sum overflows 16 bits), kept in the
    // lanes that `keep` (8 units of 0xFFFF or 0) marks and 0 elsewhere, so
    // that every lane indexes inside the plane.
    static __m128i indices(__m128i v, const uint16_t *keep) {
        const __m128i offset = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(euc::kPlaneFirst)));
        const __m128i row = _mm_and_si128(offset, _mm_set1_epi16(0x00FF));
        const __m128i cell = _mm_srli_epi16(offset, 8);
        const __m128i cells =
            _mm_add_epi16(_mm_mullo_epi16(row, _mm_set1_epi16(euc::kCellsPerRow)), cell);
        return _mm_and_si128(cells, _mm_loadu_si128(reinterpret_cast<const __m128i *>(keep)));
    }
    static void store_indices(const Block &b, const uint16_t *keep, uint16_t *index) {
        _mm_store_si128(reinterpret_cast<__m128i *>(index), indices(b.low, keep));
        _mm_store_si128(reinterpret_cast<__m128i *>(index + 8), indices(b.high, keep + 8));
    }
    static uint32_t store_plane_cells(const Block &b, const uint16_t *keep, unsigned char *out) {
        alignas(16) uint16_t index[16];
        store_indices(b, keep, index);
        return store_cells(index, out);
    }
};

}  // namespace

const RunKernels kSse2Runs = {&vector_run<Sse2, RunTarget, false>,
                              &vector_run<Sse2, RunTarget, true>};

}  // namespace vel
