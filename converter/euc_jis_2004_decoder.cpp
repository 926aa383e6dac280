/*
 * EUC-JIS-2004 to UCS-2LE: the conversion loop.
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
 * sends it to the non-identical policy instead.
 *
 * The caller's pointers and counts move by whole characters only: the loop
 * works on private copies and commits them after each character, so a failing
 * call leaves the caller at the start of the character that failed and can be
 * repeated from there. A pair is committed after its second code unit.
 */
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "EUC-JIS-2004_TO_UCS-2LE.h"
#include "ucs2_writer.h"
#include "x0213_tables.h"

namespace {

constexpr size_t kFailed = static_cast<size_t>(-1);

constexpr bool is_plane_byte(unsigned b) {
    return b >= 0xA1 && b <= 0xFE;
}
constexpr bool is_kana_byte(unsigned b) {
    return b >= 0xA1 && b <= 0xDF;
}
constexpr bool is_high_surrogate(uint32_t v) {
    return v >= 0xD800 && v <= 0xDBFF;
}

constexpr int plane_index(unsigned row_byte, unsigned cell_byte) {
    return static_cast<int>(row_byte - 0xA1) * X0213_CELLS_PER_ROW +
           static_cast<int>(cell_byte - 0xA1);
}

// The private copies of the caller's positions, and the steps that every
// character goes through.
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
    // non-identical policy when it has no exact UCS-2 counterpart and a policy
    // is asked for. n is the length of the character in bytes.
    bool emit(uint32_t value, int n) {
        if ((flags & ICV_NON_IDENTICAL_POLICY_MASK) && (value == 0xFFFD || value > 0xFFFF)) {
            return __icv_non_identical(&in, &out, &out_left, cd, n) != -1;
        }
        return write_unicode(value, &out, &out_left, cd) != -1;
    }

