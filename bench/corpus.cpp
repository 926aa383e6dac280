/*
 * Generates benchmark text that is the same for the same pools, kind and seed. make_pools sorts
 * the encoded cells its filters accept into pools by kind of character, and make_corpus strings
 * together runs drawn from those pools by weight. All choices come from one RandomSource, so the
 * order of the pool entries and of the draws is part of the result: one more cell or one more draw
 * changes the text after it. Each pool that a corpus kind uses must hold at least one entry, since
 * the index is taken modulo the pool's size.
 */
#include "corpus.h"

#include <array>
#include <cstdint>

namespace bench {
namespace {

// splitmix64: small, fast and the same on every platform, unlike the
// distributions of <random>.
class RandomSource {
  public:
    explicit RandomSource(std::uint64_t seed) : state_(seed) {}
    // The state only steps by an odd constant, wrapping modulo 2^64, so it passes through every
    // 64-bit value before repeating. The mixing works on a copy and never feeds back.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform enough in [0, n) for corpus generation.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    // Both ends are included: between(40, 120) is 40 + below(81).
    std::size_t between(std::size_t low, std::size_t high) { return low + below(high - low + 1); }

  private:
    std::uint64_t state_;
};

// The braces build a string of these two characters; parentheses would select the constructor that
// takes a count and a character.
std::string two_bytes(unsigned first, unsigned second) {
    return {static_cast<char>(first), static_cast<char>(second)};
}

// Offers keep the 94 cells, 0xA1 to 0xFE, of each row from first_row to last_row inclusive. A
// plane 2 cell gets its 0x8F prefix first, so keep judges the full three bytes, such as 8F A1 A1.
void add_plane_rows(std::vector<std::string> &pool, unsigned first_row, unsigned last_row,
                    bool plane2, bool (*keep)(std::string_view)) {
    for (unsigned row = first_row; row <= last_row; ++row) {
        for (unsigned cell = 0xA1; cell <= 0xFE; ++cell) {
            std::string c = two_bytes(row, cell);
            if (plane2) c.insert(c.begin(), static_cast<char>(0x8F));
            if (keep(c)) pool.push_back(std::move(c));
        }
    }
}

// A run of characters of one class, as they come in text: a word of kanji,
// an inflection in hiragana, a loan word in katakana.
struct RunClass {
    // The pool is borrowed from the caller's CharacterPools. The weight is relative to the sum
    // over the classes in use, and the lengths count pool entries, not bytes, with both ends
    // included.
    const std::vector<std::string> *pool;
    unsigned weight;
    std::size_t shortest, longest;
};

}  // namespace

CharacterPools make_pools(bool (*keep)(std::string_view), bool (*keep_nonbmp)(std::string_view)) {
    CharacterPools p;
    add_plane_rows(p.nonbmp, 0xA1, 0xFE, false, keep_nonbmp);
    add_plane_rows(p.nonbmp, 0xA1, 0xFE, true, keep_nonbmp);
    // These bypass keep, which is there to pick cells that convert.
    p.bad_bytes = {"\xA0", "\xFF"};
    for (std::string_view w :
         {"the",  "of",   "and",   "to",   "in", "is",    "for",   "JR",     "km",  "OK",
          "PDF",  "2024", "10:30", "http", "id", "name",  "value", "return", "int", "<p>",
          "</p>", "<br>", "=",     "\"",   "(",  ")",     ";",     "{",      "}",   "100",
          "3.14", "USB",  "Wi-Fi", "x",    "y",  "Tokyo", "-",     "#",      "//"}) {
        p.ascii_words.emplace_back(w);
    }
    for (unsigned cell = 0xA1; cell <= 0xF3; ++cell) {
        if (keep(two_bytes(0xA4, cell))) p.hiragana.push_back(two_bytes(0xA4, cell));
    }
    for (unsigned cell = 0xA1; cell <= 0xF6; ++cell) {
        if (keep(two_bytes(0xA5, cell))) p.katakana.push_back(two_bytes(0xA5, cell));
    }
    add_plane_rows(p.kanji_level1, 0xB0, 0xCF, false, keep);
    add_plane_rows(p.kanji_level2, 0xD0, 0xF4, false, keep);
    // 、。，．・：？！ー「」（）『』
    for (unsigned cell : {0xA2u, 0xA3u, 0xA4u, 0xA5u, 0xA6u, 0xA7u, 0xA9u, 0xAAu, 0xBCu, 0xD6u,
                          0xD7u, 0xCAu, 0xCBu, 0xD8u, 0xD9u}) {
        if (keep(two_bytes(0xA1, cell))) p.punctuation.push_back(two_bytes(0xA1, cell));
    }
    for (unsigned b = 0xA1; b <= 0xDF; ++b) {
        if (keep(two_bytes(0x8E, b))) p.halfwidth_kana.push_back(two_bytes(0x8E, b));
    }
    // Plane 2 of JIS X 0213 has characters only in rows 1, 3 to 5, 8, 12 to 15 and 78 to 94. The
    // row byte is the row plus 0xA0, so row 12 is 0xAC and row 78 is 0xEE.
    for (unsigned row : {0xA1u, 0xA3u, 0xA4u, 0xA5u, 0xA8u}) {
        add_plane_rows(p.plane2, row, row, true, keep);
    }
    add_plane_rows(p.plane2, 0xAC, 0xAF, true, keep);
    add_plane_rows(p.plane2, 0xEE, 0xFE, true, keep);
    // Kana with a semi-voiced mark that Unicode has no single code point for: A4 F7 becomes U+304B
    // U+309A. The hiragana and katakana loops above stop short of these cells.
    for (unsigned cell = 0xF7; cell <= 0xFB; ++cell) {
        if (keep(two_bytes(0xA4, cell))) p.pairs.push_back(two_bytes(0xA4, cell));
        if (keep(two_bytes(0xA5, cell))) p.pairs.push_back(two_bytes(0xA5, cell));
    }
    if (keep(two_bytes(0xA6, 0xF8))) p.pairs.push_back(two_bytes(0xA6, 0xF8));
    return p;
}

std::string_view corpus_name(CorpusKind kind) {
    switch (kind) {
        case CorpusKind::prose:
            return "prose";
        case CorpusKind::ascii:
            return "ascii";
        case CorpusKind::kanji:
            return "kanji";
        case CorpusKind::nonbmp:
            return "nonbmp";
        case CorpusKind::pairs:
            return "pairs";
        case CorpusKind::halfwidth_kana:
            return "halfwidth_kana";
        case CorpusKind::plane2:
            return "plane2";
        case CorpusKind::bad_bytes:
            return "bad_bytes";
    }
    return "unknown";
}

std::string make_corpus(const CharacterPools &p, CorpusKind kind, std::size_t size,
                        unsigned long long seed) {
    // Weights set how often a run is chosen, not its share of the bytes. They add up to 990, so
    // about 40 % of the runs are hiragana. The pairs have to stay last, because the bad_bytes case
    // drops them with pop_back.
    const std::vector<RunClass> prose = {
        {&p.hiragana, 400, 1, 6},      {&p.kanji_level1, 280, 1, 3}, {&p.kanji_level2, 30, 1, 2},
        {&p.katakana, 90, 2, 7},       {&p.punctuation, 110, 1, 1},  {&p.ascii_words, 50, 1, 3},
        {&p.halfwidth_kana, 15, 2, 8}, {&p.plane2, 12, 1, 1},        {&p.pairs, 3, 1, 1}};
    std::vector<RunClass> classes;
    switch (kind) {
        case CorpusKind::prose:
            classes = prose;
            break;
        case CorpusKind::ascii:
            classes = {{&p.ascii_words, 1, 1, 8}};
            break;
        case CorpusKind::kanji:
            classes = {{&p.kanji_level1, 800, 1, 4}, {&p.kanji_level2, 200, 1, 3}};
            break;
        case CorpusKind::nonbmp:
            classes = {{&p.nonbmp, 800, 1, 4}, {&p.hiragana, 200, 1, 2}};
            break;
        case CorpusKind::pairs:
            classes = {{&p.pairs, 700, 1, 4}, {&p.hiragana, 300, 1, 2}};
            break;
        case CorpusKind::halfwidth_kana:
            classes = {{&p.halfwidth_kana, 900, 2, 10}, {&p.ascii_words, 100, 1, 2}};
            break;
        case CorpusKind::plane2:
            classes = {{&p.plane2, 900, 1, 4}, {&p.hiragana, 100, 1, 2}};
            break;
        case CorpusKind::bad_bytes:
            // No pairs: the system iconv skipping bad bytes stops making
            // progress at some of them.
            classes = prose;
            classes.pop_back();
            // About 2 % of the bytes (2.0 % with the seed of the benchmarks).
            classes.push_back({&p.bad_bytes, 115, 1, 1});
            break;
    }
    unsigned total_weight = 0;
    for (const RunClass &c : classes)
        total_weight += c.weight;

    RandomSource random(seed);
    std::string text;
    // The last run can overshoot size. The longest is eight six-letter words with their spaces, 56
    // bytes, plus a newline, so the slack is enough to avoid a reallocation.
    text.reserve(size + 256);
    std::size_t line_length = 0;
    std::size_t line_limit = random.between(40, 120);
    while (text.size() < size) {
        std::size_t pick = random.below(total_weight);
        const RunClass *chosen = &classes.front();
        // Walks the weights until pick falls inside one. In prose a pick of 650 passes hiragana
        // (400), leaving 250, which is below 280 and so selects kanji_level1.
        for (const RunClass &c : classes) {
            if (pick < c.weight) {
                chosen = &c;
                break;
            }
            pick -= c.weight;
        }
        const std::size_t length = random.between(chosen->shortest, chosen->longest);
        for (std::size_t i = 0; i < length; ++i) {
            text += (*chosen->pool)[random.below(chosen->pool->size())];
            if (chosen->pool == &p.ascii_words) text += ' ';
        }
        line_length += length;
        // Length is counted in pool entries, a whole ASCII word being one, and tested only between
        // runs. A line at 39 with a limit of 40 can thus grow to 47 in the ascii corpus, but a
        // newline never splits a character.
        if (line_length >= line_limit) {
            text += '\n';
            line_length = 0;
            line_limit = random.between(40, 120);
        }
    }
    return text;
}

}  // namespace bench
