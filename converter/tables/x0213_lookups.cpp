// The two scans behind plane cells that a 16-bit entry cannot resolve alone:
// characters written as two code points, and characters above U+FFFF.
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
    // Rows are in code point order, so their surrogates never decrease: rows
    // below the wanted surrogate are skipped, and the first row above it means
    // no later row can match.
    for (const x0213_nonbmp_row *row = _vel_x0213_nonbmp_tbl; row->key != 0; ++row) {
        const uint32_t row_surrogate = row->surrogate;
        if (row_surrogate < surrogate) continue;
        if (row_surrogate > surrogate) return 0;
        if (row->key == key) return row->code_point;
    }
    return 0;
}
