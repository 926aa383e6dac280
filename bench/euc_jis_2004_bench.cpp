// Throughput of the module against the system iconv on the same corpora, in
// one run, and the module's allocations. bench/run prints the ratios.
//
// Benchmark names: <what>/<converter>/<corpus>[/room:<output buffer bytes>],
// converter "module" (the shared library, loaded as a host loads it) or
// "system" (iconv_open("UCS-2LE", "EUC-JISX0213")).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "allocation_counter.h"
#include "converters.h"
#include "corpus.h"
#include "listed_decoders.h"
#include "widening.h"

namespace {

using bench::CorpusKind;

constexpr std::size_t kCorpusBytes = 16 << 20;
constexpr unsigned long long kSeed = 0x5EED2004;
constexpr std::size_t kHostRoom = 64 << 10;  // the output buffer of a typical host
constexpr std::size_t kSmallRoom = 4 << 10;  // a small host buffer
constexpr std::size_t kStringBytes = 10;     // the strings of the open-convert-close test
constexpr std::size_t kLineAtATime = 1;      // "room" of one call per line

// A call per line, each with the host's buffer. The system iconv cannot take
// text dense in pair characters in larger pieces: where the second code point
// of a pair meets the end of its internal buffer it writes that code point
// again and again without taking more input.
template <typename Converter>
long long convert_by_line(Converter &converter, std::string_view text, char *buffer,
                          std::string *sink = nullptr) {
    long long written = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const long long n = bench::convert_stream(converter, text.substr(start, end - start),
                                                  buffer, kHostRoom, sink);
        if (n < 0) return n;
        written += n;
        start = end;
    }
    return written;
}

// The policies the bad-bytes corpus is converted under, by name.
struct Policy {
    const char *name;
    int flags;
};
constexpr Policy kPolicies[] = {{"discard", ICV_ILLEGAL_DISCARD},
                                {"replace", ICV_REPLACE_INVALID},
                                {"hex", ICV_ILLEGAL_REPLACE_HEX}};

// The module under test, and optionally an earlier build of it to set beside
// it (VEL_BENCH_BASELINE_MODULE names its file).
struct Fixture {
    bench::ModuleLibrary module{bench::kListedDecoders[0].file};
    std::unique_ptr<bench::ModuleLibrary> baseline =
        std::getenv("VEL_BENCH_BASELINE_MODULE") != nullptr
            ? std::make_unique<bench::ModuleLibrary>(std::getenv("VEL_BENCH_BASELINE_MODULE"))
            : nullptr;
    // The other decoders of the list, by target.
    std::vector<std::pair<std::string, std::unique_ptr<bench::ModuleLibrary>>> targets = [] {
        std::vector<std::pair<std::string, std::unique_ptr<bench::ModuleLibrary>>> loaded;
        for (const bench::ListedDecoder &decoder : std::span(bench::kListedDecoders).subspan(1))
            loaded.emplace_back(decoder.target,
                                std::make_unique<bench::ModuleLibrary>(decoder.file));
        return loaded;
    }();
    std::vector<std::pair<CorpusKind, std::string>> corpora;
    // Room for the whole output of any corpus in one call.
    std::vector<char> whole = std::vector<char>(2 * kCorpusBytes + (64 << 10));
};
Fixture *shared = nullptr;

std::string convert_cell(bench::SystemConverter &system, std::string_view cell) {
    std::string out;
    char room[16];
    system.reset();
    if (bench::convert_stream(system, cell, room, sizeof room, &out) < 0) return {};
    return out;
}

std::string convert_cell(bench::ModuleConverter &module, std::string_view cell) {
    std::string out;
    char room[16];
    if (bench::convert_stream(module, cell, room, sizeof room, &out) < 0) return {};
    return out;
}

// A cell is used only when both converters turn it into the same code units,
// none of them U+FFFD: the cells where the system iconv's mapping differs
// from ours, unassigned cells and characters above U+FFFF drop out.
bool both_agree(std::string_view cell) {
    static bench::SystemConverter system;
    static bench::ModuleConverter module(shared->module);
    const std::string from_system = convert_cell(system, cell);
    const std::string from_module = convert_cell(module, cell);
    if (from_system != from_module || from_system.empty()) return false;
    for (std::size_t i = 0; i + 1 < from_system.size(); i += 2) {
        if (from_system[i] == '\xFD' && from_system[i + 1] == '\xFF') return false;
    }
    return true;
}

// A character above U+FFFF: a surrogate pair from the system iconv's UTF-16LE,
// U+FFFD from the module (UCS-2 cannot hold it).
bool is_nonbmp(std::string_view cell) {
    static bench::SystemConverter system("UTF-16LE");
    static bench::ModuleConverter module(shared->module);
    const std::string from_system = convert_cell(system, cell);
    return from_system.size() == 4 && (from_system[1] & 0xFC) == 0xD8 &&
           convert_cell(module, cell) == "\xFD\xFF";
}

