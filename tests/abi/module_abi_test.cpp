// The built module exports exactly the names of its interface, and a program
// that loads it by file name finds every one of them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "listed_conversions.h"

namespace {

using vel::test::kListedConversions;
using vel::test::ListedConversion;

// The names listed in a module's export list: one "name;" per line.
std::set<std::string> listed_exports(const ListedConversion &conversion) {
    std::ifstream map(conversion.exports_file);
    std::set<std::string> names;
    for (std::string line; std::getline(map, line);) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.back() != ';') continue;
        const std::string name = line.substr(start, line.size() - start - 1);
        if (name.find_first_of(" :*{}") == std::string::npos) names.insert(name);
    }
    return names;
}

// Defined dynamic symbols of the module, as nm reports them.
std::set<std::string> defined_dynamic_symbols(const std::string &file) {
    const std::string command = "nm -D --defined-only '" + file + "'";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    std::set<std::string> names;
    if (!pipe) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        char type = 0;
        char name[400];
        unsigned long long address = 0;
        if (std::sscanf(line, "%llx %c %399s", &address, &type, name) == 3) names.insert(name);
    }
    return names;
}

// Every module of the list, shipped as it is built.
class ModuleAbi : public testing::TestWithParam<ListedConversion> {};

TEST_P(ModuleAbi, ExportsExactlyTheInterface) {
    const std::set<std::string> expected = listed_exports(GetParam());
    for (const char *entry : {"_icv_open", "_icv_open_attr", "_icv_iconv", "_icv_iconvctl",
                              "_icv_iconvstr", "_icv_close"}) {
        ASSERT_TRUE(expected.contains(entry)) << entry << " not in " << GetParam().exports_file;
    }
    EXPECT_EQ(defined_dynamic_symbols(GetParam().module_file), expected);
}

// A test twin (tests/twin) exports the module's names and its test entries,
// nothing else.
class TwinAbi : public testing::TestWithParam<ListedConversion> {};

TEST_P(TwinAbi, AddsOnlyTheTestEntries) {
    std::set<std::string> expected = listed_exports(GetParam());
    const bool encoder = std::string_view(GetParam().kind) == "encoder";
    const std::vector<const char *> decoder_entries = {
        "vel_test_decoder_path_name", "vel_test_decoder_path_available",
        "vel_test_use_decoder_path",  "vel_test_decoder_path_in_use",
        "vel_test_watch_allocations", "vel_test_allocations_seen"};
    const std::vector<const char *> encoder_entries = {
        "vel_test_encoder_path_name", "vel_test_encoder_path_available",
        "vel_test_use_encoder_path", "vel_test_encoder_path_in_use"};
    for (const char *entry : encoder ? encoder_entries : decoder_entries)
        expected.insert(entry);
    EXPECT_EQ(defined_dynamic_symbols(GetParam().twin_file), expected);
}

TEST_P(ModuleAbi, EveryNameResolvesThroughDlopen) {
    void *module = dlopen(GetParam().module_file, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    for (const std::string &name : listed_exports(GetParam())) {
        EXPECT_NE(dlsym(module, name.c_str()), nullptr) << name;
    }
    for (const char *internal : {"write_unicode", "_icv_reset_unicode", "_vel_tbl_jisx0208_to_ucs2",
                                 "_vel_lookup_x0213_nonbmp", "_vel_lookup_x0213_compose"}) {
        EXPECT_EQ(dlsym(module, internal), nullptr) << internal << " must stay internal";
    }
    dlclose(module);
}

std::string conversion_name(const testing::TestParamInfo<ListedConversion> &info) {
    std::string name = info.param.name;
    for (char &c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

std::vector<ListedConversion> with_twins() {
    std::vector<ListedConversion> listed;
    for (const ListedConversion &conversion : kListedConversions) {
        if (*conversion.twin_file != '\0') listed.push_back(conversion);
    }
    return listed;
}

INSTANTIATE_TEST_SUITE_P(, ModuleAbi, testing::ValuesIn(kListedConversions), conversion_name);
INSTANTIATE_TEST_SUITE_P(, TwinAbi, testing::ValuesIn(with_twins()), conversion_name);

}  // namespace
