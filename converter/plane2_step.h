// A vector step over plane-2 characters (8F, row, cell): up to ten of them
// from one 32-byte block, found with two byte classifications of the block
// instead of a test per byte and character. Part of the run kernels
// (plain_run_kernel.h): compiled once per instruction set, internal linkage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "euc_byte_classes.h"
#include "plain_run.h"
#include "plane2_run_cells.h"

namespace vel {
namespace {

// The plane-2 characters that begin a block at in, up to ten (the block's
// first 30 bytes), stored at out, which has room for sixteen units or 64
// bytes of UTF-8; the positions move past them, or stop at the first one
// whose cell is not plain. Lanes past the characters read a plain cell and
// store scratch that the positions leave behind. The cells come from
// plane2_run_cells(), looked up into `cells` on first use. The number of
// characters taken.
// The most characters one step takes.
inline constexpr size_t kPlane2StepMost = 10;

template <class Isa, class Target>
inline size_t plane2_step(const typename Isa::Block &block, const unsigned char *&in,
                          unsigned char *&out, const uint16_t *&cells) {
    static_assert(Isa::kBlock == 32, "the lane masks are 32 bits wide");
    constexpr uint32_t kStarts = 0x49249249u;  // bits 0, 3, .. 30: bit 30 stops the count
    constexpr size_t kMost = kPlane2StepMost;
    // 8F A1 A2, U+4E02: a plain cell for the lanes past the characters.
    constexpr uint32_t kPlainIndex = 0x0001;
    constexpr bool kUtf8 = Target::kForm == OutputForm::utf8_bytes;
    constexpr size_t kWidth = kUtf8 ? 3 : 2;

    const uint32_t lead = Isa::equal(block, euc::kPlane2Lead);
    const uint32_t plane = Isa::plane_bytes(block);
    const uint32_t whole = lead & plane >> 1 & plane >> 2 & (kStarts & ~(1u << 30));
    const auto count = static_cast<size_t>(__builtin_ctz(~whole & kStarts)) / 3;

    if (cells == nullptr) cells = plane2_run_cells();
    const uint16_t *const plane_cells = cells;
    const unsigned char *const b = in;
    unsigned char *const o = out;
    for (size_t i = 0; i < kMost; ++i) {
        const uint32_t index = i < count ? plane2_cell_index(b + 3 * i + 1) : kPlainIndex;
        const uint32_t value = plane_cells[index];
        if (__builtin_expect(value == 0, 0)) {
            in = b + 3 * i;
            out = o + kWidth * i;
            return i;
        }
        if constexpr (kUtf8) {
            // Every plain plane-2 cell is U+3400 or above: three bytes, stored
            // as one word whose fourth byte is scratch.
            const uint32_t word = (0xE0 | value >> 12) | (0x80 | (value >> 6 & 0x3F)) << 8 |
                                  (0x80 | (value & 0x3F)) << 16;
            std::memcpy(o + 3 * i, &word, sizeof word);
        } else {
            Target::store_bmp(o + 2 * i, value);
        }
    }
    // A whole step advances by a constant, so that the next block's load
    // need not wait for this block's classification.
    if (count == kMost) {
        in = b + 3 * kMost;
        out = o + kWidth * kMost;
        return kMost;
    }
    in = b + 3 * count;
    out = o + kWidth * count;
    return count;
}

}  // namespace
}  // namespace vel
