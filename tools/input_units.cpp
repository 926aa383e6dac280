#include "input_units.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "euc_byte_classes.h"
#include "hex_form.h"
#include "ucs2le_source.h"
#include "utf16le_source.h"
#include "utf32le_source.h"
#include "utf8_source.h"
#include "vel_host.hpp"

namespace vel::tool {
namespace {

using Kind = Unit::Kind;
using vel::Read;
using vel::ReadKind;
using vel::euc::Lead;

constexpr size_t kGroupLength = HEX_GROUP_LENGTH;

Unit character(size_t length) {
    return {Kind::character, static_cast<uint8_t>(length), static_cast<uint8_t>(length)};
}
Unit illegal(size_t bytes_read) {
    return {Kind::illegal, 1, static_cast<uint8_t>(bytes_read)};
}
Unit cut_off(std::span<const unsigned char> rest, bool at_end) {
    return at_end ? Unit{Kind::incomplete, static_cast<uint8_t>(rest.size()),
                         static_cast<uint8_t>(rest.size())}
                  : Unit{Kind::undecided, 0, 0};
}

// Whether `text` (at most one group long) is, or may grow into, an enabled
// hex group: the group's prefix, then upper-case hexadecimal digits.
bool may_be_group(std::span<const unsigned char> text, UnitRules rules) {
    const bool non_identical = text[0] == hex_group(0, true)[0];
    if (non_identical ? !rules.restore_non_identical
                      : text[0] != hex_group(0, false)[0] || !rules.restore_illegal)
        return false;
    const auto prefix = hex_group(0, non_identical);
    constexpr size_t kPrefixLength = kGroupLength - 2;
    for (size_t i = 1; i < text.size(); ++i) {
        if (i < kPrefixLength ? text[i] != static_cast<unsigned char>(prefix[i])
                              : hex_digit_value(text[i]) < 0)
            return false;
    }
    return true;
}

bool starts_group(unsigned char byte, UnitRules rules) {
    return (rules.restore_illegal && byte == hex_group(0, false)[0]) ||
           (rules.restore_non_identical && byte == hex_group(0, true)[0]);
}

// A byte that is a unit of one byte wherever it stands: it leads no longer
// character and follows none.
constexpr bool is_single_byte(unsigned char b) {
    const Lead lead = vel::euc::lead_class(b);
    return lead == Lead::ascii || lead == Lead::control || lead == Lead::illegal;
}

// The characters of which hex groups are made.
bool is_group_character(unsigned char b) {
    if (hex_digit_value(b) >= 0) return true;
    for (const bool non_identical : {false, true}) {
        const auto group = hex_group(0, non_identical);
        if (std::find(group.begin(), group.end() - 2, static_cast<char>(b)) != group.end() - 2)
            return true;
    }
    return false;
}

// Sixteen bytes at a time, with the compiler's vector types: a weight of 0 to
// 2 per byte, summed in byte lanes for up to 127 blocks before they overflow.
using Lanes = unsigned char __attribute__((vector_size(16)));

template <class Weigh>
uint64_t sum_weights(std::span<const unsigned char> data, Weigh weigh, unsigned (*one)(unsigned)) {
    constexpr size_t kBlock = sizeof(Lanes);
    constexpr size_t kBlocksPerSum = 127;
    uint64_t total = 0;
    size_t i = 0;
    while (data.size() - i >= kBlock) {
        Lanes sum = {};
        const size_t blocks = std::min((data.size() - i) / kBlock, kBlocksPerSum);
        for (size_t b = 0; b < blocks; ++b, i += kBlock) {
            Lanes lanes;
            std::memcpy(&lanes, data.data() + i, kBlock);
            sum += weigh(lanes);
        }
        for (size_t lane = 0; lane < kBlock; ++lane)
            total += sum[lane];
    }
    for (; i < data.size(); ++i)
        total += one(data[i]);
    return total;
}

// A comparison gives all ones in each lane where it holds.
Lanes ones_where(Lanes condition) {
    return condition & static_cast<unsigned char>(1);
}

uint64_t count_line_feeds(std::span<const unsigned char> data) {
    return sum_weights(
        data, [](Lanes b) { return ones_where(reinterpret_cast<Lanes>(b == '\n')); },
        [](unsigned b) -> unsigned { return b == '\n'; });
}

size_t after_last_line_feed(std::span<const unsigned char> data, size_t end) {
    const void *last = end == 0 ? nullptr : ::memrchr(data.data(), '\n', end);
    if (last == nullptr) return InputFraming::kBeforeData;
    return static_cast<size_t>(static_cast<const unsigned char *>(last) - data.data()) + 1;
}

class EucJis2004Framing final : public InputFraming {
  public:
    Unit unit_at(std::span<const unsigned char> data, size_t position, UnitRules rules,
                 bool at_end) const override {
        const std::span<const unsigned char> rest = data.subspan(position);
        const unsigned char first = rest[0];
        if (starts_group(first, rules)) {
            if (rest.size() >= kGroupLength) {
                if (may_be_group(rest.first(kGroupLength), rules))
                    return {Kind::restored, kGroupLength, kGroupLength};
            } else if (!at_end && may_be_group(rest, rules)) {
                return cut_off(rest, at_end);
            }
            return character(1);
        }
        switch (vel::euc::lead_class(first)) {
            case Lead::ascii:
            case Lead::control:
                return character(1);
            case Lead::illegal:
                return illegal(1);
            case Lead::kana:
                if (rest.size() < 2) return cut_off(rest, at_end);
                return vel::euc::is_kana_byte(rest[1]) ? character(2) : illegal(2);
            case Lead::plane1:
                if (rest.size() < 2) return cut_off(rest, at_end);
                return vel::euc::is_plane_byte(rest[1]) ? character(2) : illegal(2);
            case Lead::plane2:
                if (rest.size() < 2) return cut_off(rest, at_end);
                if (!vel::euc::is_plane_byte(rest[1])) return illegal(2);
                if (rest.size() < 3) return cut_off(rest, at_end);
                return vel::euc::is_plane_byte(rest[2]) ? character(3) : illegal(3);
        }
        return illegal(1);
    }

