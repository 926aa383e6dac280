// Small helpers shared by the policy, replacement and restore tests: a set of
// positions for calling kit routines and writers directly. (The handle and
// the hex groups in the current target's form, IL() and NI(), come from the
// harness.)
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "conversion_harness.h"
#include "exact_call.h"
#include "iconv_result.h"

namespace vel::test {

// A handle whose output has begun: in a target that begins with a byte-order
// mark, the mark counts as written, so that a routine called directly is
// checked on its own bytes (byte_order_mark_test.cpp checks the mark).
struct BegunHandle : Handle {
    explicit BegunHandle(int flags) : Handle(flags) { cd->bom_written = 1; }
};

// Input and output positions for a direct call of a kit routine or writer.
// The input pointer stands `past` bytes into an exact-size copy of `input`,
// as after the decoder has taken an offending sequence; the output room of
// `room` bytes is followed by guard bytes that must stay untouched.
struct Positions {
    ExactInput in_bytes;
    GuardedOutput out_bytes;
    const unsigned char *in;
    size_t in_left;
    unsigned char *out;
    size_t out_left;
    size_t room;

    Positions(const std::string &input, size_t past, size_t room)
        : in_bytes(input), out_bytes(room), room(room) {
        in = in_bytes.bytes() + past;
        in_left = input.size() - past;
        out = out_bytes.bytes();
        out_left = room;
    }
    Positions(const Positions &) = delete;
    Positions &operator=(const Positions &) = delete;
    size_t in_moved() const { return static_cast<size_t>(in - in_bytes.bytes()); }
    // The committed output, after checking that pointer and count agree and
    // that nothing was stored past the room.
    std::string written() const { return out_bytes.committed(out, out_left); }
};

}  // namespace vel::test
