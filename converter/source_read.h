// One character as a source form of the encoder reads it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vel {

enum class ReadKind : uint8_t {
    character,   // a whole character: code_point, in `length` bytes
    illegal,     // not well formed: `length` bytes up to and including the bad one
    incomplete,  // the input ends inside a character: `length` is all that is left
};

struct Read {
    ReadKind kind;
    unsigned length;
    uint32_t code_point;
};

}  // namespace vel
