/*
 * The record behind a conversion handle, the behaviour flags kept in it, and
 * the routines of the error-policy kit that every converter of the family
 * links in.
 *
 * Plain C: the host iconv framework and C programs include this header, and a
 * test compiles it as C to keep it that way.
 *
 * The kit writes replacements through two hooks, __replace_hex and
 * __replace_invalid, that it does not define: each converter defines them for
 * its own target encoding.
 */
#ifndef VEL_ICONV_COMMON_H
#define VEL_ICONV_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h> /* ssize_t */

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VEL_EXPORT __attribute__((visibility("default")))
#else
#define VEL_EXPORT
#endif

/* Behaviour flag bits of icv_context.flags. */
#define ICV_IGNORE_NUL 0x0001
#define ICV_REPLACE_INVALID 0x0002
#define ICV_ILLEGAL_DISCARD 0x0100
#define ICV_ILLEGAL_REPLACE_HEX 0x0200
#define ICV_ILLEGAL_RESTORE_HEX 0x0400
#define ICV_NON_IDENTICAL_DISCARD 0x0800
#define ICV_NON_IDENTICAL_REPLACE_HEX 0x1000
#define ICV_NON_IDENTICAL_RESTORE_HEX 0x2000
#define ICV_NON_IDENTICAL_ALT 0x4000

/* Groups of flag bits that are tested together. */
#define ICV_ILLEGAL_POLICY_MASK 0x0302       /* illegal input goes to __icv_illegal */
#define ICV_NON_IDENTICAL_POLICY_MASK 0x5800 /* non-identical goes to __icv_non_identical */
#define ICV_RESTORE_HEX_MASK 0x2400          /* hex text in the input is looked for */
#define ICV_DISCARD_MASK 0x0900              /* either discard bit */

/* Request codes of _icv_iconvctl. */
#define ICV_GET_BEHAVIOR 1
#define ICV_GET_DISCARD 2
#define ICV_GET_ALT 3
#define ICV_SET_BEHAVIOR 4
#define ICV_SET_DISCARD 5
#define ICV_SET_ALT 6
#define ICV_GET_TRIVIAL 7

/* Mode bits of the hex replacement writers. */
#define HEX_NI 0x01          /* prefix "NI--" instead of "IL--" */
#define HEX_NO_LOOKBACK 0x10 /* do not write the escape sequence before the byte */

/* The eight most recent input bytes of an ISO-2022-JP source, oldest first. */
typedef struct esc_history {
    unsigned char buf[8];
    signed char count; /* bytes held, 0..8 */
} esc_history;

/* One record per open handle. Field order and widths are part of the ABI. */
typedef struct icv_context {
    int32_t shift_state;          /* designation state of an ISO-2022-JP target; 0 here */
    int32_t aux_state;            /* always 0 */
    int32_t bom_written;          /* 0: a byte-order mark goes before the next code unit */
    int32_t little_endian;        /* exactly 1: code units low byte first */
    uint64_t non_identical_count; /* non-identical conversions since open */
    int32_t flags;                /* behaviour flag bits */
    uint32_t replacement_char;    /* written in place of invalid input */
    int32_t trivial;              /* reported by ICV_GET_TRIVIAL; always 0 */
    int32_t whole_string;         /* 1 on the private handle of _icv_iconvstr */
    esc_history *history;         /* lookback record, or null */
} icv_context;

/* Creation of the record, shared by every converter of the family. */
VEL_EXPORT icv_context *__icv_open_attr(int flags);

/*
 * Error policies. The position arguments are the addresses of the caller's
 * working copies; the input pointer already stands past the n bytes of the
 * offending sequence. 0 on success, -1 with errno set (E2BIG) on failure, in
 * which case nothing behind the addresses has changed.
 */
VEL_EXPORT ssize_t __icv_illegal(const unsigned char **inbuf, size_t *inbytesleft,
                                 unsigned char **outbuf, size_t *outbytesleft, icv_context *cd,
                                 int n);
VEL_EXPORT ssize_t __icv_invalid(const unsigned char **inbuf, unsigned char **outbuf,
                                 size_t *outbytesleft, icv_context *cd);
VEL_EXPORT ssize_t __icv_non_identical(const unsigned char **inbuf, unsigned char **outbuf,
                                       size_t *outbytesleft, icv_context *cd, int n);

/* Hooks: defined by each converter for its target. */
VEL_EXPORT ssize_t __replace_hex(int byte, const unsigned char **inbuf, unsigned char **outbuf,
                                 size_t *outbytesleft, icv_context *cd, int mode);
VEL_EXPORT ssize_t __replace_invalid(const unsigned char **inbuf, unsigned char **outbuf,
                                     size_t *outbytesleft, icv_context *cd);

/*
 * Hex restore for input that writes the hex form one byte per character. The
 * input pointer stands just after the 'I' or 'N'. 1: a group was restored and
 * its byte written; 0: no group there; -1: E2BIG.
 */
VEL_EXPORT ssize_t __restore_hex_ascii(const unsigned char **inbuf, size_t *inbytesleft,
                                       unsigned char **outbuf, size_t *outbytesleft,
                                       icv_context *cd);

/* Escape-sequence history and lookback. */
VEL_EXPORT void __clearbuf(esc_history *history);
VEL_EXPORT void __putbuf(esc_history *history, int byte);
VEL_EXPORT int __cmpbuf(const esc_history *history, const unsigned char *bytes, size_t n);
VEL_EXPORT ssize_t __next_of_esc_seq(const unsigned char **inbuf, unsigned char **outbuf,
                                     size_t *outbytesleft, icv_context *cd, int mode);

/* Replacement writers for byte-oriented and ISO-2022-JP targets. */
VEL_EXPORT ssize_t __replace_hex_ascii(int byte, const unsigned char **inbuf,
                                       unsigned char **outbuf, size_t *outbytesleft,
                                       icv_context *cd, int mode);
VEL_EXPORT ssize_t __replace_invalid_ascii(unsigned char **outbuf, size_t *outbytesleft,
                                           icv_context *cd);
VEL_EXPORT ssize_t __replace_hex_iso2022jp(int byte, const unsigned char **inbuf,
                                           unsigned char **outbuf, size_t *outbytesleft,
                                           icv_context *cd, int mode);
VEL_EXPORT ssize_t __replace_invalid_iso2022jp(unsigned char **outbuf, size_t *outbytesleft,
                                               icv_context *cd);

#ifdef __cplusplus
}
#endif

#endif /* VEL_ICONV_COMMON_H */
