// vel-iconv in the other direction, run as a process: UTF-8, UTF-16LE and
// UCS-2LE to EUC-JIS-2004, with Python's codec as the independent side.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool_support.hpp"

namespace fs = std::filesystem;
using namespace vel::test;

namespace {

const fs::path kSample = VEL_SAMPLE;

// Valid EUC-JIS-2004 of every class: ASCII, kana, kanji, half-width katakana,
// plane 2, characters above U+FFFF (CF D4, 8F A1 A1) and a pair (A4 F7).
const std::string kMixed =
    "Tokyo \xC5\xEC\xB5\xFE \xA4\xA2\xA5\xA2 \x8E\xB1 \x8F\xA1\xA2 "
    "\xCF\xD4 \x8F\xA1\xA1 \xA4\xF7\n";
// The same with bad bytes of one, two and three bytes, an unassigned cell
// (AD F0) and a cut character at the end.
const std::string kWithFaults =
    kMixed + "\xFF|\xA1\x41|\x8F\xA1\x41|\xA0|\xAD\xF0\n" + kMixed + "\xAD\xF0\x8F";

// The tool with exactly these arguments (run_tool puts -t UCS-2LE first; a
// later -t wins).
Completion encode(const std::vector<std::string> &arguments, const std::string &input) {
    return run_tool(arguments, input);
}

std::string repeat(const std::string &text, size_t times) {
    std::string result;
    for (size_t i = 0; i < times; ++i)
        result += text;
    return result;
}

// Every name users type for the sources and the target gives the codec's bytes.
TEST(ToolEncoders, EveryNameOfSourceAndTargetGivesTheCodecBytes) {
    const std::string sample = read_file(kSample);
    ASSERT_FALSE(sample.empty()) << kSample;
    const std::string utf8 = oracle("utf-8", kMixed);
    const std::string utf16 = oracle("utf-16-le", kMixed);
    const std::string expected = oracle("encode", utf8);
    ASSERT_EQ(expected, kMixed);
    struct Case {
        const char *from;
        const char *to;
        const std::string &input;
    };
    for (const Case &c : std::vector<Case>{{"UTF-8", "EUC-JIS-2004", utf8},
                                           {"UTF8", "EUC-JISX0213", utf8},
                                           {"utf-8", "euc-jis-2004", utf8},
                                           {"UTF-16LE", "EUCJIS2004", utf16},
                                           {"utf-16le", "EUC-JIS-2004", utf16},
                                           {"UTF16LE", "EUC-JISX0213//TRANSLIT", utf16}}) {
        const Completion done = encode({"-f", c.from, "-t", c.to}, c.input);
        EXPECT_EQ(done.exit_code, 0) << c.from << " " << c.to << ": " << done.errors;
        EXPECT_TRUE(done.output == expected) << c.from << " " << c.to;
        EXPECT_EQ(done.errors, "") << c.from << " " << c.to;
    }
    // UCS-2 has no form for the characters above U+FFFF: the BMP text only.
    const std::string bmp =
        "Tokyo \xC5\xEC\xB5\xFE \xA4\xA2\xA5\xA2 \x8E\xB1 \x8F\xA1\xA2 \xA4\xF7\n";
    for (const char *from : {"UCS-2LE", "ucs-2le", "UNICODELITTLE", "UCS2LE"}) {
        const Completion done = encode({"-f", from, "-t", "EUC-JISX0213"}, oracle("expect", bmp));
        EXPECT_EQ(done.exit_code, 0) << from << ": " << done.errors;
        EXPECT_TRUE(done.output == bmp) << from;
    }
    const Completion sample_done =
        encode({"-f", "UTF-8", "-t", "EUC-JIS-2004"}, oracle("utf-8", sample));
    EXPECT_EQ(sample_done.exit_code, 0) << sample_done.errors;
    EXPECT_TRUE(sample_done.output == oracle("encode", oracle("utf-8", sample)));
}

TEST(ToolEncoders, ListAndHelpShowTheOtherDirection) {
    const Completion done = encode({"-l"}, "");
    EXPECT_EQ(done.exit_code, 0);
    for (const char *line : {"UTF-8 (UTF8) -> EUC-JIS-2004 (EUC-JISX0213, EUCJIS2004)\n",
                             "UTF-16LE (UTF16LE) -> EUC-JIS-2004 (EUC-JISX0213, EUCJIS2004)\n",
                             "UTF-32LE (UTF32LE, UCS-4LE) -> EUC-JIS-2004 "
                             "(EUC-JISX0213, EUCJIS2004)\n",
                             "UCS-2LE (UCS2LE, UNICODELITTLE, UCS-2) -> EUC-JIS-2004 "
                             "(EUC-JISX0213, EUCJIS2004)\n"})
        EXPECT_NE(done.output.find(line), std::string::npos) << line << done.output;
    const Completion help = encode({"--help"}, "");
    EXPECT_NE(help.output.find("(as ? in EUC-JIS-2004, from UTF-8, UTF-16LE, UCS-2LE or UTF-32LE"),
              std::string::npos)
        << help.output;
}

// vel-iconv -t UTF-8 f | vel-iconv -f UTF-8 -t EUC-JIS-2004 gives f back, and
// so do the 16-bit forms (UCS-2 with the characters above U+FFFF as hex).
TEST(ToolEncoders, ThereAndBackGivesTheFileBack) {
    const std::string sample = read_file(kSample);
    ASSERT_FALSE(sample.empty());
    struct Form {
        const char *name;
        std::vector<std::string> there;
        std::vector<std::string> back;
    };
    const std::vector<Form> forms = {
        {"UTF-8", {}, {}},
        {"UTF-16LE", {}, {}},
        {"UTF-32LE", {}, {}},
        {"UCS-2LE", {"--non-identical=hex"}, {"--restore-hex=non-identical"}},
    };
    for (const std::string &file : {sample, kMixed, repeat(kMixed, 5000)}) {
        for (const Form &form : forms) {
            std::vector<std::string> there = form.there;
            there.insert(there.end(), {"-f", "EUC-JIS-2004", "-t", form.name, "-s"});
            const Completion first = encode(there, file);
            ASSERT_EQ(first.exit_code, 0) << form.name << first.errors;
            std::vector<std::string> back = form.back;
            back.insert(back.end(), {"-f", form.name, "-t", "EUC-JIS-2004"});
            const Completion second = encode(back, first.output);
            EXPECT_EQ(second.exit_code, 0) << form.name << second.errors;
            EXPECT_TRUE(second.output == file) << form.name << ", " << file.size() << " bytes";
            EXPECT_EQ(second.errors, "") << form.name;
        }
    }
    // Through a real pipe, as a user types it.
    ScratchDirectory scratch;
    const fs::path copy = scratch.file("sample.txt", sample);
    Invocation pipe;
    pipe.argv = {"/bin/sh", "-c", "\"$0\" -t UTF-8 \"$1\" | \"$0\" -f UTF-8 -t EUC-JIS-2004",
                 kTool.string(), copy.string()};
    const Completion piped = run(pipe);
    EXPECT_EQ(piped.exit_code, 0) << piped.errors;
    EXPECT_TRUE(piped.output == sample);
}

// The hex round trip: bad bytes and unassigned cells written as hex text,
// then restored, give the original bytes, in every Unicode form.
TEST(ToolEncoders, HexRoundTripGivesBadBytesAndUnassignedCellsBack) {
    const std::string sample = read_file(kSample);
    for (const std::string &file :
         {kWithFaults, repeat(kWithFaults.substr(0, kWithFaults.size() - 1), 3000) + "\xA4",
          sample + "\xFF\xAD\xF0" + sample}) {
        for (const char *form : {"UCS-2LE", "UTF-16LE", "UTF-8"}) {
            const Completion there = encode(
                {"--illegal=hex", "--non-identical=hex", "--incomplete=discard", "-s", "-t", form},
                file);
            ASSERT_EQ(there.exit_code, 0) << form << there.errors;
            const Completion back =
                encode({"-f", form, "-t", "EUC-JIS-2004", "--restore-hex=both"}, there.output);
            EXPECT_EQ(back.exit_code, 0) << form << back.errors;
            // The cut character at the end was dropped on the way there.
            const size_t cut = file.back() == '\x8F' || file.back() == '\xA4' ? 1 : 0;
            EXPECT_TRUE(back.output == file.substr(0, file.size() - cut))
                << form << ", " << file.size() << " bytes";
        }
    }
}

// Where bad input stands: line:column in characters and the byte offset in
// the UTF-8 or UTF-16 input; the output before it is written, exit 1.
TEST(ToolEncoders, InputErrorsGiveLineColumnAndOffsetInTheUnicodeInput) {
    const std::string utf16_text = oracle("utf-16-le", "ab\n\xA4\xA2\x8F\xA1\xA1");  // ab LF あ 𠂉
    struct Case {
        const char *from;
        std::string input;
        std::string output;  // written before the failure
        std::string message;
    };
    for (const Case &c : std::vector<Case>{
             {"UTF-8", "ab\n\xE3\x81\x82\xF0\xA0\x82\x89x\x80", "ab\n\xA4\xA2\x8F\xA1\xA1x",
              "2:4: illegal input sequence at byte offset 11 (80)"},
             {"UTF-8", "\xE3\x41", "", "1:1: illegal input sequence at byte offset 0 (E3 41)"},
             {"UTF-8", "a\xED\xA0\x80", "a",
              "1:2: illegal input sequence at byte offset 1 (ED A0)"},
             {"UTF-8", "a\n\n\xF0\x9F\x98", "a\n\n",
              "3:1: incomplete character at end of input at byte offset 3 (F0 9F 98)"},
             {"UTF-16LE", utf16_text + std::string("\x00\xDC", 2), "ab\n\xA4\xA2\x8F\xA1\xA1",
              "2:3: illegal input sequence at byte offset 12 (00 DC)"},
             {"UTF-16LE", utf16_text + std::string("\x00\xD8", 2), "ab\n\xA4\xA2\x8F\xA1\xA1",
              "2:3: incomplete character at end of input at byte offset 12 (00 D8)"},
             {"UCS-2LE", std::string("a\x00\n\x00\x3D\xD8\x00\xDE", 8), "a\n",
              "2:1: illegal input sequence at byte offset 4 (3D D8)"},
             {"UCS-2LE", std::string("a\x00\n\x00z", 5), "a\n",
              "2:1: incomplete character at end of input at byte offset 4 (7A)"},
         }) {
        const Completion done = encode({"-f", c.from, "-t", "EUC-JIS-2004"}, c.input);
        EXPECT_EQ(done.exit_code, 1) << c.message;
        EXPECT_TRUE(done.output == c.output) << c.message;
        EXPECT_EQ(done.errors, "vel-iconv: <stdin>:" + c.message + "\n");
    }
}

// Characters without a cell are written as ?, exit 0, and counted in one
// line at the end; every option acts as it does in the other direction.
TEST(ToolEncoders, OptionsAndTheQuestionMarkLine) {
    // Hangul, an emoji and a bad byte between kana.
    const std::string input = "\xE3\x81\x82\xEA\xB0\x80\xF0\x9F\x98\x80\xE3\x81\x82\x80\n";
    const std::string text = "\xE3\x81\x82\xEA\xB0\x80\xF0\x9F\x98\x80\xEA\xB0\x80\xE3\x81\x82\n";
    const std::string marks =
        "vel-iconv: 3 characters have no EUC-JIS-2004 form and were written "
        "as ? (see --non-identical)\n";
    struct Case {
        std::vector<std::string> options;
        std::string input;
        int exit_code;
        std::string output;
        std::string errors;
    };
    for (const Case &c : std::vector<Case>{
             {{}, text, 0, "\xA4\xA2???\xA4\xA2\n", marks},
             {{},
              "\xEA\xB0\x80",
              0,
              "?",
              "vel-iconv: 1 character has no EUC-JIS-2004 form and was written as ? (see "
              "--non-identical)\n"},
             {{"-s"}, text, 0, "\xA4\xA2???\xA4\xA2\n", ""},
             {{"-c"}, input, 0, "\xA4\xA2\xA4\xA2\n", ""},
             {{},
              input,
              1,
              "\xA4\xA2??\xA4\xA2",
              "vel-iconv: 2 characters have no EUC-JIS-2004 form and were written as ? (see "
              "--non-identical)\n"},
             {{"-t", "EUC-JIS-2004//IGNORE"},
              input,
              1,
              "\xA4\xA2\xA4\xA2\n",
              "vel-iconv: 1 illegal sequence was dropped, 2 non-identical characters were "
              "dropped\n"},
             {{"--illegal=replace"},
              input,
              0,
              "\xA4\xA2??\xA4\xA2?\n",
              "vel-iconv: 2 characters have no EUC-JIS-2004 form and were written as ? (see "
              "--non-identical)\nvel-iconv: 1 illegal sequence was replaced\n"},
             {{"--illegal=hex", "--non-identical=hex", "-s"},
              input,
              0,
              "\xA4\xA2NI--EANI--B0NI--80NI--F0NI--9FNI--98NI--80\xA4\xA2IL--80\n",
              ""},
             {{"--non-identical=discard", "--illegal=discard", "--stats"},
              input,
              0,
              "\xA4\xA2\xA4\xA2\n",
              "vel-iconv: 1 illegal sequence was dropped, 2 non-identical characters were "
              "dropped\nvel-iconv: 15 bytes read, 5 bytes written, 2 non-identical conversions; "
              "dropped 1 illegal byte, 0 incomplete bytes, 2 non-identical characters\n"},
             {{"--restore-hex=illegal", "-s"}, "aIL--A4IL--A2NI--A4b", 0, "a\xA4\xA2NI--A4b", ""},
             {{"--restore-hex=both", "-s"},
              "aIL--A4NI--A2b",
              0,
              "a\xA4\xA2"
              "b",
              ""},
         }) {
        std::vector<std::string> options = {"-f", "UTF-8", "-t", "EUC-JIS-2004"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const Completion done = encode(options, c.input);
        const std::string where = testing::PrintToString(c.options);
        EXPECT_EQ(done.exit_code, c.exit_code) << where << done.errors;
        EXPECT_TRUE(done.output == c.output) << where << ": " << done.output;
        // A failure is told first, what was written as ? after it.
        if (c.exit_code == 0) {
            EXPECT_EQ(done.errors, c.errors) << where;
        } else {
            EXPECT_TRUE(done.errors.ends_with(c.errors)) << where << ": " << done.errors;
        }
    }
}

// A pair whose two code points arrive in different reads composes, a base at
// the very end comes out, and nothing depends on where the reads end.
TEST(ToolEncoders, ReadsCutAnywhereGiveWhatAFileGives) {
    ScratchDirectory scratch;
    // か゚ (A4 F7), æ̀ (AB C4), the tone letters ˩˥ (AB E5), a base at the end.
    const std::string pairs = "\xE3\x81\x8B\xE3\x82\x9A\xC3\xA6\xCC\x80\xCB\xA9\xCB\xA5";
    const std::string utf8 = repeat(pairs + "x\xEA\xB0\x80\x80IL--41\n", 3) + "\xE3\x81\x8B";
    const std::string utf16 = oracle("utf-16-le", "\xA4\xF7\xAB\xC4\xAB\xE5\xA4\xAB");
    struct Case {
        const char *from;
        std::string input;
        std::vector<std::string> options;
    };
    for (const Case &c : std::vector<Case>{
             {"UTF-8", utf8, {}},
             {"UTF-8", utf8, {"--illegal=replace", "--stats"}},
             {"UTF-8", utf8, {"--illegal=hex", "--restore-hex=both", "--stats"}},
             {"UTF-16LE", utf16 + std::string("\x00\xDC", 2) + utf16, {"--illegal=hex"}},
             {"UTF-16LE", utf16 + utf16, {}},
             {"UCS-2LE", utf16 + std::string("I\0L\0-\0-\0", 8) + utf16, {"--restore-hex=illegal"}},
         }) {
        const fs::path file = scratch.file("in.txt", c.input);
        std::vector<std::string> argv = {kTool.string(), "-f", c.from, "-t", "EUC-JIS-2004"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        Invocation from_file;
        from_file.argv = argv;
        from_file.input_file = file.string();
        const Completion whole = run(from_file);
        for (size_t trickle : {size_t{1}, size_t{2}, size_t{3}}) {
            Invocation piped;
            piped.argv = argv;
            piped.input = c.input;
            piped.input_trickle = trickle;
            const Completion cut = run(piped);
            const std::string where = std::string(c.from) + " " +
                                      testing::PrintToString(c.options) + ", trickle " +
                                      std::to_string(trickle);
            EXPECT_EQ(cut.exit_code, whole.exit_code) << where;
            EXPECT_TRUE(cut.output == whole.output) << where;
            EXPECT_EQ(cut.errors, whole.errors) << where;
        }
        EXPECT_NE(whole.output.find("\xA4\xF7"), std::string::npos) << c.from;
    }
    // The pair itself, one byte per read, and the held base flushed at the end.
    Invocation piped;
    piped.argv = {kTool.string(), "-f", "UTF-8", "-t", "EUC-JIS-2004"};
    piped.input = pairs + "\xE3\x81\x8B";
    piped.input_trickle = 1;
    const Completion done = run(piped);
    EXPECT_EQ(done.exit_code, 0) << done.errors;
    EXPECT_EQ(done.output, "\xA4\xF7\xAB\xC4\xAB\xE5\xA4\xAB");
}

}  // namespace