    size_t resume_point(std::span<const unsigned char> data, UnitRules rules) const override {
        // After the last byte that is a unit of its own wherever it stands,
        // so text with ASCII in it is looked at only over its last few bytes.
        size_t position = data.size();
        while (position > 0 && !is_cut_after(data[position - 1], rules))
            --position;
        return position;
    }

    uint64_t count_illegal(std::span<const unsigned char> data, size_t begin, size_t end,
                           UnitRules rules, bool at_end) const override {
        uint64_t found = 0;
        for (size_t position = begin; position < end;) {
            // ASCII and plane-1 characters, the bulk of text, without the full rule.
            const unsigned char first = data[position];
            if (first < 0x80 && !starts_group(first, rules)) {
                ++position;
                continue;
            }
            if (vel::euc::is_plane_byte(first) && position + 1 < data.size() &&
                vel::euc::is_plane_byte(data[position + 1])) {
                position += 2;
                continue;
            }
            const Unit unit = unit_at(data, position, rules, at_end);
            if (unit.kind == Kind::illegal) ++found;
            if (unit.length == 0) break;
            position += unit.length;
        }
        return found;
    }

    uint64_t count_characters(std::span<const unsigned char> data, size_t begin, size_t end,
                              bool at_end) const override {
        uint64_t characters = 0;
        for (size_t position = begin; position < end;) {
            // Runs of ASCII, the commonest case, need no decoding.
            if (data[position] < 0x80) {
                const auto stop = std::find_if(data.begin() + static_cast<std::ptrdiff_t>(position),
                                               data.begin() + static_cast<std::ptrdiff_t>(end),
                                               [](unsigned char b) { return b >= 0x80; });
                const size_t next = static_cast<size_t>(stop - data.begin());
                characters += next - position;
                position = next;
                continue;
            }
            const Unit unit = unit_at(data, position, {}, at_end);
            if (unit.length == 0) break;
            position += unit.length;
            ++characters;
        }
        return characters;
    }

    uint64_t count_characters_of_valid(std::span<const unsigned char> data) const override {
        // Each plane byte but the first of a plane-1 character follows a
        // lead, and so do the bytes after 8E (one) and 8F (two): every
        // character has one byte that is not a plane byte, or two plane
        // bytes. So the characters are the bytes less half of (plane bytes +
        // 8E + 2 * 8F).
        static_assert(vel::euc::kKanaLead == 0x8E && vel::euc::kPlane2Lead == 0x8F &&
                      vel::euc::kPlaneFirst == 0xA1 && vel::euc::kPlaneLast == 0xFE);
        const uint64_t weight = sum_weights(
            data,
            [](Lanes b) {
                // b - A1 <= 5D: a plane byte; b & FE == 8E: 8E (weight 1) or 8F (2).
                const Lanes plane =
                    reinterpret_cast<Lanes>(static_cast<Lanes>(b - vel::euc::kPlaneFirst) <=
                                            vel::euc::kPlaneLast - vel::euc::kPlaneFirst);
                const Lanes lead = reinterpret_cast<Lanes>((b & 0xFE) == vel::euc::kKanaLead);
                return ones_where(plane) + (lead & static_cast<Lanes>((b & 1) + 1));
            },
            [](unsigned b) -> unsigned {
                return vel::euc::is_plane_byte(b) + (b == vel::euc::kKanaLead) +
                       2 * (b == vel::euc::kPlane2Lead);
            });
        return data.size() - weight / 2;
    }

