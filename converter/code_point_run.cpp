// The 32-bit targets' own run: plane cells from code_point_cells.h, ASCII
// sixteen bytes at a time, half-width katakana by their rule.
#include "code_point_run.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ascii_to_utf32.h"
#include "code_point_cells.h"
#include "euc_byte_classes.h"
#include "x0213_tables.h"

namespace vel {
namespace {

static_assert(std::endian::native == std::endian::little,
              "units and plane-1 words are stored as they are in memory");

// Plain characters in a row after which a run that hands back returns: long
// enough that text dense in special cells stays here, short enough that
// plain text soon goes back to the vector steps.
constexpr unsigned kHandBackAfter = 32;

void store_unit(unsigned char *out, uint32_t value) {
    std::memcpy(out, &value, sizeof value);
}

// Mode: kHandBack returns once kHandBackAfter plain characters have come in
// a row (the vector paths, whose own runs then take over); without it the
// run goes on as long as it can (the portable path), and only its own loops
// change.
template <bool kRestore, bool kHandBack>
void run_characters(RunPositions &p) {
    // Local copies: stores through the output pointer may alias anything.
    const unsigned char *in = p.in;
    const unsigned char *const in_end = p.in_end;
    unsigned char *out = p.out;
    unsigned char *const out_end = p.out_end;
    uint64_t counted = 0;
    const bool drop_illegal = p.drop_illegal;
    bool dropped = false;
    // Under a non-identical policy an unassigned cell is left to the caller;
    // no word equals the other value.
    const uint64_t refused = p.may_count ? ~uint64_t{0} : kCodePointCountedCell;
    const uint64_t *const words = code_point_words();
    unsigned plain = 0;  // plain characters since the last special cell

    for (;;) {
        // Plain cells of either plane, the bulk of Japanese text, from the
        // plane tables that fit the first-level cache: one test and a
        // constant advance each. They stop at any other cell.
        const unsigned char *const before = in;
        while (in_end - in >= 2 && out_end - out >= 4 && euc::is_plane_byte(in[0]) &&
               euc::is_plane_byte(in[1])) {
            const uint32_t cell = _vel_tbl_jisx0208_run_cells[euc::plane_index(in[0], in[1])];
            if ((cell & X0213_SPECIAL_CELL) != 0) break;
            store_unit(out, cell);
            in += 2;
            out += 4;
            if constexpr (kHandBack) {
                if (++plain >= kHandBackAfter) goto done;
            }
        }
        while (in_end - in >= 3 && out_end - out >= 4 && in[0] == euc::kPlane2Lead &&
               euc::is_plane_byte(in[1]) && euc::is_plane_byte(in[2])) {
            const uint32_t value = _vel_tbl_jisx0213p2_to_ucs2[euc::plane_index(in[1], in[2])];
            if (value - 0xD800 < 0x400 || value >= 0xFFFD) break;  // not plain
            store_unit(out, value);
            in += 3;
            out += 4;
            if constexpr (kHandBack) {
                if (++plain >= kHandBackAfter) goto done;
            }
        }
        if (in != before) continue;

        // Plane characters of both planes one after another, each stored
        // from its word whatever kind of cell it is, while such cells keep
        // coming. The input advances by a constant on each side of the branch
        // on the plane, so that the next character's loads need not wait for
        // this one's bytes; the output by what the word holds, without a
        // branch, as text dense in pairs or special cells mixes them with
        // plain ones.
        while (in_end - in >= 3 && out_end - out >= 8) {
            uint64_t word;
            if (in[0] == euc::kPlane2Lead) {
                if (!euc::is_plane_byte(in[1]) || !euc::is_plane_byte(in[2])) break;
                word = words[X0213_PLANE_CELLS + euc::plane_index(in[1], in[2])];
                if (word == refused) break;
                // Plane 2 has no pairs: one unit, a constant advance.
                store_unit(out, static_cast<uint32_t>(word));
                in += 3;
                out += 4;
            } else {
                if (!euc::is_plane_byte(in[0]) || !euc::is_plane_byte(in[1])) break;
                word = words[euc::plane_index(in[0], in[1])];
                if (word == refused) break;
                std::memcpy(out, &word, sizeof word);
                in += 2;
                // Four bytes more when the high half is not 0, in arithmetic
                // that the compiler keeps: as a branch it went wrong at every
                // other character of text dense in pairs.
                out += 4 + (((word >> 32) + 0xFFFFFFFFu) >> 32 << 2);
            }
            const bool counts = word == kCodePointCountedCell;
            counted += counts;
            // Reset by a special cell, with no branch.
            const bool special = (word > 0xFFFF) | counts;
            plain = (plain + 1) & (static_cast<unsigned>(special) - 1u);
            if (plain >= kHandBackAfter) break;
        }
        if (in == in_end) break;
        if (plain >= kHandBackAfter) {
            if constexpr (kHandBack) break;
            // Plain text again: back to the loops above.
            plain = 0;
            continue;
        }

        const auto in_left = static_cast<size_t>(in_end - in);
        const auto room = static_cast<size_t>(out_end - out);
        if (room < 4) break;
        const unsigned first = in[0];
        switch (euc::lead_class(static_cast<unsigned char>(first))) {
            case euc::Lead::ascii: {
                if (kRestore && (first == 'I' || first == 'N')) goto done;
                if (!kRestore && in_left >= 8 && room >= 32) {
                    // Eight bytes at a time while they are all ASCII, and
                    // long ASCII sixteen at a time in vectors.
                    uint64_t block;
                    std::memcpy(&block, in, sizeof block);
                    if ((block & 0x8080808080808080u) == 0) {
                        widen_ascii(in, in_end, out, out_end, false);
                        while (in_end - in >= 8 && out_end - out >= 32) {
                            std::memcpy(&block, in, sizeof block);
                            if ((block & 0x8080808080808080u) != 0) break;
                            for (size_t i = 0; i < 8; ++i)
                                store_unit(out + 4 * i, in[i]);
                            in += 8;
                            out += 32;
                        }
                        plain += 8;
                        continue;
                    }
                }
                // A word or a line break: one byte after another, without
                // the loops above, up to the next other byte.
                do {
                    store_unit(out, _vel_tbl_jisx0201roman_to_ucs2[in[0]]);
                    in += 1;
                    out += 4;
                    ++plain;
                } while (in != in_end && out_end - out >= 4 && in[0] < 0x80 &&
                         !(kRestore && (in[0] == 'I' || in[0] == 'N')));
                continue;
            }
            case euc::Lead::control:
                store_unit(out, first);  // its own code point
                in += 1;
                out += 4;
                break;
            case euc::Lead::kana:
                if (in_left < 2 || !euc::is_kana_byte(in[1])) goto other;
                // 8E A1..DF are U+FF61..U+FF9F: one after another by that rule.
                do {
                    store_unit(out, euc::kKanaFirstCodePoint + (in[1] - euc::kKanaFirst));
                    in += 2;
                    out += 4;
                    ++plain;
                } while (in_end - in >= 2 && out_end - out >= 4 && in[0] == euc::kKanaLead &&
                         euc::is_kana_byte(in[1]));
                continue;
            case euc::Lead::plane1: {
                // Here only near either end, or at a cell the loops above
                // left: a bad second byte, a refused cell.
                if (in_left < 2 || !euc::is_plane_byte(in[1])) goto other;
                const uint64_t word = words[euc::plane_index(first, in[1])];
                if (word == refused) goto done;
                const size_t size = (word >> 32) != 0 ? 8 : 4;
                if (room < size) goto done;
                std::memcpy(out, &word, size);
                out += size;
                in += 2;
                counted += word == kCodePointCountedCell;
                if (word > 0xFFFF || word == kCodePointCountedCell) plain = 0;
                continue;
            }
            case euc::Lead::plane2: {
                if (in_left < 3 || !euc::is_plane_byte(in[1]) || !euc::is_plane_byte(in[2]))
                    goto other;
                const uint64_t code_point =
                    words[X0213_PLANE_CELLS + euc::plane_index(in[1], in[2])];
                if (code_point == refused) goto done;
                store_unit(out, static_cast<uint32_t>(code_point));
                out += 4;
                in += 3;
                counted += code_point == kCodePointCountedCell;
                if (code_point > 0xFFFF || code_point == kCodePointCountedCell) plain = 0;
                continue;
            }
            case euc::Lead::illegal:
                goto other;
        }
        ++plain;
        continue;

    other:
        // A cut or illegal sequence: under the dropping policy the first
        // byte of an illegal one is dropped as that policy drops it
        // (nothing written, nothing counted); anything else is the caller's.
        if (!drop_illegal || !euc::starts_illegal(in, in_end)) break;
        ++in;
        dropped = true;
    }
done:
    p.in = in;
    p.out = out;
    p.counted = counted;
    p.dropped = dropped;
}

}  // namespace

void code_point_run(RunPositions &p, bool restore) {
    restore ? run_characters<true, true>(p) : run_characters<false, true>(p);
}

void code_point_run_plain(RunPositions &p) {
    run_characters<false, false>(p);
}

void code_point_run_restoring(RunPositions &p) {
    run_characters<true, false>(p);
}

}  // namespace vel
