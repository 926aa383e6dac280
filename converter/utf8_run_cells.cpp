/*
 * Re-encodes the plane-1 run cells as UTF-8 words once, inside a static's initialiser; later calls
 * return the same array.
 */
#include "utf8_run_cells.h"

#include <array>

#include "x0213_tables.h"

namespace vel {

const uint32_t *utf8_run_cells() {
    static const std::array<uint32_t, X0213_PLANE_CELLS> cells = [] {
        std::array<uint32_t, X0213_PLANE_CELLS> words{};
        for (int i = 0; i < X0213_PLANE_CELLS; ++i) {
            const uint32_t cell = _vel_tbl_jisx0208_run_cells[i];
            const uint32_t cp = cell & 0xFFFF;
            if ((cell & X0213_SPECIAL_CELL) != 0) {
                // Bytes and length stay 0 here, so the flag must be tested before advancing by the
                // length.
                words[i] = kUtf8SpecialCell;
            } else if (cp < 0x800) {
                words[i] = (0xC0 | cp >> 6) | (0x80 | (cp & 0x3F)) << 8 | 2u << kUtf8LengthShift;
            } else {
                // The lead byte sits lowest, so a little-endian store writes it first: U+3042
                // gives E3 81 82, word 0x038281E3.
                words[i] = (0xE0 | cp >> 12) | (0x80 | (cp >> 6 & 0x3F)) << 8 |
                           (0x80 | (cp & 0x3F)) << 16 | 3u << kUtf8LengthShift;
            }
        }
        return words;
    }();
    return cells.data();
}

}  // namespace vel
