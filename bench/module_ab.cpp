// Builds of the module side by side: each call of each build converts the
// same corpus in turn, so that the slow drifts of a shared machine (which
// move single figures by a third here) fall on every build alike. Prints per
// build the best, first-quartile and median speed of its calls.
//
//   module_ab [--corpus NAME] [--bytes N] [--calls N] [--discard] MODULE.so[@PATH]...
//
// --discard converts under ICV_ILLEGAL_DISCARD (the bad_bytes corpus needs a
// policy to be converted whole).
//
// The decoding path follows VEL_DECODER_PATH as everywhere else; MODULE.so@PATH
// gives that build the path PATH instead (a module picks its path on its
// first conversion, which is made here with VEL_DECODER_PATH=PATH). Two
// paths of the same build need two copies of its file: a file loaded twice is
// one module.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "converters.h"
#include "corpus.h"

namespace {

struct Build {
    std::string path;
    std::string decoder_path;
    std::unique_ptr<bench::ModuleLibrary> library;
    std::unique_ptr<bench::ModuleConverter> converter;
    std::vector<double> seconds;
};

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
                 "MODULE.so[@PATH]...\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string corpus_name = "prose";
    std::size_t bytes = 16 << 20;
    int calls = 20;
    int flags = 0;
    std::vector<Build> builds;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--corpus" || arg == "--bytes" || arg == "--calls") && i + 1 < argc) {
            const char *value = argv[++i];
            if (arg == "--corpus") corpus_name = value;
            if (arg == "--bytes") bytes = std::strtoull(value, nullptr, 10);
            if (arg == "--calls") calls = std::atoi(value);
        } else if (arg == "--discard") {
            flags = ICV_ILLEGAL_DISCARD;
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            const std::size_t at = arg.rfind('@');
            if (at == std::string_view::npos) {
                builds.push_back({std::string(arg), "", nullptr, nullptr, {}});
            } else {
                builds.push_back({std::string(arg.substr(0, at)),
                                  std::string(arg.substr(at + 1)),
                                  nullptr,
                                  nullptr,
                                  {}});
            }
        }
    }
    if (builds.empty() || calls <= 0 || bytes == 0) return usage();

    try {
        const bench::CorpusKind *kind = nullptr;
        for (const bench::CorpusKind &k : bench::kAllCorpora) {
            if (bench::corpus_name(k) == corpus_name) kind = &k;
        }
        if (kind == nullptr) {
            std::fprintf(stderr, "module_ab: no corpus named %s\n", corpus_name.c_str());
            return 2;
        }
        const bench::CharacterPools pools = bench::make_pools(plain_cell, nonbmp_cell);
        const std::string text = bench::make_corpus(pools, *kind, bytes, 20261221);
        const char *const inherited = std::getenv("VEL_DECODER_PATH");
        const std::string inherited_path = inherited != nullptr ? inherited : "";
        for (Build &b : builds) {
            b.library = std::make_unique<bench::ModuleLibrary>(b.path.c_str());
            b.converter = std::make_unique<bench::ModuleConverter>(*b.library, flags);
            if (!b.decoder_path.empty()) setenv("VEL_DECODER_PATH", b.decoder_path.c_str(), 1);
            // The first conversion fixes the build's path.
            char first[8];
            const char *in = "a";
            std::size_t in_left = 1;
            char *o = first;
            std::size_t out_left = sizeof first;
            b.converter->convert(&in, &in_left, &o, &out_left);
            if (inherited != nullptr) {
                setenv("VEL_DECODER_PATH", inherited_path.c_str(), 1);
            } else {
                unsetenv("VEL_DECODER_PATH");
            }
            if (!b.decoder_path.empty()) b.path += "@" + b.decoder_path;
        }
        // Room for the whole output, touched once before anything is timed.
        std::vector<char> out(4 * text.size() + 64, 1);
        for (int call = 0; call < calls; ++call) {
            for (Build &b : builds) {
                const char *in = text.data();
                std::size_t in_left = text.size();
                char *o = out.data();
                std::size_t out_left = out.size();
                b.converter->reset();
                const auto start = std::chrono::steady_clock::now();
                const std::size_t result = b.converter->convert(&in, &in_left, &o, &out_left);
                const auto end = std::chrono::steady_clock::now();
                if (result == static_cast<std::size_t>(-1) || in_left != 0) {
                    std::fprintf(stderr, "module_ab: %s did not convert the corpus\n",
                                 b.path.c_str());
                    return 1;
                }
                b.seconds.push_back(std::chrono::duration<double>(end - start).count());
            }
        }
        std::printf("%s, %zu bytes, %d calls each\n", corpus_name.c_str(), text.size(), calls);
        std::printf("%-40s %10s %10s %10s   MB/s\n", "module", "best", "p25", "median");
        for (Build &b : builds) {
            std::sort(b.seconds.begin(), b.seconds.end());
            const double mb = static_cast<double>(text.size()) / 1e6;
            std::printf("%-40s %10.1f %10.1f %10.1f\n", b.path.c_str(), mb / b.seconds.front(),
                        mb / b.seconds[b.seconds.size() / 4], mb / b.seconds[b.seconds.size() / 2]);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "module_ab: %s\n", e.what());
        return 1;
    }
    return 0;
}
