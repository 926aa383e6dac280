// Robustness fuzzer: any flags, tight output buffers, input cut into parts of
// any size, control requests and resets in between. Checks that nothing is
// read or written outside the buffers, that positions only move forward, and
// that the count a handle returns only grows.
//
// Input: two bytes of flags, then a script of steps. Each step takes one
// byte: its low four bits choose the output room (0..15 bytes), its high
// four bits how many text bytes the call gets (0..15); the rest of the input
// is the text, consumed as the calls take it. A step byte of 0xFF instead
// changes the flags to the next two bytes; 0xFE makes a reset call.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"

namespace {

int fuzz_one(const std::uint8_t *data, std::size_t size) {
    if (size < 3) return 0;
    int flags = data[0] << 8 | data[1];
    icv_context *cd = _icv_open_attr(flags, nullptr);
    fuzz::check(cd != reinterpret_cast<icv_context *>(-1), "open failed");

    // The script takes half of the rest, the text the other half.
    const std::size_t script_size = (size - 2) / 2;
    const std::uint8_t *script = data + 2;
    const std::uint8_t *text = script + script_size;
    std::size_t text_left = size - 2 - script_size;

    std::size_t last_count = 0;
    std::size_t pending = 0;  // bytes offered to the module but not yet consumed
    std::vector<std::uint8_t> output;
    for (std::size_t step = 0; step < script_size; ++step) {
        const std::uint8_t op = script[step];
        if (op == 0xFF && step + 2 < script_size) {
            std::int32_t new_flags = script[step + 1] << 8 | script[step + 2];
            step += 2;
            fuzz::check(_icv_iconvctl(cd, ICV_SET_BEHAVIOR, &new_flags) == 0, "set flags");
            std::int32_t read_back = 0;
            fuzz::check(_icv_iconvctl(cd, ICV_GET_BEHAVIOR, &read_back) == new_flags, "get flags");
            flags = new_flags;
            continue;
        }
        if (op == 0xFE) {
            fuzz::check(_icv_iconv(cd, nullptr, nullptr, nullptr, nullptr) == 0, "reset result");
            continue;
        }
        const std::size_t offered = std::min(text_left, pending + (op >> 4));
        const std::size_t room = op & 0x0F;
        output.clear();
        const fuzz::CallResult r = fuzz::convert_once(cd, text, offered, room, output);
        text += r.consumed;
        text_left -= r.consumed;
        pending = offered - r.consumed;
        if (r.result != static_cast<std::size_t>(-1) && offered > 0) {
            fuzz::check(r.result >= last_count, "count went down");
            last_count = r.result;
        }
        if (r.error == EILSEQ && r.consumed == 0) {
            // Illegal input with no policy: a host gives up or skips a byte.
            ++text;
            --text_left;
            pending = pending ? pending - 1 : 0;
        }
    }
    _icv_close(cd);

    // Whole-string conversion with the same flags and a tight buffer.
    const std::size_t length = size - 2;
    std::vector<char> in_block(data + 2, data + size);
    std::vector<char> out_block(data[size - 1] % 64);
    std::size_t in_left = length;
    std::size_t out_left = out_block.size();
    const std::size_t result =
        _icv_iconvstr(in_block.data(), &in_left, out_block.data(), &out_left, flags);
    fuzz::check(in_left <= length && out_left <= out_block.size(), "whole-string counts grew");
    if (result == static_cast<std::size_t>(-1)) {
        fuzz::check(errno == E2BIG || errno == EINVAL || errno == EILSEQ, "whole-string errno");
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::on_every_decoder_path([&] { fuzz_one(data, size); });
    return 0;
}
