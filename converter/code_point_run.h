// The 32-bit targets' run of the characters around the plane cells that are
// not plain BMP code points: the vector and portable runs stop at each of
// those cells (they write UTF-16LE, widened afterwards), and this run goes on
// from there, one character at a time, every plane cell from one table word
// (code_point_cells.h), so that characters above U+FFFF, pairs and
// unassigned cells cost what any other cell costs. It takes what the other
// runs take, with their rules for positions, counts and dropped bytes (see
// plain_run.h), stops where they stop, and hands the text back once plain
// characters have come for a while.
#pragma once

#include "plain_run.h"

namespace vel {

// As a run function (plain_run.h), p.out..p.out_end taking UTF-32LE.
// `restore`: hex text is restored, so 'I' and 'N' are left to the caller.
void code_point_run(RunPositions &p, bool restore);

}  // namespace vel
