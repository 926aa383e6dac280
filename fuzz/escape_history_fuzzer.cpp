// Escape-sequence history fuzzer: __clearbuf, __putbuf, __cmpbuf and the
// lookback __next_of_esc_seq, alone and through the hex writers that call
// it, on records of any content, against a plain model of the record.
//
// Input: the record's initial count (any signed byte) and eight bytes of
// content, then a script. Each step is one byte, its value modulo 6:
//   0  __clearbuf
//   1  __putbuf with the next four bytes as the int argument
//   2  __cmpbuf with a sequence: a length byte (0..15), then its bytes
//   3  __next_of_esc_seq with a mode byte and a room byte
//   4  __replace_hex_utf32 with a byte, a mode byte and a room byte
//   5  __replace_hex_ascii with a byte, a mode byte and a room byte
// The model follows the record only while its count is 0..8; a record
// that starts with another count is still used, and must not be read or
// written outside its eight bytes, until a __clearbuf makes it known.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kit_expectations.h"

using fuzz::Area;
using fuzz::History;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Reader input(data, size);
    esc_history record{};
    record.count = static_cast<signed char>(input.byte());
    for (unsigned char &b : record.buf)
        b = input.byte();
    std::optional<History> model;
    if (record.count >= 0 && record.count <= 8)
        model = History(record.buf, record.buf + record.count);

    icv_context *cd = _icv_open_attr(0, nullptr);
    fuzz::check(cd != reinterpret_cast<icv_context *>(-1), "open failed");
    cd->history = &record;

    for (int steps = 0; steps < 64 && !input.empty(); ++steps) {
        const int op = input.byte() % 6;
        switch (op) {
            case 0:
                __clearbuf(&record);
                fuzz::check(record.count == 0, "count after __clearbuf");
                for (const unsigned char b : record.buf)
                    fuzz::check(b == 0, "bytes after __clearbuf");
                model = History();
                break;
            case 1: {
                const int byte = static_cast<int>(input.u32());
                __putbuf(&record, byte);
                fuzz::check(record.count >= 0 && record.count <= 8, "count after __putbuf");
                if (model) {
                    model->push_back(static_cast<std::uint8_t>(byte));
                    if (model->size() > 8) model->erase(model->begin());
                }
                break;
            }
            case 2: {
                const std::size_t n = input.byte() % 16;
                const std::vector<std::uint8_t> sequence = input.bytes(n);
                const int result = __cmpbuf(&record, sequence.data(), sequence.size());
                if (!model) break;
                const int count = static_cast<int>(model->size());
                if (model->size() < sequence.size() + 1) {
                    fuzz::check(result == count - 1 - static_cast<int>(sequence.size()),
                                "__cmpbuf on too few bytes");
                } else {
                    fuzz::check((result == 0) == fuzz::precedes_newest(*model, sequence),
                                "__cmpbuf comparison");
                }
                break;
            }
            case 3: {
                const int mode = input.byte();
                Area area(input.byte() % 100);
                errno = 0;
                const ssize_t result = __next_of_esc_seq(&area.in, &area.out, &area.left, cd, mode);
                area.check_positions("__next_of_esc_seq positions");
                fuzz::check(result == 0 || (result == -1 && errno == E2BIG),
                            "__next_of_esc_seq result");
                if (!model) break;
                // Each group is committed on its own: a failure keeps the
                // groups that fitted.
                const std::string expected = fuzz::lookback_groups(*model, mode);
                const std::size_t fitting = expected.size() <= area.bytes.size()
                                                ? expected.size()
                                                : area.bytes.size() / 12 * 12;
                fuzz::check(result == (fitting == expected.size() ? 0 : -1),
                            "__next_of_esc_seq success");
                fuzz::check(area.committed() == expected.substr(0, fitting),
                            "__next_of_esc_seq groups");
                break;
            }
            case 4:
            case 5: {
                // The hook for the UCS-2 group, the byte writer for the ASCII
                // one; the lookback writes its groups through the hook.
                const bool ascii = op == 5;
                const int byte = static_cast<int>(input.u32());  // only the low 8 bits count
                const int mode = input.byte();
                Area area(input.byte() % 100);
                errno = 0;
                const ssize_t result =
                    ascii ? __replace_hex_ascii(byte, &area.in, &area.out, &area.left, cd, mode)
                          : __replace_hex(byte, &area.in, &area.out, &area.left, cd, mode);
                if (!model) {
                    area.check_positions("hex writer positions");
                    fuzz::check(result == 0 || (result == -1 && errno == E2BIG), "hex writer");
                    break;
                }
                const std::string group =
                    fuzz::hex_group(byte & 0xFF, (mode & ~HEX_NO_LOOKBACK) != 0);
                std::string expected;
                if (!(mode & HEX_NO_LOOKBACK)) expected = fuzz::lookback_groups(*model, mode);
                expected += ascii ? group : fuzz::widen(group);
                fuzz::check_all_or_nothing(result, area, expected, false,
                                           "hex writer with history");
                break;
            }
        }
        if (model) {
            fuzz::check(record.count == static_cast<signed char>(model->size()), "record count");
            fuzz::check(std::equal(model->begin(), model->end(), record.buf), "record bytes");
        }
    }
    _icv_close(cd);
    return 0;
}
