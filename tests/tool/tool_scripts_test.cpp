// vel-iconv where iconv(1) scripts expect it: the target taken from the
// locale, glibc's names for the Unicode forms, lenient options that succeed
// and say what they did, -? and --usage. Compared with the system's iconv
// (glibc) where it behaves the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "conversion_harness.h"
#include "tool_support.hpp"
#include "vel_host.hpp"

namespace fs = std::filesystem;
using namespace vel::test;

namespace {

const fs::path kSystemIconv = "/usr/bin/iconv";

// Text of every class that glibc decodes as we do: no cell where the tables
// differ, characters above U+FFFF only where both targets hold them.
const std::string kText =
    "Tokyo \xC5\xEC\xB5\xFE \xA4\xA2\xA5\xA2 \x8E\xB1 \x8F\xA1\xA2 \xA4\xF7\n";
const std::string kWide = "\xCF\xD4 \x8F\xA1\xA1\n";

std::vector<std::string> environment_with(const std::vector<std::string> &variables) {
    std::vector<std::string> environment = environment_without(
        {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE", vel::host::kModuleDirectoryVariable});
    environment.insert(environment.end(), variables.begin(), variables.end());
    return environment;
}

Completion run_program(std::vector<std::string> argv, const std::string &input,
                       const std::vector<std::string> &variables = {}) {
    Invocation invocation;
    invocation.argv = std::move(argv);
    invocation.input = input;
    invocation.environment = environment_with(variables);
    return run(invocation);
}

Completion system_iconv(const std::vector<std::string> &arguments, const std::string &input,
                        const std::vector<std::string> &variables = {}) {
    std::vector<std::string> argv = {kSystemIconv.string(), "-f", "EUC-JISX0213"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_program(argv, input, variables);
}

Completion tool_as_typed(const std::vector<std::string> &arguments, const std::string &input = {},
                         const std::vector<std::string> &variables = {}) {
    std::vector<std::string> argv = {kTool.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_program(argv, input, variables);
}

// Without -t

TEST(ToolScripts, TargetComesFromTheLocaleElseUtf8) {
    if (!fs::exists(kSystemIconv)) GTEST_SKIP() << "no system iconv";
    const std::string text = kText + kWide;
    // A UTF-8 locale: UTF-8, as glibc writes it.
    for (const char *locale : {"LC_ALL=C.UTF-8", "LANG=C.UTF-8", "LC_CTYPE=C.UTF-8"}) {
        const Completion ours = tool_as_typed({}, text, {locale});
        const Completion glibc = system_iconv({}, text, {locale});
        EXPECT_EQ(ours.exit_code, 0) << locale << ours.errors;
        EXPECT_EQ(glibc.exit_code, 0) << locale << glibc.errors;
        EXPECT_TRUE(ours.output == glibc.output) << locale;
        EXPECT_EQ(ours.errors, "") << locale;
    }
    // The C locale's ASCII has no module: UTF-8, where glibc stops at the
    // first character ASCII lacks.
    for (const std::vector<std::string> &locale :
         {std::vector<std::string>{"LC_ALL=C"}, std::vector<std::string>{}}) {
        const Completion ours = tool_as_typed({}, text, locale);
        EXPECT_EQ(ours.exit_code, 0) << ours.errors;
        EXPECT_TRUE(ours.output == oracle("utf-8", text));
    }
}

TEST(ToolScripts, LocaleCharsetIsUsedWhereAModuleWritesIt) {
    // A module directory whose modules write the C locale's charset: a copy
    // of the UCS-2LE module under that name is the one chosen.
    ScratchDirectory scratch;
    fs::copy_file(kModuleDirectory / "EUC-JIS-2004_TO_UCS-2LE.so",
                  scratch.path() / "EUC-JIS-2004_TO_ANSI_X3.4-1968.so");
    fs::copy_file(kModuleDirectory / "EUC-JIS-2004_TO_UTF-8.so",
                  scratch.path() / "EUC-JIS-2004_TO_UTF-8.so");
    const Completion chosen =
        tool_as_typed({"--module-dir", scratch.path().string(), "-s"}, kText, {"LC_ALL=C"});
    EXPECT_EQ(chosen.exit_code, 0) << chosen.errors;
    EXPECT_TRUE(chosen.output == oracle("expect", kText));
}

TEST(ToolScripts, HelpSaysWhatNoTargetMeans) {
    const Completion help = tool_as_typed({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("Without -t the output is in the charset of the locale"),
              std::string::npos)
        << help.output;
    EXPECT_NE(help.output.find("locale, it is UTF-8."), std::string::npos) << help.output;
}

// Names of the Unicode forms

TEST(ToolScripts, Ucs2IsLittleEndianWithoutMarkAsGlibcWritesIt) {
    if (!fs::exists(kSystemIconv)) GTEST_SKIP() << "no system iconv";
    for (const char *name : {"UCS-2", "ucs-2"}) {
        const Completion ours = tool_as_typed({"-t", name}, kText);
        const Completion glibc = system_iconv({"-t", name}, kText);
        EXPECT_EQ(ours.exit_code, 0) << name << ours.errors;
        EXPECT_EQ(glibc.exit_code, 0) << name << glibc.errors;
        EXPECT_TRUE(ours.output == glibc.output) << name;
    }
}

// The marked forms write the byte-order mark first, then little-endian, as
// glibc does here; UTF-32LE has no mark.
TEST(ToolScripts, Utf16AndUtf32AsGlibcWritesThem) {
    if (!fs::exists(kSystemIconv)) GTEST_SKIP() << "no system iconv";
    const std::string text = kText + kWide;
    for (const char *name : {"UTF-16", "UTF-32", "UTF-32LE", "utf-16", "utf-32le"}) {
        const Completion ours = tool_as_typed({"-t", name}, text);
        const Completion glibc = system_iconv({"-t", name}, text);
        EXPECT_EQ(ours.exit_code, 0) << name << ours.errors;
        EXPECT_EQ(glibc.exit_code, 0) << name << glibc.errors;
        EXPECT_EQ(hex(ours.output), hex(glibc.output)) << name;
        // Each input starts with its own mark, as with glibc.
        ScratchDirectory scratch;
        const fs::path first = scratch.file("first", kText);
        const fs::path second = scratch.file("second", kWide);
        const Completion both = tool_as_typed({"-t", name, first.string(), second.string()});
        const Completion glibc_both =
            system_iconv({"-t", name, first.string(), second.string()}, "");
        EXPECT_EQ(hex(both.output), hex(glibc_both.output)) << name;
    }
}

// UTF-32LE and glibc's UCS-4LE read back to the bytes glibc writes, and an
// illegal unit (a surrogate, a value above U+10FFFF) stops both at its offset.
TEST(ToolScripts, Utf32leAndUcs4leToEucAsGlibcReadsThem) {
    if (!fs::exists(kSystemIconv)) GTEST_SKIP() << "no system iconv";
    const std::string text = kText + kWide;
    const Completion wide = system_iconv({"-t", "UTF-32LE"}, text);
    ASSERT_EQ(wide.exit_code, 0) << wide.errors;
    ScratchDirectory scratch;
    const fs::path file = scratch.file("text.utf32", wide.output);
    const std::string surrogate("A\0\0\0\0\xD8\0\0B\0\0\0", 12);
    const std::string beyond("A\0\0\0\0\0\x11\0B\0\0\0", 12);
    const fs::path bad_surrogate = scratch.file("surrogate.utf32", surrogate);
    const fs::path bad_beyond = scratch.file("beyond.utf32", beyond);
    for (const char *name : {"UTF-32LE", "UCS-4LE", "ucs-4le"}) {
        const Completion ours = tool_as_typed({"-f", name, "-t", "EUC-JIS-2004", file.string()});
        const Completion glibc = run_program(
            {kSystemIconv.string(), "-f", name, "-t", "EUC-JISX0213", file.string()}, "");
        EXPECT_EQ(ours.exit_code, 0) << name << ours.errors;
        EXPECT_EQ(glibc.exit_code, 0) << name << glibc.errors;
        EXPECT_EQ(hex(ours.output), hex(glibc.output)) << name;
        EXPECT_EQ(hex(ours.output), hex(text)) << name;
        for (const fs::path &bad : {bad_surrogate, bad_beyond}) {
            const Completion stopped =
                tool_as_typed({"-f", name, "-t", "EUC-JIS-2004", bad.string()});
            const Completion glibc_stopped = run_program(
                {kSystemIconv.string(), "-f", name, "-t", "EUC-JISX0213", bad.string()}, "");
            EXPECT_EQ(stopped.exit_code, 1) << name << " " << bad;
            EXPECT_EQ(glibc_stopped.exit_code, 1) << name << " " << bad;
            EXPECT_EQ(stopped.output, glibc_stopped.output) << name << " " << bad;
            EXPECT_NE(stopped.errors.find("illegal input sequence at byte offset 4"),
                      std::string::npos)
                << stopped.errors;
        }
    }
}

// Lenient options

TEST(ToolScripts, PolicyOptionsSucceedAndSayWhatTheyDid) {
    // One illegal byte, one character above U+FFFF, a cut character at the end.
    const std::string input =
        "ab\xFF"
        "cd \xCF\xD4 \xA4";
    struct Case {
        std::vector<std::string> options;
        int exit_code;
        std::string errors;
    };
    for (const Case &c : {
             Case{{"--illegal=discard", "--incomplete=discard"},
                  0,
                  "vel-iconv: 1 illegal sequence was dropped, 1 incomplete character was "
                  "dropped\n"},
             Case{{"--illegal=replace", "--incomplete=replace"},
                  0,
                  "vel-iconv: 1 illegal sequence was replaced, 1 incomplete character was "
                  "replaced\n"},
             Case{{"--illegal=hex", "--incomplete=discard", "--non-identical=hex"},
                  0,
                  "vel-iconv: 1 illegal sequence was written as hex text, 1 incomplete "
                  "character was dropped\n"},
             Case{{"-t", "UCS-2LE", "--illegal=replace", "--incomplete=discard",
                   "--non-identical=discard"},
                  0,
                  "vel-iconv: 1 illegal sequence was replaced, 1 incomplete character was "
                  "dropped, 1 non-identical character was dropped\n"},
             Case{{"-s", "--illegal=replace", "--incomplete=replace"}, 0, ""},
             Case{{"--silent", "--illegal=discard", "--incomplete=discard"}, 0, ""},
             // -c drops in silence and succeeds; //IGNORE says what it dropped
             // and exits 1, as glibc's does.
             Case{{"-c", "--incomplete=discard"},
                  0,
                  "vel-iconv: 1 illegal sequence was dropped, 1 incomplete character was "
                  "dropped\n"},
             Case{{"-t", "UTF-8//IGNORE", "--incomplete=discard"},
                  1,
                  "vel-iconv: 1 illegal sequence was dropped, 1 incomplete character was "
                  "dropped\n"},
             Case{{"-s", "-t", "UTF-8//IGNORE", "--incomplete=discard"}, 1, ""},
         }) {
        std::vector<std::string> arguments = {"-t", "UTF-8"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Completion done = tool_as_typed(arguments, input);
        std::string label;
        for (const std::string &option : c.options)
            label += option + " ";
        EXPECT_EQ(done.exit_code, c.exit_code) << label << done.errors;
        EXPECT_EQ(done.errors, c.errors) << label;
    }
}

TEST(ToolScripts, IgnoreSuffixExitsAsGlibcDoes) {
    if (!fs::exists(kSystemIconv)) GTEST_SKIP() << "no system iconv";
    for (const std::string &input : {kText, kText + "\xFF" + kText}) {
        const Completion ours = tool_as_typed({"-t", "UTF-8//IGNORE"}, input);
        const Completion glibc = system_iconv({"-t", "UTF-8//IGNORE"}, input);
        EXPECT_EQ(ours.exit_code, glibc.exit_code) << ours.errors;
        EXPECT_TRUE(ours.output == glibc.output);
    }
}

// -? and --usage

TEST(ToolScripts, QuestionMarkAndUsageAsGlibcHasThem) {
    const Completion help = tool_as_typed({"--help"});
    const Completion question = tool_as_typed({"-?"});
    EXPECT_EQ(question.exit_code, 0);
    EXPECT_EQ(question.output, help.output);

    const Completion usage = tool_as_typed({"--usage"});
    EXPECT_EQ(usage.exit_code, 0);
    EXPECT_EQ(usage.errors, "");
    EXPECT_TRUE(usage.output.starts_with("Usage: vel-iconv [-lcs?V] ")) << usage.output;
    // "-?" after "--" is a file name, not a request for help.
    const Completion file = tool_as_typed({"-t", "UTF-8", "--", "-?"});
    EXPECT_EQ(file.exit_code, 2);
    EXPECT_NE(file.errors.find("cannot open input file -?"), std::string::npos) << file.errors;

    if (!fs::exists(kSystemIconv)) return;
    // Every group of glibc's short usage is in ours.
    const Completion glibc = run_program({kSystemIconv.string(), "--usage"}, "");
    EXPECT_EQ(glibc.exit_code, 0);
    for (size_t start = glibc.output.find('['); start != std::string::npos;
         start = glibc.output.find('[', start + 1)) {
        const std::string group = glibc.output.substr(start, glibc.output.find(']', start) - start);
        EXPECT_NE(usage.output.find(group), std::string::npos) << group;
    }
}

}  // namespace
