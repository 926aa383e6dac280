// The loader: names, finding and loading modules, pass-through, and the C face.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scratch_directory.h"
#include "vel_host.h"
#include "vel_host.hpp"
#include "vel_iconv_common.h"

namespace fs = std::filesystem;
using vel::host::Conversion;
using vel::host::Error;

namespace {

// Tests the host library through its C++ and C interfaces with two sets of modules: fakes that
// echo what they were passed, and the built modules, which show real conversions. A module is
// looked up by name check, aliases and directory before it is loaded, and the error kind tells
// which stage refused. Several tests copy a fake under a chosen file name into a scratch
// directory, because the loader takes the encodings from names such as A_TO_B.so and not from the
// module's code. The C tests check the same stages through errno and the message text.
const fs::path kFakeModules = VEL_FAKE_MODULE_DIR;
const fs::path kRealModules = VEL_BUILD_MODULE_DIR;
const fs::path kHostLibrary = VEL_HOST_LIBRARY;

using vel::test::ScratchDirectory;

// Empty content still creates the file, which the listing test relies on. The temporary stream
// closes at the end of the statement, so the file is complete on return.
void write_file(const fs::path &path, const std::string &content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Converts in one call, with no flush after it, and cuts the buffer to what was written. For the
// three bytes 41 A4 A2 the buffer has 28 bytes; four are written, 24 are left, and the result has
// size 4.
std::string convert_all(Conversion &conversion, const std::string &input) {
    std::string output(input.size() * 4 + 16, '\0');
    const char *in = input.data();
    size_t in_left = input.size();
    char *out = output.data();
    size_t out_left = output.size();
    EXPECT_NE(conversion.iconv(&in, &in_left, &out, &out_left), static_cast<size_t>(-1));
    output.resize(output.size() - out_left);
    return output;
}

// Names

TEST(HostEncodingName, AcceptsOnlyPlainNames) {
    for (const char *name : {"EUC-JIS-2004", "UCS-2LE", "utf_8", "ISO8859.1", "a", "A.b-c_D9"})
        EXPECT_TRUE(vel::host::is_valid_encoding_name(name)) << name;
    // The name becomes part of a file name, so separators, a leading dot and two dots in a row are
    // refused, the last even inside a name such as a..b. Spaces, control characters and bytes
    // outside ASCII are refused too.
    for (const char *name : {"", ".", "..", ".hidden", "a/b", "/etc", "../x", "x/..", "a..b", "a b",
                             "a\\b", "a:b", "caf\xc3\xa9", "a*", "\n"})
        EXPECT_FALSE(vel::host::is_valid_encoding_name(name)) << name;
}

TEST(HostFindModule, RefusesNamesThatLeaveTheDirectoryBeforeLookingAtIt) {
    // A loadable module sits where "../outside/FAKE-IN" would lead; the module
    // directory itself does not exist. Were the name used, the error would be
    // a load or a "not found", not a refused name.
    ScratchDirectory scratch;
    fs::create_directories(scratch.path() / "outside");
    fs::copy_file(kFakeModules / "FAKE-IN_TO_FAKE-OUT.so",
                  scratch.path() / "outside" / "FAKE-IN_TO_FAKE-OUT.so");
    const fs::path missing_directory = scratch.path() / "modules";
    // Both sides are tried, since either name could carry the path out of the directory.
    for (auto [from, to] :
         std::vector<std::pair<const char *, const char *>>{{"../outside/FAKE-IN", "FAKE-OUT"},
                                                            {"FAKE-IN", "FAKE-OUT/../../outside/x"},
                                                            {".hidden", "FAKE-OUT"},
                                                            {"..", "FAKE-OUT"},
                                                            {"FAKE-IN", ""}}) {
        // The target comes first, as in iconv_open, while these tables and the module file names
        // put the source first.
        auto module = vel::host::find_module(to, from, missing_directory);
        ASSERT_FALSE(module) << from << " " << to;
        EXPECT_EQ(module.error().kind, Error::Kind::invalid_name) << module.error().message;
    }
    // A refused name must not have the side effect of creating the directory.
    EXPECT_FALSE(fs::exists(missing_directory));
}

// Loading

TEST(HostLoadModule, ResolvesAllSixEntryPointsOfTheRealModule) {
    auto module = vel::host::find_module("UCS-2LE", "EUC-JIS-2004", kRealModules);
    ASSERT_TRUE(module) << module.error().message;
    const vel::host::EntryPoints &entry = (*module)->entry_points();
    EXPECT_NE(entry.open, nullptr);
    EXPECT_NE(entry.open_attr, nullptr);
    EXPECT_NE(entry.iconv, nullptr);
    EXPECT_NE(entry.iconvctl, nullptr);
    EXPECT_NE(entry.iconvstr, nullptr);
    EXPECT_NE(entry.close, nullptr);

    // And they are the module's own: a conversion through them gives UCS-2LE.
    auto conversion = Conversion::open(*module);
    ASSERT_TRUE(conversion) << conversion.error().message;
    // A gives 41 00 and A4 A2 gives U+3042, low byte first as 42 30. The explicit length is needed
    // because the literal contains a NUL, which would otherwise end the string after one byte.
    EXPECT_EQ(convert_all(*conversion, "A\xA4\xA2"), std::string("A\0\x42\x30", 4));
}

TEST(HostLoadModule, MissingModuleNamesTheFileLookedForAndWhatIsThere) {
    // Both names are known, by alias, but no module joins them here.
    ScratchDirectory scratch;
    // The same fake serves under both names, as this test needs file names to look through and
    // never converts.
    for (const char *name : {"FAKE-IN_TO_FAKE-OUT.so", "UCS-2LE_TO_FAKE-OUT.so"})
        fs::copy_file(kFakeModules / "FAKE-IN_TO_FAKE-OUT.so", scratch.path() / name);
    auto module = vel::host::find_module("UCS2LE", "euc-jisx0213", scratch.path());
    ASSERT_FALSE(module);
    EXPECT_EQ(module.error().kind, Error::Kind::module_not_found);
    // The message repeats the names as they were typed but gives the file by its canonical names,
    // so a user can see how the aliases were resolved.
    EXPECT_EQ(module.error().message,
              "no module for the conversion from euc-jisx0213 to UCS2LE (looked for " +
                  (scratch.path() / "EUC-JIS-2004_TO_UCS-2LE.so").string() +
                  "); available: FAKE-IN -> FAKE-OUT, UCS-2LE -> FAKE-OUT");
}

TEST(HostLoadModule, UnknownEncodingIsNamedWithTheKnownOnes) {
    struct Case {
        const char *from;
        const char *to;
        const char *unknown;
    };
    // The unknown name is tried as target and as source. EUC-JISX is the start of the alias
    // EUC-JISX0213 and must not match it, as aliases are compared whole.
    for (const Case &c :
         {Case{"EUC-JIS-2004", "NOWHERE", "NOWHERE"}, Case{"NOWHERE", "UCS-2LE", "NOWHERE"},
          Case{"EUC-JISX", "UCS-2LE", "EUC-JISX"}}) {
        auto module = vel::host::find_module(c.to, c.from, kRealModules);
        ASSERT_FALSE(module) << c.from << " " << c.to;
        EXPECT_EQ(module.error().kind, Error::Kind::unknown_encoding);
        // Modules added later may add encodings at the end.
        EXPECT_TRUE(module.error().message.starts_with(
            std::string("unknown encoding ") + c.unknown +
            "; known encodings: EUC-JIS-2004 (EUC-JISX0213, EUCJIS2004), "
            "UCS-2LE (UCS2LE, UNICODELITTLE, UCS-2)"))
            << module.error().message;
    }
    // A module's own names are known even when the alias table lacks them,
    // and listed with the aliases the table has.
    ScratchDirectory scratch;
    // FAKE-IN appears in two file names but must be listed once. The file that says unicodelittle
    // makes that spelling the listed name, with the rest of its alias group in brackets.
    for (const char *name : {"FAKE-IN_TO_FAKE-OUT.so", "FAKE-IN_TO_unicodelittle.so"})
        fs::copy_file(kFakeModules / "FAKE-IN_TO_FAKE-OUT.so", scratch.path() / name);
    // fake-out matches FAKE-OUT without regard to case, so NOWHERE is the one name left to report.
    auto fake = vel::host::find_module("NOWHERE", "fake-out", scratch.path());
    ASSERT_FALSE(fake);
    EXPECT_EQ(fake.error().kind, Error::Kind::unknown_encoding);
    EXPECT_EQ(fake.error().message,
              "unknown encoding NOWHERE; known encodings: FAKE-IN, FAKE-OUT, unicodelittle "
              "(UCS-2LE, UCS2LE, UCS-2)");

    // With no modules there is no list of known names to print, so the message names the directory
    // instead. That points to a wrong directory rather than to a misspelt encoding.
    const fs::path empty = scratch.path() / "empty";
    fs::create_directories(empty);
    auto nothing = vel::host::find_module("UCS-2LE", "NOWHERE", empty);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().message,
              "unknown encoding NOWHERE (no conversion modules in " + empty.string() + ")");
}

TEST(HostLoadModule, ModuleLackingAnEntryPointNamesIt) {
    // This fake has the other five entry points, so the message must single out the one that could
    // not be found, along with the file.
    auto module = vel::host::find_module("FAKE-OUT", "NO-CTL", kFakeModules);
    ASSERT_FALSE(module);
    EXPECT_EQ(module.error().kind, Error::Kind::missing_entry_point);
    const std::string &message = module.error().message;
    EXPECT_NE(message.find("_icv_iconvctl"), std::string::npos) << message;
    EXPECT_NE(message.find("NO-CTL_TO_FAKE-OUT.so"), std::string::npos) << message;
}

TEST(HostLoadModule, FileThatIsNoLibraryReportsWhatTheLoaderSaid) {
    ScratchDirectory scratch;
    // The name is valid and the file is a regular one, so the earlier checks let it through and
    // the refusal comes from the dynamic loader.
    write_file(scratch.path() / "JUNK_TO_FAKE-OUT.so", "not a shared object\n");
    auto module = vel::host::find_module("FAKE-OUT", "JUNK", scratch.path());
    ASSERT_FALSE(module);
    EXPECT_EQ(module.error().kind, Error::Kind::load_failed);
    const std::string &message = module.error().message;
    EXPECT_NE(message.find("JUNK_TO_FAKE-OUT.so"), std::string::npos) << message;
    // dlerror's text follows the file name.
    const std::string name = "JUNK_TO_FAKE-OUT.so: ";
    const size_t at = message.find(name);
    ASSERT_NE(at, std::string::npos) << message;
    // The size must be strictly greater, so that some text follows the colon. The wording belongs
    // to the C library and is not compared.
    EXPECT_GT(message.size(), at + name.size()) << message;
}

TEST(HostLoadModule, RefusesWhatIsNotARegularFileWithoutOpeningIt) {
    // dlopen on a FIFO would wait for a writer for ever.
    ScratchDirectory scratch;
    // The FIFO and the directory both have well-formed module names, so it is the file type alone
    // that gets them refused.
    ASSERT_EQ(::mkfifo((scratch.path() / "PIPE_TO_FAKE-OUT.so").c_str(), 0600), 0);
    fs::create_directories(scratch.path() / "DIR_TO_FAKE-OUT.so");
    for (const char *from : {"PIPE", "DIR"}) {
        auto module = vel::host::find_module("FAKE-OUT", from, scratch.path());
        ASSERT_FALSE(module) << from;
        EXPECT_EQ(module.error().kind, Error::Kind::load_failed) << from;
        EXPECT_NE(module.error().message.find("not a regular file"), std::string::npos)
            << module.error().message;
    }
    // Listing leaves the same two entries out and still succeeds: an empty list is a valid answer,
    // not an error.
    auto listed = vel::host::list_conversions(scratch.path());
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_TRUE(listed->empty());
}

TEST(HostLoadModule, RefusesEntryPointsThatAreNotFunctionsNamingThem) {
    // This fake exports the six names as int arrays, so a symbol lookup finds a non-null address
    // for each. A null check would accept them; the loader has to tell data from code before a
    // call could jump there.
    auto module = vel::host::find_module("FAKE-OUT", "DATA", kFakeModules);
    ASSERT_FALSE(module);
    EXPECT_EQ(module.error().kind, Error::Kind::missing_entry_point);
    EXPECT_NE(module.error().message.find("_icv_open is not a function"), std::string::npos)
        << module.error().message;
}

// Names and aliases

TEST(HostEncodingAliases, EveryNameAndCaseFindsTheModuleFileName) {
    struct Case {
        const char *typed;
        const char *canonical;
    };
    // Matching ignores case but compares the whole name. UCS2LE and UCS-2 are both aliases, yet
    // UCS2 is not, and a name outside the table comes back as typed.
    for (const Case &c :
         {Case{"EUC-JIS-2004", "EUC-JIS-2004"}, Case{"euc-jis-2004", "EUC-JIS-2004"},
          Case{"EUC-JISX0213", "EUC-JIS-2004"}, Case{"Euc-JisX0213", "EUC-JIS-2004"},
          Case{"EUCJIS2004", "EUC-JIS-2004"}, Case{"eucjis2004", "EUC-JIS-2004"},
          Case{"UCS-2LE", "UCS-2LE"}, Case{"ucs-2le", "UCS-2LE"}, Case{"UCS2LE", "UCS-2LE"},
          Case{"UNICODELITTLE", "UCS-2LE"}, Case{"UnicodeLittle", "UCS-2LE"},
          Case{"UCS-2", "UCS-2LE"}, Case{"ucs-2", "UCS-2LE"},
          // Not in the table: unchanged, and no near miss matches.
          Case{"FAKE-IN", "FAKE-IN"}, Case{"EUC-JISX", "EUC-JISX"}, Case{"UCS2", "UCS2"},
          Case{"UCS-2LEX", "UCS-2LEX"}}) {
        EXPECT_EQ(vel::host::canonical_encoding_name(c.typed), c.canonical) << c.typed;
    }
    // Two aliases of one encoding are the same although neither is its canonical name; names
    // outside the table are compared without regard to case.
    EXPECT_TRUE(vel::host::same_encoding("eucjis2004", "EUC-JISX0213"));
    EXPECT_TRUE(vel::host::same_encoding("fake-in", "FAKE-IN"));
    EXPECT_FALSE(vel::host::same_encoding("UCS-2LE", "EUC-JIS-2004"));

    // The name asked about is left out of its own list. Asked by an alias, as in the next check,
    // the list starts with the canonical name instead.
    EXPECT_EQ(vel::host::encoding_aliases("EUC-JIS-2004"),
              (std::vector<std::string>{"EUC-JISX0213", "EUCJIS2004"}));
    EXPECT_EQ(vel::host::encoding_aliases("unicodelittle"),
              (std::vector<std::string>{"UCS-2LE", "UCS2LE", "UCS-2"}));
    EXPECT_TRUE(vel::host::encoding_aliases("FAKE-IN").empty());
}

// The list of conversions the build made: found by any of their names, with
// what the tool needs to know of their output.
TEST(HostKnownConversions, AreFoundByAnyNameWithTheirProperties) {
    struct Case {
        const char *from;
        const char *to;
        bool listed;
        bool above_bmp_replaced;
    };
    // UCS-2LE has the property set because it cannot hold characters above U+FFFF, while UTF-16LE
    // and UTF-8 can. The last two rows are not in the list, so their final value is not looked at.
    for (const Case &c :
         {Case{"EUC-JIS-2004", "UCS-2LE", true, true},
          Case{"eucjis2004", "UnicodeLittle", true, true},
          Case{"EUC-JISX0213", "UTF-16LE", true, false}, Case{"EUC-JIS-2004", "utf8", true, false},
          Case{"UCS-2LE", "EUC-JISX", false, false}, Case{"FAKE-IN", "FAKE-OUT", false, false}}) {
        const vel::host::KnownConversion *known = vel::host::find_known_conversion(c.to, c.from);
        // An unlisted conversion gives a null pointer. The assertion ends the test on a mismatch,
        // and the test for null below skips the property where there is no entry to read.
        ASSERT_EQ(known != nullptr, c.listed) << c.from << " to " << c.to;
        if (known != nullptr) {
            EXPECT_EQ(known->above_bmp_replaced, c.above_bmp_replaced) << c.to;
        }
    }
    // Every encoding a conversion names is known, under its own name.
    for (const vel::host::KnownConversion &known : vel::host::known_conversions()) {
        // A conversion added to the list under a name the alias table lacks would fail here.
        EXPECT_TRUE(vel::host::is_known_encoding(known.from)) << known.from;
        EXPECT_TRUE(vel::host::is_known_encoding(known.to)) << known.to;
    }
}

TEST(HostEncodingAliases, EveryPairOfNamesOpensTheRealModule) {
    // Three spellings of the source and three of the target make nine opens, and all must arrive
    // at the one file with the canonical names.
    for (const char *from : {"EUC-JIS-2004", "euc-jisx0213", "EUCJIS2004"}) {
        for (const char *to : {"UCS-2LE", "ucs2le", "UnicodeLittle"}) {
            auto conversion = Conversion::open(to, from, 0, kRealModules);
            ASSERT_TRUE(conversion) << from << " " << to << ": " << conversion.error().message;
            EXPECT_EQ(conversion->module()->file().filename(), "EUC-JIS-2004_TO_UCS-2LE.so");
            EXPECT_EQ(convert_all(*conversion, "\xA4\xA2"), "\x42\x30");
        }
    }
}

TEST(HostEncodingAliases, ModuleFileMayCarryAnAlias) {
    ScratchDirectory scratch;
    // Here the file itself is named by aliases, and neither the names asked for nor the canonical
    // ones spell it. It can be found only by comparing encodings, not by building one file name.
    fs::copy_file(kFakeModules / "FAKE-IN_TO_FAKE-OUT.so",
                  scratch.path() / "EUCJIS2004_TO_ucs2le.so");
    auto module = vel::host::find_module("UCS-2LE", "EUC-JISX0213", scratch.path());
    ASSERT_TRUE(module) << module.error().message;
    EXPECT_EQ((*module)->file().filename(), "EUCJIS2004_TO_ucs2le.so");
}

TEST(HostLoadModule, NamesMatchIgnoringCaseWhenNoExactFileExists) {
    auto module = vel::host::find_module("Fake-Out", "fake-in", kFakeModules);
    ASSERT_TRUE(module) << module.error().message;
    // The file keeps its spelling on disk, not the one that was typed.
    EXPECT_EQ((*module)->file().filename(), "FAKE-IN_TO_FAKE-OUT.so");
}

// Pass-through

TEST(HostConversion, PassesFlagsAndControlRequestsThroughUnchanged) {
    // The host has no need to understand these flags: the fake stores them at open and hands them
    // back through its control call.
    auto conversion = Conversion::open("FAKE-OUT", "FAKE-IN", 0x5A02, kFakeModules);
    ASSERT_TRUE(conversion) << conversion.error().message;
    for (int request : {ICV_GET_BEHAVIOR, ICV_SET_ALT, 0, -1, 99}) {
        int argument = 0;
        // The fake answers 1000 plus the request, so request -1 gives 999. An unknown or negative
        // request must reach the module and its result must come back untouched.
        EXPECT_EQ(conversion->control(request, &argument), 1000 + request);
        EXPECT_EQ(argument, 0x5A02);  // the fake writes the flags it was opened with
    }
    EXPECT_EQ(convert_all(*conversion, "bytes"), "bytes");

    std::string out(8, '\0');
    size_t in_left = 3, out_left = out.size();
    // The whole-string entry takes no handle and gets its flags with the call. They differ from
    // those of the open handle, so the fake's result shows which ones arrived.
    EXPECT_EQ((*conversion).module()->iconvstr("abc", &in_left, out.data(), &out_left, 0x2401),
              0x2401u);
}

TEST(HostConversion, KeepsItsModuleLoadedAfterTheModuleHandleIsGone) {
    auto module = vel::host::find_module("UCS-2LE", "EUC-JIS-2004", kRealModules);
    ASSERT_TRUE(module) << module.error().message;
    // The module pointer is moved into the conversion, which leaves the conversion to keep the
    // library loaded. If it did not, the calls below would run code that is no longer mapped.
    auto conversion = Conversion::open(std::move(module).value(), ICV_ILLEGAL_DISCARD);
    ASSERT_TRUE(conversion);
    EXPECT_EQ(conversion->behavior(), ICV_ILLEGAL_DISCARD);
    // FF is discarded and B becomes 42 00. The literal is split because B is a hex digit and would
    // otherwise be read as part of the escape.
    EXPECT_EQ(convert_all(*conversion,
                          "\xFF"
                          "B"),
              std::string("B\0", 2));
}

// Module directory and listing

TEST(HostModuleDirectory, ArgumentWinsOverEnvironmentWhichWinsOverTheBuiltIn) {
    ::setenv(vel::host::kModuleDirectoryVariable, "/from/environment", 1);
    // The variable is set at this point, so the result shows that the argument takes precedence
    // and not just that it is used.
    EXPECT_EQ(vel::host::module_directory("/from/argument"), "/from/argument");
    EXPECT_EQ(vel::host::module_directory(), "/from/environment");
    ::setenv(vel::host::kModuleDirectoryVariable, "", 1);
    // A variable that is set but empty counts as not set; taken literally it would give an empty
    // path.
    EXPECT_EQ(vel::host::module_directory(), vel::host::builtin_module_directory());
    ::unsetenv(vel::host::kModuleDirectoryVariable);
    EXPECT_EQ(vel::host::module_directory(), vel::host::builtin_module_directory());
}

TEST(HostModuleDirectory, BuiltInIsTheModuleDirectoryBesideTheHostLibrary) {
    // The build tree mirrors the installed one: lib/libvel-iconv-host.so beside
    // lib/vel-iconv. The test program itself lives elsewhere.
    EXPECT_EQ(fs::canonical(vel::host::builtin_module_directory()), fs::canonical(kRealModules));
    // Both sides are made canonical, so symbolic links or relative parts in the configured paths
    // do not make equal places compare unequal.
    EXPECT_EQ(fs::canonical(kHostLibrary).parent_path() / "vel-iconv", fs::canonical(kRealModules));
}

TEST(HostListConversions, ListsModuleFilesWithValidNamesInOrder) {
    ScratchDirectory scratch;
    // Three of these qualify. The others fail by a leading dot, by lacking both separator and
    // suffix, by lacking the separator, or by not ending in .so.
    for (const char *name : {"B_TO_C.so", "A_TO_Z.so", "A_TO_B.so", ".X_TO_Y.so", "README",
                             "NOSEPARATOR.so", "P_TO_Q.so.1"})
        write_file(scratch.path() / name, "");
    fs::create_directories(scratch.path() / "DIR_TO_DIR.so");
    auto conversions = vel::host::list_conversions(scratch.path());
    ASSERT_TRUE(conversions) << conversions.error().message;
    std::vector<std::string> names;
    for (const auto &c : *conversions)
        names.push_back(c.from + ">" + c.to);
    // The order is by source and then by target. The files are empty, so this also shows that
    // listing goes by name and does not load anything.
    EXPECT_EQ(names, (std::vector<std::string>{"A>B", "A>Z", "B>C"}));

    // A directory that cannot be read is an error, so that callers can tell it from one without
    // modules.
    auto missing = vel::host::list_conversions(scratch.path() / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::directory_unreadable);
}

// The C face

TEST(HostCFace, ConvertsLikeIconvAndReportsFailuresThroughErrno) {
    const std::string real = kRealModules.string();
    // The returned handle is compared with -1 cast to the handle type, the failure value of
    // iconv_open; null would not show a failed open.
    vel_iconv_t cd = vel_iconv_open_attr("UNICODELITTLE", "euc-jisx0213", 0, real.c_str());
    ASSERT_NE(cd, reinterpret_cast<vel_iconv_t>(-1)) << vel_iconv_error();
    char input[] = "\xA4\xA2";
    char *in = input;
    size_t in_left = 2;
    char output[4];
    char *out = output;
    size_t out_left = sizeof output;
    EXPECT_EQ(vel_iconv(cd, &in, &in_left, &out, &out_left), 0u);
    EXPECT_EQ(std::string(output, 2), "\x42\x30");
    // Starting from -1 shows that the 0 found afterwards was written by the call.
    int flags = -1;
    EXPECT_EQ(vel_iconvctl(cd, ICV_GET_BEHAVIOR, &flags), 0);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(vel_iconv_close(cd), 0);

    struct Case {
        const char *from;
        const char *to;
        const char *directory;
        int error;
        const char *in_message;
    };
    const std::string fake = kFakeModules.string();
    // Each row stops at a different stage: a refused name and an unknown encoding both give
    // EINVAL, a known pair without a module file gives ENOENT, and a module that lacks an entry
    // point gives ENOEXEC.
    for (const Case &c :
         {Case{"../EUC-JIS-2004", "UCS-2LE", real.c_str(), EINVAL, "../EUC"},
          Case{"EUC-JIS-2004", "NOWHERE", real.c_str(), EINVAL, "unknown encoding NOWHERE"},
          Case{"EUC-JIS-2004", "UCS-2LE", fake.c_str(), ENOENT, "UCS-2LE.so"},
          Case{"NO-CTL", "FAKE-OUT", fake.c_str(), ENOEXEC, "_icv_iconvctl"}}) {
        // Library calls need not clear errno on success, so it is reset to make sure the value
        // checked comes from this open.
        errno = 0;
        EXPECT_EQ(vel_iconv_open_attr(c.to, c.from, 0, c.directory),
                  reinterpret_cast<vel_iconv_t>(-1));
        EXPECT_EQ(errno, c.error) << c.from;
        EXPECT_NE(std::string(vel_iconv_error()).find(c.in_message), std::string::npos)
            << vel_iconv_error();
    }

    errno = 0;
    // A failed open leaves -1 in the caller's variable, and closing that must be refused with
    // EBADF rather than followed as a pointer.
    EXPECT_EQ(vel_iconv_close(reinterpret_cast<vel_iconv_t>(-1)), -1);
    EXPECT_EQ(errno, EBADF);

    char whole[8];
    size_t whole_in = 3, whole_out = sizeof whole;
    // The result counts the one replacement: FF becomes U+FFFD, stored as FD FF, so the output is
    // 41 00 FD FF 42 00, six of the eight bytes.
    EXPECT_EQ(vel_iconvstr("UCS-2LE", "EUC-JIS-2004",
                           "A\xFF"
                           "B",
                           &whole_in, whole, &whole_out, ICV_REPLACE_INVALID, real.c_str()),
              1u);
    EXPECT_EQ(std::string(whole, sizeof whole - whole_out), std::string("A\0\xFD\xFF"
                                                                        "B\0",
                                                                        6));

    std::vector<std::string> listed;
    // The lambda captures nothing, so that it converts to a plain C function pointer; the vector
    // reaches it through the data argument.
    auto collect = [](const char *from, const char *to, void *data) {
        static_cast<std::vector<std::string> *>(data)->push_back(std::string(from) + ">" + to);
        return 0;
    };
    EXPECT_EQ(vel_iconv_list(real.c_str(), collect, &listed), 0);
    // The build's module directory holds the modules of the list, sorted.
    std::vector<std::string> built;
    for (const vel::host::KnownConversion &known : vel::host::known_conversions())
        built.push_back(std::string(known.from) + ">" + std::string(known.to));
    // The listing comes sorted, so the built-in list has to be sorted too before the two are
    // compared.
    std::ranges::sort(built);
    EXPECT_EQ(listed, built);
}

TEST(HostCFace, EachCallReturnsItsOwnNonIdenticalConversions) {
    // 8F A1 A1 is U+20089, which UCS-2 cannot hold: U+FFFD, counted.
    const std::string wide = "\x8F\xA1\xA1";
    struct Call {
        std::string input;
        size_t room;    // output bytes offered
        size_t result;  // what vel_iconv returns
        int error;      // errno when it fails
    };
    struct Case {
        const char *what;
        std::vector<Call> calls;
    };
    const size_t failed = static_cast<size_t>(-1);
    // In the last case the replaced character is counted during a call that then fails on FF and
    // returns -1. The second failure adds nothing, and the success after it returns the 1 still
    // owed, although A itself converts exactly.
    for (const Case &c : std::vector<Case>{
             {"one, then none", {{wide, 64, 1, 0}, {"A", 64, 0, 0}, {"B", 64, 0, 0}}},
             {"counts per call", {{wide, 64, 1, 0}, {wide + "A" + wide, 64, 2, 0}, {"", 64, 0, 0}}},
             // The first character fits, the second does not: the failed call
             // returns nothing, so the next success carries its count.
             {"after E2BIG", {{wide + wide, 2, failed, E2BIG}, {wide, 64, 2, 0}}},
             {"after EILSEQ",
              {{wide + "\xFF", 64, failed, EILSEQ}, {"\xFF", 64, failed, EILSEQ}, {"A", 64, 1, 0}}},
         }) {
        const std::string real = kRealModules.string();
        // A new handle for each case keeps a count left over in one from showing up in the next.
        vel_iconv_t cd = vel_iconv_open_attr("UCS-2LE", "EUC-JIS-2004", 0, real.c_str());
        ASSERT_NE(cd, reinterpret_cast<vel_iconv_t>(-1)) << vel_iconv_error();
        for (size_t i = 0; i < c.calls.size(); ++i) {
            const Call &call = c.calls[i];
            // What an earlier call left unconverted comes first, as in a loop.
            std::string input = call.input;
            char *in = input.data();
            size_t in_left = input.size();
            // The size of the buffer is what limits the call: with room 2 the first FD FF fills
            // it, and the second character gives E2BIG.
            std::string output(call.room, '\0');
            char *out = output.data();
            size_t out_left = output.size();
            errno = 0;
            EXPECT_EQ(vel_iconv(cd, &in, &in_left, &out, &out_left), call.result)
                << c.what << ", call " << i;
            if (call.result == failed) {
                EXPECT_EQ(errno, call.error) << c.what << ", call " << i;
            }
        }
        // The flush call writes nothing here and counts nothing, and leaves
        // the count of the calls after it alone.
        char sink[8];
        char *out = sink;
        size_t out_left = sizeof sink;
        EXPECT_EQ(vel_iconv(cd, nullptr, nullptr, &out, &out_left), 0u) << c.what;
        std::string input = "A" + wide;
        char *in = input.data();
        size_t in_left = input.size();
        // The pointer and the room are set afresh, so that the four bytes 41 00 FD FF have the
        // whole buffer whatever the flush did to them.
        out = sink;
        out_left = sizeof sink;
        EXPECT_EQ(vel_iconv(cd, &in, &in_left, &out, &out_left), 1u) << c.what;
        EXPECT_EQ(vel_iconv_close(cd), 0);
    }
}

TEST(HostCFace, HandleIsRefusedWhenNullOrFailed) {
    // Null and -1 are both values a caller may hold after an open that did not work, so neither
    // may be dereferenced.
    for (vel_iconv_t cd : {static_cast<vel_iconv_t>(nullptr), reinterpret_cast<vel_iconv_t>(-1)}) {
        char input[] = "A";
        char *in = input;
        size_t in_left = 1;
        char output[4];
        char *out = output;
        size_t out_left = sizeof output;
        errno = 0;
        EXPECT_EQ(vel_iconv(cd, &in, &in_left, &out, &out_left), static_cast<size_t>(-1));
        EXPECT_EQ(errno, EBADF);
        // The refusal comes before any input is taken.
        EXPECT_EQ(in_left, 1u);
        errno = 0;
        // The argument is null as well, but the error must be about the handle.
        EXPECT_EQ(vel_iconvctl(cd, ICV_GET_BEHAVIOR, nullptr), -1);
        EXPECT_EQ(errno, EBADF);
    }
}

// Whole strings in one call

TEST(HostConvert, ConvertsAWholeStringOrTellsWhereItStopped) {
    struct Case {
        const char *what;
        std::string input;
        int flags;
        std::string output;   // when it succeeds
        Error::Kind failure;  // when it fails (output empty)
        size_t offset;
    };
    // As this value marks success, a row that expects open_failed itself could not be written in
    // this table.
    const auto ok = Error::Kind::open_failed;  // unused for the cases that succeed
    // 8F A1 A1 is U+20089: U+FFFD in UCS-2.
    for (const Case &c : std::vector<Case>{
             {"empty", "", 0, "", ok, 0},
             {"hiragana", "\xA4\xA2\xA4\xA4", 0, "\x42\x30\x44\x30", ok, 0},
             {"a NUL is data", std::string("A\0B", 3), 0, std::string("A\0\0\0B\0", 6), ok, 0},
             {"non-BMP", "\x8F\xA1\xA1", 0, "\xFD\xFF", ok, 0},
             {"discarded",
              "A\xFF"
              "B",
              ICV_ILLEGAL_DISCARD, std::string("A\0B\0", 4), ok, 0},
             {"replaced", "A\xFF", ICV_REPLACE_INVALID, std::string("A\0\xFD\xFF", 4), ok, 0},
             {"illegal",
              "AB\xFF"
              "C",
              0, "", Error::Kind::illegal_input, 2},
             {"bad trail byte", "A\xA4\x41", 0, "", Error::Kind::illegal_input, 1},
             {"cut off", "A\xA4\xA2\xA4", 0, "", Error::Kind::incomplete_input, 3},
             {"cut off plane 2", "\x8F\xA1", 0, "", Error::Kind::incomplete_input, 0},
         }) {
        auto converted =
            vel::host::convert("UCS-2LE", "EUC-JIS-2004", c.input, c.flags, kRealModules);
        if (c.failure == ok) {
            ASSERT_TRUE(converted) << c.what << ": " << converted.error().message;
            EXPECT_EQ(*converted, c.output) << c.what;
        } else {
            // A failure returns no partial output: AB before a bad FF is converted but not handed
            // over.
            ASSERT_FALSE(converted) << c.what;
            EXPECT_EQ(converted.error().kind, c.failure) << c.what;
            // The offset is that of the first byte of the character that failed, not of the byte
            // that shows the fault. In 41 A4 41 the bad trail is at 2 but the offset is 1, and a
            // cut 8F A1 at the start gives 0.
            EXPECT_EQ(converted.error().offset, c.offset) << c.what;
            EXPECT_NE(converted.error().message.find("offset " + std::to_string(c.offset)),
                      std::string::npos)
                << converted.error().message;
        }
    }
}

TEST(HostConvert, GrowsTheOutputForAnyLengthAndReusesItsHandle) {
    // Hex groups take twelve bytes in UCS-2 for each input byte.
    const std::string bad(5000, '\xFF');
    auto hex =
        vel::host::convert("UCS-2LE", "EUC-JIS-2004", bad, ICV_ILLEGAL_REPLACE_HEX, kRealModules);
    ASSERT_TRUE(hex) << hex.error().message;
    // Each FF becomes the six characters IL--FF at two bytes each, so 5000 input bytes give 60000.
    // That is far more than the input size, and the output must grow to hold it.
    ASSERT_EQ(hex->size(), bad.size() * 12);
    EXPECT_EQ(hex->substr(0, 12), std::string("I\0L\0-\0-\0F\0F\0", 12));

    // One handle, several strings: a failure leaves nothing behind for the next.
    auto conversion = Conversion::open("UTF-8", "EUC-JIS-2004", 0, kRealModules);
    ASSERT_TRUE(conversion) << conversion.error().message;
    // The input ends after a lead byte, so this call fails with A already converted. Neither that
    // A nor the pending A4 may show up in the next result.
    EXPECT_FALSE(conversion->convert("A\xA4"));
    auto text = conversion->convert("\xA4\xA2\x8F\xA1\xA1");
    ASSERT_TRUE(text) << text.error().message;
    // U+3042 takes three bytes in UTF-8 and U+20089 four. UTF-8 can hold the second one, so no
    // replacement appears here.
    EXPECT_EQ(*text, "\xE3\x81\x82\xF0\xA0\x82\x89");

    // The free function opens the conversion itself, so errors of the lookup come back through the
    // same result as errors in the input.
    auto unknown = vel::host::convert("UCS-2LE", "NOWHERE", "A", 0, kRealModules);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, Error::Kind::unknown_encoding);
}

