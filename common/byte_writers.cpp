// Replacement writers for byte-oriented targets: not yet implemented.
#include <cerrno>

#include "vel_iconv_common.h"

ssize_t __replace_hex_ascii(int, const unsigned char **, unsigned char **, size_t *, icv_context *,
                            int) {
    errno = E2BIG;
    return -1;
}
ssize_t __replace_invalid_ascii(unsigned char **, size_t *, icv_context *) {
    errno = E2BIG;
    return -1;
}
ssize_t __replace_hex_iso2022jp(int, const unsigned char **, unsigned char **, size_t *,
                                icv_context *, int) {
    errno = E2BIG;
    return -1;
}
ssize_t __replace_invalid_iso2022jp(unsigned char **, size_t *, icv_context *) {
    errno = E2BIG;
    return -1;
}
