// How a source encoding divides its input into units, told from the bytes
// alone: a character, the first byte of an illegal sequence (the module
// consumes only that byte and reads the rest again), a restored hex group,
// or a character cut off by the end. The streaming converter uses it to
// offer the module only input that ends where no unit is cut, to count what
// a policy handled, and to say where a failure stands in its line.
//
// Each source has its own framing behind one interface, so the converter
// takes a new source without change. The Unicode sources are read with the
// encoders' own source readers. EUC-JIS-2004, from the decoder's own byte
// classes and hex form:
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
#include <memory>
#include <span>
#include <string_view>

namespace vel::tool {

struct UnitRules {
    bool restore_illegal = false;        // "IL--XX" in the input is one unit
    bool restore_non_identical = false;  // "NI--XX" in the input is one unit
    bool restoring() const { return restore_illegal || restore_non_identical; }
};

struct Unit {
    enum class Kind {
        character,  // a whole character
        illegal,    // an illegal sequence: `length` is what the module consumes, `extent` its bytes
        restored,   // a hex group turned back into its byte
        incomplete,  // a character cut off by the real end of the input
        undecided,   // more input is needed to tell what this is
    };
    Kind kind;
    uint8_t length;  // bytes the unit consumes (the bytes present for incomplete)
    uint8_t extent;  // bytes the module reads to decide it (at least `length`)
};

// Where input that holds whole units from its start may be cut.
struct Cuts {
    // The last boundary before which every unit was decided from bytes
    // before it: converting data[0, safe) gives what the whole input gives.
    size_t safe = 0;
    // Where the first unit starts that needs bytes beyond `data` (at the real
    // end: the cut-off character), or data.size().
    size_t undecided = 0;
};

class InputFraming {
  public:
    virtual ~InputFraming() = default;

    // The unit that starts at `position` (< data.size()). `at_end`: nothing
    // follows `data`.
    virtual Unit unit_at(std::span<const unsigned char> data, size_t position, UnitRules rules,
                         bool at_end) const = 0;

    // A boundary found by looking back from the end of `data`, which holds
    // whole units from its start, such that every unit before it ends at it
    // and none reads past it: the forward look may start there. 0 is always
    // right; a later one saves time.
    virtual size_t resume_point(std::span<const unsigned char> data, UnitRules rules) const = 0;

    // Illegal sequences among the units that start in [begin, end) of
    // `data`, `begin` being a boundary; each is decided with all of `data` in
    // view.
    virtual uint64_t count_illegal(std::span<const unsigned char> data, size_t begin, size_t end,
                                   UnitRules rules, bool at_end) const;

    // Characters as a reader sees them (an illegal sequence counts as one;
    // hex text as its characters) that start in [begin, end) of `data`.
    virtual uint64_t count_characters(std::span<const unsigned char> data, size_t begin, size_t end,
                                      bool at_end) const;
    // The same for input known to hold no illegal sequence and to end at a
    // boundary.
    virtual uint64_t count_characters_of_valid(std::span<const unsigned char> data) const;

    // Line ends in `data`, which starts at a boundary.
    virtual uint64_t count_newlines(std::span<const unsigned char> data) const = 0;
    // Where the line that `data[end]` stands in starts, or kBeforeData when
    // it starts before `data`.
    static constexpr size_t kBeforeData = SIZE_MAX;
    virtual size_t line_start(std::span<const unsigned char> data, size_t end) const = 0;

    Cuts find_cuts(std::span<const unsigned char> data, UnitRules rules, bool at_end) const;
};

// The framing of EUC-JIS-2004.
const InputFraming &euc_jis_2004_framing();
// The framings of the Unicode sources, read as the encoders read them.
const InputFraming &utf8_framing();
const InputFraming &utf16le_framing();
const InputFraming &ucs2le_framing();
const InputFraming &utf32le_framing();
// Input the tool knows nothing of: every byte a unit of its own, newline
// 0x0A. The module's own stops are then all the converter relies on.
const InputFraming &byte_framing();
// The framing of a source encoding by its module file name.
const InputFraming &framing_for(std::string_view source);

}  // namespace vel::tool
