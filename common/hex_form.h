// The hex replacement form: one group of six characters per source byte,
// "IL--" (illegal input) or "NI--" (non-identical conversion), then the byte
// as two upper-case hexadecimal digits, high four bits first. Shared by every
// writer of the form and by the restore routines that read it back.
#pragma once

#include <sys/types.h>

#include <array>
#include <cerrno>
#include <cstddef>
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

// The byte that a group's two digits stand for, or -1 when either is not a digit.
constexpr int hex_group_byte(uint32_t high_digit, uint32_t low_digit) {
    const int high = hex_digit_value(high_digit);
    const int low = hex_digit_value(low_digit);
    return high < 0 || low < 0 ? -1 : high << 4 | low;
}

// Ends a restore: stores the raw byte of the group and moves the input past
// the `rest` bytes of the group that follow the input pointer. Returns 1, or
// -1 with E2BIG, and then nothing has moved.
inline ssize_t store_restored_byte(int byte, size_t rest, const unsigned char **inbuf,
                                   size_t *inbytesleft, unsigned char **outbuf,
                                   size_t *outbytesleft) {
    if (*outbytesleft == 0) {
        errno = E2BIG;
        return -1;
    }
    *(*outbuf)++ = static_cast<unsigned char>(byte);
    --*outbytesleft;
    *inbuf += rest;
    *inbytesleft -= rest;
    return 1;
}

}  // namespace vel
