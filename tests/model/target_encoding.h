// The output side of the reference model: how a decoded value is stored in
// the target encoding, and which values the target cannot hold exactly. The
// model's decoding and policies do not depend on the target, so a model of
// another target (UTF-16LE, UTF-8, UTF-32LE) is one more implementation of
// this class.
#pragma once

#include <cstdint>
#include <vector>

namespace vel::model {

class TargetEncoding {
  public:
    virtual ~TargetEncoding() = default;

    // True when `value` has no exact counterpart in the target: such a value
    // goes to the non-identical policy when one of its flags is set.
    virtual bool is_non_identical(uint32_t value) const = 0;

    // Appends the target form of one value (a decoded character, or one
    // character of a hex group) to `out`. Returns the number of non-identical
    // conversions that storing it makes.
    virtual uint64_t append(uint32_t value, std::vector<uint8_t> &out) const = 0;

    // The byte-order mark that goes before the first bytes a stream writes
    // (again after a reset), or none.
    virtual std::vector<uint8_t> byte_order_mark() const { return {}; }
};

// UCS-2, low byte first, no byte-order mark. Values above U+FFFF are stored
// as U+FFFD, and every U+FFFD stored counts as a non-identical conversion.
const TargetEncoding &ucs2le_target();

// UTF-16LE (characters above U+FFFF as surrogate pairs) and UTF-8: every
// code point is stored exactly; only U+FFFD counts as non-identical.
const TargetEncoding &utf16le_target();
const TargetEncoding &utf8_target();

// UTF-32LE: one 32-bit unit per code point, low byte first; only U+FFFD
// counts as non-identical.
const TargetEncoding &utf32le_target();

// UTF-16 and UTF-32: UTF-16LE and UTF-32LE with the mark FF FE and
// FF FE 00 00 first.
const TargetEncoding &utf16_target();
const TargetEncoding &utf32_target();

}  // namespace vel::model
