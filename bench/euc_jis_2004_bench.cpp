// Throughput of the module against the system iconv on the same corpora, in
// one run, and the module's allocations. bench/run prints the ratios.
//
// Benchmark names: <what>/<converter>/<corpus>[/room:<output buffer bytes>],
// converter "module" (the shared library, loaded as a host loads it) or
// "system" (iconv_open("UCS-2LE", "EUC-JISX0213")).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "allocation_counter.h"
#include "converters.h"
#include "corpus.h"

namespace {

using bench::corpus_kind;

constexpr std::size_t kCorpusBytes = 4 << 20;
constexpr unsigned long long kSeed = 0x5EED2004;
constexpr std::size_t kHostRoom = 64 << 10;  // the output buffer of a typical host

struct fixture {
    bench::module_library module{VEL_MODULE_PATH};
    std::vector<std::pair<corpus_kind, std::string>> corpora;
    std::vector<char> buffer = std::vector<char>(kHostRoom);
};
fixture *shared = nullptr;

// A cell is used only when both converters turn it into the same code units,
// none of them U+FFFD: the cells where the system iconv's mapping differs
// from ours, unassigned cells and characters above U+FFFF drop out.
bool both_agree(std::string_view cell) {
    static bench::system_converter system;
    static bench::module_converter module(shared->module);
    std::string from_system, from_module;
    char room[16];
    system.reset();
    if (bench::convert_stream(system, cell, room, sizeof room, &from_system) < 0) return false;
    if (bench::convert_stream(module, cell, room, sizeof room, &from_module) < 0) return false;
    if (from_system != from_module || from_system.empty()) return false;
    for (std::size_t i = 0; i + 1 < from_system.size(); i += 2) {
        if (from_system[i] == '\xFD' && from_system[i + 1] == '\xFF') return false;
    }
    return true;
}

const std::string &corpus(corpus_kind kind) {
    for (const auto &[k, text] : shared->corpora) {
        if (k == kind) return text;
    }
    std::abort();
}

template <typename Converter>
std::unique_ptr<Converter> make_converter();
template <>
std::unique_ptr<bench::module_converter> make_converter() {
    return std::make_unique<bench::module_converter>(shared->module);
}
template <>
std::unique_ptr<bench::system_converter> make_converter() {
    return std::make_unique<bench::system_converter>();
}

// One stream per iteration: the whole corpus through a buffer of room bytes.
template <typename Converter>
void convert_corpus(benchmark::State &state, corpus_kind kind, std::size_t room) {
    const std::string &text = corpus(kind);
    auto converter = make_converter<Converter>();
    std::vector<char> buffer(room);
    long long written = 0;
    for (auto _ : state) {
        converter->reset();
        written = bench::convert_stream(*converter, text, buffer.data(), room);
        if (written == bench::kConversionStalled) {
            // The system iconv does this when it holds back the second code
            // point of a pair character and the buffer is small.
            state.SkipWithError("no progress: E2BIG on every call, input not consumed");
            break;
        }
        if (written < 0) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * text.size()));
    state.counters["output_bytes"] = static_cast<double>(written);
}

// One call per line, as a host converting a line-oriented stream: the cost
// of a call's entry and exit weighs more.
template <typename Converter>
void convert_lines(benchmark::State &state, corpus_kind kind) {
    const std::string &text = corpus(kind);
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(std::string_view(text).substr(start, end - start));
        start = end;
    }
    auto converter = make_converter<Converter>();
    char *buffer = shared->buffer.data();
    for (auto _ : state) {
        for (std::string_view line : lines) {
            const char *in = line.data();
            std::size_t in_left = line.size();
            char *out = buffer;
            std::size_t out_left = kHostRoom;
            if (converter->convert(&in, &in_left, &out, &out_left) ==
                static_cast<std::size_t>(-1)) {
                state.SkipWithError("conversion failed");
                return;
            }
            benchmark::DoNotOptimize(buffer);
        }
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * text.size()));
    state.counters["calls"] = static_cast<double>(lines.size());
}

