#include "unit_run_cells.h"

#include <array>

#include "x0213_tables.h"

namespace vel {
namespace {

using Words = std::array<uint32_t, kUnitWordsLast + 1>;

// The word of each pair of plane bytes (the first byte the low one) into
// words, which holds 0 for every index whose first byte is not a plane byte.
bool fill_words(Words &words, bool surrogate_pairs) {
    for (int i = 0; i < X0213_PLANE_CELLS; ++i) {
        const uint32_t value = _vel_tbl_jisx0208_to_ucs2[i];
        const unsigned row = 0xA1 + i / X0213_CELLS_PER_ROW;
        const unsigned cell = 0xA1 + i % X0213_CELLS_PER_ROW;
        uint32_t word = value;  // U+FFFD for an unassigned cell
        if (value == X0213_CELL_COMPOSE) {
            const x0213_compose_row *pair = x0213_compose_row_of(row, cell);
            word = pair->first | pair->second << 16;
        } else if (value >= 0xD800 && value <= 0xDBFF) {
            const uint32_t offset = x0213_nonbmp_row_of(1, row, cell)->code_point - 0x10000;
            word = surrogate_pairs ? (0xD800 + (offset >> 10)) | (0xDC00 + (offset & 0x3FF)) << 16
                                   : kUnitsCountedCell;
        }
        words[(row | cell << 8) - 0xA1A1] = word;
    }
    return true;
}

// Zero until built, in storage that stays untouched (and takes no memory)
// in a module that never builds it.
Words with_pairs;
Words replaced;

}  // namespace

// Each form is built on its own first use: a module writes only one of them.
const uint32_t *unit_run_cells(bool surrogate_pairs) {
    if (surrogate_pairs) {
        static const bool built = fill_words(with_pairs, true);
        (void)built;
        return with_pairs.data();
    }
    static const bool built = fill_words(replaced, false);
    (void)built;
    return replaced.data();
}

}  // namespace vel