// Calls that may come from several threads at once: opening, converting on
// a handle of each thread's own, whole strings and the error message.
TEST(HostThreads, OpenConvertAndWholeStringsRunSideBySide) {
    const std::string real = kRealModules.string();
    // One handle open throughout keeps the module loaded: ThreadSanitizer
    // takes a module loaded again at the same address for the same memory.
    vel_iconv_t held = vel_iconv_open_attr("UCS-2LE", "EUC-JIS-2004", 0, real.c_str());
    ASSERT_NE(held, reinterpret_cast<vel_iconv_t>(-1)) << vel_iconv_error();
    std::vector<std::thread> threads;
    // The threads only count what went wrong, and the one check is made after they are joined. The
    // counter is atomic because eight threads may add to it.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value, since the loop changes it while threads run. The
        // rest is captured by reference and outlives the threads, which are joined before the
        // function ends.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                vel_iconv_t cd = vel_iconv_open_attr("UCS-2LE", "EUC-JIS-2004", 0, real.c_str());
                if (cd == reinterpret_cast<vel_iconv_t>(-1)) {
                    ++wrong;
                    continue;
                }
                char input[] = "\xA4\xA2\x8F\xA1\xA1";
                char *in = input;
                size_t in_left = 5;
                char output[8];
                char *out = output;
                size_t out_left = sizeof output;
                // The five bytes are U+3042 and U+20089. The second is replaced by U+FFFD, so the
                // correct result is 1, not 0.
                if (vel_iconv(cd, &in, &in_left, &out, &out_left) != 1) ++wrong;
                vel_iconv_close(cd);

                char whole[8];
                size_t whole_in = 2, whole_out = sizeof whole;
                if (vel_iconvstr("UCS-2LE", "EUC-JIS-2004", "\xA4\xA2", &whole_in, whole,
                                 &whole_out, 0, real.c_str()) != 0)
                    ++wrong;
                // Each thread sees its own failure's message.
                const std::string name = "NOWHERE" + std::to_string(t);
                // The message is looked at only if the open failed as it should. The number in the
                // name differs by thread, so a message buffer shared between threads would show up
                // as another thread's name.
                if (vel_iconv_open_attr("UCS-2LE", name.c_str(), 0, real.c_str()) !=
                        reinterpret_cast<vel_iconv_t>(-1) ||
                    std::string(vel_iconv_error()).find(name + ";") == std::string::npos)
                    ++wrong;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Closed after the join, so the module stays loaded for as long as a thread may open it.
    vel_iconv_close(held);
}

