// JIS X 0213:2004 to Unicode tables and their two lookups. Internal to the
// module; generated data in x0213_tables.cpp.
#pragma once

#include <cstdint>

// A plane cell holds one of: a BMP code point; a high surrogate (0xD800..0xDBFF)
// for a character above U+FFFF, resolved with _vel_lookup_x0213_nonbmp; 0xFFFF
// for a two-code-point character, resolved with _vel_lookup_x0213_compose; or
// 0xFFFD for an unassigned cell.
inline constexpr uint16_t X0213_CELL_COMPOSE = 0xFFFF;
inline constexpr uint16_t X0213_CELL_UNASSIGNED = 0xFFFD;
inline constexpr int X0213_CELLS_PER_ROW = 94;
inline constexpr int X0213_PLANE_CELLS = 94 * 94;

struct x0213_nonbmp_row {
    uint16_t key;  // plane 1: row << 8 | cell; plane 2: row << 8 | (cell & 0x7F)
    uint32_t code_point;
    uint16_t surrogate;  // the value held in the plane cell
};

struct x0213_compose_row {
    uint16_t key;  // row << 8 | cell, plane 1
    uint32_t first;
    uint32_t second;
};

extern const uint16_t _vel_tbl_jisx0201roman_to_ucs2[128];
extern const uint16_t _vel_tbl_jisx0201kana_to_ucs2[63];
extern const uint16_t _vel_tbl_jisx0208_to_ucs2[X0213_PLANE_CELLS];    // plane 1
extern const uint16_t _vel_tbl_jisx0213p2_to_ucs2[X0213_PLANE_CELLS];  // plane 2

// Plane 1 of JIS X 0213 for the decoder's runs (the jisx0208 in the name is
// that of the plane-1 table it extends): a cell's value in the low 16 bits, and
// X0213_SPECIAL_CELL set when that value is a surrogate, 0xFFFF or 0xFFFD, so
// that one load gives both what to store and whether the cell needs more.
inline constexpr uint32_t X0213_SPECIAL_CELL = 0x10000;
extern const uint32_t _vel_tbl_jisx0208_run_cells[X0213_PLANE_CELLS];

// Plane 1 as 16-bit units for the vector runs (half the footprint, so that
// it stays in the first-level cache): a cell's value when it is a plain BMP
// code point, else X0213_SPECIAL_RUN_UNIT (no plain cell is a surrogate).
// _vel_tbl_jisx0208_run_units is indexed by cell as the other plane tables
// are; _vel_tbl_jisx0208_run_pairs by a pair's two bytes read as one
// little-endian word, less 0xA1A1, so that a cell is looked up straight from
// the input. Its words whose first byte is not A1..FE are no pair and hold
// X0213_SPECIAL_RUN_UNIT.
inline constexpr uint16_t X0213_SPECIAL_RUN_UNIT = 0xD800;
inline constexpr int X0213_RUN_PAIR_WORDS = 0xFEFE - 0xA1A1 + 1;
extern const uint16_t _vel_tbl_jisx0208_run_units[X0213_PLANE_CELLS];
extern const uint16_t _vel_tbl_jisx0208_run_pairs[X0213_RUN_PAIR_WORDS];
extern const x0213_nonbmp_row _vel_x0213_nonbmp_tbl[303 + 1];   // by code point, zero row last
extern const x0213_compose_row _vel_x0213_compose_tbl[25 + 1];  // zero row last

// The index of the non-BMP rows by cell, so that a lookup costs the same for
// every character: a plane row's slot (0 when the row has no character above
// U+FFFF), then per cell of the slot the number of its non-BMP row plus one,
// or 0. Indexed [plane - 1][row - 1] and [slot][cell - 1].
inline constexpr int X0213_NONBMP_SLOTS = 39;
extern const uint8_t _vel_x0213_nonbmp_row_slot[2][X0213_CELLS_PER_ROW];
extern const uint16_t _vel_x0213_nonbmp_cells[X0213_NONBMP_SLOTS][X0213_CELLS_PER_ROW];

// The same for the pair rows of plane 1: [row - 1] gives the slot, and
// [slot][cell - 1] the number of the pair row plus one, or 0.
inline constexpr int X0213_COMPOSE_SLOTS = 5;
extern const uint8_t _vel_x0213_compose_row_slot[X0213_CELLS_PER_ROW];
extern const uint8_t _vel_x0213_compose_cells[X0213_COMPOSE_SLOTS][X0213_CELLS_PER_ROW];

// First code point of a pair cell, the second stored through *second; 0 and
// *second untouched when no row has the key.
uint32_t _vel_lookup_x0213_compose(uint32_t key, uint32_t *second);

// Code point of a non-BMP cell, or 0 when no row has both key and surrogate.
uint32_t _vel_lookup_x0213_nonbmp(uint32_t key, uint32_t surrogate);

// The rows behind a cell, through the indexes above; the row and cell bytes
// must be A1..FE. Null when the cell has no such row. The lookups and the
// decoder's runs share them.
inline const x0213_compose_row *x0213_compose_row_of(unsigned row_byte, unsigned cell_byte) {
    const unsigned slot = _vel_x0213_compose_row_slot[row_byte - 0xA1];
    const unsigned number = _vel_x0213_compose_cells[slot][cell_byte - 0xA1];
    return number != 0 ? &_vel_x0213_compose_tbl[number - 1] : nullptr;
}

// plane is 1 or 2.
inline const x0213_nonbmp_row *x0213_nonbmp_row_of(int plane, unsigned row_byte,
                                                   unsigned cell_byte) {
    const unsigned slot = _vel_x0213_nonbmp_row_slot[plane - 1][row_byte - 0xA1];
    const unsigned number = _vel_x0213_nonbmp_cells[slot][cell_byte - 0xA1];
    return number != 0 ? &_vel_x0213_nonbmp_tbl[number - 1] : nullptr;
}