// Opening and closing a handle, as a host does once per stream.
template <typename Converter>
void open_close(benchmark::State &state) {
    for (auto _ : state) {
        auto converter = make_converter<Converter>();
        benchmark::DoNotOptimize(converter.get());
    }
}

// Heap use of one stream: allocations by open, by the conversion of the
// Japanese corpus (64 KiB output buffer) and by close, counted in-process.
template <typename Converter>
void memory(benchmark::State &state) {
    const std::string &text = corpus(corpus_kind::japanese);
    char *buffer = shared->buffer.data();
    bench::allocation_totals before{}, opened{}, converted{}, closed{};
    for (auto _ : state) {
        before = bench::allocations_so_far();
        auto converter = make_converter<Converter>();
        opened = bench::allocations_so_far();
        if (bench::convert_stream(*converter, text, buffer, kHostRoom) < 0) {
            state.SkipWithError("conversion failed");
            return;
        }
        converted = bench::allocations_so_far();
        converter.reset();
        closed = bench::allocations_so_far();
    }
    // The unique_ptr holding the converter is one allocation of the benchmark
    // itself, not of the converter.
    state.counters["open_allocs"] = static_cast<double>(opened.calls - before.calls - 1);
    state.counters["open_alloc_bytes"] =
        static_cast<double>(opened.bytes - before.bytes - sizeof(Converter));
    state.counters["convert_allocs"] = static_cast<double>(converted.calls - opened.calls);
    state.counters["close_allocs"] = static_cast<double>(closed.calls - converted.calls);
    state.counters["peak_rss_kib"] = static_cast<double>(bench::peak_rss_kib());
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * text.size()));
}

template <typename Converter>
void register_all(const char *name) {
    const std::string converter(name);
    // The host's buffer, and a small one that shows the cost of stopping on
    // E2BIG and starting again.
    for (const std::size_t room : {kHostRoom, std::size_t{256}}) {
        for (const auto &[kind, text] : shared->corpora) {
            const std::string name = "convert/" + converter + "/" +
                                     std::string(bench::corpus_name(kind)) +
                                     "/room:" + std::to_string(room);
            const corpus_kind k = kind;
            benchmark::RegisterBenchmark(name.c_str(), [k, room](benchmark::State &s) {
                convert_corpus<Converter>(s, k, room);
            })->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark(
        ("lines/" + converter + "/japanese").c_str(),
        [](benchmark::State &s) { convert_lines<Converter>(s, corpus_kind::japanese); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("open_close/" + converter).c_str(), open_close<Converter>);
    benchmark::RegisterBenchmark(("memory/" + converter).c_str(), memory<Converter>)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
}

// Both converters must give the same bytes for every corpus, or the
// comparison would not be fair.
bool outputs_agree() {
    bench::module_converter module(shared->module);
    bench::system_converter system;
    for (const auto &[kind, text] : shared->corpora) {
        std::string from_module, from_system;
        const long long a =
            bench::convert_stream(module, text, shared->buffer.data(), kHostRoom, &from_module);
        const long long b =
            bench::convert_stream(system, text, shared->buffer.data(), kHostRoom, &from_system);
        if (a < 0 || b < 0 || from_module != from_system) {
            std::fprintf(stderr, "the converters disagree on the %s corpus\n",
                         std::string(bench::corpus_name(kind)).c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        static fixture f;
        shared = &f;
        const bench::character_pools pools = bench::make_pools(both_agree);
        for (corpus_kind kind :
             {corpus_kind::japanese, corpus_kind::ascii_heavy, corpus_kind::plane2_heavy}) {
            f.corpora.emplace_back(kind, bench::make_corpus(pools, kind, kCorpusBytes, kSeed));
        }
        if (!outputs_agree()) return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    register_all<bench::module_converter>("module");
    register_all<bench::system_converter>("system");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
