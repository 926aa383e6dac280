// The run of plain characters that writes 32-bit units itself, for the
// UTF-32LE and UTF-32 modules: every plane cell that is not a plain BMP code
// point from one table word (code_point_cells.h), so that characters above
// U+FFFF, pairs and unassigned cells cost what any other cell costs; plain
// cells, ASCII and half-width katakana in loops of their own. It takes what
// the runs of plain_run.h take, with their rules for positions, counts and
// dropped bytes, and stops where they stop.
//
// On the vector paths the runs write UTF-16LE, widened afterwards, and stop
// at every character above U+FFFF; code_point_run goes on from there and
// hands the text back once plain characters have come for a while. On the
// portable path it is the whole run.
#pragma once

#include "plain_run.h"

namespace vel {

// As a run function (plain_run.h), p.out..p.out_end taking UTF-32LE, handing
// back after a stretch of plain characters. `restore`: hex text is restored,
// so 'I' and 'N' are left to the caller.
void code_point_run(RunPositions &p, bool restore);

// The same without and with the restore of hex text, going on as long as
// they can: the portable path's runs in the 32-bit modules.
void code_point_run_plain(RunPositions &p);
void code_point_run_restoring(RunPositions &p);

}  // namespace vel
