// Plane 1 as the 16-bit targets' runs write it in text dense in cells that
// are not plain code points: one 32-bit word per cell holding the code units
// the cell stands for, the first in the low half and 0 in the high half when
// there is one unit. A plain cell holds its code point; a pair its two code
// points; a character above U+FFFF its surrogate pair, or in UCS-2 U+FFFD;
// an unassigned cell U+FFFD. A run stores the whole word and advances by one
// unit or two, and counts U+FFFD (never a plain cell's value) as a
// non-identical conversion, without a branch on which kind of cell it met.
// The word is stored as it is in memory: the 16-bit targets are
// little-endian, as are the processors the vector runs are built for.
//
// The words are indexed by a character's two bytes read as one
// little-endian word, less 0xA1A1, so that a run computes no cell index. The
// index is that of a plane-1 character when it is at most kUnitWordsLast
// (the second byte is then in A1..FE) and its low byte at most 0x5D (the
// first byte in A1..FE): two tests of the index stand for the tests of both
// bytes, and neither waits for a load. The words of all other indices are 0.
#pragma once

#include <cstdint>
#include <cstring>

#include "plane2_run_cells.h"

namespace vel {

// The word of every cell that the run counts.
inline constexpr uint32_t kUnitsCountedCell = 0xFFFD;

// The largest index, that of FE FE.
inline constexpr uint32_t kUnitWordsLast = 0xFEFE - 0xA1A1;

// Built from the plane-1 tables on the first call for each form,
// thread-safely; with characters above U+FFFF as surrogate pairs (UTF-16) or
// as U+FFFD (UCS-2).
const uint32_t *unit_run_cells(bool surrogate_pairs);

// The word of the plane-1 character at in (two bytes readable), or 0 when
// the two bytes are not one.
inline uint32_t unit_word_at(const uint32_t *words, const unsigned char *in) {
    uint16_t pair;
    std::memcpy(&pair, in, sizeof pair);
    const uint32_t index = uint32_t{pair} - 0xA1A1;
    if (index > kUnitWordsLast || (index & 0xFF) > 0xFE - 0xA1) return 0;
    return words[index];
}

// Plane 2 in the same form, for the runs that take both planes one
// character after another: one 16-bit unit per cell (plane 2 has no pairs),
// indexed by the row and cell bytes as plane2_run_cells is (the units of all
// other indices are 0). A plain cell holds its code point, an unassigned cell
// U+FFFD, and a character above U+FFFF U+FFFD in UCS-2; in UTF-16 it holds
// kPlane2PairUnits plus the number of its entry in `pairs`, which holds the
// character's surrogate pair as a code-unit word. No plain cell is a
// surrogate, so that one test of the unit tells a pair from one unit.
struct Plane2UnitCells {
    const uint16_t *units;
    const uint32_t *pairs;
};
inline constexpr uint16_t kPlane2PairUnits = 0xD800;

// Built on the first call for each form, thread-safely, as unit_run_cells.
Plane2UnitCells plane2_unit_cells(bool surrogate_pairs);

}  // namespace vel
