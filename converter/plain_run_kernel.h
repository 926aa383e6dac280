// The run loops behind plain_run.h, as templates over the target and, for
// the vector runs, over a set of vector operations (Isa). Each file that
// instantiates them compiles them for its own instruction set, so
// everything here has internal linkage: no copy built for one instruction set
// can stand in for another at link time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "both_planes_cells.h"
#include "euc_byte_classes.h"
#include "plain_run.h"
#include "plane2_run_cells.h"
#include "unit_run_cells.h"
#include "utf8_byte_words.h"
#include "utf8_run_cells.h"
#include "x0213_tables.h"

namespace vel {
namespace {

constexpr bool is_special_unit(uint32_t value) {
    return (value >= 0xD800 && value <= 0xDBFF) || value == X0213_CELL_COMPOSE ||
           value == X0213_CELL_UNASSIGNED;
}

// Whether the runs store the characters above U+FFFF themselves. A target
// that says kLeavesNonBmpCells has its runs stop at each of them, for a run
// of its own that takes them (the 32-bit targets).
template <class Target>
constexpr bool stores_nonbmp_cells() {
    if constexpr (requires { Target::kLeavesNonBmpCells; }) {
        return !Target::kLeavesNonBmpCells;
    } else {
        return true;
    }
}

// A plane cell that is not a plain BMP code point: a pair, a character above
// U+FFFF, or an unassigned cell, at in with `length` bytes. Stored as the
// character steps would write it; false when it needs the character steps.
template <class Target>
inline bool special_character(uint32_t entry, unsigned length, const unsigned char *&in,
                              unsigned char *&out, unsigned char *out_end, bool may_count,
                              uint64_t &counted) {
    const size_t room = static_cast<size_t>(out_end - out);
    if (entry == X0213_CELL_COMPOSE) {
        if (room < 2 * Target::kMaxBmpBytes) return false;
        const x0213_compose_row *pair = x0213_compose_row_of(in[0], in[1]);
        out += Target::store_bmp(out, pair->first);
        out += Target::store_bmp(out, pair->second);
    } else if (entry == X0213_CELL_UNASSIGNED) {
        if (!may_count || room < Target::kMaxBmpBytes) return false;
        out += Target::store_bmp(out, 0xFFFD);
        ++counted;
    } else {
        if constexpr (!stores_nonbmp_cells<Target>()) return false;
        if ((Target::kNonBmpCounted && !may_count) || room < Target::kMaxNonBmpBytes) return false;
        const x0213_nonbmp_row *row = length == 2 ? x0213_nonbmp_row_of(1, in[0], in[1])
                                                  : x0213_nonbmp_row_of(2, in[1], in[2]);
        out += Target::store_nonbmp(out, row->code_point);
        if (Target::kNonBmpCounted) ++counted;
    }
    in += length;
    return true;
}

// One character at in that needs no policy, stored at out. False, with the
// positions left alone, when it needs the character steps or there is too
// little room.
template <class Target, bool kRestore>
inline bool plain_character(const unsigned char *&in, const unsigned char *in_end,
                            unsigned char *&out, unsigned char *out_end, bool may_count,
                            uint64_t &counted) {
    if (static_cast<size_t>(out_end - out) < Target::kMaxBmpBytes) return false;
    const size_t in_left = static_cast<size_t>(in_end - in);
    const unsigned first = in[0];
    // Code set 0, C1 controls and katakana are never special in the tables.
    uint32_t value;
    unsigned length;
    switch (euc::lead_class(in[0])) {
        case euc::Lead::ascii:
            if (kRestore && (first == 'I' || first == 'N')) return false;
            out += Target::store_bmp(out, _vel_tbl_jisx0201roman_to_ucs2[first & 0x7F]);
            in += 1;
            return true;
        case euc::Lead::control:
            out += Target::store_bmp(out, first);  // its own code point
            in += 1;
            return true;
        case euc::Lead::kana:
            if (in_left < 2 || !euc::is_kana_byte(in[1])) return false;
            out += Target::store_bmp(out, _vel_tbl_jisx0201kana_to_ucs2[in[1] - euc::kKanaFirst]);
            in += 2;
            return true;
        case euc::Lead::plane1: {
            if (in_left < 2 || !euc::is_plane_byte(in[1])) return false;
            const uint32_t cell = _vel_tbl_jisx0208_run_cells[euc::plane_index(first, in[1])];
            if (cell & X0213_SPECIAL_CELL) {
                return special_character<Target>(cell & 0xFFFF, 2, in, out, out_end, may_count,
                                                 counted);
            }
            out += Target::store_bmp(out, cell);
            in += 2;
            return true;
        }
        case euc::Lead::plane2:
            if (in_left < 3 || !euc::is_plane_byte(in[1]) || !euc::is_plane_byte(in[2]))
                return false;
            value = _vel_tbl_jisx0213p2_to_ucs2[euc::plane_index(in[1], in[2])];
            length = 3;
            break;
        default:
            return false;
    }
    if (is_special_unit(value)) {
        return special_character<Target>(value, length, in, out, out_end, may_count, counted);
    }
    out += Target::store_bmp(out, value);
    in += length;
    return true;
}

// One character as plain_character takes it, or under the dropping policy
// the first byte of an illegal sequence dropped, as that policy drops it
// (nothing written, nothing counted, only that byte consumed).
template <class Target, bool kRestore>
inline bool character_or_drop(const unsigned char *&in, const unsigned char *in_end,
                              unsigned char *&out, unsigned char *out_end, bool may_count,
                              uint64_t &counted, bool drop_illegal, bool &dropped) {
    if (plain_character<Target, kRestore>(in, in_end, out, out_end, may_count, counted))
        return true;
    if (!drop_illegal || !euc::starts_illegal(in, in_end)) return false;
    ++in;
    dropped = true;
    return true;
}

// Plane-2 characters one after another, with no switch on the lead byte, up
// to anything else (a special cell included, left to the caller), their
// cells from plane2_run_cells() (looked up into `cells` on first use).
// Every plain plane-2 cell is U+3400 or above: three bytes in UTF-8, stored
// as one word whose fourth byte is scratch.
template <class Target>
inline void plane2_characters(const unsigned char *&in, const unsigned char *in_end,
                              unsigned char *&out, unsigned char *out_end, const uint16_t *&cells) {
    constexpr bool kUtf8 = Target::kForm == OutputForm::utf8_bytes;
    constexpr size_t kRoom = kUtf8 ? 4 : Target::kMaxBmpBytes;
    if (cells == nullptr) [[unlikely]]
        cells = plane2_run_cells();
    const uint16_t *const plane = cells;
    while (in_end - in >= 3 && static_cast<size_t>(out_end - out) >= kRoom &&
           in[0] == euc::kPlane2Lead) {
        const uint32_t value = plane2_cell_at(plane, in + 1);
        if (value == 0) break;
        if constexpr (kUtf8) {
            const uint32_t word = (0xE0 | value >> 12) | (0x80 | (value >> 6 & 0x3F)) << 8 |
                                  (0x80 | (value & 0x3F)) << 16;
            std::memcpy(out, &word, sizeof word);
            out += 3;
        } else {
            out += Target::store_bmp(out, value);
        }
        in += 3;
    }
}

// Half-width katakana in UTF-8, one after another: 8E A1..DF are U+FF61..
// U+FF9F, EF BD A1..BF and EF BE 80..9F, each stored as one word whose
// fourth byte is scratch. The middle byte is BD plus bit 6 of the second
// byte (set from C0 on): arithmetic, not a comparison, which GCC made a
// branch in some builds of the vector run, going wrong at about every other
// character (SSE2 halfwidth_kana at a third of its speed).
inline void utf8_kana_characters(const unsigned char *&in, const unsigned char *in_end,
                                 unsigned char *&out, unsigned char *out_end) {
    while (in_end - in >= 2 && out_end - out >= 4 && in[0] == euc::kKanaLead &&
           euc::is_kana_byte(in[1])) {
        const uint32_t second = in[1];
        const uint32_t word =
            0xEF | (0xBD + (second >> 6 & 1)) << 8 | (0x80 | (second & 0x3F)) << 16;
        std::memcpy(out, &word, sizeof word);
        out += 3;
        in += 2;
    }
}

// The bytes a code-unit word stands for: 4 when its high half holds a
// second unit (never 0 then), else 2. Arithmetic, not a comparison, so that
// the compiler does not make it a branch, which in text dense in pairs would
// go wrong at every other character.
constexpr size_t unit_word_bytes(uint32_t word) {
    return 2 + 2 * (((word >> 16) + 0xFFFF) >> 16);
}

// Plane-1 characters one after another, special cells included, with no
// vector step and no branch on the kind of cell: for the characters after a
// special cell, where vector steps would stop at once and in text dense in
// such cells a branch on the kind would go wrong at every other character.
// Every cell is stored as plainly as any other from a word per cell, looked
// up into `words` on first use (so that calls that never meet a special
// cell never look): in the 16-bit targets the cells' code-unit words
// (unit_run_cells.h), in UTF-8 their byte words (utf8_byte_words.h). With
// kRareLookup the lookup is marked unlikely, for the vector run's loop: as a
// likely call there it made GCC load the loop's vector constants from memory
// at every block (no vector register survives a call). Elsewhere as it was:
// marked there too, it moved the loops of dense_characters, and text dense
// in special cells lost 6 to 8 % on AVX-512.
template <class Target, class Word, bool kRareLookup = false>
inline void plane1_characters(const unsigned char *&in, const unsigned char *in_end,
                              unsigned char *&out, unsigned char *out_end, bool may_count,
                              uint64_t &counted, const Word *&words) {
    if constexpr (Target::kForm == OutputForm::utf16_units) {
        static_assert(std::endian::native == std::endian::little,
                      "the code-unit words are stored as they are in memory");
        if constexpr (kRareLookup) {
            if (words == nullptr) [[unlikely]]
                words = unit_run_cells(!Target::kNonBmpCounted);
        } else {
            if (words == nullptr) words = unit_run_cells(!Target::kNonBmpCounted);
        }
        const uint32_t *const cells = words;
        // The characters that surely fit, each taking at most four bytes of
        // room, are tested for nothing but their bytes; then the rest. (The
        // two loops are written out: as one lambda called from both, GCC
        // made text dense in characters above U+FFFF 35 % slower.)
        const size_t pairs_left = static_cast<size_t>(in_end - in) / 2;
        const size_t words_fit = static_cast<size_t>(out_end - out) / 4;
        const unsigned char *const in_fit =
            in + 2 * (pairs_left < words_fit ? pairs_left : words_fit);
        // Without a non-identical policy (nearly always) nothing stops at a
        // counted cell: a loop of its own, with no test of the policy.
        if (may_count) {
            while (in != in_fit) {
                const uint32_t word = unit_word_at(cells, in);
                if (word == 0) break;
                std::memcpy(out, &word, sizeof word);
                out += unit_word_bytes(word);
                in += 2;
                counted += word == kUnitsCountedCell;
            }
        } else {
            while (in != in_fit) {
                const uint32_t word = unit_word_at(cells, in);
                if (word == 0 || word == kUnitsCountedCell) break;
                std::memcpy(out, &word, sizeof word);
                out += unit_word_bytes(word);
                in += 2;
            }
        }
        if (in != in_fit) return;  // stopped by its bytes (or a policy), not by the room
        while (in_end - in >= 2 && out_end - out >= 4) {
            const uint32_t word = unit_word_at(cells, in);
            if (word == 0) return;
            // A surrogate pair, where the target takes those cells itself.
            if constexpr (!stores_nonbmp_cells<Target>()) {
                if ((word & 0xFC00) == 0xD800) return;
            }
            const bool counts = word == kUnitsCountedCell;
            if (!may_count && counts) return;
            std::memcpy(out, &word, sizeof word);
            out += unit_word_bytes(word);
            in += 2;
            counted += counts;
        }
    } else {
        static_assert(std::endian::native == std::endian::little,
                      "the byte words are stored as they are in memory");
        if (words == nullptr) words = utf8_byte_words();
        const uint64_t *const cells = words;
        // As above, with at most eight bytes of room per character (six of
        // UTF-8 and the scratch of the word's store).
        const size_t pairs_left = static_cast<size_t>(in_end - in) / 2;
        const size_t words_fit = static_cast<size_t>(out_end - out) / 8;
        const unsigned char *const in_fit =
            in + 2 * (pairs_left < words_fit ? pairs_left : words_fit);
        if (may_count) {
            while (in != in_fit) {
                const uint64_t word = plane1_word_at(cells, in);
                if (word == 0) break;
                std::memcpy(out, &word, sizeof word);
                out += utf8_word_bytes(word);
                in += 2;
                counted += word == kUtf8CountedWord;
            }
        } else {
            while (in != in_fit) {
                const uint64_t word = plane1_word_at(cells, in);
                if (word == 0 || word == kUtf8CountedWord) break;
                std::memcpy(out, &word, sizeof word);
                out += utf8_word_bytes(word);
                in += 2;
            }
        }
        if (in != in_fit) return;
        while (in_end - in >= 2 && out_end - out >= 8) {
            const uint64_t word = plane1_word_at(cells, in);
            if (word == 0) return;
            const bool counts = word == kUtf8CountedWord;
            if (!may_count && counts) return;
            std::memcpy(out, &word, sizeof word);
            out += utf8_word_bytes(word);
            in += 2;
            counted += counts;
        }
    }
}

// plane1_characters in UTF-8 on p's positions (p.counted the cells it
// counts), out of line for the last characters' loops: inlined there as well
// as in the vector run's own loop, its loops made GCC keep more of the
// vector run's values on the stack, and the run's other loops lost 3 to 5 %
// (half-width katakana on SSE2). The vector run's own loop keeps it inline:
// a call for each stretch between plane-2 characters cost text dense in
// characters above U+FFFF 10 to 20 %.
template <class Target>
[[gnu::noinline]] void utf8_plane1_characters(RunPositions &p, const uint64_t *&words) {
    plane1_characters<Target>(p.in, p.in_end, p.out, p.out_end, p.may_count, p.counted, words);
}

// Plain plane-1 characters one after another, with no switch on the lead
// byte, up to a special cell (left to the caller) or, when kMost is not 0,
// kMost of them: in the 16-bit targets from the run units by the pair's two
// bytes (_vel_tbl_jisx0208_run_pairs, as the whole plane steps take them), in
// UTF-8 from the cells' UTF-8 words, each stored whole with its fourth byte
// scratch.
template <class Target, size_t kMost = 0>
inline void plain_plane1_characters(const unsigned char *&in, const unsigned char *in_end,
                                    unsigned char *&out, unsigned char *out_end,
                                    const uint32_t *utf8_cells) {
    const unsigned char *const in_most =
        kMost != 0 && static_cast<size_t>(in_end - in) > 2 * kMost ? in + 2 * kMost : in_end;
    if constexpr (Target::kForm == OutputForm::utf16_units) {
        (void)utf8_cells;
        static_assert(std::endian::native == std::endian::little,
                      "the pairs are read as little-endian words");
        // One test of the word less 0xA1A1 in place of a test of each byte
        // and the index arithmetic: a word past the table has a second byte
        // outside the plane (or a first byte below it, which borrows), and
        // the table holds the special unit wherever the first byte is not a
        // plane byte. These loops take the characters in the last bytes of
        // the room, where every call into a small buffer ends, and most of
        // a short call.
        while (in_most - in >= 2 && out_end - out >= 2) {
            uint16_t pair;
            std::memcpy(&pair, in, sizeof pair);
            const uint32_t index = uint32_t{pair} - 0xA1A1;
            if (index >= static_cast<uint32_t>(X0213_RUN_PAIR_WORDS)) break;
            const uint16_t unit = _vel_tbl_jisx0208_run_pairs[index];
            if (unit == X0213_SPECIAL_RUN_UNIT) break;
            out += Target::store_bmp(out, unit);
            in += 2;
        }
    } else {
        while (in_most - in >= 2 && out_end - out >= 4 && euc::is_plane_byte(in[0]) &&
               euc::is_plane_byte(in[1])) {
            const uint32_t word = utf8_cells[euc::plane_index(in[0], in[1])];
            if (word & kUtf8SpecialCell) break;
            std::memcpy(out, &word, sizeof word);
            out += word >> kUtf8LengthShift;
            in += 2;
        }
    }
}

// The input's last bytes, or the characters that fill the last bytes of the
// room, too few for a block, one character after another with no return to
// the block dispatch in between: ASCII and plane-1 pairs without the switch
// on the lead byte (the pairs from the run cells, in UTF-8 from the cells'
// UTF-8 words, up to a special one, and from there on every cell from the
// code-unit words or, in UTF-8, the byte words, as in text dense in such
// cells), plane-2 characters and UTF-8 katakana one after another, anything else
// through character_or_drop. Short calls (a string, a line)
// spend much of their time here. False where the character steps must take
// over or the room ends, with the positions at that character.
template <class Target, bool kRestore>
inline bool last_characters(const unsigned char *&in, const unsigned char *in_end,
                            unsigned char *&out, unsigned char *out_end, bool may_count,
                            uint64_t &counted, bool drop_illegal, bool &dropped,
                            const uint32_t *&unit_cells, const uint32_t *utf8_cells,
                            const uint64_t *&byte_words, const uint16_t *&plane2_cells) {
    constexpr bool kUnits = Target::kForm == OutputForm::utf16_units;
    constexpr size_t kAsciiWidth = kUnits ? 2 : 1;
    // The room of one store of a word per cell.
    constexpr size_t kWordRoom = kUnits ? 4 : 8;
    while (in != in_end) {
        // Code set 0 is ASCII as it is; 'I' and 'N' may start hex text.
        while (in != in_end && static_cast<size_t>(out_end - out) >= kAsciiWidth && in[0] < 0x80 &&
               !(kRestore && (in[0] == 'I' || in[0] == 'N'))) {
            if constexpr (kUnits) {
                out += Target::store_bmp(out, in[0]);
            } else {
                *out++ = in[0];
            }
            ++in;
        }
        if (in == in_end) break;
        plain_plane1_characters<Target>(in, in_end, out, out_end, utf8_cells);
        // A special cell and the plane-1 characters after it go from the
        // words per cell; not where the room has ended, which is where every
        // call into a small buffer stops, so that those calls never build
        // the words for nothing.
        if (in_end - in >= 2 && static_cast<size_t>(out_end - out) >= kWordRoom &&
            euc::is_plane_byte(in[0]) && euc::is_plane_byte(in[1])) {
            if constexpr (kUnits) {
                plane1_characters<Target>(in, in_end, out, out_end, may_count, counted, unit_cells);
            } else {
                RunPositions run{in, in_end, out, out_end, may_count, 0};
                utf8_plane1_characters<Target>(run, byte_words);
                in = run.in;
                out = run.out;
                counted += run.counted;
            }
        }
        if (in == in_end) break;
        if (in[0] == euc::kPlane2Lead) {
            plane2_characters<Target>(in, in_end, out, out_end, plane2_cells);
            if (in == in_end) break;
        }
        if (!kUnits && in[0] == euc::kKanaLead) {
            utf8_kana_characters(in, in_end, out, out_end);
            if (in == in_end) break;
        }
        if (!character_or_drop<Target, kRestore>(in, in_end, out, out_end, may_count, counted,
                                                 drop_illegal, dropped))
            return false;
    }
    return true;
}

// A byte that may start a vector block: ASCII or a plane-1 lead.
constexpr bool may_start_block(unsigned char b) {
    return b < 0x80 || euc::lead_class(b) == euc::Lead::plane1;
}

// The portable run: one character at a time, ASCII eight bytes at a time.
template <class Target, bool kRestore>
void scalar_run(RunPositions &p) {
    // Local copies: stores through the output pointer may alias anything in
    // memory, and would force reloads of the positions.
    const unsigned char *in = p.in;
    const unsigned char *const in_end = p.in_end;
    unsigned char *out = p.out;
    unsigned char *const out_end = p.out_end;
    const bool may_count = p.may_count;
    uint64_t counted = 0;
    const bool drop_illegal = p.drop_illegal;
    bool dropped = false;
    const uint16_t *plane2_cells = nullptr;  // on first use (plane2_characters)
    const uint32_t *const utf8_cells =
        Target::kForm == OutputForm::utf8_bytes ? utf8_run_cells() : nullptr;

    while (in != in_end) {
        if (!kRestore && in[0] < 0x80 && in_end - in >= 8 && out_end - out >= 16) {
            uint64_t block;
            std::memcpy(&block, in, sizeof block);
            if ((block & 0x8080808080808080u) == 0) {
                if constexpr (Target::kForm == OutputForm::utf8_bytes) {
                    std::memcpy(out, in, 8);
                    out += 8;
                } else {
                    for (size_t i = 0; i < 8; ++i)
                        out += Target::store_bmp(out, in[i]);
                }
                in += 8;
                continue;
            }
        }
        // Plane-1 pairs one after another, with no switch on the lead byte.
        plain_plane1_characters<Target>(in, in_end, out, out_end, utf8_cells);
        if (in == in_end) break;
        if (in[0] == euc::kPlane2Lead) {
            plane2_characters<Target>(in, in_end, out, out_end, plane2_cells);
            if (in == in_end) break;
        }
        if (Target::kForm == OutputForm::utf8_bytes && in[0] == euc::kKanaLead) {
            utf8_kana_characters(in, in_end, out, out_end);
            if (in == in_end) break;
        }
        if (!character_or_drop<Target, kRestore>(in, in_end, out, out_end, may_count, counted,
                                                 drop_illegal, dropped))
            break;
    }
    p.in = in;
    p.out = out;
    p.counted = counted;
    p.dropped = dropped;
}

// The vector run. Blocks of Isa::kBlock (32) input bytes:
// - ASCII: the whole block is widened and stored, and the positions advance
//   by its ASCII prefix (the rest is scratch, overwritten by what follows);
// - a run of plane-1 pairs: the cell indices of all sixteen pairs are
//   computed at once (lanes past the run index the first cell), sixteen cells
//   are loaded and stored with no test per character (lanes past the run are
//   scratch), and the positions advance by the pairs of the run. In the
//   16-bit targets the cells are read as units from
//   _vel_tbl_jisx0208_run_units, where every special cell (a pair, a
//   character above U+FFFF or an unassigned cell) holds a unit that no plain
//   cell holds; whole blocks of pairs go one after another
//   (whole_plane_steps), each cell looked up by its two bytes as they are.
//   Testing the stored units instead would wait for sixteen pending stores
//   to reach the cache. On a hit the positions stop at the first
//   special cell, every unit before it already right, and the next
//   characters go one at a time (more of them while such cells keep coming),
//   so that text dense in them does not redo vector steps; where they come
//   close together, and in the 16-bit targets after any of them, plane-1
//   characters then go one after another without vector steps. ASCII that
//   follows a run inside its block is widened in the same step. In UTF-8 the step takes the cells'
//   UTF-8 words (utf8_run_cells.h) instead: gathered and packed with shuffles where the instruction
//   set has them (the AVX2 and AVX-512 operations), else one word per character;
// - a run of katakana pairs: sixteen units computed at once (in UTF-8 where
//   bytes can be shuffled), the positions advancing by the pairs of the run,
//   and ASCII after it widened as after a plane-1 run;
// - a plane-2 character: it and the characters after it, plane-2 and
//   plane-1 ones and line breaks, one after another without the blocks
//   (both_planes_characters), up to anything else or a cell that is not
//   plain;
// - anything else, and the bytes near either end: one character at a time,
//   as long as the characters cannot start a block, with plane-2 characters
//   (and in UTF-8 half-width katakana) taken one after another without the
//   switch on the lead byte, and under the dropping policy the first byte of
//   each illegal sequence dropped (an illegal byte where a run ends inside
//   its block at once, without a block of its own).

// 0xFFFF in the first 16 units, 0 in the next 16: the 16 units from
// kLeadingLanes + 16 - n keep the first n lanes of a step.
alignas(64) constexpr uint16_t kLeadingLanes[32] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                                    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                                    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

// The plane cells of sixteen indices, loaded one at a time as units and
// stored at out up to the first special one. 0 when none is special, else
// the first special lane, two bits as in a byte mask of the units. Each
// unit is tested on its own, with a branch that is almost never taken:
// cheaper than gathering all sixteen into one value and testing that.
inline uint32_t store_cells(const uint16_t *index, unsigned char *out) {
    for (size_t i = 0; i < 16; ++i) {
        const uint16_t unit = _vel_tbl_jisx0208_run_units[index[i]];
        if (__builtin_expect(unit == X0213_SPECIAL_RUN_UNIT, 0)) return 3u << 2 * i;
        std::memcpy(out + 2 * i, &unit, sizeof unit);
    }
    return 0;
}

// The units of sixteen plane-1 pairs at in (a whole block, every byte a
// plane byte) stored at out up to the first special one, each looked up by
// the pair's two bytes as they are: no index is computed and none taken out
// of a vector. Returns what store_cells returns.
inline uint32_t store_pair_cells(const unsigned char *in, unsigned char *out) {
    static_assert(std::endian::native == std::endian::little,
                  "the pairs are read as little-endian words");
#pragma GCC unroll 16
    for (size_t i = 0; i < 16; ++i) {
        uint16_t word;
        std::memcpy(&word, in + 2 * i, sizeof word);
        const uint16_t unit = _vel_tbl_jisx0208_run_pairs[size_t{word} - 0xA1A1];
        if (__builtin_expect(unit == X0213_SPECIAL_RUN_UNIT, 0)) return 3u << 2 * i;
        std::memcpy(out + 2 * i, &unit, sizeof unit);
    }
    return 0;
}

// The room a plane step needs: sixteen units, or the UTF-8 of sixteen
// cells (at most 48 bytes) with the scratch of a wider store.
template <class Target>
constexpr size_t plane_step_room() {
    return Target::kForm == OutputForm::utf16_units ? 32 : 64;
}

// The UTF-8 words of sixteen cells from lane `first` on, stored at out up
// to the first special one; the lane of that one, or 16 when none is
// special. Each word is stored whole and out advances by its length.
inline size_t store_utf8_cells_from(const uint16_t *index, size_t first, const uint32_t *cells,
                                    unsigned char *&out) {
    unsigned char *o = out;
    for (size_t i = first; i < 16; ++i) {
        const uint32_t word = cells[index[i]];
        if (__builtin_expect((word & kUtf8SpecialCell) != 0, 0)) {
            out = o;
            return i;
        }
        std::memcpy(o, &word, sizeof word);
        o += word >> kUtf8LengthShift;
    }
    out = o;
    return 16;
}

// The same for all sixteen. While the cells are three bytes long (kanji,
// kana, punctuation) each word goes to a fixed offset, three bytes after the
// one before, so that no store waits for the length loaded before it; from
// the first other cell on, one after another as above.
inline size_t store_utf8_cells(const uint16_t *index, const uint32_t *cells, unsigned char *&out) {
    unsigned char *const o = out;
    size_t lane = 0;
    for (; lane < 16; ++lane) {
        const uint32_t word = cells[index[lane]];
        if (__builtin_expect((word >> kUtf8LengthShift) != 3, 0)) break;
        std::memcpy(o + 3 * lane, &word, sizeof word);
    }
    if (__builtin_expect(lane == 16, 1)) {
        out = o + 48;
        return 16;
    }
    out = o + 3 * lane;
    return store_utf8_cells_from(index, lane, cells, out);
}

// One plane step: the cells of the first `pairs` pairs of block (a run of
// plane-1 pairs at in) stored at out, with plane_step_room() bytes of room,
// and the positions moved past them. False, with the positions at the first
// special cell, when one of them is special.
template <class Isa, class Target>
inline bool plane_step(const typename Isa::Block &block, size_t pairs, const unsigned char *&in,
                       unsigned char *&out, const uint32_t *utf8_cells) {
    const uint16_t *const keep = kLeadingLanes + Isa::kBlock / 2 - pairs;
    if constexpr (Target::kForm == OutputForm::utf8_bytes) {
        if constexpr (requires { Isa::store_plane_utf8(block, keep, utf8_cells, out); }) {
            const size_t lane = Isa::store_plane_utf8(block, keep, utf8_cells, out);
            if (lane < pairs) {
                in += 2 * lane;
                return false;
            }
            // Lanes past the run hold cell 0 (U+3000, three bytes): they are
            // scratch, taken back here.
            out -= 3 * (16 - pairs);
            in += 2 * pairs;
            return true;
        } else {
            alignas(32) uint16_t index[16];
            Isa::store_indices(block, keep, index);
            unsigned char *o = out;
            const size_t lane = store_utf8_cells(index, utf8_cells, o);
            if (lane < pairs) {
                in += 2 * lane;
                out = o;
                return false;
            }
            out = o - 3 * (16 - pairs);
            in += 2 * pairs;
            return true;
        }
    } else {
        (void)utf8_cells;
        const uint32_t special = Isa::store_plane_cells(block, keep, out);
        if (special != 0) {
            const auto lane = static_cast<size_t>(__builtin_ctz(special)) / 2;
            in += 2 * lane;
            out += 2 * lane;
            return false;
        }
        in += 2 * pairs;
        out += 2 * pairs;
        return true;
    }
}

// Asks for the line 2 KiB ahead of p: in long runs the processor's own
// prefetching falls behind the plane steps. A prefetch is only a hint: it
// never faults and nothing the run computes depends on it, so it may name
// memory past either end. The address is formed as an integer, as it may lie
// outside the caller's buffer.
inline void prefetch_ahead(const void *p, bool for_writing) {
    const auto *ahead = reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(p) + 2048);
    if (for_writing) {
        __builtin_prefetch(ahead, 1);
    } else {
        __builtin_prefetch(ahead, 0);
    }
}

// How many characters go one at a time after a special cell: only that one
// at first, twice as many (up to 1024) each time a cell comes soon after the
// last one, as in text dense in such cells, and one again when it comes
// later.
struct Backoff {
    static constexpr unsigned kFirst = 1;
    static constexpr unsigned kLongest = 1024;
    unsigned left = 0;
    unsigned length = kFirst;
    const unsigned char *last_hit = nullptr;

