// The decoding paths a build knows, and the way a test twin of a module
// makes every path run in one process (tests/support/test_entries.cpp).
#pragma once

#include <span>

#include "plain_run.h"

namespace vel {

// Every path this build knows, narrowest first.
std::span<const DecoderPath> known_decoder_paths();

// Whether the processor has `path`.
bool decoder_path_available(DecoderPath path);

// From now on, decoder_path() is `path` in every thread of the process. The
// caller makes sure the processor has it.
void force_decoder_path(DecoderPath path);

}  // namespace vel
