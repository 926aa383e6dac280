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
// One module stands for all of them: its full path is given to the direct-loading example, and its
// parent is taken as the installed module directory.
const std::string kModuleFile = "EUC-JIS-2004_TO_UCS-2LE.so";

// Splits at whitespace of any kind and length, so line ends and padding disappear and empty text
// gives an empty vector. Quotes have no meaning here: a path with a blank in it would come out as
// two words.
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

// Each `extra` entry has the form NAME=value. The removals of clean_environment() come first, so a
// test can put back one of those variables, such as LD_LIBRARY_PATH, with a value of its own.
Completion run_clean(std::vector<std::string> argv, std::vector<std::string> extra = {}) {
    Invocation invocation;
    invocation.argv = std::move(argv);
    invocation.environment = clean_environment();
    // A variable given here replaces the one of that name.
    for (std::string &variable : extra) {
        // The '=' is kept as part of the name, so that "PATH=" does not also match
        // "PATH_EXTRA=/x". An entry must contain one: without it npos + 1 wraps to 0, the name is
        // empty, and every variable would match and be erased.
        const std::string name = variable.substr(0, variable.find('=') + 1);
        std::erase_if(*invocation.environment,
                      [&](const std::string &existing) { return existing.starts_with(name); });
        invocation.environment->push_back(std::move(variable));
    }
    return run(invocation);
}

// Installs the build into a scratch prefix, then moves the whole tree, so
// that nothing can work by finding the place it was installed to.
class MovedInstall : public ::testing::Test {
  protected:
    // Runs before each test, so every test has a tree of its own and may take it apart, as the one
    // on the module search order does. A fatal failure here keeps the test body from running.
    void SetUp() override {
        const fs::path installed = installed_prefix();
        const Completion done =
            run_clean({VEL_CMAKE, "--install", VEL_BINARY_DIR, "--prefix", installed.string()});
        ASSERT_EQ(done.exit_code, 0) << done.output << done.errors;
        prefix_ = scratch_.path() / "moved" / "elsewhere";
        // A rename needs the parent of its target to exist, but the target itself is left for the
        // rename to create. Both paths lie under the same scratch directory because a rename
        // cannot cross file systems.
        fs::create_directories(prefix_.parent_path());
        fs::rename(installed, prefix_);
    }

    const fs::path &prefix() const { return prefix_; }
    // Once SetUp has finished, nothing exists at this path any more; tests work from prefix().
    fs::path installed_prefix() const { return scratch_.path() / "installed"; }
    // Only forms the path; the caller creates the directory if it needs one.
    fs::path scratch(const std::string &name) const { return scratch_.path() / name; }
    fs::path module_file() const { return prefix_ / "lib" / "vel-iconv" / kModuleFile; }
    fs::path examples() const { return prefix_ / "share" / "doc" / "vel-iconv" / "examples"; }

    // Both examples, run from `directory`, give their known output.
    void expect_examples_run(const fs::path &directory) const {
        const Completion host = run_clean({(directory / "convert_string").string()});
        EXPECT_EQ(host.exit_code, 0) << host.errors;
        EXPECT_EQ(host.output, "U+3053 U+3093 U+306B U+3061 U+306F\n");

        // The 'A' at byte 0 converts, and 0xFF at byte 1 cannot start a character, so the reported
        // offset is 1.
        const Completion illegal = run_clean({(directory / "convert_string").string(), "A\xFF"});
        EXPECT_EQ(illegal.exit_code, 1);
        EXPECT_NE(illegal.errors.find("stopped at byte 1"), std::string::npos) << illegal.errors;

        const Completion text = run_clean({(directory / "convert_text").string()});
        EXPECT_EQ(text.exit_code, 0) << text.errors;
        EXPECT_EQ(text.output, "\u3053\u3093\u306B\u3061\u306F\n");

        // 0xA4 is the first byte of a two-byte character whose second byte is missing. The offset
        // is that of the character's start, byte 1, not of the end of input.
        const Completion cut = run_clean({(directory / "convert_text").string(), "A\xA4"});
        EXPECT_EQ(cut.exit_code, 1);
        EXPECT_NE(cut.errors.find("stopped at byte 1: incomplete character"), std::string::npos)
            << cut.errors;

        // This program takes the path of the module file as its argument, so the path must be that
        // of the moved tree.
        const Completion direct =
            run_clean({(directory / "module_direct").string(), module_file().string()});
        EXPECT_EQ(direct.exit_code, 0) << direct.errors;
        EXPECT_EQ(direct.output, "flags 0x0002: U+0041 U+3042 U+FFFD U+FFFD; 2 non-identical\n");
    }

