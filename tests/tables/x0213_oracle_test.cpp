// Every code position of EUC-JIS-2004 against the system's iconv(3) (glibc,
// EUC-JISX0213 to UCS-4LE), one character at a time: first the contents of the
// tables, then what the module writes; for the modules whose target keeps
// every character (UTF-16LE, UTF-8), the bytes the module writes against the
// bytes of the system's conversion to that target. The known differences are
// listed below; any other difference fails, and so does a listed difference
// that is absent.
#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "target_form.h"
#include "x0213_tables.h"

namespace {

using vel::test::module;

using CodePoints = std::vector<uint32_t>;

// What a converter made of one character: code points (or UCS-2 code units),
// or the errno with which it failed.
struct Decoded {
    CodePoints values;
    int error = 0;
    bool operator==(const Decoded &) const = default;
};

std::string describe(const Decoded &d) {
    if (d.error == EILSEQ) return "EILSEQ";
    if (d.error == EINVAL) return "EINVAL";
    if (d.error != 0) return "errno " + std::to_string(d.error);
    std::string text;
    for (uint32_t v : d.values) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%sU+%04X", text.empty() ? "" : " ", v);
        text += buffer;
    }
    return text.empty() ? "nothing" : text;
}

class SystemDecoder {
  public:
    SystemDecoder() : cd_(iconv_open("UCS-4LE", "EUC-JISX0213")) {}
    ~SystemDecoder() {
        if (available()) iconv_close(cd_);
    }
    SystemDecoder(const SystemDecoder &) = delete;
    SystemDecoder &operator=(const SystemDecoder &) = delete;

    bool available() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    Decoded decode(std::string_view input) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string in_copy(input);
        char *in = in_copy.data();
        size_t in_left = in_copy.size();
        std::array<unsigned char, 64> out{};
        char *out_ptr = reinterpret_cast<char *>(out.data());
        size_t out_left = out.size();
        Decoded d;
        if (iconv(cd_, &in, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1)) {
            d.error = errno;
            return d;
        }
        iconv(cd_, nullptr, nullptr, &out_ptr, &out_left);
        for (size_t i = 0; i + 4 <= out.size() - out_left; i += 4) {
            d.values.push_back(out[i] | out[i + 1] << 8 | out[i + 2] << 16 |
                               static_cast<uint32_t>(out[i + 3]) << 24);
        }
        return d;
    }

  private:
    iconv_t cd_;
};

// The system's conversion to the module's target, as bytes.
class SystemEncoder {
  public:
    explicit SystemEncoder(const char *target) : cd_(iconv_open(target, "EUC-JISX0213")) {}
    ~SystemEncoder() {
        if (available()) iconv_close(cd_);
    }
    SystemEncoder(const SystemEncoder &) = delete;
    SystemEncoder &operator=(const SystemEncoder &) = delete;

    bool available() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // The bytes written for `input`, or the errno.
    std::pair<std::string, int> convert(std::string_view input) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string in_copy(input);
        char *in = in_copy.data();
        size_t in_left = in_copy.size();
        std::array<char, 64> out{};
        char *out_ptr = out.data();
        size_t out_left = out.size();
        if (iconv(cd_, &in, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1))
            return {"", errno};
        iconv(cd_, nullptr, nullptr, &out_ptr, &out_left);
        return {std::string(out.data(), out.size() - out_left), 0};
    }

  private:
    iconv_t cd_;
};

class ModuleDecoder {
  public:
    ModuleDecoder() : cd_(module().open()) {}
    ~ModuleDecoder() {
        if (available()) module().close(cd_);
    }
    ModuleDecoder(const ModuleDecoder &) = delete;
    ModuleDecoder &operator=(const ModuleDecoder &) = delete;

    bool available() const { return cd_ != reinterpret_cast<icv_context *>(-1); }

