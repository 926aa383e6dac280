// Byte-oriented writers fuzzer: __replace_hex_ascii, __replace_invalid_ascii,
// __replace_hex_iso2022jp and __replace_invalid_iso2022jp on handles with any
// shift state, replacement character, count and escape-sequence history,
// with any byte, mode and room, against the bytes each must write.
//
// Input: shift state, replacement character and starting count (four bytes
// each, high byte first); a history byte (odd: attach a history) with the
// record's count and eight bytes; then calls of four bytes each: writer
// (modulo 4), byte, mode, room (modulo 64).
//
// Every call must write exactly its bytes and commit them, or fail with
// E2BIG when they do not fit, committing nothing; the input pointer and the
// shift state never move, and the count grows by one for each successful
// call of a replacement-character writer only.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "kit_expectations.h"

namespace {

const std::string kDesignateRoman = "\x1B\x28\x4A";     // ESC ( J
const std::string kDesignateJisX0208 = "\x1B\x24\x42";  // ESC $ B

std::string byte_string(std::uint32_t value) {
    return std::string(1, static_cast<char>(value & 0xFF));
}

std::string invalid_ascii_bytes(std::uint32_t v) {
    if (v <= 0xFF) return byte_string(v);
    if (v <= 0xFFFF) return byte_string(v >> 8) + byte_string(v);
    return byte_string(v >> 16) + byte_string(v >> 8) + byte_string(v);
}

std::string invalid_iso2022jp_bytes(std::uint32_t v, std::int32_t shift_state) {
    if (v < 0x7F) return (shift_state != 0 ? kDesignateRoman : "") + byte_string(v);
    if (v <= 0xFF) return "";  // no form in ISO-2022-JP: dropped
    return (shift_state != 1 ? kDesignateJisX0208 : "") + byte_string(v >> 8) + byte_string(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Reader input(data, size);
    icv_context *cd = _icv_open_attr(0, nullptr);
    fuzz::check(cd != reinterpret_cast<icv_context *>(-1), "open failed");
    cd->shift_state = static_cast<std::int32_t>(input.u32());
    cd->replacement_char = input.u32();
    cd->non_identical_count = input.u32();

    esc_history record{};
    std::optional<fuzz::History> history;  // known contents of an attached record
    if (input.byte() & 1) {
        record.count = static_cast<signed char>(input.byte());
        for (unsigned char &b : record.buf)
            b = input.byte();
        cd->history = &record;
        if (record.count >= 0 && record.count <= 8) {
            history = fuzz::History(record.buf, record.buf + record.count);
        }
    }
    const std::int32_t shift_state = cd->shift_state;

    for (int calls = 0; calls < 32 && !input.empty(); ++calls) {
        const int writer = input.byte() % 4;
        const int byte = static_cast<int>(input.byte()) | (calls << 8);  // high bits do not count
        const int mode = input.byte();
        fuzz::Area area(input.byte() % 64);
        const std::uint64_t count_before = cd->non_identical_count;

        std::string expected;
        bool stores_what_fits = true;
        bool counts = false;
        bool known = true;
        ssize_t result = 0;
        errno = 0;
        switch (writer) {
            case 0: {
                result = __replace_hex_ascii(byte, &area.in, &area.out, &area.left, cd, mode);
                if (cd->history != nullptr && !(mode & HEX_NO_LOOKBACK)) {
                    // The lookback writes through the converter's hook (UCS-2).
                    if (history) expected = fuzz::lookback_groups(*history, mode);
                    known = history.has_value();
                    stores_what_fits = expected.empty();
                }
                expected += fuzz::hex_group(byte & 0xFF, (mode & ~HEX_NO_LOOKBACK) != 0);
                break;
            }
            case 1:
                result = __replace_hex_iso2022jp(byte, &area.in, &area.out, &area.left, cd, mode);
                expected = (shift_state != 0 ? kDesignateRoman : "") +
                           fuzz::hex_group(byte & 0xFF, mode != 0);
                break;
            case 2:
                result = __replace_invalid_ascii(&area.out, &area.left, cd);
                expected = invalid_ascii_bytes(cd->replacement_char);
                counts = true;
                break;
            case 3:
                result = __replace_invalid_iso2022jp(&area.out, &area.left, cd);
                expected = invalid_iso2022jp_bytes(cd->replacement_char, shift_state);
                counts = true;
                break;
        }

        fuzz::check(cd->shift_state == shift_state, "shift state changed");
        if (!known) {
            area.check_positions("writer positions");
            fuzz::check(area.in_untouched(), "writer moved the input");
            fuzz::check(result == 0 || (result == -1 && errno == E2BIG), "writer result");
            continue;
        }
        fuzz::check_all_or_nothing(result, area, expected, stores_what_fits, "byte writer");
        const bool succeeded = result == 0;
        fuzz::check(cd->non_identical_count == count_before + (counts && succeeded ? 1 : 0),
                    "count after a writer call");
    }
    _icv_close(cd);
    return 0;
}
