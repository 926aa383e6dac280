// Escape-sequence history and lookback: not yet implemented.
#include "vel_iconv_common.h"

void __clearbuf(esc_history *) {}
void __putbuf(esc_history *, int) {}
int __cmpbuf(const esc_history *, const unsigned char *, size_t) {
    return -1;
}
ssize_t __next_of_esc_seq(const unsigned char **, unsigned char **, size_t *, icv_context *, int) {
    return 0;
}
