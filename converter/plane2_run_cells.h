// Plane 2 as the runs read it: a cell's code point where it is a plain BMP
// character, 0 where it is not (a character above U+FFFF, a pair or an
// unassigned cell: those are left to the character steps). No plain cell is
// U+0000, so a run tells the two apart with one test of the value instead
// of a test for each kind of cell.
//
// The cells are indexed by a character's row and cell bytes read as one
// big-endian word, less 0xA1A1, so that a run computes no cell index (the
// index of row r, cell c is (r - 0xA1) << 8 | (c - 0xA1)): each row's cells
// lie together, as in the plane table, and text that uses a few rows keeps
// few lines of the table in the cache. Only the indices whose two bytes are
// plane bytes are cells; all others hold 0.
#pragma once

#include <cstdint>
#include <cstring>

namespace vel {

// The largest index, that of FE FE.
inline constexpr uint32_t kPlane2CellsLast = 0xFEFE - 0xA1A1;

// Built from the plane-2 table on the first call, thread-safely.
const uint16_t *plane2_run_cells();

// The index of the row and cell bytes at p.
inline uint32_t plane2_cell_index(const unsigned char *p) {
    uint16_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return uint32_t{__builtin_bswap16(bytes)} - 0xA1A1;
}

// The cell of the row and cell bytes at p (two bytes readable), or 0 when
// they are not both plane bytes. The index stands for the tests of both
// bytes: at most kPlane2CellsLast (the row byte then A1..FE) with a low
// byte of at most 0x5D (the cell byte A1..FE).
inline uint32_t plane2_cell_at(const uint16_t *cells, const unsigned char *p) {
    const uint32_t index = plane2_cell_index(p);
    if (index > kPlane2CellsLast || (index & 0xFF) > 0xFE - 0xA1) return 0;
    return cells[index];
}

}  // namespace vel
