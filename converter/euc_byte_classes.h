// The classes of EUC-JIS-2004 bytes, in one place for every decoding path:
// the character steps switch on lead_class(), the scalar run tests the same
// ranges, and the vector runs compare whole blocks against the same bounds.
#pragma once

#include <array>
#include <cstdint>

namespace vel::euc {

// Bytes that may follow a plane lead (and be one): A1..FE.
inline constexpr unsigned kPlaneFirst = 0xA1;
inline constexpr unsigned kPlaneLast = 0xFE;
// Bytes that may follow 0x8E: A1..DF.
inline constexpr unsigned kKanaFirst = 0xA1;
inline constexpr unsigned kKanaLast = 0xDF;
inline constexpr unsigned kKanaLead = 0x8E;
// 8E A1..8E DF are U+FF61..U+FF9F, in byte order.
inline constexpr unsigned kKanaFirstCodePoint = 0xFF61;
inline constexpr unsigned kPlane2Lead = 0x8F;
inline constexpr unsigned kCellsPerRow = kPlaneLast - kPlaneFirst + 1;  // 94

constexpr bool is_plane_byte(unsigned b) {
    return b - kPlaneFirst <= kPlaneLast - kPlaneFirst;
}
constexpr bool is_kana_byte(unsigned b) {
    return b - kKanaFirst <= kKanaLast - kKanaFirst;
}

// What a byte starts when it comes first in a character.
enum class Lead : uint8_t {
    ascii,    // 00..7F, code set 0, one byte
    control,  // 80..8D, 90..9F, C1 control passed through, one byte
    kana,     // 8E, code set 2, two bytes
    plane2,   // 8F, code set 3, three bytes
    plane1,   // A1..FE, code set 1, two bytes
    illegal,  // A0, FF
};

inline constexpr std::array<Lead, 256> kLeadClasses = [] {
    std::array<Lead, 256> classes{};
    for (unsigned b = 0; b < 256; ++b) {
        if (b < 0x80) {
            classes[b] = Lead::ascii;
        } else if (b == kKanaLead) {
            classes[b] = Lead::kana;
        } else if (b == kPlane2Lead) {
            classes[b] = Lead::plane2;
        } else if (b <= 0x9F) {
            classes[b] = Lead::control;
        } else if (is_plane_byte(b)) {
            classes[b] = Lead::plane1;
        } else {
            classes[b] = Lead::illegal;
        }
    }
    return classes;
}();

constexpr Lead lead_class(unsigned char b) {
    return kLeadClasses[b];
}

// Index of a plane cell from its row and cell bytes, both A1..FE.
constexpr unsigned plane_index(unsigned row_byte, unsigned cell_byte) {
    return (row_byte - kPlaneFirst) * kCellsPerRow + (cell_byte - kPlaneFirst);
}

// An illegal sequence at in, not a character cut by the end of the input:
// what the decoder's character steps hand to the illegal policy, and what
// the runs drop the first byte of under the dropping policy.
constexpr bool starts_illegal(const unsigned char *in, const unsigned char *in_end) {
    const auto left = in_end - in;
    switch (lead_class(in[0])) {
        case Lead::illegal:
            return true;
        case Lead::kana:
            return left >= 2 && !is_kana_byte(in[1]);
        case Lead::plane1:
            return left >= 2 && !is_plane_byte(in[1]);
        case Lead::plane2:
            return left >= 2 && (!is_plane_byte(in[1]) || (left >= 3 && !is_plane_byte(in[2])));
        default:
            return false;
    }
}

}  // namespace vel::euc