// What the shared host library shows: its C face and vel::host, nothing else
// (no C++ runtime template that another copy could clash with).
TEST(HostLibrary, ExportsOnlyItsInterfaces) {
    // The -D option reads the dynamic symbols, those another library can link to, and -C demangles
    // them so that the namespace can be matched as text.
    const std::string command = "nm -D -C --defined-only '" + kHostLibrary.string() + "'";
    // The deleter is pclose and not fclose, as the stream comes from popen; it also runs when an
    // assertion leaves the test early.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::vector<std::string> symbols;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::string text = line;
        // "address type name", the name possibly with spaces once demangled.
        const size_t name = text.find(' ', text.find(' ') + 1);
        if (name == std::string::npos) continue;
        text = text.substr(name + 1);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        symbols.push_back(text.substr(0, text.find('@')));  // without "@@VERSION"
    }
    // If nm is missing or prints nothing, the loop below would have nothing to check and would
    // pass; this makes such a run fail.
    EXPECT_GT(symbols.size(), 8u);
    bool c_face = false;
    bool cxx_face = false;
    for (const std::string &symbol : symbols) {
        if (symbol == "VEL_ICONV_HOST_2") continue;  // the version node
        const bool ours = symbol.starts_with("vel_iconv") || symbol.starts_with("vel::host::");
        // An expectation and not an assertion, so that one run reports all the foreign symbols.
        EXPECT_TRUE(ours) << symbol;
        // C names carry no parameter list and are compared whole, while a demangled C++ name
        // continues with its parameters and is matched up to the opening bracket.
        c_face |= symbol == "vel_iconv_open";
        cxx_face |= symbol.starts_with("vel::host::find_module(");
    }
    EXPECT_TRUE(c_face);
    EXPECT_TRUE(cxx_face);
}

}  // namespace
