// The output side of the reference model: how a decoded value is stored in
// the target encoding, and which values the target cannot hold exactly. The
// model's decoding and policies do not depend on the target, so a model of
// another target (UTF-16LE, UTF-8) is one more implementation of this class.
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
};

// UCS-2, low byte first, no byte-order mark. Values above U+FFFF are stored
// as U+FFFD, and every U+FFFD stored counts as a non-identical conversion.
const TargetEncoding &ucs2le_target();

// UTF-16LE (characters above U+FFFF as surrogate pairs) and UTF-8: every
// code point is stored exactly; only U+FFFD counts as non-identical.
const TargetEncoding &utf16le_target();
const TargetEncoding &utf8_target();

}  // namespace vel::model
