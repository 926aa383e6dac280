// The built module exports exactly the names of its interface, and a program
// that loads it by file name finds every one of them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "listed_conversions.h"
#include "module_exports.h"

namespace {

using vel::test::defined_dynamic_symbols;
using vel::test::kListedConversions;
using vel::test::listed_exports;
using vel::test::ListedConversion;

// Every module of the list, shipped as it is built.
class ModuleAbi : public testing::TestWithParam<ListedConversion> {};

TEST_P(ModuleAbi, ExportsExactlyTheInterface) {
    const std::set<std::string> expected = listed_exports(GetParam().exports_file);
    // Guards the exports file itself: an entry point missing from both the list and the module
    // would still compare equal below.
    for (const char *entry : {"_icv_open", "_icv_open_attr", "_icv_iconv", "_icv_iconvctl",
                              "_icv_iconvstr", "_icv_close"}) {
        ASSERT_TRUE(expected.contains(entry)) << entry << " not in " << GetParam().exports_file;
    }
    // Comparing whole sets catches a leaked extra symbol as well as a missing one.
    EXPECT_EQ(defined_dynamic_symbols(GetParam().module_file), expected);
}

// A test twin (tests/twin) exports the module's names and its test entries,
// nothing else.
class TwinAbi : public testing::TestWithParam<ListedConversion> {};

TEST_P(TwinAbi, AddsOnlyTheTestEntries) {
    std::set<std::string> expected = listed_exports(GetParam().exports_file);
    // Compared by text, not by pointer; a kind other than "encoder" gets the decoder entries,
    // which include the two allocation ones.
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
    // RTLD_NOW binds every function reference during the load, so an unresolved one fails here and
    // not at a later call. RTLD_LOCAL keeps the module's names from serving libraries loaded
    // afterwards.
    void *module = dlopen(GetParam().module_file, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    for (const std::string &name : listed_exports(GetParam().exports_file)) {
        EXPECT_NE(dlsym(module, name.c_str()), nullptr) << name;
    }
    // dlsym on a handle searches the module's dependencies too, so null means that none of them
    // exports the name either.
    for (const char *internal : {"write_unicode", "_icv_reset_unicode", "_vel_tbl_jisx0208_to_ucs2",
                                 "_vel_lookup_x0213_nonbmp", "_vel_lookup_x0213_compose"}) {
        EXPECT_EQ(dlsym(module, internal), nullptr) << internal << " must stay internal";
    }
    dlclose(module);
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so UCS-2LE becomes
// UCS_2LE. Names that differ only in punctuation would collide, and duplicates are refused.
std::string conversion_name(const testing::TestParamInfo<ListedConversion> &info) {
    std::string name = info.param.name;
    for (char &c : name) {
        // The cast matters where char is signed: isalnum is undefined for negative values other
        // than EOF.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

std::vector<ListedConversion> with_twins() {
    std::vector<ListedConversion> listed;
    for (const ListedConversion &conversion : kListedConversions) {
        // An empty path, not a null one, marks a conversion without a twin; its first character is
        // read unchecked.
        if (*conversion.twin_file != '\0') listed.push_back(conversion);
    }
    return listed;
}

INSTANTIATE_TEST_SUITE_P(, ModuleAbi, testing::ValuesIn(kListedConversions), conversion_name);
// ValuesIn copies the elements, so the temporary vector need not outlive this statement.
INSTANTIATE_TEST_SUITE_P(, TwinAbi, testing::ValuesIn(with_twins()), conversion_name);

}  // namespace
