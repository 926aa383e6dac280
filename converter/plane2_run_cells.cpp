#include "plane2_run_cells.h"

#include <array>

#include "x0213_tables.h"

namespace vel {
namespace {

using Cells = std::array<uint16_t, kPlane2CellsLast + 1>;

// Zero until built, in storage that takes no memory beyond the pages the
// cells lie in.
Cells cells;

bool fill_cells() {
    for (int i = 0; i < X0213_PLANE_CELLS; ++i) {
        const uint16_t value = _vel_tbl_jisx0213p2_to_ucs2[i];
        // A high surrogate leads to the table above U+FFFF; 0xFFFD and
        // above are an unassigned cell or a pair.
        const bool plain = (value < 0xD800 || value > 0xDBFF) && value < X0213_CELL_UNASSIGNED;
        const unsigned row = i / X0213_CELLS_PER_ROW;
        const unsigned cell = i % X0213_CELLS_PER_ROW;
        cells[row << 8 | cell] = plain ? value : 0;
    }
    return true;
}

}  // namespace

const uint16_t *plane2_run_cells() {
    static const bool built = fill_cells();
    (void)built;
    return cells.data();
}

}  // namespace vel
