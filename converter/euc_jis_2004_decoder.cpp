/*
 * EUC-JIS-2004 to Unicode: the conversion loop, compiled once per module for
 * its target (module_target.h: UCS-2LE, UTF-16LE, UTF-8, UTF-32LE, or UTF-16
 * and UTF-32, which begin with a byte-order mark).
 *
 *   first byte   code set                      bytes  following bytes
 *   00..7F       0: ASCII                       1      -
 *   80..8D       C1 control, passed through     1      -
 *   8E           2: JIS X 0201 katakana         2      A1..DF
 *   8F           3: JIS X 0213 plane 2          3      A1..FE (row), A1..FE (cell)
 *   90..9F       C1 control, passed through     1      -
 *   A0           illegal                        1      -
 *   A1..FE       1: JIS X 0213 plane 1          2      A1..FE (cell)
 *   FF           illegal                        1      -
 *
 * A plane cell holds a BMP code point, a high surrogate that leads to the
 * non-BMP table, 0xFFFF for a character written as two code points, or 0xFFFD
 * when unassigned. UCS-2 cannot hold a character above U+FFFF: it is written
 * as U+FFFD and counted as a non-identical conversion, unless a policy flag
 * sends it to the non-identical policy instead. The other targets write it
 * exactly; in every target an unassigned cell is U+FFFD, counted.
 *
 * The caller's pointers and counts move by whole characters only: the loop
 * works on private copies and commits them after each character, so a failing
 * call leaves the caller at the start of the character that failed and can be
 * repeated from there. A pair is committed after its second code unit.
 *
 * Runs of plain characters go through the run functions of the decoding path
 * chosen for the processor (plain_run.h); everything else through the
 * character steps below. The loop is a template over the target, which says
 * how a value is written and whether the runs may store it themselves.
 */
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "EUC-JIS-2004_TO_UCS-2LE.h"
#include "euc_byte_classes.h"
#include "iconv_result.h"
#include "module_target.h"
#include "plain_run.h"
#include "unicode_replacement.h"
#include "utf16_writer.h"
#include "widened_run.h"
#include "x0213_tables.h"

namespace {

using vel::kFailed;
using vel::euc::is_kana_byte;
using vel::euc::is_plane_byte;
using vel::euc::Lead;
using vel::euc::plane_index;

constexpr bool is_high_surrogate(uint32_t v) {
    return v >= 0xD800 && v <= 0xDBFF;
}

// The private copies of the caller's positions, and the steps that every
// character goes through.
template <class Target>
struct decoder {
    icv_context *cd;
    const int flags;
    const unsigned char *in;
    size_t in_left;
    unsigned char *out;
    size_t out_left;

    // The next input byte; the caller has made sure there is one.
    unsigned take() {
        --in_left;
        return *in++;
    }

    // A value from a table or a lookup: written, or handed to the
    // non-identical policy when it has no exact counterpart in the target and
    // a policy is asked for. n is the length of the character in bytes.
    bool emit(uint32_t value, int n) {
        if ((flags & ICV_NON_IDENTICAL_POLICY_MASK) && Target::is_non_identical(value)) {
            return __icv_non_identical(&in, &out, &out_left, cd, n) != -1;
        }
        return Target::write(value, &out, &out_left, cd) != -1;
    }

    // The input pointer stands past the n bytes taken up to the bad one.
    bool illegal(int n) {
        errno = EILSEQ;
        if (!(flags & ICV_ILLEGAL_POLICY_MASK)) return false;
        return __icv_illegal(&in, &in_left, &out, &out_left, cd, n) != -1;
    }

