/*
 * Unicode to EUC-JIS-2004: the conversion loop of the encoder modules,
 * compiled once per module for its source form (encoder_source.h: UTF-8,
 * UTF-16LE, UCS-2LE or UTF-32LE).
 *
 *   character                          written as
 *   U+0000..U+007F                     the byte itself (code set 0)
 *   U+0080..U+009F but U+008E, U+008F  the C1 byte itself
 *   U+FF61..U+FF9F                     8E A1..DF (code set 2, katakana)
 *   a plane-1 character                A1..FE A1..FE (code set 1)
 *   a plane-2 character                8F A1..FE A1..FE (code set 3)
 *   base + mark of a pair cell         that one plane-1 cell
 *   anything else                      no cell: '?', counted, or a policy
 *
 * U+008E and U+008F have no cell: written as bytes they would be read back
 * as the leads of code sets 2 and 3 and swallow the bytes after them.
 *
 * The table is the decoder's inverse (x0213_inverse_tables.h). A pair base
 * is written only once the character after it shows whether the two join;
 * when the input of a call ends first, the base is consumed and held in the
 * handle (encoder_handle.h) for the next call or the flush call.
 *
 * The caller's pointers and counts move by whole characters only: the loop
 * advances its copies past a character once it has been written, and hands
 * the copies back when it returns, so a failing call leaves the caller at
 * the start of the character that failed.
 */
#include <cerrno>
#include <cstdint>

#include "EUC-JIS-2004_TO_UCS-2LE.h"
#include "ascii_run.h"
#include "encoder_handle.h"
#include "encoder_run.h"
#include "encoder_source.h"
#include "iconv_result.h"
#include "x0213_inverse_tables.h"

namespace {

using vel::kFailed;

// The base row of an inverse-table entry that names one, else null.
const x0213_pair_base *pair_base_of(uint16_t entry) {
    if (entry == X0213_NO_CELL || entry > X0213_PAIR_BASES) return nullptr;
    return &_vel_x0213_pair_bases[entry - 1];
}

// How a pair base was dealt with.
enum class BaseOutcome { written, held, failed };

// The positions as far as they are settled: every character before them is
// written. The steps advance them past a character only once it is.
template <class Source>
struct encoder {
    icv_context *cd;
    const int flags;
    const unsigned char *in;
    size_t in_left;
    unsigned char *out;
    size_t out_left;

    void consume(size_t n) {
        in += n;
        in_left -= n;
    }

    // The bytes of a cell; E2BIG when they do not fit.
    bool put_code(uint16_t code) {
        const unsigned n = x0213_code_length(code);
        if (out_left < n) {
            errno = E2BIG;
            return false;
        }
        x0213_store_code(out, code);
        out += n;
        out_left -= n;
        return true;
    }

    bool put_ascii(uint32_t c) {
        if (out_left == 0) {
            errno = E2BIG;
            return false;
        }
        *out++ = static_cast<unsigned char>(c);
        --out_left;
        return true;
    }

    // A character of n bytes without a cell: the replacement, counted, or the
    // non-identical policy, which sees the character's bytes.
    bool no_cell(unsigned n) {
        const unsigned char *after = in + n;
        unsigned char *o = out;
        size_t o_left = out_left;
        const ssize_t r = (flags & ICV_NON_IDENTICAL_POLICY_MASK)
                              ? __icv_non_identical(&after, &o, &o_left, cd, static_cast<int>(n))
                              : __replace_invalid(&after, &o, &o_left, cd);
        if (r == -1) return false;
        out = o;
        out_left = o_left;
        consume(n);
        return true;
    }

