// The output form of the target the test binary checks (VEL_TEST_TARGET_UTF16LE,
// VEL_TEST_TARGET_UTF8, VEL_TEST_TARGET_UTF32LE, VEL_TEST_TARGET_UTF16,
// VEL_TEST_TARGET_UTF32, or none for UCS-2LE), so that one table of expected
// code points serves every target. UTF-16 and UTF-32 are UTF-16LE and
// UTF-32LE with a byte-order mark before the first unit of a handle's output;
// the harness checks the mark and takes it off (conversion_harness.h), so the
// case tables speak of the units alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vel::test {

enum class TargetForm { ucs2le, utf16le, utf8, utf32le };

#if defined(VEL_TEST_TARGET_UTF16LE) || defined(VEL_TEST_TARGET_UTF16)
inline constexpr TargetForm kTargetForm = TargetForm::utf16le;
#elif defined(VEL_TEST_TARGET_UTF8)
inline constexpr TargetForm kTargetForm = TargetForm::utf8;
#elif defined(VEL_TEST_TARGET_UTF32LE) || defined(VEL_TEST_TARGET_UTF32)
inline constexpr TargetForm kTargetForm = TargetForm::utf32le;
#else
inline constexpr TargetForm kTargetForm = TargetForm::ucs2le;
#endif

// The target's name, as the system's iconv knows it too.
#if defined(VEL_TEST_TARGET_UTF16LE)
inline constexpr const char *kTargetName = "UTF-16LE";
#elif defined(VEL_TEST_TARGET_UTF8)
inline constexpr const char *kTargetName = "UTF-8";
#elif defined(VEL_TEST_TARGET_UTF32LE)
inline constexpr const char *kTargetName = "UTF-32LE";
#elif defined(VEL_TEST_TARGET_UTF16)
inline constexpr const char *kTargetName = "UTF-16";
#elif defined(VEL_TEST_TARGET_UTF32)
inline constexpr const char *kTargetName = "UTF-32";
#else
inline constexpr const char *kTargetName = "UCS-2LE";
#endif

// The byte-order mark before the first unit of a handle's output, or none.
#if defined(VEL_TEST_TARGET_UTF16)
inline constexpr std::string_view kMark("\xFF\xFE", 2);
#elif defined(VEL_TEST_TARGET_UTF32)
inline constexpr std::string_view kMark("\xFF\xFE\0\0", 4);
#else
inline constexpr std::string_view kMark;
#endif

// Bytes of one code unit, as hex text is read back in the target's form.
inline constexpr size_t kUnitBytes = kTargetForm == TargetForm::utf8      ? 1
                                     : kTargetForm == TargetForm::utf32le ? 4
                                                                          : 2;

// True when the target cannot hold a character above U+FFFF: it is written
// as U+FFFD and counted.
inline constexpr bool kNonBmpReplaced = kTargetForm == TargetForm::ucs2le;

// The code points as the target writes them.
inline std::string target_form(std::u32string_view code_points) {
    std::string out;
    auto unit = [&out](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (const char32_t c : code_points) {
        const auto cp = static_cast<uint32_t>(c);
        switch (kTargetForm) {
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
            case TargetForm::utf32le:
                unit(cp & 0xFFFF);
                unit(cp >> 16);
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
// and UTF-16LE, 6 in UTF-8, 24 in UTF-32LE.
inline const size_t kGroupSize = target_form(U"IL--00").size();

// A character above U+FFFF: its own form where the target holds it, else
// `replaced` (what the target writes instead: U+FFFD, or the result of a
// non-identical policy). kNonBmpCount is what writing it adds to the count.
inline std::string above_bmp(char32_t code_point, const std::string &replaced) {
    return kNonBmpReplaced ? replaced : target_form(std::u32string(1, code_point));
}
inline constexpr uint64_t kNonBmpCount = kNonBmpReplaced ? 1 : 0;

// Characters of three and of two bytes that the target cannot hold exactly,
// for cases about the non-identical policies: above U+FFFF in UCS-2LE
// (8F A1 A1, CF D4), unassigned cells in the targets that hold every
// character (8F FE F7, AD F0).
inline const std::string kUnheld3 = kNonBmpReplaced ? "\x8F\xA1\xA1" : "\x8F\xFE\xF7";
inline const std::string kUnheld2 = kNonBmpReplaced ? "\xCF\xD4" : "\xAD\xF0";

}  // namespace vel::test
