#include "conversion_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "EUC-JIS-2004_TO_UCS-2LE.h"
#include "target_form.h"

namespace vel::test {
namespace {

constexpr size_t kGuard = 16;
constexpr unsigned char kGuardByte = 0xA5;

struct CallResult {
    size_t result;
    int error;
    size_t consumed;
    std::string written;
};

// One _icv_iconv call on exact-size copies of the input and output space.
// When the handle has a byte-order mark due, the room grows by the mark, and
// the mark must be the first bytes written; it is taken off the result, so
// that the case tables speak of the units alone, in every target.
CallResult call(icv_context *cd, std::string_view input, size_t room) {
    const bool mark_due = !kMark.empty() && cd->bom_written == 0;
    if (mark_due) room += kMark.size();
    auto in_block = std::make_unique<char[]>(std::max<size_t>(input.size(), 1));
    std::memcpy(in_block.get(), input.data(), input.size());
    std::vector<unsigned char> out_block(room + kGuard, kGuardByte);

    const char *in = in_block.get();
    size_t in_left = input.size();
    char *out = reinterpret_cast<char *>(out_block.data());
    size_t out_left = room;
    errno = 0;
    const size_t result = _icv_iconv(cd, &in, &in_left, &out, &out_left);
    const int error = result == static_cast<size_t>(-1) ? errno : 0;

    const size_t written = room - out_left;
    EXPECT_EQ(reinterpret_cast<unsigned char *>(out) - out_block.data(),
              static_cast<ptrdiff_t>(written));
    EXPECT_EQ(in - in_block.get(), static_cast<ptrdiff_t>(input.size() - in_left));
    for (size_t i = room; i < room + kGuard; ++i) {
        EXPECT_EQ(out_block[i], kGuardByte) << "output guard byte " << i - room << " overwritten";
    }
    std::string output(reinterpret_cast<const char *>(out_block.data()), written);
    if (mark_due && !output.empty()) {
        EXPECT_EQ(hex(output.substr(0, kMark.size())), hex(kMark)) << "no mark first";
        EXPECT_NE(cd->bom_written, 0);
        output.erase(0, kMark.size());
    } else if (mark_due) {
        EXPECT_EQ(cd->bom_written, 0) << "the mark is no longer due, but was not written";
    }
    return {result, error, input.size() - in_left, output};
}

}  // namespace

Outcome convert_once(int flags, std::string_view input, size_t room) {
    Handle handle(flags);
    const CallResult r = call(handle.cd, input, room);
    return {r.written, r.result, r.error, r.consumed, handle.cd->non_identical_count};
}

Outcome convert_once_on(icv_context *cd, std::string_view input, size_t room) {
    const CallResult r = call(cd, input, room);
    return {r.written, r.result, r.error, r.consumed, cd->non_identical_count};
}

Outcome convert_streaming(int flags, std::string_view input, size_t chunk, size_t room) {
    Handle handle(flags);
    Outcome outcome;
    size_t offered = std::min(chunk, input.size());
    size_t call_room = room;
    // A generous bound: at a tiny room a character may need a call for each
    // byte of the room it needs (up to 36, three hex groups).
    for (size_t calls = 0; calls < 64 * (input.size() + 4); ++calls) {
        const std::string_view window = input.substr(outcome.consumed, offered - outcome.consumed);
        const CallResult r = call(handle.cd, window, call_room);
        outcome.output += r.written;
        outcome.consumed += r.consumed;
        outcome.result = r.result;
        outcome.error = r.error;
        const bool progress = r.consumed != 0 || !r.written.empty();
        // Too small for the next character: one byte more for the next call
        // only, so the character is also tried at every room below the one
        // it needs. Other failures keep the room, so the next call is as tight.
        const bool stuck = !progress && r.result == static_cast<size_t>(-1) && r.error == E2BIG;
        call_room = stuck ? call_room + 1 : room;

        if (r.result != static_cast<size_t>(-1) || r.error == EINVAL) {
            if (offered == input.size()) break;  // done, or incomplete at the end
            offered = std::min(input.size(), offered + std::max<size_t>(chunk, 1));
            continue;
        }
        if (r.error != E2BIG) break;
    }
    outcome.count = handle.cd->non_identical_count;
    return outcome;
}

Outcome convert_case(int flags, std::string_view input, size_t room) {
    const Outcome whole = convert_once(flags, input, kAmpleRoom);
    auto same = [&](const Outcome &streamed, const char *how, size_t value) {
        if (streamed == whole) return true;
        ADD_FAILURE() << "input " << hex(input) << " " << how << " " << value
                      << " differs from one call\n  streamed: output [" << hex(streamed.output)
                      << "] consumed " << streamed.consumed << " errno " << streamed.error
                      << " count " << streamed.count << "\n  one call: output ["
                      << hex(whole.output) << "] consumed " << whole.consumed << " errno "
                      << whole.error << " count " << whole.count;
        return false;
    };
    // Where the end of a call's input may change the result, only the room
    // varies.
    if (!(flags & (ICV_REPLACE_INVALID | ICV_RESTORE_HEX_MASK))) {
        for (size_t chunk = 1; chunk < input.size(); ++chunk) {
            if (!same(convert_streaming(flags, input, chunk, kAmpleRoom), "offered in pieces of",
                      chunk))
                break;
        }
    }
    for (size_t start = 1; start <= whole.output.size(); ++start) {
        if (!same(convert_streaming(flags, input, kWholeInput, start), "through rooms from", start))
            break;
    }
    return room == kAmpleRoom ? whole : convert_once(flags, input, room);
}

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (const int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

std::string ucs2le(std::u16string_view units) {
    std::string s;
    for (const char16_t u : units) {
        s.push_back(static_cast<char>(u & 0xFF));
        s.push_back(static_cast<char>(u >> 8));
    }
    return s;
}

std::string ascii_group(const char *prefix, int byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return std::string(prefix) + digits[(byte >> 4) & 0xF] + digits[byte & 0xF];
}

namespace {
std::string target_groups(const char *prefix, std::initializer_list<int> values) {
    std::u32string text;
    for (const int b : values) {
        for (const char c : ascii_group(prefix, b))
            text += static_cast<char32_t>(c);
    }
    return target_form(text);
}
}  // namespace

std::string IL(std::initializer_list<int> values) {
    return target_groups("IL--", values);
}
std::string NI(std::initializer_list<int> values) {
    return target_groups("NI--", values);
}

std::string hex(std::string_view data) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s;
    for (const char c : data) {
        const auto b = static_cast<unsigned char>(c);
        if (!s.empty()) s.push_back(' ');
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 0xF]);
    }
    return s;
}

}  // namespace vel::test
