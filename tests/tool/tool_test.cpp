// vel-iconv run as a process, with real files, pipes and exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tool_support.hpp"
#include "vel_iconv_common.h"

namespace fs = std::filesystem;
using namespace vel::test;

namespace {

const fs::path kSample = VEL_SAMPLE;

std::string repeat(const std::string &text, size_t times) {
    std::string result;
    result.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i)
        result += text;
    return result;
}

// Counts newline characters, so a last line without one is left out: "a\nb" gives 1. A check for
// one line of errors therefore fails on a message that lacks its newline.
size_t lines(const std::string &text) {
    return static_cast<size_t>(std::ranges::count(text, '\n'));
}

// Valid text of every class: ASCII, kana, kanji, half-width katakana,
// plane 2, characters above U+FFFF (CF D4, 8F A1 A1) and a pair (A4 F7).
const std::string kMixed =
    "Tokyo \xC5\xEC\xB5\xFE \xA4\xA2\xA5\xA2 \x8E\xB1 \x8F\xA1\xA2 "
    "\xCF\xD4 \x8F\xA1\xA1 \xA4\xF7\n";
// The same with hex text that the restore options act on.
const std::string kWithHexText = kMixed + "IL--41 NI--A4 IL--zz\n";
// Illegal input of one, two and three bytes between valid text.
const std::string kWithIllegal = kWithHexText + "\xFF|\xA1\x41|\x8F\xA1\x41|\xA0\n";

// Converting

TEST(ToolConvert, SampleFileAndPipeGiveTheOracleBytes) {
    // The sample goes through twice: as a named file with the default source encoding, and on
    // standard input with both encodings spelled out. Both must give the same oracle bytes, which
    // ties the default of -f to EUC-JIS-2004.
    const std::string sample = read_file(kSample);
    ASSERT_FALSE(sample.empty()) << kSample;
    const std::string expected = oracle("expect", sample);

    const Completion from_file = run_tool({kSample.string()});
    EXPECT_EQ(from_file.exit_code, 0) << from_file.errors;
    EXPECT_TRUE(from_file.output == expected);
    // The "wide" mode answers with a count in text form, which is joined straight into the
    // expected notice. Replacing such characters is the default and exits 0, so the loss shows in
    // the notice and not in the exit code.
    EXPECT_EQ(from_file.errors, "vel-iconv: " + oracle("wide", sample) +
                                    " characters have no UCS-2 form and were written as U+FFFD "
                                    "(see --non-identical)\n");

    const Completion from_pipe = run_tool({"-f", "EUC-JIS-2004", "-t", "UCS-2LE"}, sample);
    EXPECT_EQ(from_pipe.exit_code, 0) << from_pipe.errors;
    EXPECT_TRUE(from_pipe.output == expected);
}

// The targets that keep every character: the sample, characters above
// U+FFFF included, is exactly Python's decode of it.
TEST(ToolConvert, SampleInEveryCharacterKeepingTarget) {
    const std::string sample = read_file(kSample);
    ASSERT_FALSE(sample.empty()) << kSample;
    // Each target is tried under its listed name and under an alias. The -t given here follows the
    // UCS-2LE that run_tool puts first, and the last one wins.
    for (const auto &[target, codec] : {std::pair{"UTF-8", "utf-8"},
                                        {"UTF8", "utf-8"},
                                        {"UTF-16LE", "utf-16-le"},
                                        {"utf16le", "utf-16-le"}}) {
        SCOPED_TRACE(target);
        const Completion done = run_tool({"-t", target, kSample.string()});
        EXPECT_EQ(done.exit_code, 0) << done.errors;
        EXPECT_TRUE(done.output == oracle(codec, sample));
        EXPECT_EQ(done.errors, "");
    }
}

TEST(ToolConvert, OutputFileAndSeveralInputsInOrder) {
    ScratchDirectory scratch;
    const fs::path first = scratch.file("first.txt", "one\n");
    const fs::path second = scratch.file("second.txt", kMixed);
    const fs::path output = scratch.path() / "out.ucs2";
    // The dash stands for standard input between the two files. Its bytes A4 A2 have no newline,
    // so second.txt must follow them directly; a separator or a changed order would break the
    // comparison with the joined text.
    const Completion done =
        run_tool({"-o", output.string(), first.string(), "-", second.string()}, "\xA4\xA2");
    EXPECT_EQ(done.exit_code, 0) << done.errors;
    EXPECT_EQ(done.output, "");
    EXPECT_TRUE(read_file(output) == oracle("expect", "one\n\xA4\xA2" + kMixed));
}

// The tool never destroys a file (an output that is also an input: see
// tool_faults_test.cpp).

TEST(ToolFiles, OutputIsUntouchedWhenNoInputCanBeOpened) {
    ScratchDirectory scratch;
    const fs::path output = scratch.file("out", "KEEP\n");
    // One input does not exist and the other is a directory, so each gives its own line of errors.
    // The output may be truncated only once some input has opened; doing it earlier would lose
    // KEEP.
    const Completion done = run_tool(
        {"-o", output.string(), (scratch.path() / "missing").string(), scratch.path().string()});
    EXPECT_EQ(done.exit_code, 2);
    EXPECT_EQ(lines(done.errors), 2u) << done.errors;
    EXPECT_EQ(read_file(output), "KEEP\n");

    const fs::path never = scratch.path() / "never";
    EXPECT_EQ(run_tool({"-o", never.string(), (scratch.path() / "missing").string()}).exit_code, 2);
    EXPECT_FALSE(fs::exists(never));
}

