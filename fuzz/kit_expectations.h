// What the kit's history and hex writers must do, written out plainly for
// the fuzzers that check them: the escape sequences of the lookback, the
// groups it writes for a history, and an exact-size output area.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace fuzz {

// The escape sequences the lookback knows, in the order it tries them.
inline const std::vector<std::vector<std::uint8_t>> kEscapeSequences = {
    {0x1B, 0x28, 0x42},
    {0x1B, 0x28, 0x49},
    {0x1B, 0x28, 0x4A},
    {0x1B, 0x24, 0x40},
    {0x1B, 0x26, 0x40, 0x1B, 0x24, 0x42},
    {0x1B, 0x24, 0x42},
    {0x1B, 0x26, 0x40, 0x1B, 0x24, 0x28, 0x42},
    {0x1B, 0x24, 0x28, 0x42},
    {0x1B, 0x24, 0x28, 0x44},
    {0x1B, 0x24, 0x28, 0x4F},
    {0x1B, 0x24, 0x28, 0x50},
    {0x1B, 0x24, 0x28, 0x51},
};

using History = std::vector<std::uint8_t>;  // oldest first, at most 8

// True when `sequence` stands directly before the newest byte held.
inline bool precedes_newest(const History &history, const std::vector<std::uint8_t> &sequence) {
    if (history.size() < sequence.size() + 1) return false;
    return std::equal(sequence.begin(), sequence.end(),
                      history.end() - 1 - static_cast<std::ptrdiff_t>(sequence.size()));
}

// The UCS-2 groups that the lookback writes for a history, with the mode's
// prefix; empty when no sequence stands before the newest byte.
inline std::string lookback_groups(const History &history, int mode) {
    const bool non_identical = ((mode | HEX_NO_LOOKBACK) & ~HEX_NO_LOOKBACK) != 0;
    for (const auto &sequence : kEscapeSequences) {
        if (!precedes_newest(history, sequence)) continue;
        std::string groups;
        for (const std::uint8_t byte : sequence)
            groups += widen(hex_group(byte, non_identical));
        return groups;
    }
    return {};
}

// The output area of one writer call: exactly `room` bytes on the heap.
struct Area {
    std::vector<std::uint8_t> bytes;
    unsigned char *out;
    std::size_t left;
    const unsigned char *in;  // the writers never move it

    static constexpr unsigned char kInput[] = {0x41, 0xA0};

    explicit Area(std::size_t room)
        : bytes(room), out(bytes.data()), left(room), in(kInput + sizeof kInput) {}
    bool in_untouched() const { return in == kInput + sizeof kInput; }
    std::size_t written() const { return bytes.size() - left; }
    std::string committed() const {
        return std::string(reinterpret_cast<const char *>(bytes.data()), written());
    }
    void check_positions(const char *what) const {
        check(out == bytes.data() + written(), what);
        check(left <= bytes.size(), what);
    }
};

// A writer that commits all or nothing: on success exactly `expected`; on
// failure E2BIG and nothing committed. With `stores_what_fits`, the bytes
// that fitted stand in the area after a failure.
inline void check_all_or_nothing(ssize_t result, const Area &area, const std::string &expected,
                                 bool stores_what_fits, const char *what) {
    area.check_positions(what);
    check(area.in_untouched(), what);
    if (expected.size() <= area.bytes.size()) {
        check(result == 0, what);
        check(area.committed() == expected, what);
    } else {
        check(result == -1 && errno == E2BIG, what);
        check(area.written() == 0, what);
        if (stores_what_fits) {
            const std::string stored(area.bytes.begin(), area.bytes.end());
            check(expected.compare(0, stored.size(), stored) == 0, what);
        }
    }
}

}  // namespace fuzz
