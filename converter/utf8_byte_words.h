// Plane 1 as the UTF-8 target's runs write it after a cell that is not a
// plain code point (a pair, a character above U+FFFF, an unassigned cell):
// in text dense in such cells a branch on the kind of cell would go wrong at
// about every other character. One 64-bit word per cell holds the UTF-8
// bytes of everything the cell stands for in its low six bytes and their
// number in the top byte: a plain cell its character's two or three bytes,
// a pair both characters' (kana and a mark of three bytes each, or a
// letter and a mark of two each), a character above U+FFFF its four, an
// unassigned cell those of U+FFFD (kUtf8CountedWord, which no other cell
// holds). A run stores the whole word and advances by the number; the bytes
// past it are scratch.
//
// The words are indexed as the 16-bit targets' code-unit words are
// (unit_run_cells.h): by the character's two bytes read as one
// little-endian word, less 0xA1A1; plane1_word_at reads them. The words of
// all indices that are not a plane-1 character are 0.
#pragma once

#include <cstdint>

namespace vel {

inline constexpr unsigned kUtf8ByteCountShift = 56;

// The word of every cell that the run counts: EF BF BD, three bytes.
inline constexpr uint64_t kUtf8CountedWord = 0xBDBFEFu | uint64_t{3} << kUtf8ByteCountShift;

// Built from the plane-1 tables on the first call, thread-safely.
const uint64_t *utf8_byte_words();

// The output bytes of a word.
constexpr unsigned utf8_word_bytes(uint64_t word) {
    return static_cast<unsigned>(word >> kUtf8ByteCountShift);
}

}  // namespace vel