TEST(ToolFiles, MissingInputIsReportedAndTheOthersConverted) {
    ScratchDirectory scratch;
    const fs::path first = scratch.file("first.txt", "one\n");
    const fs::path third = scratch.file("third.txt", kMixed);
    const fs::path missing = scratch.path() / "missing.txt";
    const fs::path output = scratch.file("out", "old content that must go\n");
    // The option -s silences the U+FFFD notice that kMixed would cause, which leaves the open
    // error as the whole of standard error. The missing file in the middle does not stop third.txt
    // from being converted, but the exit code stays 2.
    const Completion done =
        run_tool({"-s", "-o", output.string(), first.string(), missing.string(), third.string()});
    EXPECT_EQ(done.exit_code, 2);
    EXPECT_EQ(done.errors, "vel-iconv: cannot open input file " + missing.string() +
                               ": No such file or directory\n");
    EXPECT_TRUE(read_file(output) == oracle("expect", "one\n" + kMixed));
}

// Errors in the input: offset of the first bad byte, output before it kept,
// exit code 1. The good text before it spans several input buffers.

TEST(ToolInputErrors, ReportOffsetKeepEarlierOutputAndExit1) {
    ScratchDirectory scratch;
    const std::string before = repeat(kMixed, 3000);  // ~120 KB
    struct Case {
        std::string bad;
        std::string after;
        std::string message;
        std::string bytes;
    };
    // kMixed is one line of 26 characters (a pair counts as one).
    const std::string place = ":" + std::to_string(lines(before) + 1) + ":1: ";
    for (const Case &c : {Case{"\xFF", kMixed, "illegal input sequence", "FF"},
                          Case{"\xA1\x41", kMixed, "illegal input sequence", "A1 41"},
                          Case{"\x8F\xA1\x41", kMixed, "illegal input sequence", "8F A1 41"},
                          Case{"\x8F\xA1", "", "incomplete character at end of input", "8F A1"}}) {
        const fs::path input = scratch.file("bad.txt", before + c.bad + c.after);
        const Completion done = run_tool({"-s", input.string()});
        EXPECT_EQ(done.exit_code, 1);
        EXPECT_TRUE(done.output == oracle("expect", before)) << c.message;
        EXPECT_EQ(done.errors, "vel-iconv: " + input.string() + place + c.message +
                                   " at byte offset " + std::to_string(before.size()) + " (" +
                                   c.bytes + ")\n");
    }
}

