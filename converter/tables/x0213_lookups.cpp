// The two lookups behind plane cells that a 16-bit entry cannot resolve alone:
// characters written as two code points, and characters above U+FFFF. Both
// go through an index by cell, so they cost the same for every character.
#include "x0213_tables.h"

uint32_t _vel_lookup_x0213_compose(uint32_t key, uint32_t *second) {
    // The cell's two bytes are the low 16 bits of the key; the cell index
    // gives the one row that can match.
    const uint32_t row_byte = (key >> 8) & 0xFF;
    const uint32_t cell_byte = key & 0xFF;
    if (row_byte < 0xA1 || row_byte > 0xFE || cell_byte < 0xA1 || cell_byte > 0xFE) return 0;
    const x0213_compose_row *row = x0213_compose_row_of(row_byte, cell_byte);
    if (row == nullptr) return 0;
    *second = row->second;
    return row->first;
}

uint32_t _vel_lookup_x0213_nonbmp(uint32_t key, uint32_t surrogate) {
    // The key names the cell: its row byte, and its cell byte with the top bit
    // kept in plane 1 and cleared in plane 2. The cell index then gives the one
    // row that can match, whose key is that cell's by construction.
    if (key > 0xFFFF) return 0;
    const uint32_t row_byte = key >> 8;
    const uint32_t low = key & 0xFF;
    const int plane = (low & 0x80) ? 1 : 2;
    const uint32_t cell_byte = low | 0x80;
    if (row_byte < 0xA1 || row_byte > 0xFE || cell_byte < 0xA1 || cell_byte > 0xFE) return 0;
    const x0213_nonbmp_row *row = x0213_nonbmp_row_of(plane, row_byte, cell_byte);
    return row != nullptr && row->surrogate == surrogate ? row->code_point : 0;
}
