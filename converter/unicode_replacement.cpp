// The converter's two hooks for the error-policy kit, the replacement writers
// behind them, and the restore of hex groups written in the target's form,
// all for the module's target (module_target.h).
#include <cerrno>

#include "EUC-JIS-2004_TO_UCS-2LE.h"
#include "hex_form.h"
#include "module_target.h"
#include "unicode_replacement.h"

using vel::ModuleTarget;

ssize_t __replace_hex(int byte, const unsigned char **inbuf, unsigned char **outbuf,
                      size_t *outbytesleft, icv_context *cd, int mode) {
    return __replace_hex_utf32(byte & 0xFF, inbuf, outbuf, outbytesleft, cd, mode);
}

ssize_t __replace_invalid(const unsigned char **inbuf, unsigned char **outbuf, size_t *outbytesleft,
                          icv_context *cd) {
    return __replace_invalid_utf32(inbuf, outbuf, outbytesleft, cd);
}

ssize_t __replace_hex_utf32(int byte, const unsigned char **inbuf, unsigned char **outbuf,
                            size_t *outbytesleft, icv_context *cd, int mode) {
    const unsigned char *in = *inbuf;
    unsigned char *out = *outbuf;
    size_t out_left = *outbytesleft;

    // The escape sequence in front of the byte, if the history shows one, goes
    // into the same copies: the caller sees all groups or none.
    if (cd->history != nullptr && !(mode & HEX_NO_LOOKBACK)) {
        if (__next_of_esc_seq(&in, &out, &out_left, cd, mode) == -1) return -1;
    }
    const bool non_identical = (mode & ~HEX_NO_LOOKBACK) != 0;
    // The mark written with the first character is taken back with the
    // group when a later character does not fit.
    const int32_t mark_state = cd->bom_written;
    for (const char c : vel::hex_group(static_cast<unsigned>(byte) & 0xFF, non_identical)) {
        if (ModuleTarget::write(static_cast<unsigned char>(c), &out, &out_left, cd) == -1) {
            cd->bom_written = mark_state;
            return -1;
        }
    }
    *outbuf = out;
    *outbytesleft = out_left;
    return 0;
}

ssize_t __replace_invalid_utf32(const unsigned char **inbuf, unsigned char **outbuf,
                                size_t *outbytesleft, icv_context *cd) {
    return vel::replace_invalid_character<ModuleTarget>(inbuf, outbuf, outbytesleft, cd, 1);
}

ssize_t __restore_hex_ucs(const unsigned char **inbuf, size_t *inbytesleft, unsigned char **outbuf,
                          size_t *outbytesleft, icv_context *cd) {
    constexpr size_t kUnit = ModuleTarget::kHexUnitBytes;
    // The first unit has been taken; the other five must lie within the input.
    if (*inbytesleft < (vel::HEX_GROUP_LENGTH - 1) * kUnit) return 0;
    const unsigned char *group = *inbuf - kUnit;
    auto unit = [&](int i) -> uint32_t { return ModuleTarget::hex_unit(group + i * kUnit, cd); };

    const bool illegal = unit(0) == 'I' && unit(1) == 'L';
    const bool non_identical = unit(0) == 'N' && unit(1) == 'I';
    if (!(illegal || non_identical) || unit(2) != '-' || unit(3) != '-') return 0;
    const int byte = vel::hex_group_byte(unit(4), unit(5));
    if (byte < 0) return 0;
    return vel::store_restored_byte(byte, (vel::HEX_GROUP_LENGTH - 1) * kUnit, inbuf, inbytesleft,
                                    outbuf, outbytesleft);
}
