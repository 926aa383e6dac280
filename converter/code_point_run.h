// The run of plain characters that writes 32-bit units itself, for the
// UTF-32LE and UTF-32 modules: one character at a time, every plane cell
// from one table entry (code_point_cells.h), so that characters above
// U+FFFF, pairs and unassigned cells cost what any other cell costs. It
// takes what the runs of plain_run.h take, with their rules for positions,
// counts and dropped bytes, and stops where they stop.
//
// It is the whole run of the portable path. On the vector paths the 16-bit
// runs stop at every plane cell that is not a plain BMP code point, and this
// run takes the text from there, handing it back (`hand_back`) once plain
// characters have come for a while, for the vector steps.
#pragma once

#include "plain_run.h"

namespace vel {

// As a run function (plain_run.h), p.out..p.out_end taking UTF-32LE.
// `restore`: hex text is restored, so 'I' and 'N' are left to the caller.
void code_point_run(RunPositions &p, bool restore, bool hand_back);

// code_point_run without and with the restore of hex text, running as long
// as it can: the portable path's runs in the 32-bit modules.
void code_point_run_plain(RunPositions &p);
void code_point_run_restoring(RunPositions &p);

}  // namespace vel
