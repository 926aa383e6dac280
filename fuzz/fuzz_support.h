// Helpers shared by the fuzzers: one conversion call on buffers of exact
// size, so that AddressSanitizer sees any read or write outside them.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EUC-JIS-2004_TO_UCS-2LE.h"
#include "test_entries.h"

namespace fuzz {

// Stops the fuzzer with a message; libFuzzer then saves the input.
[[noreturn]] inline void fail(const char *what) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
}
inline void check(bool condition, const char *what) {
    if (!condition) fail(what);
}

struct CallResult {
    std::size_t result;  // the entry point's result
    int error;           // errno when result is -1, else 0
    std::size_t consumed;
    std::size_t produced;
};

// One _icv_iconv call on a copy of input in a heap block of exactly its size,
// with exactly room bytes of output, appended to output.
inline CallResult convert_once(icv_context *cd, const std::uint8_t *input, std::size_t size,
                               std::size_t room, std::vector<std::uint8_t> &output) {
    std::vector<char> in_block(input, input + size);
    std::vector<char> out_block(room);
    const char *in = size ? in_block.data() : reinterpret_cast<const char *>(input);
    std::size_t in_left = size;
    char *out = out_block.data();
    std::size_t out_left = room;
    errno = 0;
    const std::size_t result = _icv_iconv(cd, &in, &in_left, &out, &out_left);
    const int error = result == static_cast<std::size_t>(-1) ? errno : 0;

    // Positions only move forward, by whole characters, and stay in bounds.
    check(in_left <= size, "input count grew");
    check(out_left <= room, "output count grew");
    if (size) check(in == in_block.data() + (size - in_left), "input pointer and count disagree");
    check(out == out_block.data() + (room - out_left), "output pointer and count disagree");
    if (result != static_cast<std::size_t>(-1)) check(in_left == 0, "success with input left");
    if (result == static_cast<std::size_t>(-1)) {
        check(error == E2BIG || error == EINVAL || error == EILSEQ, "unexpected errno");
    }
    output.insert(output.end(), out_block.begin(), out_block.begin() + (room - out_left));
    return {result, error, size - in_left, room - out_left};
}

// Output room that holds any conversion of size input bytes: the longest
// output per byte is one hex group, six characters of four bytes each in the
// 32-bit targets, and a byte-order mark may come first.
inline std::size_t ample_room(std::size_t size) {
    return 24 * size + 16;
}

// Reads a fuzzer's input as a sequence of values; past its end every value
// is 0, so any input is a complete script.
class Reader {
  public:
    Reader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return position_ >= size_; }
    std::uint8_t byte() { return empty() ? 0 : data_[position_++]; }
    std::uint32_t u32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | byte();
        return value;
    }
    // Up to n bytes, fewer at the end of the input.
    std::vector<std::uint8_t> bytes(std::size_t n) {
        std::vector<std::uint8_t> out;
        while (n-- > 0 && !empty())
            out.push_back(byte());
        return out;
    }

  private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// The six characters of the hex group of `byte`, written out independently
// of the module: prefix, then two upper-case digits, high four bits first.
inline std::string hex_group(unsigned byte, bool non_identical) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string group = non_identical ? "NI--" : "IL--";
    group += kDigits[(byte >> 4) & 0xF];
    group += kDigits[byte & 0xF];
    return group;
}

// ASCII text as 16-bit code units, low byte first: the form of hex groups in
// UCS-2LE and UTF-16LE.
inline std::string widen(const std::string &ascii) {
    std::string wide;
    for (const char c : ascii) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

// Runs `body` once on every decoding path the processor has, in this
// process: the test entries linked beside the module's objects pick the path
// (tests/twin/test_entries.h), so one input checks every path.
template <class Body>
void on_every_decoder_path(Body body) {
    for (int path = 0; vel_test_decoder_path_name(path) != nullptr; ++path) {
        if (vel_test_decoder_path_available(path) == 0) continue;
        vel_test_use_decoder_path(path);
        body();
    }
}

// The same for the runs of an encoder.
template <class Body>
void on_every_encoder_path(Body body) {
    for (int path = 0; vel_test_encoder_path_name(path) != nullptr; ++path) {
        if (vel_test_encoder_path_available(path) == 0) continue;
        vel_test_use_encoder_path(path);
        body();
    }
}

}  // namespace fuzz
