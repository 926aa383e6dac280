// ASCII widened into UTF-32LE, for the 32-bit targets' runs: inline, so that
// the loops that call it keep their positions in registers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vel {

// ASCII input from which on the widened units bypass the caches.
inline constexpr ptrdiff_t kUtf32StreamInput = ptrdiff_t{1} << 20;

// Blocks of sixteen ASCII bytes at in as 32-bit units at out, up to the first
// block that holds anything else (or 'I' or 'N' under `restore`), or too
// little room; the positions move past them. With more than a megabyte of
// ASCII and room ahead the units bypass the caches.
inline void widen_ascii(const unsigned char *&in, const unsigned char *in_end, unsigned char *&out,
                        const unsigned char *out_end, bool restore) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Far larger than the caches: stores that bypass them need not first
    // read each line they fill.
    const bool stream = in_end - in >= kUtf32StreamInput && out_end - out >= 4 * kUtf32StreamInput;
    bool streamed = false;
    while (in_end - in >= 16 && out_end - out >= 64) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        __m128i stop = v;  // its high bits: a byte of 0x80 or more
        if (restore) {
            stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8('I')));
            stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8('N')));
        }
        if (_mm_movemask_epi8(stop) != 0) break;
        const __m128i low = _mm_unpacklo_epi8(v, zero);
        const __m128i high = _mm_unpackhi_epi8(v, zero);
        const __m128i units[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                                  _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
        auto *o = reinterpret_cast<__m128i *>(out);
        if (stream && (reinterpret_cast<uintptr_t>(out) & 15) == 0) {
            for (int i = 0; i < 4; ++i)
                _mm_stream_si128(o + i, units[i]);
            streamed = true;
        } else {
            for (int i = 0; i < 4; ++i)
                _mm_storeu_si128(o + i, units[i]);
        }
        in += 16;
        out += 64;
    }
    // Non-temporal stores are ordered only by a fence: before anything else
    // the caller or another thread may do with the output.
    if (streamed) _mm_sfence();
#else
    // Eight bytes at a time, where hex text is not restored.
    while (!restore && in_end - in >= 8 && out_end - out >= 32) {
        uint64_t block;
        std::memcpy(&block, in, sizeof block);
        if ((block & 0x8080808080808080u) != 0) break;
        for (int i = 0; i < 8; ++i) {
            out[4 * i] = in[i];
            out[4 * i + 1] = out[4 * i + 2] = out[4 * i + 3] = 0;
        }
        in += 8;
        out += 32;
    }
#endif
}

}  // namespace vel