TEST(ToolInputErrors, MessageGivesLineAndColumnInCharacters) {
    struct Case {
        std::string input;
        std::vector<std::string> options;
        std::string where;  // line:column: ... offset (bytes)
    };
    const std::vector<Case> cases = {
        {"abc\xA1\x41", {}, "1:4: illegal input sequence at byte offset 3 (A1 41)"},
        {"one\ntwo\n\xA4\xA2\xA4\xF7\x8E\xB1\x8F\xA1\xA1x\xFF",
         {},
         "3:6: illegal input sequence at byte offset 18 (FF)"},
        // Handled illegal bytes count as one character each; hex text as its
        // characters, restored or not.
        {"\xFF\xA1\x41IL--41\n\n\xA4\xA2\x8F\xA1",
         {"--illegal=hex", "--restore-hex=illegal"},
         "3:2: incomplete character at end of input at byte offset 13 (8F A1)"},
        {"\x8F", {}, "1:1: incomplete character at end of input at byte offset 0 (8F)"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> options = c.options;
        // Silences the summary that the hex policy of the third row would print; the error itself
        // still comes through.
        options.push_back("--silent");
        const Completion done = run_tool(options, c.input);
        EXPECT_EQ(done.exit_code, 1) << c.where;
        EXPECT_EQ(done.errors, "vel-iconv: <stdin>:" + c.where + "\n");
    }
}

// Each policy option gives what the module gives with the matching flags,
// across buffer boundaries, and the exit code tells whether anything was
// replaced or dropped.

TEST(ToolPolicies, EachOptionGivesTheOutputOfItsFlags) {
    ScratchDirectory scratch;
    // Copies of 65 and 54 bytes make 130,000 and 108,000 bytes. The tool converts them in pieces,
    // while module_output takes the same text in one call, so equal bytes mean that nothing was
    // lost or changed where two pieces meet.
    const std::string illegal = repeat(kWithIllegal, 2000);
    const std::string clean = repeat(kWithHexText, 2000);
    const std::string cut = clean + "\xA4";  // ends inside a character
    // The input is a pointer because the rows share three long strings, which are declared before
    // the table and outlive it. The tool gets the options and module_output gets the flags, so a
    // new row has to express the same policy in both.
    struct Case {
        std::vector<std::string> options;
        const std::string *input;
        int flags;
        int exit_code;
    };
    // The clean text has no illegal bytes, but CF D4 and 8F A1 A1 have no UCS-2 form, so //IGNORE
    // drops them and gives 1 where -c gives 0. In the --incomplete rows the final A4 is the only
    // invalid byte, so ICV_REPLACE_INVALID can act on nothing else.
    const std::vector<Case> cases = {
        // Illegal input: a policy asked for by name succeeds
        {{"--illegal=discard"}, &illegal, ICV_ILLEGAL_DISCARD, 0},
        {{"--illegal=replace"}, &illegal, ICV_REPLACE_INVALID, 0},
        {{"--illegal=hex"}, &illegal, ICV_ILLEGAL_REPLACE_HEX, 0},
        // -c drops and still exits 0; //IGNORE drops the same and exits 1;
        // an explicit policy wins over either.
        {{"-c"}, &illegal, ICV_ILLEGAL_DISCARD | ICV_NON_IDENTICAL_DISCARD, 0},
        {{"-c"}, &clean, ICV_ILLEGAL_DISCARD | ICV_NON_IDENTICAL_DISCARD, 0},
        {{"-t", "UCS-2LE//IGNORE"}, &illegal, ICV_ILLEGAL_DISCARD | ICV_NON_IDENTICAL_DISCARD, 1},
        {{"-t", "ucs-2le//ignore"}, &clean, ICV_ILLEGAL_DISCARD | ICV_NON_IDENTICAL_DISCARD, 1},
        {{"-c", "-t", "UCS-2LE//TRANSLIT//IGNORE"},
         &illegal,
         ICV_ILLEGAL_DISCARD | ICV_NON_IDENTICAL_DISCARD,
         0},
        {{"-c", "--illegal=replace"}, &illegal, ICV_REPLACE_INVALID | ICV_NON_IDENTICAL_DISCARD, 0},
        {{"-t", "UCS-2LE//IGNORE", "--non-identical=hex"},
         &illegal,
         ICV_ILLEGAL_DISCARD | ICV_NON_IDENTICAL_REPLACE_HEX,
         1},
        // //TRANSLIT, other names of the encodings, and the defaults given
        // explicitly: exactly the bare command.
        {{"-t", "UCS-2LE//TRANSLIT"}, &clean, 0, 0},
        {{"-t", "UCS-2LE//"}, &clean, 0, 0},
        {{"-f", "euc-jisx0213", "-t", "UnicodeLittle"}, &clean, 0, 0},
        {{"-f", "EUCJIS2004", "-t", "ucs2le"}, &clean, 0, 0},
        {{"--non-identical=replace"}, &clean, 0, 0},
        {{"--illegal=fail", "--incomplete=fail", "--non-identical=replace", "--restore-hex=none"},
         &clean,
         0,
         0},
        // An option given twice takes its last value, as with iconv(1).
        {{"--illegal=hex", "--illegal=discard", "-t", "NOWHERE", "-t", "UCS-2LE"},
         &illegal,
         ICV_ILLEGAL_DISCARD,
         0},
        // Non-identical characters, alone and with an illegal policy
        {{"--non-identical=discard"}, &clean, ICV_NON_IDENTICAL_DISCARD, 0},
        {{"--non-identical=hex"}, &clean, ICV_NON_IDENTICAL_REPLACE_HEX, 0},
        {{"--non-identical=skip"}, &clean, ICV_NON_IDENTICAL_ALT, 0},
        {{"--illegal=replace", "--non-identical=hex"},
         &illegal,
         ICV_REPLACE_INVALID | ICV_NON_IDENTICAL_REPLACE_HEX,
         0},
        // Hex restore: no policy, so nothing counts as replaced
        {{"--restore-hex=illegal"}, &clean, ICV_ILLEGAL_RESTORE_HEX, 0},
        {{"--restore-hex=non-identical"}, &clean, ICV_NON_IDENTICAL_RESTORE_HEX, 0},
        {{"--restore-hex=both", "--illegal=hex"},
         &illegal,
         ICV_ILLEGAL_RESTORE_HEX | ICV_NON_IDENTICAL_RESTORE_HEX | ICV_ILLEGAL_REPLACE_HEX,
         0},
        // Incomplete input at the end
        {{"--incomplete=replace"}, &cut, ICV_REPLACE_INVALID, 0},
        {{"--incomplete=replace", "--illegal=hex"},
         &cut,
         ICV_REPLACE_INVALID | ICV_ILLEGAL_REPLACE_HEX,
         0},
    };
    const fs::path input_file = scratch.path() / "in.txt";
    for (const Case &c : cases) {
        std::string label;
        for (const std::string &option : c.options)
            label += option + " ";
        scratch.file("in.txt", *c.input);
        std::vector<std::string> arguments = c.options;
        arguments.push_back(input_file.string());
        const Completion done = run_tool(arguments);
        EXPECT_EQ(done.exit_code, c.exit_code) << label << done.errors;
        EXPECT_TRUE(done.output == module_output(c.flags, *c.input)) << label;
    }
}

TEST(ToolPolicies, DashCStillReportsACharacterCutOffAtTheEnd) {
    // A truncated input is not something -c drops, as with iconv(1), unless
    // --incomplete says so.
    const std::string input = kWithIllegal + "\x8F\xA1";
    // The expected bytes come from the text without its cut tail: 8F A1 gives no output, whether
    // the tool stops on it or drops it.
    const std::string expected =
        module_output(ICV_ILLEGAL_DISCARD | ICV_NON_IDENTICAL_DISCARD, kWithIllegal);
    const Completion cut = run_tool({"-c"}, input);
    EXPECT_EQ(cut.exit_code, 1) << cut.errors;
    EXPECT_TRUE(cut.output == expected);
    EXPECT_NE(cut.errors.find("incomplete character"), std::string::npos) << cut.errors;

    const Completion dropped = run_tool({"-c", "--incomplete=discard"}, input);
    EXPECT_EQ(dropped.exit_code, 0) << dropped.errors;
    EXPECT_TRUE(dropped.output == expected);
    // Dropping takes one byte and starts again, which makes five: FF, the A1 before 41, then 8F
    // and A1 separately from 8F A1 41, and A0. The two non-identical characters are CF D4 and 8F
    // A1 A1.
    EXPECT_EQ(dropped.errors,
              "vel-iconv: 5 illegal sequences were dropped, 1 incomplete character was dropped, "
              "2 non-identical characters were dropped\n");
}

TEST(ToolPolicies, SilentIsAcceptedInBothForms) {
    for (const char *option : {"-s", "--silent"}) {
        const Completion done = run_tool({option}, kMixed);
        EXPECT_EQ(done.exit_code, 0) << option << done.errors;
        EXPECT_TRUE(done.output == oracle("expect", kMixed)) << option;
    }
}

// The drop-in cases side by side with the system's iconv(1), which calls the
// encoding EUC-JISX0213: the same output bytes and the same exit status. The
// fixture avoids the cells where the tables differ on purpose; characters
// above U+FFFF appear only where both drop them.
TEST(ToolLikeSystemIconv, SameBytesAndExitStatus) {
    if (!fs::exists("/usr/bin/iconv")) GTEST_SKIP() << "no system iconv";
    ScratchDirectory scratch;
    const std::string text = "Tokyo \xC5\xEC\xB5\xFE \xA4\xA2\xA5\xA2 \x8E\xB1 \x8F\xA1\xA2\n";
    // The 23 bytes of text repeated 5000 times put the final FE 115,000 bytes further on, so a
    // policy has to hold well beyond the start of the input.
    const fs::path illegal = scratch.file(
        "illegal.euc", text + "\xFF|\xA1\x41|\x8F\xA1\x41|\xA0|" + repeat(text, 5000) + "\xFE\n");
    const fs::path wide = scratch.file("wide.euc", text + "\xCF\xD4 \x8F\xA1\xA1\n" + text);
    const fs::path cut = scratch.file("cut.euc", text + "\xFF" + text + "\x8F\xA1");
    struct Case {
        std::vector<std::string> options;
        fs::path input;
    };
    const std::vector<Case> cases = {
        {{}, illegal},
        {{"-c"}, illegal},
        {{"-c"}, wide},
        {{"-c"}, cut},
        {{"-t", "UCS-2LE//IGNORE"}, illegal},
        {{"-t", "UCS-2LE//IGNORE"}, wide},
        {{"-t", "ucs-2le//translit//ignore"}, illegal},
        {{"-t", "UCS-2LE//IGNORE,TRANSLIT"}, illegal},
        {{"-c", "-t", "UCS-2LE//IGNORE"}, illegal},
        {{"-t", "UCS-2LE//TRANSLIT"}, illegal},
        {{"-f", "euc-jisx0213", "-t", "UNICODELITTLE"}, illegal},
    };
    for (const Case &c : cases) {
        // Both programs get this same list. The encodings come first and the options of the row
        // after them, so a row with its own -f or -t overrides them by the last-wins rule.
        std::vector<std::string> arguments = {"-f", "EUC-JISX0213", "-t", "UCS-2LE"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(c.input.string());
        std::string label = c.input.filename().string();
        for (const std::string &option : c.options)
            label += " " + option;

        Invocation system;
        system.argv = {"/usr/bin/iconv"};
        system.argv.insert(system.argv.end(), arguments.begin(), arguments.end());
        const Completion theirs = run(system);
        const Completion ours = run_tool(arguments);
        EXPECT_EQ(ours.exit_code, theirs.exit_code) << label << ": " << ours.errors;
        EXPECT_TRUE(ours.output == theirs.output) << label;
        // Two runs that both failed at once would agree on empty output. Each input opens with
        // valid text, so even the row without options, which stops at FF, has bytes to show.
        EXPECT_FALSE(ours.output.empty()) << label;
    }
}

TEST(ToolPolicies, CleanInputUnderAPolicyExitsZero) {
    const Completion done = run_tool({"--illegal=hex", "--incomplete=replace"}, "plain \xA4\xA2\n");
    EXPECT_EQ(done.exit_code, 0) << done.errors;
}

TEST(ToolPolicies, HexReplacementRoundTripsThroughRestore) {
    // EUC-JIS-2004 with illegal bytes -> UCS-2LE with IL--XX text -> back to
    // EUC-JIS-2004 by the oracle -> restored: the illegal bytes come back raw.
    const std::string text = "Tokyo \xC5\xEC\xB5\xFE \xA4\xA2\xA5\xA2 \x8E\xB1 \x8F\xA1\xA2\n";
    // The text leaves out characters above U+FFFF, because they would become U+FFFD and could not
    // come back. With FF in the middle, the restored output has text on both sides of an illegal
    // byte.
    const std::string input = text + "\xFF" + text + "\xA0";
    const Completion replaced = run_tool({"--illegal=hex"}, input);
    EXPECT_EQ(replaced.exit_code, 0);
    // Restoring acts on EUC input, while the first run wrote UCS-2LE, so the oracle turns the
    // result back. Finding IL--FF proves that the second run has hex text to restore.
    const std::string hex_text = oracle("decode", replaced.output);
    EXPECT_NE(hex_text.find("IL--FF"), std::string::npos);

    const Completion restored = run_tool({"--restore-hex=illegal"}, hex_text);
    EXPECT_EQ(restored.exit_code, 0) << restored.errors;
    // A restored byte goes out as one byte, not as a 16-bit unit. After FF the second copy of the
    // text therefore starts at an odd offset, so the output can be compared as bytes but not
    // decoded as a whole.
    EXPECT_TRUE(restored.output ==
                oracle("expect", text) + "\xFF" + oracle("expect", text) + "\xA0");
}

TEST(ToolPolicies, ResultDoesNotDependOnWhereTheInputBufferEnds) {
    // The same bad bytes straddle the end of the tool's first read, or do
    // not: the exit status, the output and the counts are the same.
    struct Case {
        std::string option;
        std::string bad;
        int flags;
        uint64_t replaced;  // U+FFFD written, each counted as non-identical
        std::string told;   // what the policy did
    };
    // In 8E 8E B1 the first 8E is illegal and the next begins the valid 8E B1, giving one
    // sequence. In 8F A1 8F 41 49 the bytes 8F, A1 and 8F fail one after another and 41 49 remain
    // as text, giving three. Judging the bytes at the end of a read without the ones that follow
    // could change these counts.
    for (const Case &c : {Case{"--illegal=hex", "\x8E\x8E\xB1", ICV_ILLEGAL_REPLACE_HEX, 0,
                               "1 illegal sequence was written as hex text"},
                          Case{"--illegal=discard", "\x8E\x8E\xB1", ICV_ILLEGAL_DISCARD, 0,
                               "1 illegal sequence was dropped"},
                          Case{"--illegal=replace", "\x8E\x8E\xB1", ICV_REPLACE_INVALID, 1,
                               "1 illegal sequence was replaced"},
                          Case{"--illegal=replace", "\x8F\xA1\x8F\x41\x49", ICV_REPLACE_INVALID, 3,
                               "3 illegal sequences were replaced"}}) {
        // With a first read of 65,536 bytes, a sequence after 65,534 has two bytes in that read
        // and the rest in the next. After 65,533 the three-byte one just fits and the five-byte
        // one is cut after its third byte. The values 10 and 65,536 keep it whole on either side.
        // Another buffer size in the tool would need other values here.
        for (size_t before : {size_t{10}, size_t{65533}, size_t{65534}, size_t{65536}}) {
            const std::string input = std::string(before, 'A') + c.bad;
            const std::string expected = module_output(c.flags, input);
            const Completion done = run_tool({c.option, "--stats"}, input);
            const std::string where = c.option + " after " + std::to_string(before);
            EXPECT_EQ(done.exit_code, 0) << where << done.errors;
            EXPECT_TRUE(done.output == expected) << where;
            // The leading space makes the whole number match: without it, a count of 13 would pass
            // as 3.
            EXPECT_NE(done.errors.find(" " + std::to_string(c.replaced) + " non-identical"),
                      std::string::npos)
                << where << done.errors;
            // The policy line has to come first. That also rules out the U+FFFD notice for
            // replaced illegal input, since the notice would stand ahead of it.
            EXPECT_TRUE(done.errors.starts_with("vel-iconv: " + c.told + "\n"))
                << where << done.errors;
        }
    }
}

TEST(ToolPolicies, PipeDeliveringAFewBytesPerReadGivesWhatAFileGives) {
    ScratchDirectory scratch;
    // Characters and illegal sequences that a read of a few bytes cuts.
    const std::string input = repeat(kWithIllegal + "\x8F\xA1\x8F\x41\x49\x8E\x8E\xB1", 4) + "\xA4";
    const fs::path file = scratch.file("in.txt", input);
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"--illegal=replace", "--stats"},
          // No policy: the stop at the first illegal byte, with its figures.
          {"--stats"},
          {"--illegal=hex", "--incomplete=replace", "--restore-hex=both", "--stats"},
          {"--illegal=discard", "--incomplete=discard", "--stats"}}) {
        // The file as standard input, so the messages name the same input.
        Invocation reading_file;
        // Built by hand because run_tool has no parameter for input_file or input_trickle. Neither
        // run passes -t, so both use the tool's default target and the comparison does not rest on
        // which one that is.
        reading_file.argv = {kTool.string()};
        reading_file.argv.insert(reading_file.argv.end(), options.begin(), options.end());
        reading_file.input_file = file.string();
        const Completion from_file = run(reading_file);
        // Pieces of one byte can split any multi-byte character, and pieces of three move the cut
        // around. Bytes of an unfinished sequence have to be kept until the next ones arrive, and
        // the positions and counts in the messages must still come out as for the file.
        for (size_t trickle : {size_t{1}, size_t{3}}) {
            Invocation invocation;
            invocation.argv = {kTool.string()};
            invocation.argv.insert(invocation.argv.end(), options.begin(), options.end());
            invocation.input = input;
            invocation.input_trickle = trickle;
            const Completion piped = run(invocation);
            EXPECT_EQ(piped.exit_code, from_file.exit_code) << options[0] << trickle;
            EXPECT_TRUE(piped.output == from_file.output) << options[0] << trickle;
            EXPECT_EQ(piped.errors, from_file.errors) << options[0] << trickle;
        }
    }
}

