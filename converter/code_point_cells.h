// The plane cells as the 32-bit targets' character loop writes them: every
// cell stored from one table entry, with no branch on which kind of cell it
// is. A plane-1 word holds the cell's code point in its low half and, for a
// character written as two code points, the second one in its high half (0
// otherwise); a plane-2 entry holds the code point. A character above U+FFFF
// is its own code point, an unassigned cell U+FFFD. The loop stores a plane-1
// word whole (eight bytes, the high four scratch when it is 0) and advances
// by one unit or two; the words are stored as they are in memory, so the
// loop is built for little-endian processors only.
#pragma once

#include <cstdint>

namespace vel {

// The entry of every cell that is counted as a non-identical conversion.
inline constexpr uint32_t kCodePointCountedCell = 0xFFFD;

// Built from the plane tables on the first call, thread-safely.
const uint64_t *plane1_code_point_words();
const uint32_t *plane2_code_points();

}  // namespace vel