    // The bytes written for `input` (or the errno), and by how much the
    // handle's count of non-identical conversions grew.
    // Each input starts a stream of its own (as the system's side does with
    // a reset), so a target with a byte-order mark writes it every time.
    std::pair<std::string, int> convert(std::string_view input, size_t &counted) {
        module().iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        const char *in = input.data();
        size_t in_left = input.size();
        std::array<char, 16> out{};
        char *out_ptr = out.data();
        size_t out_left = out.size();
        counted = 0;
        const size_t result = module().iconv(cd_, &in, &in_left, &out_ptr, &out_left);
        if (result == static_cast<size_t>(-1)) return {"", errno};
        counted = result - count_;
        count_ = result;
        return {std::string(out.data(), out.size() - out_left), 0};
    }

    // The UCS-2 code units written for `input`, and by how much the handle's
    // count of non-identical conversions grew.
    Decoded decode(std::string_view input, size_t &counted) {
        const char *in = input.data();
        size_t in_left = input.size();
        std::array<unsigned char, 16> out{};
        char *out_ptr = reinterpret_cast<char *>(out.data());
        size_t out_left = out.size();
        Decoded d;
        counted = 0;
        const size_t result = module().iconv(cd_, &in, &in_left, &out_ptr, &out_left);
        if (result == static_cast<size_t>(-1)) {
            d.error = errno;
            return d;
        }
        counted = result - count_;
        count_ = result;
        for (size_t i = 0; i + 2 <= out.size() - out_left; i += 2) {
            d.values.push_back(out[i] | out[i + 1] << 8);
        }
        return d;
    }

  private:
    icv_context *cd_;
    size_t count_ = 0;
};

// One input of the sweep: a whole character, or a lone byte.
struct Sample {
    std::string bytes;
    int plane = 0;  // 1 or 2 for a plane cell, else 0
    int row = 0;
    int cell = 0;

    std::string name() const {
        std::string text;
        if (plane != 0) {
            text = std::to_string(plane) + "-" + std::to_string(row) + "-" + std::to_string(cell);
        }
        for (unsigned char b : bytes) {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%s%02X", text.empty() ? "" : " ", b);
            text += buffer;
        }
        return text;
    }
};

std::vector<Sample> all_samples() {
    std::vector<Sample> samples;
    for (int b = 0; b <= 0xFF; ++b)
        samples.push_back({std::string(1, static_cast<char>(b))});
    for (int b = 0xA1; b <= 0xDF; ++b) {
        samples.push_back({std::string{'\x8E', static_cast<char>(b)}});
    }
    for (int plane = 1; plane <= 2; ++plane) {
        for (int row = 1; row <= 94; ++row) {
            for (int cell = 1; cell <= 94; ++cell) {
                std::string bytes{static_cast<char>(0xA0 + row), static_cast<char>(0xA0 + cell)};
                if (plane == 2) bytes.insert(bytes.begin(), '\x8F');
                samples.push_back({bytes, plane, row, cell});
            }
        }
    }
    return samples;
}

// --- The known differences ---

// Cells where our tables hold a different character from the system's: only
// 1-1-29, HORIZONTAL BAR where the system has EM DASH.
struct Correction {
    int plane, row, cell;
    uint32_t system, ours;
};
constexpr Correction kCorrections[] = {
    {1, 1, 29, 0x2014, 0x2015},
};

std::optional<Correction> correction_for(const Sample &s) {
    for (const auto &c : kCorrections) {
        if (c.plane == s.plane && c.row == s.row && c.cell == s.cell) return c;
    }
    return std::nullopt;
}

// Unassigned cells, which the system rejects with EILSEQ and the module
// writes as U+FFFD.
bool is_unassigned(const Sample &s) {
    struct Run {
        int row, first, last;
    };
    constexpr Run kPlane1[] = {{4, 92, 94},  {8, 63, 70},  {8, 93, 94},  {12, 84, 92},
                               {13, 56, 62}, {13, 80, 82}, {13, 84, 87}, {13, 90, 92}};
    if (s.plane == 1) {
        for (const auto &run : kPlane1) {
            if (s.row == run.row && s.cell >= run.first && s.cell <= run.last) return true;
        }
        return false;
    }
    if (s.plane == 2) {
        const bool full_row = s.row == 1 || (s.row >= 3 && s.row <= 5) || s.row == 8 ||
                              (s.row >= 12 && s.row <= 15) || (s.row >= 78 && s.row <= 93);
        return !(full_row || (s.row == 94 && s.cell <= 86));
    }
    return false;
}

