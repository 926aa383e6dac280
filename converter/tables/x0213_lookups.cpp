// The two lookups behind plane cells that a 16-bit entry cannot resolve alone:
// characters written as two code points (a scan of 25 rows), and characters
// above U+FFFF (through the cell index, in constant time).
#include "x0213_tables.h"

uint32_t _vel_lookup_x0213_compose(uint32_t key, uint32_t *second) {
    const uint32_t wanted = key & 0xFFFF;
    // The zero row ends the table and is never compared, so key 0 never matches.
    for (const x0213_compose_row *row = _vel_x0213_compose_tbl; row->key != 0; ++row) {
        if (row->key == wanted) {
            *second = row->second;
            return row->first;
        }
    }
    return 0;
}

uint32_t _vel_lookup_x0213_nonbmp(uint32_t key, uint32_t surrogate) {
    // The key names the cell: its row byte, and its cell byte with the top bit
    // kept in plane 1 and cleared in plane 2. The cell index then gives the one
    // row that can match, whose key is that cell's by construction.
    if (key > 0xFFFF) return 0;
    const uint32_t row_byte = key >> 8;
    const uint32_t low = key & 0xFF;
    const int plane = (low & 0x80) ? 0 : 1;
    const uint32_t cell_byte = low | 0x80;
    if (row_byte < 0xA1 || row_byte > 0xFE || cell_byte < 0xA1 || cell_byte > 0xFE) return 0;
    const unsigned slot = _vel_x0213_nonbmp_row_slot[plane][row_byte - 0xA1];
    const unsigned number = _vel_x0213_nonbmp_cells[slot][cell_byte - 0xA1];
    if (number == 0) return 0;
    const x0213_nonbmp_row &row = _vel_x0213_nonbmp_tbl[number - 1];
    return row.surrogate == surrogate ? row.code_point : 0;
}
