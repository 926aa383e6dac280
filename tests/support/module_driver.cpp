#include "module_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace vel::test {

Outcome drive_once(const ModuleApi &api, const Direction &direction, int flags,
                   std::string_view input, size_t room) {
    ModuleHandle handle(api, flags);
    const CallResult r = direction.call(api, handle.cd, &input, room);
    Outcome outcome{r.written, r.result, r.error, r.consumed, 0};
    if (direction.ends_with_flush) {
        const CallResult flush = direction.call(api, handle.cd, nullptr, room - r.written.size());
        outcome.output += flush.written;
        if (r.error == 0 && flush.error != 0) {
            outcome.result = flush.result;
            outcome.error = flush.error;
        }
    }
    outcome.count = handle.cd->non_identical_count;
    return outcome;
}

Outcome drive_in_pieces(const ModuleApi &api, const Direction &direction, int flags,
                        std::string_view input, const std::vector<size_t> &ends, size_t room) {
    ModuleHandle handle(api, flags);
    Outcome outcome;
    size_t next_end = 0;
    size_t offered = ends.empty() ? input.size() : std::min(ends[0], input.size());
    size_t call_room = room;
    // A generous bound: at a tiny room a character may need a call for each
    // byte of the room it needs (up to 36, three hex groups of two-byte units).
    for (size_t calls = 0; calls < 64 * (input.size() + 4); ++calls) {
        const std::string_view window = input.substr(outcome.consumed, offered - outcome.consumed);
        const CallResult r = direction.call(api, handle.cd, &window, call_room);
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
    if (direction.ends_with_flush) {
        // The flush call, through the same rooms: after E2BIG it is repeated
        // with one byte more.
        for (size_t flush_room = room; flush_room < room + 8; ++flush_room) {
            const CallResult flush = direction.call(api, handle.cd, nullptr, flush_room);
            outcome.output += flush.written;
            if (flush.result != kFailed) break;
            EXPECT_EQ(flush.error, E2BIG) << "the flush call fails only for room";
        }
    }
    outcome.count = handle.cd->non_identical_count;
    return outcome;
}

Outcome drive_streaming(const ModuleApi &api, const Direction &direction, int flags,
                        std::string_view input, size_t chunk, size_t room) {
    std::vector<size_t> ends;
    for (size_t end = std::max<size_t>(chunk, 1); chunk != kWholeInput && end < input.size();
         end += std::max<size_t>(chunk, 1))
        ends.push_back(end);
    ends.push_back(input.size());
    return drive_in_pieces(api, direction, flags, input, ends, room);
}

Outcome drive_case(const ModuleApi &api, const Direction &direction, int flags,
                   std::string_view input, size_t room) {
    const Outcome whole = drive_once(api, direction, flags, input, kAmpleRoom);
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
            if (!same(drive_streaming(api, direction, flags, input, chunk, kAmpleRoom),
                      "offered in pieces of", chunk))
                break;
        }
    } else if (direction.safe_cuts != nullptr) {
        // Where the end of a call's input may change the result, the input
        // is cut only where no unit can span the cut: at each such place
        // alone, and at all of them at once.
        const std::vector<size_t> cuts = direction.safe_cuts(flags, input);
        for (const size_t cut : cuts) {
            if (!same(
                    drive_in_pieces(api, direction, flags, input, {cut, input.size()}, kAmpleRoom),
                    "cut at", cut))
                break;
        }
        if (!cuts.empty()) {
            std::vector<size_t> ends = cuts;
            ends.push_back(input.size());
            same(drive_in_pieces(api, direction, flags, input, ends, kAmpleRoom),
                 "cut at every one of", cuts.size());
        }
    }
    for (size_t start = 1; start <= whole.output.size(); ++start) {
        if (!same(drive_streaming(api, direction, flags, input, kWholeInput, start),
                  "through rooms from", start))
            break;
    }
    return room == kAmpleRoom ? whole : drive_once(api, direction, flags, input, room);
}

void expect_case(const ConversionCase &row, const Outcome &model, const Outcome &module) {
    EXPECT_EQ(hex(model.output), hex(row.output)) << "model";
    EXPECT_EQ(model.consumed, row.consumed) << "model";
    EXPECT_EQ(model.count, row.count) << "model";
    EXPECT_EQ(model.error, row.error) << "model";
    EXPECT_EQ(hex(module.output), hex(row.output));
    EXPECT_EQ(module.consumed, row.consumed);
    EXPECT_EQ(module.count, row.count);
    EXPECT_EQ(module.error, row.error);
    EXPECT_EQ(module.result, row.error == 0 ? row.count : kFailed);
}

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (const int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

std::string ascii_group(const char *prefix, int byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return std::string(prefix) + digits[(byte >> 4) & 0xF] + digits[byte & 0xF];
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