  private:
    ScratchDirectory scratch_;
    // Empty until SetUp has moved the tree.
    fs::path prefix_;
};

TEST_F(MovedInstall, ToolFindsItsLibraryAndModuleWithoutEnvironment) {
    const fs::path tool = prefix() / "bin" / "vel-iconv";
    const Completion done = run_clean({tool.string(), "-t", "UCS-2LE", kSample.string()});
    EXPECT_EQ(done.exit_code, 0) << done.errors;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both converted texts in full.
    EXPECT_TRUE(done.output == oracle("expect", read_file(kSample)));

    // Other spellings of both encoding names; only the exit status is checked here.
    const Completion alias = run_clean({tool.string(), "-f", "euc-jisx0213", "-t", "UCS2LE"});
    EXPECT_EQ(alias.exit_code, 0) << alias.errors;

    const Completion list = run_clean({tool.string(), "-l"});
    EXPECT_EQ(list.exit_code, 0) << list.errors;
    EXPECT_NE(list.output.find("EUC-JIS-2004"), std::string::npos) << list.output;

    // The environment variable still wins over the directory beside the library.
    const Completion overridden =
        run_clean({tool.string(), "-l"}, {"VEL_ICONV_MODULE_DIR=/nonexistent/vel"});
    // The override names a directory that does not exist. Failing with that path in the message,
    // instead of listing the installed modules, shows that there is no fallback to the later
    // places.
    EXPECT_EQ(overridden.exit_code, 2);
    EXPECT_NE(overridden.errors.find("/nonexistent/vel"), std::string::npos);
}

TEST_F(MovedInstall, HeadersLibraryAndPackageFilesAreInPlace) {
    // fs::exists follows symbolic links, so a library name that is a dangling link counts as
    // absent too.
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
    // `arguments` is a copy, so the program name can be put in front of it. The check is an EXPECT
    // because a fatal assertion cannot be used in a function that returns a value; after a failure
    // the output is still returned.
    auto pkg_config = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), VEL_PKG_CONFIG);
        const Completion done = run_clean(arguments, pkg_config_path);
        EXPECT_EQ(done.exit_code, 0) << done.errors;
        return done.output;
    };
    // The package file finds the moved tree by its own place.
    const std::string libdir = split_words(pkg_config({"--variable=libdir", "vel-iconv"})).at(0);
    // canonical() removes ".." parts and links, so two spellings of one directory compare equal.
    // It throws if the path does not exist, which also fails the test.
    EXPECT_EQ(fs::canonical(libdir), fs::canonical(prefix() / "lib"));
    // If pkg-config printed nothing, at(0) throws and the test fails here instead of going on with
    // an empty path.
    const std::string moduledir =
        split_words(pkg_config({"--variable=moduledir", "vel-iconv"})).at(0);
    EXPECT_EQ(fs::canonical(moduledir), fs::canonical(module_file().parent_path()));

    const fs::path out = scratch("pkg-config-build");
    fs::create_directories(out);
    struct Program {
        std::string source;
        std::vector<std::string> flags;
    };
    // Compile and link flags together, for the two examples that use the host library. The third
    // gets only the compile flags, so it has to build without linking that library.
    const std::vector<std::string> host_flags =
        split_words(pkg_config({"--cflags", "--libs", "vel-iconv"}));
    for (const Program &program :
         {Program{"convert_string.c", host_flags}, Program{"convert_text.cpp", host_flags},
          Program{"module_direct.c", split_words(pkg_config({"--cflags", "vel-iconv"}))}}) {
        const bool cxx = program.source.ends_with(".cpp");
        std::vector<std::string> command = {cxx ? VEL_CXX_COMPILER : VEL_C_COMPILER};
        for (const std::string &flag : split_words(cxx ? VEL_CXX_FLAGS : VEL_C_FLAGS))
            command.push_back(flag);
        command.push_back(cxx ? "-std=c++20" : "-std=c11");
        // With -Werror a single warning in an example fails its build.
        for (const char *flag : {"-Wall", "-Wextra", "-Wpedantic", "-Werror"})
            command.push_back(flag);
        command.push_back((examples() / program.source).string());
        command.push_back("-o");
        // "convert_text.cpp" becomes "convert_text", the file name that expect_examples_run()
        // starts.
        const std::string name = program.source.substr(0, program.source.find('.'));
        command.push_back((out / name).string());
        // The libraries come after the source file because a linker may pass over a library that
        // nothing before it on the command line refers to.
        command.insert(command.end(), program.flags.begin(), program.flags.end());
        command.push_back("-ldl");
        // run_clean() removes LD_LIBRARY_PATH, so the program itself has to record where the
        // shared library lies.
        command.push_back("-Wl,-rpath," + libdir);
        for (const std::string &flag : split_words(VEL_EXE_LINKER_FLAGS))
            command.push_back(flag);
        const Completion built = run_clean(command);
        ASSERT_EQ(built.exit_code, 0) << program.source << ": " << built.output << built.errors;
    }
    expect_examples_run(out);
}

