// Unicode to EUC-JIS-2004: the inverse of the decoding tables, for the
// encoders. Internal to the modules; generated data in x0213_inverse_tables.cpp.
#pragma once

#include <cstdint>

// Pages of 256 code points, U+0000..U+10FFFF, and the distinct pages kept.
inline constexpr int X0213_INVERSE_PAGES = 0x110000 / 256;
inline constexpr int X0213_INVERSE_SLOTS = 258;
inline constexpr int X0213_PAIR_BASES = 21;
inline constexpr int X0213_PAIR_BASE_MARKS = 2;

// A character that a following mark can join into one cell (a kana and the
// semi-voiced mark, a letter and a grave or acute accent, two tone letters).
struct x0213_pair_base {
    uint16_t base;                          // its code point
    uint16_t code;                          // its own cell, as in the inverse table
    uint16_t marks[X0213_PAIR_BASE_MARKS];  // the marks it joins, 0 where unused
    uint16_t pairs[X0213_PAIR_BASE_MARKS];  // the cell of base + mark
};

// What a code point encodes to, below: [slot of its page][code point & 0xFF].
extern const uint16_t _vel_x0213_inverse_page_slot[X0213_INVERSE_PAGES];
extern const uint16_t _vel_x0213_inverse_cells[X0213_INVERSE_SLOTS][256];
extern const x0213_pair_base _vel_x0213_pair_bases[X0213_PAIR_BASES];

// An entry of the inverse table:
//   0            no cell
//   0x01..0x7F   a pair base, the number of its row in _vel_x0213_pair_bases
//   0x80..0x9F   a C1 control, written as that byte
//   otherwise    a cell: when the low byte has its top bit, the two bytes high
//                then low (plane 1, or 8E and a katakana byte); when not, the
//                plane-2 cell 8F, high byte, low byte | 0x80.
// ASCII is not in the table: every code point below 0x80 is its own byte.
inline constexpr uint16_t X0213_NO_CELL = 0;
inline constexpr uint16_t X0213_FIRST_CODE = 0x80;

// The entry for a code point up to U+10FFFF; constant time.
inline uint16_t x0213_inverse_entry(uint32_t code_point) {
    if (code_point > 0x10FFFF) return X0213_NO_CELL;
    return _vel_x0213_inverse_cells[_vel_x0213_inverse_page_slot[code_point >> 8]]
                                   [code_point & 0xFF];
}

// The bytes of a code (an entry from X0213_FIRST_CODE on): 1, 2 or 3.
constexpr unsigned x0213_code_length(uint16_t code) {
    return code < 0x100 ? 1 : (code & 0x80) ? 2 : 3;
}

// Stores the bytes of a code at out and returns their number.
inline unsigned x0213_store_code(unsigned char *out, uint16_t code) {
    if (code < 0x100) {
        out[0] = static_cast<unsigned char>(code);
        return 1;
    }
    if (code & 0x80) {
        out[0] = static_cast<unsigned char>(code >> 8);
        out[1] = static_cast<unsigned char>(code);
        return 2;
    }
    out[0] = 0x8F;
    out[1] = static_cast<unsigned char>(code >> 8);
    out[2] = static_cast<unsigned char>(code | 0x80);
    return 3;
}

// The cell of a pair base followed by a mark, or 0 when they do not join.
inline uint16_t x0213_pair_code(const x0213_pair_base &base, uint32_t mark) {
    for (int i = 0; i < X0213_PAIR_BASE_MARKS; ++i) {
        if (base.marks[i] != 0 && base.marks[i] == mark) return base.pairs[i];
    }
    return 0;
}