    // Hex text at the input pointer, just past its 'I' or 'N': the byte it
    // names goes to the output as it is (1), or it is not a group (0), or
    // there is no room (-1, E2BIG). A byte-order mark that is due goes first,
    // so that the output still begins with it.
    ssize_t restore_hex() {
        if (!vel::kModuleBeginsWithMark || cd->bom_written != 0)
            return __restore_hex_ascii(&in, &in_left, &out, &out_left, cd);
        constexpr size_t kMark = vel::kModuleMarkBytes;
        const bool mark_fits = out_left > kMark;
        unsigned char *after_mark = mark_fits ? out + kMark : out;
        size_t left = mark_fits ? out_left - kMark : 0;
        const ssize_t restored = __restore_hex_ascii(&in, &in_left, &after_mark, &left, cd);
        if (restored == 1) {
            vel::store_module_mark(out, cd);
            cd->bom_written = 1;
            out = after_mark;
            out_left = left;
        }
        return restored;
    }

    bool decode_plane1(unsigned row_byte, unsigned cell_byte) {
        const uint32_t entry = _vel_tbl_jisx0208_to_ucs2[plane_index(row_byte, cell_byte)];
        const uint32_t key = row_byte << 8 | cell_byte;
        if (is_high_surrogate(entry)) return emit(_vel_lookup_x0213_nonbmp(key, entry), 2);
        if (entry == X0213_CELL_COMPOSE) {
            uint32_t second = 0;
            const uint32_t first = _vel_lookup_x0213_compose(key, &second);
            return emit(first, 2) && emit(second, 2);
        }
        return emit(entry, 2);
    }

