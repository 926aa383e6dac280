#include "utf8_byte_words.h"

#include <array>

#include "unit_run_cells.h"
#include "utf8_target.h"
#include "x0213_tables.h"

namespace vel {
namespace {

using Words = std::array<uint64_t, kUnitWordsLast + 1>;

// The word of the code points `first` and, unless 0, `second`.
uint64_t word_of(uint32_t first, uint32_t second) {
    unsigned char bytes[8] = {};
    size_t length = Utf8Target::store(bytes, first);
    if (second != 0) length += Utf8Target::store(bytes + length, second);
    uint64_t word = 0;
    for (size_t i = 0; i < length; ++i)
        word |= uint64_t{bytes[i]} << 8 * i;
    return word | uint64_t{length} << kUtf8ByteCountShift;
}

bool fill_words(Words &words) {
    for (int i = 0; i < X0213_PLANE_CELLS; ++i) {
        const uint32_t value = _vel_tbl_jisx0208_to_ucs2[i];
        const unsigned row = 0xA1 + i / X0213_CELLS_PER_ROW;
        const unsigned cell = 0xA1 + i % X0213_CELLS_PER_ROW;
        uint64_t word;
        if (value == X0213_CELL_COMPOSE) {
            const x0213_compose_row *pair = x0213_compose_row_of(row, cell);
            word = word_of(pair->first, pair->second);
        } else if (value >= 0xD800 && value <= 0xDBFF) {
            word = word_of(x0213_nonbmp_row_of(1, row, cell)->code_point, 0);
        } else {
            word = word_of(value, 0);  // U+FFFD for an unassigned cell
        }
        words[(row | cell << 8) - 0xA1A1] = word;
    }
    return true;
}

// Zero until built, in storage that stays untouched (and takes no memory)
// in a module that never builds it.
Words words;

}  // namespace

const uint64_t *utf8_byte_words() {
    static const bool built = fill_words(words);
    (void)built;
    return words.data();
}

}  // namespace vel
