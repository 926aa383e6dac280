// A look at a module file before dlopen maps it. The dynamic loader maps
// each segment the program headers name; one that lies past the end of a
// truncated file faults when touched (SIGBUS), inside dlopen, where no
// error can be returned. So the file must be a complete ELF shared object
// for the machine this program runs on.
#pragma once

#include <optional>
#include <string>

namespace vel::host {

// nullopt when `fd` (a regular file) is such an object, else what is wrong.
std::optional<std::string> elf_object_problem(int fd);

}  // namespace vel::host
