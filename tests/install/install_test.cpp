// The installed tree, moved away from where it was installed: the tool, the
// manual page, and the examples built against it as another program would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_support.hpp"

namespace fs = std::filesystem;
using namespace vel::test;

namespace {

const fs::path kSample = VEL_SAMPLE;
const std::string kModuleFile = "EUC-JIS-2004_TO_UCS-2LE.so";

std::vector<std::string> split_words(const std::string &text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

// An environment in which nothing points at the build tree.
std::vector<std::string> clean_environment() {
    return environment_without(
        {"VEL_ICONV_MODULE_DIR", "LD_LIBRARY_PATH", "PKG_CONFIG_PATH", "CMAKE_PREFIX_PATH"});
}

Completion run_clean(std::vector<std::string> argv, std::vector<std::string> extra = {}) {
    Invocation invocation;
    invocation.argv = std::move(argv);
    invocation.environment = clean_environment();
    for (std::string &variable : extra)
        invocation.environment->push_back(std::move(variable));
    return run(invocation);
}

// Installs the build into a scratch prefix, then moves the whole tree, so
// that nothing can work by finding the place it was installed to.
class MovedInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path installed = scratch_.path() / "installed";
        const Completion done =
            run_clean({VEL_CMAKE, "--install", VEL_BINARY_DIR, "--prefix", installed.string()});
        ASSERT_EQ(done.exit_code, 0) << done.output << done.errors;
        prefix_ = scratch_.path() / "moved" / "elsewhere";
        fs::create_directories(prefix_.parent_path());
        fs::rename(installed, prefix_);
    }

    const fs::path &prefix() const { return prefix_; }
    fs::path scratch(const std::string &name) const { return scratch_.path() / name; }
    fs::path module_file() const { return prefix_ / "lib" / "vel-iconv" / kModuleFile; }
    fs::path examples() const { return prefix_ / "share" / "doc" / "vel-iconv" / "examples"; }

    // Both examples, run from `directory`, give their known output.
    void expect_examples_run(const fs::path &directory) const {
        const Completion host = run_clean({(directory / "convert_string").string()});
        EXPECT_EQ(host.exit_code, 0) << host.errors;
        EXPECT_EQ(host.output, "U+3053 U+3093 U+306B U+3061 U+306F\n");

        const Completion illegal = run_clean({(directory / "convert_string").string(), "A\xFF"});
        EXPECT_EQ(illegal.exit_code, 1);
        EXPECT_NE(illegal.errors.find("stopped at byte 1"), std::string::npos) << illegal.errors;

        const Completion direct =
            run_clean({(directory / "module_direct").string(), module_file().string()});
        EXPECT_EQ(direct.exit_code, 0) << direct.errors;
        EXPECT_EQ(direct.output, "flags 0x0002: U+0041 U+3042 U+FFFD U+FFFD; 2 non-identical\n");
    }

  private:
    ScratchDirectory scratch_;
    fs::path prefix_;
};

TEST_F(MovedInstall, ToolFindsItsLibraryAndModuleWithoutEnvironment) {
    const fs::path tool = prefix() / "bin" / "vel-iconv";
    const Completion done = run_clean({tool.string(), "-t", "UCS-2LE", kSample.string()});
    EXPECT_EQ(done.exit_code, 0) << done.errors;
    EXPECT_TRUE(done.output == oracle("expect", read_file(kSample)));

    const Completion alias = run_clean({tool.string(), "-f", "euc-jisx0213", "-t", "UCS2LE"});
    EXPECT_EQ(alias.exit_code, 0) << alias.errors;

    const Completion list = run_clean({tool.string(), "-l"});
    EXPECT_EQ(list.exit_code, 0) << list.errors;
    EXPECT_NE(list.output.find("EUC-JIS-2004"), std::string::npos) << list.output;

    // The environment variable still wins over the directory beside the library.
    const Completion overridden =
        run_clean({tool.string(), "-l"}, {"VEL_ICONV_MODULE_DIR=/nonexistent/vel"});
    EXPECT_EQ(overridden.exit_code, 2);
    EXPECT_NE(overridden.errors.find("/nonexistent/vel"), std::string::npos);
}

TEST_F(MovedInstall, HeadersLibraryAndPackageFilesAreInPlace) {
    for (const char *file :
         {"include/vel-iconv/vel_host.h", "include/vel-iconv/vel_host.hpp",
          "include/vel-iconv/vel_iconv_common.h", "include/vel-iconv/EUC-JIS-2004_TO_UCS-2LE.h",
          "lib/libvel-iconv-host.so", "lib/pkgconfig/vel-iconv.pc",
          "lib/cmake/VelIconv/VelIconvConfig.cmake", "share/man/man1/vel-iconv.1"})
        EXPECT_TRUE(fs::exists(prefix() / file)) << file;
    EXPECT_TRUE(fs::exists(module_file()));
    // No static host library: C programs link the shared one, which brings
    // its C++ runtime along.
    EXPECT_FALSE(fs::exists(prefix() / "lib" / "libvel_host.a"));
}