// C1 controls, which the system rejects and the module passes through.
bool is_c1_control(const Sample &s) {
    if (s.bytes.size() != 1) return false;
    const auto b = static_cast<unsigned char>(s.bytes[0]);
    return b >= 0x80 && b <= 0x9F && b != 0x8E && b != 0x8F;
}

// --- What our tables say ---

int plane_index(const Sample &s) {
    return (s.row - 1) * X0213_CELLS_PER_ROW + (s.cell - 1);
}

// The character a plane cell holds, resolved through the lookups: nothing for
// an unassigned cell.
CodePoints table_character(const Sample &s) {
    const uint16_t *cells = s.plane == 1 ? _vel_tbl_jisx0208_to_ucs2 : _vel_tbl_jisx0213p2_to_ucs2;
    const uint32_t entry = cells[plane_index(s)];
    const uint32_t row_byte = 0xA0 + s.row;
    const uint32_t cell_byte = 0xA0 + s.cell;
    if (entry == X0213_CELL_UNASSIGNED) return {};
    if (entry >= 0xD800 && entry <= 0xDBFF) {
        const uint32_t key = row_byte << 8 | (s.plane == 1 ? cell_byte : cell_byte & 0x7F);
        return {_vel_lookup_x0213_nonbmp(key, entry)};
    }
    if (entry == X0213_CELL_COMPOSE) {
        uint32_t second = 0;
        const uint32_t first = _vel_lookup_x0213_compose(row_byte << 8 | cell_byte, &second);
        return {first, second};
    }
    return {entry};
}

// UCS-2 cannot hold a character above U+FFFF; the module writes U+FFFD.
CodePoints to_ucs2(CodePoints values) {
    for (auto &v : values) {
        if (v > 0xFFFF) v = 0xFFFD;
    }
    return values;
}

// Collects mismatches, so one broken row does not bury the report.
class Mismatches {
  public:
    void add(const Sample &s, const std::string &what) { lines_.push_back(s.name() + ": " + what); }
    std::string report() const {
        std::string text = std::to_string(lines_.size()) + " mismatches";
        for (size_t i = 0; i < lines_.size() && i < 40; ++i)
            text += "\n  " + lines_[i];
        return text;
    }
    bool empty() const { return lines_.empty(); }

  private:
    std::vector<std::string> lines_;
};

// The system's decoder beside the tables, or beside each decoder of the list
// on every path.
class X0213Tables : public testing::Test {
  protected:
    void SetUp() override {
        if (!system_.available()) GTEST_SKIP() << "iconv has no EUC-JISX0213 to UCS-4LE";
    }
    SystemDecoder system_;
};

class X0213Oracle : public vel::test::ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        if (!system_.available()) GTEST_SKIP() << "iconv has no EUC-JISX0213 to UCS-4LE";
    }
    SystemDecoder system_;
};

TEST_F(X0213Tables, HoldTheSystemsCharacters) {
    Mismatches mismatches;
    int non_bmp = 0;
    int pairs = 0;
    for (const Sample &s : all_samples()) {
        if (s.plane == 0) continue;
        const Decoded theirs = system_.decode(s.bytes);
        const CodePoints ours = table_character(s);
        if (const auto c = correction_for(s)) {
            if (theirs != Decoded{{c->system}}) {
                mismatches.add(s, "listed correction, but the system gives " + describe(theirs));
            }
            if (ours != CodePoints{c->ours}) mismatches.add(s, "table gives " + describe({ours}));
            continue;
        }
        if (is_unassigned(s)) {
            if (theirs.error != EILSEQ) {
                mismatches.add(s, "listed unassigned, but the system gives " + describe(theirs));
            }
            if (!ours.empty())
                mismatches.add(s, "listed unassigned, table gives " + describe({ours}));
            continue;
        }
        if (theirs != Decoded{ours}) {
            mismatches.add(s, "system " + describe(theirs) + ", table " + describe({ours}));
        }
        non_bmp += ours.size() == 1 && ours[0] > 0xFFFF;
        pairs += ours.size() == 2;
    }
    EXPECT_TRUE(mismatches.empty()) << mismatches.report();
    EXPECT_EQ(non_bmp, 303);
    EXPECT_EQ(pairs, 25);

    for (int i = 0; i < 63; ++i) {
        const Decoded theirs = system_.decode(std::string{'\x8E', static_cast<char>(0xA1 + i)});
        EXPECT_EQ(theirs, Decoded{{_vel_tbl_jisx0201kana_to_ucs2[i]}}) << "8E " << 0xA1 + i;
    }
    for (int b = 0; b < 0x80; ++b) {
        const Decoded theirs = system_.decode(std::string(1, static_cast<char>(b)));
        EXPECT_EQ(theirs, Decoded{{_vel_tbl_jisx0201roman_to_ucs2[b]}}) << b;
    }
}

