// The loader: names, finding and loading modules, pass-through, and the C face.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "scratch_directory.h"
#include "vel_host.h"
#include "vel_host.hpp"
#include "vel_iconv_common.h"

namespace fs = std::filesystem;
using vel::host::Conversion;
using vel::host::Error;

namespace {

const fs::path kFakeModules = VEL_FAKE_MODULE_DIR;
const fs::path kRealModules = VEL_BUILD_MODULE_DIR;
const fs::path kHostLibrary = VEL_HOST_LIBRARY;

using vel::test::ScratchDirectory;

void write_file(const fs::path &path, const std::string &content) {
    std::ofstream(path, std::ios::binary) << content;
}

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
    for (auto [from, to] :
         std::vector<std::pair<const char *, const char *>>{{"../outside/FAKE-IN", "FAKE-OUT"},
                                                            {"FAKE-IN", "FAKE-OUT/../../outside/x"},
                                                            {".hidden", "FAKE-OUT"},
                                                            {"..", "FAKE-OUT"},
                                                            {"FAKE-IN", ""}}) {
        auto module = vel::host::find_module(from, to, missing_directory);
        ASSERT_FALSE(module) << from << " " << to;
        EXPECT_EQ(module.error().kind, Error::Kind::invalid_name) << module.error().message;
    }
    EXPECT_FALSE(fs::exists(missing_directory));
}

// Loading

TEST(HostLoadModule, ResolvesAllSixEntryPointsOfTheRealModule) {
    auto module = vel::host::find_module("EUC-JIS-2004", "UCS-2LE", kRealModules);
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
    EXPECT_EQ(convert_all(*conversion, "A\xA4\xA2"), std::string("A\0\x42\x30", 4));
}

TEST(HostLoadModule, MissingModuleNamesTheFileLookedForAndWhatIsThere) {
    // Both names are known, by alias, but no module joins them here.
    ScratchDirectory scratch;
    for (const char *name : {"FAKE-IN_TO_FAKE-OUT.so", "UCS-2LE_TO_FAKE-OUT.so"})
        fs::copy_file(kFakeModules / "FAKE-IN_TO_FAKE-OUT.so", scratch.path() / name);
    auto module = vel::host::find_module("euc-jisx0213", "UCS2LE", scratch.path());
    ASSERT_FALSE(module);
    EXPECT_EQ(module.error().kind, Error::Kind::module_not_found);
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
    for (const Case &c :
         {Case{"EUC-JIS-2004", "NOWHERE", "NOWHERE"}, Case{"NOWHERE", "UCS-2LE", "NOWHERE"},
          Case{"EUC-JISX", "UCS-2LE", "EUC-JISX"}}) {
        auto module = vel::host::find_module(c.from, c.to, kRealModules);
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
    for (const char *name : {"FAKE-IN_TO_FAKE-OUT.so", "FAKE-IN_TO_unicodelittle.so"})
        fs::copy_file(kFakeModules / "FAKE-IN_TO_FAKE-OUT.so", scratch.path() / name);
    auto fake = vel::host::find_module("fake-out", "NOWHERE", scratch.path());
    ASSERT_FALSE(fake);
    EXPECT_EQ(fake.error().kind, Error::Kind::unknown_encoding);
    EXPECT_EQ(fake.error().message,
              "unknown encoding NOWHERE; known encodings: FAKE-IN, FAKE-OUT, unicodelittle "
              "(UCS-2LE, UCS2LE, UCS-2)");

    const fs::path empty = scratch.path() / "empty";
    fs::create_directories(empty);
    auto nothing = vel::host::find_module("NOWHERE", "UCS-2LE", empty);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().message,
              "unknown encoding NOWHERE (no conversion modules in " + empty.string() + ")");
}

TEST(HostLoadModule, ModuleLackingAnEntryPointNamesIt) {
    auto module = vel::host::find_module("NO-CTL", "FAKE-OUT", kFakeModules);
    ASSERT_FALSE(module);
    EXPECT_EQ(module.error().kind, Error::Kind::missing_entry_point);
    const std::string &message = module.error().message;
    EXPECT_NE(message.find("_icv_iconvctl"), std::string::npos) << message;
    EXPECT_NE(message.find("NO-CTL_TO_FAKE-OUT.so"), std::string::npos) << message;
}

