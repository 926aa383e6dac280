/*
 * Stores each decoded value as one two-byte unit, folding anything that needs more than 16 bits
 * into U+FFFD.
 */
#include "target_encoding.h"

namespace vel::model {
namespace {

class Ucs2LeTarget final : public TargetEncoding {
  public:
    bool is_non_identical(uint32_t value) const override {
        return value == 0xFFFD || value > 0xFFFF;
    }

    uint64_t append(uint32_t value, std::vector<uint8_t> &out) const override {
        const uint32_t unit = value > 0xFFFF ? 0xFFFD : value;
        out.push_back(static_cast<uint8_t>(unit & 0xFF));
        out.push_back(static_cast<uint8_t>(unit >> 8));
        // Testing the stored unit rather than the value counts both cases: 0x2000B and 0xFFFD each
        // return 1.
        return unit == 0xFFFD ? 1 : 0;
    }
};

}  // namespace

const TargetEncoding &ucs2le_target() {
    static const Ucs2LeTarget target;
    return target;
}

}  // namespace vel::model
