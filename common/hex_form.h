// The hex replacement form: one group of six characters per source byte,
// "IL--" (illegal input) or "NI--" (non-identical conversion), then the byte
// as two upper-case hexadecimal digits, high four bits first. Shared by every
// writer of the form and by the restore routines that read it back.
#pragma once

#include <array>
#include <cstdint>

namespace vel {

inline constexpr int HEX_GROUP_LENGTH = 6;

// The six characters of the group for `byte`.
constexpr std::array<char, HEX_GROUP_LENGTH> hex_group(unsigned byte, bool non_identical) {
    constexpr char digits[] = "0123456789ABCDEF";
    return {non_identical ? 'N' : 'I', non_identical ? 'I' : 'L', '-', '-',
            digits[(byte >> 4) & 0xF], digits[byte & 0xF]};
}

// Value of an upper-case hexadecimal digit, or -1 for anything else
// (lower-case letters are not digits of the form).
constexpr int hex_digit_value(uint32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

}  // namespace vel
