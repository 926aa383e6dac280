// The reference model's view of the JIS X 0213 tables: what each code
// position decodes to, as a list of code points. Built from the generated
// table data, with lookups of the model's own.
#pragma once

#include <cstdint>
#include <vector>

namespace vel::model {

// The code points of a code-set-0 byte, a katakana byte (A1..DF), or a plane
// cell given by its row and cell bytes (A1..FE each). An unassigned cell
// gives U+FFFD; a character written as two code points gives both.
std::vector<uint32_t> decode_ascii(uint8_t byte);
std::vector<uint32_t> decode_katakana(uint8_t byte);
std::vector<uint32_t> decode_plane1(uint8_t row_byte, uint8_t cell_byte);
std::vector<uint32_t> decode_plane2(uint8_t row_byte, uint8_t cell_byte);

}  // namespace vel::model
