// Throughput of vel-iconv's streaming converter under each policy, beside the
// module driven by a plain host loop with the same buffers, so the cost of
// the streaming converter itself (cut points, counts, line tracking) shows.
//
// Benchmark names: stream/<policy>/<corpus> and direct/<corpus>. Corpora,
// generated from a fixed seed: "japanese" (prose, mostly kana and kanji),
// "one_line" (the same without a single newline), "dirty" (the prose with an
// illegal byte every 97 bytes), "wide" (the prose with a character above
// U+FFFF at the start of every line, which the default policy reports) and
// "ff" (nothing but illegal FF bytes).
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corpus.h"
#include "stream_converter.hpp"
#include "vel_host.hpp"

namespace {

using vel::tool::Policies;

constexpr std::size_t kCorpusBytes = 8 << 20;
constexpr unsigned long long kSeed = 0x5EED2004;

std::vector<std::pair<std::string, std::string>> corpora;
std::shared_ptr<const vel::host::Module> module;

const std::string &corpus(const std::string &name) {
    for (const auto &[n, text] : corpora) {
        if (n == name) return text;
    }
    std::abort();
}

void stream(benchmark::State &state, const std::string &name, Policies policies) {
    const std::string &text = corpus(name);
    auto conversion = vel::host::Conversion::open(module, vel::tool::behaviour_flags(policies));
    if (!conversion) {
        state.SkipWithError(conversion.error().message.c_str());
        return;
    }
    long long written = 0;
    for (auto _ : state) {
        size_t position = 0;
        const vel::tool::Reader reader = [&](std::span<char> buffer) {
            const size_t n = std::min(buffer.size(), text.size() - position);
            std::copy_n(text.data() + position, n, buffer.data());
            position += n;
            return vel::tool::ReadResult{n, 0};
        };
        const vel::tool::Writer writer = [&](std::span<const char> data) {
            written += static_cast<long long>(data.size());
            benchmark::DoNotOptimize(data.data());
            return 0;
        };
        vel::tool::StreamConverter converter(*conversion, policies);
        converter.set_count_handled(false);  // as the tool without --stats
        benchmark::DoNotOptimize(converter.convert(reader, writer));
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * text.size()));
    state.counters["out_bytes_per_in_byte"] =
        static_cast<double>(written) / static_cast<double>(state.iterations() * text.size());
}

// The module as a plain host drives it: 64 KiB reads, a 128 KiB output
// buffer flushed on E2BIG, a cut character carried over on EINVAL.
void direct(benchmark::State &state, const std::string &name) {
    const std::string &text = corpus(name);
    auto conversion = vel::host::Conversion::open(module, 0);
    std::vector<char> input(64 << 10), output(128 << 10);
    for (auto _ : state) {
        size_t position = 0, held = 0;
        while (true) {
            const size_t n = std::min(input.size() - held, text.size() - position);
            std::copy_n(text.data() + position, n, input.data() + held);
            position += n;
            held += n;
            if (held == 0) break;
            const char *in = input.data();
            size_t in_left = held;
            while (true) {
                char *out = output.data();
                size_t out_left = output.size();
                const size_t result = conversion->iconv(&in, &in_left, &out, &out_left);
                benchmark::DoNotOptimize(output.data());
                if (result != static_cast<size_t>(-1) || errno != E2BIG) break;
            }
            if (n == 0) break;
            std::copy(in, in + in_left, input.data());
            held = in_left;
        }
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * text.size()));
}

// The handle that tells the corpus builder what the module makes of a cell.
vel::host::Conversion *plain = nullptr;

std::optional<std::string> converted(std::string_view cell) {
    char out[256];
    const char *in = cell.data();
    size_t in_left = cell.size();
    char *o = out;
    size_t out_left = sizeof out;
    if (plain->iconv(&in, &in_left, &o, &out_left) == static_cast<size_t>(-1)) return std::nullopt;
    return std::string(out, sizeof out - out_left);
}

// Cells that come out without U+FFFD, for the corpora of plain text.
bool without_replacement(std::string_view cell) {
    const auto output = converted(cell);
    if (!output) return false;
    for (size_t i = 0; i + 1 < output->size(); i += 2) {
        if ((*output)[i] == '\xFD' && (*output)[i + 1] == '\xFF') return false;
    }
    return true;
}

// Cells written as U+FFFD alone (characters above U+FFFF among them).
bool replaced(std::string_view cell) {
    return converted(cell) == std::string("\xFD\xFF");
}

Policies policy(const std::string &name) {
    Policies p;
    if (name == "discard") p.illegal = Policies::Illegal::discard;
    if (name == "replace") p.illegal = Policies::Illegal::replace;
    if (name == "hex") p.illegal = Policies::Illegal::hex;
    if (name == "restore") p.restore_illegal_hex = p.restore_non_identical_hex = true;
    if (name == "drop_all") {
        p.illegal = Policies::Illegal::discard;
        p.incomplete = Policies::Incomplete::discard;
        p.non_identical = Policies::NonIdentical::discard;
    }
    return p;
}

}  // namespace

int main(int argc, char **argv) {
    auto loaded = vel::host::Module::load(VEL_MODULE_PATH);
    if (!loaded) {
        std::cerr << loaded.error().message << "\n";
        return 1;
    }
    module = *loaded;

    auto plain_conversion = vel::host::Conversion::open(module, 0);
    plain = &*plain_conversion;
    const bench::CharacterPools pools = bench::make_pools(without_replacement, replaced);
    const std::string japanese =
        bench::make_corpus(pools, bench::CorpusKind::prose, kCorpusBytes, kSeed);
    std::string one_line = japanese;
    std::erase(one_line, '\n');
    std::string dirty = japanese;
    for (size_t i = 96; i < dirty.size(); i += 97)
        dirty[i] = '\xFF';
    std::string wide;
    for (const char c : japanese) {
        wide += c;
        if (c == '\n') wide += "\xCF\xD4";
    }
    corpora = {{"japanese", japanese},
               {"wide", wide},
               {"one_line", one_line},
               {"dirty", dirty},
               {"ff", std::string(kCorpusBytes, '\xFF')}};

    for (const char *name : {"japanese", "one_line", "wide"}) {
        benchmark::RegisterBenchmark((std::string("direct/") + name).c_str(),
                                     [name](benchmark::State &s) { direct(s, name); });
        for (const char *p : {"default", "discard", "replace", "hex", "restore", "drop_all"}) {
            benchmark::RegisterBenchmark(
                (std::string("stream/") + p + "/" + name).c_str(),
                [name, p](benchmark::State &s) { stream(s, name, policy(p)); });
        }
    }
    for (const char *name : {"dirty", "ff"}) {
        for (const char *p : {"discard", "replace", "hex", "drop_all"}) {
            benchmark::RegisterBenchmark(
                (std::string("stream/") + p + "/" + name).c_str(),
                [name, p](benchmark::State &s) { stream(s, name, policy(p)); });
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
