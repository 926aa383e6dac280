#include "input_units.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "euc_byte_classes.h"
#include "x0213_tables.h"

namespace vel::tool {
namespace {

using Kind = Unit::Kind;

constexpr size_t kGroupLength = 6;

using vel::euc::is_kana_byte;
using vel::euc::is_plane_byte;
using vel::euc::kKanaLead;
using vel::euc::kPlane2Lead;
using vel::euc::plane_index;

constexpr bool is_hex_digit(unsigned b) {
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'F');
}
// A byte that is a unit of one byte wherever it stands: not a lead byte, and
// no valid following byte.
constexpr bool is_single_byte(unsigned b) {
    return b < 0x8E || (b >= 0x90 && b <= 0xA0) || b == 0xFF;
}
// The characters of which hex groups are made.
constexpr bool is_group_character(unsigned b) {
    return is_hex_digit(b) || b == 'I' || b == 'L' || b == 'N' || b == '-';
}

Unit character(size_t length) {
    return {Kind::character, static_cast<uint8_t>(length), static_cast<uint8_t>(length)};
}
Unit illegal(size_t bytes_read) {
    return {Kind::illegal, 1, static_cast<uint8_t>(bytes_read)};
}

// Whether `text` (at most six bytes) is, or may grow into, an enabled group.
bool may_be_group(std::span<const unsigned char> text, UnitRules rules) {
    const char *prefix = nullptr;
    if (text[0] == 'I' && rules.restore_illegal) prefix = "IL--";
    if (text[0] == 'N' && rules.restore_non_identical) prefix = "NI--";
    if (prefix == nullptr) return false;
    for (size_t i = 1; i < text.size(); ++i) {
        if (i < 4 ? text[i] != static_cast<unsigned char>(prefix[i]) : !is_hex_digit(text[i]))
            return false;
    }
    return true;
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

}  // namespace

bool is_cut_after(unsigned char byte, UnitRules rules) {
    if (!is_single_byte(byte)) return false;
    return !(rules.restore_illegal || rules.restore_non_identical) || !is_group_character(byte);
}

Unit unit_at(std::span<const unsigned char> data, size_t position, UnitRules rules, bool at_end) {
    const std::span<const unsigned char> rest = data.subspan(position);
    const unsigned first = rest[0];
    // Bytes missing after the first: a cut-off character at the real end,
    // otherwise not yet known.
    const auto cut = [&] {
        return at_end ? Unit{Kind::incomplete, static_cast<uint8_t>(rest.size()),
                             static_cast<uint8_t>(rest.size())}
                      : Unit{Kind::undecided, 0, 0};
    };

    if (first == 'I' || first == 'N') {
        const bool restoring = rules.restore_illegal || rules.restore_non_identical;
        if (restoring && rest.size() >= kGroupLength) {
            if (may_be_group(rest.first(kGroupLength), rules))
                return {Kind::restored, kGroupLength, kGroupLength};
        } else if (restoring && !at_end && may_be_group(rest, rules)) {
            return cut();
        }
        return character(1);
    }
    if (is_single_byte(first)) return first == 0xA0 || first == 0xFF ? illegal(1) : character(1);
    if (rest.size() < 2) return cut();
    const unsigned second = rest[1];
    if (first == kKanaLead) return is_kana_byte(second) ? character(2) : illegal(2);
    if (!is_plane_byte(second)) return illegal(2);
    if (first != kPlane2Lead) return character(2);
    if (rest.size() < 3) return cut();
    return is_plane_byte(rest[2]) ? character(3) : illegal(3);
}

Cuts find_cuts(std::span<const unsigned char> data, UnitRules rules, bool at_end) {
    // Start after the last byte that every unit before it ends at, so text
    // with ASCII in it is looked at only over its last few bytes.
    size_t position = data.size();
    while (position > 0 && !is_cut_after(data[position - 1], rules))
        --position;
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

uint64_t count_illegal(std::span<const unsigned char> data, size_t begin, size_t end,
                       UnitRules rules, bool at_end) {
    const bool restoring = rules.restore_illegal || rules.restore_non_identical;
    uint64_t illegal = 0;
    for (size_t position = begin; position < end;) {
        // ASCII and plane-1 characters, the bulk of text, without the full rule.
        const unsigned first = data[position];
        if (first < 0x80 && !(restoring && (first == 'I' || first == 'N'))) {
            ++position;
            continue;
        }
        if (is_plane_byte(first) && position + 1 < data.size() &&
            is_plane_byte(data[position + 1])) {
            position += 2;
            continue;
        }
        const Unit unit = unit_at(data, position, rules, at_end);
        if (unit.kind == Kind::illegal) ++illegal;
        if (unit.length == 0) break;
        position += unit.length;
    }
    return illegal;
}

uint64_t count_characters(std::span<const unsigned char> data, size_t begin, size_t end,
                          bool at_end) {
    uint64_t characters = 0;
    for (size_t position = begin; position < end;) {
        const unsigned first = data[position];
        // Runs of ASCII, the commonest case, need no decoding.
        if (first < 0x80) {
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

namespace {

// One bit per plane-1 cell that comes out as U+FFFD (above U+FFFF or
// unassigned): a small table that stays in the cache beside the module's.
struct SpecialCells {
    std::array<uint64_t, (X0213_PLANE_CELLS + 63) / 64> bits{};
    SpecialCells() {
        for (int index = 0; index < X0213_PLANE_CELLS; ++index) {
            const uint16_t cell = _vel_tbl_jisx0208_to_ucs2[index];
            if ((cell >= 0xD800 && cell <= 0xDBFF) || cell == X0213_CELL_UNASSIGNED)
                bits[static_cast<size_t>(index) / 64] |= uint64_t{1} << (index % 64);
        }
    }
    bool has(int index) const {
        return (bits[static_cast<size_t>(index) / 64] >> (index % 64)) & 1;
    }
};

}  // namespace

Substitutes count_substitutes(std::span<const unsigned char> data, size_t begin, size_t end,
                              UnitRules rules, bool at_end, bool illegal_replaced,
                              uint64_t enough) {
    static const SpecialCells special;
    const bool restoring = rules.restore_illegal || rules.restore_non_identical;
    Substitutes found;
    uint64_t total = 0;
    const auto note = [&](uint16_t cell) {
        if (cell >= 0xD800 && cell <= 0xDBFF) {
            ++found.wide;
            ++total;
        } else if (cell == X0213_CELL_UNASSIGNED) {
            ++found.unassigned;
            ++total;
        }
    };
    for (size_t position = begin; position < end && total < enough;) {
        const unsigned first = data[position];
        if (first < 0x80 && !(restoring && (first == 'I' || first == 'N'))) {
            // Eight ASCII bytes at a time where there are eight (hex text
            // aside, which never holds a substitute anyway).
            uint64_t block = 0;
            if (!restoring && end - position >= 8) {
                std::memcpy(&block, data.data() + position, 8);
                if ((block & 0x8080808080808080ULL) == 0) {
                    position += 8;
                    continue;
                }
            }
            ++position;
            continue;
        }
        // Plane 1, the bulk of Japanese text, looked up at once.
        if (is_plane_byte(first) && position + 1 < data.size() &&
            is_plane_byte(data[position + 1])) {
            const auto index = static_cast<int>(plane_index(first, data[position + 1]));
            if (special.has(index)) note(_vel_tbl_jisx0208_to_ucs2[index]);
            position += 2;
            continue;
        }
        const unsigned lead = data[position];
        const Unit unit = unit_at(data, position, rules, at_end);
        if (unit.length == 0) break;
        if (unit.kind == Kind::illegal) {
            ++found.illegal;
            if (illegal_replaced) ++total;
        } else if (unit.kind == Kind::character && unit.length == 3 && lead == kPlane2Lead) {
            note(_vel_tbl_jisx0213p2_to_ucs2[plane_index(data[position + 1], data[position + 2])]);
        }
        position += unit.length;
    }
    return found;
}

uint64_t count_characters_of_valid(std::span<const unsigned char> data) {
    // Each plane byte but the first of a plane-1 character follows a lead,
    // and so do the bytes after 8E (one) and 8F (two): every character has
    // one byte that is not a plane byte, or two plane bytes. So the
    // characters are the bytes less half of (plane bytes + 8E + 2 * 8F).
    const uint64_t weight = sum_weights(
        data,
        [](Lanes b) {
            // b - A1 <= 5D: a plane byte; b & FE == 8E: 8E (weight 1) or 8F (2).
            const Lanes plane = reinterpret_cast<Lanes>(static_cast<Lanes>(b - 0xA1) <= 0x5D);
            const Lanes lead = reinterpret_cast<Lanes>((b & 0xFE) == 0x8E);
            return ones_where(plane) + (lead & static_cast<Lanes>((b & 1) + 1));
        },
        [](unsigned b) -> unsigned { return is_plane_byte(b) + (b == 0x8E) + 2 * (b == 0x8F); });
    return data.size() - weight / 2;
}

uint64_t count_newlines(std::span<const unsigned char> data) {
    return sum_weights(
        data, [](Lanes b) { return ones_where(reinterpret_cast<Lanes>(b == '\n')); },
        [](unsigned b) -> unsigned { return b == '\n'; });
}

}  // namespace vel::tool
