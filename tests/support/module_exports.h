// The names a module shows to the outside, for the tests of its interface:
// what its export list names, and what the built file defines.
#pragma once

#include <set>
#include <string>

namespace vel::test {

// The names listed in an export list (a linker version script): one
// "name;" per line.
std::set<std::string> listed_exports(const std::string &map_file);

// Defined dynamic symbols of a shared object, as nm reports them.
std::set<std::string> defined_dynamic_symbols(const std::string &file);

}  // namespace vel::test