TEST_F(MovedInstall, ExamplesBuildWithFindPackageAndRun) {
    const fs::path build = scratch("find-package-build");
    // The prefix is passed as a CMake variable because the environment variable of that name is
    // removed. The compilers and flags are those of the build, so that, for example, programs
    // linked to a sanitized library are sanitized as well.
    const Completion configured =
        run_clean({VEL_CMAKE, "-S", examples().string(), "-B", build.string(),
                   "-DCMAKE_PREFIX_PATH=" + prefix().string(),
                   std::string("-DCMAKE_C_COMPILER=") + VEL_C_COMPILER,
                   std::string("-DCMAKE_C_FLAGS=") + VEL_C_FLAGS,
                   std::string("-DCMAKE_CXX_COMPILER=") + VEL_CXX_COMPILER,
                   std::string("-DCMAKE_CXX_FLAGS=") + VEL_CXX_FLAGS,
                   std::string("-DCMAKE_EXE_LINKER_FLAGS=") + VEL_EXE_LINKER_FLAGS});
    ASSERT_EQ(configured.exit_code, 0) << configured.output << configured.errors;
    const Completion built = run_clean({VEL_CMAKE, "--build", build.string()});
    ASSERT_EQ(built.exit_code, 0) << built.output << built.errors;
    expect_examples_run(build);
}

// The tree is copied to machines that have the C and C++ runtimes and
// nothing else of the build's libraries.
TEST_F(MovedInstall, ToolNeedsOnlyTheRuntimesAndTheHostLibrary) {
    // Returns the bracketed values of all entries with the given tag in a file's dynamic section,
    // in the order readelf prints them. For the tag NEEDED, a line ending in "(NEEDED) Shared
    // library: [libm.so.6]" gives "libm.so.6".
    auto dynamic_section = [](const fs::path &file, const std::string &tag) {
        const Completion done = run_clean({VEL_READELF, "-d", "-W", file.string()});
        EXPECT_EQ(done.exit_code, 0) << done.errors;
        std::vector<std::string> values;
        std::istringstream lines(done.output);
        for (std::string line; std::getline(lines, line);) {
            // The parentheses make the whole tag match, not a part of a longer one or of a value.
            if (line.find("(" + tag + ")") == std::string::npos) continue;
            const size_t open = line.find('['), close = line.find(']', open);
            if (open != std::string::npos && close != std::string::npos)
                values.push_back(line.substr(open + 1, close - open - 1));
        }
        return values;
    };
    const std::set<std::string> runtimes = {"libc.so.6", "libm.so.6", "libstdc++.so.6",
                                            "libgcc_s.so.1", VEL_HOST_SONAME};
    const std::vector<std::string> needed =
        dynamic_section(prefix() / "bin" / "vel-iconv", "NEEDED");
    // The loop below only refuses unexpected libraries and would accept an empty list; this check
    // makes sure that the section was read and the host library is linked.
    EXPECT_NE(std::ranges::find(needed, VEL_HOST_SONAME), needed.end());
    for (const std::string &library : needed) {
        // Sanitizer builds bring their runtimes along.
        const bool sanitizer = library.starts_with("libasan.") ||
                               library.starts_with("libubsan.") || library.starts_with("libtsan.");
        EXPECT_TRUE(runtimes.contains(library) || sanitizer) << library;
    }
    // The host library's ABI version is in its name, and the name is there.
    EXPECT_EQ(dynamic_section(prefix() / "lib" / "libvel-iconv-host.so", "SONAME"),
              std::vector<std::string>{VEL_HOST_SONAME});
    // The loader searches for the recorded soname, not for the plain .so name used when linking,
    // so a file of that name has to be installed too.
    EXPECT_TRUE(fs::exists(prefix() / "lib" / VEL_HOST_SONAME));
}

