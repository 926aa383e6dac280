// What a conversion call returns on failure (errno tells why), as the iconv
// interface fixes it. One name for it in the modules, the tests and the
// fuzzers.
#pragma once

#include <cstddef>

namespace vel {

inline constexpr size_t kFailed = static_cast<size_t>(-1);

}  // namespace vel