    bool decode_plane2(unsigned row_byte, unsigned cell_byte) {
        const uint32_t entry = _vel_tbl_jisx0213p2_to_ucs2[plane_index(row_byte, cell_byte)];
        if (is_high_surrogate(entry)) {
            const uint32_t key = row_byte << 8 | (cell_byte & 0x7F);
            return emit(_vel_lookup_x0213_nonbmp(key, entry), 3);
        }
        return emit(entry, 3);
    }
};

// A run of plain characters on the private copies.
template <class Target>
void run(const vel::RunKernels &kernels, bool restore, decoder<Target> &d) {
    vel::RunPositions p{d.in,
                        d.in + d.in_left,
                        d.out,
                        d.out + d.out_left,
                        (d.flags & ICV_NON_IDENTICAL_POLICY_MASK) == 0,
                        0,
                        (d.flags & ICV_ILLEGAL_DISCARD) != 0,
                        false};
    const vel::RunFunction run = restore ? kernels.restoring : kernels.plain;
    // A target whose vector runs write another form (UTF-32LE: UTF-16LE)
    // gets it widened; its portable runs write the target's form themselves.
    if constexpr (std::is_same_v<vel::RunTarget, Target>) {
        run(p);
    } else if (&kernels == &vel::kScalarRuns) {
        run(p);
    } else {
        vel::widened_run(run, restore, p);
    }
    if (p.dropped) errno = EILSEQ;
    d.cd->non_identical_count += p.counted;
    d.in_left -= static_cast<size_t>(p.in - d.in);
    d.out_left -= static_cast<size_t>(p.out - d.out);
    d.in = p.in;
    d.out = p.out;
}

template <class Target>
size_t convert(const vel::RunKernels &kernels, icv_context *cd, const char **inbuf,
               size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    if (inbuf == nullptr || *inbuf == nullptr) {
        vel::reset_module_output(cd);
        return 0;
    }
    // Nothing to convert: neither output argument is touched.
    if (*inbytesleft == 0) return cd->non_identical_count;
    decoder<Target> d{cd,
                      cd->flags,
                      reinterpret_cast<const unsigned char *>(*inbuf),
                      *inbytesleft,
                      reinterpret_cast<unsigned char *>(*outbuf),
                      *outbytesleft};

    // Hex text is looked for only when a restore flag asks for it.
    const bool restore = (d.flags & ICV_RESTORE_HEX_MASK) != 0;
    // Not while a byte-order mark is due: the first unit goes through the
    // writer, and the runs take over once it is written.
    bool runs = Target::runs_allowed(cd);

    // The only place where the caller's variables change.
    auto commit = [&] {
        *inbuf = reinterpret_cast<const char *>(d.in);
        *inbytesleft = d.in_left;
        *outbuf = reinterpret_cast<char *>(d.out);
        *outbytesleft = d.out_left;
    };

    for (;;) {
        if (runs) {
            const size_t before = d.in_left;
            run(kernels, restore, d);
            if (d.in_left != before) {
                commit();
                if (d.in_left == 0) return cd->non_identical_count;
            }
        }

        const unsigned char *const character_start = d.in;
        // A character of several units (a pair, hex groups) may write the
        // mark with its first unit and then fail: the mark is then due again,
        // as nothing of the character is committed.
        const int32_t mark_state = cd->bom_written;
        auto fail = [&] {
            cd->bom_written = mark_state;
            return kFailed;
        };
        const unsigned first = d.take();
        bool incomplete = false;
        bool ok = true;

        switch (vel::euc::lead_class(static_cast<unsigned char>(first))) {
            case Lead::ascii:
                if (restore && (first == 'I' || first == 'N') && d.in_left >= 5) {
                    const ssize_t restored = d.restore_hex();
                    if (restored == -1) return fail();
                    if (restored == 1) goto character_done;
                }
                ok = d.emit(_vel_tbl_jisx0201roman_to_ucs2[first], 1);
                break;
            case Lead::control:
                // C1 controls are their own code points and never non-identical.
                ok = Target::write(first, &d.out, &d.out_left, cd) != -1;
                break;
            case Lead::kana:
                if (d.in_left == 0) {
                    incomplete = true;
                } else {
                    const unsigned kana = d.take();
                    ok = is_kana_byte(kana)
                             ? d.emit(_vel_tbl_jisx0201kana_to_ucs2[kana - vel::euc::kKanaFirst], 2)
                             : d.illegal(2);
                }
                break;
            case Lead::plane2:
                if (d.in_left == 0) {
                    incomplete = true;
                } else {
                    const unsigned row = d.take();
                    // A bad row byte is illegal even at the very end of the input.
                    if (!is_plane_byte(row)) {
                        ok = d.illegal(2);
                    } else if (d.in_left == 0) {
                        incomplete = true;
                    } else {
                        const unsigned cell = d.take();
                        ok = is_plane_byte(cell) ? d.decode_plane2(row, cell) : d.illegal(3);
                    }
                }
                break;
            case Lead::plane1:
                if (d.in_left == 0) {
                    incomplete = true;
                } else {
                    const unsigned cell = d.take();
                    ok = is_plane_byte(cell) ? d.decode_plane1(first, cell) : d.illegal(2);
                }
                break;
            case Lead::illegal:
                ok = d.illegal(1);  // A0, FF
                break;
        }

        if (incomplete) {
            // The input ends inside a character. Without replacement the
            // character stays unconsumed, for a later call that has all of it.
            if (!(d.flags & ICV_REPLACE_INVALID)) {
                errno = EINVAL;
                return fail();
            }
            // One replacement for the whole cut character; a hex group is
            // written for each of its bytes.
            const int taken = static_cast<int>(d.in - character_start);
            if (vel::replace_invalid_character<Target>(&d.in, &d.out, &d.out_left, cd, taken) == -1)
                return fail();
            d.in_left = 0;
        } else if (!ok) {
            return fail();
        }

    character_done:
        commit();
        if (!runs) runs = Target::runs_allowed(cd);
        if (d.in_left == 0) return cd->non_identical_count;
    }
}

// The runs of the path in use (decoder_path(), chosen once per process
// unless a test twin forces another).
const vel::RunKernels &module_runs() {
    switch (vel::decoder_path()) {
#if defined(__x86_64__)
        case vel::DecoderPath::avx512:
            return vel::kAvx512Runs;
        case vel::DecoderPath::avx2:
            return vel::kAvx2Runs;
        case vel::DecoderPath::sse2:
            return vel::kSse2Runs;
#endif
        default:
            return vel::kScalarRuns;
    }
}

}  // namespace

size_t _icv_iconv(icv_context *cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
                  size_t *outbytesleft) {
    return convert<vel::ModuleTarget>(module_runs(), cd, inbuf, inbytesleft, outbuf, outbytesleft);
}
