/*
 * Times several builds of a module in turn and prints their throughput as a table.
 * parse_side_by_side turns the command line into BuildArguments; time_side_by_side loads each one,
 * cuts its text into pieces and runs one conversion under the forced path before any clock starts.
 * The timed passes then go through convert_piece, and each pass adds one entry to its build's
 * seconds, from which the table is worked out at the end. Pieces are views, so the texts must
 * outlive the run.
 */
#include "side_by_side.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "converters.h"

namespace bench {
namespace {

// Sets an environment variable for the life of the object when value is not
// empty, and leaves it as it was found.
class ScopedVariable {
  public:
    // Keeps the name as a pointer without copying it, so that string must outlive the object.
    ScopedVariable(const char *name, const std::string &value) : name_(name) {
        if (value.empty()) return;
        const char *const inherited = std::getenv(name);
        // Copied at once, since the memory getenv points to may change with the setenv below.
        if (inherited != nullptr) inherited_ = inherited;
        setenv(name, value.c_str(), 1);
        changed_ = true;
    }
    ~ScopedVariable() {
        if (!changed_) return;
        // An empty string held here means the variable existed with no content and is put back
        // that way; only one that did not exist is unset.
        if (inherited_) {
            setenv(name_, inherited_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, perhaps over a later change.
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

  private:
    const char *name_;
    std::optional<std::string> inherited_;
    bool changed_ = false;
};

struct LoadedBuild {
    std::string label;
    // Declared before the converter because members are destroyed in reverse order: the converter
    // goes first, while the library it was made from still exists. Being on the heap, the library
    // keeps its address when the record moves into the vector.
    std::unique_ptr<ModuleLibrary> library;
    std::unique_ptr<ModuleConverter> converter;
    std::vector<double> seconds;
    std::string_view text;
    std::vector<std::string_view> pieces;
    std::size_t room;  // the output buffer of each call, 0 for the whole output
};

// The text as the calls of a shape take it: whole; line by line, each line
// with its line break; or in strings of whole characters of at most ten
// bytes (a byte from 80 up starts two bytes, 8F three, as in the corpora).
std::vector<std::string_view> pieces_of(std::string_view text, CallShape shape) {
    // Empty text still gives one empty piece here, while the other shapes give none.
    if (shape == CallShape::whole) return {text};
    std::vector<std::string_view> pieces;
    constexpr std::size_t kStringBytes = 10;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (shape == CallShape::lines) {
            const std::size_t end = text.find('\n', at);
            // A last line without a break runs to the end of the text, which leaves start there
            // too, so nothing is added after the loop.
            at = end == std::string_view::npos ? text.size() : end + 1;
            pieces.push_back(text.substr(start, at - start));
            start = at;
            continue;
        }
        const auto b = static_cast<unsigned char>(text[at]);
        // The minimum keeps a character that the end of the text cuts short within bounds.
        const std::size_t next = std::min(text.size(), at + (b == 0x8F ? 3 : b >= 0x80 ? 2 : 1));
        // After nine ASCII bytes a two-byte character would make 11, so the nine become a piece
        // and the character opens the next one.
        if (next - start > kStringBytes) {
            pieces.push_back(text.substr(start, at - start));
            start = at;
        }
        at = next;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

// One piece through `convert` (a call of iconv's form): into the output at
// o when room is 0, else through calls of `room` bytes each at the start of
// `buffer`, for as long as each stops only for want of room and takes input.
// Whether the whole piece was converted.
template <class Convert>
bool convert_piece(Convert convert, std::string_view piece, std::size_t room, char *buffer,
                   char *&o, std::size_t &out_left) {
    const char *in = piece.data();
    std::size_t in_left = piece.size();
    if (room == 0) {
        // o and out_left are the caller's own and advance with each piece, so the output of
        // successive pieces lies end to end.
        const std::size_t result = convert(&in, &in_left, &o, &out_left);
        return result != static_cast<std::size_t>(-1) && in_left == 0;
    }
    for (;;) {
        // The input position carries over from call to call while the output starts again at
        // buffer; o and out_left stay as they were.
        char *call_out = buffer;
        std::size_t call_left = room;
        const std::size_t before = in_left;
        const std::size_t result = convert(&in, &in_left, &call_out, &call_left);
        if (result != static_cast<std::size_t>(-1)) return in_left == 0;
        // A call that stops for want of room without taking input would stop the same way again,
        // so repeating it would never end.
        if (errno != E2BIG || in_left == before) return false;
    }
}

}  // namespace

std::string BuildArgument::label() const {
    std::string label = forced_path.empty() ? file : file + "@" + forced_path;
    if (room != 0) label += "#" + std::to_string(room);
    return label;
}

std::optional<SideBySideOptions> parse_side_by_side(int argc, char **argv,
                                                    std::size_t default_bytes,
                                                    std::initializer_list<ToolOption> own) {
    SideBySideOptions options{"prose", default_bytes, 20, {}};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if ((arg == "--corpus" || arg == "--bytes" || arg == "--calls") && has_value) {
            const char *value = argv[++i];
            if (arg == "--corpus") options.corpus = value;
            // Text that is no number reads as 0, here and for the calls, and the check after the
            // loop refuses it.
            if (arg == "--bytes") options.bytes = std::strtoull(value, nullptr, 10);
            if (arg == "--calls") options.calls = std::atoi(value);
            continue;
        }
        const auto option = std::find_if(own.begin(), own.end(),
                                         [&](const ToolOption &o) { return o.name == arg; });
        // An option that lacks its value fails this test and, if it begins with "--", is refused
        // below rather than taken for a build.
        if (option != own.end() && (!option->takes_value || has_value)) {
            option->set(option->takes_value ? argv[++i] : nullptr);
        } else if (arg.starts_with("--")) {
            return std::nullopt;
        } else {
            // The last '#' and then the last '@' split, so that a file name
            // may hold either.
            std::string_view file = arg;
            BuildArgument build;
            const std::size_t hash = file.rfind('#');
            if (hash != std::string_view::npos) {
                const std::string room(file.substr(hash + 1));
                char *end = nullptr;
                build.room = std::strtoull(room.c_str(), &end, 10);
                // For "m.so@p#64" the room is 64, and "m.so@p" is left to split into file and
                // path. A written 0 is refused, since room 0 already stands for no room given.
                if (room.empty() || *end != '\0' || build.room == 0) return std::nullopt;
                file = file.substr(0, hash);
            }
            const std::size_t at = file.rfind('@');
            if (at != std::string_view::npos) build.forced_path = std::string(file.substr(at + 1));
            // Without an '@', at is npos and substr takes all that is left.
            build.file = std::string(file.substr(0, at));
            options.builds.push_back(std::move(build));
        }
    }
    // An empty list of builds passes, so a caller that needs one must check for it.
    if (options.calls <= 0 || options.bytes == 0) return std::nullopt;
    return options;
}

const CorpusKind *find_corpus(const char *tool, std::string_view name) {
    for (const CorpusKind &kind : kAllCorpora) {
        if (corpus_name(kind) == name) return &kind;
    }
    // The name is a view that need not end in a null byte, so its length is passed along.
    std::fprintf(stderr, "%s: no corpus named %.*s\n", tool, static_cast<int>(name.size()),
                 name.data());
    return nullptr;
}

// calls must be above zero: the table reads the first entry of each build's seconds, which an
// empty vector does not have.
int time_side_by_side(const SideBySideRun &run, const std::vector<BuildArgument> &builds, int calls,
                      std::string_view heading, std::string_view text) {
    std::vector<LoadedBuild> loaded;
    std::size_t longest = text.size();
    for (const BuildArgument &build : builds) {
        LoadedBuild b{
            build.label(), nullptr, nullptr, {}, text, {}, build.room != 0 ? build.room : run.room};
        std::string_view first_input = run.first_input;
        if (run.own_input) {
            const SideBySideRun::OwnInput own = run.own_input(build);
            b.text = own.text;
            first_input = own.first_input;
        }
        // One output buffer serves all builds, so the longest text decides its size.
        longest = std::max(longest, b.text.size());
        b.pieces = pieces_of(b.text, run.shape);
        b.library = std::make_unique<ModuleLibrary>(build.file.c_str());
        b.converter = std::make_unique<ModuleConverter>(*b.library, run.flags);
        // A module fixes its path on its first conversion.
        const ScopedVariable forced(run.path_variable, build.forced_path);
        char first[8];
        const char *in = first_input.data();
        std::size_t in_left = first_input.size();
        char *o = first;
        std::size_t out_left = sizeof first;
        // Run for its effect on the module; neither the result nor the bytes in first are looked
        // at. The variable is restored at the end of this round, before the next build is loaded.
        b.converter->convert(&in, &in_left, &o, &out_left);
        loaded.push_back(std::move(b));
    }
    // Room for the whole output, touched once before anything is timed.
    std::vector<char> out(run.output_per_input * longest + 64, 1);
    for (int call = 0; call < calls; ++call) {
        for (LoadedBuild &b : loaded) {
            char *o = out.data();
            std::size_t out_left = out.size();
            // The reset stays outside the timed span, as does the check of the output.
            b.converter->reset();
            bool failed = false;
            const auto start = std::chrono::steady_clock::now();
            for (const std::string_view piece : b.pieces) {
                if (run.shape == CallShape::strings) {
                    // Opening and closing the handle fall inside the timed span, because this
                    // shape is meant to show their cost.
                    icv_context *cd = b.library->open_attr(run.flags, nullptr);
                    const auto convert = [&](const char **in, std::size_t *in_left, char **to,
                                             std::size_t *to_left) {
                        return b.library->iconv(cd, in, in_left, to, to_left);
                    };
                    // A failed piece does not end the pass, so the handle is still closed; the
                    // failure is acted on once the clock has stopped.
                    failed |= !convert_piece(convert, piece, b.room, out.data(), o, out_left);
                    b.library->close(cd);
                } else {
                    const auto convert = [&](const char **in, std::size_t *in_left, char **to,
                                             std::size_t *to_left) {
                        return b.converter->convert(in, in_left, to, to_left);
                    };
                    failed |= !convert_piece(convert, piece, b.room, out.data(), o, out_left);
                }
            }
            const auto end = std::chrono::steady_clock::now();
            const bool output_checked = b.room == 0 && run.output_is_right;
            // out_left has shrunk over all the pieces, so the difference is the length of the
            // whole pass's output.
            if (failed || (output_checked && !run.output_is_right(std::string_view(
                                                 out.data(), out.size() - out_left)))) {
                std::fprintf(stderr, "%s: %s %s\n", run.tool, b.label.c_str(), run.failure);
                return 1;
            }
            b.seconds.push_back(std::chrono::duration<double>(end - start).count());
        }
    }
    std::printf("%.*s, %zu bytes, %d calls each\n", static_cast<int>(heading.size()),
                heading.data(), run.rate_bytes != 0 ? run.rate_bytes : text.size(), calls);
    std::printf("%-40s %10s %10s %10s   MB/s\n", "module", "best", "p25", "median");
    for (LoadedBuild &b : loaded) {
        const double mb =
            static_cast<double>(run.rate_bytes != 0 ? run.rate_bytes : b.text.size()) / 1e6;
        // With times ascending, the front is the fastest pass. For 20 calls, p25 is entry 5 and
        // the median entry 10; 8,000,000 bytes in 0.004 s print as 2000.0.
        std::sort(b.seconds.begin(), b.seconds.end());
        std::printf("%-40s %10.1f %10.1f %10.1f\n", b.label.c_str(), mb / b.seconds.front(),
                    mb / b.seconds[b.seconds.size() / 4], mb / b.seconds[b.seconds.size() / 2]);
    }
    return 0;
}

}  // namespace bench