const std::string &corpus(CorpusKind kind) {
    for (const auto &[k, text] : shared->corpora) {
        if (k == kind) return text;
    }
    std::abort();
}

// What a benchmark converts with: the module under some flags, or the system
// iconv to some target.
struct ModuleChoice {
    int flags = 0;
    const bench::ModuleLibrary *library = nullptr;  // null: the module under test
    std::unique_ptr<bench::ModuleConverter> make() const {
        return std::make_unique<bench::ModuleConverter>(library ? *library : shared->module, flags);
    }
};
struct SystemChoice {
    const char *target = "UCS-2LE";
    bool skip_illegal = false;
    std::unique_ptr<bench::SystemConverter> make() const {
        return std::make_unique<bench::SystemConverter>(target, skip_illegal);
    }
};

// One stream per iteration: the whole corpus through a buffer of room bytes
// (the whole output in one call when room is 0).
template <typename Choice>
void convert_corpus(benchmark::State &state, Choice choice, CorpusKind kind, std::size_t room) {
    const std::string &text = corpus(kind);
    auto converter = choice.make();
    char *buffer = shared->whole.data();
    if (room == 0) room = shared->whole.size();
    long long written = 0;
    for (auto _ : state) {
        converter->reset();
        written = room == kLineAtATime ? convert_by_line(*converter, text, buffer)
                                       : bench::convert_stream(*converter, text, buffer, room);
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
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * text.size()));
    state.counters["output_bytes"] = static_cast<double>(written);
}

// Strings of about ten bytes (whole characters), each with its own handle:
// open, convert, close. The cost of a call's entry and exit and of the handle.
std::vector<std::string_view> short_strings(const std::string &text) {
    std::vector<std::string_view> strings;
    std::size_t start = 0;
    std::size_t at = 0;
    auto length_at = [&](std::size_t i) -> std::size_t {
        const auto b = static_cast<unsigned char>(text[i]);
        return b == 0x8F ? 3 : b >= 0x80 ? 2 : 1;
    };
    while (strings.size() < 20000 && at < text.size()) {
        const std::size_t next = at + length_at(at);
        if (next - start > kStringBytes) {
            strings.push_back(std::string_view(text).substr(start, at - start));
            start = at;
        }
        at = next;
    }
    return strings;
}

void strings_module(benchmark::State &state, const bench::ModuleLibrary *library) {
    const auto strings = short_strings(corpus(CorpusKind::prose));
    const bench::ModuleLibrary &m = library != nullptr ? *library : shared->module;
    char buffer[64];
    std::size_t total = 0;
    for (std::string_view s : strings)
        total += s.size();
    for (auto _ : state) {
        for (std::string_view s : strings) {
            icv_context *cd = m.open_attr(0, nullptr);
            const char *in = s.data();
            std::size_t in_left = s.size();
            char *out = buffer;
            std::size_t out_left = sizeof buffer;
            if (m.iconv(cd, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1)) {
                state.SkipWithError("conversion failed");
                return;
            }
            m.close(cd);
            benchmark::DoNotOptimize(buffer);
        }
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * total));
}

void strings_system(benchmark::State &state, const char *target) {
    const auto strings = short_strings(corpus(CorpusKind::prose));
    char buffer[64];
    std::size_t total = 0;
    for (std::string_view s : strings)
        total += s.size();
    for (auto _ : state) {
        for (std::string_view s : strings) {
            iconv_t cd = iconv_open(target, "EUC-JISX0213");
            char *in = const_cast<char *>(s.data());
            std::size_t in_left = s.size();
            char *out = buffer;
            std::size_t out_left = sizeof buffer;
            if (::iconv(cd, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1)) {
                state.SkipWithError("conversion failed");
                return;
            }
            iconv_close(cd);
            benchmark::DoNotOptimize(buffer);
        }
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * total));
}

// The widening limit: the ASCII corpus widened into 16-bit units, nothing
// tested.
template <void (*Widen)(const unsigned char *, std::size_t, unsigned char *)>
void widen(benchmark::State &state) {
    const std::string &text = corpus(CorpusKind::ascii);
    auto *out = reinterpret_cast<unsigned char *>(shared->whole.data());
    for (auto _ : state) {
        Widen(reinterpret_cast<const unsigned char *>(text.data()), text.size(), out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * text.size()));
}

// The ASCII corpus copied: the limit of UTF-8 output of ASCII.
void copy_limit(benchmark::State &state) {
    const std::string &text = corpus(CorpusKind::ascii);
    char *out = shared->whole.data();
    for (auto _ : state) {
        std::memcpy(out, text.data(), text.size());
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * text.size()));
}

