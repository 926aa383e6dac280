/*
 * A stand-in conversion module for the loader tests: it copies bytes through
 * unchanged and echoes what the host passed, so the tests can see that flags
 * and control requests arrive as given. Built once with all six entry points,
 * once without _icv_iconvctl, and once with the six names as data objects.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#define FAKE_EXPORT __attribute__((visibility("default")))

#ifdef FAKE_DATA_ENTRY_POINTS
/* The six names, exported as data: a host that called them would jump into
 * these bytes. */
FAKE_EXPORT int _icv_open[4] = {-1, -1, -1, -1};
FAKE_EXPORT int _icv_open_attr[4] = {-1, -1, -1, -1};
FAKE_EXPORT int _icv_iconv[4] = {-1, -1, -1, -1};
FAKE_EXPORT int _icv_iconvctl[4] = {-1, -1, -1, -1};
FAKE_EXPORT int _icv_iconvstr[4] = {-1, -1, -1, -1};
FAKE_EXPORT int _icv_close[4] = {-1, -1, -1, -1};
#else

typedef struct icv_context {
    int flags;
} icv_context;

FAKE_EXPORT icv_context *_icv_open_attr(int flags, void *reserved) {
    (void)reserved;
    icv_context *cd = malloc(sizeof *cd);
    if (cd == NULL) {
        errno = ENOMEM;
        return (icv_context *)-1;
    }
    cd->flags = flags;
    return cd;
}

FAKE_EXPORT icv_context *_icv_open(void) {
    return _icv_open_attr(0, NULL);
}

FAKE_EXPORT void _icv_close(icv_context *cd) {
    free(cd);
}

FAKE_EXPORT size_t _icv_iconv(icv_context *cd, const char **inbuf, size_t *inbytesleft,
                              char **outbuf, size_t *outbytesleft) {
    (void)cd;
    if (inbuf == NULL || *inbuf == NULL) return 0;
    size_t n = *inbytesleft < *outbytesleft ? *inbytesleft : *outbytesleft;
    memcpy(*outbuf, *inbuf, n);
    *inbuf += n;
    *inbytesleft -= n;
    *outbuf += n;
    *outbytesleft -= n;
    if (*inbytesleft != 0) {
        errno = E2BIG;
        return (size_t)-1;
    }
    return 0;
}

#ifndef FAKE_WITHOUT_ICONVCTL
/* Writes the handle's flags to the argument; the result tells the request. */
FAKE_EXPORT int _icv_iconvctl(icv_context *cd, int request, void *argument) {
    if (argument != NULL) *(int *)argument = cd->flags;
    return 1000 + request;
}
#endif

/* Copies what fits; the result is the flags it was given. */
FAKE_EXPORT size_t _icv_iconvstr(const char *inbuf, size_t *inbytesleft, char *outbuf,
                                 size_t *outbytesleft, int flags) {
    size_t n = *inbytesleft < *outbytesleft ? *inbytesleft : *outbytesleft;
    memcpy(outbuf, inbuf, n);
    *inbytesleft -= n;
    *outbytesleft -= n;
    return (size_t)flags;
}
#endif
