// The run loops behind plain_run.h, as templates over the target and, for
// the vector runs, over a set of vector operations (Isa). Each file that
// instantiates them compiles them for its own instruction set, so
// everything here has internal linkage: no copy built for one instruction set
// can stand in for another at link time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "euc_byte_classes.h"
#include "plain_run.h"
#include "x0213_tables.h"

namespace vel {
namespace {

constexpr bool is_special_unit(uint32_t value) {
    return (value >= 0xD800 && value <= 0xDBFF) || value == X0213_CELL_COMPOSE ||
           value == X0213_CELL_UNASSIGNED;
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
        case euc::Lead::plane1:
            if (in_left < 2 || !euc::is_plane_byte(in[1])) return false;
            value = _vel_tbl_jisx0208_to_ucs2[euc::plane_index(first, in[1])];
            length = 2;
            break;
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
        if (!plain_character<Target, kRestore>(in, in_end, out, out_end, may_count, counted)) break;
    }
    p.in = in;
    p.out = out;
    p.counted = counted;
}

// The vector run. Blocks of Isa::kBlock (32) input bytes:
// - ASCII: the whole block is widened and stored, and the positions advance
//   by its ASCII prefix (the rest is scratch, overwritten by what follows);
// - a run of plane-1 pairs: the cell indices of all sixteen pairs are
//   computed at once, sixteen cells are loaded and stored with no test per
//   character (lanes past the run are scratch), and the positions advance by
//   the pairs of the run. Whether a stored cell was special (a pair, a
//   character above U+FFFF or an unassigned cell) is checked two plane steps
//   later: a vector load of sixteen units stored one at a time cannot take
//   them from the pending stores and waits until they reach the cache, which
//   one step later they often have not. On a hit the positions go back to
//   the first special cell of that step, every unit before it already
//   right, and the next characters go one at a time (more of them while such
//   cells keep coming), so that text dense in them does not redo vector
//   steps;
// - anything else, and the bytes near either end: one character at a time,
//   as long as the characters cannot start a block.

// A plane step whose stored units are still to be checked.
struct PendingStep {
    const unsigned char *in = nullptr;
    unsigned char *out = nullptr;
    uint32_t lanes = 0;
};

template <class Isa>
inline bool take_back_special(const unsigned char *&in, unsigned char *&out, PendingStep &step) {
    if (step.lanes == 0) return false;
    const uint32_t hits = Isa::special_units(step.out) & step.lanes;
    step.lanes = 0;
    if (hits == 0) return false;
    const auto units = static_cast<size_t>(__builtin_ctz(hits)) / 2;
    in = step.in + 2 * units;
    out = step.out + 2 * units;
    return true;
}

// Both pending steps, the earlier first: a hit in it makes the later one
// scratch.
template <class Isa>
inline bool take_back_special(const unsigned char *&in, unsigned char *&out, PendingStep &older,
                              PendingStep &newer) {
    if (take_back_special<Isa>(in, out, older)) {
        newer.lanes = 0;
        return true;
    }
    return take_back_special<Isa>(in, out, newer);
}

// How many characters go one at a time after a special cell: 16 at first,
// twice as many (up to 1024) when the cell comes soon after the last one, as
// in text dense in such cells, and 16 again when it comes later.
struct Backoff {
    static constexpr unsigned kFirst = 16;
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
};

template <class Isa, class Target, bool kRestore>
void vector_run(RunPositions &p) {
    constexpr bool kUnits = Target::kForm == OutputForm::utf16_units;
    // Output bytes per ASCII byte.
    constexpr size_t kAsciiWidth = kUnits ? 2 : 1;
    constexpr size_t kBlock = Isa::kBlock;
    constexpr size_t kPairs = kBlock / 2;
    static_assert(kBlock == 32, "lane masks are 32 bits wide");

    const unsigned char *in = p.in;
    const unsigned char *const in_end = p.in_end;
    unsigned char *out = p.out;
    unsigned char *const out_end = p.out_end;
    const bool may_count = p.may_count;
    uint64_t counted = 0;

    // The last two plane steps, whose stored units are still to be checked.
    PendingStep older, newer;
    Backoff backoff;

    for (;;) {
        // A plane step stores sixteen units, half of what a widened ASCII
        // block takes: each step asks only for its own room, so that the
        // plane steps go on up to the last 32 bytes of a small output buffer
        // instead of leaving its last 64 to the characters.
        const size_t out_room = static_cast<size_t>(out_end - out);
        if (backoff.left == 0 && static_cast<size_t>(in_end - in) >= kBlock && out_room >= kBlock) {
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
                if (stops != 0) continue;
                // A whole block of ASCII: more of them two at a time, with
                // nothing else to decide.
                while (static_cast<size_t>(in_end - in) >= 2 * kBlock &&
                       static_cast<size_t>(out_end - out) >= 2 * kAsciiWidth * kBlock) {
                    const auto first = Isa::load(in);
                    const auto second = Isa::load(in + kBlock);
                    uint32_t more = Isa::high_bits(first) | Isa::high_bits(second);
                    if constexpr (kRestore) {
                        more |= Isa::equal_either(first, 'I', 'N') |
                                Isa::equal_either(second, 'I', 'N');
                    }
                    if (more != 0) break;
                    if constexpr (kUnits) {
                        Isa::widen_store(out, first);
                        Isa::widen_store(out + 2 * kBlock, second);
                    } else {
                        Isa::copy_store(out, first);
                        Isa::copy_store(out + kBlock, second);
                    }
                    in += 2 * kBlock;
                    out += 2 * kAsciiWidth * kBlock;
                }
                continue;
            }
            // Plane-1 cells are stored as they are only as 16-bit units.
            if (kUnits && euc::lead_class(in[0]) == euc::Lead::plane1) {
                const uint32_t outside = ~Isa::plane_bytes(block);
                const size_t run =
                    outside != 0 ? static_cast<size_t>(__builtin_ctz(outside)) : kBlock;
                const size_t pairs = run / 2;
                // A special cell first: straight to the characters, without
                // a vector step that would be taken back at once.
                if (pairs != 0 &&
                    is_special_unit(_vel_tbl_jisx0208_to_ucs2[euc::plane_index(in[0], in[1])])) {
                    backoff.hit(in);
                } else if (pairs != 0) {
                    alignas(32) uint16_t index[kPairs];
                    Isa::cell_indices(block, index);
                    for (size_t i = 0; i < kPairs; ++i) {
                        const uint16_t unit = _vel_tbl_jisx0208_to_ucs2[index[i]];
                        std::memcpy(out + 2 * i, &unit, sizeof unit);
                    }
                    if (take_back_special<Isa>(in, out, older)) {
                        newer.lanes = 0;
                        backoff.hit(in);
                        continue;
                    }
                    older = newer;
                    newer = {in, out, pairs == kPairs ? ~0u : (1u << (2 * pairs)) - 1};
                    in += 2 * pairs;
                    out += 2 * pairs;
                    continue;
                }
            }
        }
        if (take_back_special<Isa>(in, out, older, newer)) {
            backoff.hit(in);
            continue;
        }
        if (in == in_end ||
            !plain_character<Target, kRestore>(in, in_end, out, out_end, may_count, counted))
            break;
        if (backoff.left != 0) {
            --backoff.left;
            continue;
        }
        while (in != in_end && !may_start_block(in[0])) {
            if (!plain_character<Target, kRestore>(in, in_end, out, out_end, may_count, counted))
                goto done;
        }
    }
done:
    take_back_special<Isa>(in, out, older, newer);
    p.in = in;
    p.out = out;
    p.counted = counted;
}

}  // namespace
}  // namespace vel