// Lines in the shape of a dictionary that uses the cells where correspondences
// in circulation have differed (祛 犛 焆 嫮 肤 鬜 𥱋 and the full-width ＇ ＂ －
// beside their ASCII keys): the module writes what the system reads, but for
// 1-1-29, HORIZONTAL BAR where the system has EM DASH.
TEST_P(X0213Oracle, DictionaryLinesReadAsTheSystemReadsThem) {
    std::ifstream file(VEL_TABLES_FIXTURE_DIR "/dictionary_lines.euc-jis-2004.txt",
                       std::ios::binary);
    ASSERT_TRUE(file) << "fixture missing";
    const std::string text{std::istreambuf_iterator<char>(file), {}};

    iconv_t cd = iconv_open("UCS-4LE", "EUC-JISX0213");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in_copy = text;
    std::string wide(text.size() * 4, '\0');
    char *in = in_copy.data();
    size_t in_left = in_copy.size();
    char *out = wide.data();
    size_t out_left = wide.size();
    ASSERT_NE(iconv(cd, &in, &in_left, &out, &out_left), static_cast<size_t>(-1));
    iconv_close(cd);
    wide.resize(wide.size() - out_left);
    std::u32string expected;
    int dashes = 0;
    for (size_t i = 0; i + 4 <= wide.size(); i += 4) {
        char32_t c = static_cast<unsigned char>(wide[i]) |
                     static_cast<unsigned char>(wide[i + 1]) << 8 |
                     static_cast<unsigned char>(wide[i + 2]) << 16;
        if (c == U'\u2014') {
            c = U'\u2015';
            ++dashes;
        }
        expected += c;
    }
    EXPECT_EQ(dashes, 2) << "the fixture holds 1-1-29 twice";

    icv_context *handle = module().open();
    ASSERT_NE(handle, reinterpret_cast<icv_context *>(-1));
    std::string got(text.size() * 4, '\0');
    const char *module_in = text.data();
    size_t module_in_left = text.size();
    char *module_out = got.data();
    size_t module_out_left = got.size();
    const size_t result =
        module().iconv(handle, &module_in, &module_in_left, &module_out, &module_out_left);
    module().close(handle);
    got.resize(got.size() - module_out_left);
    // In UCS-2LE each of the two 𥱋 (above U+FFFF) is a U+FFFD, counted.
    EXPECT_EQ(result, 2 * vel::test::non_bmp_count());
    EXPECT_EQ(got, vel::test::mark() + vel::test::target_form(expected));
}

// The decoders to UCS-2LE: the system's characters, each above U+FFFF as a
// U+FFFD.
class X0213OracleUcs2 : public X0213Oracle {};

