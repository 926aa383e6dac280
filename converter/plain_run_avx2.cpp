// The vector runs with AVX2 (plain_run_avx2_ops.h). Only the functions of
// this file are compiled for AVX2 (the library itself targets baseline
// x86-64); they run only where the processor has it.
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
#include "utf8_run_cells.h"
#include "x0213_tables.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "plain_run_avx2_ops.h"

namespace vel {

const RunKernels kAvx2Runs = {&vector_run<Avx2, RunTarget, false>,
                              &vector_run<Avx2, RunTarget, true>};

}  // namespace vel

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
