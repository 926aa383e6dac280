// vel-iconv on a file far larger than its buffers: memory stays constant.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tool_support.hpp"

namespace fs = std::filesystem;
using namespace vel::test;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kFileSize = 320 * kMiB;
// The tool holds 64 KiB of input and 128 KiB of output; everything else is
// the program, its libraries and the module.
constexpr long kPeakResidentLimitKiB = 64 * 1024;

TEST(ToolLargeFile, ConvertsHundredsOfMebibytesInConstantMemory) {
    if (kSanitized) GTEST_SKIP() << "peak resident size means nothing under sanitizers";

    ScratchDirectory scratch;
    const fs::path input = scratch.path() / "large.txt";
    // One block of mixed text (ASCII, kana, kanji, half-width katakana,
    // plane 2), written over and over.
    std::string block;
    while (block.size() < kMiB)
        block += "line of text \xA4\xA2\xA5\xA2\xC5\xEC\x8E\xB1\x8F\xA1\xA2\n";
    const size_t block_size = block.size();
    {
        std::ofstream out(input, std::ios::binary);
        for (uint64_t written = 0; written < kFileSize; written += block_size)
            out.write(block.data(), static_cast<std::streamsize>(block_size));
    }
    const uint64_t size = fs::file_size(input);
    ASSERT_GE(size, kFileSize);

    Invocation invocation;
    invocation.argv = {kTool.string(), "-t",        "UCS-2LE",     "--stats",
                       "-o",           "/dev/null", input.string()};
    invocation.environment = environment_without({"VEL_ICONV_MODULE_DIR"});
    const Completion done = run(invocation);
    ASSERT_EQ(done.exit_code, 0) << done.errors;

    // Every block of 1 MiB-ish text has a fixed output size.
    const std::string expected_written =
        std::to_string(size / block_size * module_output(0, block).size());
    EXPECT_NE(done.errors.find(std::to_string(size) + " bytes read, " + expected_written +
                               " bytes written"),
              std::string::npos)
        << done.errors;
    EXPECT_LT(done.peak_resident_kib, kPeakResidentLimitKiB)
        << "peak resident size " << done.peak_resident_kib << " KiB for a " << size / kMiB
        << " MiB file";
}

}  // namespace
