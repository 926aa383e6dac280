// Runs of plain characters for a target of 32-bit units. The runs of every
// vector decoding path write UTF-16LE; here they write it into a scratch buffer that
// stays in the cache, and each stretch is widened into the caller's output.
// A stretch takes at most half the output room left, since its widened form
// is at most twice its size (a unit becomes four bytes, a surrogate pair
// stays four), so whatever a run took always fits.
#pragma once

#include <cstddef>

#include "plain_run.h"

namespace vel {

// Well-formed UTF-16LE (each high surrogate followed by its low one) at
// units, `bytes` long, as UTF-32LE at out. Returns the bytes written.
size_t widen_utf16le_to_utf32le(const unsigned char *units, size_t bytes, unsigned char *out);

// As run(p), with p.out..p.out_end taking 32-bit units. ASCII goes straight
// to 32-bit units, sixteen bytes at a time; where the run stops at a plane
// cell that is not a plain BMP code point, the 32-bit run (code_point_run.h)
// goes on from there. `restore` says that hex text is restored, so that 'I'
// and 'N' are left to the run.
void widened_run(RunFunction run, bool restore, RunPositions &p);

}  // namespace vel
