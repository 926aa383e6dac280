// Builds of an encoder module side by side: each call of each build encodes
// the same text in turn, so that the slow drifts of a shared machine fall on
// every build alike. Prints per build the best, first-quartile and median
// speed of its calls, in MB/s of Unicode input.
//
//   encoder_ab [--corpus NAME] [--source UTF-8|UCS-2LE] [--bytes N] [--calls N]
//              [--write FILE] MODULE.so[@PATH]...
//
// The text is a corpus of the benchmarks as the system iconv decodes it to
// the source form (UCS-2LE text also serves the UTF-16LE module); --write
// also writes it to FILE, for profiling elsewhere. The
// encoding run follows VEL_ENCODER_PATH as everywhere else; MODULE.so@PATH
// gives that build the run PATH instead (a module picks it on its first
// conversion, made here with VEL_ENCODER_PATH=PATH). Two runs of the same
// build need two copies of its file: a file loaded twice is one module.
#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "converters.h"
#include "corpus.h"

namespace {

struct Build {
    std::string path;
    std::string encoder_path;
    std::unique_ptr<bench::ModuleLibrary> library;
    std::unique_ptr<bench::ModuleConverter> converter;
    std::vector<double> seconds;
};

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

bool never(std::string_view) {
    return false;
}

int usage() {
    std::fprintf(stderr,
                 "usage: encoder_ab [--corpus NAME] [--source UTF-8|UCS-2LE] [--bytes N] "
                 "[--calls N] [--write FILE] MODULE.so[@PATH]...\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string corpus_name = "prose";
    std::string source = "UTF-8";
    std::string write_to;
    std::size_t bytes = 4 << 20;
    int calls = 20;
    std::vector<Build> builds;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--corpus" || arg == "--source" || arg == "--bytes" || arg == "--calls" ||
             arg == "--write") &&
            i + 1 < argc) {
            const char *value = argv[++i];
            if (arg == "--corpus") corpus_name = value;
            if (arg == "--source") source = value;
            if (arg == "--bytes") bytes = std::strtoull(value, nullptr, 10);
            if (arg == "--calls") calls = std::atoi(value);
            if (arg == "--write") write_to = value;
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            const std::size_t at = arg.rfind('@');
            Build b;
            b.path = std::string(arg.substr(0, at));
            if (at != std::string_view::npos) b.encoder_path = std::string(arg.substr(at + 1));
            builds.push_back(std::move(b));
        }
    }
    if ((builds.empty() && write_to.empty()) || calls <= 0 || bytes == 0 ||
        (source != "UTF-8" && source != "UCS-2LE"))
        return usage();

    try {
        const bench::CorpusKind *kind = nullptr;
        for (const bench::CorpusKind &k : bench::kAllCorpora) {
            if (bench::corpus_name(k) == corpus_name) kind = &k;
        }
        if (kind == nullptr) {
            std::fprintf(stderr, "encoder_ab: no corpus named %s\n", corpus_name.c_str());
            return 2;
        }
        const bench::CharacterPools pools = bench::make_pools(round_trips, never);
        const std::string euc = bench::make_corpus(pools, *kind, bytes, 0x5EED2004);
        const std::string text = system_convert(source.c_str(), "EUC-JISX0213", euc);
        if (!write_to.empty()) {
            std::FILE *file = std::fopen(write_to.c_str(), "wb");
            if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
                std::fclose(file) != 0)
                throw std::runtime_error("cannot write " + write_to);
            if (builds.empty()) return 0;
        }
        const char *const inherited = std::getenv("VEL_ENCODER_PATH");
        const std::string inherited_path = inherited != nullptr ? inherited : "";
        for (Build &b : builds) {
            b.library = std::make_unique<bench::ModuleLibrary>(b.path.c_str());
            b.converter = std::make_unique<bench::ModuleConverter>(*b.library);
            if (!b.encoder_path.empty()) setenv("VEL_ENCODER_PATH", b.encoder_path.c_str(), 1);
            // The first conversion fixes the build's run.
            char first[8];
            const char *in = source == "UTF-8" ? "\xE3\x81\x82" : "\x42\x30";
            std::size_t in_left = source == "UTF-8" ? 3 : 2;
            char *o = first;
            std::size_t out_left = sizeof first;
            b.converter->convert(&in, &in_left, &o, &out_left);
            if (inherited != nullptr) {
                setenv("VEL_ENCODER_PATH", inherited_path.c_str(), 1);
            } else {
                unsetenv("VEL_ENCODER_PATH");
            }
            if (!b.encoder_path.empty()) b.path += "@" + b.encoder_path;
        }
        // Room for the whole output, touched once before anything is timed.
        std::vector<char> out(2 * text.size() + 64, 1);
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
                if (result == static_cast<std::size_t>(-1) || in_left != 0 ||
                    std::string_view(out.data(), out.size() - out_left) != euc) {
                    std::fprintf(stderr, "encoder_ab: %s did not give the corpus back\n",
                                 b.path.c_str());
                    return 1;
                }
                b.seconds.push_back(std::chrono::duration<double>(end - start).count());
            }
        }
        std::printf("%s as %s, %zu bytes, %d calls each\n", corpus_name.c_str(), source.c_str(),
                    text.size(), calls);
        std::printf("%-40s %10s %10s %10s   MB/s\n", "module", "best", "p25", "median");
        for (Build &b : builds) {
            std::sort(b.seconds.begin(), b.seconds.end());
            const double mb = static_cast<double>(text.size()) / 1e6;
            std::printf("%-40s %10.1f %10.1f %10.1f\n", b.path.c_str(), mb / b.seconds.front(),
                        mb / b.seconds[b.seconds.size() / 4], mb / b.seconds[b.seconds.size() / 2]);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "encoder_ab: %s\n", e.what());
        return 1;
    }
    return 0;
}
