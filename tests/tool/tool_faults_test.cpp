// vel-iconv under the faults that users and scripts run into: more inputs
// than descriptors, closed standard descriptors, a broken module file, an
// interrupt, a full output, an output that is also an input. No file may be
// lost, and every fault gets a clear message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tool_support.hpp"
#include "vel_host.h"
#include "vel_host.hpp"

namespace fs = std::filesystem;
using namespace vel::test;

namespace {

// One valid line of 26 bytes that ends in a newline, so copies can be joined and every cut between
// copies falls on a character boundary. It holds a character above U+FFFF (CF D4), which is why
// the tests here convert to UTF-8 and not to UCS-2LE.
const std::string kText =
    "Tokyo \xC5\xEC\xB5\xFE \xA4\xA2\xA5\xA2 \x8E\xB1 \x8F\xA1\xA2 \xCF\xD4\n";

// Drops the module directory variable from the inherited environment, so a value set in the
// developer's shell cannot change which modules are loaded. A test that needs the variable adds
// its own entry afterwards.
Invocation tool(const std::vector<std::string> &arguments) {
    Invocation invocation;
    invocation.argv = {kTool.string()};
    invocation.argv.insert(invocation.argv.end(), arguments.begin(), arguments.end());
    invocation.environment = environment_without({vel::host::kModuleDirectoryVariable});
    return invocation;
}

// Sorted because directory_iterator gives names in no fixed order. Tests compare the whole
// listing, so a temporary file left behind makes them fail whatever its name is.
std::vector<std::string> entries(const fs::path &directory) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// More inputs than descriptors

TEST(ToolFaults, ConvertsMoreInputsThanTheProcessMayHaveOpen) {
    ScratchDirectory scratch;
    std::vector<std::string> arguments = {"-t", "UTF-8", "-o",
                                          (scratch.path() / "all.out").string()};
    std::string all;
    for (int i = 0; i < 1100; ++i) {
        // The number in front makes each input different, so a skipped, repeated or misplaced file
        // changes the joined result.
        const std::string text = std::to_string(i) + " " + kText;
        arguments.push_back(scratch.file("in" + std::to_string(i) + ".euc", text).string());
        all += text;
    }
    Invocation invocation = tool(arguments);
    // 1100 inputs against 1024 descriptors: a tool that opened all of them before converting would
    // run out, so this passes only if inputs are closed along the way.
    invocation.open_files_limit = 1024;
    const Completion done = run(invocation);
    EXPECT_EQ(done.exit_code, 0) << done.errors.substr(0, 500);
    EXPECT_EQ(done.errors, "");
    EXPECT_TRUE(read_file(scratch.path() / "all.out") == oracle("utf-8", all));
}

TEST(ToolFaults, XargsWithThousandsOfArguments) {
    ScratchDirectory scratch;
    std::string names;
    std::string all;
    for (int i = 0; i < 3000; ++i) {
        const std::string text = std::to_string(i) + kText;
        // xargs splits its input at blanks and newlines, so this relies on a scratch path without
        // spaces.
        names += scratch.file("in" + std::to_string(i) + ".euc", text).string() + "\n";
        all += text;
    }
    Invocation invocation;
    invocation.argv = {"/usr/bin/xargs", kTool.string(), "-t", "UTF-8"};
    invocation.input = names;
    const Completion done = run(invocation);
    EXPECT_EQ(done.exit_code, 0) << done.errors.substr(0, 500);
    // xargs may split the 3000 names over several runs of the tool. They run one after another on
    // the same standard output, so the joined text is the same however many runs there are.
    EXPECT_TRUE(done.output == oracle("utf-8", all));
}

// Closed standard descriptors

TEST(ToolFaults, ClosedStandardDescriptorsAreNeitherOutputNorInput) {
    ScratchDirectory scratch;
    const fs::path out = scratch.path() / "out";
    const fs::path in = scratch.file("f", kText);
    // printf 'ab\xffcd' | vel-iconv -o out 2>&-: the message goes nowhere,
    // the output holds the text before the bad byte and nothing else.
    Invocation closed_errors = tool({"-t", "UTF-8", "-o", out.string()});
    // The literal is in two parts because a hex escape takes every hex digit that follows: written
    // as one, c and d would be read as part of \xFF.
    closed_errors.input =
        "ab\xFF"
        "cd";
    // With descriptor 2 closed, the next file opened gets the lowest free number, which could be
    // 2. An error message written there would then end up inside the output file, and the
    // comparison with "ab" would catch it.
    closed_errors.closed = {2};
    EXPECT_EQ(run(closed_errors).exit_code, 1);
    EXPECT_EQ(read_file(out), "ab");

    // The shell field only labels a failure; no shell runs. The closed field is the descriptor
    // that the child starts without.
    struct Case {
        const char *shell;
        std::vector<std::string> arguments;
        int closed;
        std::string message;
    };
    for (const Case &c : {
             Case{"f >&-", {in.string()}, 1, "cannot write output: Bad file descriptor"},
             Case{"-o - f >&-",
                  {"-o", "-", in.string()},
                  1,
                  "cannot write output: Bad file descriptor"},
             Case{"<&-", {}, 0, "cannot open input file <stdin>: Bad file descriptor"},
             Case{"- f <&-",
                  {"-o", out.string(), "-", in.string()},
                  0,
                  "cannot open input file <stdin>: Bad file descriptor"},
         }) {
        std::vector<std::string> arguments = {"-t", "UTF-8"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        Invocation invocation = tool(arguments);
        invocation.closed = {c.closed};
        const Completion done = run(invocation);
        // Exit code 2 stands for a file that cannot be read or written, as against 1 for bad input
        // text. The exact comparison below also proves that the fault is reported once.
        EXPECT_EQ(done.exit_code, 2) << c.shell;
        EXPECT_EQ(done.errors, "vel-iconv: " + c.message + "\n") << c.shell;
    }
    // The input that could be read is still converted.
    EXPECT_TRUE(read_file(out) == oracle("utf-8", kText));
}

// A broken module file

TEST(ToolFaults, ModuleFileThatIsNoCompleteObjectIsRefusedByName) {
    ScratchDirectory scratch;
    const std::string module = read_file(kModuleDirectory / "EUC-JIS-2004_TO_UTF-8.so");
    // Keeps the cases below honest: the longest cut is 67676 bytes, so a smaller module would be
    // passed whole under the label of a cut one. It also makes the byte changes at offsets 4 and
    // 18 valid.
    ASSERT_GT(module.size(), 70000u);
    const fs::path directory = scratch.path() / "modules";
    fs::create_directories(directory);
    const fs::path file = directory / "EUC-JIS-2004_TO_UTF-8.so";
    std::string other_machine = module;
    // XOR with a nonzero value changes the byte whatever machine the module was built for, so the
    // test needs no list of architectures.
    other_machine[18] = static_cast<char>(other_machine[18] ^ 0x7F);  // e_machine
    std::string other_class = module;
    // In the ELF header 1 means 32-bit and 2 means 64-bit, so this turns either into the other.
    other_class[4] = other_class[4] == 2 ? 1 : 2;  // EI_CLASS
    struct Case {
        std::string what;
        std::string content;
    };
    std::vector<Case> cases = {
        {"empty", ""},
        {"text", "not a module\n"},
        {"another machine", other_machine},
        {"another class", other_class},
    };
    // The cuts run from inside the 16-byte ELF identification (10), through exactly one 64-bit ELF
    // header (64), to a file that lacks only its last part.
    for (size_t size : {size_t{10}, size_t{64}, size_t{1000}, size_t{4096}, size_t{20000},
                        size_t{40000}, size_t{67676}})
        cases.push_back({"cut to " + std::to_string(size) + " bytes", module.substr(0, size)});
    for (const Case &c : cases) {
        scratch.file("modules/EUC-JIS-2004_TO_UTF-8.so", c.content);
        Invocation invocation = tool({"-t", "UTF-8"});
        // tool() has already removed this variable, so the entry added here is the only one and
        // decides the directory.
        invocation.environment->push_back(std::string(vel::host::kModuleDirectoryVariable) + "=" +
                                          directory.string());
        invocation.input = kText;
        const Completion done = run(invocation);
        EXPECT_EQ(done.exit_code, 2) << c.what << done.errors;
        // Only the start is compared, since the reason after the path differs from one kind of
        // damage to the next.
        EXPECT_TRUE(
            done.errors.starts_with("vel-iconv: cannot load module " + file.string() + ": "))
            << c.what << done.errors;
        EXPECT_EQ(std::ranges::count(done.errors, '\n'), 1) << c.what << done.errors;
    }
}

// An interrupt, a full output

TEST(ToolFaults, InterruptLeavesTheOldOutputWholeAndNoTemporaryFile) {
    ScratchDirectory scratch;
    std::string text;
    // The shift binds tighter than the comparison, so the text grows to at least 1 MiB.
    while (text.size() < 1 << 20)
        text += kText;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        const fs::path out = scratch.file("out", "old content\n");
        fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write);
        RunningProgram program(tool({"-t", "UTF-8", "-o", out.string()}).argv,
                               environment_without({}));
        program.feed(text);
        // The output buffer has filled at least once: something is written.
        bool writing = false;
        // Polls for up to 5 seconds (500 waits of 10 ms) until a file other than the target has
        // content, which is the temporary output.
        for (int wait = 0; wait < 500 && !writing; ++wait) {
            for (const auto &entry : fs::directory_iterator(scratch.path()))
                writing |= entry.path() != out && fs::file_size(entry.path()) > 0;
            if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Without this the signal could arrive before anything was written, and the checks below
        // would pass without testing the clean-up.
        ASSERT_TRUE(writing);
        program.signal(signal_number);
        // The shell's convention for death by signal: 130 for SIGINT, 143 for SIGTERM, 129 for
        // SIGHUP.
        EXPECT_EQ(program.wait(), 128 + signal_number);
        EXPECT_EQ(read_file(out), "old content\n");
        EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"out"});
    }
}