TEST_P(X0213OracleUcs2, ModuleWritesTheSystemsCharactersAsUcs2) {
    ModuleDecoder module;
    ASSERT_TRUE(module.available());
    Mismatches mismatches;
    for (const Sample &s : all_samples()) {
        const Decoded theirs = system_.decode(s.bytes);
        Decoded expected{to_ucs2(theirs.values), theirs.error};
        if (const auto c = correction_for(s)) {
            if (theirs != Decoded{{c->system}}) {
                mismatches.add(s, "listed correction, but the system gives " + describe(theirs));
            }
            expected = {to_ucs2({c->ours})};
        } else if (is_unassigned(s) || is_c1_control(s)) {
            if (theirs.error != EILSEQ) {
                mismatches.add(s, "listed difference, but the system gives " + describe(theirs));
            }
            const auto b = static_cast<unsigned char>(s.bytes[0]);
            expected = {{is_c1_control(s) ? b : 0xFFFDu}};
        }
        size_t counted = 0;
        const Decoded got = module.decode(s.bytes, counted);
        if (got != expected) {
            mismatches.add(s, "module " + describe(got) + ", expected " + describe(expected));
        }
        // Every U+FFFD written is one non-identical conversion, nothing else is.
        size_t replacements = 0;
        for (uint32_t unit : got.values)
            replacements += unit == 0xFFFD;
        if (counted != replacements) {
            mismatches.add(s, "counted " + std::to_string(counted) + " non-identical");
        }
    }
    EXPECT_TRUE(mismatches.empty()) << mismatches.report();
}

// The targets that keep every character: the module's bytes are the system's
// bytes for the same conversion, but for the listed differences; only U+FFFD
// is counted.
class X0213OracleUnicode : public X0213Oracle {};

TEST_P(X0213OracleUnicode, ModuleWritesTheSystemsBytesInItsTarget) {
    SystemEncoder system(vel::test::module().listed->to);
    ASSERT_TRUE(system.available());
    // One character as a stream of its own writes it: after the mark, if any.
    const std::string mark = vel::test::mark();
    ModuleDecoder module;
    ASSERT_TRUE(module.available());
    auto form = [&mark](uint32_t code_point) {
        return mark + vel::test::target_form(std::u32string(1, static_cast<char32_t>(code_point)));
    };
    Mismatches mismatches;
    int non_bmp = 0;
    for (const Sample &s : all_samples()) {
        auto expected = system.convert(s.bytes);
        size_t expected_count = 0;
        if (const auto c = correction_for(s)) {
            if (expected != std::pair{form(c->system), 0})
                mismatches.add(s, "listed correction, but the system differs");
            expected = {form(c->ours), 0};
        } else if (is_unassigned(s) || is_c1_control(s)) {
            if (expected.second != EILSEQ)
                mismatches.add(s, "listed difference, but the system converts it");
            const auto b = static_cast<unsigned char>(s.bytes[0]);
            expected = {form(is_c1_control(s) ? b : 0xFFFDu), 0};
            expected_count = is_c1_control(s) ? 0 : 1;
        }
        size_t counted = 0;
        const auto got = module.convert(s.bytes, counted);
        if (got != expected) {
            mismatches.add(s, "module [" + got.first + "] errno " + std::to_string(got.second));
        }
        if (counted != expected_count) {
            mismatches.add(s, "counted " + std::to_string(counted) + " non-identical");
        }
        non_bmp += s.plane != 0 && got.first.size() == mark.size() + 4 && expected_count == 0 &&
                   got.first == form(table_character(s).empty() ? 0 : table_character(s)[0]) &&
                   table_character(s).size() == 1 && table_character(s)[0] > 0xFFFF;
    }
    EXPECT_TRUE(mismatches.empty()) << mismatches.report();
    EXPECT_EQ(non_bmp, 303) << "every character above U+FFFF written exactly";
}

bool writes_ucs2(const vel::test::ListedConversion &conversion) {
    return vel::test::target_form_of(conversion) == vel::test::TargetForm::ucs2le;
}
bool writes_every_character(const vel::test::ListedConversion &conversion) {
    return !writes_ucs2(conversion);
}

VEL_ON_EVERY_DECODER_AND_PATH(X0213Oracle);
INSTANTIATE_TEST_SUITE_P(, X0213OracleUcs2,
                         testing::ValuesIn(vel::test::decoders_on_every_path(writes_ucs2)),
                         vel::test::InstanceName{});
INSTANTIATE_TEST_SUITE_P(
    , X0213OracleUnicode,
    testing::ValuesIn(vel::test::decoders_on_every_path(writes_every_character)),
    vel::test::InstanceName{});

}  // namespace
