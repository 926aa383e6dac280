// Runs of characters that need no policy: the bulk of any text, converted
// without the character steps. A run takes every character that the
// character steps would write straight through the writer: BMP code points,
// the pairs, and, unless a non-identical policy is asked for
// (may_count false), the characters the target counts as non-identical
// (U+FFFD for an unassigned cell, and in UCS-2 for a character above U+FFFF),
// which it adds to `counted`. So a run commits exactly the positions and
// counts the character steps would. It stops, with the positions at the start
// of a character, at anything else: a character that needs a policy, a cut or
// illegal sequence, 'I' or 'N' while hex text is restored, or too little room.
// Under the policy that drops illegal input (drop_illegal), a run also drops
// the first byte of each illegal sequence, as the policy does, and says so in
// `dropped`, for errno.
//
// A run reads nothing at or past in_end and writes nothing at or past
// out_end, but may write scratch bytes past the output position it returns.
#pragma once

#include <cstdint>

namespace vel {

struct RunPositions {
    const unsigned char *in;
    const unsigned char *in_end;
    unsigned char *out;
    unsigned char *out_end;
    bool may_count;
    uint64_t counted;
    bool drop_illegal = false;
    bool dropped = false;
};

using RunFunction = void (*)(RunPositions &);

// The run functions of one decoding path for one target: without and with
// the restore of hex text.
struct RunKernels {
    RunFunction plain;
    RunFunction restoring;
};

// How a target stores what the vector runs produce.
enum class OutputForm {
    utf16_units,  // one 16-bit unit per BMP character, ASCII widened
    utf8_bytes,   // one to four bytes per character, ASCII copied
};

// The decoding paths, narrowest first.
enum class DecoderPath { scalar, sse2, avx2, avx512 };

// The path in use: the widest the processor has, unless the environment
// variable VEL_DECODER_PATH (scalar, sse2, avx2 or avx512; for benchmarks,
// read once) names a narrower one. Chosen once per process, thread-safely.
DecoderPath decoder_path();
const char *decoder_path_name(DecoderPath path);

// The runs of each path for the module's target (module_target.h).
extern const RunKernels kScalarRuns;
#if defined(__x86_64__)
extern const RunKernels kSse2Runs;
extern const RunKernels kAvx2Runs;
extern const RunKernels kAvx512Runs;
#endif

}  // namespace vel
