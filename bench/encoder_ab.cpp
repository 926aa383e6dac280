// Builds of an encoder module side by side: each call of each build encodes
// the same text in turn, so that the slow drifts of a shared machine fall on
// every build alike. Prints per build the best, first-quartile and median
// speed of its calls, in MB/s of Unicode input.
//
//   encoder_ab [--corpus NAME] [--source UTF-8|UTF-16LE|UCS-2LE|UTF-32LE] [--bytes N]
//              [--calls N] [--write FILE] [--each-source] MODULE.so[@PATH]...
//
// The text is a corpus of the benchmarks as the system iconv decodes it to
// the source form (UCS-2LE text also serves the UTF-16LE module; the nonbmp
// corpus, of characters above U+FFFF, needs UTF-8, UTF-16LE or UTF-32LE); --write
// also writes it to FILE, for profiling elsewhere. With --each-source every
// build reads the text in its own source form, named by its file
// (UTF-32LE_TO_EUC-JIS-2004.so reads UTF-32LE), and the speeds are given in
// MB/s of EUC-JIS-2004 output, which is the same for all, so that builds of
// different sources compare on the same text. The
// encoding run follows VEL_ENCODER_PATH as everywhere else; MODULE.so@PATH
// gives that build the run PATH instead (a module picks it on its first
// conversion, made here with VEL_ENCODER_PATH=PATH). Two runs of the same
// build need two copies of its file: a file loaded twice is one module.
#include <iconv.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "corpus.h"
#include "side_by_side.h"

namespace {

// The whole of text through the system iconv, or an exception.
std::string system_convert(const char *to, const char *from, std::string_view text) {
    const iconv_t handle = iconv_open(to, from);
    if (handle == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("the system iconv cannot convert ") + from + " to " +
                                 to);
    std::string out(4 * text.size() + 16, '\0');
    char *in = const_cast<char *>(text.data());
    std::size_t in_left = text.size();
    char *o = out.data();
    std::size_t out_left = out.size();
    const std::size_t result = ::iconv(handle, &in, &in_left, &o, &out_left);
    iconv_close(handle);
    if (result == static_cast<std::size_t>(-1))
        throw std::runtime_error(std::string("the system iconv fails from ") + from + " to " + to);
    out.resize(out.size() - out_left);
    return out;
}

// Cells that the system iconv decodes to BMP code points and encodes back to
// themselves: the encoder benchmarks' pools.
bool round_trips(std::string_view cell) {
    try {
        const std::string units = system_convert("UCS-2LE", "EUC-JISX0213", cell);
        for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
            const unsigned unit = static_cast<unsigned char>(units[i]) |
                                  static_cast<unsigned>(static_cast<unsigned char>(units[i + 1]))
                                      << 8;
            if (unit == 0xFFFD || (unit >= 0xD800 && unit <= 0xDFFF)) return false;
        }
        return !units.empty() && system_convert("EUC-JISX0213", "UCS-2LE", units) == cell;
    } catch (const std::exception &) {
        return false;
    }
}

// Cells that the system iconv decodes to one character above U+FFFF and
// encodes back to themselves: the nonbmp corpus's pool.
bool round_trips_above_bmp(std::string_view cell) {
    try {
        const std::string units = system_convert("UTF-16LE", "EUC-JISX0213", cell);
        return units.size() == 4 && (static_cast<unsigned char>(units[1]) & 0xFC) == 0xD8 &&
               system_convert("EUC-JISX0213", "UTF-16LE", units) == cell;
    } catch (const std::exception &) {
        return false;
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: encoder_ab [--corpus NAME] [--source UTF-8|UTF-16LE|UCS-2LE|UTF-32LE] "
                 "[--bytes N] [--calls N] [--write FILE] [--each-source] MODULE.so[@PATH]...\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string source = "UTF-8";
    std::string write_to;
    bool each_source = false;
    const auto options = bench::parse_side_by_side(
        argc, argv, 4 << 20,
        {{"--source", true, [&](const char *value) { source = value; }},
         {"--write", true, [&](const char *value) { write_to = value; }},
         {"--each-source", false, [&](const char *) { each_source = true; }}});
    if (!options || (options->builds.empty() && write_to.empty()) ||
        (source != "UTF-8" && source != "UTF-16LE" && source != "UCS-2LE" && source != "UTF-32LE"))
        return usage();

    try {
        const bench::CorpusKind *kind = bench::find_corpus("encoder_ab", options->corpus);
        if (kind == nullptr) return 2;
        const bench::CharacterPools pools = bench::make_pools(round_trips, round_trips_above_bmp);
        const std::string euc = bench::make_corpus(pools, *kind, options->bytes, 0x5EED2004);
        const std::string text = system_convert(source.c_str(), "EUC-JISX0213", euc);
        if (!write_to.empty()) {
            std::FILE *file = std::fopen(write_to.c_str(), "wb");
            if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
                std::fclose(file) != 0)
                throw std::runtime_error("cannot write " + write_to);
            if (options->builds.empty()) return 0;
        }
        // U+3042, which every encoder converts whole.
        auto first_input_of = [](std::string_view form) {
            return form == "UTF-8"      ? std::string_view("\xE3\x81\x82", 3)
                   : form == "UTF-32LE" ? std::string_view("\x42\x30\x00\x00", 4)
                                        : std::string_view("\x42\x30", 2);
        };
        // The text in each build's source form, made once per form.
        std::map<std::string, std::string> texts;
        auto own_input = [&](const bench::BuildArgument &build) {
            const std::string name = std::filesystem::path(build.file).filename().string();
            const std::size_t to = name.find("_TO_");
            if (to == std::string::npos) throw std::runtime_error("no source form in " + name);
            const std::string form = name.substr(0, to);
            auto found = texts.find(form);
            if (found == texts.end())
                found =
                    texts.emplace(form, system_convert(form.c_str(), "EUC-JISX0213", euc)).first;
            return bench::SideBySideRun::OwnInput{found->second, first_input_of(form)};
        };
        bench::SideBySideRun run{
            .tool = "encoder_ab",
            .path_variable = "VEL_ENCODER_PATH",
            .first_input = first_input_of(source),
            .flags = 0,
            .output_per_input = 2,
            .output_is_right = [&](std::string_view output) { return output == euc; },
            .failure = "did not give the corpus back"};
        if (each_source) {
            run.own_input = own_input;
            run.rate_bytes = euc.size();
            return bench::time_side_by_side(
                run, options->builds, options->calls,
                options->corpus + " in each build's source, rates of EUC-JIS-2004 output", text);
        }
        return bench::time_side_by_side(run, options->builds, options->calls,
                                        options->corpus + " as " + source, text);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "encoder_ab: %s\n", e.what());
        return 1;
    }
}