    // An illegal sequence of n bytes at in: EILSEQ without a policy. UTF-8
    // goes to the kit's policy, which consumes the first byte; a 16- or
    // 32-bit unit is consumed whole, with a group for each of its bytes or
    // one replacement.
    bool illegal(unsigned n) {
        errno = EILSEQ;
        if (!(flags & ICV_ILLEGAL_POLICY_MASK)) return false;
        const unsigned char *after = in + n;
        size_t after_left = in_left - n;
        unsigned char *o = out;
        size_t o_left = out_left;
        if constexpr (Source::kIllegalConsumedWhole) {
            if (flags & ICV_ILLEGAL_DISCARD) {
                // nothing written
            } else if (flags & ICV_ILLEGAL_REPLACE_HEX) {
                for (unsigned i = 0; i < n; ++i) {
                    const int mode = i == 0 ? 0 : HEX_NO_LOOKBACK;
                    if (__replace_hex(in[i], &after, &o, &o_left, cd, mode) == -1) return false;
                }
            } else if (__replace_invalid(&after, &o, &o_left, cd) == -1) {
                return false;
            }
        } else {
            if (__icv_illegal(&after, &after_left, &o, &o_left, cd, static_cast<int>(n)) == -1)
                return false;
        }
        in = after;
        in_left = after_left;
        out = o;
        out_left = o_left;
        return true;
    }

    // The input ends inside a character: EINVAL with the character left for
    // a later call that has all of it, or one replacement for what is there.
    bool incomplete() {
        if (!(flags & ICV_REPLACE_INVALID)) {
            errno = EINVAL;
            return false;
        }
        const unsigned char *end = in + in_left;
        unsigned char *o = out;
        size_t o_left = out_left;
        if (__icv_invalid(&end, &o, &o_left, cd) == -1) return false;
        out = o;
        out_left = o_left;
        consume(in_left);
        return true;
    }

    // Hex text at in, whose first character c ('I' or 'N') the flags ask to
    // restore: 1 the group's byte was written, 0 no group there, -1 E2BIG.
    ssize_t restore_group(uint32_t c) {
        const int wanted = c == 'I' ? ICV_ILLEGAL_RESTORE_HEX : ICV_NON_IDENTICAL_RESTORE_HEX;
        if (!(flags & wanted) || in_left < 6 * Source::kUnitBytes) return 0;
        const unsigned char *p = in + Source::kUnitBytes;
        size_t p_left = in_left - Source::kUnitBytes;
        unsigned char *o = out;
        size_t o_left = out_left;
        ssize_t r;
        if constexpr (Source::kUnitBytes == 1) {
            r = __restore_hex_ascii(&p, &p_left, &o, &o_left, cd);
        } else {
            r = __restore_hex_ucs(&p, &p_left, &o, &o_left, cd);
        }
        if (r == 1) {
            in = p;
            in_left = p_left;
            out = o;
            out_left = o_left;
        }
        return r;
    }

    // A pair base of `length` bytes at in. It joins the next character when
    // that is its mark; it is held when the input ends before the next
    // character shows (never on whole-string conversion's handle, which has
    // all its input at once).
    BaseOutcome pair_base(const x0213_pair_base &base, unsigned length) {
        const size_t after_left = in_left - length;
        if (after_left == 0 && !cd->whole_string) {
            vel::hold_character(cd, base.base);
            consume(length);
            return BaseOutcome::held;
        }
        if (after_left != 0) {
            const vel::Read next = Source::read(in + length, after_left);
            if (next.kind == vel::ReadKind::character) {
                const uint16_t pair = x0213_pair_code(base, next.code_point);
                if (pair != 0) {
                    if (!put_code(pair)) return BaseOutcome::failed;
                    consume(length + next.length);
                    return BaseOutcome::written;
                }
            } else if (next.kind == vel::ReadKind::incomplete && !(flags & ICV_REPLACE_INVALID) &&
                       !cd->whole_string) {
                // The cut character may be the mark: the base waits for the
                // call that has all of it.
                vel::hold_character(cd, base.base);
                consume(length);
                errno = EINVAL;
                return BaseOutcome::failed;
            }
        }
        if (!put_code(base.code)) return BaseOutcome::failed;
        consume(length);
        return BaseOutcome::written;
    }

