// The model's UTF-16LE, UTF-8 and UTF-32LE targets, and UTF-16 and UTF-32,
// the same with a byte-order mark first: every code point kept, only U+FFFD
// (an unassigned cell, or a replacement) counted.
#include <utility>

#include "target_encoding.h"

namespace vel::model {
namespace {

// Writes the low 16 bits only, so a value above 0xFFFF must be split into two units before it gets
// here.
void put_unit(uint32_t unit, std::vector<uint8_t> &out) {
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8));
}

class Utf16LeTarget final : public TargetEncoding {
  public:
    bool is_non_identical(uint32_t value) const override { return value == 0xFFFD; }

    uint64_t append(uint32_t value, std::vector<uint8_t> &out) const override {
        // Subtracting 0x10000 leaves 20 bits for values up to U+10FFFF: the top ten go in the
        // first unit, the low ten in the second. U+2000B leaves 0x1000B, giving D840 then DC0B,
        // stored as 40 D8 0B DC.
        if (value > 0xFFFF) {
            put_unit(0xD800 + ((value - 0x10000) >> 10), out);
            put_unit(0xDC00 + ((value - 0x10000) & 0x3FF), out);
        } else {
            put_unit(value, out);
        }
        return value == 0xFFFD ? 1 : 0;
    }
};

class Utf8Target final : public TargetEncoding {
  public:
    bool is_non_identical(uint32_t value) const override { return value == 0xFFFD; }

    uint64_t append(uint32_t value, std::vector<uint8_t> &out) const override {
        // The range picks the shortest form, and each byte after the first carries six bits under
        // the prefix 0x80. U+3042 takes three bytes: E3 81 82.
        if (value < 0x80) {
            out.push_back(static_cast<uint8_t>(value));
        } else if (value < 0x800) {
            out.push_back(static_cast<uint8_t>(0xC0 | (value >> 6)));
            out.push_back(static_cast<uint8_t>(0x80 | (value & 0x3F)));
        } else if (value < 0x10000) {
            out.push_back(static_cast<uint8_t>(0xE0 | (value >> 12)));
            out.push_back(static_cast<uint8_t>(0x80 | ((value >> 6) & 0x3F)));
            out.push_back(static_cast<uint8_t>(0x80 | (value & 0x3F)));
        } else {
            // U+2000B becomes F0 A0 80 8B.
            out.push_back(static_cast<uint8_t>(0xF0 | (value >> 18)));
            out.push_back(static_cast<uint8_t>(0x80 | ((value >> 12) & 0x3F)));
            out.push_back(static_cast<uint8_t>(0x80 | ((value >> 6) & 0x3F)));
            out.push_back(static_cast<uint8_t>(0x80 | (value & 0x3F)));
        }
        return value == 0xFFFD ? 1 : 0;
    }
};

class Utf32LeTarget final : public TargetEncoding {
  public:
    bool is_non_identical(uint32_t value) const override { return value == 0xFFFD; }

    uint64_t append(uint32_t value, std::vector<uint8_t> &out) const override {
        // The cast keeps the low eight bits of each shift, so U+2000B is stored as 0B 00 02 00.
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<uint8_t>(value >> shift));
        return value == 0xFFFD ? 1 : 0;
    }
};

// Another target's units, with a byte-order mark first.
class MarkedTarget final : public TargetEncoding {
  public:
    MarkedTarget(const TargetEncoding &units, std::vector<uint8_t> mark)
        : units_(units), mark_(std::move(mark)) {}

    bool is_non_identical(uint32_t value) const override { return units_.is_non_identical(value); }
    // The mark is not added here: this object is const and keeps no stream position, so the caller
    // must fetch the mark and decide when it is due.
    uint64_t append(uint32_t value, std::vector<uint8_t> &out) const override {
        return units_.append(value, out);
    }
    std::vector<uint8_t> byte_order_mark() const override { return mark_; }

  private:
    // Not owned: the wrapped target must outlive this object.
    const TargetEncoding &units_;
    std::vector<uint8_t> mark_;
};

}  // namespace

const TargetEncoding &utf32le_target() {
    static const Utf32LeTarget target;
    return target;
}

const TargetEncoding &utf16_target() {
    // The wrapped static finishes construction before this one does, so it is destroyed later and
    // the stored reference stays valid throughout this object's life.
    static const MarkedTarget target(utf16le_target(), {0xFF, 0xFE});
    return target;
}

const TargetEncoding &utf32_target() {
    static const MarkedTarget target(utf32le_target(), {0xFF, 0xFE, 0x00, 0x00});
    return target;
}

const TargetEncoding &utf16le_target() {
    static const Utf16LeTarget target;
    return target;
}

const TargetEncoding &utf8_target() {
    static const Utf8Target target;
    return target;
}

}  // namespace vel::model
