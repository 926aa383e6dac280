// Throughput of the encoder modules (UTF-8, UTF-16LE, UCS-2LE, UTF-32LE to
// EUC-JIS-2004) against the system iconv's encoder, in one run, on Unicode
// twins of the decoder's corpora: each EUC-JIS-2004 corpus as the system
// iconv decodes it. bench/run-encoders prints the ratios.
//
// Benchmark names: encode/<converter>/<source form>/<corpus>/<room>, converter
// "module" (the shared library, loaded as a host loads it) or "system"
// (iconv_open("EUC-JISX0213", form)), room "whole" (the whole output in one
// call) or "4k" (a 4 KiB output buffer, flushed whenever it fills).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converters.h"
#include "corpus.h"
#include "listed_encoders.h"

namespace {

using bench::CorpusKind;

constexpr std::size_t kCorpusBytes = 4 << 20;
constexpr unsigned long long kSeed = 0x5EED2004;
constexpr std::size_t kSmallRoom = 4 << 10;

// The system iconv from `from` to `to`.
class SystemIconv {
  public:
    SystemIconv(const char *to, const char *from) : handle_(iconv_open(to, from)) {
        if (handle_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("the system iconv cannot convert ") + from +
                                     " to " + to);
    }
    ~SystemIconv() { iconv_close(handle_); }
    SystemIconv(const SystemIconv &) = delete;
    SystemIconv &operator=(const SystemIconv &) = delete;

    std::size_t convert(const char **in, std::size_t *in_left, char **out, std::size_t *out_left) {
        return ::iconv(handle_, const_cast<char **>(in), in_left, out, out_left);
    }
    std::size_t flush(char **out, std::size_t *out_left) {
        return ::iconv(handle_, nullptr, nullptr, out, out_left);
    }
    void reset() { ::iconv(handle_, nullptr, nullptr, nullptr, nullptr); }

  private:
    iconv_t handle_;
};

// An encoder module, through its entry points.
class ModuleEncoder {
  public:
    explicit ModuleEncoder(const bench::ModuleLibrary &module)
        : module_(module), handle_(module.open_attr(0, nullptr)) {}
    ~ModuleEncoder() { module_.close(handle_); }
    ModuleEncoder(const ModuleEncoder &) = delete;
    ModuleEncoder &operator=(const ModuleEncoder &) = delete;

    std::size_t convert(const char **in, std::size_t *in_left, char **out, std::size_t *out_left) {
        return module_.iconv(handle_, in, in_left, out, out_left);
    }
    std::size_t flush(char **out, std::size_t *out_left) {
        return module_.iconv(handle_, nullptr, nullptr, out, out_left);
    }
    void reset() { module_.iconv(handle_, nullptr, nullptr, nullptr, nullptr); }

  private:
    const bench::ModuleLibrary &module_;
    icv_context *handle_;
};

// The text through a buffer of `room` bytes, flushed on E2BIG as a host does,
// then the flush call. The output bytes, or -1 on any other failure.
template <typename Converter>
long long encode_stream(Converter &converter, std::string_view text, char *buffer, std::size_t room,
                        std::string *sink = nullptr) {
    const char *in = text.data();
    std::size_t in_left = text.size();
    long long written = 0;
    for (bool flushed = false; !flushed;) {
        char *out = buffer;
        std::size_t out_left = room;
        const std::size_t before = in_left;
        const bool flushing = in_left == 0;
        const std::size_t result = flushing ? converter.flush(&out, &out_left)
                                            : converter.convert(&in, &in_left, &out, &out_left);
        const std::size_t produced = room - out_left;
        written += static_cast<long long>(produced);
        if (sink != nullptr) sink->append(buffer, produced);
        if (result == static_cast<std::size_t>(-1)) {
            if (errno != E2BIG || (produced == 0 && in_left == before)) return -1;
        } else {
            flushed = flushing;
        }
    }
    return written;
}

// An encoder of the list, and the system iconv's source form that it is
// compared with: UCS-2LE for UTF-16LE too, whose twins stay in the BMP.
struct SourceForm {
    const char *name;
    const char *module_path;
    const char *system_name;
};
std::vector<SourceForm> listed_forms() {
    std::vector<SourceForm> forms;
    for (const bench::ListedEncoder &encoder : bench::kListedEncoders) {
        const std::string_view name = encoder.source;
        forms.push_back(
            {encoder.source, encoder.file, name == "UTF-16LE" ? "UCS-2LE" : encoder.source});
    }
    return forms;
}
const std::vector<SourceForm> kForms = listed_forms();
constexpr CorpusKind kCorpora[] = {CorpusKind::prose, CorpusKind::kanji, CorpusKind::ascii};

struct Twin {
    CorpusKind kind;
    std::string utf8;
    std::string utf16;  // UTF-16LE and UCS-2LE alike: the corpora stay in the BMP
    std::string utf32;
};

struct Fixture {
    std::vector<Twin> twins;
    std::vector<char> whole = std::vector<char>(2 * kCorpusBytes + (64 << 10));
};
Fixture *shared = nullptr;

std::string system_convert(const char *to, const char *from, std::string_view text) {
    SystemIconv converter(to, from);
    std::string out;
    std::vector<char> buffer(64 << 10);
    if (encode_stream(converter, text, buffer.data(), buffer.size(), &out) < 0)
        throw std::runtime_error(std::string("the system iconv fails from ") + from + " to " + to);
    return out;
}

// A cell is used when the system iconv decodes it to BMP code points (one,
// or the two of a pair) and encodes them back to the same cell, so that both
// encoders do the same work and write the same bytes.
bool round_trips(std::string_view cell) {
    static SystemIconv decoder("UCS-2LE", "EUC-JISX0213");
    static SystemIconv encoder("EUC-JISX0213", "UCS-2LE");
    static std::vector<char> buffer(64);
    std::string units;
    std::string back;
    decoder.reset();
    encoder.reset();
    if (encode_stream(decoder, cell, buffer.data(), buffer.size(), &units) < 0) return false;
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        const unsigned unit = static_cast<unsigned char>(units[i]) |
                              static_cast<unsigned>(static_cast<unsigned char>(units[i + 1])) << 8;
        if (unit == 0xFFFD || (unit >= 0xD800 && unit <= 0xDFFF)) return false;
    }
    if (units.empty() || encode_stream(encoder, units, buffer.data(), buffer.size(), &back) < 0)
        return false;
    return back == cell;
}