// The host library looks for modules in the first of: the directory given,
// $VEL_ICONV_MODULE_DIR, lib/vel-iconv beside the library, lib/vel-iconv
// beside the program's bin/, the configured directory. Each place here
// holds other modules, so the listing tells which one was used.
TEST_F(MovedInstall, ModulesAreLookedForInTheDocumentedOrder) {
    const fs::path modules = module_file().parent_path();
    // Makes a module directory holding a single module, copied from the installed tree. As the
    // target differs from directory to directory, the listing shows which one was read.
    auto directory_with = [&](const std::string &name, const std::string &target) {
        const fs::path directory = scratch(name);
        fs::create_directories(directory);
        const std::string file = "EUC-JIS-2004_TO_" + target + ".so";
        fs::copy_file(modules / file, directory / file);
        return directory;
    };
    const fs::path given = directory_with("given", "UTF-16LE");
    const fs::path from_environment = directory_with("environment", "UTF-8");
    const std::string environment = "VEL_ICONV_MODULE_DIR=" + from_environment.string();

    // A copy of the tool and the host library with no modules beside either:
    // the last place is the configured directory, outside the scratch space.
    const fs::path bare = scratch("bare");
    fs::create_directories(bare / "bin");
    fs::create_directories(bare / "lib");
    fs::copy_file(prefix() / "bin" / "vel-iconv", bare / "bin" / "vel-iconv");
    // Copies the soname as a link, and the file it leads to is copied next under its own name.
    // This relies on the soname being a link: were it the library file itself, the second copy
    // would find its destination taken and throw. Both copies must come before the libraries are
    // moved out of the prefix below.
    fs::copy(prefix() / "lib" / VEL_HOST_SONAME, bare / "lib" / VEL_HOST_SONAME,
             fs::copy_options::copy_symlinks);
    const fs::path library_file = fs::canonical(prefix() / "lib" / VEL_HOST_SONAME);
    fs::copy_file(library_file, bare / "lib" / library_file.filename());

    // The moved tree with its host library taken elsewhere, found through
    // LD_LIBRARY_PATH: only the program's bin/ leads to lib/vel-iconv.
    const fs::path apart = scratch("apart");
    fs::create_directories(apart / "lib");
    for (const fs::directory_entry &entry : fs::directory_iterator(prefix() / "lib")) {
        // The prefix match takes the plain name and the versioned ones, so links and the file they
        // lead to move together.
        if (entry.path().filename().string().starts_with("libvel-iconv-host.so"))
            fs::rename(entry.path(), apart / "lib" / entry.path().filename());
    }
    const std::string tool = (prefix() / "bin" / "vel-iconv").string();
    const std::string library_path = "LD_LIBRARY_PATH=" + (apart / "lib").string();

    struct Case {
        const char *place;
        std::vector<std::string> argv;
        std::vector<std::string> environment;
        std::vector<std::string> targets;  // what the listing shows
    };
    // Each case leaves out the place that won in the one before. The first sets both the option
    // and the variable, so the option has to win; the second has only the variable; the third has
    // neither, and shows all the installed modules.
    for (const Case &c : std::vector<Case>{
             {"the directory given",
              {tool, "-l", "--module-dir", given.string()},
              {library_path, environment},
              {"UTF-16LE"}},
             {"the environment", {tool, "-l"}, {library_path, environment}, {"UTF-8"}},
             {"beside the program's bin/",
              {tool, "-l"},
              {library_path},
              {"UCS-2LE", "UTF-16LE", "UTF-8"}},
         }) {
        const Completion listed = run_clean(c.argv, c.environment);
        EXPECT_EQ(listed.exit_code, 0) << c.place << ": " << listed.errors;
        for (const char *target : {"UCS-2LE", "UTF-16LE", "UTF-8"}) {
            // The blank after the name ends it, so a longer name that begins with the target does
            // not count.
            const bool shown =
                listed.output.find(std::string("-> ") + target + " ") != std::string::npos;
            // Checked both ways: a target that is expected must be listed, and one that belongs to
            // another place must not be.
            EXPECT_EQ(shown, std::ranges::find(c.targets, target) != c.targets.end())
                << c.place << ": " << target << " in\n"
                << listed.output;
        }
    }
    // Run without LD_LIBRARY_PATH, so the tool must find the copied library by its own place. The
    // expected failure depends on the configured directory offering no modules on the machine that
    // runs the test.
    const Completion last = run_clean({(bare / "bin" / "vel-iconv").string(), "-l"});
    EXPECT_EQ(last.exit_code, 2);
    EXPECT_NE(last.errors.find(VEL_CONFIGURED_MODULE_DIR), std::string::npos) << last.errors;
}

