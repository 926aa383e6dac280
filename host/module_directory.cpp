// Where conversion modules are looked for. An installed tree may be moved
// anywhere, so the default is found at run time relative to the host library
// (or the running program), and the configured location is only the last
// resort.
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <system_error>

#include "vel_host.hpp"

#ifndef VEL_MODULE_DIR_FROM_LIB
#define VEL_MODULE_DIR_FROM_LIB ""
#endif
#ifndef VEL_MODULE_DIR_FROM_BIN
#define VEL_MODULE_DIR_FROM_BIN ""
#endif
#ifndef VEL_MODULE_DIR_INSTALLED
#define VEL_MODULE_DIR_INSTALLED ""
#endif

namespace vel::host {
namespace {

namespace fs = std::filesystem;

// An object of this library whose address tells which file holds the library.
const char kAnchor = 0;

// The file of the shared library that holds this code; empty when the code
// is linked into the main program.
fs::path host_library_file() {
    Dl_info info{};
    link_map *map = nullptr;
    if (dladdr1(&kAnchor, &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0')
        return {};
    return map->l_name;
}

fs::path running_program_file() {
    std::error_code error;
    fs::path file = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : file;
}

// `relative` from the directory of `file`, when both are known and it is a
// directory.
fs::path existing_directory_beside(const fs::path &file, const fs::path &relative) {
    if (file.empty() || relative.empty()) return {};
    std::error_code error;
    const fs::path base = fs::absolute(file, error).parent_path();
    if (error) return {};
    fs::path directory = (base / relative).lexically_normal();
    return fs::is_directory(directory, error) ? directory : fs::path();
}

}  // namespace

fs::path builtin_module_directory() {
    if (auto beside = existing_directory_beside(host_library_file(), VEL_MODULE_DIR_FROM_LIB);
        !beside.empty())
        return beside;
    if (auto beside = existing_directory_beside(running_program_file(), VEL_MODULE_DIR_FROM_BIN);
        !beside.empty())
        return beside;
    return fs::path(VEL_MODULE_DIR_INSTALLED);
}

fs::path module_directory(const fs::path &explicit_directory) {
    if (!explicit_directory.empty()) return explicit_directory;
    const char *from_environment = std::getenv(kModuleDirectoryVariable);
    if (from_environment != nullptr && *from_environment != '\0') return from_environment;
    return builtin_module_directory();
}

}  // namespace vel::host
