// The cells of both planes as the loop of text dense in plane 2 reads them:
// a cell's code point where it is a plain BMP character, 0 for anything
// else (a character above U+FFFF, a pair, an unassigned cell, or two bytes
// that are not a character of the plane). Plane 1 is indexed by a
// character's two bytes read as one big-endian word; plane 2 by its row and
// cell bytes read the same way, plus kPlane2Cells. Every 16-bit word is an
// index, so that a lookup needs no test of the bytes: the word of two bytes
// that are not both plane bytes holds 0. Each row's cells lie together, so
// text that uses a few rows keeps few lines of the table in the cache.
#pragma once

#include <cstdint>
#include <cstring>

namespace vel {

inline constexpr uint32_t kPlane2Cells = 0x10000;

// Built from the plane tables on the first call, thread-safely.
const uint16_t *both_planes_cells();

// The two bytes at p as one big-endian word: the index of their cell.
inline uint32_t both_planes_index(const unsigned char *p) {
    uint16_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return __builtin_bswap16(bytes);
}

}  // namespace vel
