// The pair and non-BMP lookups, the cross-references between the plane
// arrays and the two row tables that the decoder relies on, and the runs'
// copies of plane 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "x0213_tables.h"

namespace {

constexpr uint32_t kUntouched = 0xDEADBEEF;

struct ComposeCase {
    uint32_t key;
    uint32_t first;
    uint32_t second;
};

TEST(ComposeLookup, FindsBothCodePoints) {
    const ComposeCase cases[] = {
        // First and last rows.
        {0xA4F7, 0x304B, 0x309A},
        {0xABE6, 0x02E5, 0x02E9},
        // The tone letters, the same two code points in either order.
        {0xABE5, 0x02E9, 0x02E5},
        // Katakana and Latin rows in between.
        {0xA6F8, 0x31F7, 0x309A},
        {0xABC4, 0x00E6, 0x0300},
        {0xABCB, 0x028C, 0x0301},
        // Only the low 16 bits of the key take part.
        {0x1A4F7, 0x304B, 0x309A},
    };
    for (const auto &c : cases) {
        uint32_t second = kUntouched;
        EXPECT_EQ(_vel_lookup_x0213_compose(c.key, &second), c.first) << std::hex << c.key;
        EXPECT_EQ(second, c.second) << std::hex << c.key;
    }
}

TEST(ComposeLookup, MissReturnsZeroAndLeavesSecondAlone) {
    const uint32_t keys[] = {
        0x0000,  // the terminating row's key
        0xA4F6,  // 1-4-86, a plain kana just before the first pair
        0xA4FC,  // 1-4-92, unassigned
        0xABE7,  // just past the last row
        0xAEA2,  // a non-BMP cell
        0xFFFF,
    };
    for (uint32_t key : keys) {
        uint32_t second = kUntouched;
        EXPECT_EQ(_vel_lookup_x0213_compose(key, &second), 0u) << std::hex << key;
        EXPECT_EQ(second, kUntouched) << std::hex << key;
    }
}

struct NonBmpCase {
    uint32_t key;
    uint32_t surrogate;
    uint32_t code_point;  // 0: no such row
};

TEST(NonBmpLookup, ResolvesKeyAndSurrogate) {
    const NonBmpCase cases[] = {
        // First row (1-14-2), first plane-2 row (2-1-1), last row (2-94-86).
        {0xAEA2, 0xD840, 0x2000B},
        {0xA121, 0xD840, 0x20089},
        {0xFE76, 0xD869, 0x2A6B2},
        // 1-47-52, added in 2004; 2-83-61, whose code point is easy to swap.
        {0xCFD4, 0xD842, 0x20B9F},
        {0xF35D, 0xD857, 0x25C4B},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(_vel_lookup_x0213_nonbmp(c.key, c.surrogate), c.code_point)
            << std::hex << c.key << " " << c.surrogate;
    }
}

TEST(NonBmpLookup, MissReturnsZero) {
    const NonBmpCase cases[] = {
        // A real key with the wrong surrogate: above it (scan stops at the
        // first larger surrogate), below every row, above every row.
        {0xA121, 0xD841, 0},
        {0xA121, 0xD800, 0},
        {0xA121, 0xDBFF, 0},
        {0xAEA2, 0xD841, 0},
        // Keys no row has: 2-1-1 in plane-1 form, a BMP cell, zero.
        {0xA1A1, 0xD840, 0},
        {0xA4A2, 0xD840, 0},
        {0x0000, 0xD840, 0},
        // Surrogates are compared as whole unsigned values.
        {0xA121, 0x1D840, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(_vel_lookup_x0213_nonbmp(c.key, c.surrogate), c.code_point)
            << std::hex << c.key << " " << c.surrogate;
    }
}

// Likewise for the pairs: the low 16 bits of the key name the cell, and a
// miss leaves the second code point untouched.
TEST(ComposeLookup, AgreesWithTheRowsForEveryKey) {
    std::map<uint32_t, const x0213_compose_row *> by_key;
    for (const x0213_compose_row *row = _vel_x0213_compose_tbl; row->key != 0; ++row)
        by_key.emplace(row->key, row);
    ASSERT_EQ(by_key.size(), 25u);
    for (uint32_t key = 0; key < 0x20000; ++key) {
        const auto found = by_key.find(key & 0xFFFF);
        uint32_t second = 0xDEAD;
        const uint32_t first = _vel_lookup_x0213_compose(key, &second);
        if (found == by_key.end()) {
            ASSERT_EQ(first, 0u) << std::hex << key;
            ASSERT_EQ(second, 0xDEADu) << std::hex << key;
        } else {
            ASSERT_EQ(first, found->second->first) << std::hex << key;
            ASSERT_EQ(second, found->second->second) << std::hex << key;
        }
    }
}

// The lookup goes through a cell index; a plain map of the rows must agree
// with it for every key up to 17 bits, with the row's own surrogate, its
// neighbours and surrogates no row has.
TEST(NonBmpLookup, AgreesWithTheRowsForEveryKey) {
    std::map<uint32_t, const x0213_nonbmp_row *> by_key;
    for (const x0213_nonbmp_row *row = _vel_x0213_nonbmp_tbl; row->key != 0; ++row)
        by_key.emplace(row->key, row);
    ASSERT_EQ(by_key.size(), 303u);
    for (uint32_t key = 0; key < 0x20000; ++key) {
        const auto found = by_key.find(key);
        const x0213_nonbmp_row *row = found == by_key.end() ? nullptr : found->second;
        const uint32_t own = row != nullptr ? row->surrogate : 0xD840;
        for (const uint32_t surrogate : {own, own - 1, own + 1, 0xD800u, 0xDBFFu, 0u, 0x1D840u}) {
            const uint32_t expected =
                row != nullptr && row->surrogate == surrogate ? row->code_point : 0;
            ASSERT_EQ(_vel_lookup_x0213_nonbmp(key, surrogate), expected)
                << std::hex << key << " " << surrogate;
        }
    }
}

TEST(X0213Tables, CodeSetZeroAndKatakanaFollowTheirRule) {
    for (uint32_t i = 0; i < 128; ++i)
        EXPECT_EQ(_vel_tbl_jisx0201roman_to_ucs2[i], i);
    for (uint32_t i = 0; i < 63; ++i)
        EXPECT_EQ(_vel_tbl_jisx0201kana_to_ucs2[i], 0xFF61 + i);
}

std::string cell_name(int plane, int index) {
    return std::to_string(plane) + "-" + std::to_string(index / X0213_CELLS_PER_ROW + 1) + "-" +
           std::to_string(index % X0213_CELLS_PER_ROW + 1);
}

// Every 0xFFFF cell has exactly one pair row and every pair row's cell holds
// 0xFFFF; every surrogate cell has exactly one non-BMP row with its key and
// surrogate, the lookup finds it, and every row is reached from its cell.
TEST(X0213Tables, CellsAndRowsReferToEachOther) {
    const std::span compose(_vel_x0213_compose_tbl);
    const std::span nonbmp(_vel_x0213_nonbmp_tbl);
    ASSERT_EQ(compose.back().key, 0);
    ASSERT_EQ(nonbmp.back().key, 0);
    const auto compose_rows = compose.first(compose.size() - 1);
    const auto nonbmp_rows = nonbmp.first(nonbmp.size() - 1);

    int pair_cells = 0;
    int surrogate_cells = 0;
    const struct {
        int plane;
        const uint16_t *cells;
    } planes[] = {{1, _vel_tbl_jisx0208_to_ucs2}, {2, _vel_tbl_jisx0213p2_to_ucs2}};
    for (const auto &plane : planes) {
        for (int index = 0; index < X0213_PLANE_CELLS; ++index) {
            const uint32_t entry = plane.cells[index];
            const uint32_t row_byte = 0xA1 + index / X0213_CELLS_PER_ROW;
            const uint32_t cell_byte = 0xA1 + index % X0213_CELLS_PER_ROW;
            const std::string name = cell_name(plane.plane, index);
            EXPECT_FALSE(entry >= 0xDC00 && entry <= 0xDFFF) << name << " low surrogate";
            if (entry == X0213_CELL_COMPOSE) {
                ++pair_cells;
                EXPECT_EQ(plane.plane, 1) << name;
                const uint32_t key = row_byte << 8 | cell_byte;
                int rows = 0;
                for (const auto &row : compose_rows)
                    rows += row.key == key;
                EXPECT_EQ(rows, 1) << name;
                uint32_t second = kUntouched;
                const uint32_t first = _vel_lookup_x0213_compose(key, &second);
                EXPECT_TRUE(first != 0 && first <= 0xFFFF && first != 0xFFFD) << name;
                EXPECT_TRUE(second != kUntouched && second <= 0xFFFF && second != 0xFFFD) << name;
            } else if (entry >= 0xD800 && entry <= 0xDBFF) {
                ++surrogate_cells;
                const uint32_t key =
                    row_byte << 8 | (plane.plane == 1 ? cell_byte : cell_byte & 0x7F);
                int rows = 0;
                for (const auto &row : nonbmp_rows)
                    rows += row.key == key && row.surrogate == entry;
                EXPECT_EQ(rows, 1) << name;
                const uint32_t code_point = _vel_lookup_x0213_nonbmp(key, entry);
                EXPECT_EQ(0xD800 + ((code_point - 0x10000) >> 10), entry) << name;
            }
        }
    }
    EXPECT_EQ(pair_cells, static_cast<int>(compose_rows.size()));
    EXPECT_EQ(surrogate_cells, static_cast<int>(nonbmp_rows.size()));

    for (const auto &row : compose_rows) {
        const int index = ((row.key >> 8) - 0xA1) * X0213_CELLS_PER_ROW + (row.key & 0xFF) - 0xA1;
        ASSERT_TRUE(index >= 0 && index < X0213_PLANE_CELLS) << std::hex << row.key;
        EXPECT_EQ(_vel_tbl_jisx0208_to_ucs2[index], X0213_CELL_COMPOSE) << std::hex << row.key;
    }
    uint32_t previous = 0;
    for (const auto &row : nonbmp_rows) {
        // Ascending code points keep the surrogates in the order the lookup
        // relies on to stop early.
        EXPECT_GT(row.code_point, previous) << std::hex << row.key;
        previous = row.code_point;
        EXPECT_EQ(row.surrogate, 0xD800 + ((row.code_point - 0x10000) >> 10))
            << std::hex << row.key;
        const bool plane1 = (row.key & 0x80) != 0;
        const int cell_byte = (row.key & 0x7F) | 0x80;
        const int index = ((row.key >> 8) - 0xA1) * X0213_CELLS_PER_ROW + cell_byte - 0xA1;
        ASSERT_TRUE(index >= 0 && index < X0213_PLANE_CELLS) << std::hex << row.key;
        const uint16_t *cells = plane1 ? _vel_tbl_jisx0208_to_ucs2 : _vel_tbl_jisx0213p2_to_ucs2;
        EXPECT_EQ(cells[index], row.surrogate) << std::hex << row.key;
    }
}

// The runs' copies of plane 1 give each cell's value, or the special unit
// for every cell that is not a plain BMP code point: by index, by flag, and
// by the pair's bytes as a word, whose words that are no pair hold the
// special unit too.
TEST(X0213Tables, RunCopiesOfPlaneOneAgreeWithIt) {
    std::vector<bool> pair_word(X0213_RUN_PAIR_WORDS, false);
    for (int index = 0; index < X0213_PLANE_CELLS; ++index) {
        const uint16_t value = _vel_tbl_jisx0208_to_ucs2[index];
        const bool special = (value >= 0xD800 && value <= 0xDBFF) || value == X0213_CELL_COMPOSE ||
                             value == X0213_CELL_UNASSIGNED;
        const uint16_t unit = special ? X0213_SPECIAL_RUN_UNIT : value;
        const int word =
            (0xA1 + index % X0213_CELLS_PER_ROW) << 8 | (0xA1 + index / X0213_CELLS_PER_ROW);
        pair_word[word - 0xA1A1] = true;
        const std::string name = cell_name(1, index);
        EXPECT_EQ(_vel_tbl_jisx0208_run_cells[index], special ? value | X0213_SPECIAL_CELL : value)
            << name;
        EXPECT_EQ(_vel_tbl_jisx0208_run_units[index], unit) << name;
        EXPECT_EQ(_vel_tbl_jisx0208_run_pairs[word - 0xA1A1], unit) << name;
    }
    for (int word = 0; word < X0213_RUN_PAIR_WORDS; ++word) {
        if (pair_word[word]) continue;
        EXPECT_EQ(_vel_tbl_jisx0208_run_pairs[word], X0213_SPECIAL_RUN_UNIT) << word;
    }
}

}  // namespace