TEST(ToolPolicies, StatsReportBytesAndNonIdenticalConversions) {
    const std::string input = repeat(kMixed, 3);  // two characters above U+FFFF each
    const Completion done = run_tool({"--stats", "-s"}, input);
    EXPECT_EQ(done.exit_code, 0);
    // Three copies of the 33-byte line make 99 bytes read, and the two replaced characters in each
    // make 6. The option -s takes away the notice but not the figures that --stats asks for.
    EXPECT_EQ(done.errors, "vel-iconv: " + std::to_string(input.size()) + " bytes read, " +
                               std::to_string(done.output.size()) +
                               " bytes written, 6 non-identical conversions\n");
}

TEST(ToolPolicies, StatsCountWhatDroppingPoliciesDropped) {
    // Two illegal bytes (FF, and A1 of A1 41), two characters above U+FFFF,
    // an unassigned cell, and a cut character of two bytes at the end.
    const std::string input = "a\xFF\xCF\xD4\xA1\x41\xAD\xF0\x8F\xA1\xA1\x8F\xA1";
    struct Case {
        std::vector<std::string> options;
        std::string dropped;
    };
    // Illegal and incomplete input is counted in bytes, the rest in characters. The cut 8F A1 thus
    // counts as 2, and the unassigned AD F0 joins the two characters above U+FFFF to make 3.
    // Policies that replace or write hex text drop nothing and leave zeros; the last row has no
    // dropping policy, so the whole part is absent.
    for (const Case &c :
         {Case{{"--illegal=discard", "--incomplete=discard", "--non-identical=discard"},
               "; dropped 2 illegal bytes, 2 incomplete bytes, 3 non-identical characters"},
          Case{{"--illegal=discard", "--incomplete=replace"},
               "; dropped 2 illegal bytes, 0 incomplete bytes, 0 non-identical characters"},
          Case{{"--illegal=hex", "--incomplete=discard", "--non-identical=skip"},
               "; dropped 0 illegal bytes, 2 incomplete bytes, 3 non-identical characters"},
          Case{{"--illegal=hex", "--incomplete=replace"}, ""}}) {
        std::vector<std::string> options = c.options;
        options.push_back("--stats");
        const Completion done = run_tool(options, input);
        EXPECT_EQ(done.exit_code, 0) << c.dropped;
        EXPECT_TRUE(done.errors.ends_with(" non-identical conversions" + c.dropped + "\n"))
            << done.errors;
    }
}