bool never(std::string_view) {
    return false;
}

const Twin &twin_of(CorpusKind kind) {
    for (const Twin &t : shared->twins) {
        if (t.kind == kind) return t;
    }
    std::abort();
}

const std::string &text_of(const SourceForm &form, CorpusKind kind) {
    const Twin &t = twin_of(kind);
    const std::string_view name = form.name;
    return name == "UTF-8" ? t.utf8 : name == "UTF-32LE" ? t.utf32 : t.utf16;
}

template <typename Converter>
void encode(benchmark::State &state, Converter &converter, const std::string &text,
            std::size_t room) {
    char *buffer = shared->whole.data();
    if (room == 0) room = shared->whole.size();
    long long written = 0;
    for (auto _ : state) {
        converter.reset();
        written = encode_stream(converter, text, buffer, room);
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

// Before timing anything: both encoders write the same bytes, and the
// module gives back the EUC-JIS-2004 corpus the twin came from.
void check_outputs(const bench::ModuleLibrary &module, const SourceForm &form, CorpusKind kind,
                   const std::string &euc) {
    ModuleEncoder ours(module);
    SystemIconv theirs("EUC-JISX0213", form.system_name);
    std::string from_module;
    std::string from_system;
    const std::string &text = text_of(form, kind);
    if (encode_stream(ours, text, shared->whole.data(), kSmallRoom, &from_module) < 0 ||
        encode_stream(theirs, text, shared->whole.data(), kSmallRoom, &from_system) < 0 ||
        from_module != from_system || from_module != euc) {
        throw std::runtime_error(std::string("outputs differ: ") + form.name + " " +
                                 std::string(bench::corpus_name(kind)));
    }
}

}  // namespace

int main(int argc, char **argv) {
    static Fixture f;
    shared = &f;
    static std::vector<std::unique_ptr<bench::ModuleLibrary>> modules;
    try {
        const bench::CharacterPools pools = bench::make_pools(round_trips, never);
        for (const CorpusKind kind : kCorpora) {
            const std::string euc = bench::make_corpus(pools, kind, kCorpusBytes, kSeed);
            f.twins.push_back({kind, system_convert("UTF-8", "EUC-JISX0213", euc),
                               system_convert("UCS-2LE", "EUC-JISX0213", euc),
                               system_convert("UTF-32LE", "EUC-JISX0213", euc)});
            for (const SourceForm &form : kForms) {
                if (modules.size() < std::size(kForms)) {
                    modules.push_back(std::make_unique<bench::ModuleLibrary>(form.module_path));
                }
            }
            for (std::size_t i = 0; i < std::size(kForms); ++i)
                check_outputs(*modules[i], kForms[i], kind, euc);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    for (const CorpusKind kind : kCorpora) {
        const std::string corpus(bench::corpus_name(kind));
        for (std::size_t i = 0; i < std::size(kForms); ++i) {
            const SourceForm &form = kForms[i];
            const bench::ModuleLibrary *module = modules[i].get();
            for (const auto &[room_name, room] :
                 {std::pair<const char *, std::size_t>{"whole", 0}, {"4k", kSmallRoom}}) {
                const std::string suffix = std::string(form.name) + "/" + corpus + "/" + room_name;
                const std::size_t r = room;
                benchmark::RegisterBenchmark(("encode/module/" + suffix).c_str(),
                                             [module, &form, kind, r](benchmark::State &state) {
                                                 ModuleEncoder converter(*module);
                                                 encode(state, converter, text_of(form, kind), r);
                                             })
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("encode/system/" + suffix).c_str(),
                                             [&form, kind, r](benchmark::State &state) {
                                                 SystemIconv converter("EUC-JISX0213",
                                                                       form.system_name);
                                                 encode(state, converter, text_of(form, kind), r);
                                             })
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
