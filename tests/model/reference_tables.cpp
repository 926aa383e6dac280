// The model's own copy of the generated table data, and its own lookups.
//
// The generated source is compiled once more inside a namespace of the
// model: the data is the same, but the arrays are the model's, with internal
// linkage, so the model links beside any build of the module (instrumented,
// rewritten) without sharing a symbol with it.
#include "reference_tables.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "x0213_tables.h"

namespace vel::model::data {
#include "x0213_tables.cpp"
}  // namespace vel::model::data

namespace vel::model {
namespace {

constexpr uint32_t kPairCell = 0xFFFF;

[[noreturn]] void tables_inconsistent(const char *what, unsigned key) {
    std::fprintf(stderr, "reference model: %s (key 0x%04X)\n", what, key);
    std::abort();
}

bool is_high_surrogate(uint32_t entry) {
    return entry >= 0xD800 && entry <= 0xDBFF;
}

// Code point of each character above U+FFFF, by its key.
const std::map<unsigned, uint32_t> &non_bmp_by_key() {
    static const std::map<unsigned, uint32_t> rows = [] {
        std::map<unsigned, uint32_t> m;
        for (const auto &row : data::_vel_x0213_nonbmp_tbl) {
            if (row.key == 0) break;
            if (!m.emplace(row.key, row.code_point).second) {
                tables_inconsistent("two non-BMP rows with one key", row.key);
            }
        }
        return m;
    }();
    return rows;
}

// The two code points of each pair character, by its key.
const std::map<unsigned, std::pair<uint32_t, uint32_t>> &pairs_by_key() {
    static const std::map<unsigned, std::pair<uint32_t, uint32_t>> rows = [] {
        std::map<unsigned, std::pair<uint32_t, uint32_t>> m;
        for (const auto &row : data::_vel_x0213_compose_tbl) {
            if (row.key == 0) break;
            if (!m.emplace(row.key, std::make_pair(row.first, row.second)).second) {
                tables_inconsistent("two pair rows with one key", row.key);
            }
        }
        return m;
    }();
    return rows;
}

// A cell holding a high surrogate: the character's code point, which must be
// above U+FFFF and have that high surrogate.
uint32_t non_bmp_code_point(unsigned key, uint32_t entry) {
    const auto found = non_bmp_by_key().find(key);
    if (found == non_bmp_by_key().end()) tables_inconsistent("no non-BMP row for a cell", key);
    const uint32_t code_point = found->second;
    if (code_point <= 0xFFFF || 0xD800 + ((code_point - 0x10000) >> 10) != entry) {
        tables_inconsistent("non-BMP row disagrees with its cell", key);
    }
    return code_point;
}

unsigned cell_index(uint8_t row_byte, uint8_t cell_byte) {
    return (row_byte - 0xA1u) * 94u + (cell_byte - 0xA1u);
}

}  // namespace

std::vector<uint32_t> decode_ascii(uint8_t byte) {
    return {data::_vel_tbl_jisx0201roman_to_ucs2[byte & 0x7F]};
}

std::vector<uint32_t> decode_katakana(uint8_t byte) {
    return {data::_vel_tbl_jisx0201kana_to_ucs2[byte - 0xA1]};
}

std::vector<uint32_t> decode_plane1(uint8_t row_byte, uint8_t cell_byte) {
    const uint32_t entry = data::_vel_tbl_jisx0208_to_ucs2[cell_index(row_byte, cell_byte)];
    const unsigned key = static_cast<unsigned>(row_byte) << 8 | cell_byte;
    if (is_high_surrogate(entry)) return {non_bmp_code_point(key, entry)};
    if (entry == kPairCell) {
        const auto found = pairs_by_key().find(key);
        if (found == pairs_by_key().end()) tables_inconsistent("no pair row for a cell", key);
        return {found->second.first, found->second.second};
    }
    return {entry};
}

std::vector<uint32_t> decode_plane2(uint8_t row_byte, uint8_t cell_byte) {
    const uint32_t entry = data::_vel_tbl_jisx0213p2_to_ucs2[cell_index(row_byte, cell_byte)];
    // Plane-2 keys clear the top bit of the cell byte, so they never equal a
    // plane-1 key.
    const unsigned key = static_cast<unsigned>(row_byte) << 8 | (cell_byte & 0x7F);
    if (is_high_surrogate(entry)) return {non_bmp_code_point(key, entry)};
    if (entry == kPairCell) tables_inconsistent("pair cell in plane 2", key);
    return {entry};
}

}  // namespace vel::model
