// Plane 1 in UTF-8 for the UTF-8 target's runs: one 32-bit word per cell
// holding the cell's UTF-8 bytes in its low three bytes (the third is 0 for
// a two-byte character), their number in bits 24..27, and kUtf8SpecialCell
// when the cell is not a plain BMP code point (a pair, a character above
// U+FFFF or an unassigned cell). A run stores the whole word and advances by
// the number: one load, one test and one store per character. Every plain
// plane-1 cell is two or three bytes in UTF-8.
#pragma once

#include <cstdint>

namespace vel {

inline constexpr uint32_t kUtf8SpecialCell = 0x80000000u;
inline constexpr unsigned kUtf8LengthShift = 24;

// Built from _vel_tbl_jisx0208_run_cells on the first call, thread-safely.
const uint32_t *utf8_run_cells();

}  // namespace vel
