/*
 * Collects symbol names from an export list's text and from nm's output as sorted sets without
 * duplicates, so that a test can compare them directly; a list that cannot be opened or an nm that
 * cannot be started gives an empty set.
 */
#include "module_exports.h"

#include <cstdio>
#include <fstream>
#include <memory>

namespace vel::test {

std::set<std::string> listed_exports(const std::string &map_file) {
    std::ifstream map(map_file);
    std::set<std::string> names;
    for (std::string line; std::getline(map, line);) {
        const size_t start = line.find_first_not_of(" \t");
        // The blank-line test comes first because back() needs a non-empty line.
        if (start == std::string::npos || line.back() != ';') continue;
        const std::string name = line.substr(start, line.size() - start - 1);
        // Drops lines that end in a semicolon but name no single symbol, such as "};" or "local:
        // *;".
        if (name.find_first_of(" :*{}") == std::string::npos) names.insert(name);
    }
    return names;
}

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

}  // namespace vel::test
