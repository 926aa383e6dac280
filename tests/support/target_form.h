// The output form of the current module's target (tested_module.h), so that
// one table of expected code points serves every target. Case tables that
// use these are built inside the test, after the fixture chose the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "target_encoding.h"
#include "tested_module.h"

namespace vel::test {

inline TargetForm target_form_in_use() {
    return module().form;
}

// True when the target cannot hold a character above U+FFFF: it is written
// as U+FFFD and counted (a property of the conversion in the list).
inline bool non_bmp_replaced() {
    return module().listed->above_bmp_replaced;
}

// The reference model's writer of the current target's units: the test
// side's one encoder of UCS-2, UTF-16, UTF-8 and UTF-32, independent of the
// module's. UTF-16 and UTF-32 write the units of UTF-16LE and UTF-32LE.
inline const model::TargetEncoding &target_encoding_in_use() {
    switch (target_form_in_use()) {
        case TargetForm::utf16le:
        case TargetForm::utf16:
            return model::utf16le_target();
        case TargetForm::utf8:
            return model::utf8_target();
        case TargetForm::utf32le:
        case TargetForm::utf32:
            return model::utf32le_target();
        case TargetForm::ucs2le:
            break;
    }
    return model::ucs2le_target();
}

// The reference model of the whole target, its byte-order mark included.
inline const model::TargetEncoding &model_target_in_use() {
    switch (target_form_in_use()) {
        case TargetForm::utf16:
            return model::utf16_target();
        case TargetForm::utf32:
            return model::utf32_target();
        default:
            return target_encoding_in_use();
    }
}

// The byte-order mark before the first unit of a handle's output (UTF-16,
// UTF-32), or none. The harness checks it and takes it off, so that the case
// tables speak of the units alone (conversion_harness.h).
inline std::string mark() {
    const std::vector<uint8_t> bytes = model_target_in_use().byte_order_mark();
    return std::string(bytes.begin(), bytes.end());
}

// The code points as the target writes them.
inline std::string target_form(std::u32string_view code_points) {
    std::vector<uint8_t> out;
    for (const char32_t c : code_points)
        target_encoding_in_use().append(static_cast<uint32_t>(c), out);
    return std::string(out.begin(), out.end());
}

// Short form for case tables: T(U"A\u3042") is the target's bytes of "A\u3042".
inline std::string T(std::u32string_view code_points) {
    return target_form(code_points);
}

// The bytes of one hex group ("IL--A0") in the target's form: 12 in UCS-2LE
// and UTF-16LE, 6 in UTF-8, 24 in UTF-32LE.
inline size_t group_size() {
    return target_form(U"IL--00").size();
}

// Bytes of one code unit, as hex text is read back in the target's form.
inline size_t unit_bytes() {
    return target_form(U"I").size();
}

// A character above U+FFFF: its own form where the target holds it, else
// `replaced` (what the target writes instead: U+FFFD, or the result of a
// non-identical policy). non_bmp_count() is what writing it adds to the count.
inline std::string above_bmp(char32_t code_point, const std::string &replaced) {
    return non_bmp_replaced() ? replaced : target_form(std::u32string(1, code_point));
}
inline uint64_t non_bmp_count() {
    return non_bmp_replaced() ? 1 : 0;
}

// Characters of three and of two bytes that the target cannot hold exactly,
// for cases about the non-identical policies: above U+FFFF in UCS-2LE
// (8F A1 A1, CF D4), unassigned cells in the targets that hold every
// character (8F FE F7, AD F0).
inline std::string unheld3() {
    return non_bmp_replaced() ? "\x8F\xA1\xA1" : "\x8F\xFE\xF7";
}
inline std::string unheld2() {
    return non_bmp_replaced() ? "\xCF\xD4" : "\xAD\xF0";
}

}  // namespace vel::test