    void hit(const unsigned char *at) {
        const bool soon =
            last_hit != nullptr && static_cast<size_t>(at - last_hit) <= 8 * size_t{length} + 64;
        length = soon ? (length < kLongest ? 2 * length : kLongest) : kFirst;
        left = length;
        last_hit = at;
    }
    // The same out of line, for a call site that ordinary text never
    // reaches, so that the vector run's own code stays as it is. By value
    // both ways: a member call would take the backoff's address, and the
    // vector run would then keep it in memory throughout, reloading its
    // count at every block.
    [[gnu::noinline, gnu::cold]] static Backoff after_hit(Backoff backoff,
                                                          const unsigned char *at) {
        backoff.hit(at);
        return backoff;
    }
    // The last special cell came soon after the one before it.
    bool dense() const { return length > kFirst; }
};

// Long ASCII, two blocks at a time with nothing else to decide, up to the
// first block that holds anything else (or 'I' or 'N' while hex text is
// restored). Once the text has proved long (kStreamAfter bytes) and a large
// buffer is left on both sides, the widened units go to memory with
// non-temporal stores from a 64-byte boundary on: the output is then far
// larger than the caches, and stores that bypass them need not first read
// each line they fill.
template <class Isa, class Target, bool kRestore>
void ascii_blocks(const unsigned char *&in, const unsigned char *in_end, unsigned char *&out,
                  unsigned char *out_end) {
    constexpr bool kUnits = Target::kForm == OutputForm::utf16_units;
    constexpr size_t kAsciiWidth = kUnits ? 2 : 1;
    constexpr size_t kBlock = Isa::kBlock;
    constexpr size_t kStreamAfter = 8192;
    constexpr size_t kStreamInput = size_t{1} << 20;
    const unsigned char *const start = in;
    bool streaming = false;
    while (static_cast<size_t>(in_end - in) >= 2 * kBlock &&
           static_cast<size_t>(out_end - out) >= 2 * kAsciiWidth * kBlock) {
        const auto first = Isa::load(in);
        const auto second = Isa::load(in + kBlock);
        uint32_t more = Isa::high_bits(first) | Isa::high_bits(second);
        if constexpr (kRestore) {
            more |= Isa::equal_either(first, 'I', 'N') | Isa::equal_either(second, 'I', 'N');
        }
        if (more != 0) break;
        if constexpr (kUnits) {
            if (streaming) {
                Isa::widen_stream(out, first);
                Isa::widen_stream(out + 2 * kBlock, second);
                in += 2 * kBlock;
                out += 4 * kBlock;
                continue;
            }
            if (static_cast<size_t>(in - start) == kStreamAfter &&
                static_cast<size_t>(in_end - in) >= kStreamInput &&
                static_cast<size_t>(out_end - out) >= 2 * kStreamInput &&
                (reinterpret_cast<uintptr_t>(out) & 1) == 0) {
                streaming = true;
                // Up to the next 64-byte boundary with ordinary stores: at
                // most 31 units, all from the first block.
                const size_t skew = reinterpret_cast<uintptr_t>(out) & 63;
                if (skew != 0) {
                    Isa::widen_store(out, first);
                    in += (64 - skew) / 2;
                    out += 64 - skew;
                    continue;
                }
            }
            Isa::widen_store(out, first);
            Isa::widen_store(out + 2 * kBlock, second);
        } else {
            Isa::copy_store(out, first);
            Isa::copy_store(out + kBlock, second);
        }
        in += 2 * kBlock;
        out += 2 * kAsciiWidth * kBlock;
    }
    // Non-temporal stores are ordered only by a fence: before anything
    // else the caller or another thread may do with the output.
    if (streaming) Isa::fence();
}

// A run of pairs that ended inside its block: ASCII that follows it there (a
// line break, a word) is widened at once, its length taken from the block's
// classification (`after`: its stops from the new position on) rather than
// from that of a block at the new position.
template <class Isa, class Target>
inline void ascii_after_run(uint32_t after, const unsigned char *&in, const unsigned char *in_end,
                            unsigned char *&out, unsigned char *out_end) {
    constexpr bool kUnits = Target::kForm == OutputForm::utf16_units;
    constexpr size_t kAsciiWidth = kUnits ? 2 : 1;
    if ((after & 1) != 0 || after == 0 || static_cast<size_t>(in_end - in) < Isa::kBlock ||
        static_cast<size_t>(out_end - out) < kAsciiWidth * Isa::kBlock)
        return;
    const auto ascii = static_cast<size_t>(__builtin_ctz(after));
    if constexpr (kUnits) {
        Isa::widen_store(out, Isa::load(in));
    } else {
        Isa::copy_store(out, Isa::load(in));
    }
    in += ascii;
    out += kAsciiWidth * ascii;
}

// Under the dropping policy, a byte that is never part of a character (A0,
// FF) where a run ended inside its block, so that in points into the block
// just taken, is dropped there as the policy drops it, without a new block
// for it.
inline void drop_illegal_byte(bool drop_illegal, const unsigned char *&in, bool &dropped) {
    if (drop_illegal && euc::lead_class(in[0]) == euc::Lead::illegal) {
        ++in;
        dropped = true;
    }
}

// A line of kanji ends inside a block in one shape: pairs, one or two
// control bytes (LF, CR LF), and pairs again. When block (at in, loaded)
// has that shape and the block after the control bytes is sixteen pairs,
// stores the pairs before them (a step cut short, its lanes past them
// scratch) and their units, moves the positions past them and returns true,
// so that the caller's loop of whole steps goes on without a round through
// the block dispatch at every line end. False, with the positions at the
// block, for any other shape or too little room; false, with the positions
// at it and the backoff told, at a special cell.
template <class Isa>
inline bool line_break_step(const unsigned char *&in, const unsigned char *in_end,
                            unsigned char *&out, unsigned char *out_end, Backoff &backoff) {
    constexpr size_t kBlock = Isa::kBlock;
    // This block with its scratch lanes, two control units and a whole step
    // after them.
    if (static_cast<size_t>(in_end - in) < 2 * kBlock ||
        static_cast<size_t>(out_end - out) < 2 * kBlock + 4)
        return false;
    const auto block = Isa::load(in);
    const uint32_t outside = ~Isa::plane_bytes(block);
    const auto at = static_cast<size_t>(__builtin_ctz(outside));
    const uint32_t rest = outside >> at;
    const unsigned char *const line_break = in + at;
    if ((at & 1) != 0 || rest > 3 || line_break[0] >= 0x20 || (rest == 3 && line_break[1] >= 0x20))
        return false;
    const size_t controls = 1 + (rest >> 1);
    if (Isa::plane_bytes(Isa::load(line_break + controls)) != 0xFFFFFFFFu) return false;
    const uint32_t special = Isa::store_plane_cells(block, kLeadingLanes + (kBlock - at) / 2, out);
    if (special != 0) {
        const auto lane = static_cast<size_t>(__builtin_ctz(special)) / 2;
        in += 2 * lane;
        out += 2 * lane;
        backoff.hit(in);
        return false;
    }
    // Control bytes are their own code points; with one of them the second
    // unit is scratch.
    const uint16_t units[2] = {line_break[0], line_break[1]};
    std::memcpy(out + at, units, sizeof units);
    in += at + controls;
    out += at + 2 * controls;
    return true;
}

// After a block at a loop's end that line_break_step did not take, the
// bytes of input over which no loop tries it again: text where line breaks
// between kanji are not the rule then pays for one try every 2 KiB, not one
// at every end of a loop.
constexpr uintptr_t kLineProbeGap = 2048;

// Whole plane-1 steps one after another in a 16-bit target, from a block
// of sixteen pairs at in, for as long as the next block is sixteen pairs
// too and there is room for it. Each step loads and classifies the block
// after its own before its lookups, so that the branch that ends the loop
// (at the end of a line, every few steps in most text) has its answer
// when it is reached instead of waiting for a load and a classification,
// and little work is begun in vain after it. The units come from
// store_pair_cells, by the pairs' own bytes. Where the instruction set's
// runs take them (Isa::kStepsThroughLineBreaks), the loop goes on through
// the line breaks that line_break_step takes, and tries only from
// line_probe on (an address, as it may lie past the input): in mixed text
// the blocks that end the loop come in every shape, and the branches on
// them would go wrong at a good part of its ends. Stops at a special cell
// as plane_step does (the backoff told), or before a block that it does
// not take, which the caller's loop then takes.
//
// Always inlined: as a call of its own it would take the positions by
// reference, and the caller would then keep them in memory throughout.
template <class Isa>
[[gnu::always_inline]] inline void whole_plane_steps(const unsigned char *&in,
                                                     const unsigned char *in_end,
                                                     unsigned char *&out, unsigned char *out_end,
                                                     Backoff &backoff, uintptr_t &line_probe) {
    constexpr size_t kBlock = Isa::kBlock;
    for (;;) {
        bool next_whole = false;
        if (static_cast<size_t>(in_end - in) >= 2 * kBlock &&
            static_cast<size_t>(out_end - out) >= 2 * kBlock) {
            prefetch_ahead(in, false);
            prefetch_ahead(out, true);
            next_whole = Isa::plane_bytes(Isa::load(in + kBlock)) == 0xFFFFFFFFu;
        }
        const uint32_t special = store_pair_cells(in, out);
        if (special != 0) {
            const auto lane = static_cast<size_t>(__builtin_ctz(special)) / 2;
            in += 2 * lane;
            out += 2 * lane;
            backoff.hit(in);
            return;
        }
        in += kBlock;
        out += kBlock;
        if (next_whole) continue;
        if constexpr (!Isa::kStepsThroughLineBreaks) return;
        if (reinterpret_cast<uintptr_t>(in) < line_probe) return;
        const unsigned char *const block = in;
        if (line_break_step<Isa>(in, in_end, out, out_end, backoff)) continue;
        // Not taken, rather than stopped at a special cell.
        if (in == block) line_probe = reinterpret_cast<uintptr_t>(in) + kLineProbeGap;
        return;
    }
}

// The same in UTF-8, each step a plane_step of its own.
template <class Isa, class Target>
inline void whole_plane_utf8_steps(typename Isa::Block block, const unsigned char *&in,
                                   const unsigned char *in_end, unsigned char *&out,
                                   unsigned char *out_end, const uint32_t *utf8_cells,
                                   Backoff &backoff) {
    constexpr size_t kBlock = Isa::kBlock;
    constexpr size_t kRoom = 48 + plane_step_room<Target>();
    for (;;) {
        bool next_whole = false;
        typename Isa::Block next = block;
        if (static_cast<size_t>(in_end - in) >= 2 * kBlock &&
            static_cast<size_t>(out_end - out) >= kRoom) {
            prefetch_ahead(in, false);
            prefetch_ahead(out, true);
            next = Isa::load(in + kBlock);
            next_whole = Isa::plane_bytes(next) == 0xFFFFFFFFu;
        }
        if (!plane_step<Isa, Target>(block, kBlock / 2, in, out, utf8_cells)) {
            backoff.hit(in);
            return;
        }
        if (!next_whole) return;
        block = next;
    }
}

// Text dense in plane 2 in a 16-bit target: plane-2 characters, the
// plane-1 ones between their runs (in such text, the kana between its
// words) and line breaks one after another, each cell from
// both_planes_cells(), up to anything else or a cell that is not plain
// (left to the caller). In such text a run of plane 2 ends every few
// characters, and each end cost a vector step cut short and a round through
// the block dispatch; here it costs a branch. Plane-1 text goes back to the
// dispatch after kMostPlane1 characters in a row, as its vector steps take
// it faster. Only the characters that surely fit are taken (each reads at
// most three bytes and stores one unit), so that a character is tested for
// nothing but its bytes. Out of line, on p's positions, so that the vector
// run's own stay in registers.
template <class Target>
[[gnu::noinline]] void both_planes_characters(RunPositions &p, const uint16_t *cells) {
    static_assert(std::endian::native == std::endian::little, "the units are stored as words");
    constexpr unsigned kMostPlane1 = 8;
    const unsigned char *in = p.in;
    unsigned char *out = p.out;
    const size_t in_fit = static_cast<size_t>(p.in_end - in) / 3;
    const size_t out_fit = static_cast<size_t>(p.out_end - out) / 2;
    unsigned char *const out_stop = out + 2 * (in_fit < out_fit ? in_fit : out_fit);
    unsigned plane1 = 0;
    while (out != out_stop) {
        const unsigned lead = in[0];
        uint16_t unit;
        if (lead == euc::kPlane2Lead) {
            unit = cells[kPlane2Cells + both_planes_index(in + 1)];
            if (unit == 0) break;
            in += 3;
            plane1 = 0;
        } else if (euc::is_plane_byte(lead)) {
            unit = cells[both_planes_index(in)];
            if (unit == 0 || ++plane1 > kMostPlane1) break;
            in += 2;
        } else if (lead == '\n') {
            unit = '\n';
            in += 1;
        } else {
            break;
        }
        std::memcpy(out, &unit, sizeof unit);
        out += 2;
    }
    p.in = in;
    p.out = out;
}

// The same in UTF-8: a plane-2 cell (U+3400 or above, three bytes) stored
// as one word whose fourth byte is scratch, a plane-1 one as its UTF-8 word
// from utf8_run_cells(), advanced by its length. Each character stores at
// most four bytes and advances by at most three.
template <class Target>
[[gnu::noinline]] void utf8_both_planes_characters(RunPositions &p, const uint16_t *cells,
                                                   const uint32_t *utf8_cells) {
    static_assert(std::endian::native == std::endian::little, "the bytes are stored as words");
    constexpr unsigned kMostPlane1 = 8;
    const unsigned char *in = p.in;
    unsigned char *out = p.out;
    const size_t room = static_cast<size_t>(p.out_end - out);
    const size_t in_fit = static_cast<size_t>(p.in_end - in) / 3;
    const size_t out_fit = room != 0 ? (room - 1) / 3 : 0;
    size_t left = in_fit < out_fit ? in_fit : out_fit;
    unsigned plane1 = 0;
    for (; left != 0; --left) {
        const unsigned lead = in[0];
        if (lead == euc::kPlane2Lead) {
            const uint32_t value = cells[kPlane2Cells + both_planes_index(in + 1)];
            if (value == 0) break;
            const uint32_t word = (0xE0 | value >> 12) | (0x80 | (value >> 6 & 0x3F)) << 8 |
                                  (0x80 | (value & 0x3F)) << 16;
            std::memcpy(out, &word, sizeof word);
            out += 3;
            in += 3;
            plane1 = 0;
        } else if (euc::is_plane_byte(lead)) {
            if (!euc::is_plane_byte(in[1])) break;
            const uint32_t word = utf8_cells[euc::plane_index(lead, in[1])];
            if ((word & kUtf8SpecialCell) != 0 || ++plane1 > kMostPlane1) break;
            std::memcpy(out, &word, sizeof word);
            out += word >> kUtf8LengthShift;
            in += 2;
        } else if (lead == '\n') {
            *out++ = '\n';
            in += 1;
        } else {
            break;
        }
    }
    p.in = in;
    p.out = out;
}

// Characters of both planes one after another in a 16-bit target, every
// cell stored from its code-unit word whatever kind of cell it is (plane 1
// from unit_run_cells, plane 2 from plane2_unit_cells, both looked up on
// first use), up to anything else: text dense in special cells mixes them
// with plain ones of either plane, and a branch on the kind of cell would go
// wrong at about every other character. U+FFFD (an unassigned cell, and in
// UCS-2 a character above U+FFFF) is counted, or stops the loop under a
// non-identical policy (may_count false). The input advances by a constant
// on each side of the branch on the plane, so that the next character's
// loads need not wait for this one's bytes.
template <class Target>
inline void plane_characters(const unsigned char *&in, const unsigned char *in_end,
                             unsigned char *&out, unsigned char *out_end, bool may_count,
                             uint64_t &counted, const uint32_t *&unit_cells,
                             Plane2UnitCells &plane2) {
    static_assert(Target::kForm == OutputForm::utf16_units && stores_nonbmp_cells<Target>());
    constexpr bool kPairs = !Target::kNonBmpCounted;
    if (unit_cells == nullptr) unit_cells = unit_run_cells(kPairs);
    if (plane2.units == nullptr) plane2 = plane2_unit_cells(kPairs);
    const uint16_t *const units = plane2.units;
    const uint32_t *const pairs = plane2.pairs;
    for (;;) {
        plane1_characters<Target>(in, in_end, out, out_end, may_count, counted, unit_cells);
        const unsigned char *const before = in;
        while (in_end - in >= 3 && out_end - out >= 4 && in[0] == euc::kPlane2Lead) {
            const uint32_t index = plane2_cell_index(in + 1);
            if (index > kPlane2CellsLast || (index & 0xFF) > 0xFE - 0xA1) return;
            uint32_t word = units[index];
            if constexpr (kPairs) {
                if ((word & 0xFC00) == kPlane2PairUnits) word = pairs[word - kPlane2PairUnits];
            }
            const bool counts = word == kUnitsCountedCell;
            if (!may_count && counts) return;
            std::memcpy(out, &word, sizeof word);
            out += unit_word_bytes(word);
            in += 3;
            counted += counts;
        }
        if (in == before) return;
    }
}

// Text where the vector blocks yield too little (special cells close
// together, characters above U+FFFF, both planes mixed) goes one character
// after another, without the block dispatch between them: the vector run
// hands a stretch of kDenseStretch bytes, up to the next line end if one
// comes within as many bytes more, to dense_characters, and then tries its
// blocks again. The stretch ends on a character boundary at the line end;
// without one it may cut a character, which is then left to the vector run.
constexpr size_t kDenseStretch = 256;

inline const unsigned char *dense_stretch_end(const unsigned char *in,
                                              const unsigned char *in_end) {
    const size_t left = static_cast<size_t>(in_end - in);
    if (left <= kDenseStretch) return in_end;
    const unsigned char *const end = in + kDenseStretch;
    const size_t more = left - kDenseStretch < kDenseStretch ? left - kDenseStretch : kDenseStretch;
    const void *line_end = std::memchr(end, '\n', more);
    return line_end != nullptr ? static_cast<const unsigned char *>(line_end) + 1 : end;
}

// The characters of one stretch from p.in (p.in_end the end of the input),
// with p as a run's positions, in a 16-bit target that stores characters
// above U+FFFF: both planes from the code-unit words, ASCII one byte after
// another, anything else through character_or_drop. Out of
// line: inlined into the vector run, its loops would share that function's
// register allocation and layout, which made the same loops slower there
// than on the portable path. The positions go by a structure of their own,
// so that the vector run's own stay in registers. Text dense in special
// cells spends nearly all its time here: the function starts on a line of
// its own, so that what comes before it in the file does not move its loops
// (placed 16 bytes off a 64-byte line, the same code took nonbmp 6 to 8 %
// slower on AVX2).
template <class Target, bool kRestore>
[[gnu::noinline, gnu::aligned(64)]] void dense_characters(RunPositions &p) {
    const unsigned char *in = p.in;
    const unsigned char *const end = dense_stretch_end(in, p.in_end);
    unsigned char *out = p.out;
    unsigned char *const out_end = p.out_end;
    const bool may_count = p.may_count;
    uint64_t counted = 0;
    bool dropped = false;
    const uint32_t *unit_cells = nullptr;
    Plane2UnitCells plane2{nullptr, nullptr};
    while (in != end) {
        plane_characters<Target>(in, end, out, out_end, may_count, counted, unit_cells, plane2);
        if (in == end) break;
        if (in[0] < 0x80 && !(kRestore && (in[0] == 'I' || in[0] == 'N'))) {
            if (out_end - out < 2) break;
            out += Target::store_bmp(out, in[0]);
            ++in;
            continue;
        }
        if (!character_or_drop<Target, kRestore>(in, end, out, out_end, may_count, counted,
                                                 p.drop_illegal, dropped))
            break;
    }
    p.in = in;
    p.out = out;
    p.counted = counted;
    p.dropped = dropped;
}

// Text dense in special cells a stretch at a time (dense_characters) where
// the loop of both planes applies; elsewhere (UTF-8, the 32-bit targets) the
// vector run's character path measured faster.
template <class Target>
constexpr bool takes_dense_stretches() {
    return Target::kForm == OutputForm::utf16_units && stores_nonbmp_cells<Target>();
}

// Where the vector run's loop left off for a dense stretch, and goes on
// from after it: the backoff's length (0 for none: the loop ended, or it
// starts afresh) and where whole_plane_steps next tries a line break. Two
// values, passed and returned in registers: a call that meets no stretch
// (nearly every one) stores and loads no state, and the loop keeps no
// address of one.
struct BlocksResume {
    unsigned length;
    uintptr_t line_probe;
};

template <class Isa, class Target, bool kRestore>
void dense_stretches(RunPositions &p, BlocksResume at);

// The vector run's loop on p's positions, up to where the run ends. Called
// afresh (`from` with a length of 0), it sets p.counted and p.dropped, and
// where text dense in special cells wants a stretch of dense_characters it
// leaves the loop and hands the rest to dense_stretches. Going on after a
// stretch (from dense_stretches, with the length it was given) it adds to
// p.counted and p.dropped and returns at the next stretch (a length of 0
// where the run ended instead). The tables it looks up on first use are
// looked up again after each stretch.
//
// No stretch is taken inside the loop, and the way out to one is marked
// unlikely: with the call of dense_characters inside the loop, or with a
// way out that GCC takes for a likely one, GCC no longer kept the loop's
// vector constants in registers (no vector register survives a call), and
// the katakana and ASCII steps loaded them from memory at every block
// (half-width katakana 4 to 9 % slower on every vector path). A call of its
// own for the loop, under a run that called it, cost ten-byte strings 4 to
// 10 %: the run is this function itself.
template <class Isa, class Target, bool kRestore>
[[gnu::noinline]] BlocksResume vector_blocks(RunPositions &p, BlocksResume from) {
    constexpr bool kUnits = Target::kForm == OutputForm::utf16_units;
    // Output bytes per ASCII byte.
    constexpr size_t kAsciiWidth = kUnits ? 2 : 1;
    constexpr size_t kBlock = Isa::kBlock;
    constexpr size_t kPairs = kBlock / 2;
    static_assert(kBlock == 32, "lane masks are 32 bits wide");
    constexpr size_t kPlaneRoom = plane_step_room<Target>();
    constexpr bool kDenseStretches = takes_dense_stretches<Target>();

    const unsigned char *in = p.in;
    const unsigned char *const in_end = p.in_end;
    unsigned char *out = p.out;
    unsigned char *const out_end = p.out_end;
    const bool may_count = p.may_count;
    uint64_t counted = 0;
    const bool drop_illegal = p.drop_illegal;
    bool dropped = false;
    const uint16_t *plane2_cells = nullptr;  // on first use (plane2_characters)
    const uint16_t *plane_cells = nullptr;   // both planes, on first use (both_planes_characters)
    const uint32_t *const utf8_cells = kUnits ? nullptr : utf8_run_cells();
    const uint32_t *unit_cells = nullptr;  // on first use (plane1_characters)
    const uint64_t *byte_words = nullptr;  // the same in UTF-8

    // After a stretch, a special cell soon after counts as dense again.
    Backoff backoff;
    if (from.length != 0) {
        counted = p.counted;
        dropped = p.dropped;
        backoff.length = from.length;
        backoff.last_hit = in;
    }
    uintptr_t line_probe = from.line_probe;
    bool stretch = false;

    for (;;) {
        // Near the end of the input, or of the room (every call into a small
        // output buffer ends there), no block fits: the last characters go
        // one after another without the block dispatch between them.
        if (static_cast<size_t>(in_end - in) < kBlock ||
            static_cast<size_t>(out_end - out) < kPlaneRoom) {
            last_characters<Target, kRestore>(in, in_end, out, out_end, may_count, counted,
                                              drop_illegal, dropped, unit_cells, utf8_cells,
                                              byte_words, plane2_cells);
            break;
        }
        // A plane step stores sixteen units, half of what a widened ASCII
        // block takes: each step asks only for its own room, so that the
        // plane steps go on up to the last 32 bytes of a small output buffer
        // instead of leaving its last 64 to the characters.
        const size_t out_room = static_cast<size_t>(out_end - out);
        if (backoff.left == 0 && static_cast<size_t>(in_end - in) >= kBlock &&
            out_room >= kPlaneRoom) {
            prefetch_ahead(in, false);
            prefetch_ahead(out, true);
            const auto block = Isa::load(in);
            uint32_t stops = Isa::high_bits(block);
            if constexpr (kRestore) stops |= Isa::equal_either(block, 'I', 'N');
            if ((stops & 1) == 0 && out_room >= kAsciiWidth * kBlock) {
                const size_t ascii =
                    stops != 0 ? static_cast<size_t>(__builtin_ctz(stops)) : kBlock;
                if constexpr (kUnits) {
                    Isa::widen_store(out, block);
                } else {
                    Isa::copy_store(out, block);
                }
                in += ascii;
                out += kAsciiWidth * ascii;
                if (stops != 0) {
                    drop_illegal_byte(drop_illegal, in, dropped);
                    continue;
                }
                // A whole block of ASCII: more of them two at a time.
                ascii_blocks<Isa, Target, kRestore>(in, in_end, out, out_end);
                continue;
            }
            if (euc::lead_class(in[0]) == euc::Lead::plane1) {
                const uint32_t outside = ~Isa::plane_bytes(block);
                const size_t run =
                    outside != 0 ? static_cast<size_t>(__builtin_ctz(outside)) : kBlock;
                const size_t pairs = run / 2;
                // In text dense in special cells, one first goes straight to
                // the characters, without a vector step that would stop at
                // once.
                if (pairs != 0 && backoff.dense() &&
                    (_vel_tbl_jisx0208_run_cells[euc::plane_index(in[0], in[1])] &
                     X0213_SPECIAL_CELL) != 0) {
                    backoff.hit(in);
                    continue;
                }
                // A whole step advances by a constant, so that the next
                // block's load need not wait for this block's classification.
                if (pairs == kPairs) {
                    if constexpr (kUnits) {
                        whole_plane_steps<Isa>(in, in_end, out, out_end, backoff, line_probe);
                    } else {
                        whole_plane_utf8_steps<Isa, Target>(block, in, in_end, out, out_end,
                                                            utf8_cells, backoff);
                    }
                    continue;
                }
                if (pairs != 0) {
                    if (!plane_step<Isa, Target>(block, pairs, in, out, utf8_cells)) {
                        backoff.hit(in);
                        continue;
                    }
                    ascii_after_run<Isa, Target>(stops >> (2 * pairs), in, in_end, out, out_end);
                    drop_illegal_byte(drop_illegal, in, dropped);
                    continue;
                }
            }
            // Katakana pairs follow a rule: sixteen units (or, where the
            // instruction set can shuffle bytes, sixteen characters in UTF-8)
            // from a few vector operations, lanes past the run scratch.
            constexpr bool kKanaSteps = kUnits || requires(unsigned char *o) {
                Isa::store_kana_utf8(o, block);
            };
            if (kKanaSteps && in[0] == euc::kKanaLead) {
                constexpr uint64_t kFirstBytes = 0x55555555u;
                const uint32_t kana =
                    Isa::equal(block, euc::kKanaLead) &
                    Isa::bytes_between(block, euc::kKanaFirst, euc::kKanaLast) >> 1;
                const uint64_t not_kana = (~uint64_t{kana} & kFirstBytes) | uint64_t{1} << kBlock;
                const auto pairs = static_cast<size_t>(__builtin_ctzll(not_kana)) / 2;
                if (pairs != 0) {
                    if constexpr (kUnits) {
                        Isa::store_kana(out, block);
                        out += 2 * pairs;
                    } else if constexpr (kKanaSteps) {
                        Isa::store_kana_utf8(out, block);
                        out += 3 * pairs;
                    }
                    in += 2 * pairs;
                    if (pairs != kPairs) {
                        ascii_after_run<Isa, Target>(stops >> (2 * pairs), in, in_end, out,
                                                     out_end);
                        drop_illegal_byte(drop_illegal, in, dropped);
                    }
                    continue;
                }
            }
            if (in[0] == euc::kPlane2Lead) {
                // Plane 2 and the plane-1 characters between its runs, from
                // a plain cell on (a test here, not a call that would take
                // nothing, in text dense in plane-2 cells above U+FFFF). The
                // block and its room leave room for at least that cell.
                // Both calls are marked unlikely, as the tables' first-use
                // lookups are: as likely calls inside the loop they made GCC
                // load the katakana and ASCII steps' vector constants from
                // memory at every block (no vector register survives a call).
                if (plane_cells == nullptr) [[unlikely]]
                    plane_cells = both_planes_cells();
                if (plane_cells[kPlane2Cells + both_planes_index(in + 1)] != 0) [[unlikely]] {
                    RunPositions run{in, in_end, out, out_end, may_count, 0, drop_illegal};
                    if constexpr (kUnits) {
                        both_planes_characters<Target>(run, plane_cells);
                    } else {
                        utf8_both_planes_characters<Target>(run, plane_cells, utf8_cells);
                    }
                    in = run.in;
                    out = run.out;
                    if (in != in_end) drop_illegal_byte(drop_illegal, in, dropped);
                    continue;
                }
                // A plane-2 cell that the loop does not take counts as a
                // special cell, as one in plane 1 does.
                if constexpr (kDenseStretches) backoff = Backoff::after_hit(backoff, in);
            }
            // A block that begins with a byte dropped as illegal.
            if (drop_illegal && euc::lead_class(in[0]) == euc::Lead::illegal) {
                drop_illegal_byte(drop_illegal, in, dropped);
                continue;
            }
        }
        if (in != in_end && in[0] == euc::kPlane2Lead) {
            plane2_characters<Target>(in, in_end, out, out_end, plane2_cells);
            if (in != in_end && may_start_block(in[0])) continue;
        }
        if (!kUnits && in != in_end && in[0] == euc::kKanaLead) {
            utf8_kana_characters(in, in_end, out, out_end);
            if (in != in_end && may_start_block(in[0])) continue;
        }
        if (in == in_end ||
            !character_or_drop<Target, kRestore>(in, in_end, out, out_end, may_count, counted,
                                                 drop_illegal, dropped))
            break;
        if (backoff.left != 0) {
            --backoff.left;
            // Special cells close together: the characters after one go a
            // stretch at a time without the blocks, and a hit soon after
            // the stretch counts as dense again. A stretch that takes
            // nothing leaves the next character to this loop.
            if constexpr (kDenseStretches) {
                if (backoff.dense()) [[unlikely]] {
                    stretch = true;
                    break;
                }
            }
            // The 16-bit targets take the plane-1 characters after any
            // special cell this way, with no branch per kind of cell: the
            // rest of a short line (one call each) then needs no second hit
            // to find it dense. In UTF-8, whose vector steps take plain text
            // faster than its characters one at a time, only once the cells
            // come close together: after a cell that comes alone, as in
            // prose, the blocks take the plain text that follows.
            if constexpr (kUnits) {
                plane1_characters<Target, uint32_t, true>(in, in_end, out, out_end, may_count,
                                                          counted, unit_cells);
            } else if (backoff.dense()) {
                plane1_characters<Target>(in, in_end, out, out_end, may_count, counted, byte_words);
            }
            continue;
        }
        while (in != in_end && !may_start_block(in[0])) {
            if (in[0] == euc::kPlane2Lead) {
                plane2_characters<Target>(in, in_end, out, out_end, plane2_cells);
                if (in == in_end || may_start_block(in[0])) break;
            }
            if (!kUnits && in[0] == euc::kKanaLead) {
                utf8_kana_characters(in, in_end, out, out_end);
                if (in == in_end || may_start_block(in[0])) break;
            }
            if (!character_or_drop<Target, kRestore>(in, in_end, out, out_end, may_count, counted,
                                                     drop_illegal, dropped))
                goto done;
        }
    }
done:
    p.in = in;
    p.out = out;
    p.counted = counted;
    p.dropped = dropped;
    if (!stretch) return BlocksResume{0, 0};
    const BlocksResume at{backoff.length, line_probe};
    // Called afresh, this call takes the stretches itself, after its loop;
    // going on after one, it returns to dense_stretches.
    if constexpr (kDenseStretches) {
        if (from.length == 0) {
            dense_stretches<Isa, Target, kRestore>(p, at);
            return BlocksResume{0, 0};
        }
    }
    return at;
}

// The stretches of text dense in special cells, each followed by the vector
// run's loop again, for as long as the loop returns for another. A stretch
// that takes nothing leaves the next character to the loop.
template <class Isa, class Target, bool kRestore>
[[gnu::noinline]] void dense_stretches(RunPositions &p, BlocksResume at) {
    do {
        RunPositions run{p.in, p.in_end, p.out, p.out_end, p.may_count, 0, p.drop_illegal};
        dense_characters<Target, kRestore>(run);
        p.in = run.in;
        p.out = run.out;
        p.counted += run.counted;
        p.dropped |= run.dropped;
        at = vector_blocks<Isa, Target, kRestore>(p, at);
    } while (at.length != 0);
}

// The vector run.
template <class Isa, class Target, bool kRestore>
void vector_run(RunPositions &p) {
    vector_blocks<Isa, Target, kRestore>(p, BlocksResume{0, 0});
}

}  // namespace
}  // namespace vel
