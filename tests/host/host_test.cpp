// The loader: names, finding and loading modules, pass-through, and the C face.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vel_host.h"
#include "vel_host.hpp"
#include "vel_iconv_common.h"

namespace fs = std::filesystem;
using vel::host::Conversion;
using vel::host::Error;

namespace {

const fs::path kFakeModules = VEL_FAKE_MODULE_DIR;
const fs::path kRealModules = VEL_BUILD_MODULE_DIR;

// A fresh, empty directory for one test.
class ScratchDirectory {
  public:
    ScratchDirectory() {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = fs::temp_directory_path() /
                ("vel-host-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchDirectory() { fs::remove_all(path_); }
    const fs::path &path() const { return path_; }

  private:
    fs::path path_;
};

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

TEST(HostLoadModule, MissingModuleNamesTheFileLookedFor) {
    auto module = vel::host::find_module("EUC-JIS-2004", "NOWHERE", kFakeModules);
    ASSERT_FALSE(module);
    EXPECT_EQ(module.error().kind, Error::Kind::module_not_found);
    EXPECT_NE(module.error().message.find((kFakeModules / "EUC-JIS-2004_TO_NOWHERE.so").string()),
              std::string::npos)
        << module.error().message;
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
    EXPECT_FALSE(vel::host::builtin_module_directory().empty());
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
    vel_iconv_t cd = vel_iconv_open_attr("UCS-2LE", "EUC-JIS-2004", 0, real.c_str());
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
    for (const Case &c : {Case{"../EUC-JIS-2004", "UCS-2LE", real.c_str(), EINVAL, "../EUC"},
                          Case{"EUC-JIS-2004", "NOWHERE", real.c_str(), ENOENT, "NOWHERE.so"},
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
    EXPECT_EQ(listed, (std::vector<std::string>{"EUC-JIS-2004>UCS-2LE"}));
}

}  // namespace
