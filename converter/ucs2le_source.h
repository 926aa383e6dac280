// The UCS-2LE source of the encoder: 16-bit code units, low byte first, each
// one character of the BMP. UCS-2 has no surrogate pairs, so every unit in
// D800..DFFF is illegal; UTF-16LE is the form that pairs them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "le16_units.h"
#include "source_read.h"

namespace vel {

struct Ucs2leSource : Le16Units {
    // Every surrogate is an illegal unit.
    static constexpr bool kSurrogatePairs = false;

    static Read read(const unsigned char *p, size_t left) {
        if (left < 2) return {ReadKind::incomplete, static_cast<unsigned>(left), 0};
        const uint32_t first = unit(p);
        if (is_surrogate(first)) return {ReadKind::illegal, 2, 0};
        return {ReadKind::character, 2, first};
    }
};

}  // namespace vel
