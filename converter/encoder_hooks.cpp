// The encoder modules' hooks for the error-policy kit: their target is a
// byte encoding, so replacements go through the kit's byte writers. The
// modules that read 16- or 32-bit units also restore hex text written in
// them, one code unit per character of the group.
#include "EUC-JIS-2004_TO_UCS-2LE.h"
#include "encoder_source.h"
#include "hex_form.h"

ssize_t __replace_hex(int byte, const unsigned char **inbuf, unsigned char **outbuf,
                      size_t *outbytesleft, icv_context *cd, int mode) {
    return __replace_hex_ascii(byte, inbuf, outbuf, outbytesleft, cd, mode);
}

ssize_t __replace_invalid(const unsigned char ** /*inbuf*/, unsigned char **outbuf,
                          size_t *outbytesleft, icv_context *cd) {
    return __replace_invalid_ascii(outbuf, outbytesleft, cd);
}

#if !defined(VEL_SOURCE_UTF8)
ssize_t __restore_hex_ucs(const unsigned char **inbuf, size_t *inbytesleft, unsigned char **outbuf,
                          size_t *outbytesleft, icv_context *cd) {
    constexpr size_t kUnit = vel::ModuleSource::kUnitBytes;
    constexpr size_t kRest = (vel::HEX_GROUP_LENGTH - 1) * kUnit;
    // The first unit has been taken; the other five must lie within the input.
    if (*inbytesleft < kRest) return 0;
    const unsigned char *group = *inbuf - kUnit;
    const bool little_endian = cd->little_endian == 1;
    auto unit = [&](int i) -> uint32_t {
        const unsigned char *p = group + i * kUnit;
        uint32_t value = 0;
        for (size_t k = 0; k < kUnit; ++k)
            value = value << 8 | p[little_endian ? kUnit - 1 - k : k];
        return value;
    };
    const bool illegal = unit(0) == 'I' && unit(1) == 'L';
    const bool non_identical = unit(0) == 'N' && unit(1) == 'I';
    if (!(illegal || non_identical) || unit(2) != '-' || unit(3) != '-') return 0;
    const int byte = vel::hex_group_byte(unit(4), unit(5));
    if (byte < 0) return 0;
    return vel::store_restored_byte(byte, kRest, inbuf, inbytesleft, outbuf, outbytesleft);
}
#endif