    // A 0x0A is never part of another character.
    uint64_t count_newlines(std::span<const unsigned char> data) const override {
        return count_line_feeds(data);
    }
    size_t line_start(std::span<const unsigned char> data, size_t end) const override {
        return after_last_line_feed(data, end);
    }

  private:
    static bool is_cut_after(unsigned char byte, UnitRules rules) {
        return is_single_byte(byte) && !(rules.restoring() && is_group_character(byte));
    }
};

class ByteFraming final : public InputFraming {
  public:
    Unit unit_at(std::span<const unsigned char>, size_t, UnitRules, bool) const override {
        return character(1);
    }
    size_t resume_point(std::span<const unsigned char> data, UnitRules) const override {
        return data.size();
    }
    uint64_t count_newlines(std::span<const unsigned char> data) const override {
        return count_line_feeds(data);
    }
    size_t line_start(std::span<const unsigned char> data, size_t end) const override {
        return after_last_line_feed(data, end);
    }
};

// A Unicode source, read as the encoder reads it (the module's own source
// header). Hex text is one character per code unit, so a group is six units;
// a group cut by the end of a call is not one, and is undecided until more
// input shows. An illegal sequence of UTF-8 is consumed one byte at a time;
// an illegal 16- or 32-bit unit whole.
template <class Source>
class UnicodeFraming final : public InputFraming {
    static constexpr size_t kUnit = Source::kUnitBytes;
    static constexpr size_t kGroupBytes = kGroupLength * kUnit;

  public:
    Unit unit_at(std::span<const unsigned char> data, size_t position, UnitRules rules,
                 bool at_end) const override {
        const std::span<const unsigned char> rest = data.subspan(position);
        if (rest.size() >= kUnit && starts_group_unit(rest, rules)) {
            const size_t present = std::min(rest.size() / kUnit, kGroupBytes / kUnit);
            const bool may = may_be_group_units(rest, present, rules);
            if (rest.size() >= kGroupBytes) {
                if (may) return {Kind::restored, kGroupBytes, kGroupBytes};
            } else if (!at_end && may) {
                return cut_off(rest, at_end);
            }
        }
        const Read read = Source::read(rest.data(), rest.size());
        switch (read.kind) {
            case ReadKind::character:
                return character(read.length);
            case ReadKind::illegal:
                return {Kind::illegal,
                        static_cast<uint8_t>(Source::kIllegalConsumedWhole ? read.length : 1),
                        static_cast<uint8_t>(illegal_extent(rest, read))};
            case ReadKind::incomplete:
                break;
        }
        return cut_off(rest, at_end);
    }

    size_t resume_point(std::span<const unsigned char> data, UnitRules rules) const override {
        // After the last ASCII unit (not one of hex text when restoring): no
        // unit reads past it, so text with ASCII in it is looked at only over
        // its last few units.
        size_t position = data.size() - data.size() % kUnit;
        while (position > 0) {
            const uint32_t value = unit_value(data.data() + position - kUnit);
            if (value < 0x80 && !(rules.restoring() && is_hex_text_unit(value))) break;
            position -= kUnit;
        }
        return position;
    }

    uint64_t count_characters_of_valid(std::span<const unsigned char> data) const override {
        // Every character has one unit that is not a continuation: a UTF-8
        // byte 80..BF, or a low surrogate; in UTF-32 every unit is one.
        uint64_t continuations = 0;
        if constexpr (kUnit == 1) {
            continuations = sum_weights(
                data,
                [](Lanes b) { return ones_where(reinterpret_cast<Lanes>((b & 0xC0) == 0x80)); },
                [](unsigned b) -> unsigned { return (b & 0xC0) == 0x80; });
        } else if constexpr (kUnit == 2) {
            for (size_t i = 0; i + 1 < data.size(); i += kUnit)
                continuations += (data[i + 1] & 0xFC) == 0xDC;
        }
        return data.size() / kUnit - continuations;
    }

    uint64_t count_newlines(std::span<const unsigned char> data) const override {
        if constexpr (kUnit == 1) {
            return count_line_feeds(data);
        } else {
            uint64_t lines = 0;
            for (size_t i = 0; i + kUnit <= data.size(); i += kUnit)
                lines += unit_value(data.data() + i) == '\n';
            return lines;
        }
    }

    size_t line_start(std::span<const unsigned char> data, size_t end) const override {
        if constexpr (kUnit == 1) {
            return after_last_line_feed(data, end);
        } else {
            for (size_t i = end - end % kUnit; i >= kUnit; i -= kUnit) {
                if (unit_value(data.data() + i - kUnit) == '\n') return i;
            }
            return kBeforeData;
        }
    }

