// Runs of ASCII for the encoder: the bulk of most text, where every source
// character is one output byte. Sixteen characters at a time with SSE2 (the
// x86-64 baseline), one at a time elsewhere and in the tail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vel {

// 'I' and 'N' start the hex groups that the restore flags turn back into bytes.
constexpr bool starts_hex_group(uint32_t c) {
    return c == 'I' || c == 'N';
}

// Copies the bytes below 0x80 at the start of in, at most `limit`, to out,
// stopping before 'I' or 'N' when stop_at_hex; returns how many.
inline size_t copy_ascii_bytes(const unsigned char *in, size_t limit, unsigned char *out,
                               bool stop_at_hex) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i letter_i = _mm_set1_epi8('I');
    const __m128i letter_n = _mm_set1_epi8('N');
    for (; i + 16 <= limit; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        __m128i stop = block;  // the top bit of each byte at or above 0x80
        if (stop_at_hex) {
            stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(block, letter_i),
                                                   _mm_cmpeq_epi8(block, letter_n)));
        }
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (mask != 0) {
            const unsigned n = static_cast<unsigned>(__builtin_ctz(mask));
            std::memcpy(out + i, in + i, n);
            return i + n;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), block);
    }
#endif
    for (; i < limit; ++i) {
        const unsigned char b = in[i];
        if (b >= 0x80 || (stop_at_hex && starts_hex_group(b))) break;
        out[i] = b;
    }
    return i;
}

// The same for 16-bit little-endian units below 0x80, at most `limit` units,
// each stored as one byte.
inline size_t narrow_ascii_units(const unsigned char *in, size_t limit, unsigned char *out,
                                 bool stop_at_hex) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i high_bits = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    const __m128i letter_i = _mm_set1_epi16('I');
    const __m128i letter_n = _mm_set1_epi16('N');
    for (; i + 16 <= limit; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * i + 16));
        // A lane is ASCII when none of its bits 7..15 is set.
        __m128i stop_low = _mm_andnot_si128(_mm_cmpeq_epi16(_mm_and_si128(low, high_bits), zero),
                                            _mm_set1_epi16(-1));
        __m128i stop_high = _mm_andnot_si128(_mm_cmpeq_epi16(_mm_and_si128(high, high_bits), zero),
                                             _mm_set1_epi16(-1));
        if (stop_at_hex) {
            stop_low = _mm_or_si128(stop_low, _mm_or_si128(_mm_cmpeq_epi16(low, letter_i),
                                                           _mm_cmpeq_epi16(low, letter_n)));
            stop_high = _mm_or_si128(stop_high, _mm_or_si128(_mm_cmpeq_epi16(high, letter_i),
                                                             _mm_cmpeq_epi16(high, letter_n)));
        }
        // Each lane's verdict as one byte: 0xFF stop, 0 go on.
        const unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(stop_low, stop_high)));
        if (mask != 0) {
            const unsigned n = static_cast<unsigned>(__builtin_ctz(mask));
            for (unsigned k = 0; k < n; ++k)
                out[i + k] = in[2 * (i + k)];
            return i + n;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(low, high));
    }
#endif
    for (; i < limit; ++i) {
        const unsigned char low = in[2 * i];
        if (in[2 * i + 1] != 0 || low >= 0x80 || (stop_at_hex && starts_hex_group(low))) break;
        out[i] = low;
    }
    return i;
}

// The same for 32-bit little-endian units below 0x80, at most `limit` units,
// each stored as one byte.
inline size_t narrow_ascii_units32(const unsigned char *in, size_t limit, unsigned char *out,
                                   bool stop_at_hex) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i high_bits = _mm_set1_epi32(static_cast<int>(0xFFFFFF80));
    const __m128i zero = _mm_setzero_si128();
    const __m128i letter_i = _mm_set1_epi32('I');
    const __m128i letter_n = _mm_set1_epi32('N');
    for (; i + 16 <= limit; i += 16) {
        __m128i units[4];
        __m128i stop[4];
        for (int q = 0; q < 4; ++q) {
            units[q] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 4 * i + 16 * q));
            // A lane is ASCII when none of its bits 7..31 is set.
            stop[q] = _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(units[q], high_bits), zero),
                                       _mm_set1_epi32(-1));
            if (stop_at_hex) {
                stop[q] = _mm_or_si128(stop[q], _mm_or_si128(_mm_cmpeq_epi32(units[q], letter_i),
                                                             _mm_cmpeq_epi32(units[q], letter_n)));
            }
        }
        // Each lane's verdict as one byte: 0xFF stop, 0 go on.
        const __m128i verdict =
            _mm_packs_epi16(_mm_packs_epi32(stop[0], stop[1]), _mm_packs_epi32(stop[2], stop[3]));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(verdict));
        if (mask != 0) {
            const unsigned n = static_cast<unsigned>(__builtin_ctz(mask));
            for (unsigned k = 0; k < n; ++k)
                out[i + k] = in[4 * (i + k)];
            return i + n;
        }
        // Every lane is below 0x80: the signed packs keep each value.
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(units[0], units[1]),
                                               _mm_packs_epi32(units[2], units[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), bytes);
    }
#endif
    for (; i < limit; ++i) {
        const unsigned char *unit = in + 4 * i;
        const unsigned char low = unit[0];
        if ((unit[1] | unit[2] | unit[3]) != 0 || low >= 0x80 ||
            (stop_at_hex && starts_hex_group(low)))
            break;
        out[i] = low;
    }
    return i;
}

}  // namespace vel