TEST_F(MovedInstall, ExamplesBuildWithPkgConfigAndRun) {
    const std::vector<std::string> pkg_config_path = {"PKG_CONFIG_PATH=" +
                                                      (prefix() / "lib" / "pkgconfig").string()};
    auto pkg_config = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), VEL_PKG_CONFIG);
        const Completion done = run_clean(arguments, pkg_config_path);
        EXPECT_EQ(done.exit_code, 0) << done.errors;
        return done.output;
    };
    // The package file finds the moved tree by its own place.
    const std::string libdir = split_words(pkg_config({"--variable=libdir", "vel-iconv"})).at(0);
    EXPECT_EQ(fs::canonical(libdir), fs::canonical(prefix() / "lib"));
    const std::string moduledir =
        split_words(pkg_config({"--variable=moduledir", "vel-iconv"})).at(0);
    EXPECT_EQ(fs::canonical(moduledir), fs::canonical(module_file().parent_path()));

    const fs::path out = scratch("pkg-config-build");
    fs::create_directories(out);
    struct Program {
        std::string name;
        std::vector<std::string> flags;
    };
    for (const Program &program :
         {Program{"convert_string", split_words(pkg_config({"--cflags", "--libs", "vel-iconv"}))},
          Program{"module_direct", split_words(pkg_config({"--cflags", "vel-iconv"}))}}) {
        std::vector<std::string> command = {VEL_C_COMPILER};
        for (const std::string &flag : split_words(VEL_C_FLAGS))
            command.push_back(flag);
        for (const char *flag : {"-std=c11", "-Wall", "-Wextra", "-Wpedantic", "-Werror"})
            command.push_back(flag);
        command.push_back((examples() / (program.name + ".c")).string());
        command.push_back("-o");
        command.push_back((out / program.name).string());
        command.insert(command.end(), program.flags.begin(), program.flags.end());
        command.push_back("-ldl");
        command.push_back("-Wl,-rpath," + libdir);
        for (const std::string &flag : split_words(VEL_EXE_LINKER_FLAGS))
            command.push_back(flag);
        const Completion built = run_clean(command);
        ASSERT_EQ(built.exit_code, 0) << program.name << ": " << built.output << built.errors;
    }
    expect_examples_run(out);
}

TEST_F(MovedInstall, ExamplesBuildWithFindPackageAndRun) {
    const fs::path build = scratch("find-package-build");
    const Completion configured =
        run_clean({VEL_CMAKE, "-S", examples().string(), "-B", build.string(),
                   "-DCMAKE_PREFIX_PATH=" + prefix().string(),
                   std::string("-DCMAKE_C_COMPILER=") + VEL_C_COMPILER,
                   std::string("-DCMAKE_C_FLAGS=") + VEL_C_FLAGS,
                   std::string("-DCMAKE_EXE_LINKER_FLAGS=") + VEL_EXE_LINKER_FLAGS});
    ASSERT_EQ(configured.exit_code, 0) << configured.output << configured.errors;
    const Completion built = run_clean({VEL_CMAKE, "--build", build.string()});
    ASSERT_EQ(built.exit_code, 0) << built.output << built.errors;
    expect_examples_run(build);
}

TEST_F(MovedInstall, ManualPageRendersAndNamesEveryOptionOfHelp) {
    const fs::path page = prefix() / "share" / "man" / "man1" / "vel-iconv.1";
    const Completion rendered =
        run_clean({VEL_GROFF, "-man", "-Tascii", "-P-cbou", "-ww", page.string()});
    ASSERT_EQ(rendered.exit_code, 0) << rendered.errors;
    EXPECT_EQ(rendered.errors, "");
    // Lines may be broken at hyphens; join the text into one line of words.
    std::string text;
    for (const std::string &word : split_words(rendered.output))
        text += word + " ";

    const Completion help = run_clean({(prefix() / "bin" / "vel-iconv").string(), "--help"});
    ASSERT_EQ(help.exit_code, 0);
    // Every word of --help that starts with "-" or "--" and a letter, up to
    // the first character that cannot be part of an option name.
    std::set<std::string> options;
    std::string words = help.output;
    std::ranges::replace(words, ',', ' ');
    for (const std::string &word : split_words(words)) {
        const size_t dashes = word.starts_with("--") ? 2 : word.starts_with("-") ? 1 : 0;
        if (dashes == 0 || word.size() <= dashes ||
            !std::isalpha(static_cast<unsigned char>(word[dashes])))
            continue;
        options.insert(word.substr(
            0, word.find_first_not_of("-abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")));
    }
    EXPECT_GT(options.size(), 15u);
    for (const std::string &name : options)
        EXPECT_NE(text.find(name), std::string::npos) << name << " is not in the manual page";
    for (const char *text_in_page : {"//IGNORE", "//TRANSLIT", "EUC-JISX0213", "UNICODELITTLE",
                                     "VEL_ICONV_MODULE_DIR", "EXIT STATUS"})
        EXPECT_NE(text.find(text_in_page), std::string::npos) << text_in_page;
}

}  // namespace