// Opening and closing a handle, as a host does once per stream.
template <typename Choice>
void open_close(benchmark::State &state, Choice choice) {
    for (auto _ : state) {
        auto converter = choice.make();
        benchmark::DoNotOptimize(converter.get());
    }
}

// Heap use of one stream: allocations by open, by the conversion of the
// prose corpus and by close, counted in-process.
template <typename Choice>
void memory(benchmark::State &state, Choice choice) {
    const std::string &text = corpus(CorpusKind::prose);
    char *buffer = shared->whole.data();
    bench::AllocationTotals before{}, opened{}, converted{}, closed{};
    std::size_t converter_size = 0;
    for (auto _ : state) {
        before = bench::allocations_so_far();
        auto converter = choice.make();
        converter_size = sizeof *converter;
        opened = bench::allocations_so_far();
        // In one call: the system iconv cannot take this text through a
        // smaller buffer (see convert_by_line).
        if (bench::convert_stream(*converter, text, buffer, shared->whole.size()) < 0) {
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
        static_cast<double>(opened.bytes - before.bytes - converter_size);
    state.counters["convert_allocs"] = static_cast<double>(converted.calls - opened.calls);
    state.counters["close_allocs"] = static_cast<double>(closed.calls - converted.calls);
    state.counters["peak_rss_kib"] = static_cast<double>(bench::peak_rss_kib());
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * text.size()));
}

std::string room_name(std::size_t room) {
    if (room == kLineAtATime) return "lines";
    return room == 0 ? "whole" : "room:" + std::to_string(room);
}

template <typename Choice>
void register_convert(const std::string &converter, const std::string &corpus_label, Choice choice,
                      CorpusKind kind) {
    std::vector<std::size_t> rooms = {0, kSmallRoom};
    if (kind == CorpusKind::pairs) rooms.push_back(kLineAtATime);
    for (const std::size_t room : rooms) {
        const std::string name =
            "convert/" + converter + "/" + corpus_label + "/" + room_name(room);
        benchmark::RegisterBenchmark(name.c_str(), [choice, kind, room](benchmark::State &s) {
            convert_corpus(s, choice, kind, room);
        })->Unit(benchmark::kMillisecond);
    }
}

