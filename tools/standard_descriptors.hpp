// Descriptors 0, 1 and 2 open before anything else is: a program started
// with one of them closed would otherwise get it back from its first open,
// and write its messages into its output file, or take an input file for
// its standard output.
#pragma once

namespace vel::tool {

struct ClosedAtStart {
    bool input = false;
    bool output = false;
    bool errors = false;
};

// Opens /dev/null on each of 0, 1 and 2 that is closed, and says which were.
ClosedAtStart open_standard_descriptors() noexcept;

}  // namespace vel::tool
