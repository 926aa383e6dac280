/*
 * Zero-extends each byte to a little-endian 16-bit unit, in vector steps with a byte loop for the
 * remainder. The output needs room for 2 * size bytes, at any alignment. widen_avx2 may run only
 * where has_avx2 returns true.
 */
#include "widening.h"

#include <immintrin.h>

#include <cstdint>

namespace bench {

void widen_sse2(const unsigned char *in, std::size_t size, unsigned char *out) {
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        auto *o = reinterpret_cast<__m128i *>(out + 2 * i);
        _mm_storeu_si128(o, _mm_unpacklo_epi8(v, zero));
        // Interleaving with zero puts a 0 after each byte; the low half covers bytes 0 to 7 of the
        // step, this one 8 to 15.
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi8(v, zero));
    }
    for (; i < size; ++i) {
        out[2 * i] = in[i];
        out[2 * i + 1] = 0;
    }
}

__attribute__((target("avx2"))) void widen_avx2(const unsigned char *in, std::size_t size,
                                                unsigned char *out) {
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        auto *o = reinterpret_cast<__m256i *>(out + 2 * i);
        _mm256_storeu_si256(o, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
        _mm256_storeu_si256(o + 1, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
    }
    for (; i < size; ++i) {
        out[2 * i] = in[i];
        out[2 * i + 1] = 0;
    }
}

bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

}  // namespace bench
