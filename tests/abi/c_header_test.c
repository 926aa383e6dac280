/* The module's public header compiles as C11, its record has the documented
 * layout, and a C program converts through the entry points. */
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "EUC-JIS-2004_TO_UCS-2LE.h"

#if defined(__x86_64__) || defined(__aarch64__)
_Static_assert(offsetof(icv_context, shift_state) == 0, "shift_state");
_Static_assert(offsetof(icv_context, non_identical_count) == 16, "non_identical_count");
_Static_assert(offsetof(icv_context, flags) == 24, "flags");
_Static_assert(offsetof(icv_context, replacement_char) == 28, "replacement_char");
_Static_assert(offsetof(icv_context, whole_string) == 36, "whole_string");
_Static_assert(offsetof(icv_context, history) == 40, "history");
_Static_assert(sizeof(esc_history) == 9, "esc_history");
#endif

int main(void) {
    icv_context *cd = _icv_open();
    /* Failure comes back as the pointer value -1, as with iconv_open, so a null check would miss
       it. */
    if (cd == (icv_context *)-1) return 1;
    /* The array also holds a terminating NUL; in_left is 3 to keep it out of the conversion. */
    const char input[] = "A\xa4\xa2";
    const char *in = input;
    size_t in_left = 3;
    char output[8];
    char *out = output;
    size_t out_left = sizeof output;
    size_t result = _icv_iconv(cd, &in, &in_left, &out, &out_left);
    _icv_close(cd);
    /* A gives 41 00 and the pair A4 A2 gives U+3042, low byte first as 42 30: four bytes written,
       four of eight left. */
    if (result != 0 || in_left != 0 || out_left != 4 || memcmp(output, "A\0\x42\x30", 4) != 0) {
        fprintf(stderr, "conversion through the C interface failed\n");
        return 1;
    }
    /* Cleared first, so that an EBADF seen below can only come from closing the null handle. */
    errno = 0;
    _icv_close(NULL);
    return errno == EBADF ? 0 : 1;
}
