/*
 * Host layer, C face: opens a conversion module by the names of its two
 * encodings and drives it through the module's six entry points. The calls
 * have the shape of iconv(3): iconv_open's argument order (to, from), the
 * all-ones value with errno on failure, and vel_iconv with iconv's signature.
 *
 * A conversion from FROM to TO lives in the file FROM_TO_TO.so of the module
 * directory. The directory is the first of:
 *   1. the module_dir argument, when it is not null;
 *   2. the environment variable VEL_ICONV_MODULE_DIR, when set and not empty;
 *   3. lib/vel-iconv beside this host library, found at run time, when it
 *      exists (so an installed tree keeps working wherever it is moved);
 *   4. lib/vel-iconv beside the running program's bin/, when it exists;
 *   5. the module directory configured when the library was built.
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
 *
 * Threads: vel_iconv_open, vel_iconv_open_attr, vel_iconvstr, vel_iconv_list
 * and vel_iconv_error may be called from any number of threads at once
 * (while no thread changes VEL_ICONV_MODULE_DIR). A handle belongs to one
 * thread at a time: calls of vel_iconv, vel_iconvctl and vel_iconv_close on
 * the same handle must not overlap; calls on different handles are
 * independent. errno and vel_iconv_error() are the calling thread's.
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

/*
 * Convert as iconv(3) does, through the module's _icv_iconv. Returns the
 * number of non-identical conversions made by this call, or (size_t)-1 with
 * errno E2BIG, EINVAL or EILSEQ (EBADF for a null or failed handle). The
 * characters converted before a failure stay converted; their non-identical
 * conversions are added to the result of the next call that succeeds, so the
 * results add up to the handle's total. A null inbuf (or *inbuf) is the
 * flush-and-reset call; it returns the non-identical conversions of what it
 * writes.
 */
size_t vel_iconv(vel_iconv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf,
                 size_t *outbytesleft);
/* The module's _icv_iconvctl on this handle. */
int vel_iconvctl(vel_iconv_t cd, int request, void *argument);
/* 0, or -1 with errno EBADF for a null or failed handle. */
int vel_iconv_close(vel_iconv_t cd);

/*
 * Convert one whole string in one call, without a handle, through the
 * module's _icv_iconvstr. The input ends before its first NUL byte unless
 * flags has ICV_IGNORE_NUL, in which case all *inbytesleft bytes are
 * converted. Only ICV_IGNORE_NUL and ICV_REPLACE_INVALID take effect.
 * *inbytesleft and *outbytesleft are reduced by what was consumed and
 * written, on failure too; outbuf itself is not moved. Returns the number of
 * non-identical conversions in the string, or (size_t)-1 with errno: E2BIG,
 * EINVAL or EILSEQ from the conversion (the input consumed so far tells
 * where it stopped), or as for vel_iconv_open_attr when the module cannot be
 * opened (the counts are then unchanged).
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