TEST(ToolPolicies, CharactersAboveUcs2AreReportedOnceUnlessAskedOtherwise) {
    // Three characters above U+FFFF; an unassigned cell and a replaced illegal
    // byte also come out as U+FFFD but are not counted.
    const std::string input = repeat("\xCF\xD4", 2) + "\xAD\xF0\xFF\x8F\xA1\xA1\n";
    const std::string line =
        "vel-iconv: 3 characters have no UCS-2 form and were written as U+FFFD "
        "(see --non-identical)\n";
    struct Case {
        std::vector<std::string> options;
        std::string errors;
        int exit_code;
    };
    // The notice counts 3, but a policy that drops or writes hex text counts 4, as it also acts on
    // the unassigned AD F0. Its figure then takes the place of the notice. With the default
    // replacement the notice comes first and the line on illegal input follows.
    for (const Case &c :
         {Case{{"--illegal=replace"}, line + "vel-iconv: 1 illegal sequence was replaced\n", 0},
          Case{{"--illegal=replace", "-s"}, "", 0}, Case{{"--illegal=replace", "--silent"}, "", 0},
          Case{{"--illegal=hex", "--non-identical=hex"},
               "vel-iconv: 1 illegal sequence was written as hex text, 4 non-identical "
               "characters were written as hex text\n",
               0},
          // The default policy named explicitly behaves as the default.
          Case{{"--illegal=discard", "--non-identical=replace"},
               line + "vel-iconv: 1 illegal sequence was dropped\n",
               0},
          // //IGNORE says the same and exits 1, as with iconv(1).
          Case{{"-t", "UCS-2LE//IGNORE"},
               "vel-iconv: 1 illegal sequence was dropped, 4 non-identical characters were "
               "dropped\n",
               1}}) {
        const Completion done = run_tool(c.options, input);
        EXPECT_EQ(done.exit_code, c.exit_code) << c.options[0];
        EXPECT_EQ(done.errors, c.errors) << c.options.back();
    }
    // A module that writes such characters as they are makes no such report:
    // the UTF-16LE and UTF-8 modules, and a stand-in that copies its input.
    const std::string clean = repeat("\xCF\xD4", 2) + "\x8F\xA1\xA1\n";
    // No illegal policy is set here, so the run would stop at the FF in input; clean leaves out
    // that byte and the unassigned cell.
    for (const char *target : {"UTF-16LE", "UTF-8"}) {
        const Completion held = run_tool({"-t", target}, clean);
        EXPECT_EQ(held.exit_code, 0) << target << held.errors;
        EXPECT_EQ(held.errors, "") << target;
    }
    // This module copies bytes without judging them, so input can go in with its FF and still exit
    // 0. The bytes that went in must not be enough to cause the notice.
    const Completion copied =
        run_tool({"--module-dir", VEL_FAKE_MODULE_DIR, "-f", "FAKE-IN", "-t", "FAKE-OUT"}, input);
    EXPECT_EQ(copied.exit_code, 0) << copied.errors;
    EXPECT_EQ(copied.errors, "");

    const Completion one = run_tool({}, "\xCF\xD4");
    EXPECT_EQ(one.exit_code, 0);
    EXPECT_EQ(one.errors,
              "vel-iconv: 1 character has no UCS-2 form and was written as U+FFFD "
              "(see --non-identical)\n");
}

