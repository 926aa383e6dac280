#include "conversion_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "exact_call.h"
#include "target_form.h"

namespace vel::test {
namespace {

// One _icv_iconv call of the current module on exact-size copies of the
// input and output space. When the handle has a byte-order mark due, the
// room grows by the mark, and the mark must be the first bytes written; it is
// taken off the result, so that the case tables speak of the units alone, in
// every target.
CallResult call(icv_context *cd, std::string_view input, size_t room) {
    const std::string due = cd->bom_written == 0 ? mark() : "";
    CallResult r = exact_call(
        [cd](const char **in, size_t *in_left, char **out, size_t *out_left) {
            return module().iconv(cd, in, in_left, out, out_left);
        },
        input, room + due.size());
    if (!due.empty() && !r.written.empty()) {
        EXPECT_EQ(hex(r.written.substr(0, due.size())), hex(due)) << "no mark first";
        EXPECT_NE(cd->bom_written, 0);
        r.written.erase(0, due.size());
    } else if (!due.empty()) {
        EXPECT_EQ(cd->bom_written, 0) << "the mark is no longer due, but was not written";
    }
    return r;
}

}  // namespace

size_t whole_string_call(const char **in, size_t *in_left, char **out, size_t *out_left,
                         int flags) {
    const size_t in_before = *in_left;
    const size_t out_before = *out_left;
    const size_t result = module().iconvstr(*in, in_left, *out, out_left, flags);
    if (*in_left <= in_before) *in += in_before - *in_left;
    if (*out_left <= out_before) *out += out_before - *out_left;
    return result;
}

Outcome convert_once(int flags, std::string_view input, size_t room) {
    Handle handle(flags);
    const CallResult r = call(handle.cd, input, room);
    return {r.written, r.result, r.error, r.consumed, handle.cd->non_identical_count};
}

Outcome convert_once_on(icv_context *cd, std::string_view input, size_t room) {
    const CallResult r = call(cd, input, room);
    return {r.written, r.result, r.error, r.consumed, cd->non_identical_count};
}

Outcome convert_in_pieces(int flags, std::string_view input, const std::vector<size_t> &ends,
                          size_t room) {
    Handle handle(flags);
    Outcome outcome;
    size_t next_end = 0;
    size_t offered = ends.empty() ? input.size() : std::min(ends[0], input.size());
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
        const bool stuck = !progress && r.result == kFailed && r.error == E2BIG;
        call_room = stuck ? call_room + 1 : room;

        if (r.result != kFailed || r.error == EINVAL) {
            if (offered == input.size()) break;  // done, or incomplete at the end
            while (next_end < ends.size() && ends[next_end] <= offered)
                ++next_end;
            offered =
                next_end < ends.size() ? std::min(ends[next_end], input.size()) : input.size();
            continue;
        }
        if (r.error != E2BIG) break;
    }
    outcome.count = handle.cd->non_identical_count;
    return outcome;
}

Outcome convert_streaming(int flags, std::string_view input, size_t chunk, size_t room) {
    std::vector<size_t> ends;
    for (size_t end = std::max<size_t>(chunk, 1); chunk != kWholeInput && end < input.size();
         end += std::max<size_t>(chunk, 1))
        ends.push_back(end);
    ends.push_back(input.size());
    return convert_in_pieces(flags, input, ends, room);
}

std::vector<size_t> safe_cuts(int flags, std::string_view input) {
    const bool restoring = (flags & ICV_RESTORE_HEX_MASK) != 0;
    auto is_group_character = [](unsigned char b) {
        return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'F') || b == 'I' || b == 'L' ||
               b == 'N' || b == '-';
    };
    std::vector<size_t> cuts;
    for (size_t end = 1; end < input.size(); ++end) {
        const auto b = static_cast<unsigned char>(input[end - 1]);
        const bool unit_of_its_own = b < 0x8E || (b >= 0x90 && b <= 0xA0) || b == 0xFF;
        if (unit_of_its_own && !(restoring && is_group_character(b))) cuts.push_back(end);
    }
    return cuts;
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
    if (!(flags & (ICV_REPLACE_INVALID | ICV_RESTORE_HEX_MASK))) {
        for (size_t chunk = 1; chunk < input.size(); ++chunk) {
            if (!same(convert_streaming(flags, input, chunk, kAmpleRoom), "offered in pieces of",
                      chunk))
                break;
        }
    } else {
        // Where the end of a call's input may change the result, the input
        // is cut only where no unit can span the cut: at each such place
        // alone, and at all of them at once.
        const std::vector<size_t> cuts = safe_cuts(flags, input);
        for (const size_t cut : cuts) {
            if (!same(convert_in_pieces(flags, input, {cut, input.size()}, kAmpleRoom), "cut at",
                      cut))
                break;
        }
        if (!cuts.empty()) {
            std::vector<size_t> ends = cuts;
            ends.push_back(input.size());
            same(convert_in_pieces(flags, input, ends, kAmpleRoom), "cut at every one of",
                 cuts.size());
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
