// The output form of the current module's target (tested_module.h), so that
// one table of expected code points serves every target. Case tables that
// use these are built inside the test, after the fixture chose the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// The code points as the target writes them.
inline std::string target_form(std::u32string_view code_points) {
    std::string out;
    auto unit = [&out](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (const char32_t c : code_points) {
        const auto cp = static_cast<uint32_t>(c);
        switch (target_form_in_use()) {
            case TargetForm::ucs2le:
                unit(cp > 0xFFFF ? 0xFFFD : cp);
                break;
            case TargetForm::utf16le:
                if (cp > 0xFFFF) {
                    unit(0xD800 + ((cp - 0x10000) >> 10));
                    unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
                } else {
                    unit(cp);
                }
                break;
            case TargetForm::utf8:
                if (cp < 0x80) {
                    out += static_cast<char>(cp);
                } else if (cp < 0x800) {
                    out += static_cast<char>(0xC0 | (cp >> 6));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                } else if (cp < 0x10000) {
                    out += static_cast<char>(0xE0 | (cp >> 12));
                    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    out += static_cast<char>(0xF0 | (cp >> 18));
                    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                }
                break;
        }
    }
    return out;
}

// Short form for case tables: T(U"A\u3042") is the target's bytes of "A\u3042".
inline std::string T(std::u32string_view code_points) {
    return target_form(code_points);
}

// The bytes of one hex group ("IL--A0") in the target's form: 12 in UCS-2LE
// and UTF-16LE, 6 in UTF-8.
inline size_t group_size() {
    return target_form(U"IL--00").size();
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
