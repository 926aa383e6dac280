#include "code_point_cells.h"

#include <array>

#include "x0213_tables.h"

namespace vel {
namespace {

constexpr bool is_high_surrogate(uint32_t value) {
    return value >= 0xD800 && value <= 0xDBFF;
}

// The row and cell bytes of a plane index, and the key the lookups take.
unsigned row_byte(int index) {
    return 0xA1 + static_cast<unsigned>(index / X0213_CELLS_PER_ROW);
}
unsigned cell_byte(int index) {
    return 0xA1 + static_cast<unsigned>(index % X0213_CELLS_PER_ROW);
}

}  // namespace

const uint64_t *code_point_words() {
    static const std::array<uint64_t, 2 *X0213_PLANE_CELLS> words = [] {
        std::array<uint64_t, 2 * X0213_PLANE_CELLS> cells{};
        for (int i = 0; i < X0213_PLANE_CELLS; ++i) {
            const uint32_t value = _vel_tbl_jisx0208_to_ucs2[i];
            const uint32_t key = row_byte(i) << 8 | cell_byte(i);
            if (value == X0213_CELL_COMPOSE) {
                uint32_t second = 0;
                const uint32_t first = _vel_lookup_x0213_compose(key, &second);
                cells[i] = first | uint64_t{second} << 32;
            } else if (is_high_surrogate(value)) {
                cells[i] = _vel_lookup_x0213_nonbmp(key, value);
            } else {
                cells[i] = value;  // U+FFFD for an unassigned cell
            }
        }
        // Plane 2 has no pairs, and keys its non-BMP rows by the cell byte
        // without its high bit.
        for (int i = 0; i < X0213_PLANE_CELLS; ++i) {
            const uint32_t value = _vel_tbl_jisx0213p2_to_ucs2[i];
            const uint32_t key = row_byte(i) << 8 | (cell_byte(i) & 0x7F);
            cells[X0213_PLANE_CELLS + i] =
                is_high_surrogate(value) ? _vel_lookup_x0213_nonbmp(key, value) : value;
        }
        return cells;
    }();
    return words.data();
}

}  // namespace vel
