/*
 * The EUC-JIS-2004 to UCS-2LE conversion module: its six entry points and the
 * UCS-2 replacement and restore routines that it exports beside the kit.
 *
 * Plain C; a host loads the module by name and resolves these symbols.
 */
#ifndef EUC_JIS_2004_TO_UCS_2LE_H
#define EUC_JIS_2004_TO_UCS_2LE_H

#include "vel_iconv_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Open a handle: flags 0. All-ones pointer with errno ENOMEM on failure. */
VEL_EXPORT icv_context *_icv_open(void);
/* Open a handle with behaviour flags; the second argument is ignored. */
VEL_EXPORT icv_context *_icv_open_attr(int flags, void *reserved);
/* Release a handle; a null handle sets errno to EBADF. */
VEL_EXPORT void _icv_close(icv_context *cd);

/*
 * Convert. Positions move by whole characters. Returns the handle's count of
 * non-identical conversions, 0 after a reset (null inbuf or *inbuf), or
 * (size_t)-1 with errno E2BIG, EINVAL or EILSEQ.
 */
VEL_EXPORT size_t _icv_iconv(icv_context *cd, const char **inbuf, size_t *inbytesleft,
                             char **outbuf, size_t *outbytesleft);

/* Read or change a handle's behaviour; argument points to an int32_t. */
VEL_EXPORT int _icv_iconvctl(icv_context *cd, int request, void *argument);

/*
 * Convert one whole string without a handle. Stops before the first NUL unless
 * ICV_IGNORE_NUL; only ICV_IGNORE_NUL and ICV_REPLACE_INVALID have an effect.
 * *inbytesleft is reduced by what was consumed, on failure too.
 */
VEL_EXPORT size_t _icv_iconvstr(const char *inbuf, size_t *inbytesleft, char *outbuf,
                                size_t *outbytesleft, int flags);

/* UCS-2 writers behind the hooks. */
VEL_EXPORT ssize_t __replace_hex_utf32(int byte, const unsigned char **inbuf,
                                       unsigned char **outbuf, size_t *outbytesleft,
                                       icv_context *cd, int mode);
VEL_EXPORT ssize_t __replace_invalid_utf32(const unsigned char **inbuf, unsigned char **outbuf,
                                           size_t *outbytesleft, icv_context *cd);

/* Hex restore for UCS-2 input; the input pointer stands after the first code unit. */
VEL_EXPORT ssize_t __restore_hex_ucs(const unsigned char **inbuf, size_t *inbytesleft,
                                     unsigned char **outbuf, size_t *outbytesleft, icv_context *cd);

#ifdef __cplusplus
}
#endif

#endif /* EUC_JIS_2004_TO_UCS_2LE_H */