TEST(ToolInformation, VerboseNamesEachInputAsItStarts) {
    ScratchDirectory scratch;
    const fs::path first = scratch.file("first.txt", "one\n");
    const fs::path second = scratch.file("second.txt", "two\xFF\n");
    // Positions start afresh with each input: FF is the fourth character of second.txt, hence 1:4
    // and offset 3, although "one" and x were converted before it. Each name is written before its
    // input is converted, so the name of the failing file stands ahead of its error.
    const Completion done = run_tool({"--verbose", first.string(), "-", second.string()}, "x");
    EXPECT_EQ(done.exit_code, 1);
    EXPECT_EQ(done.errors, first.string() + ":\n<stdin>:\n" + second.string() + ":\n" +
                               "vel-iconv: " + second.string() +
                               ":1:4: illegal input sequence at byte offset 3 (FF)\n");
}

// Setup errors: one clear line, exit code 2.

TEST(ToolSetupErrors, OneLineAndExit2) {
    ScratchDirectory scratch;
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // A message is matched as a part of the line; a row that ends it in a newline also fixes where
    // the line stops. Encoding names form module file names such as X_TO_Y.so, so one with path
    // parts is refused as a name. With an unreadable module directory, a conversion reports a
    // missing module while -l reports the directory itself.
    const std::vector<Case> cases = {
        {{"-t", "NOWHERE"},
         "vel-iconv: unknown encoding NOWHERE; known encodings: EUC-JIS-2004 (EUC-JISX0213, "
         "EUCJIS2004), UCS-2LE (UCS2LE, UNICODELITTLE, UCS-2)"},
        {{"-t", "ucs-2le//FOO"},
         "vel-iconv: ucs-2le//FOO: unsupported suffix //FOO: only //IGNORE and //TRANSLIT are "
         "accepted\n"},
        {{"-t", "UCS-2LE//IGNORE//nope"}, "unsupported suffix //nope"},
        {{"-t", "UCS-2LE//IGNORE/TRANSLIT"}, "separated by // or ,"},
        {{"-f", "EUC-JISX0213//IGNORE"}, "suffixes such as //IGNORE belong on the target"},
        {{"-f", "UTF-8", "-t", "UCS-2LE"}, "no module for the conversion from UTF-8 to UCS-2LE"},
        {{"-f", "../../etc/passwd"}, "invalid encoding name \"../../etc/passwd\""},
        {{"--module-dir", (scratch.path() / "none").string()}, "no module for the conversion"},
        {{(scratch.path() / "missing.txt").string()}, "cannot open input file"},
        {{scratch.path().string()}, "Is a directory"},
        {{"-l", "--module-dir", (scratch.path() / "none").string()},
         "cannot read module directory"},
    };
    for (const Case &c : cases) {
        // The input x is valid text, so exit code 2 cannot come from what was read.
        const Completion done = run_tool(c.arguments, "x");
        EXPECT_EQ(done.exit_code, 2) << c.message;
        EXPECT_EQ(lines(done.errors), 1u) << done.errors;
        EXPECT_NE(done.errors.find(c.message), std::string::npos) << done.errors;
    }
}

