// The vector runs on processors with AVX-512 (F, BW, VL, VBMI, VBMI2) and
// BMI1 and BMI2: the AVX2 runs compiled for AVX-512 (see Avx512 below).
// Only the functions of this file are compiled for AVX-512; they run only
// where the processor has all of these.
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

// BMI1 gives the lane masks andn, tzcnt and blsr in the general registers;
// without it GCC combines the block dispatch's two tests in the AVX-512 mask
// registers (a move there, kandnw, a move back) on the way to its branch.
#if defined(__clang__)
#pragma clang attribute push(                                                              \
    __attribute__((                                                                        \
        target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2"))), \
    apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2")
#endif

#include "plain_run_avx2_ops.h"

namespace vel {
namespace {

// The AVX2 operations compiled for AVX-512. Steps of its own (one gather of
// sixteen cells with a mask test and a truncating store for the 16-bit
// targets; one gather, one byte permutation or compress for UTF-8) measured
// no faster than the AVX2 steps here and are left out; this path is where a
// step that gains would go. Its whole plane-1 steps end at every line
// break: going on through them measured kanji +0 to +9 % here, prose 2 to
// 4 % slower.
struct Avx512 : Avx2 {
    [[maybe_unused]] static constexpr bool kStepsThroughLineBreaks = false;
};

}  // namespace

const RunKernels kAvx512Runs = {&vector_run<Avx512, RunTarget, false>,
                                &vector_run<Avx512, RunTarget, true>};

}  // namespace vel

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
