// A handle set up as a converter of the family would set it, and one call of
// a kit writer into an output area of exactly the given size.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EUC-JIS-2004_TO_UCS-2LE.h"

namespace vel::test {

struct KitHandle {
    icv_context *cd = _icv_open_attr(0, nullptr);
    esc_history history{};

    KitHandle() = default;
    ~KitHandle() { _icv_close(cd); }
    KitHandle(const KitHandle &) = delete;
    KitHandle &operator=(const KitHandle &) = delete;

    // Attaches the history and feeds it the bytes, oldest first.
    void feed_history(const std::vector<int> &bytes) {
        __clearbuf(&history);
        for (const int byte : bytes)
            __putbuf(&history, byte);
        cd->history = &history;
    }
};

struct WriterCall {
    ssize_t result = 0;
    int error = 0;           // errno when result is -1, else 0
    std::string committed;   // bytes between the old and the new output pointer
    std::string stored;      // the whole output area afterwards
    size_t left = 0;         // the output count afterwards
    bool positions_agree{};  // pointer moved by exactly what the count lost
    bool input_untouched{};  // the input pointer did not move
};

inline constexpr unsigned char kUntouched = 0xEE;

// Calls `write(&in, &out, &left)` with `room` bytes of output in a heap block
// of exactly that size, so a store past the room shows up under
// AddressSanitizer. Untouched bytes of the area read as kUntouched.
template <typename Write>
WriterCall call_writer(size_t room, Write write) {
    static const unsigned char input[] = {0x41, 0xA0};
    auto area = std::make_unique<unsigned char[]>(room);
    std::memset(area.get(), kUntouched, room);

    const unsigned char *in = input + sizeof input;
    unsigned char *out = area.get();
    size_t left = room;
    errno = 0;
    WriterCall call;
    call.result = write(&in, &out, &left);
    call.error = call.result == -1 ? errno : 0;
    call.left = left;
    call.positions_agree = out - area.get() == static_cast<ptrdiff_t>(room - left);
    call.input_untouched = in == input + sizeof input;
    call.committed.assign(reinterpret_cast<const char *>(area.get()), room - left);
    call.stored.assign(reinterpret_cast<const char *>(area.get()), room);
    return call;
}

// The UCS-2LE form of ASCII text, as the converter's hook writes it.
inline std::string widen(const std::string &ascii) {
    std::string wide;
    for (const char c : ascii) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

}  // namespace vel::test