TEST(HostLoadModule, FileThatIsNoLibraryReportsWhatTheLoaderSaid) {
    ScratchDirectory scratch;
    write_file(scratch.path() / "JUNK_TO_FAKE-OUT.so", "not a shared object\n");
    auto module = vel::host::find_module("JUNK", "FAKE-OUT", scratch.path());
    ASSERT_FALSE(module);
    EXPECT_EQ(module.error().kind, Error::Kind::load_failed);
    const std::string &message = module.error().message;
    EXPECT_NE(message.find("JUNK_TO_FAKE-OUT.so"), std::string::npos) << message;
    // dlerror's text follows the file name.
    const std::string name = "JUNK_TO_FAKE-OUT.so: ";
    const size_t at = message.find(name);
    ASSERT_NE(at, std::string::npos) << message;
    EXPECT_GT(message.size(), at + name.size()) << message;
}

TEST(HostLoadModule, RefusesWhatIsNotARegularFileWithoutOpeningIt) {
    // dlopen on a FIFO would wait for a writer for ever.
    ScratchDirectory scratch;
    ASSERT_EQ(::mkfifo((scratch.path() / "PIPE_TO_FAKE-OUT.so").c_str(), 0600), 0);
    fs::create_directories(scratch.path() / "DIR_TO_FAKE-OUT.so");
    for (const char *from : {"PIPE", "DIR"}) {
        auto module = vel::host::find_module(from, "FAKE-OUT", scratch.path());
        ASSERT_FALSE(module) << from;
        EXPECT_EQ(module.error().kind, Error::Kind::load_failed) << from;
        EXPECT_NE(module.error().message.find("not a regular file"), std::string::npos)
            << module.error().message;
    }
    auto listed = vel::host::list_conversions(scratch.path());
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_TRUE(listed->empty());
}

TEST(HostLoadModule, RefusesEntryPointsThatAreNotFunctionsNamingThem) {
    auto module = vel::host::find_module("DATA", "FAKE-OUT", kFakeModules);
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
    EXPECT_TRUE(vel::host::same_encoding("eucjis2004", "EUC-JISX0213"));
    EXPECT_TRUE(vel::host::same_encoding("fake-in", "FAKE-IN"));
    EXPECT_FALSE(vel::host::same_encoding("UCS-2LE", "EUC-JIS-2004"));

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
    for (const Case &c :
         {Case{"EUC-JIS-2004", "UCS-2LE", true, true},
          Case{"eucjis2004", "UnicodeLittle", true, true},
          Case{"EUC-JISX0213", "UTF-16LE", true, false}, Case{"EUC-JIS-2004", "utf8", true, false},
          Case{"UCS-2LE", "EUC-JISX", false, false}, Case{"FAKE-IN", "FAKE-OUT", false, false}}) {
        const vel::host::KnownConversion *known = vel::host::find_known_conversion(c.from, c.to);
        ASSERT_EQ(known != nullptr, c.listed) << c.from << " to " << c.to;
        if (known != nullptr) {
            EXPECT_EQ(known->above_bmp_replaced, c.above_bmp_replaced) << c.to;
        }
    }
    // Every encoding a conversion names is known, under its own name.
    for (const vel::host::KnownConversion &known : vel::host::known_conversions()) {
        EXPECT_TRUE(vel::host::is_known_encoding(known.from)) << known.from;
        EXPECT_TRUE(vel::host::is_known_encoding(known.to)) << known.to;
    }
}

TEST(HostEncodingAliases, EveryPairOfNamesOpensTheRealModule) {
    for (const char *from : {"EUC-JIS-2004", "euc-jisx0213", "EUCJIS2004"}) {
        for (const char *to : {"UCS-2LE", "ucs2le", "UnicodeLittle"}) {
            auto conversion = Conversion::open(from, to, 0, kRealModules);
            ASSERT_TRUE(conversion) << from << " " << to << ": " << conversion.error().message;
            EXPECT_EQ(conversion->module()->file().filename(), "EUC-JIS-2004_TO_UCS-2LE.so");
            EXPECT_EQ(convert_all(*conversion, "\xA4\xA2"), "\x42\x30");
        }
    }
}

