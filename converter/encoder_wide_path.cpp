// The choice of the encoders' run, made once per process, and the
// flat BMP table the wide run looks up.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "encoder_wide_run.h"

namespace vel {
namespace {

// -1: the processor's choice; 0: scalar; 1: wide.
std::atomic<int> forced_path{-1};

bool choose() {
    if (!encoder_wide_available()) return false;
    const char *forced = std::getenv("VEL_ENCODER_PATH");
    return forced == nullptr || std::strcmp(forced, "scalar") != 0;
}

}  // namespace

bool encoder_wide_available() {
#if defined(VEL_ENCODER_WIDE_RUN)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

bool encoder_wide_path() {
    static const bool chosen = choose();
    const int forced = forced_path.load(std::memory_order_relaxed);
    return forced < 0 ? chosen : forced == 1 && encoder_wide_available();
}

void force_encoder_path(bool wide) {
    forced_path.store(wide ? 1 : 0, std::memory_order_relaxed);
}

const uint16_t *bmp_inverse_entries() {
    // Filled on first use (thread-safe static initialisation): 128 KiB that
    // stay in the second-level cache and take one gather, where the
    // two-level table's dependent loads would take two.
    static uint16_t table[0x10002];
    static const bool filled = [] {
        for (uint32_t c = 0; c < 0x10000; ++c) {
            const uint16_t entry = x0213_inverse_entry(c);
            // A base stays a stop when its marks did not all fit the list.
            const bool base = entry != X0213_NO_CELL && entry <= X0213_PAIR_BASES &&
                              pair_base_marks()[kWideRunMarks] == 0;
            table[c] = base ? static_cast<uint16_t>(_vel_x0213_pair_bases[entry - 1].code & 0x7FFF)
                            : entry;
        }
        return true;
    }();
    (void)filled;
    return table;
}

// The slot after the list is set when the marks do not all fit.
const uint16_t *pair_base_marks() {
    static uint16_t marks[kWideRunMarks + 1];
    static const bool filled = [] {
        int n = 0;
        for (const x0213_pair_base &base : _vel_x0213_pair_bases) {
            for (const uint16_t mark : base.marks) {
                bool seen = mark == 0;
                for (int i = 0; i < n; ++i)
                    seen = seen || marks[i] == mark;
                if (seen) continue;
                if (n == kWideRunMarks) {
                    marks[kWideRunMarks] = 1;
                    return true;
                }
                marks[n++] = mark;
            }
        }
        return true;
    }();
    (void)filled;
    return marks;
}

}  // namespace vel
