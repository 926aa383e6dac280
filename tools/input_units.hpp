// How the EUC-JIS-2004 decoder divides its input into units, told from the
// bytes alone: a character, the first byte of an illegal sequence (the
// decoder consumes only that byte and reads the rest again), a restored hex
// group, or a character cut off by the end. The streaming converter uses it
// to offer the module only input that ends where no unit is cut, to count
// what a policy dropped, and to say where a failure stands in its line.
//
//   first byte   unit                           bytes  following bytes
//   00..7F       ASCII                          1      -
//   80..8D       C1 control                     1      -
//   8E           half-width katakana            2      A1..DF
//   8F           plane 2                        3      A1..FE, A1..FE
//   90..9F       C1 control                     1      -
//   A0, FF       illegal                        1      -
//   A1..FE       plane 1                        2      A1..FE
//
// With a restore flag, "IL--" or "NI--" and two upper-case hexadecimal digits
// is one unit of six bytes, looked for only when six bytes are left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vel::tool {

struct UnitRules {
    bool restore_illegal = false;        // "IL--XX" in the input is one unit
    bool restore_non_identical = false;  // "NI--XX" in the input is one unit
};

struct Unit {
    enum class Kind {
        character,   // a whole character
        illegal,     // an illegal sequence: `length` is 1, `extent` its bytes
        restored,    // a hex group turned back into its byte
        incomplete,  // a character cut off by the real end of the input
        undecided,   // more input is needed to tell what this is
    };
    Kind kind;
    uint8_t length;  // bytes the unit consumes (the bytes present for incomplete)
    uint8_t extent;  // bytes the decoder reads to decide it (at least `length`)
};

// The unit that starts at `position` (< data.size()). `at_end`: nothing
// follows `data`.
Unit unit_at(std::span<const unsigned char> data, size_t position, UnitRules rules, bool at_end);

// Whether a unit of its own starts at this byte and ends after it, whatever
// surrounds it: every earlier unit ends at it at the latest, so the input
// can be cut after it.
bool is_cut_after(unsigned char byte, UnitRules rules);

// Where input that holds whole units from its start may be cut.
struct Cuts {
    // The last boundary before which every unit was decided from bytes
    // before it: converting data[0, safe) gives what the whole input gives.
    size_t safe = 0;
    // Where the first unit starts that needs bytes beyond `data` (at the real
    // end: the cut-off character), or data.size().
    size_t undecided = 0;
};
Cuts find_cuts(std::span<const unsigned char> data, UnitRules rules, bool at_end);

// Illegal sequences among the units that start in [begin, end) of `data`,
// `begin` being a boundary; each is decided with all of `data` in view.
uint64_t count_illegal(std::span<const unsigned char> data, size_t begin, size_t end,
                       UnitRules rules, bool at_end);

// Characters as a reader sees them (an illegal byte counts as one; hex text
// as its characters) that start in [begin, end) of `data`, `begin` being a
// boundary; each is decided with all of `data` in view.
uint64_t count_characters(std::span<const unsigned char> data, size_t begin, size_t end,
                          bool at_end);
// The same for input known to hold no illegal sequence and to end at a
// boundary: counted from the bytes alone, sixteen at a time.
uint64_t count_characters_of_valid(std::span<const unsigned char> data);

// What among the units that start in [begin, end) of `data` may come out as
// U+FFFD: characters above U+FFFF, unassigned cells, illegal sequences.
struct Substitutes {
    uint64_t wide = 0;
    uint64_t unassigned = 0;
    uint64_t illegal = 0;
};
// Stops once `enough` of them are found (counting illegal sequences only
// when `illegal_replaced`).
Substitutes count_substitutes(std::span<const unsigned char> data, size_t begin, size_t end,
                              UnitRules rules, bool at_end, bool illegal_replaced, uint64_t enough);

// Newline bytes (0x0A) in `data`; a 0x0A is never part of another character.
uint64_t count_newlines(std::span<const unsigned char> data);

}  // namespace vel::tool
