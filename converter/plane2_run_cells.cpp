#include "plane2_run_cells.h"

#include <array>

#include "x0213_tables.h"

namespace vel {
namespace {

using Cells = std::array<uint16_t, X0213_PLANE_CELLS>;

Cells make_cells() {
    Cells cells{};
    for (int i = 0; i < X0213_PLANE_CELLS; ++i) {
        const uint16_t value = _vel_tbl_jisx0213p2_to_ucs2[i];
        // A high surrogate leads to the table above U+FFFF; 0xFFFD and
        // above are an unassigned cell or a pair.
        const bool plain = (value < 0xD800 || value > 0xDBFF) && value < X0213_CELL_UNASSIGNED;
        cells[i] = plain ? value : 0;
    }
    return cells;
}

}  // namespace

const uint16_t *plane2_run_cells() {
    static const Cells cells = make_cells();
    return cells.data();
}

}  // namespace vel
