// Plane 2 as the runs read it: a cell's code point where it is a plain BMP
// character, 0 where it is not (a character above U+FFFF, a pair or an
// unassigned cell: those are left to the character steps). No plain cell is
// U+0000, so a run tells the two apart with one test of the value instead
// of a test for each kind of cell.
#pragma once

#include <cstdint>

namespace vel {

// Built from the plane-2 table on the first call, thread-safely.
const uint16_t *plane2_run_cells();

}  // namespace vel