void register_all() {
    for (const CorpusKind kind : bench::kAllCorpora) {
        const std::string label(bench::corpus_name(kind));
        if (kind == CorpusKind::bad_bytes) {
            // The module under each policy; the system iconv can only skip.
            for (const Policy &p : kPolicies) {
                register_convert("module", label + ":" + p.name, ModuleChoice{p.flags}, kind);
            }
            register_convert("system", label + ":discard", SystemChoice{"UCS-2LE", true}, kind);
        } else if (kind == CorpusKind::nonbmp) {
            // UCS-2 cannot hold these; the system iconv fails on them, so its
            // figure is for the same input converted to UTF-16LE.
            register_convert("module", label, ModuleChoice{}, kind);
            register_convert("system", label, SystemChoice{"UTF-16LE"}, kind);
        } else {
            register_convert("module", label, ModuleChoice{}, kind);
            register_convert("system", label, SystemChoice{}, kind);
        }
    }
    // The targets that keep every character, beside the system's same
    // conversion; and the copy limit that UTF-8 output of ASCII approaches.
    for (const auto &[target, loaded] : shared->targets) {
        const bench::ModuleLibrary *library = loaded.get();
        const std::string prefix = "target:" + target;
        for (const CorpusKind kind :
             {CorpusKind::prose, CorpusKind::ascii, CorpusKind::kanji, CorpusKind::nonbmp,
              CorpusKind::pairs, CorpusKind::halfwidth_kana, CorpusKind::plane2}) {
            const std::string label(bench::corpus_name(kind));
            const ModuleChoice mine{0, library};
            const SystemChoice theirs{target.c_str()};
            // The whole buffer, and for the three main corpora a 4 KiB one;
            // pairs one line per call, the only way the system iconv takes
            // them (see convert_by_line).
            std::vector<std::size_t> rooms = {kind == CorpusKind::pairs ? kLineAtATime : 0};
            if (kind == CorpusKind::prose || kind == CorpusKind::ascii || kind == CorpusKind::kanji)
                rooms.push_back(kSmallRoom);
            for (const std::size_t room : rooms) {
                benchmark::RegisterBenchmark(
                    (prefix + "/module/" + label + "/" + room_name(room)).c_str(),
                    [mine, kind, room](benchmark::State &st) {
                        convert_corpus(st, mine, kind, room);
                    })
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(
                    (prefix + "/system/" + label + "/" + room_name(room)).c_str(),
                    [theirs, kind, room](benchmark::State &st) {
                        convert_corpus(st, theirs, kind, room);
                    })
                    ->Unit(benchmark::kMillisecond);
            }
        }
        benchmark::RegisterBenchmark(
            (prefix + "/module/prose/strings").c_str(),
            [library](benchmark::State &st) { strings_module(st, library); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            (prefix + "/system/prose/strings").c_str(),
            [name = target.c_str()](benchmark::State &st) { strings_system(st, name); })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("copy/memcpy/ascii", copy_limit)->Unit(benchmark::kMillisecond);
    // An earlier build of the UCS-2LE module, when one is given.
    if (shared->baseline != nullptr) {
        for (const CorpusKind kind : bench::kAllCorpora) {
            if (kind == CorpusKind::bad_bytes) continue;
            const std::string label(bench::corpus_name(kind));
            const ModuleChoice old{0, shared->baseline.get()};
            benchmark::RegisterBenchmark(
                ("baseline/module/" + label + "/whole").c_str(),
                [old, kind](benchmark::State &st) { convert_corpus(st, old, kind, 0); })
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("strings/module/prose", [](benchmark::State &st) {
        strings_module(st, nullptr);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("strings/system/prose", [](benchmark::State &st) {
        strings_system(st, "UCS-2LE");
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("widen/sse2/ascii", widen<bench::widen_sse2>)
        ->Unit(benchmark::kMillisecond);
    if (bench::has_avx2()) {
        benchmark::RegisterBenchmark("widen/avx2/ascii", widen<bench::widen_avx2>)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("open_close/module",
                                 [](benchmark::State &s) { open_close(s, ModuleChoice{}); });
    benchmark::RegisterBenchmark("open_close/system",
                                 [](benchmark::State &s) { open_close(s, SystemChoice{}); });
    benchmark::RegisterBenchmark("memory/module",
                                 [](benchmark::State &s) { memory(s, ModuleChoice{}); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("memory/system",
                                 [](benchmark::State &s) { memory(s, SystemChoice{}); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
}

// Both converters must give the same bytes for every corpus they both
// convert, or the comparison would not be fair.
bool outputs_agree() {
    for (const auto &[kind, text] : shared->corpora) {
        // UCS-2 cannot hold the characters of the first.
        if (kind == CorpusKind::nonbmp) continue;
        const bool skip = kind == CorpusKind::bad_bytes;
        bench::ModuleConverter module(shared->module, skip ? ICV_ILLEGAL_DISCARD : 0);
        bench::SystemConverter system("UCS-2LE", skip);
        std::string from_module, from_system;
        const std::size_t room = shared->whole.size();
        char *buffer = shared->whole.data();
        const bool by_line = kind == CorpusKind::pairs;
        const long long a = by_line
                                ? convert_by_line(module, text, buffer, &from_module)
                                : bench::convert_stream(module, text, buffer, room, &from_module);
        const long long b = by_line
                                ? convert_by_line(system, text, buffer, &from_system)
                                : bench::convert_stream(system, text, buffer, room, &from_system);
        if (a < 0 || b < 0 || from_module != from_system) {
            std::fprintf(stderr, "the converters disagree on the %s corpus\n",
                         std::string(bench::corpus_name(kind)).c_str());
            return false;
        }
    }
    // The other targets on the corpora whose cells both converters agree on,
    // pairs one line per call as they are timed.
    for (const auto &[target, library] : shared->targets) {
        for (const CorpusKind kind :
             {CorpusKind::prose, CorpusKind::ascii, CorpusKind::kanji, CorpusKind::nonbmp,
              CorpusKind::pairs, CorpusKind::halfwidth_kana, CorpusKind::plane2}) {
            bench::ModuleConverter module(*library);
            bench::SystemConverter system(target.c_str());
            std::string from_module, from_system;
            const std::size_t room = shared->whole.size();
            char *buffer = shared->whole.data();
            const std::string &text = corpus(kind);
            const bool by_line = kind == CorpusKind::pairs;
            const long long a =
                by_line ? convert_by_line(module, text, buffer, &from_module)
                        : bench::convert_stream(module, text, buffer, room, &from_module);
            const long long b =
                by_line ? convert_by_line(system, text, buffer, &from_system)
                        : bench::convert_stream(system, text, buffer, room, &from_system);
            if (a < 0 || b < 0 || from_module != from_system) {
                std::fprintf(stderr, "the converters to %s disagree on the %s corpus\n",
                             target.c_str(), std::string(bench::corpus_name(kind)).c_str());
                return false;
            }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        static Fixture f;
        shared = &f;
        const bench::CharacterPools pools = bench::make_pools(both_agree, is_nonbmp);
        for (const CorpusKind kind : bench::kAllCorpora) {
            f.corpora.emplace_back(kind, bench::make_corpus(pools, kind, kCorpusBytes, kSeed));
        }
        if (!outputs_agree()) return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