TEST(ToolFaults, OutputThatCannotBeWrittenWholeLeavesTheOldFile) {
    ScratchDirectory scratch;
    const fs::path out = scratch.file("out", "old content\n");
    std::string text;
    while (text.size() < 100000)
        text += kText;
    Invocation invocation = tool({"-t", "UTF-8", "-o", out.string()});
    invocation.input = text;
    // The input is at least 100000 bytes and grows in UTF-8, so the limit is hit midway. Crossing
    // it also raises SIGXFSZ, which kills a process by default; the exit code and message below
    // require a failed write instead.
    invocation.file_size_limit = 50000;
    const Completion done = run(invocation);
    EXPECT_EQ(done.exit_code, 2);
    EXPECT_EQ(done.errors, "vel-iconv: cannot write output: File too large\n");
    EXPECT_EQ(read_file(out), "old content\n");
    EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"out"});
}

// The output file replaced whole

TEST(ToolFaults, OutputKeepsItsModeAndLinksAreFollowed) {
    ScratchDirectory scratch;
    const fs::path file = scratch.file("target", "old content\n");
    // Mode 0640 differs from the 0644 that a new file gets under the common umask 022, so a
    // replacement that forgot to copy the mode would show.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const fs::path link = scratch.path() / "link";
    fs::create_symlink("target", link);
    const fs::path input = scratch.file("in", kText);

    EXPECT_EQ(run(tool({"-t", "UTF-8", "-o", link.string(), input.string()})).exit_code, 0);
    // Renaming the new file onto the link's own name would leave a regular file here and the old
    // content in the target.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(read_file(file) == oracle("utf-8", kText));
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"in", "link", "target"}));

    // A new file gets the mode the umask leaves of 0666.
    const mode_t mask = ::umask(022);
    // The umask is inherited by the child, so it is fixed at 022 for this run and restored after
    // it: 0666 without 022 is 0644.
    const fs::path fresh = scratch.path() / "fresh";
    EXPECT_EQ(run(tool({"-t", "UTF-8", "-o", fresh.string(), input.string()})).exit_code, 0);
    ::umask(mask);
    struct stat status {};
    ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
    // The mask removes the file type bits, which st_mode holds together with the permissions.
    EXPECT_EQ(status.st_mode & 07777, 0644u);

    // A device is written directly, and left in place.
    EXPECT_EQ(run(tool({"-t", "UTF-8", "-o", "/dev/null", input.string()})).exit_code, 0);
    // A rename onto this path, possible when the tests run as root, would put a regular file in
    // place of the device.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(ToolFaults, BadInputStillReplacesTheOutputWithWhatCameBefore) {
    ScratchDirectory scratch;
    const fs::path out = scratch.file("out", "old content\n");
    Invocation invocation = tool({"-t", "UTF-8", "-o", out.string()});
    // Bad input differs from a failed write or an interrupt: the text before the bad byte still
    // replaces the old file, and the copy after it must not appear.
    invocation.input = kText + "\xFF" + kText;
    EXPECT_EQ(run(invocation).exit_code, 1);
    EXPECT_TRUE(read_file(out) == oracle("utf-8", kText));
    EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"out"});
}