TEST(ToolSetupErrors, ParserErrorsAreOneLineWithTheProgramName) {
    for (const std::vector<std::string> &arguments :
         std::vector<std::vector<std::string>>{{"--illegal=sometimes"}, {"--bogus"}, {"-f"}}) {
        const Completion usage = run_tool(arguments);
        EXPECT_EQ(usage.exit_code, 2) << arguments[0];
        EXPECT_TRUE(usage.errors.starts_with("vel-iconv: ")) << usage.errors;
        EXPECT_EQ(lines(usage.errors), 1u) << usage.errors;
        // The message has to name the option at fault. Its first five characters are compared,
        // --ill or --bog, and substr returns all of the shorter -f.
        EXPECT_NE(usage.errors.find(arguments[0].substr(0, 5)), std::string::npos) << usage.errors;
    }
}

TEST(ToolSetupErrors, RefusesModulesThatAreNoModules) {
    // A FIFO named like a module would block the loader for ever; a module
    // whose entry points are data would be jumped into.
    ScratchDirectory scratch;
    // The name is built as source, _TO_, target and .so, which is what -f X -t Y looks up. Nothing
    // writes to this FIFO, so opening it for reading would wait without end; the file type must be
    // checked first. A failed mkfifo ends the test, since the run would then meet a different
    // error.
    ASSERT_EQ(::mkfifo((scratch.path() / "X_TO_Y.so").c_str(), 0600), 0);
    const Completion fifo =
        run_tool({"--module-dir", scratch.path().string(), "-f", "X", "-t", "Y"});
    EXPECT_EQ(fifo.exit_code, 2) << fifo.errors;
    EXPECT_NE(fifo.errors.find("not a regular file"), std::string::npos) << fifo.errors;

    // This module has a symbol _icv_open that names data, so finding the symbol is not enough: its
    // kind must be checked before the first call.
    const Completion data =
        run_tool({"--module-dir", VEL_FAKE_MODULE_DIR, "-f", "DATA", "-t", "FAKE-OUT"}, "x");
    EXPECT_EQ(data.exit_code, 2) << data.errors;
    EXPECT_NE(data.errors.find("_icv_open is not a function"), std::string::npos) << data.errors;
}

