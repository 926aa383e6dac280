// The runs of plain characters on every decoding path: runs of ASCII, of
// plane-1 and plane-2 characters and of half-width katakana that end at every
// position relative to the 32-byte blocks, each followed by every class of byte, converted with
// output room that ends at every position as well. The expected outcome comes from the pieces the
// input is built of, each with its own bytes and code units, so nothing here depends on how the
// module cuts the input into runs.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "conversion_harness.h"
#include "iconv_result.h"
#include "model_harness.h"
#include "target_form.h"
#include "x0213_tables.h"

namespace {

using vel::test::module;

using vel::kFailed;
using vel::test::bytes;
using vel::test::convert_once;
using vel::test::hex;
using vel::test::mark;
using vel::test::Outcome;
using vel::test::target_form;

// One character of the input (or the point where conversion stops).
struct Piece {
    std::string in;
    std::string out;
    int counted = 0;  // non-identical conversions it adds
    int error = 0;    // EILSEQ or EINVAL: the conversion stops here
};

struct Case {
    std::string name;
    std::vector<Piece> pieces;
};

std::string input_of(const Case &c) {
    std::string in;
    for (const Piece &p : c.pieces)
        in += p.in;
    return in;
}

// What one call with `room` bytes of output space must give.
Outcome expected(const Case &c, size_t room) {
    Outcome o;
    for (const Piece &p : c.pieces) {
        if (p.error != 0) {
            o.result = kFailed;
            o.error = p.error;
            return o;
        }
        if (o.output.size() + p.out.size() > room) {
            o.result = kFailed;
            o.error = E2BIG;
            return o;
        }
        o.output += p.out;
        o.consumed += p.in.size();
        o.count += static_cast<uint64_t>(p.counted);
    }
    o.result = o.count;
    return o;
}

std::string describe(const Outcome &o) {
    return "output [" + hex(o.output) + "] errno " + std::to_string(o.error) + " consumed " +
           std::to_string(o.consumed) + " count " + std::to_string(o.count);
}

Piece unit(std::string in, char32_t c, int counted = 0) {
    return {std::move(in), target_form(std::u32string(1, c)), counted, 0};
}

// ASCII that is never part of hex text: letters other than I and N, digits.
Piece ascii(size_t i) {
    static const char kLetters[] = "abcdefghjklmopqrstuvwxyz0123456789";
    const char c = kLetters[i % (sizeof kLetters - 1)];
    return unit(std::string(1, c), static_cast<char32_t>(c));
}

// Plain plane-1 characters taken from the table, walking rows 4 (hiragana),
// 6 and 7 (Greek and Cyrillic, two bytes in UTF-8 beside the others' three)
// and 16 onwards (kanji), so that neighbouring lanes hold different cells.
Piece kanji(size_t i) {
    // Kept per target form: the pieces hold the target's bytes.
    static std::map<vel::test::TargetForm, std::vector<Piece>> by_form;
    std::vector<Piece> &cells = by_form[vel::test::target_form_in_use()];
    if (cells.empty())
        cells = [] {
            std::vector<Piece> found;
            for (unsigned row : {0xA4u, 0xA6u, 0xB0u, 0xA7u, 0xC8u, 0xF4u}) {
                for (unsigned cell = 0xA1; cell <= 0xFE; cell += 5) {
                    const uint16_t value =
                        _vel_tbl_jisx0208_to_ucs2[(row - 0xA1) * X0213_CELLS_PER_ROW +
                                                  (cell - 0xA1)];
                    if (value == 0xFFFD || value == 0xFFFF || (value >= 0xD800 && value <= 0xDFFF))
                        continue;
                    found.push_back(unit(bytes({static_cast<int>(row), static_cast<int>(cell)}),
                                         static_cast<char32_t>(value)));
                }
            }
            return found;
        }();
    return cells[(i * 7) % cells.size()];
}

// Half-width katakana, 8E A1..8E DF, in a scattered order.
Piece kana(size_t i) {
    const unsigned offset = static_cast<unsigned>((i * 11) % 63);
    return unit(bytes({0x8E, static_cast<int>(0xA1 + offset)}),
                static_cast<char32_t>(0xFF61 + offset));
}

// Plain plane-2 characters taken from the table, walking its assigned rows,
// so that neighbouring characters hold different cells.
Piece plane2(size_t i) {
    static std::map<vel::test::TargetForm, std::vector<Piece>> by_form;
    std::vector<Piece> &cells = by_form[vel::test::target_form_in_use()];
    if (cells.empty())
        cells = [] {
            std::vector<Piece> found;
            for (unsigned row : {0xA1u, 0xA3u, 0xA8u, 0xAEu, 0xEEu, 0xFEu}) {
                for (unsigned cell = 0xA1; cell <= 0xFE; cell += 3) {
                    const uint16_t value =
                        _vel_tbl_jisx0213p2_to_ucs2[(row - 0xA1) * X0213_CELLS_PER_ROW +
                                                    (cell - 0xA1)];
                    if (value == 0xFFFD || value == 0xFFFF || (value >= 0xD800 && value <= 0xDFFF))
                        continue;
                    found.push_back(
                        unit(bytes({0x8F, static_cast<int>(row), static_cast<int>(cell)}),
                             static_cast<char32_t>(value)));
                }
            }
            return found;
        }();
    return cells[(i * 7) % cells.size()];
}

// Characters without an exact counterpart: U+FFFD, or nothing when the
// non-identical policy discards them; counted either way.
std::string replaced_form(int flags) {
    return (flags & ICV_NON_IDENTICAL_DISCARD) != 0 ? "" : target_form(U"\uFFFD");
}

// A character above U+FFFF: exact where the target holds it, else as an
// unassigned cell.
Piece above_bmp(int flags, std::string in, char32_t c) {
    if (vel::test::non_bmp_replaced()) return Piece{std::move(in), replaced_form(flags), 1, 0};
    return Piece{std::move(in), target_form(std::u32string(1, c)), 0, 0};
}

// What may follow a run, under the given flags.
std::vector<std::pair<std::string, std::vector<Piece>>> followers(int flags) {
    const bool replace = (flags & ICV_REPLACE_INVALID) != 0;
    const bool restore_il = (flags & ICV_ILLEGAL_RESTORE_HEX) != 0;
    const bool restore_ni = (flags & ICV_NON_IDENTICAL_RESTORE_HEX) != 0;
    const Piece fffd_counted = {"", target_form(U"\uFFFD"), 1, 0};
    const std::string replaced = replaced_form(flags);
    auto nonbmp = [&](std::string in, char32_t c) { return above_bmp(flags, std::move(in), c); };
    auto text = [](const char *s) {
        std::vector<Piece> pieces;
        for (const char *p = s; *p != '\0'; ++p)
            pieces.push_back(unit(std::string(1, *p), *p));
        return pieces;
    };
    auto group = [&](const char *s, bool restored) {
        return restored ? std::vector<Piece>{{s, std::string(1, '\x41'), 0, 0}} : text(s);
    };
    std::vector<std::pair<std::string, std::vector<Piece>>> list = {
        {"ascii", {unit("z", U'z')}},
        {"c1", {unit("\x85", U'\u0085')}},
        {"kana", {unit(bytes({0x8E, 0xB1}), U'\uFF71')}},
        {"plane2", {unit(bytes({0x8F, 0xA1, 0xA2}), U'\u4E02')}},
        {"plane2_nonbmp", {nonbmp(bytes({0x8F, 0xA1, 0xA1}), U'\U00020089')}},
        {"nonbmp", {nonbmp(bytes({0xCF, 0xD4}), U'\U00020B9F')}},
        {"pair", {{bytes({0xA4, 0xF7}), target_form(U"\u304B\u309A"), 0, 0}}},
        {"unassigned", {{bytes({0xAD, 0xF0}), replaced, 1, 0}}},
        {"plane2_unassigned", {{bytes({0x8F, 0xA2, 0xA1}), replaced, 1, 0}}},
        {"lone_I", text("Ix")},
        {"lone_N", text("Nx")},
        {"il_group", group("IL--41", restore_il)},
        {"ni_group", group("NI--41", restore_ni)},
    };
    // An illegal byte, and a plane-1 lead with a bad second byte.
    if (flags & ICV_ILLEGAL_DISCARD) {
        list.push_back({"illegal_a0", {{bytes({0xA0}), "", 0, 0}}});
        list.push_back({"bad_second", {{bytes({0xA4}), "", 0, 0}, unit("A", U'A')}});
        list.push_back({"bad_kana", {{bytes({0x8E}), "", 0, 0}, unit("A", U'A')}});
        list.push_back({"bad_plane2_row", {{bytes({0x8F}), "", 0, 0}, unit("A", U'A')}});
        list.push_back({"bad_plane2_cell",
                        {{bytes({0x8F}), "", 0, 0}, {bytes({0xA1}), "", 0, 0}, unit("B", U'B')}});
    } else if (replace) {
        list.push_back({"illegal_a0", {{bytes({0xA0}), fffd_counted.out, 1, 0}}});
        list.push_back({"bad_second", {{bytes({0xA4}), fffd_counted.out, 1, 0}, unit("A", U'A')}});
        list.push_back({"bad_kana", {{bytes({0x8E}), fffd_counted.out, 1, 0}, unit("A", U'A')}});
    } else {
        list.push_back({"illegal_a0", {{bytes({0xA0}), "", 0, EILSEQ}}});
        list.push_back({"bad_second", {{bytes({0xA4, 0x41}), "", 0, EILSEQ}}});
        list.push_back({"bad_kana", {{bytes({0x8E, 0x41}), "", 0, EILSEQ}}});
    }
    return list;
}

// A cut character ends the input: it follows the run with no tail.
Piece cut_character(int flags) {
    if (flags & ICV_REPLACE_INVALID) return {bytes({0xA4}), target_form(U"\uFFFD"), 1, 0};
    return {bytes({0xA4}), "", 0, EINVAL};
}

enum class RunKind { ascii, kanji, kana, mixed, pairs, plane2, plane2_kana, above_bmp };

// A character written as two code points: か゚ to こ゚ (A4 F7..A4 FB).
Piece pair(size_t i) {
    const unsigned offset = static_cast<unsigned>(i % 5);
    return {bytes({0xA4, static_cast<int>(0xF7 + offset)}),
            target_form(std::u32string{static_cast<char32_t>(0x304B + 2 * offset), U'\u309A'}), 0,
            0};
}

// Characters above U+FFFF of both planes, pairs and kanji in an order that
// changes plane at almost every character, as in text dense in such cells.
Piece dense_special(int flags, size_t i) {
    static const std::pair<const char *, char32_t> kAboveBmp[] = {
        {"\xAE\xA2", U'\U0002000B'},     {"\x8F\xA1\xA1", U'\U00020089'},
        {"\x8F\xA5\xC7", U'\U00021647'}, {"\xFB\xB3", U'\U00026E40'},
        {"\x8F\xF1\xB0", U'\U00024B6F'}, {"\xCF\xD4", U'\U00020B9F'},
        {"\x8F\xFB\xDC", U'\U00028DFB'}};
    switch (i % 5) {
        case 1:
            return kanji(i);
        case 3:
            return pair(i);
        default: {
            const auto &[in, c] = kAboveBmp[(i * 3) % std::size(kAboveBmp)];
            return above_bmp(flags, in, c);
        }
    }
}

// Mixed runs change class every three characters: ASCII, kanji, katakana.
// Runs of pairs have one every other character, kanji between them.
// Plane-2 runs with kana have kanji and line ends among plane-2 characters.
std::vector<Piece> run_of(RunKind kind, size_t length, int flags = 0) {
    std::vector<Piece> run;
    for (size_t i = 0; i < length; ++i) {
        if (kind == RunKind::pairs) {
            run.push_back(i % 2 == 0 ? pair(i) : kanji(i));
            continue;
        }
        if (kind == RunKind::above_bmp) {
            run.push_back(dense_special(flags, i));
            continue;
        }
        if (kind == RunKind::plane2) {
            run.push_back(plane2(i));
            continue;
        }
        if (kind == RunKind::plane2_kana) {
            // Text dense in plane 2: short runs of it, one or two plane-1
            // characters and line ends between them, and once nine plane-1
            // characters in a row (the runs give such text back to the
            // blocks after eight).
            const size_t at = i % 24;
            if (at == 5) {
                run.push_back(unit("\n", U'\n'));
            } else if (at == 3 || at == 8 || at == 9 || (at >= 11 && at < 20)) {
                run.push_back(kanji(i));
            } else {
                run.push_back(plane2(i));
            }
            continue;
        }
        RunKind of = kind;
        if (kind == RunKind::mixed)
            of = std::array{RunKind::ascii, RunKind::kanji, RunKind::kana}[(i / 3) % 3];
        run.push_back(of == RunKind::kanji ? kanji(i) : of == RunKind::kana ? kana(i) : ascii(i));
    }
    return run;
}

// Cases: run lengths that end at every byte of the first two blocks and past
// them, then a follower, then a tail long enough for another block.
std::vector<Case> cases_for(int flags) {
    std::vector<Case> cases;
    const std::pair<RunKind, const char *> kinds[] = {{RunKind::ascii, "ascii"},
                                                      {RunKind::kanji, "kanji"},
                                                      {RunKind::kana, "kana"},
                                                      {RunKind::mixed, "mixed"},
                                                      {RunKind::pairs, "pairs"},
                                                      {RunKind::plane2, "plane2"},
                                                      {RunKind::plane2_kana, "plane2_kana"},
                                                      {RunKind::above_bmp, "above_bmp"}};
    for (const auto &[kind, kind_name] : kinds) {
        const size_t longest = kind == RunKind::ascii ? 70 : 36;
        for (size_t length = 0; length <= longest; ++length) {
            const std::vector<Piece> run = run_of(kind, length, flags);
            for (const auto &[follower_name, follower] : followers(flags)) {
                Case c{std::string(kind_name) + std::to_string(length) + "+" + follower_name, run};
                c.pieces.insert(c.pieces.end(), follower.begin(), follower.end());
                for (const Piece &p : run_of(RunKind::mixed, 40))
                    c.pieces.push_back(p);
                cases.push_back(std::move(c));
            }
            // A plane cell that is not a plain BMP character inside a long
            // run of its plane: the vector steps after it are taken back.
            const bool plane1 = kind == RunKind::kanji;
            const bool special_cells = plane1 || kind == RunKind::plane2;
            auto is_special = [&](const std::string &name) {
                return plane1 ? name == "pair" || name == "nonbmp" || name == "unassigned"
                              : name == "plane2_nonbmp" || name == "plane2_unassigned";
            };
            if (special_cells) {
                for (const auto &[follower_name, follower] : followers(flags)) {
                    if (!is_special(follower_name)) continue;
                    Case c{std::string(kind_name) + std::to_string(length) + "+" + follower_name +
                               "+" + kind_name,
                           run};
                    c.pieces.insert(c.pieces.end(), follower.begin(), follower.end());
                    for (const Piece &p : run_of(kind, 56))
                        c.pieces.push_back(p);
                    cases.push_back(std::move(c));
                }
            }
            // Text dense in such cells: one every other character, so that
            // the run goes on one character at a time among them.
            if (special_cells && length == longest) {
                for (const auto &[follower_name, follower] : followers(flags)) {
                    if (!is_special(follower_name) || follower_name == "pair") continue;
                    Case c{"dense_" + follower_name, {}};
                    for (size_t i = 0; i < 48; ++i) {
                        if (i % 2 == 0) {
                            c.pieces.insert(c.pieces.end(), follower.begin(), follower.end());
                        } else {
                            c.pieces.push_back(plane1 ? kanji(i) : plane2(i));
                        }
                    }
                    cases.push_back(std::move(c));
                }
            }
            // Inputs shorter than a block (a string, the end of a line): the
            // run, the follower and a few kanji after it, with no block step
            // at all.
            if (length <= 8) {
                for (const auto &[follower_name, follower] : followers(flags)) {
                    Case c{"short_" + std::string(kind_name) + std::to_string(length) + "+" +
                               follower_name + "+kanji",
                           run};
                    c.pieces.insert(c.pieces.end(), follower.begin(), follower.end());
                    for (size_t i = 0; i < 4; ++i)
                        c.pieces.push_back(kanji(i + length));
                    cases.push_back(std::move(c));
                }
            }
            Case cut{std::string(kind_name) + std::to_string(length) + "+cut", run};
            cut.pieces.push_back(cut_character(flags));
            cases.push_back(std::move(cut));
        }
    }
    return cases;
}

// Text dense in special cells for longer than the stretches that the runs
// take one character after another without blocks (a few hundred bytes,
// up to a line end): with a line end every 37 characters and without any,
// starting 0 to 5 bytes later so that a stretch ends on every byte of a
// character, and with each follower inside the second stretch. `every_room`
// marks the cases worth converting with room that ends at every position.
struct LongDenseCase {
    Case c;
    bool every_room;
};

std::vector<LongDenseCase> long_dense_cases(int flags) {
    constexpr size_t kCharacters = 300;
    std::vector<LongDenseCase> cases;
    auto dense_text = [&](size_t offset, bool line_ends, const std::vector<Piece> *inside) {
        std::vector<Piece> pieces;
        for (size_t i = 0; i < offset; ++i)
            pieces.push_back(ascii(i));
        for (size_t i = 0; i < kCharacters; ++i) {
            if (inside != nullptr && i == kCharacters / 2)
                pieces.insert(pieces.end(), inside->begin(), inside->end());
            if (line_ends && i % 37 == 36) pieces.push_back(unit("\n", U'\n'));
            pieces.push_back(dense_special(flags, i));
        }
        return pieces;
    };
    for (const bool line_ends : {false, true}) {
        const std::string lines = line_ends ? "_lines" : "";
        for (size_t offset = 0; offset <= 5; ++offset) {
            cases.push_back({{"long_dense" + lines + "_from" + std::to_string(offset),
                              dense_text(offset, line_ends, nullptr)},
                             true});
        }
        for (const auto &[follower_name, follower] : followers(flags)) {
            cases.push_back(
                {{"long_dense" + lines + "+" + follower_name, dense_text(0, line_ends, &follower)},
                 false});
        }
        Case cut{"long_dense" + lines + "+cut", dense_text(0, line_ends, nullptr)};
        cut.pieces.push_back(cut_character(flags));
        cases.push_back({std::move(cut), false});
    }
    return cases;
}

// Every decoder on every path, under each set of flags.
class FastPath : public ::testing::TestWithParam<std::tuple<vel::test::ModuleOnPath, int>> {
  protected:
    void SetUp() override { vel::test::use(std::get<0>(GetParam())); }
    int flags() const { return std::get<1>(GetParam()); }
};

// Whole output room: every case gives exactly the pieces' outcome.
TEST_P(FastPath, RunsEndingAnywhereAreFollowedByEveryByteClass) {
    for (const Case &c : cases_for(flags())) {
        const Outcome want = expected(c, vel::test::kAmpleRoom);
        const Outcome got = convert_once(flags(), input_of(c));
        ASSERT_EQ(got, want) << c.name << "\n got:  " << describe(got)
                             << "\n want: " << describe(want);
    }
}

// Output room that ends at every position: whole characters are committed,
// E2BIG comes where the next character does not fit, and nothing is written
// past the room (the harness checks its guard bytes).
TEST_P(FastPath, OutputRoomEndingAnywhere) {
    for (const Case &c : cases_for(flags())) {
        const size_t full = expected(c, vel::test::kAmpleRoom).output.size();
        for (size_t room = 0; room <= full + 2; ++room) {
            const Outcome want = expected(c, room);
            const Outcome got = convert_once(flags(), input_of(c), room);
            ASSERT_EQ(got, want) << c.name << " room " << room << "\n got:  " << describe(got)
                                 << "\n want: " << describe(want);
        }
    }
}

// Text that is kanji line after line: lines of 40 to 59 characters, so that
// the line break falls on every pair of a block, each ended by the same
// break; a line too short for a block after the break early on and again
// later, with more than 2 KiB of lines between them; and from the eighth
// line on, every third line has a character that is not a plain cell at its
// start or its end (the step cut short before the break and the step after
// it stop there).
std::vector<Case> kanji_line_cases(int flags) {
    const std::string replaced = replaced_form(flags);
    const std::pair<const char *, std::vector<Piece>> odd_cells[] = {
        {"none", {}},
        {"pair", {pair(1)}},
        {"unassigned", {{bytes({0xAD, 0xF0}), replaced, 1, 0}}},
        {"nonbmp", {above_bmp(flags, bytes({0xCF, 0xD4}), U'\U00020B9F')}},
    };
    std::vector<Case> cases;
    const std::pair<const char *, const char *> line_breaks[] = {
        {"\n", "lf"},  {"\r\n", "crlf"},          {"\n\n", "lf_lf"},
        {"\t", "tab"}, {"\r\n\r\n", "crlf_crlf"}, {" ", "space"}};
    for (const auto &[line_break, break_name] : line_breaks) {
        std::vector<Piece> break_pieces;
        for (const char *b = line_break; *b != '\0'; ++b)
            break_pieces.push_back(unit(std::string(1, *b), static_cast<char32_t>(*b)));
        for (const auto &[odd_name, odd] : odd_cells) {
            for (const bool odd_first : {false, true}) {
                if (odd.empty() && odd_first) continue;
                Case c{std::string("lines_") + break_name + "_" + odd_name +
                           (odd_first ? "_first" : "_last"),
                       {}};
                size_t next = 0;
                for (size_t line = 0; line < 36; ++line) {
                    const size_t length = line == 4 || line == 32 ? 3 : 40 + line % 20;
                    for (size_t i = 0; i < length; ++i) {
                        const bool odd_here =
                            line >= 8 && line % 3 == 0 && i == (odd_first ? 0 : length - 1);
                        if (odd_here && !odd.empty()) {
                            c.pieces.insert(c.pieces.end(), odd.begin(), odd.end());
                        } else {
                            c.pieces.push_back(kanji(next++));
                        }
                    }
                    c.pieces.insert(c.pieces.end(), break_pieces.begin(), break_pieces.end());
                }
                for (size_t i = 0; i < 40; ++i)
                    c.pieces.push_back(kanji(next++));
                cases.push_back(std::move(c));
            }
        }
    }
    return cases;
}

// Kanji lines, converted whole and with output room that ends anywhere in
// the lines that follow the first few.
TEST_P(FastPath, KanjiLinesEndingAtEveryLane) {
    for (const Case &c : kanji_line_cases(flags())) {
        const Outcome want = expected(c, vel::test::kAmpleRoom);
        const Outcome got = convert_once(flags(), input_of(c));
        ASSERT_EQ(got, want) << c.name << "\n got:  " << describe(got)
                             << "\n want: " << describe(want);
    }
    for (const Case &c : kanji_line_cases(flags())) {
        if (c.name.rfind("lines_lf_", 0) != 0 && c.name.rfind("lines_crlf_", 0) != 0) continue;
        const size_t full = expected(c, vel::test::kAmpleRoom).output.size();
        for (size_t room = full / 3; room <= full + 2; room += 7) {
            const Outcome want = expected(c, room);
            const Outcome got = convert_once(flags(), input_of(c), room);
            ASSERT_EQ(got, want) << c.name << " room " << room << "\n got:  " << describe(got)
                                 << "\n want: " << describe(want);
        }
    }
}

// Long text dense in special cells: the pieces' outcome with whole room,
// and, for the text without followers, with room that ends anywhere.
TEST_P(FastPath, LongDenseTextAcrossStretches) {
    for (const LongDenseCase &dense : long_dense_cases(flags())) {
        const Case &c = dense.c;
        const size_t full = expected(c, vel::test::kAmpleRoom).output.size();
        for (size_t room = dense.every_room ? 0 : full + 2; room <= full + 2; ++room) {
            const Outcome want = expected(c, room);
            const Outcome got = convert_once(flags(), input_of(c), room);
            ASSERT_EQ(got, want) << c.name << " room " << room << "\n got:  " << describe(got)
                                 << "\n want: " << describe(want);
        }
    }
}

class LongAscii : public vel::test::ModuleTest {};

// Long ASCII in large buffers: past its first few kilobytes the units go to
// memory from a 64-byte boundary of the output on. Every alignment of the
// output (odd ones included), and a kanji that ends the ASCII before, at and
// well after that point, give the exact units, positions and guard bytes.
TEST_P(LongAscii, EveryOutputAlignmentAndEnd) {
    constexpr size_t kLong = (size_t{1} << 20) + 70000;
    constexpr size_t kGuard = 64;
    const Piece wide = kanji(3);
    for (const size_t before : {size_t{8000}, size_t{8260}, size_t{9001}, kLong}) {
        std::string input;
        std::u32string text;
        for (size_t i = 0; i < before + kLong; ++i) {
            if (i == before) input += wide.in;
            const char c = static_cast<char>('a' + i % 26);
            input += c;
            text += static_cast<char32_t>(c);
        }
        const std::string want_before = target_form(text.substr(0, before));
        const std::string want = mark() + want_before + wide.out + target_form(text.substr(before));
        for (const size_t skew : {0, 1, 2, 6, 32, 50, 62}) {
            const size_t room = want.size() + 10;
            std::vector<unsigned char> block(room + skew + kGuard + 64, 0xA5);
            auto *base = reinterpret_cast<unsigned char *>(
                (reinterpret_cast<uintptr_t>(block.data()) + 63) & ~uintptr_t{63});
            char *out = reinterpret_cast<char *>(base + skew);
            const char *in = input.data();
            size_t in_left = input.size();
            size_t out_left = room;
            vel::test::Handle handle(0);
            ASSERT_EQ(module().iconv(handle.cd, &in, &in_left, &out, &out_left), 0u)
                << "before " << before << " skew " << skew;
            EXPECT_EQ(in_left, 0u);
            ASSERT_EQ(room - out_left, want.size());
            EXPECT_TRUE(std::memcmp(base + skew, want.data(), want.size()) == 0)
                << "before " << before << " skew " << skew;
            for (size_t i = want.size(); i < room + kGuard; ++i) {
                if (i < room) continue;  // scratch may lie inside the room
                ASSERT_EQ(base[skew + i], 0xA5) << "guard byte " << i - room << " overwritten";
            }
        }
    }
}

class DroppedIllegalBytes : public vel::test::ModuleTest {};

// Illegal bytes dropped inside runs of every kind, at every lane of two
// blocks: the call succeeds, writes the rest, and leaves EILSEQ in errno as
// the dropping policy does.
TEST_P(DroppedIllegalBytes, SucceedWithEilseqInErrno) {
    for (const RunKind kind : {RunKind::ascii, RunKind::kanji, RunKind::kana, RunKind::mixed,
                               RunKind::plane2, RunKind::above_bmp}) {
        for (size_t at = 0; at < 40; ++at) {
            const std::vector<Piece> run = run_of(kind, 60);
            std::string input;
            std::string want = vel::test::mark();
            size_t counted = 0;  // characters above U+FFFF in UCS-2
            for (size_t i = 0; i < run.size(); ++i) {
                if (i == at) {
                    // An illegal byte, then a plane-1 lead with a bad second byte.
                    input += "\xFF\xA4z";
                    want += target_form(U"z");
                }
                input += run[i].in;
                want += run[i].out;
                counted += static_cast<size_t>(run[i].counted);
            }
            vel::test::Handle handle(ICV_ILLEGAL_DISCARD);
            std::string out(4 * input.size() + 16, '\0');
            const char *in = input.data();
            size_t in_left = input.size();
            char *o = out.data();
            size_t out_left = out.size();
            errno = 0;
            ASSERT_EQ(module().iconv(handle.cd, &in, &in_left, &o, &out_left), counted) << at;
            EXPECT_EQ(errno, EILSEQ) << at;
            EXPECT_EQ(in_left, 0u) << at;
            out.resize(out.size() - out_left);
            EXPECT_EQ(hex(out), hex(want)) << at;
        }
    }
}

class PlaneRuns : public vel::test::ModuleTest {};

// Every plain cell of both planes, one after another in table order, as the
// runs take them: each gives its table value.
TEST_P(PlaneRuns, EveryPlainCellOfBothPlanes) {
    for (const int plane : {1, 2}) {
        const uint16_t *table =
            plane == 1 ? _vel_tbl_jisx0208_to_ucs2 : _vel_tbl_jisx0213p2_to_ucs2;
        std::string input;
        std::u32string text;
        for (int index = 0; index < X0213_PLANE_CELLS; ++index) {
            const uint16_t value = table[index];
            if (value == 0xFFFD || value == 0xFFFF || (value >= 0xD800 && value <= 0xDFFF))
                continue;
            if (plane == 2) input += '\x8F';
            input += static_cast<char>(0xA1 + index / X0213_CELLS_PER_ROW);
            input += static_cast<char>(0xA1 + index % X0213_CELLS_PER_ROW);
            text += static_cast<char32_t>(value);
        }
        const Outcome got = convert_once(0, input, 2 * input.size());
        EXPECT_EQ(got.result, 0u) << "plane " << plane;
        EXPECT_EQ(got.consumed, input.size()) << "plane " << plane;
        EXPECT_TRUE(got.output == target_form(text)) << "plane " << plane;
    }
}

// Every cell of both planes, whatever it holds, each after a special cell
// (a pair, an unassigned cell, a character above U+FFFF in turn) as in text
// dense in them, where the runs take both planes one character after
// another: the same outcome as the reference model, with and without a
// non-identical policy (which stops the runs at each counted cell).
TEST_P(PlaneRuns, EveryCellOfBothPlanesAmongSpecialCells) {
    const std::string specials[] = {bytes({0xA4, 0xF7}), bytes({0xAD, 0xF0}), bytes({0xCF, 0xD4})};
    for (const int plane : {1, 2}) {
        std::string input;
        for (int index = 0; index < X0213_PLANE_CELLS; ++index) {
            input += specials[index % std::size(specials)];
            if (plane == 2) input += '\x8F';
            input += static_cast<char>(0xA1 + index / X0213_CELLS_PER_ROW);
            input += static_cast<char>(0xA1 + index % X0213_CELLS_PER_ROW);
        }
        for (const int flags : {0, ICV_NON_IDENTICAL_DISCARD}) {
            const size_t room = 8 * input.size();
            const Outcome got = convert_once(flags, input, room);
            const Outcome want = vel::test::model_convert_once(flags, input, room);
            EXPECT_EQ(got.consumed, input.size()) << "plane " << plane << " flags " << flags;
            ASSERT_EQ(got, want) << "plane " << plane << " flags " << flags;
        }
    }
}

// Blocks of sixteen plane-1 characters in every mix of characters of two
// and three bytes in UTF-8 (Greek and hiragana), one block per mix, each
// character different from its neighbours.
TEST_P(PlaneRuns, EveryMixOfTwoAndThreeByteCharactersInABlock) {
    std::string input;
    std::u32string text;
    for (uint32_t mix = 0; mix < 0x10000; ++mix) {
        for (uint32_t lane = 0; lane < 16; ++lane) {
            const uint32_t n = (mix + lane) % 24;
            if ((mix >> lane & 1) != 0) {
                input += bytes({0xA4, static_cast<int>(0xA1 + n)});
                text += static_cast<char32_t>(0x3041 + n);  // hiragana
            } else {
                input += bytes({0xA6, static_cast<int>(0xA1 + n)});
                text += static_cast<char32_t>(n < 17 ? 0x0391 + n : 0x0392 + n);  // Greek
            }
        }
    }
    const Outcome got = convert_once(0, input, 2 * input.size());
    ASSERT_EQ(got.result, 0u);
    ASSERT_EQ(got.consumed, input.size());
    ASSERT_TRUE(got.output == target_form(text)) << "outputs differ";
}

// Every plane-1 cell, whatever it holds, in text dense in pairs: each cell
// after one of the 25 pair characters in turn, so that the runs take the
// cells one after another as they take such text, every kind stored as
// plainly as any other. Whole, and in lines of 37 cells converted one call
// each on one handle (the ends of the calls go through the last characters'
// loops), with and without a non-identical policy (which stops the runs at
// each counted cell): the reference model's outcome, line by line.
TEST_P(PlaneRuns, EveryPlaneOneCellInTextDenseInPairs) {
    std::vector<std::string> pairs;
    for (const x0213_compose_row *row = _vel_x0213_compose_tbl; row->key != 0; ++row)
        pairs.push_back(bytes({row->key >> 8, row->key & 0xFF}));
    ASSERT_EQ(pairs.size(), 25u);
    std::vector<std::string> lines(1);
    for (int index = 0; index < X0213_PLANE_CELLS; ++index) {
        if (index % 37 == 36) {
            lines.back() += '\n';
            lines.emplace_back();
        }
        lines.back() += pairs[static_cast<size_t>(index) % pairs.size()];
        lines.back() +=
            bytes({0xA1 + index / X0213_CELLS_PER_ROW, 0xA1 + index % X0213_CELLS_PER_ROW});
    }
    std::string whole;
    for (const std::string &line : lines)
        whole += line;
    for (const int flags : {0, ICV_NON_IDENTICAL_DISCARD}) {
        const Outcome got = convert_once(flags, whole, 8 * whole.size());
        EXPECT_EQ(got.consumed, whole.size()) << "flags " << flags;
        ASSERT_EQ(got, vel::test::model_convert_once(flags, whole, 8 * whole.size()))
            << "flags " << flags;

        vel::test::Handle handle(flags);
        vel::model::Model model(flags, vel::test::module_target());
        for (size_t i = 0; i < lines.size(); ++i) {
            const Outcome line =
                vel::test::convert_once_on(handle.cd, lines[i], 8 * lines[i].size());
            ASSERT_EQ(line, vel::test::model_call(model, lines[i], 8 * lines[i].size()))
                << "flags " << flags << " line " << i;
        }
    }
}

std::string flags_name(int flags) {
    switch (flags) {
        case 0:
            return "no_flags";
        case ICV_REPLACE_INVALID:
            return "replace_invalid";
        case ICV_NON_IDENTICAL_DISCARD:
            return "discard_non_identical";
        case ICV_ILLEGAL_DISCARD:
            return "discard_illegal";
        case ICV_ILLEGAL_RESTORE_HEX:
            return "restore_illegal";
        case ICV_NON_IDENTICAL_RESTORE_HEX:
            return "restore_non_identical";
        default:
            return "restore_both";
    }
}

INSTANTIATE_TEST_SUITE_P(
    , FastPath,
    ::testing::Combine(::testing::ValuesIn(vel::test::decoders_on_every_path()),
                       ::testing::Values(0, ICV_REPLACE_INVALID, ICV_NON_IDENTICAL_DISCARD,
                                         ICV_ILLEGAL_DISCARD, ICV_ILLEGAL_RESTORE_HEX,
                                         ICV_NON_IDENTICAL_RESTORE_HEX,
                                         ICV_ILLEGAL_RESTORE_HEX | ICV_NON_IDENTICAL_RESTORE_HEX)),
    [](const ::testing::TestParamInfo<std::tuple<vel::test::ModuleOnPath, int>> &info) {
        return vel::test::instance_name(std::get<0>(info.param)) + "_" +
               flags_name(std::get<1>(info.param));
    });

// The test twin's entry: the path a suite is instantiated for is the one the
// module's conversions take, so that every path really is exercised.
class DecoderPath : public vel::test::ModuleTest {};

TEST_P(DecoderPath, FollowsTheTestEntry) {
    EXPECT_STREQ(module().decoder_path_in_use(), vel::test::current_decoder_path());
}

VEL_ON_EVERY_DECODER_AND_PATH(DecoderPath);
VEL_ON_EVERY_DECODER_AND_PATH(LongAscii);
VEL_ON_EVERY_DECODER_AND_PATH(DroppedIllegalBytes);
VEL_ON_EVERY_DECODER_AND_PATH(PlaneRuns);

}  // namespace
