// Hex restore fuzzer: __restore_hex_ascii and __restore_hex_ucs on any text,
// flags, byte order, input count and room, against a plain reading of the
// group form.
//
// Input: routine (low bit of the first byte; the other bits choose the room,
// 0..3), two bytes of flags, the byte-order field, the input count the caller
// claims (255: all of the text), then the text. The routine's input pointer
// stands after the first character of the text (one byte, or one UCS-2 code
// unit), as after a decoder took the 'I' or 'N'.
//
// Result 1: the group's byte written, the input moved past the group, the
// output by one. Result 0 or -1 (E2BIG, only with no room): nothing moved.
// Text that does not lie wholly within the input count is no group.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"

namespace {

int hex_digit(std::uint32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// The byte that six characters stand for, or -1: "IL--" or "NI--" (as
// `prefix_wanted` allows), then two upper-case digits.
template <typename Unit, typename Wanted>
int group_byte(Unit unit, Wanted prefix_wanted) {
    const bool il = unit(0) == 'I' && unit(1) == 'L';
    const bool ni = unit(0) == 'N' && unit(1) == 'I';
    if (!((il && prefix_wanted(true)) || (ni && prefix_wanted(false)))) return -1;
    if (unit(2) != '-' || unit(3) != '-') return -1;
    const int high = hex_digit(unit(4));
    const int low = hex_digit(unit(5));
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Reader input(data, size);
    const std::uint8_t choice = input.byte();
    const bool ucs = choice & 1;
    const std::size_t room = (choice >> 1) % 4;
    const int high_flags = input.byte();
    const int flags = high_flags << 8 | input.byte();
    const std::uint8_t byte_order = input.byte();
    const std::uint8_t claimed = input.byte();
    const std::vector<std::uint8_t> text = input.bytes(size);
    const std::size_t unit_size = ucs ? 2 : 1;
    if (text.size() < unit_size) return 0;

    icv_context *cd = _icv_open_attr(flags, nullptr);
    fuzz::check(cd != reinterpret_cast<icv_context *>(-1), "open failed");
    cd->little_endian = byte_order == 0xFF ? -1 : byte_order % 3;

    // The text in an exact-size block; the count may claim less of it.
    std::vector<std::uint8_t> in_block(text);
    const unsigned char *in = in_block.data() + unit_size;
    const std::size_t available = text.size() - unit_size;
    const std::size_t in_left_before =
        claimed == 255 ? available : std::min<std::size_t>(claimed, available);
    std::size_t in_left = in_left_before;
    std::vector<std::uint8_t> out_block(room);
    unsigned char *out = out_block.data();
    std::size_t out_left = room;

    // What the group is, read independently.
    int expected_byte = -1;
    if (in_left_before >= 5 * unit_size) {
        const std::uint8_t *group = in_block.data();
        if (ucs) {
            const bool little = cd->little_endian == 1;
            expected_byte = group_byte(
                [&](int i) -> std::uint32_t {
                    const std::uint32_t a = group[2 * i];
                    const std::uint32_t b = group[2 * i + 1];
                    return little ? (b << 8 | a) : (a << 8 | b);
                },
                [](bool) { return true; });  // both prefixes, whatever the flags
        } else {
            expected_byte =
                group_byte([&](int i) -> std::uint32_t { return group[i]; },
                           [&](bool il) {
                               return (flags & (il ? ICV_ILLEGAL_RESTORE_HEX
                                                   : ICV_NON_IDENTICAL_RESTORE_HEX)) != 0;
                           });
        }
    }

    errno = 0;
    const ssize_t result = ucs ? __restore_hex_ucs(&in, &in_left, &out, &out_left, cd)
                               : __restore_hex_ascii(&in, &in_left, &out, &out_left, cd);
    const int error = errno;
    const std::size_t rest = 5 * unit_size;  // of the group, after the pointer

    if (expected_byte >= 0 && room > 0) {
        fuzz::check(result == 1, "a group was not restored");
        fuzz::check(in == in_block.data() + unit_size + rest, "input pointer after a restore");
        fuzz::check(in_left == in_left_before - rest, "input count after a restore");
        fuzz::check(out == out_block.data() + 1 && out_left == room - 1, "output after a restore");
        fuzz::check(out_block[0] == expected_byte, "restored byte");
    } else {
        fuzz::check(result == (expected_byte >= 0 ? -1 : 0), "restore result");
        if (result == -1) fuzz::check(error == E2BIG, "restore errno");
        fuzz::check(in == in_block.data() + unit_size && in_left == in_left_before,
                    "input moved without a restore");
        fuzz::check(out == out_block.data() && out_left == room, "output moved without a restore");
    }
    _icv_close(cd);
    return 0;
}
