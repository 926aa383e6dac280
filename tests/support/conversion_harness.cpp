/*
 * Runs decoder conversions for the tests by handing the current module and one shared Direction to
 * the drive functions, which come back to call() for each conversion and to safe_cuts() for cut
 * places. convert_once_on skips the driver and uses call() on the caller's own handle, so a mark
 * already written and the count carry over from one call to the next. The helpers at the end build
 * expected output bytes for case tables.
 */
#include "conversion_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "exact_call.h"
#include "target_form.h"

namespace vel::test {
namespace {

// One _icv_iconv call of the current module on exact-size copies of the
// input and output space. When the handle has a byte-order mark due, the
// room grows by the mark, and the mark must be the first bytes written; it is
// taken off the result, so that the case tables speak of the units alone, in
// every target. Decoders have no flush call, so the input is never null.
CallResult call(const ModuleApi &api, icv_context *cd, const std::string_view *input, size_t room) {
    // Must be read before the conversion, which can change bom_written. With a two-byte mark due,
    // a room of 4 becomes 6, so the units still get the 4 bytes the test asked for.
    const std::string due = cd->bom_written == 0 ? mark() : "";
    CallResult r = exact_call(
        [&api, cd](const char **in, size_t *in_left, char **out, size_t *out_left) {
            return api.iconv(cd, in, in_left, out, out_left);
        },
        *input, room + due.size());
    if (!due.empty() && !r.written.empty()) {
        EXPECT_EQ(hex(r.written.substr(0, due.size())), hex(due)) << "no mark first";
        EXPECT_NE(cd->bom_written, 0);
        r.written.erase(0, due.size());
    } else if (!due.empty()) {
        // A call that wrote nothing has to leave the mark due, so that the next call on this
        // handle again adds room for it.
        EXPECT_EQ(cd->bom_written, 0) << "the mark is no longer due, but was not written";
    }
    return r;
}

}  // namespace

const Direction &decoder_direction() {
    static constexpr Direction kDecoder{call, false, safe_cuts};
    return kDecoder;
}

size_t whole_string_call(const char **in, size_t *in_left, char **out, size_t *out_left,
                         int flags) {
    const size_t in_before = *in_left;
    const size_t out_before = *out_left;
    const size_t result = module().iconvstr(*in, in_left, *out, out_left, flags);
    // Had a count grown, the unsigned difference would wrap; the pointer then stays put and
    // exact_call reports that pointer and count disagree.
    if (*in_left <= in_before) *in += in_before - *in_left;
    if (*out_left <= out_before) *out += out_before - *out_left;
    return result;
}

Outcome convert_once(int flags, std::string_view input, size_t room) {
    return drive_once(module(), decoder_direction(), flags, input, room);
}

Outcome convert_once_on(icv_context *cd, std::string_view input, size_t room) {
    const CallResult r = call(module(), cd, &input, room);
    return {r.written, r.result, r.error, r.consumed, cd->non_identical_count};
}

Outcome convert_in_pieces(int flags, std::string_view input, const std::vector<size_t> &ends,
                          size_t room) {
    return drive_in_pieces(module(), decoder_direction(), flags, input, ends, room);
}

Outcome convert_streaming(int flags, std::string_view input, size_t chunk, size_t room) {
    return drive_streaming(module(), decoder_direction(), flags, input, chunk, room);
}

std::vector<size_t> safe_cuts(int flags, std::string_view input) {
    const bool restoring = (flags & ICV_RESTORE_HEX_MASK) != 0;
    auto is_group_character = [](unsigned char b) {
        return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'F') || b == 'I' || b == 'L' ||
               b == 'N' || b == '-';
    };
    std::vector<size_t> cuts;
    // Starts at 1 and stops short of the full length, so neither end of the input is listed as a
    // cut.
    for (size_t end = 1; end < input.size(); ++end) {
        const auto b = static_cast<unsigned char>(input[end - 1]);
        // For 41 A4 A2 42 the only cut is 1: A4 and A2 may belong to a longer unit. Under a
        // restore flag 41 is the group character 'A', which leaves no cut.
        const bool unit_of_its_own = b < 0x8E || (b >= 0x90 && b <= 0xA0) || b == 0xFF;
        if (unit_of_its_own && !(restoring && is_group_character(b))) cuts.push_back(end);
    }
    return cuts;
}

Outcome convert_case(int flags, std::string_view input, size_t room) {
    return drive_case(module(), decoder_direction(), flags, input, room);
}

std::string ucs2le(std::u16string_view units) {
    std::string s;
    for (const char16_t u : units) {
        // Low byte first: U+3042 becomes 42 30. Surrogates go through as separate units.
        s.push_back(static_cast<char>(u & 0xFF));
        s.push_back(static_cast<char>(u >> 8));
    }
    return s;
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

}  // namespace vel::test
