// The encoding direction's side of a handle. Internal to the encoder modules.
//
// A character that a following mark may join into one cell (a pair base)
// and that ends a call's input is consumed and held in the handle until the
// next call, or the flush call, shows whether its mark follows. It is kept in
// aux_state, the record's second state word, which the decoders leave at 0:
// its code point, or 0 when nothing is held (U+0000 is never a pair base).
#pragma once

#include <cstdint>

#include "vel_iconv_common.h"

namespace vel {

// Byte targets replace with '?', a character every one of them can write.
inline constexpr uint32_t kEncoderReplacement = '?';

inline uint32_t held_character(const icv_context *cd) {
    return static_cast<uint32_t>(cd->aux_state);
}
inline void hold_character(icv_context *cd, uint32_t code_point) {
    cd->aux_state = static_cast<int32_t>(code_point);
}
inline void drop_held_character(icv_context *cd) {
    cd->aux_state = 0;
}

// The fields of an encoder's handle after open and reset: no mark due, the
// 16-bit sources read low byte first, replacement '?'. The held character
// is the reset call's business (it writes or drops it first).
inline void reset_encoder(icv_context *cd) {
    cd->bom_written = 1;
    cd->little_endian = 1;
    cd->replacement_char = kEncoderReplacement;
}

}  // namespace vel
