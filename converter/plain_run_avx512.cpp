// The vector runs with AVX-512 (F, BW, VL, VBMI, VBMI2): the AVX2 runs, with
// the sixteen cells of a plane step gathered into one register, their flags
// tested with one mask compare, and the UTF-8 of a step packed by one
// permutation (all three bytes long) or one compress (any other mix). Only
// the functions of this file are compiled for AVX-512; they run only where
// the processor has all five.
// GCC 12 reports the deliberately undefined source operand of several
// AVX-512 intrinsics (_mm512_undefined_epi32) as maybe uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Everything with external linkage comes in before the target switch, so that
// none of it is compiled for AVX-512 here and then shared with the other paths.
#include "euc_byte_classes.h"
#include "module_target.h"
#include "plain_run.h"
#include "utf8_run_cells.h"
#include "x0213_tables.h"

#if defined(__clang__)
#pragma clang attribute push(                                                                     \
    __attribute__((target("avx2,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2"))), \
    apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2")
#endif

#include "plain_run_avx2_ops.h"

namespace vel {
namespace {

struct Avx512 : Avx2 {
    // The bytes of sixteen three-byte UTF-8 words, packed: bytes 0..2 of
    // each 32-bit lane.
    static __m512i three_byte_words() {
        alignas(64) static constexpr std::array<uint8_t, 64> kPick = [] {
            std::array<uint8_t, 64> pick{};
            for (unsigned i = 0; i < 48; ++i)
                pick[i] = static_cast<uint8_t>(4 * (i / 3) + i % 3);
            return pick;
        }();
        return _mm512_load_si512(kPick.data());
    }

    // The UTF-8 of sixteen cells at out, with 64 bytes of room, up to the
    // first special one; its lane, or 16.
    static size_t store_plane_utf8(Block b, const uint16_t *keep, const uint32_t *cells,
                                   unsigned char *&out) {
        const __m512i index = _mm512_cvtepu16_epi32(cell_indices(b, keep));
        const __m512i words = _mm512_i32gather_epi32(index, cells, 4);
        const __mmask16 special =
            _mm512_test_epi32_mask(words, _mm512_set1_epi32(static_cast<int>(kUtf8SpecialCell)));
        const __mmask16 three =
            _mm512_test_epi32_mask(words, _mm512_set1_epi32(1 << kUtf8LengthShift));
        auto *o = reinterpret_cast<__m512i *>(out);
        if (__builtin_expect(special == 0 && three == 0xFFFF, 1)) {
            _mm512_storeu_si512(o, _mm512_permutexvar_epi8(three_byte_words(), words));
            out += 48;
            return 16;
        }
        // Bytes 0 and 1 of every word, byte 2 of the three-byte ones, and
        // only the words before the first special one.
        const size_t lane = special != 0 ? static_cast<size_t>(__builtin_ctz(special)) : 16;
        uint64_t bytes = 0x3333333333333333u | _pdep_u64(three, 0x4444444444444444u);
        if (lane < 16) bytes &= (uint64_t{1} << 4 * lane) - 1;
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(bytes, words));
        out += __builtin_popcountll(bytes);
        return lane;
    }
};

}  // namespace

const RunKernels kAvx512Runs = {&vector_run<Avx512, ModuleTarget, false>,
                                &vector_run<Avx512, ModuleTarget, true>};

}  // namespace vel

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