  private:
    static uint32_t unit_value(const unsigned char *p) {
        uint32_t value = 0;
        for (size_t i = kUnit; i-- > 0;)
            value = value << 8 | p[i];
        return value;
    }

    static bool is_hex_text_unit(uint32_t value) {
        return value < 0x80 && is_group_character(static_cast<unsigned char>(value));
    }

    static bool starts_group_unit(std::span<const unsigned char> rest, UnitRules rules) {
        const uint32_t value = unit_value(rest.data());
        return value < 0x80 && starts_group(static_cast<unsigned char>(value), rules);
    }

    // Whether the first `units` units of `rest` are, or may grow into, an
    // enabled group.
    static bool may_be_group_units(std::span<const unsigned char> rest, size_t units,
                                   UnitRules rules) {
        std::array<unsigned char, kGroupLength> text{};
        for (size_t i = 0; i < units; ++i) {
            const uint32_t value = unit_value(rest.data() + i * kUnit);
            if (value >= 0x80) return false;
            text[i] = static_cast<unsigned char>(value);
        }
        return may_be_group(std::span<const unsigned char>(text.data(), units), rules);
    }

    // The bytes read to find a sequence illegal: up to the bad byte in
    // UTF-8; in UTF-16 the unit after a high surrogate too; in UCS-2 and
    // UTF-32 the unit.
    static size_t illegal_extent(std::span<const unsigned char> rest, const Read &read) {
        if constexpr (kUnit == 1) {
            return read.length;
        } else {
            const uint32_t first = unit_value(rest.data());
            const bool paired = std::is_same_v<Source, vel::Utf16leSource>;
            return paired && first >= 0xD800 && first < 0xDC00 ? 2 * kUnit : kUnit;
        }
    }
};

}  // namespace

uint64_t InputFraming::count_illegal(std::span<const unsigned char> data, size_t begin, size_t end,
                                     UnitRules rules, bool at_end) const {
    uint64_t found = 0;
    for (size_t position = begin; position < end;) {
        const Unit unit = unit_at(data, position, rules, at_end);
        if (unit.kind == Kind::illegal) ++found;
        if (unit.length == 0) break;
        position += unit.length;
    }
    return found;
}

uint64_t InputFraming::count_characters(std::span<const unsigned char> data, size_t begin,
                                        size_t end, bool at_end) const {
    uint64_t characters = 0;
    for (size_t position = begin; position < end; ++characters) {
        const Unit unit = unit_at(data, position, {}, at_end);
        if (unit.length == 0) break;
        position += unit.length;
    }
    return characters;
}

uint64_t InputFraming::count_characters_of_valid(std::span<const unsigned char> data) const {
    return count_characters(data, 0, data.size(), true);
}

Cuts InputFraming::find_cuts(std::span<const unsigned char> data, UnitRules rules,
                             bool at_end) const {
    size_t position = resume_point(data, rules);
    size_t safe = position;
    size_t read_up_to = position;  // end of the bytes read to decide the units so far
    while (position < data.size()) {
        if (read_up_to <= position) safe = position;
        const Unit unit = unit_at(data, position, rules, at_end);
        if (unit.kind == Kind::undecided || unit.kind == Kind::incomplete) break;
        read_up_to = std::max(read_up_to, position + unit.extent);
        position += unit.length;
    }
    if (position == data.size() && read_up_to <= position) safe = position;
    return {safe, position};
}

const InputFraming &euc_jis_2004_framing() {
    static const EucJis2004Framing framing;
    return framing;
}

const InputFraming &byte_framing() {
    static const ByteFraming framing;
    return framing;
}

const InputFraming &utf8_framing() {
    static const UnicodeFraming<vel::Utf8Source> framing;
    return framing;
}

const InputFraming &utf16le_framing() {
    static const UnicodeFraming<vel::Utf16leSource> framing;
    return framing;
}

const InputFraming &ucs2le_framing() {
    static const UnicodeFraming<vel::Ucs2leSource> framing;
    return framing;
}

const InputFraming &utf32le_framing() {
    static const UnicodeFraming<vel::Utf32leSource> framing;
    return framing;
}

const InputFraming &framing_for(std::string_view source) {
    if (host::same_encoding(source, "EUC-JIS-2004")) return euc_jis_2004_framing();
    if (host::same_encoding(source, "UTF-8")) return utf8_framing();
    if (host::same_encoding(source, "UTF-16LE")) return utf16le_framing();
    if (host::same_encoding(source, "UCS-2LE")) return ucs2le_framing();
    if (host::same_encoding(source, "UTF-32LE")) return utf32le_framing();
    return byte_framing();
}

}  // namespace vel::tool