// An output that is also an input

TEST(ToolFaults, InPlaceWhereTheOutputIsRenamedElseRefused) {
    ScratchDirectory scratch;
    const fs::path file = scratch.path() / "f.txt";
    const std::string f = file.string();
    // The route field is only a label. The in_place field says which outcome is expected:
    // conversion onto the same name, or refusal with the file untouched.
    struct Case {
        const char *route;
        std::vector<std::string> arguments;
        bool stdin_is_file;
        bool stdout_appends_to_file;
        bool in_place;
    };
    for (const Case &c : {
             Case{"-o f f", {"-o", f, f}, false, false, true},
             Case{"-o f - < f", {"-o", f, "-"}, true, false, true},
             Case{"-o /dev/stdin < f", {"-o", "/dev/stdin"}, true, false, false},
             Case{"-o /dev/fd/0 < f", {"-o", "/dev/fd/0"}, true, false, false},
             Case{"f >> f", {f}, false, true, false},
             Case{"- >> f < f", {}, true, true, false},
             Case{"other f >> f", {(scratch.path() / "other.txt").string(), f}, false, true, false},
         }) {
        // Written anew for each case, because an in-place case leaves UTF-8 in the file.
        scratch.file("f.txt", kText);
        scratch.file("other.txt", "x");
        std::vector<std::string> arguments = {"-t", "UTF-8"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        Invocation invocation = tool(arguments);
        if (c.stdin_is_file) invocation.input_file = f;
        if (c.stdout_appends_to_file) {
            invocation.output_file = f;
            // Appending keeps the content that the tool is to read; opening the file with
            // truncation would empty it before the tool started.
            invocation.append_output = true;
        }
        const Completion done = run(invocation);
        if (c.in_place) {
            EXPECT_EQ(done.exit_code, 0) << c.route << done.errors;
            EXPECT_TRUE(read_file(file) == oracle("utf-8", kText)) << c.route;
        } else {
            EXPECT_EQ(done.exit_code, 2) << c.route << done.errors;
            EXPECT_EQ(std::ranges::count(done.errors, '\n'), 1) << c.route << done.errors;
            EXPECT_NE(done.errors.find(": input file is output file"), std::string::npos)
                << c.route << done.errors;
            // In the last case other.txt comes before f, so the refusal must happen before its "x"
            // is written: otherwise the file would hold the text followed by x.
            EXPECT_EQ(read_file(file), kText) << c.route;
        }
        // Removed first so that the listing must be f.txt alone, with any leftover temporary file
        // showing up.
        fs::remove(scratch.path() / "other.txt");
        EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"f.txt"}) << c.route;
    }
}

// The host's C face

int count_conversion(const char *, const char *, void *data) {
    // Counts through the caller's data pointer, which must point to an int. The listing below
    // counts several conversions with a return value of 0, so 0 lets it go on.
    ++*static_cast<int *>(data);
    return 0;
}

TEST(HostList, NullCallbackIsAnErrorNotACrash) {
    // Cleared first so that an EINVAL left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(vel_iconv_list(kModuleDirectory.c_str(), nullptr, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    int conversions = 0;
    EXPECT_EQ(vel_iconv_list(kModuleDirectory.c_str(), count_conversion, &conversions), 0);
    // A lower bound, so adding modules does not break the test.
    EXPECT_GE(conversions, 3);
}

}  // namespace