// The Python codec, from the tree with nothing but PYTHONPATH: it finds the
// host library above itself, and the host library its modules.
TEST_F(MovedInstall, PythonCodecRunsFromTheTree) {
    if (std::string(VEL_CODEC_PYTHON).empty()) GTEST_SKIP() << "no Python in this build's tests";
    // Without bytecode files Python writes nothing into the tree. A sanitized library loaded into
    // an ordinary interpreter needs the sanitizer runtime loaded first, hence the preload, and
    // leak detection is off so that memory the interpreter keeps until exit is not reported as a
    // failure.
    const std::vector<std::string> environment = {
        "PYTHONPATH=" + (prefix() / "lib" / "python3" / "site-packages").string(),
        "PYTHONDONTWRITEBYTECODE=1", std::string("LD_PRELOAD=") + VEL_SANITIZER_PRELOAD,
        "ASAN_OPTIONS=detect_leaks=0"};
    // Two two-byte characters, a space and a three-byte character whose code point lies above
    // U+FFFF, so the codec must join a surrogate pair if it gets one. Escaping the result makes
    // the output plain ASCII, whatever encoding Python picks for its standard output.
    const Completion decoded = run_clean(
        {VEL_CODEC_PYTHON, "-c",
         "import vel_iconv, sys; "
         "sys.stdout.write(b'\\xa4\\xb3\\xa4\\xf3 \\x8f\\xa1\\xa1'.decode('vel-euc-jis-2004')"
         ".encode('unicode_escape').decode())"},
        environment);
    EXPECT_EQ(decoded.exit_code, 0) << decoded.errors;
    EXPECT_EQ(decoded.output, "\\u3053\\u3093 \\U00020089");
}

TEST_F(MovedInstall, ManualPageRendersAndNamesEveryOptionOfHelp) {
    const fs::path page = prefix() / "share" / "man" / "man1" / "vel-iconv.1";
    // -ww turns on all of groff's warnings, which is why the error output must be empty below. The
    // options after -P turn off overstriking for bold and underlined text, so that words can be
    // searched for as they are.
    const Completion rendered =
        run_clean({VEL_GROFF, "-man", "-Tascii", "-P-cbou", "-ww", page.string()});
    ASSERT_EQ(rendered.exit_code, 0) << rendered.errors;
    EXPECT_EQ(rendered.errors, "");
    // Lines may be broken at hyphens; join the text into one line of words.
    std::string text;
    // Single blanks replace the padding of justified lines, so that a phrase such as "EXIT STATUS"
    // can be found whole.
    for (const std::string &word : split_words(rendered.output))
        text += word + " ";

    const Completion help = run_clean({(prefix() / "bin" / "vel-iconv").string(), "--help"});
    ASSERT_EQ(help.exit_code, 0);
    // Every word of --help that starts with "-" or "--" and a letter, up to
    // the first character that cannot be part of an option name.
    std::set<std::string> options;
    std::string words = help.output;
    // Separates options written together, such as "-a,--all", into two words.
    std::ranges::replace(words, ',', ' ');
    for (const std::string &word : split_words(words)) {
        // A word made of dashes alone, or with something other than a letter after them, such as
        // "->", is no option and is skipped. The cast is needed because isalpha is undefined for
        // negative char values.
        const size_t dashes = word.starts_with("--") ? 2 : word.starts_with("-") ? 1 : 0;
        if (dashes == 0 || word.size() <= dashes ||
            !std::isalpha(static_cast<unsigned char>(word[dashes])))
            continue;
        // "--name=VALUE" is cut to "--name". If every character is allowed, the search returns
        // npos and substr keeps the whole word.
        options.insert(word.substr(
            0, word.find_first_not_of("-abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")));
    }
    // Guards the loop below, which would pass without checking anything if no options were picked
    // out of the help text.
    EXPECT_GT(options.size(), 15u);
    for (const std::string &name : options)
        EXPECT_NE(text.find(name), std::string::npos) << name << " is not in the manual page";
    for (const char *text_in_page : {"//IGNORE", "//TRANSLIT", "EUC-JISX0213", "UNICODELITTLE",
                                     "VEL_ICONV_MODULE_DIR", "EXIT STATUS"})
        EXPECT_NE(text.find(text_in_page), std::string::npos) << text_in_page;
}

}  // namespace
