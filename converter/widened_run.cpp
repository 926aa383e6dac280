// Widening the UTF-16LE that the runs write into 32-bit units.
#include "widened_run.h"

#include <algorithm>
#include <cstdint>

#include "ascii_to_utf32.h"
#include "code_point_run.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vel {
namespace {

// Large enough that a run's own start-up cost is spread over many characters,
// small enough to stay in the first-level cache beside its output.
constexpr size_t kScratchBytes = 4096;
// The most UTF-16 bytes one character takes in a run: a pair of code points,
// or a surrogate pair.
constexpr size_t kLongestCharacter = 4;
uint32_t unit_at(const unsigned char *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}

void store_le32(unsigned char *out, uint32_t value) {
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value >> 16);
    out[3] = static_cast<unsigned char>(value >> 24);
}

// One character: a unit, or a surrogate pair. Returns the UTF-16 bytes taken.
size_t widen_one(const unsigned char *units, const unsigned char *end, unsigned char *out) {
    const uint32_t unit = unit_at(units);
    if (unit >= 0xD800 && unit <= 0xDBFF && end - units >= 4) {
        const uint32_t low = unit_at(units + 2);
        store_le32(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        return 4;
    }
    store_le32(out, unit);
    return 2;
}

}  // namespace

size_t widen_utf16le_to_utf32le(const unsigned char *units, size_t bytes, unsigned char *out) {
    const unsigned char *const end = units + bytes;
    unsigned char *const start = out;
    while (units != end) {
#if defined(__SSE2__)
        // Eight units at a time while none of them is a surrogate.
        if (end - units >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units));
            const __m128i surrogate =
                _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800))),
                                _mm_set1_epi16(static_cast<short>(0xD800)));
            const auto surrogates = static_cast<unsigned>(_mm_movemask_epi8(surrogate));
            if (surrogates == 0) {
                const __m128i zero = _mm_setzero_si128();
                auto *o = reinterpret_cast<__m128i *>(out);
                _mm_storeu_si128(o, _mm_unpacklo_epi16(v, zero));
                _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(v, zero));
                units += 16;
                out += 32;
                continue;
            }
            // One at a time up to and past the first pair.
            const unsigned char *const past_pair =
                std::min(end, units + (__builtin_ctz(surrogates) & ~1u) + 4);
            while (units < past_pair) {
                units += widen_one(units, end, out);
                out += 4;
            }
            continue;
        }
#endif
        units += widen_one(units, end, out);
        out += 4;
    }
    return static_cast<size_t>(out - start);
}

namespace {

// The 32-bit run on p, its count added to `counted`.
void code_points(RunPositions &p, bool restore, uint64_t &counted) {
    RunPositions characters = p;
    characters.counted = 0;
    code_point_run(characters, restore);
    p.in = characters.in;
    p.out = characters.out;
    counted += characters.counted;
    if (characters.dropped) p.dropped = true;
}

}  // namespace

void widened_run(RunFunction run, bool restore, RunPositions &p) {
    alignas(64) unsigned char scratch[kScratchBytes];
    uint64_t counted = 0;
    while (p.in != p.in_end) {
        const unsigned char *const start = p.in;
        widen_ascii(p.in, p.in_end, p.out, p.out_end, restore);
        const size_t room = std::min(kScratchBytes, static_cast<size_t>(p.out_end - p.out) / 2);
        // The run's own fields as given, its output in the scratch buffer.
        RunPositions stretch = p;
        stretch.out = scratch;
        stretch.out_end = scratch + room;
        stretch.counted = 0;
        run(stretch);
        const auto written = static_cast<size_t>(stretch.out - scratch);
        p.out += widen_utf16le_to_utf32le(scratch, written, p.out);
        p.in = stretch.in;
        counted += stretch.counted;
        if (stretch.dropped) p.dropped = true;
        // Unless the scratch room ran short, the run stopped at the end of
        // the input or at a character it leaves to others: one above U+FFFF,
        // which the 32-bit run takes with the text that follows it, or
        // something for the character steps, which neither takes.
        if (p.in != p.in_end && room - written >= kLongestCharacter)
            code_points(p, restore, counted);
        if (p.in == start) break;
    }
    p.counted = counted;
}

}  // namespace vel
