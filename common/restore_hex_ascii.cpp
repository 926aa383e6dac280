// Restore of hex replacement groups in input that writes them one byte per
// character: "IL--A0" becomes the raw byte A0 in the output.
#include <cstring>

#include "hex_form.h"
#include "vel_iconv_common.h"

ssize_t __restore_hex_ascii(const unsigned char **inbuf, size_t *inbytesleft,
                            unsigned char **outbuf, size_t *outbytesleft, icv_context *cd) {
    // The 'I' or 'N' has been taken; the rest of the group must lie within the
    // input, or the text is not a group here.
    if (*inbytesleft < vel::HEX_GROUP_LENGTH - 1) return 0;
    const unsigned char *group = *inbuf - 1;

    const bool illegal =
        (cd->flags & ICV_ILLEGAL_RESTORE_HEX) && std::memcmp(group, "IL--", 4) == 0;
    const bool non_identical =
        (cd->flags & ICV_NON_IDENTICAL_RESTORE_HEX) && std::memcmp(group, "NI--", 4) == 0;
    if (!illegal && !non_identical) return 0;

    const int byte = vel::hex_group_byte(group[4], group[5]);
    if (byte < 0) return 0;
    return vel::store_restored_byte(byte, vel::HEX_GROUP_LENGTH - 1, inbuf, inbytesleft, outbuf,
                                    outbytesleft);
}
