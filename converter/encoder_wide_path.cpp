// The choice of the encoders' run, made once per process, and the
// flat tables the wide run looks up.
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

namespace {

// The wide run's entry of a cell (an inverse-table code): its bytes and
// their number.
uint32_t code_entry(uint16_t code) {
    unsigned char bytes[3] = {};
    const unsigned n = x0213_store_code(bytes, code);
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           n << kWideLengthShift;
}

// The entry of c, but for the mark flag.
uint32_t wide_entry(uint32_t c) {
    uint32_t entry = 0;
    if (c < 0x80) {
        entry = c | 1u << kWideLengthShift;
    } else {
        const uint16_t code = x0213_inverse_entry(c);
        if (code >= X0213_FIRST_CODE) {
            entry = code_entry(code);
        } else if (code != X0213_NO_CELL) {
            entry = code_entry(_vel_x0213_pair_bases[code - 1].code) | kWideBase;
        }
    }
    return entry;
}

}  // namespace

const uint32_t *bmp_wide_entries() {
    // Filled on first use (thread-safe static initialisation): 256 KiB for
    // the BMP that stay in the second-level cache and take one load per
    // character, where the two-level table's dependent loads would take two;
    // and as much for plane 2, of which the pages that hold its few hundred
    // characters with a cell are touched.
    static uint32_t table[kPlane2Index + 0x10000];
    static const bool filled = [] {
        // Code points without a cell keep the zero the table starts with:
        // pages of them are never touched.
        for (uint32_t c = 0; c < 0x10000; ++c) {
            const uint32_t entry = wide_entry(c);
            if (entry != 0) table[c] = entry;
            const uint32_t above = wide_entry(kPlane2First + c);
            if (above != 0) table[kPlane2Index + c] = above;
        }
        for (const x0213_pair_base &base : _vel_x0213_pair_bases) {
            for (const uint16_t mark : base.marks) {
                if (mark != 0) table[mark] |= kWideMark;
            }
        }
        return true;
    }();
    (void)filled;
    return table;
}

}  // namespace vel
