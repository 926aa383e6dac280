#include "both_planes_cells.h"

#include <array>
#include <cstring>

#include "euc_byte_classes.h"
#include "plane2_run_cells.h"
#include "x0213_tables.h"

namespace vel {
namespace {

using Cells = std::array<uint16_t, 2 * kPlane2Cells>;

// Zero until built, in storage that takes no memory beyond the pages the
// cells lie in.
Cells cells;

bool fill_cells() {
    for (int i = 0; i < X0213_PLANE_CELLS; ++i) {
        const unsigned word = (euc::kPlaneFirst + i / X0213_CELLS_PER_ROW) << 8 |
                              (euc::kPlaneFirst + i % X0213_CELLS_PER_ROW);
        const uint16_t unit = _vel_tbl_jisx0208_run_units[i];
        cells[word] = unit != X0213_SPECIAL_RUN_UNIT ? unit : 0;
    }
    // Plane 2 is the runs' plane-2 table as it is, moved to the index of the
    // two bytes themselves (it is indexed by the word less 0xA1A1).
    std::memcpy(&cells[kPlane2Cells + 0xA1A1], plane2_run_cells(),
                (kPlane2CellsLast + 1) * sizeof(uint16_t));
    return true;
}

}  // namespace

const uint16_t *both_planes_cells() {
    static const bool built = fill_cells();
    (void)built;
    return cells.data();
}

}  // namespace vel
