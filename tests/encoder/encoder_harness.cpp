#include "encoder_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "encoder_model.h"

namespace vel::test {
namespace {

constexpr size_t kGuard = 16;
constexpr unsigned char kGuardByte = 0xA5;

}  // namespace

CallResult call(const ModuleApi &api, icv_context *cd, const std::string_view *input, size_t room) {
    const size_t size = input != nullptr ? input->size() : 0;
    auto in_block = std::make_unique<char[]>(std::max<size_t>(size, 1));
    if (input != nullptr) std::memcpy(in_block.get(), input->data(), size);
    std::vector<unsigned char> out_block(room + kGuard, kGuardByte);

    const char *in = in_block.get();
    size_t in_left = size;
    char *out = reinterpret_cast<char *>(out_block.data());
    size_t out_left = room;
    errno = 0;
    const size_t result =
        api.iconv(cd, input != nullptr ? &in : nullptr, &in_left, &out, &out_left);
    const int error = result == kFailed ? errno : 0;

    const size_t written = room - out_left;
    EXPECT_EQ(reinterpret_cast<unsigned char *>(out) - out_block.data(),
              static_cast<ptrdiff_t>(written));
    EXPECT_EQ(in - in_block.get(), static_cast<ptrdiff_t>(size - in_left));
    for (size_t i = room; i < room + kGuard; ++i) {
        EXPECT_EQ(out_block[i], kGuardByte) << "output guard byte " << i - room << " overwritten";
    }
    return {result, error, size - in_left,
            std::string(reinterpret_cast<const char *>(out_block.data()), written)};
}

Outcome encode_once(const ModuleApi &api, int flags, std::string_view input, size_t room) {
    ModuleHandle handle(api, flags);
    const CallResult r = call(api, handle.cd, &input, room);
    const CallResult flush = call(api, handle.cd, nullptr, room - r.written.size());
    Outcome o{r.written + flush.written, r.result, r.error, r.consumed, 0};
    if (r.error == 0 && flush.error != 0) {
        o.result = flush.result;
        o.error = flush.error;
    }
    o.count = handle.cd->non_identical_count;
    return o;
}

Outcome encode_streaming(const ModuleApi &api, int flags, std::string_view input, size_t chunk,
                         size_t room) {
    ModuleHandle handle(api, flags);
    Outcome outcome;
    size_t offered = std::min(chunk, input.size());
    size_t call_room = room;
    // A generous bound: at a tiny room a character may need a call for each
    // byte of the room it needs (up to 24, four hex groups).
    for (size_t calls = 0; calls < 64 * (input.size() + 4); ++calls) {
        const std::string_view window = input.substr(outcome.consumed, offered - outcome.consumed);
        const CallResult r = call(api, handle.cd, &window, call_room);
        outcome.output += r.written;
        outcome.consumed += r.consumed;
        outcome.result = r.result;
        outcome.error = r.error;
        const bool progress = r.consumed != 0 || !r.written.empty();
        const bool stuck = !progress && r.result == kFailed && r.error == E2BIG;
        call_room = stuck ? call_room + 1 : room;

        if (r.result != kFailed || r.error == EINVAL) {
            if (offered == input.size()) break;  // done, or incomplete at the end
            offered = std::min(input.size(), offered + std::max<size_t>(chunk, 1));
            continue;
        }
        if (r.error != E2BIG) break;
    }
    // The flush call, through the same rooms: after E2BIG it is repeated
    // with one byte more.
    for (size_t flush_room = room; flush_room < room + 8; ++flush_room) {
        const CallResult flush = call(api, handle.cd, nullptr, flush_room);
        outcome.output += flush.written;
        if (flush.result != kFailed) break;
        EXPECT_EQ(flush.error, E2BIG) << "the flush call fails only for room";
    }
    outcome.count = handle.cd->non_identical_count;
    return outcome;
}

Outcome encode_case(const ModuleApi &api, int flags, std::string_view input, size_t room) {
    const Outcome whole = encode_once(api, flags, input, kAmpleRoom);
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
            if (!same(encode_streaming(api, flags, input, chunk, kAmpleRoom),
                      "offered in pieces of", chunk))
                break;
        }
    }
    for (size_t start = 1; start <= whole.output.size(); ++start) {
        if (!same(encode_streaming(api, flags, input, kWholeInput, start), "through rooms from",
                  start))
            break;
    }
    return room == kAmpleRoom ? whole : encode_once(api, flags, input, room);
}

Outcome model_encode_once(UnicodeForm form, int flags, std::string_view input, size_t room) {
    const model::SourceForm source = form == UnicodeForm::utf8      ? model::SourceForm::utf8
                                     : form == UnicodeForm::utf16le ? model::SourceForm::utf16le
                                                                    : model::SourceForm::ucs2le;
    model::EncoderModel model(flags, source);
    std::string in_copy(input);
    std::string out(room, '\0');
    const char *in = in_copy.data();
    size_t in_left = in_copy.size();
    char *o = out.data();
    size_t o_left = room;
    errno = 0;
    Outcome outcome;
    outcome.result = model.iconv(&in, &in_left, &o, &o_left);
    outcome.error = outcome.result == kFailed ? errno : 0;
    outcome.consumed = input.size() - in_left;
    const size_t flushed = model.iconv(nullptr, nullptr, &o, &o_left);
    if (outcome.error == 0 && flushed == kFailed) {
        outcome.result = flushed;
        outcome.error = errno;
    }
    outcome.output = out.substr(0, room - o_left);
    outcome.count = model.non_identical_count();
    return outcome;
}

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (const int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

std::string groups(const char *prefix, std::string_view data) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s;
    for (const char c : data) {
        const auto b = static_cast<unsigned char>(c);
        s += prefix;
        s += digits[b >> 4];
        s += digits[b & 0xF];
    }
    return s;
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
