// The three error policies. Each works on copies of the positions it is given
// and stores them back only when everything it writes has fitted, so a caller
// that gets -1 can repeat the same call after making room.
//
// non_identical_count grows only when a call succeeds: a host that flushes its
// output after E2BIG and repeats the call must not count the character twice.
#include "vel_iconv_common.h"

ssize_t __icv_illegal(const unsigned char **inbuf, size_t *inbytesleft, unsigned char **outbuf,
                      size_t *outbytesleft, icv_context *cd, int n) {
    const unsigned char *in = *inbuf;
    unsigned char *out = *outbuf;
    size_t out_left = *outbytesleft;
    const size_t in_left = *inbytesleft;

    // Discard wins over hex, hex over the replacement character.
    if (cd->flags & ICV_ILLEGAL_DISCARD) {
        // nothing written
    } else if (cd->flags & ICV_ILLEGAL_REPLACE_HEX) {
        if (__replace_hex(in[-n], &in, &out, &out_left, cd, 0) == -1) return -1;
    } else if (cd->flags & ICV_REPLACE_INVALID) {
        // The replacement stands for the first byte alone, so the writer is
        // shown a pointer just past it: a non-identical hex group then names
        // that byte, not the last byte of the sequence.
        const unsigned char *first_byte_end = in - n + 1;
        if (__replace_invalid(&first_byte_end, &out, &out_left, cd) == -1) return -1;
    }

    // Only the first byte is consumed: the bytes after it may start a valid
    // character and are decoded again.
    *inbuf = *inbuf - n + 1;
    *inbytesleft = in_left + static_cast<size_t>(n) - 1;
    *outbuf = out;
    *outbytesleft = out_left;
    return 0;
}

ssize_t __icv_invalid(const unsigned char **inbuf, unsigned char **outbuf, size_t *outbytesleft,
                      icv_context *cd) {
    return __replace_invalid(inbuf, outbuf, outbytesleft, cd);
}

ssize_t __icv_non_identical(const unsigned char **inbuf, unsigned char **outbuf,
                            size_t *outbytesleft, icv_context *cd, int n) {
    const bool write_hex = !(cd->flags & ICV_NON_IDENTICAL_DISCARD) &&
                           (cd->flags & ICV_NON_IDENTICAL_REPLACE_HEX) && n >= 1;
    if (write_hex) {
        const unsigned char *in = *inbuf;
        unsigned char *out = *outbuf;
        size_t out_left = *outbytesleft;
        // A byte-order mark written with the first group is due again when a
        // later group does not fit: nothing of the character is committed.
        const int32_t mark_state = cd->bom_written;
        // One "NI--" group per byte of the character, in source order; only the
        // first may be preceded by the escape sequence that stood before it.
        for (int i = 0; i < n; ++i) {
            const int mode = i == 0 ? HEX_NI : HEX_NI | HEX_NO_LOOKBACK;
            if (__replace_hex((*inbuf)[i - n], &in, &out, &out_left, cd, mode) == -1) {
                cd->bom_written = mark_state;
                return -1;
            }
        }
        *outbuf = out;
        *outbytesleft = out_left;
    }
    ++cd->non_identical_count;
    return 0;
}
