#include "unit_run_cells.h"

#include <array>

#include "x0213_tables.h"

namespace vel {
namespace {

using Cells = std::array<uint32_t, X0213_PLANE_CELLS>;

Cells make_cells(bool surrogate_pairs) {
    Cells words{};
    for (int i = 0; i < X0213_PLANE_CELLS; ++i) {
        const uint32_t value = _vel_tbl_jisx0208_to_ucs2[i];
        const unsigned row = 0xA1 + i / X0213_CELLS_PER_ROW;
        const unsigned cell = 0xA1 + i % X0213_CELLS_PER_ROW;
        if (value == X0213_CELL_COMPOSE) {
            const x0213_compose_row *pair = x0213_compose_row_of(row, cell);
            words[i] = pair->first | pair->second << 16;
        } else if (value >= 0xD800 && value <= 0xDBFF) {
            const uint32_t offset = x0213_nonbmp_row_of(1, row, cell)->code_point - 0x10000;
            words[i] = surrogate_pairs
                           ? (0xD800 + (offset >> 10)) | (0xDC00 + (offset & 0x3FF)) << 16
                           : kUnitsCountedCell;
        } else {
            words[i] = value;  // U+FFFD for an unassigned cell
        }
    }
    return words;
}

}  // namespace

// Each form is built on its own first use: a module writes only one of them.
const uint32_t *unit_run_cells(bool surrogate_pairs) {
    if (surrogate_pairs) {
        static const Cells with_pairs = make_cells(true);
        return with_pairs.data();
    }
    static const Cells replaced = make_cells(false);
    return replaced.data();
}

}  // namespace vel
