// The replacement character of the module's target, written for a character
// the decoder could not convert. Internal to the module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vel_iconv_common.h"

namespace vel {

// The replacement character for the n source bytes just before *inbuf (an
// incomplete character, or the first byte of an illegal sequence), written or
// handed to the non-identical policy, which then shows each of those bytes.
// The hook __replace_invalid is this with n = 1.
template <class Target>
ssize_t replace_invalid_character(const unsigned char **inbuf, unsigned char **outbuf,
                                  size_t *outbytesleft, icv_context *cd, int n) {
    const unsigned char *in = *inbuf;
    unsigned char *out = *outbuf;
    size_t out_left = *outbytesleft;

    const uint32_t replacement = cd->replacement_char;
    ssize_t written;
    if ((cd->flags & ICV_NON_IDENTICAL_POLICY_MASK) && Target::is_non_identical(replacement)) {
        // The replacement would itself be non-identical: the non-identical
        // policy decides, for the n bytes just before the input pointer.
        written = __icv_non_identical(&in, &out, &out_left, cd, n);
    } else {
        written = Target::write(replacement, &out, &out_left, cd);
    }
    if (written == -1) return -1;
    *outbuf = out;
    *outbytesleft = out_left;
    return 0;
}

}  // namespace vel
