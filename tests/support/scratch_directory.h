// A fresh directory for one test, named after the test and the process,
// removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace vel::test {

class ScratchDirectory {
  public:
    ScratchDirectory() {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "vel-test-" + std::string(info->test_suite_name()) + "-" + info->name() +
                           "-" + std::to_string(::getpid());
        for (char &c : name) {
            if (c == '/') c = '_';  // a parameterised test's name holds slashes
        }
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;

    const std::filesystem::path &path() const { return path_; }
    // Writes `content` to the file `name` in the directory; returns its path.
    std::filesystem::path file(const std::string &name, const std::string &content) const {
        const std::filesystem::path path = path_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace vel::test
