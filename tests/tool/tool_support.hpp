// Shared helpers of the vel-iconv tests: the tool, the oracle, the module.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "process.hpp"
#include "scratch_directory.h"

namespace vel::test {

inline const std::filesystem::path kTool = VEL_TOOL;
inline const std::filesystem::path kModuleDirectory = VEL_BUILD_MODULE_DIR;

// Runs vel-iconv with `arguments`, `input` on standard input, the target
// UCS-2LE unless the arguments give another (the last -t wins), so that no
// test depends on the locale it runs in.
Completion run_tool(const std::vector<std::string> &arguments, const std::string &input = {});

// The oracle script (Python's codec): "expect", "encode" or "decode".
std::string oracle(const std::string &mode, const std::string &input);

// One conversion call of the whole input on a fresh handle with `flags`.
std::string module_output(int flags, const std::string &input);

std::string read_file(const std::filesystem::path &path);

}  // namespace vel::test
