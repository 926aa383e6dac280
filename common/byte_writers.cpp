// Replacement writers for byte-oriented targets: ASCII-compatible encodings,
// where each character of the hex form is one byte, and ISO-2022-JP, where
// the writer must first designate the set that its bytes belong to.
//
// Every writer stores into a working copy of the output position and hands it
// back only when everything has fitted; after E2BIG the caller's position is
// where it was and the call can be repeated with more room. A replacement is
// counted in non_identical_count only by the call that succeeds, so such a
// repeat counts it once.
#include <cerrno>

#include "hex_form.h"
#include "vel_iconv_common.h"

namespace {

constexpr unsigned char kDesignateRoman[] = {0x1B, 0x28, 0x4A};     // ESC ( J
constexpr unsigned char kDesignateJisX0208[] = {0x1B, 0x24, 0x42};  // ESC $ B

// Working copy of a caller's output position. Bytes are stored one at a time
// while room is left; the first that finds none marks the sink as failed.
struct ByteSink {
    unsigned char *out;
    size_t left;
    bool full = false;

    void put(unsigned char byte) {
        if (full || left == 0) {
            full = true;
            return;
        }
        *out++ = byte;
        --left;
    }
    template <size_t N>
    void put(const unsigned char (&sequence)[N]) {
        for (const unsigned char byte : sequence)
            put(byte);
    }
    void put_hex_group(int byte, bool non_identical) {
        for (const char c : vel::hex_group(static_cast<unsigned>(byte) & 0xFF, non_identical)) {
            put(static_cast<unsigned char>(c));
        }
    }

    // Hands the position back to the caller, or reports E2BIG and leaves the
    // caller's variables alone.
    ssize_t commit(unsigned char **outbuf, size_t *outbytesleft) const {
        if (full) {
            errno = E2BIG;
            return -1;
        }
        *outbuf = out;
        *outbytesleft = left;
        return 0;
    }
};

}  // namespace

ssize_t __replace_hex_ascii(int byte, const unsigned char **inbuf, unsigned char **outbuf,
                            size_t *outbytesleft, icv_context *cd, int mode) {
    const unsigned char *in = *inbuf;
    ByteSink sink{*outbuf, *outbytesleft};
    // The escape groups go into the same working copies as the byte's own
    // group, so the caller gets both or neither.
    if (cd->history != nullptr && !(mode & HEX_NO_LOOKBACK)) {
        if (__next_of_esc_seq(&in, &sink.out, &sink.left, cd, mode) == -1) return -1;
    }
    sink.put_hex_group(byte, (mode & ~HEX_NO_LOOKBACK) != 0);
    return sink.commit(outbuf, outbytesleft);
}

ssize_t __replace_hex_iso2022jp(int byte, const unsigned char **, unsigned char **outbuf,
                                size_t *outbytesleft, icv_context *cd, int mode) {
    ByteSink sink{*outbuf, *outbytesleft};
    // The group is plain Roman text; any other designation is left first.
    if (cd->shift_state != 0) sink.put(kDesignateRoman);
    // Unlike the other hex writers, any mode bit at all selects "NI--".
    sink.put_hex_group(byte, mode != 0);
    return sink.commit(outbuf, outbytesleft);
}

ssize_t __replace_invalid_ascii(unsigned char **outbuf, size_t *outbytesleft, icv_context *cd) {
    const uint32_t v = cd->replacement_char;
    ByteSink sink{*outbuf, *outbytesleft};
    // The replacement is packed first byte highest; bits above 23 are unused.
    if (v >= 0x10000) sink.put(static_cast<unsigned char>(v >> 16));
    if (v >= 0x100) sink.put(static_cast<unsigned char>(v >> 8));
    sink.put(static_cast<unsigned char>(v));
    if (sink.commit(outbuf, outbytesleft) == -1) return -1;
    ++cd->non_identical_count;
    return 0;
}

ssize_t __replace_invalid_iso2022jp(unsigned char **outbuf, size_t *outbytesleft, icv_context *cd) {
    const uint32_t v = cd->replacement_char;
    ByteSink sink{*outbuf, *outbytesleft};
    if (v < 0x7F) {
        if (cd->shift_state != 0) sink.put(kDesignateRoman);
        sink.put(static_cast<unsigned char>(v));
    } else if (v >= 0x100) {
        // A two-byte JIS X 0208 code; bits above 15 are unused.
        if (cd->shift_state != 1) sink.put(kDesignateJisX0208);
        sink.put(static_cast<unsigned char>(v >> 8));
        sink.put(static_cast<unsigned char>(v));
    }
    // 0x7F..0xFF has no form in ISO-2022-JP and is dropped; the replacement
    // still took place and is counted.
    if (sink.commit(outbuf, outbytesleft) == -1) return -1;
    ++cd->non_identical_count;
    return 0;
}
