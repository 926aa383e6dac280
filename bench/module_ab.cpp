// Builds of the module side by side: each call of each build converts the
// same corpus in turn, so that the slow drifts of a shared machine (which
// move single figures by a third here) fall on every build alike. Prints per
// build the best, first-quartile and median speed of its calls.
//
//   module_ab [--corpus NAME] [--bytes N] [--calls N] [--discard] [--lines | --strings]
//             [--room N] MODULE.so[@PATH][#ROOM]...
//
// --discard converts under ICV_ILLEGAL_DISCARD (the bad_bytes corpus needs a
// policy to be converted whole). --lines converts one line per call on one
// handle; --strings the text in strings of about ten bytes, each with its own
// handle (open, convert, close): a call of each build is then one pass over
// all of them. --room N gives every conversion call an output buffer of N
// bytes (a host with a small buffer), each piece converted through as many
// calls as it takes; MODULE.so#ROOM gives that build ROOM bytes instead, so
// that a copy of a build converting into a small buffer runs beside one
// converting whole (the share of a small buffer in one process).
//
// The decoding path follows VEL_DECODER_PATH as everywhere else; MODULE.so@PATH
// gives that build the path PATH instead (a module picks its path on its
// first conversion, which is made here with VEL_DECODER_PATH=PATH). Two
// paths of the same build need two copies of its file: a file loaded twice is
// one module.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "converters.h"
#include "corpus.h"
#include "side_by_side.h"

namespace {

// Only cells that the system iconv converts, and not to U+FFFD: the pools
// then hold the same characters as the benchmarks'.
bool plain_cell(std::string_view cell) {
    static bench::SystemConverter system;
    std::string out;
    char buffer[16];
    if (bench::convert_stream(system, cell, buffer, sizeof buffer, &out) <= 0) return false;
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
        if (out[i] == '\xFD' && out[i + 1] == '\xFF') return false;
    }
    return true;
}

bool nonbmp_cell(std::string_view cell) {
    static bench::SystemConverter system("UTF-16LE");
    std::string out;
    char buffer[16];
    return bench::convert_stream(system, cell, buffer, sizeof buffer, &out) == 4 &&
           (out[1] & 0xFC) == 0xD8;
}

int usage() {
    std::fprintf(stderr,
                 "usage: module_ab [--corpus NAME] [--bytes N] [--calls N] [--discard] "
                 "[--lines | --strings] [--room N] MODULE.so[@PATH][#ROOM]...\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    int flags = 0;
    bench::CallShape shape = bench::CallShape::whole;
    std::size_t room = 0;
    const auto options = bench::parse_side_by_side(
        argc, argv, 16 << 20,
        {{"--discard", false, [&](const char *) { flags = ICV_ILLEGAL_DISCARD; }},
         {"--lines", false, [&](const char *) { shape = bench::CallShape::lines; }},
         {"--strings", false, [&](const char *) { shape = bench::CallShape::strings; }},
         {"--room", true, [&](const char *value) { room = std::strtoull(value, nullptr, 10); }}});
    // Less room than one character takes would never convert anything.
    if (!options || options->builds.empty() || (room != 0 && room < 8)) return usage();
    for (const bench::BuildArgument &build : options->builds) {
        if (build.room != 0 && build.room < 8) return usage();
    }

    try {
        const bench::CorpusKind *kind = bench::find_corpus("module_ab", options->corpus);
        if (kind == nullptr) return 2;
        const bench::CharacterPools pools = bench::make_pools(plain_cell, nonbmp_cell);
        const std::string text = bench::make_corpus(pools, *kind, options->bytes, 20261221);
        const bench::SideBySideRun run{.tool = "module_ab",
                                       .path_variable = "VEL_DECODER_PATH",
                                       .first_input = "a",
                                       .flags = flags,
                                       .output_per_input = 4,
                                       .output_is_right = {},
                                       .failure = "did not convert the corpus",
                                       .shape = shape,
                                       .room = room};
        return bench::time_side_by_side(run, options->builds, options->calls, options->corpus,
                                        text);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "module_ab: %s\n", e.what());
        return 1;
    }
}