    // A base held since an earlier call meets the first character of this
    // one. It stays held when that character is cut short and may be its
    // mark, or when the output has no room for it.
    bool resolve_held() {
        const x0213_pair_base *base = pair_base_of(x0213_inverse_entry(vel::held_character(cd)));
        if (base == nullptr) {  // not a base: nothing this module holds
            vel::drop_held_character(cd);
            return true;
        }
        const vel::Read next = Source::read(in, in_left);
        if (next.kind == vel::ReadKind::incomplete && !(flags & ICV_REPLACE_INVALID)) {
            errno = EINVAL;
            return false;
        }
        if (next.kind == vel::ReadKind::character) {
            const uint16_t pair = x0213_pair_code(*base, next.code_point);
            if (pair != 0) {
                if (!put_code(pair)) return false;
                consume(next.length);
                vel::drop_held_character(cd);
                return true;
            }
        }
        if (!put_code(base->code)) return false;
        vel::drop_held_character(cd);
        return true;
    }
};

// The reset call. With an output buffer it is also the flush call: a held
// base is written first (E2BIG when it does not fit, and it stays held);
// without one the held base is dropped.
size_t reset(icv_context *cd, char **outbuf, size_t *outbytesleft) {
    const x0213_pair_base *base = pair_base_of(x0213_inverse_entry(vel::held_character(cd)));
    if (base != nullptr && outbuf != nullptr && *outbuf != nullptr && outbytesleft != nullptr) {
        const unsigned n = x0213_code_length(base->code);
        if (*outbytesleft < n) {
            errno = E2BIG;
            return kFailed;
        }
        x0213_store_code(reinterpret_cast<unsigned char *>(*outbuf), base->code);
        *outbuf += n;
        *outbytesleft -= n;
    }
    vel::drop_held_character(cd);
    vel::reset_encoder(cd);
    return 0;
}

template <class Source>
size_t convert(icv_context *cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
               size_t *outbytesleft) {
    if (inbuf == nullptr || *inbuf == nullptr) return reset(cd, outbuf, outbytesleft);
    // Nothing to convert: neither output argument is touched, a held base
    // stays held.
    if (*inbytesleft == 0) return cd->non_identical_count;
    encoder<Source> e{cd,
                      cd->flags,
                      reinterpret_cast<const unsigned char *>(*inbuf),
                      *inbytesleft,
                      reinterpret_cast<unsigned char *>(*outbuf),
                      *outbytesleft};
    // Hex text is looked for only when a restore flag asks for it.
    const bool restore = (e.flags & ICV_RESTORE_HEX_MASK) != 0;

    // The only place where the caller's variables change.
    auto finish = [&](bool ok) {
        *inbuf = reinterpret_cast<const char *>(e.in);
        *inbytesleft = e.in_left;
        *outbuf = reinterpret_cast<char *>(e.out);
        *outbytesleft = e.out_left;
        return ok ? cd->non_identical_count : kFailed;
    };

    if (vel::held_character(cd) != 0 && !e.resolve_held()) return finish(false);

    while (e.in_left != 0) {
        {  // Plain characters first; the steps below take what the run stops at.
            const unsigned char *in = e.in;
            unsigned char *out = e.out;
            vel::encode_run<Source>(in, e.in + e.in_left, out, e.out + e.out_left, restore);
            e.in_left -= static_cast<size_t>(in - e.in);
            e.out_left -= static_cast<size_t>(out - e.out);
            e.in = in;
            e.out = out;
            if (e.in_left == 0) break;
        }
        const vel::Read r = Source::read(e.in, e.in_left);
        if (r.kind == vel::ReadKind::character) [[likely]] {
            const uint32_t c = r.code_point;
            if (c < 0x80) {
                if (restore && vel::starts_hex_group(c)) {
                    const ssize_t restored = e.restore_group(c);
                    if (restored == -1) return finish(false);
                    if (restored == 1) continue;
                }
                if (!e.put_ascii(c)) return finish(false);
                e.consume(r.length);
                continue;
            }
            const uint16_t entry = x0213_inverse_entry(c);
            if (entry >= X0213_FIRST_CODE) [[likely]] {
                if (!e.put_code(entry)) return finish(false);
                e.consume(r.length);
                continue;
            }
            if (entry == X0213_NO_CELL) {
                if (!e.no_cell(r.length)) return finish(false);
                continue;
            }
            if (e.pair_base(*pair_base_of(entry), r.length) == BaseOutcome::failed)
                return finish(false);
        } else if (r.kind == vel::ReadKind::illegal) {
            if (!e.illegal(r.length)) return finish(false);
        } else if (!e.incomplete()) {
            return finish(false);
        }
    }
    return finish(true);
}

}  // namespace

size_t _icv_iconv(icv_context *cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
                  size_t *outbytesleft) {
    return convert<vel::ModuleSource>(cd, inbuf, inbytesleft, outbuf, outbytesleft);
}
