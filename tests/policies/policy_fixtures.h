// Small helpers shared by the policy, replacement and restore tests: a set of
// positions for calling kit routines directly. (The handle and the expected
// UCS-2LE text of hex groups, IL() and NI(), come from the harness.)
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "EUC-JIS-2004_TO_UCS-2LE.h"
#include "conversion_harness.h"

namespace vel::test {

inline constexpr size_t kFailed = static_cast<size_t>(-1);

// A handle whose output has begun: in a target that begins with a byte-order
// mark, the mark counts as written, so that a routine called directly is
// checked on its own bytes (byte_order_mark_test.cpp checks the mark).
struct BegunHandle : Handle {
    explicit BegunHandle(int flags) : Handle(flags) { cd->bom_written = 1; }
};

// Input and output positions for a direct call of a kit routine or writer.
// The input pointer stands `past` bytes into `input`, as after the decoder
// has taken an offending sequence; the output buffer holds `room` bytes
// followed by guard bytes that must stay untouched.
struct Positions {
    static constexpr size_t kGuard = 8;
    std::vector<unsigned char> in_bytes;
    std::vector<unsigned char> out_bytes;
    const unsigned char *in;
    size_t in_left;
    unsigned char *out;
    size_t out_left;
    size_t room;

    Positions(const std::string &input, size_t past, size_t room)
        : in_bytes(input.begin(), input.end()), out_bytes(room + kGuard, 0xA5), room(room) {
        in = in_bytes.data() + past;
        in_left = input.size() - past;
        out = out_bytes.data();
        out_left = room;
    }
    Positions(const Positions &) = delete;
    Positions &operator=(const Positions &) = delete;
    size_t in_moved() const { return static_cast<size_t>(in - (in_bytes.data())); }
    // The committed output, after checking that pointer and count agree and
    // that nothing was stored past the room.
    std::string written() const {
        EXPECT_EQ(static_cast<size_t>(out - out_bytes.data()), room - out_left);
        for (size_t i = room; i < out_bytes.size(); ++i)
            EXPECT_EQ(out_bytes[i], 0xA5);
        return std::string(out_bytes.begin(), out_bytes.begin() + (room - out_left));
    }
};

}  // namespace vel::test
