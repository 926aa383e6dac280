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
struct CharacterPools {
    std::vector<std::string> ascii_words;
    std::vector<std::string> hiragana;
    std::vector<std::string> katakana;
    std::vector<std::string> kanji_level1;
    std::vector<std::string> kanji_level2;
    std::vector<std::string> punctuation;
    std::vector<std::string> halfwidth_kana;
    std::vector<std::string> plane2;
    std::vector<std::string> pairs;
    std::vector<std::string> nonbmp;     // characters above U+FFFF, planes 1 and 2
    std::vector<std::string> bad_bytes;  // single illegal bytes, A0 and FF
};

// Builds the pools; keep(cell) decides whether an encoded cell is usable,
// keep_nonbmp(cell) whether a cell is a character above U+FFFF that both
// converters know.
CharacterPools make_pools(bool (*keep)(std::string_view cell),
                          bool (*keep_nonbmp)(std::string_view cell));

enum class CorpusKind {
    prose,           // mostly kana and kanji, some ASCII, a little half-width kana and plane 2
    ascii,           // English words and figures only
    kanji,           // plane-1 kanji only
    nonbmp,          // dense in characters above U+FFFF, with some hiragana
    pairs,           // dense in characters written as two code points
    halfwidth_kana,  // half-width katakana with a little ASCII
    plane2,          // plane-2 kanji with a little hiragana
    bad_bytes,       // prose without pairs, 2 % of its bytes illegal (A0, FF)
};

inline constexpr CorpusKind kAllCorpora[] = {
    CorpusKind::prose, CorpusKind::ascii,          CorpusKind::kanji,  CorpusKind::nonbmp,
    CorpusKind::pairs, CorpusKind::halfwidth_kana, CorpusKind::plane2, CorpusKind::bad_bytes};

std::string_view corpus_name(CorpusKind kind);

// At least size bytes of text made of whole characters, with a newline every
// 40 to 120 characters. The same seed always gives the same text.
std::string make_corpus(const CharacterPools &pools, CorpusKind kind, std::size_t size,
                        unsigned long long seed);

}  // namespace bench
