/*
 * Host layer, C face: opens a conversion module by the names of its two
 * encodings and drives it through the module's six entry points.
 *
 * A conversion from FROM to TO lives in the file FROM_TO_TO.so of the module
 * directory. The directory is the first of: the module_dir argument when it
 * is not null; the environment variable VEL_ICONV_MODULE_DIR when it is set
 * and not empty; lib/vel-iconv beside this library, found at run time, when
 * it exists; lib/vel-iconv beside the running program's bin/, when it
 * exists; and last the location configured at build time. So an installed tree keeps working
 * wherever it is moved.
 *
 * Encoding names may contain only letters, digits, '-', '_' and '.', must not
 * start with '.' and must not contain "..": no name reaches a file outside
 * the module directory. Names are matched without regard to case, and the
 * usual aliases of the encodings the modules were built for are known
 * (EUC-JISX0213 and EUCJIS2004 for EUC-JIS-2004, UTF8 for UTF-8, and so on;
 * vel-iconv -l lists them).
 *
 * Flags and control requests go to the module unchanged (vel_iconv_common.h).
 * Failures return -1 in the result type with errno set, as iconv does;
 * vel_iconv_error() then gives a message that names the file and the cause.
 */
#ifndef VEL_HOST_H
#define VEL_HOST_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vel_iconv_handle *vel_iconv_t;

/* Environment variable that overrides the default module directory. */
#define VEL_ICONV_MODULE_DIR_ENV "VEL_ICONV_MODULE_DIR"

/*
 * Open a conversion from fromcode to tocode (argument order as iconv_open).
 * On failure returns (vel_iconv_t)-1 with errno:
 *   EINVAL  an encoding name is not acceptable, or no module knows it
 *   ENOENT  no module for the conversion in the module directory
 *   ENOEXEC the module cannot be loaded or lacks an entry point
 *   ENOMEM  the module could not create a handle
 */
vel_iconv_t vel_iconv_open(const char *tocode, const char *fromcode);
vel_iconv_t vel_iconv_open_attr(const char *tocode, const char *fromcode, int flags,
                                const char *module_dir);

/* The module's _icv_iconv, _icv_iconvctl and _icv_close on this handle. */
size_t vel_iconv(vel_iconv_t cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
                 size_t *outbytesleft);
int vel_iconvctl(vel_iconv_t cd, int request, void *argument);
/* 0, or -1 with errno EBADF for a null or failed handle. */
int vel_iconv_close(vel_iconv_t cd);

/*
 * Whole-string conversion through the module's _icv_iconvstr. Returns what
 * the module returns, or (size_t)-1 with errno as for vel_iconv_open_attr
 * when the module cannot be opened (the counts are then unchanged).
 */
size_t vel_iconvstr(const char *tocode, const char *fromcode, const char *inbuf,
                    size_t *inbytesleft, char *outbuf, size_t *outbytesleft, int flags,
                    const char *module_dir);

/*
 * Call callback once per conversion found in the module directory, in name
 * order; a nonzero result from callback stops the walk. Returns 0, or -1 with
 * errno when the directory cannot be read (ENOENT) or callback is null (EINVAL).
 */
int vel_iconv_list(const char *module_dir,
                   int (*callback)(const char *fromcode, const char *tocode, void *data),
                   void *data);

/* Message of the last failure of this thread in the host layer, or "". */
const char *vel_iconv_error(void);

#ifdef __cplusplus
}
#endif

#endif /* VEL_HOST_H */