// Informational options

TEST(ToolInformation, ListHelpAndVersion) {
    // run_tool adds -t UCS-2LE here as well, yet other targets are listed, so -l takes no notice
    // of it. The lines are ordered by source and then by target. A module added to the build
    // directory needs its line here.
    const Completion list = run_tool({"-l"});
    EXPECT_EQ(list.exit_code, 0) << list.errors;
    EXPECT_EQ(list.output,
              "EUC-JIS-2004 (EUC-JISX0213, EUCJIS2004) -> UCS-2LE (UCS2LE, UNICODELITTLE, UCS-2)\n"
              "EUC-JIS-2004 (EUC-JISX0213, EUCJIS2004) -> UTF-16 (UTF16)\n"
              "EUC-JIS-2004 (EUC-JISX0213, EUCJIS2004) -> UTF-16LE (UTF16LE)\n"
              "EUC-JIS-2004 (EUC-JISX0213, EUCJIS2004) -> UTF-32 (UTF32)\n"
              "EUC-JIS-2004 (EUC-JISX0213, EUCJIS2004) -> UTF-32LE (UTF32LE, UCS-4LE)\n"
              "EUC-JIS-2004 (EUC-JISX0213, EUCJIS2004) -> UTF-8 (UTF8)\n"
              "UCS-2LE (UCS2LE, UNICODELITTLE, UCS-2) -> EUC-JIS-2004 (EUC-JISX0213, EUCJIS2004)\n"
              "UTF-16LE (UTF16LE) -> EUC-JIS-2004 (EUC-JISX0213, EUCJIS2004)\n"
              "UTF-32LE (UTF32LE, UCS-4LE) -> EUC-JIS-2004 (EUC-JISX0213, EUCJIS2004)\n"
              "UTF-8 (UTF8) -> EUC-JIS-2004 (EUC-JISX0213, EUCJIS2004)\n");

    const Completion help = run_tool({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char *text :
         {"--from-code", "--illegal", "--incomplete", "--non-identical", "--restore-hex", "--stats",
          "-s,--silent", "//IGNORE", "//TRANSLIT", "Exit status"})
        EXPECT_NE(help.output.find(text), std::string::npos) << text;
    size_t line_start = 0;
    while (line_start < help.output.size()) {
        const size_t line_end = help.output.find('\n', line_start);
        const std::string line = help.output.substr(line_start, line_end - line_start);
        EXPECT_LE(line.size(), 80u) << line;
        // Needed for a last line without a newline: npos + 1 wraps to 0, and the loop would start
        // over without end. The substr call above copes with npos, because a length past the end
        // is cut to what is left.
        if (line_end == std::string::npos) break;
        line_start = line_end + 1;
    }

    for (const char *option : {"--version", "-V"}) {
        const Completion version = run_tool({option});
        EXPECT_EQ(version.exit_code, 0);
        EXPECT_TRUE(version.output.starts_with("vel-iconv ")) << version.output;
    }
}

TEST(ToolInformation, ListShowsAliasesOfWhatTheTableKnowsOnly) {
    // Module files are listed by name; nothing is loaded.
    ScratchDirectory scratch;
    scratch.file("eucjis2004_TO_LOCAL-8.so", "");
    scratch.file("LOCAL-8_TO_ucs2le.so", "");
    const Completion list = run_tool({"-l", "--module-dir", scratch.path().string()});
    EXPECT_EQ(list.exit_code, 0) << list.errors;
    // The name in front is the one the file uses, and the parentheses hold the other names of that
    // encoding: ucs2le leaves out UCS2LE despite the letter case. LOCAL-8 is not in the table and
    // gets none. Capitals sort before small letters, so LOCAL-8 comes first.
    EXPECT_EQ(list.output,
              "LOCAL-8 -> ucs2le (UCS-2LE, UNICODELITTLE, UCS-2)\n"
              "eucjis2004 (EUC-JIS-2004, EUC-JISX0213) -> LOCAL-8\n");
}

TEST(ToolInformation, ModuleDirectoryComesFromOptionThenEnvironment) {
    Invocation invocation;
    invocation.argv = {kTool.string(), "-l"};
    // Removing the variable before adding it avoids two entries of the same name. run_tool cannot
    // serve here, as it strips the variable.
    invocation.environment = environment_without({"VEL_ICONV_MODULE_DIR"});
    invocation.environment->push_back("VEL_ICONV_MODULE_DIR=/nonexistent/vel");
    const Completion from_environment = run(invocation);
    EXPECT_EQ(from_environment.exit_code, 2);
    EXPECT_NE(from_environment.errors.find("/nonexistent/vel"), std::string::npos);

    // The environment still names the unusable directory, so exit code 0 shows that --module-dir
    // wins over it.
    invocation.argv = {kTool.string(), "-l", "--module-dir", kModuleDirectory.string()};
    EXPECT_EQ(run(invocation).exit_code, 0);
}

}  // namespace