TEST(HostEncodingAliases, ModuleFileMayCarryAnAlias) {
    ScratchDirectory scratch;
    fs::copy_file(kFakeModules / "FAKE-IN_TO_FAKE-OUT.so",
                  scratch.path() / "EUCJIS2004_TO_ucs2le.so");
    auto module = vel::host::find_module("EUC-JISX0213", "UCS-2LE", scratch.path());
    ASSERT_TRUE(module) << module.error().message;
    EXPECT_EQ((*module)->file().filename(), "EUCJIS2004_TO_ucs2le.so");
}

TEST(HostLoadModule, NamesMatchIgnoringCaseWhenNoExactFileExists) {
    auto module = vel::host::find_module("fake-in", "Fake-Out", kFakeModules);
    ASSERT_TRUE(module) << module.error().message;
    EXPECT_EQ((*module)->file().filename(), "FAKE-IN_TO_FAKE-OUT.so");
}

// Pass-through

TEST(HostConversion, PassesFlagsAndControlRequestsThroughUnchanged) {
    auto conversion = Conversion::open("FAKE-IN", "FAKE-OUT", 0x5A02, kFakeModules);
    ASSERT_TRUE(conversion) << conversion.error().message;
    for (int request : {ICV_GET_BEHAVIOR, ICV_SET_ALT, 0, -1, 99}) {
        int argument = 0;
        EXPECT_EQ(conversion->control(request, &argument), 1000 + request);
        EXPECT_EQ(argument, 0x5A02);  // the fake writes the flags it was opened with
    }
    EXPECT_EQ(convert_all(*conversion, "bytes"), "bytes");

    std::string out(8, '\0');
    size_t in_left = 3, out_left = out.size();
    EXPECT_EQ((*conversion).module()->iconvstr("abc", &in_left, out.data(), &out_left, 0x2401),
              0x2401u);
}

TEST(HostConversion, KeepsItsModuleLoadedAfterTheModuleHandleIsGone) {
    auto module = vel::host::find_module("EUC-JIS-2004", "UCS-2LE", kRealModules);
    ASSERT_TRUE(module) << module.error().message;
    auto conversion = Conversion::open(std::move(module).value(), ICV_ILLEGAL_DISCARD);
    ASSERT_TRUE(conversion);
    EXPECT_EQ(conversion->behavior(), ICV_ILLEGAL_DISCARD);
    EXPECT_EQ(convert_all(*conversion,
                          "\xFF"
                          "B"),
              std::string("B\0", 2));
}

// Module directory and listing

TEST(HostModuleDirectory, ArgumentWinsOverEnvironmentWhichWinsOverTheBuiltIn) {
    ::setenv(vel::host::kModuleDirectoryVariable, "/from/environment", 1);
    EXPECT_EQ(vel::host::module_directory("/from/argument"), "/from/argument");
    EXPECT_EQ(vel::host::module_directory(), "/from/environment");
    ::setenv(vel::host::kModuleDirectoryVariable, "", 1);
    EXPECT_EQ(vel::host::module_directory(), vel::host::builtin_module_directory());
    ::unsetenv(vel::host::kModuleDirectoryVariable);
    EXPECT_EQ(vel::host::module_directory(), vel::host::builtin_module_directory());
}

TEST(HostModuleDirectory, BuiltInIsTheModuleDirectoryBesideTheHostLibrary) {
    // The build tree mirrors the installed one: lib/libvel-iconv-host.so beside
    // lib/vel-iconv. The test program itself lives elsewhere.
    EXPECT_EQ(fs::canonical(vel::host::builtin_module_directory()), fs::canonical(kRealModules));
    EXPECT_EQ(fs::canonical(kHostLibrary).parent_path() / "vel-iconv", fs::canonical(kRealModules));
}

TEST(HostListConversions, ListsModuleFilesWithValidNamesInOrder) {
    ScratchDirectory scratch;
    for (const char *name : {"B_TO_C.so", "A_TO_Z.so", "A_TO_B.so", ".X_TO_Y.so", "README",
                             "NOSEPARATOR.so", "P_TO_Q.so.1"})
        write_file(scratch.path() / name, "");
    fs::create_directories(scratch.path() / "DIR_TO_DIR.so");
    auto conversions = vel::host::list_conversions(scratch.path());
    ASSERT_TRUE(conversions) << conversions.error().message;
    std::vector<std::string> names;
    for (const auto &c : *conversions)
        names.push_back(c.from + ">" + c.to);
    EXPECT_EQ(names, (std::vector<std::string>{"A>B", "A>Z", "B>C"}));

    auto missing = vel::host::list_conversions(scratch.path() / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::directory_unreadable);
}

