// The choice of the decoding path, made once per process.
#include "decoder_path.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vel {
namespace {

constexpr std::array kPaths{DecoderPath::scalar, DecoderPath::sse2, DecoderPath::avx2,
                            DecoderPath::avx512};

// A path forced for the whole process, or -1. Only a test twin of a module
// can set it (force_decoder_path is exported by no shipped module).
std::atomic<int> forced_path{-1};

DecoderPath widest_available() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
        __builtin_cpu_supports("bmi2"))
        return DecoderPath::avx512;
    if (__builtin_cpu_supports("avx2")) return DecoderPath::avx2;
    return DecoderPath::sse2;
#else
    return DecoderPath::scalar;
#endif
}

// VEL_DECODER_PATH may name a narrower path than the processor's widest, for
// benchmarks (tests choose paths through the test twins' entry); a wider one, or an unknown name,
// is ignored.
DecoderPath choose() {
    const DecoderPath widest = widest_available();
    const char *forced = std::getenv("VEL_DECODER_PATH");
    if (forced == nullptr) return widest;
    for (const DecoderPath path : kPaths) {
        if (std::strcmp(forced, decoder_path_name(path)) == 0 && path <= widest) return path;
    }
    return widest;
}

}  // namespace

DecoderPath decoder_path() {
    static const DecoderPath chosen = choose();
    const int forced = forced_path.load(std::memory_order_relaxed);
    return forced < 0 ? chosen : static_cast<DecoderPath>(forced);
}

std::span<const DecoderPath> known_decoder_paths() {
    return kPaths;
}

bool decoder_path_available(DecoderPath path) {
    return path <= widest_available();
}

void force_decoder_path(DecoderPath path) {
    forced_path.store(static_cast<int>(path), std::memory_order_relaxed);
}

const char *decoder_path_name(DecoderPath path) {
    switch (path) {
        case DecoderPath::avx512:
            return "avx512";
        case DecoderPath::avx2:
            return "avx2";
        case DecoderPath::sse2:
            return "sse2";
        case DecoderPath::scalar:
            break;
    }
    return "scalar";
}

}  // namespace vel
