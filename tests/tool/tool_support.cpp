/*
 * Runs the tool, the oracle script and an in-process module conversion, and hands their output
 * back as strings for tests to compare. The first two start a process through run(), while
 * module_output opens the module directly. A failed oracle or conversion marks the running test as
 * failed, yet the call still returns.
 */
#include "tool_support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "vel_host.hpp"

namespace vel::test {

namespace fs = std::filesystem;

Completion run_tool(const std::vector<std::string> &arguments, const std::string &input) {
    Invocation invocation;
    invocation.argv = {kTool.string(), "-t", "UCS-2LE"};
    invocation.argv.insert(invocation.argv.end(), arguments.begin(), arguments.end());
    invocation.input = input;
    // A module directory set in the caller's environment would otherwise reach the tool.
    invocation.environment = environment_without({host::kModuleDirectoryVariable});
    return run(invocation);
}

std::string oracle(const std::string &mode, const std::string &input) {
    Invocation invocation;
    invocation.argv = {VEL_PYTHON, VEL_ORACLE, mode};
    invocation.input = input;
    const Completion done = run(invocation);
    EXPECT_EQ(done.exit_code, 0) << "oracle " << mode << ": " << done.errors;
    return done.output;
}

std::string module_output(int flags, const std::string &input) {
    auto conversion = host::Conversion::open("UCS-2LE", "EUC-JIS-2004", flags, kModuleDirectory);
    if (!conversion) {
        ADD_FAILURE() << conversion.error().message;
        return {};
    }
    // One illegal byte such as FF can become IL--FF, six UCS-2 units, hence 12 bytes per input
    // byte.
    std::string output(input.size() * 12 + 64, '\0');
    const char *in = input.data();
    size_t in_left = input.size();
    char *out = output.data();
    size_t out_left = output.size();
    EXPECT_NE(conversion->iconv(&in, &in_left, &out, &out_left), static_cast<size_t>(-1));
    output.resize(output.size() - out_left);
    return output;
}

std::string read_file(const fs::path &path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

}  // namespace vel::test