    // The input pointer stands past the n bytes taken up to the bad one.
    bool illegal(int n) {
        errno = EILSEQ;
        if (!(flags & ICV_ILLEGAL_POLICY_MASK)) return false;
        return __icv_illegal(&in, &in_left, &out, &out_left, cd, n) != -1;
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

// Fast path for the bulk of any text: a run of characters whose value is a
// BMP code point other than U+FFFD, written straight to the output. Such a
// character is never non-identical and never counted, so the run commits the
// same positions as the character steps would. It stops, leaving the
// positions at the start of the character, at anything else: a character
// that needs a lookup or a policy, a cut or illegal sequence, 'I' or 'N'
// while hex text is restored, or too little output room.
void convert_plain_run(decoder &d, bool restore) {
    // Local copies: stores through the output pointer may alias anything
    // reachable through memory, and would force reloads of the positions.
    const unsigned char *in = d.in;
    size_t in_left = d.in_left;
    unsigned char *out = d.out;
    size_t out_left = d.out_left;

    while (in_left != 0 && out_left >= 2) {
        const unsigned first = in[0];
        uint32_t value;
        size_t length;
        if (first < 0x80) {
            // Eight ASCII bytes at a time; code set 0 maps each byte to itself.
            if (!restore && in_left >= 8 && out_left >= 16) {
                uint64_t block;
                std::memcpy(&block, in, sizeof block);
                if ((block & 0x8080808080808080u) == 0) {
                    for (size_t i = 0; i < 8; ++i) {
                        out[2 * i] = in[i];
                        out[2 * i + 1] = 0;
                    }
                    in += 8;
                    in_left -= 8;
                    out += 16;
                    out_left -= 16;
                    continue;
                }
            }
            if (restore && (first == 'I' || first == 'N')) break;
            value = _vel_tbl_jisx0201roman_to_ucs2[first];
            length = 1;
        } else if (is_plane_byte(first)) {
            if (in_left < 2 || !is_plane_byte(in[1])) break;
            value = _vel_tbl_jisx0208_to_ucs2[plane_index(first, in[1])];
            length = 2;
        } else if (first == 0x8E) {
            if (in_left < 2 || !is_kana_byte(in[1])) break;
            value = _vel_tbl_jisx0201kana_to_ucs2[in[1] - 0xA1];
            length = 2;
        } else if (first == 0x8F) {
            if (in_left < 3 || !is_plane_byte(in[1]) || !is_plane_byte(in[2])) break;
            value = _vel_tbl_jisx0213p2_to_ucs2[plane_index(in[1], in[2])];
            length = 3;
        } else {
            break;
        }
        if (is_high_surrogate(value) || value == X0213_CELL_COMPOSE ||
            value == X0213_CELL_UNASSIGNED)
            break;
        vel::store_code_unit(out, value, true);
        out += 2;
        out_left -= 2;
        in += length;
        in_left -= length;
    }

    d.in = in;
    d.in_left = in_left;
    d.out = out;
    d.out_left = out_left;
}

}  // namespace

size_t _icv_iconv(icv_context *cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
                  size_t *outbytesleft) {
    if (inbuf == nullptr || *inbuf == nullptr) {
        _icv_reset_unicode(cd);
        return 0;
    }
    // Nothing to convert: neither output argument is touched.
    if (*inbytesleft == 0) return cd->non_identical_count;
    decoder d{cd,
              cd->flags,
              reinterpret_cast<const unsigned char *>(*inbuf),
              *inbytesleft,
              reinterpret_cast<unsigned char *>(*outbuf),
              *outbytesleft};

    // Hex text is looked for only when a restore flag asks for it.
    const bool restore = (d.flags & ICV_RESTORE_HEX_MASK) != 0;
    // Little-endian output with no mark due, as on every handle of this
    // converter, lets the run loop store code units itself.
    const bool plain_output = cd->bom_written != 0 && cd->little_endian == 1;

    // The only place where the caller's variables change.
    auto commit = [&] {
        *inbuf = reinterpret_cast<const char *>(d.in);
        *inbytesleft = d.in_left;
        *outbuf = reinterpret_cast<char *>(d.out);
        *outbytesleft = d.out_left;
    };

    for (;;) {
        if (plain_output) {
            const size_t before = d.in_left;
            convert_plain_run(d, restore);
            if (d.in_left != before) {
                commit();
                if (d.in_left == 0) return cd->non_identical_count;
            }
        }

        const unsigned char *const character_start = d.in;
        const unsigned first = d.take();
        bool incomplete = false;
        bool ok = true;

        if (first < 0x80) {
            if (restore && (first == 'I' || first == 'N') && d.in_left >= 5) {
                const ssize_t restored =
                    __restore_hex_ascii(&d.in, &d.in_left, &d.out, &d.out_left, cd);
                if (restored == -1) return kFailed;
                if (restored == 1) goto character_done;
            }
            ok = d.emit(_vel_tbl_jisx0201roman_to_ucs2[first], 1);
        } else if (first <= 0x9F && first != 0x8E && first != 0x8F) {
            // C1 controls are their own code points and never non-identical.
            ok = write_unicode(first, &d.out, &d.out_left, cd) != -1;
        } else if (first == 0x8E) {
            if (d.in_left == 0) {
                incomplete = true;
            } else {
                const unsigned kana = d.take();
                ok = is_kana_byte(kana) ? d.emit(_vel_tbl_jisx0201kana_to_ucs2[kana - 0xA1], 2)
                                        : d.illegal(2);
            }
        } else if (first == 0x8F) {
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
        } else if (is_plane_byte(first)) {
            if (d.in_left == 0) {
                incomplete = true;
            } else {
                const unsigned cell = d.take();
                ok = is_plane_byte(cell) ? d.decode_plane1(first, cell) : d.illegal(2);
            }
        } else {
            ok = d.illegal(1);  // A0, FF
        }

        if (incomplete) {
            // The input ends inside a character. Without replacement the
            // character stays unconsumed, for a later call that has all of it.
            if (!(d.flags & ICV_REPLACE_INVALID)) {
                errno = EINVAL;
                return kFailed;
            }
            // One replacement for the whole cut character; a hex group is
            // written for each of its bytes.
            const int taken = static_cast<int>(d.in - character_start);
            if (vel::replace_invalid_character(&d.in, &d.out, &d.out_left, cd, taken) == -1)
                return kFailed;
            d.in_left = 0;
        } else if (!ok) {
            return kFailed;
        }

    character_done:
        commit();
        if (d.in_left == 0) return cd->non_identical_count;
    }
}
