// The built module exports exactly the names of its interface, and a program
// that loads it by file name finds every one of them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>

namespace {

std::string from_environment(const char *variable) {
    const char *value = std::getenv(variable);
    return value != nullptr ? value : "";
}

std::string module_file() {
    return from_environment("VEL_MODULE_FILE");
}

// The names listed in the module's export list (VEL_EXPORTS_MAP names the
// file): one "name;" per line.
std::set<std::string> listed_exports() {
    std::ifstream map(from_environment("VEL_EXPORTS_MAP"));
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

TEST(ModuleAbi, ExportsExactlyTheInterface) {
    const std::set<std::string> expected = listed_exports();
    ASSERT_EQ(expected.size(), 24u) << "export list unreadable";
    ASSERT_FALSE(module_file().empty());
    EXPECT_EQ(defined_dynamic_symbols(module_file()), expected);
}

TEST(ModuleAbi, EveryNameResolvesThroughDlopen) {
    void *module = dlopen(module_file().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    for (const std::string &name : listed_exports()) {
        EXPECT_NE(dlsym(module, name.c_str()), nullptr) << name;
    }
    for (const char *internal : {"write_unicode", "_icv_reset_unicode", "_vel_tbl_jisx0208_to_ucs2",
                                 "_vel_lookup_x0213_nonbmp", "_vel_lookup_x0213_compose"}) {
        EXPECT_EQ(dlsym(module, internal), nullptr) << internal << " must stay internal";
    }
    dlclose(module);
}

}  // namespace
