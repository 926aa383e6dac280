// The buffers every test that calls a conversion routine directly needs: the
// input in a heap block of exactly its size, so that a read past its count
// shows up under AddressSanitizer, and an output room of exactly the given
// size followed by guard bytes, so that a write past it fails the test. And
// one call of an iconv-shaped routine on them, with its positions checked.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "iconv_result.h"

namespace vel::test {

// A copy of the input in a heap block of exactly its size (one byte for an
// empty input, so that the pointer is never null).
class ExactInput {
  public:
    explicit ExactInput(std::string_view input)
        : bytes_(std::make_unique<char[]>(std::max<size_t>(input.size(), 1))), size_(input.size()) {
        if (!input.empty()) std::memcpy(bytes_.get(), input.data(), input.size());
    }
    const char *data() const { return bytes_.get(); }
    const unsigned char *bytes() const { return reinterpret_cast<const unsigned char *>(data()); }
    size_t size() const { return size_; }

  private:
    std::unique_ptr<char[]> bytes_;
    size_t size_;
};

// An output room of `room` bytes followed by guard bytes.
class GuardedOutput {
  public:
    static constexpr size_t kGuard = 16;
    static constexpr unsigned char kGuardByte = 0xA5;

    explicit GuardedOutput(size_t room) : bytes_(room + kGuard, kGuardByte), room_(room) {}
    unsigned char *bytes() { return bytes_.data(); }
    char *data() { return reinterpret_cast<char *>(bytes_.data()); }
    size_t room() const { return room_; }

    // The first `length` bytes of the room.
    std::string first(size_t length) const {
        return std::string(reinterpret_cast<const char *>(bytes_.data()), length);
    }
    // The bytes written up to `end`, after checking that `end` and the room
    // left agree and that no guard byte was touched.
    std::string committed(const void *end, size_t left) const {
        const size_t written = room_ - left;
        EXPECT_LE(left, room_) << "more room left than there was";
        EXPECT_EQ(static_cast<const unsigned char *>(end) - bytes_.data(),
                  static_cast<ptrdiff_t>(written))
            << "output pointer and count disagree";
        expect_guard_intact();
        return first(left <= room_ ? written : 0);
    }
    void expect_guard_intact() const {
        for (size_t i = room_; i < bytes_.size(); ++i)
            EXPECT_EQ(bytes_[i], kGuardByte) << "output guard byte " << i - room_ << " overwritten";
    }

  private:
    std::vector<unsigned char> bytes_;
    size_t room_;
};

struct CallResult {
    size_t result;        // what the routine returned
    int error;            // errno when it returned kFailed, else 0
    size_t consumed;      // input bytes consumed
    std::string written;  // the output committed
};

// One call of `convert(&in, &in_left, &out, &out_left)` (an iconv-shaped
// routine) on an ExactInput of `input` and a GuardedOutput of `room` bytes.
// Checks that the input pointer and count agree and that nothing was
// written past the room.
template <class Convert>
CallResult exact_call(Convert convert, std::string_view input, size_t room) {
    const ExactInput in_block(input);
    GuardedOutput out_block(room);
    const char *in = in_block.data();
    size_t in_left = input.size();
    char *out = out_block.data();
    size_t out_left = room;
    errno = 0;
    const size_t result = convert(&in, &in_left, &out, &out_left);
    const int error = result == kFailed ? errno : 0;
    EXPECT_EQ(in - in_block.data(), static_cast<ptrdiff_t>(input.size() - in_left))
        << "input pointer and count disagree";
    return {result, error, input.size() - in_left, out_block.committed(out, out_left)};
}

}  // namespace vel::test
