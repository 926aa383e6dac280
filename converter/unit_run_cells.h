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
#pragma once

#include <cstdint>

namespace vel {

// The word of every cell that the run counts.
inline constexpr uint32_t kUnitsCountedCell = 0xFFFD;

// Built from the plane-1 tables on the first call for each form,
// thread-safely; with characters above U+FFFF as surrogate pairs (UTF-16) or
// as U+FFFD (UCS-2).
const uint32_t *unit_run_cells(bool surrogate_pairs);

}  // namespace vel
