// Benchmark corpora: EUC-JIS-2004 text generated from a fixed seed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// Character pools, each a list of encoded characters (1 to 3 bytes). Only
// cells that the system iconv maps to the same single BMP code point as our
// tables (or, for pairs, to the same two) are used, so both converters do
// exactly the same work and their outputs can be compared.
struct character_pools {
    std::vector<std::string> ascii_words;
    std::vector<std::string> hiragana;
    std::vector<std::string> katakana;
    std::vector<std::string> kanji_level1;
    std::vector<std::string> kanji_level2;
    std::vector<std::string> punctuation;
    std::vector<std::string> halfwidth_kana;
    std::vector<std::string> plane2;
    std::vector<std::string> pairs;
};

// Builds the pools; keep(cell) decides whether an encoded cell is usable.
character_pools make_pools(bool (*keep)(std::string_view cell));

enum class corpus_kind {
    japanese,      // prose: mostly kana and kanji, some ASCII, a little half-width kana and plane 2
    ascii_heavy,   // markup or source text with Japanese comments
    plane2_heavy,  // lists of rare kanji
};

std::string_view corpus_name(corpus_kind kind);

// At least size bytes of text made of whole characters, with a newline every
// 40 to 120 characters. The same seed always gives the same text.
std::string make_corpus(const character_pools &pools, corpus_kind kind, std::size_t size,
                        unsigned long long seed);

}  // namespace bench
