// Conversion of one whole string on a private handle.
#include <cerrno>
#include <cstring>

#include "EUC-JIS-2004_TO_UCS-2LE.h"
#include "iconv_result.h"

namespace {
using vel::kFailed;
constexpr int kWholeStringFlags = ICV_IGNORE_NUL | ICV_REPLACE_INVALID;

// The string ends before its first NUL character: a NUL byte in a byte
// source, a NUL code unit (two or four zero bytes at an offset that is a
// multiple of the unit) in a 16- or 32-bit source, whose ASCII characters
// all have a zero byte.
#if defined(VEL_SOURCE_UTF16LE) || defined(VEL_SOURCE_UCS2LE) || defined(VEL_SOURCE_UTF32LE)
#if defined(VEL_SOURCE_UTF32LE)
constexpr size_t kUnitBytes = 4;
#else
constexpr size_t kUnitBytes = 2;
#endif
size_t length_before_nul(const char *inbuf, size_t length) {
    static constexpr char kNul[kUnitBytes] = {};
    for (size_t i = 0; i + kUnitBytes <= length; i += kUnitBytes) {
        if (std::memcmp(inbuf + i, kNul, kUnitBytes) == 0) return i;
    }
    return length;
}
#else
size_t length_before_nul(const char *inbuf, size_t length) {
    const void *nul = std::memchr(inbuf, 0, length);
    return nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - inbuf) : length;
}
#endif
}  // namespace

size_t _icv_iconvstr(const char *inbuf, size_t *inbytesleft, char *outbuf, size_t *outbytesleft,
                     int flags) {
    size_t length = *inbytesleft;
    if (!(flags & ICV_IGNORE_NUL)) {
        // Without input there is no NUL to look for and nothing to convert.
        if (inbuf == nullptr) return 0;
        length = length_before_nul(inbuf, length);
    }

    icv_context *cd = _icv_open_attr(flags & kWholeStringFlags, nullptr);
    if (cd == reinterpret_cast<icv_context *>(-1)) return kFailed;  // errno is ENOMEM
    cd->whole_string = 1;

    const char *in = inbuf;
    size_t in_left = length;
    char *out = outbuf;
    size_t result = _icv_iconv(cd, &in, &in_left, &out, outbytesleft);
    if (result == kFailed) {
        if (errno == EILSEQ) {
            _icv_iconv(cd, nullptr, &in_left, &out, outbytesleft);
            errno = EILSEQ;
        }
    } else if (_icv_iconv(cd, nullptr, &in_left, &out, outbytesleft) == kFailed) {
        result = kFailed;
    }

    const int saved_errno = errno;
    _icv_close(cd);
    errno = saved_errno;

    *inbytesleft -= length - in_left;
    return result;
}