// The C face

TEST(HostCFace, ConvertsLikeIconvAndReportsFailuresThroughErrno) {
    const std::string real = kRealModules.string();
    vel_iconv_t cd = vel_iconv_open_attr("UNICODELITTLE", "euc-jisx0213", 0, real.c_str());
    ASSERT_NE(cd, reinterpret_cast<vel_iconv_t>(-1)) << vel_iconv_error();
    const char input[] = "\xA4\xA2";
    const char *in = input;
    size_t in_left = 2;
    char output[4];
    char *out = output;
    size_t out_left = sizeof output;
    EXPECT_EQ(vel_iconv(cd, &in, &in_left, &out, &out_left), 0u);
    EXPECT_EQ(std::string(output, 2), "\x42\x30");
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
    for (const Case &c :
         {Case{"../EUC-JIS-2004", "UCS-2LE", real.c_str(), EINVAL, "../EUC"},
          Case{"EUC-JIS-2004", "NOWHERE", real.c_str(), EINVAL, "unknown encoding NOWHERE"},
          Case{"EUC-JIS-2004", "UCS-2LE", fake.c_str(), ENOENT, "UCS-2LE.so"},
          Case{"NO-CTL", "FAKE-OUT", fake.c_str(), ENOEXEC, "_icv_iconvctl"}}) {
        errno = 0;
        EXPECT_EQ(vel_iconv_open_attr(c.to, c.from, 0, c.directory),
                  reinterpret_cast<vel_iconv_t>(-1));
        EXPECT_EQ(errno, c.error) << c.from;
        EXPECT_NE(std::string(vel_iconv_error()).find(c.in_message), std::string::npos)
            << vel_iconv_error();
    }

    errno = 0;
    EXPECT_EQ(vel_iconv_close(reinterpret_cast<vel_iconv_t>(-1)), -1);
    EXPECT_EQ(errno, EBADF);

    char whole[8];
    size_t whole_in = 3, whole_out = sizeof whole;
    EXPECT_EQ(vel_iconvstr("UCS-2LE", "EUC-JIS-2004",
                           "A\xFF"
                           "B",
                           &whole_in, whole, &whole_out, ICV_REPLACE_INVALID, real.c_str()),
              1u);
    EXPECT_EQ(std::string(whole, sizeof whole - whole_out), std::string("A\0\xFD\xFF"
                                                                        "B\0",
                                                                        6));

    std::vector<std::string> listed;
    auto collect = [](const char *from, const char *to, void *data) {
        static_cast<std::vector<std::string> *>(data)->push_back(std::string(from) + ">" + to);
        return 0;
    };
    EXPECT_EQ(vel_iconv_list(real.c_str(), collect, &listed), 0);
    // The build's module directory holds the modules of the list, sorted.
    std::vector<std::string> built;
    for (const vel::host::KnownConversion &known : vel::host::known_conversions())
        built.push_back(std::string(known.from) + ">" + std::string(known.to));
    std::ranges::sort(built);
    EXPECT_EQ(listed, built);
}

// What the shared host library shows: its C face and vel::host, nothing else
// (no C++ runtime template that another copy could clash with).
TEST(HostLibrary, ExportsOnlyItsInterfaces) {
    const std::string command = "nm -D -C --defined-only '" + kHostLibrary.string() + "'";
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
    EXPECT_GT(symbols.size(), 8u);
    bool c_face = false;
    bool cxx_face = false;
    for (const std::string &symbol : symbols) {
        if (symbol == "VEL_ICONV_HOST_1") continue;  // the version node
        const bool ours = symbol.starts_with("vel_iconv") || symbol.starts_with("vel::host::");
        EXPECT_TRUE(ours) << symbol;
        c_face |= symbol == "vel_iconv_open";
        cxx_face |= symbol.starts_with("vel::host::find_module(");
    }
    EXPECT_TRUE(c_face);
    EXPECT_TRUE(cxx_face);
}

}  // namespace
