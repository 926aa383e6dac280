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

using Plane2Units = std::array<uint16_t, kPlane2CellsLast + 1>;
// One word per character above U+FFFF in either plane (the non-BMP rows);
// plane 2 uses only some of them.
using PairWords =
    std::array<uint32_t, sizeof _vel_x0213_nonbmp_tbl / sizeof _vel_x0213_nonbmp_tbl[0]>;
static_assert(PairWords{}.size() <= 0x400, "the pair numbers fit below the low surrogates");

struct Plane2Form {
    Plane2Units units{};
    PairWords pairs{};
};

Plane2Form make_plane2_form(bool surrogate_pairs) {
    Plane2Form form;
    for (int i = 0; i < X0213_PLANE_CELLS; ++i) {
        const uint16_t value = _vel_tbl_jisx0213p2_to_ucs2[i];
        uint16_t unit = value;  // U+FFFD for an unassigned cell
        const unsigned row = 0xA1 + i / X0213_CELLS_PER_ROW;
        const unsigned cell = 0xA1 + i % X0213_CELLS_PER_ROW;
        if (value >= 0xD800 && value <= 0xDBFF) {
            unit = kUnitsCountedCell;
            if (surrogate_pairs) {
                const x0213_nonbmp_row *entry = x0213_nonbmp_row_of(2, row, cell);
                const auto number = static_cast<size_t>(entry - _vel_x0213_nonbmp_tbl);
                const uint32_t offset = entry->code_point - 0x10000;
                form.pairs[number] = (0xD800 + (offset >> 10)) | (0xDC00 + (offset & 0x3FF)) << 16;
                unit = static_cast<uint16_t>(kPlane2PairUnits + number);
            }
        }
        form.units[(row << 8 | cell) - 0xA1A1] = unit;
    }
    return form;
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

Plane2UnitCells plane2_unit_cells(bool surrogate_pairs) {
    if (surrogate_pairs) {
        static const Plane2Form with_pairs = make_plane2_form(true);
        return {with_pairs.units.data(), with_pairs.pairs.data()};
    }
    static const Plane2Form replaced = make_plane2_form(false);
    return {replaced.units.data(), replaced.pairs.data()};
}

}  // namespace vel
