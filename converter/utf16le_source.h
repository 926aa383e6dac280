// The UTF-16LE source of the encoder: 16-bit code units, low byte first, a
// character above U+FFFF as a high surrogate (D800..DBFF) followed by a low
// one (DC00..DFFF). A low surrogate first, or a high one not followed by a
// low one, is an illegal unit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "le16_units.h"
#include "source_read.h"

namespace vel {

struct Utf16leSource : Le16Units {
    // A high surrogate and a low one after it are one character.
    static constexpr bool kSurrogatePairs = true;

    static Read read(const unsigned char *p, size_t left) {
        if (left < 2) return {ReadKind::incomplete, static_cast<unsigned>(left), 0};
        const uint32_t first = unit(p);
        if (!is_surrogate(first)) return {ReadKind::character, 2, first};
        if (first >= 0xDC00) return {ReadKind::illegal, 2, 0};
        if (left < 4) return {ReadKind::incomplete, static_cast<unsigned>(left), 0};
        const uint32_t second = unit(p + 2);
        if (second < 0xDC00 || second > 0xDFFF) return {ReadKind::illegal, 2, 0};
        return {ReadKind::character, 4, pair_code_point(first, second)};
    }

    // A BMP character or a surrogate pair at p, with at least four bytes
    // readable; false for a lone surrogate, which read() takes.
    static bool decode_plain(const unsigned char *p, uint32_t &code_point, unsigned &length) {
        const uint32_t first = unit(p);
        if (!is_surrogate(first)) {
            code_point = first;
            length = 2;
            return true;
        }
        const uint32_t second = unit(p + 2);
        if (first >= 0xDC00 || second < 0xDC00 || second > 0xDFFF) return false;
        code_point = pair_code_point(first, second);
        length = 4;
        return true;
    }

  private:
    static uint32_t pair_code_point(uint32_t high, uint32_t low) {
        return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
    }
};

}  // namespace vel
