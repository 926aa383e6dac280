// Shared helpers of the vel-iconv tests: the tool, the oracle, the module.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "process.hpp"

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

// A fresh directory for one test, removed afterwards.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path file(const std::string &name, const std::string &content) const;

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path &path);

}  // namespace vel::test
