// Every run of each encoder in one process: the module's test twin
// (tests/twin) is switched to each path its processor has, and its output,
// positions, errors and counts are compared with the reference model's on
// texts that put every kind of character at every place of a vector step,
// through whole and small output buffers and input in pieces.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encoder_harness.h"
#include "module_api.h"

namespace vel::test {
namespace {

struct PathEntries {
    const char *(*name)(int);
    int (*available)(int);
    void (*use)(int);
    const char *(*in_use)();
};

PathEntries path_entries(const EncoderModule &module) {
    module.twin_api();  // loads it, or fails the process
    void *twin = dlopen(module.twin_file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    EXPECT_NE(twin, nullptr) << module.twin_file;
    PathEntries e{};
    e.name = reinterpret_cast<const char *(*)(int)>(dlsym(twin, "vel_test_encoder_path_name"));
    e.available = reinterpret_cast<int (*)(int)>(dlsym(twin, "vel_test_encoder_path_available"));
    e.use = reinterpret_cast<void (*)(int)>(dlsym(twin, "vel_test_use_encoder_path"));
    e.in_use = reinterpret_cast<const char *(*)()>(dlsym(twin, "vel_test_encoder_path_in_use"));
    EXPECT_TRUE(e.name && e.available && e.use && e.in_use) << module.twin_file;
    return e;
}

// Kanji with two-byte cells, to fill a step around what is tested.
std::u32string kanji(size_t n) {
    std::u32string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char32_t>(U'\u4E9C' + i % 7);
    return s;
}

// Texts of code points: stretches of the BMP that hold ASCII, C1 controls,
// characters without a cell, pair bases, plane-2 cells and halfwidth kana,
// and characters the runs stop at, put at each offset of a 16-unit step:
// among them characters above U+FFFF with a cell and without one, in
// U+20000..U+2FFFF and below it.
std::vector<std::u32string> texts() {
    std::vector<std::u32string> list;
    std::u32string sweep;
    for (const auto &[first, last] : std::vector<std::pair<char32_t, char32_t>>{{0x0000, 0x0400},
                                                                                {0x2000, 0x2500},
                                                                                {0x3000, 0x3100},
                                                                                {0x4E00, 0x5200},
                                                                                {0xF900, 0xFFFF}}) {
        for (char32_t c = first; c <= last; ++c)
            sweep += c;
    }
    list.push_back(sweep);
    for (const char32_t stop :
         {U'\u304B', U'\u00E6', U'\u00A0', U'\u0085', U'\u20AC', U'\u4FF1', U'\uFF76', U'A', U'\n',
          U'\U00020089', U'\U00020B9F', U'\U0002A6B2', U'\U0001F600', U'\U0002FFFF'}) {
        for (size_t offset = 0; offset < 34; ++offset) {
            std::u32string t = kanji(offset);
            t += stop;
            if (stop == U'\u304B') t += U'\u309A';  // joins the base into one cell
            t += kanji(40);
            list.push_back(t);
        }
    }
    // A base at the very end, held for the flush call.
    list.push_back(kanji(31) + U'\u304B');
    return list;
}

// The text in the module's form; in a 16-bit form also with a lone surrogate
// unit at every offset, in UTF-32LE with illegal units.
std::vector<std::string> inputs(UnicodeForm form) {
    std::vector<std::string> list;
    for (const std::u32string &t : texts()) {
        // To UCS-2 the surrogate pairs of UTF-16 are two illegal units each.
        const bool above_bmp =
            std::any_of(t.begin(), t.end(), [](char32_t c) { return c > 0xFFFF; });
        list.push_back(unicode_form(
            form == UnicodeForm::ucs2le && above_bmp ? UnicodeForm::utf16le : form, t));
    }
    // Malformed input at every offset: a lone surrogate unit; in UTF-8 an
    // overlong form, a surrogate, a stray or missing continuation byte
    // (before a lead byte or ASCII), and bytes that start no character.
    std::vector<std::string> bad = {bytes({0x00, 0xD8}), bytes({0x00, 0xDC})};
    if (form == UnicodeForm::utf32le) {
        bad = {bytes({0x00, 0xD8, 0x00, 0x00}), bytes({0x00, 0xDC, 0x00, 0x00}),
               bytes({0x00, 0x00, 0x11, 0x00}), bytes({0xFF, 0xFF, 0xFF, 0xFF})};
    } else if (form == UnicodeForm::utf8) {
        bad = {bytes({0xE0, 0x80, 0x80}),
               bytes({0xED, 0xA0, 0x80}),
               bytes({0x80}),
               bytes({0xE4, 0x41}),
               bytes({0xE4, 0xB8}),
               bytes({0xC3, 0x41}),
               bytes({0xE4, 0xB8, 0x41}),
               bytes({0xC1, 0xBF}),
               bytes({0xC3}),
               bytes({0xF5, 0x80}),
               bytes({0xE3, 0x81, 0x8B, 0xBF})};
        // Each also after an ASCII letter, in a step of characters of
        // different lengths.
        for (size_t i = 0, n = bad.size(); i < n; ++i)
            bad.push_back("A" + bad[i]);
    }
    for (const std::string &b : bad) {
        for (size_t offset = 0; offset < 34; ++offset)
            list.push_back(unicode_form(form, kanji(offset)) + b + unicode_form(form, kanji(40)));
    }
    // Hex text among kanji, restored only when a flag asks.
    list.push_back(unicode_form(form, kanji(20) + U"IL--A0" + kanji(20) + U"NI--B1" + kanji(20)));
    return list;
}

class EncoderPaths : public testing::TestWithParam<EncoderModule> {};

TEST_P(EncoderPaths, EveryPathAgreesWithTheModel) {
    const EncoderModule &module = GetParam();
    const ModuleApi &api = module.twin_api();
    const PathEntries paths = path_entries(module);
    const std::vector<std::string> all = inputs(module.form);
    for (int path = 0; paths.name(path) != nullptr; ++path) {
        if (!paths.available(path)) continue;
        paths.use(path);
        ASSERT_STREQ(paths.in_use(), paths.name(path));
        SCOPED_TRACE(paths.name(path));
        for (const int flags : {0, IL_DISCARD, IL_RESTORE | NI_RESTORE | IL_DISCARD}) {
            for (size_t i = 0; i < all.size(); ++i) {
                const std::string &input = all[i];
                SCOPED_TRACE("flags " + std::to_string(flags) + ", input " + std::to_string(i));
                for (const size_t room : {kAmpleRoom, size_t{1}, size_t{3}, size_t{33}, size_t{34},
                                          size_t{35}, size_t{64}}) {
                    ASSERT_EQ(encode_once(api, flags, input, room),
                              model_encode_once(module.form, flags, input, room))
                        << "room " << room;
                }
                const Outcome whole = model_encode_once(module.form, flags, input);
                // Streams stop at an error, and a cut inside hex text keeps
                // it from being restored.
                if (whole.error != 0 || (flags & IL_RESTORE) != 0) continue;
                for (const auto &[chunk, room] : std::vector<std::pair<size_t, size_t>>{
                         {1, 4096}, {7, 3}, {33, 33}, {64, 35}, {kWholeInput, 40}}) {
                    const Outcome streamed = encode_streaming(api, flags, input, chunk, room);
                    ASSERT_EQ(hex(streamed.output), hex(whole.output))
                        << "chunk " << chunk << ", room " << room;
                    ASSERT_EQ(streamed.count, whole.count);
                }
            }
        }
    }
    paths.use(0);
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncoderPaths, testing::ValuesIn(encoder_modules()),
                         [](const auto &info) { return module_test_name(info.param); });

}  // namespace
}  // namespace vel::test
