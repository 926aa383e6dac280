// The plane cells as the 32-bit targets' run writes them: every cell stored
// from one table word, with no branch on which kind of cell it is. A word
// holds the cell's code point in its low half and, for a character written
// as two code points, the second one in its high half (0 otherwise). A
// character above U+FFFF is its own code point, an unassigned cell U+FFFD.
// The run stores a word whole (eight bytes, the high four scratch when they
// are 0) and advances by one unit or two; the words are stored as they are in
// memory, so the run is built for little-endian processors only.
//
// Both planes are in one table, plane 1 first, so that the plane of a
// character is an offset and not a choice between tables.
#pragma once

#include <cstdint>

namespace vel {

// The entry of every cell that is counted as a non-identical conversion.
inline constexpr uint32_t kCodePointCountedCell = 0xFFFD;

// The words of plane 1, then those of plane 2 (X0213_PLANE_CELLS on), built
// from the plane tables on the first call, thread-safely.
const uint64_t *code_point_words();

}  // namespace vel
