// vel-iconv: converts files or standard input between the encodings of the
// installed conversion modules, in the manner of iconv(1).
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output_file.hpp"
#include "standard_descriptors.hpp"
#include "stream_converter.hpp"
#include "vel_host.hpp"

#ifndef VEL_VERSION
#define VEL_VERSION "unknown"
#endif

namespace {

using vel::tool::Policies;

constexpr int kExitSuccess = 0;
constexpr int kExitConversion = 1;  // bad input, or something replaced or dropped
constexpr int kExitSetup = 2;       // usage, module, file errors

constexpr const char *kProgram = "vel-iconv";

// A target of the same source that writes characters above U+FFFF as
// surrogate pairs: through it the tool counts what a target that cannot hold
// them replaced.
constexpr std::string_view kWideProbeTarget = "UTF-16LE";

// The byte target, whose modules write ? for a character without a cell.
constexpr std::string_view kQuestionMarkTarget = "EUC-JIS-2004";

constexpr const char *kHelpFooter =
    "Without -t the output is in the charset of the locale (LC_ALL, LC_CTYPE,\n"
    "LANG), as with iconv(1); where no module writes that charset, as in the C\n"
    "locale, it is UTF-8.\n"
    "\n"
    "The target may carry suffixes, as with iconv(1): -t UCS-2LE//IGNORE drops\n"
    "illegal input and characters the target cannot hold (exit status 1 when\n"
    "something was dropped); //TRANSLIT is accepted and changes nothing, as this\n"
    "module has no transliterations. Names are matched without regard to case;\n"
    "-l lists each conversion with the other names of its encodings.\n"
    "\n"
    "Exit status:\n"
    "  0  the whole input was converted; with -c or a policy option, what the\n"
    "     policy replaced or dropped included (a policy option says what it did\n"
    "     in one line at the end, unless -s)\n"
    "  1  illegal or incomplete input stopped the conversion (the output before\n"
    "     it is written), or //IGNORE dropped something\n"
    "  2  usage error, unknown encoding, missing module, unreadable or unwritable\n"
    "     file\n"
    "\n"
    "Characters without an exact counterpart in the target are written as U+FFFD\n"
    "(as ? in EUC-JIS-2004, from UTF-8, UTF-16LE, UCS-2LE or UTF-32LE, and told in\n"
    "one line at the end unless -s) unless --non-identical says otherwise; --stats\n"
    "shows how many there were. Errors give line:column and the byte offset in the\n"
    "input as it is, UTF-8, UTF-16 or UTF-32 too.\n"
    "A regular output file replaces the old one when the conversion ends (an\n"
    "interrupt leaves the old one whole), so -o FILE FILE converts FILE in place.\n"
    "Modules are looked for in --module-dir, else $VEL_ICONV_MODULE_DIR, else the\n"
    "directory of this installation.";

// As `iconv --usage` prints it.
constexpr const char *kUsage =
    "Usage: vel-iconv [-lcs?V] [-f NAME] [-t NAME] [-o FILE] [--from-code=NAME]\n"
    "            [--to-code=NAME] [--list] [--output=FILE] [--silent] [--verbose]\n"
    "            [--illegal=POLICY] [--incomplete=POLICY] [--non-identical=POLICY]\n"
    "            [--restore-hex=WHICH] [--module-dir=DIR] [--stats] [--help]\n"
    "            [--usage] [--version] [FILE...]\n";

// Width of the option column of --help; descriptions fill the rest of 80.
constexpr size_t kHelpOptionColumn = 26;
constexpr size_t kHelpWidth = 80;

void report(const std::string &message) {
    fmt::print(stderr, "{}: {}\n", kProgram, message);
}

// An open file descriptor, closed on destruction unless it is a standard one.
class Descriptor {
  public:
    explicit Descriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
    Descriptor(Descriptor &&other) noexcept
        : fd_(std::exchange(other.fd_, -1)), owned_(other.owned_) {}
    Descriptor &operator=(Descriptor &&) = delete;
    Descriptor(const Descriptor &) = delete;
    ~Descriptor() {
        if (owned_ && fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }

  private:
    int fd_;
    bool owned_;
};

vel::tool::ReadResult read_some(int fd, std::span<char> buffer) {
    while (true) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got >= 0) return {static_cast<size_t>(got), 0};
        if (errno != EINTR) return {0, errno};
    }
}

int write_all(int fd, std::span<const char> data) {
    while (!data.empty()) {
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data = data.subspan(static_cast<size_t>(put));
    }
    return 0;
}

std::string display_name(const std::string &path) {
    return path == "-" ? "<stdin>" : path;
}

struct Options {
    std::string from = "EUC-JIS-2004";
    std::string to;  // empty: the locale's charset
    std::string output;
    std::vector<std::string> inputs;
    std::string module_dir;
    bool list = false;
    bool stats = false;
    bool silent = false;   // -s: no warnings
    bool verbose = false;  // each input's name on stderr as it starts
    Policies policies;
    // A policy other than the default U+FFFD: non-identical conversions then
    // count as replaced or dropped.
    bool report_non_identical = false;
    // Policies asked for by name (an option other than -c or //IGNORE): what
    // they did is told in one line, and leaves the exit status alone.
    bool explicit_policy = false;
    // //IGNORE: what it dropped is told, and makes the exit status 1.
    bool ignore_suffix = false;
    // -c: what it dropped leaves the exit status alone.
    bool losses_accepted = false;
    vel::tool::ClosedAtStart closed_at_start;
};

enum class RestoreHex { none, illegal, non_identical, both };

// An input as it stood before anything was written: its name and what stat
// said of it. It is opened when its turn comes, so there may be more inputs
// than descriptors.
struct InputFile {
    std::string name;
    struct stat status;
};

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void report_unopened(const std::string &name, int error) {
    report(fmt::format("cannot open input file {}: {}", display_name(name), std::strerror(error)));
}

// The inputs that can be read ("-" is standard input). Those that cannot,
// or are directories, are reported and left out.
std::vector<InputFile> find_inputs(const std::vector<std::string> &names, bool stdin_closed,
                                   bool &all_found) {
    std::vector<InputFile> inputs;
    all_found = true;
    for (const std::string &name : names) {
        struct stat status {};
        int error = 0;
        if (name == "-") {
            if (stdin_closed || ::fstat(STDIN_FILENO, &status) != 0)
                error = stdin_closed ? EBADF : errno;
        } else if (::stat(name.c_str(), &status) != 0 || ::access(name.c_str(), R_OK) != 0) {
            error = errno;
        }
        if (error == 0 && S_ISDIR(status.st_mode)) error = EISDIR;
        if (error != 0) {
            report_unopened(name, error);
            all_found = false;
            continue;
        }
        inputs.push_back({name, status});
    }
    return inputs;
}

std::optional<Descriptor> open_input(const InputFile &input) {
    if (input.name == "-") return Descriptor(STDIN_FILENO, false);
    const int fd = ::open(input.name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report_unopened(input.name, errno);
        return std::nullopt;
    }
    return Descriptor(fd, true);
}

// Opens the output. One written directly must not be one of the inputs, by
// whatever name or route; one written through a temporary file may be.
std::optional<vel::tool::OutputFile> open_output(const Options &options,
                                                 const std::vector<InputFile> &inputs) {
    const bool standard = options.output.empty() || options.output == "-";
    if (standard && options.closed_at_start.output) {
        report(fmt::format("cannot write output: {}", std::strerror(EBADF)));
        return std::nullopt;
    }
    std::string message;
    auto output = vel::tool::OutputFile::open(options.output, message);
    if (!output) {
        report(message);
        return std::nullopt;
    }
    // Only a regular file can be read and written at once; a terminal or a
    // pipe may well be both standard input and output.
    if (output->is_direct() && S_ISREG(output->status().st_mode)) {
        for (const InputFile &input : inputs) {
            if (same_file(input.status, output->status())) {
                report(fmt::format("{}: input file is output file", display_name(input.name)));
                return std::nullopt;
            }
        }
    }
    if (auto failure = output->start()) {
        report(*failure);
        return std::nullopt;
    }
    return output;
}

int list_conversions(const Options &options) {
    const auto directory = vel::host::module_directory(options.module_dir);
    auto conversions = vel::host::list_conversions(directory);
    if (!conversions) {
        report(conversions.error().message);
        return kExitSetup;
    }
    // "FROM (ALIAS, ...) -> TO (ALIAS, ...)", one line per conversion.
    auto with_aliases = [](const std::string &name) {
        const std::vector<std::string> aliases = vel::host::encoding_aliases(name);
        return aliases.empty() ? name : fmt::format("{} ({})", name, fmt::join(aliases, ", "));
    };
    for (const auto &conversion : *conversions)
        fmt::print("{} -> {}\n", with_aliases(conversion.from), with_aliases(conversion.to));
    return kExitSuccess;
}

// Characters without an exact counterpart that the non-identical policy
// handled: the handle counts every U+FFFD it writes, those that replace
// illegal or incomplete input too.
uint64_t non_identical_characters(const vel::tool::Totals &totals, const Policies &policies) {
    uint64_t others = 0;
    if (policies.illegal == Policies::Illegal::replace) others += totals.illegal_handled_count;
    if (policies.incomplete == Policies::Incomplete::replace)
        others += totals.incomplete_handled_count;
    return totals.non_identical > others ? totals.non_identical - others : 0;
}

// "1 byte", "2 bytes".
std::string counted(uint64_t count, const char *one, const char *many) {
    return fmt::format("{} {}", count, count == 1 ? one : many);
}

void print_stats(const vel::tool::Totals &totals, const Policies &policies) {
    std::string line =
        fmt::format("{}: {} bytes read, {} bytes written, {} non-identical conversions", kProgram,
                    totals.bytes_read, totals.bytes_written, totals.non_identical);
    // What a dropping policy left out of the output.
    const bool drops_non_identical = policies.non_identical == Policies::NonIdentical::discard ||
                                     policies.non_identical == Policies::NonIdentical::skip;
    if (policies.illegal == Policies::Illegal::discard ||
        policies.incomplete == Policies::Incomplete::discard || drops_non_identical) {
        line += fmt::format(
            "; dropped {}, {}, {}",
            counted(totals.illegal_dropped, "illegal byte", "illegal bytes"),
            counted(totals.incomplete_dropped, "incomplete byte", "incomplete bytes"),
            counted(drops_non_identical ? non_identical_characters(totals, policies) : 0,
                    "non-identical character", "non-identical characters"));
    }
    fmt::print(stderr, "{}\n", line);
}

// "A1 41": the bytes in upper-case hexadecimal, separated by spaces.
std::string hex_bytes(const std::string &bytes) {
    std::string text;
    for (const char byte : bytes)
        text += fmt::format("{}{:02X}", text.empty() ? "" : " ", static_cast<unsigned char>(byte));
    return text;
}

std::string describe(const vel::tool::Failure &failure, const std::string &input) {
    using Kind = vel::tool::Failure::Kind;
    const std::string file = display_name(input);
    switch (failure.kind) {
        case Kind::illegal:
            return fmt::format("{}:{}:{}: illegal input sequence at byte offset {} ({})", file,
                               failure.line, failure.column, failure.offset,
                               hex_bytes(failure.bytes));
        case Kind::incomplete:
            return fmt::format(
                "{}:{}:{}: incomplete character at end of input at byte offset {} ({})", file,
                failure.line, failure.column, failure.offset, hex_bytes(failure.bytes));
        case Kind::read:
            return fmt::format("{}: cannot read: {}", file, std::strerror(failure.error));
        case Kind::write:
            return fmt::format("cannot write output: {}", std::strerror(failure.error));
        case Kind::module:
            return fmt::format("{}: conversion failed at byte offset {}: {}", file, failure.offset,
                               std::strerror(failure.error));
    }
    return file;
}

// "2 illegal sequences were replaced, 1 incomplete character was dropped":
// what the policies did, or empty when they did nothing.
std::string what_policies_did(const vel::tool::Totals &totals, const Options &options) {
    const Policies &policies = options.policies;
    std::vector<std::string> parts;
    auto add = [&](uint64_t count, const char *one, const char *many, const char *done) {
        if (count == 0) return;
        parts.push_back(
            fmt::format("{} {} {}", counted(count, one, many), count == 1 ? "was" : "were", done));
    };
    using Illegal = Policies::Illegal;
    using Incomplete = Policies::Incomplete;
    using NonIdentical = Policies::NonIdentical;
    add(totals.illegal_handled_count, "illegal sequence", "illegal sequences",
        policies.illegal == Illegal::discard   ? "dropped"
        : policies.illegal == Illegal::replace ? "replaced"
                                               : "written as hex text");
    add(totals.incomplete_handled_count, "incomplete character", "incomplete characters",
        policies.incomplete == Incomplete::discard ? "dropped" : "replaced");
    if (options.report_non_identical) {
        add(non_identical_characters(totals, policies), "non-identical character",
            "non-identical characters",
            policies.non_identical == NonIdentical::hex ? "written as hex text" : "dropped");
    }
    return fmt::format("{}", fmt::join(parts, ", "));
}

int convert(const Options &options) {
    auto conversion = vel::host::Conversion::open(
        options.to, options.from, vel::tool::behaviour_flags(options.policies), options.module_dir);
    if (!conversion) {
        report(conversion.error().message);
        return kExitSetup;
    }

    std::vector<std::string> names = options.inputs;
    if (names.empty()) names.emplace_back("-");
    // Every input is found before the output is touched: when none can be,
    // the output is neither created nor truncated.
    bool all_found = true;
    const std::vector<InputFile> inputs =
        find_inputs(names, options.closed_at_start.input, all_found);
    if (inputs.empty()) return kExitSetup;
    std::optional<vel::tool::OutputFile> output = open_output(options, inputs);
    if (!output) return kExitSetup;

    const int out_fd = output->descriptor();
    const vel::tool::Writer writer = [out_fd](std::span<const char> data) {
        return write_all(out_fd, data);
    };

    vel::tool::StreamConverter stream(
        *conversion, options.policies, {},
        vel::tool::framing_for(vel::host::canonical_encoding_name(options.from)));
    const bool tells_policies =
        (options.explicit_policy || options.ignore_suffix) && !options.silent;
    // A byte target writes ? for a character it has no form for; how many
    // there were is told at the end, as the U+FFFD of a UCS-2 target is.
    const bool tells_question_marks = !options.silent && !options.report_non_identical &&
                                      vel::host::same_encoding(options.to, kQuestionMarkTarget);
    // Telling them apart from replaced illegal input needs the handled counts.
    stream.set_count_handled(options.stats || tells_policies || tells_question_marks);
    // Characters above U+FFFF that the target writes as U+FFFD are told at
    // the end, counted through a second handle (see set_wide_probe).
    std::optional<vel::host::Conversion> probe;
    const vel::host::KnownConversion *known =
        vel::host::find_known_conversion(options.to, options.from);
    if (!options.silent && !options.report_non_identical && known != nullptr &&
        known->above_bmp_replaced) {
        auto opened = vel::host::Conversion::open(kWideProbeTarget, options.from,
                                                  vel::tool::StreamConverter::kWideProbeFlags,
                                                  options.module_dir);
        if (opened) probe.emplace(std::move(*opened));
    }
    if (probe) stream.set_wide_probe(&*probe);

    int status = all_found ? kExitSuccess : kExitSetup;
    bool output_failed = false;
    for (const InputFile &input : inputs) {
        if (options.verbose) fmt::print(stderr, "{}:\n", display_name(input.name));
        const std::optional<Descriptor> descriptor = open_input(input);
        if (!descriptor) {
            status = kExitSetup;
            continue;
        }
        const int in_fd = descriptor->get();
        const vel::tool::Reader reader = [in_fd](std::span<char> buffer) {
            return read_some(in_fd, buffer);
        };
        const auto failure = stream.convert(reader, writer);
        if (!failure) continue;
        report(describe(*failure, input.name));
        using Kind = vel::tool::Failure::Kind;
        // An unreadable input is skipped like one that cannot be opened; bad
        // input, or trouble with the output or the module, ends the run.
        if (failure->kind == Kind::read) {
            status = kExitSetup;
            continue;
        }
        output_failed = failure->kind == Kind::write;
        status = (failure->kind == Kind::illegal || failure->kind == Kind::incomplete)
                     ? std::max(status, kExitConversion)
                     : kExitSetup;
        break;
    }
    // What was written before bad input is kept; an output that could not be
    // written whole does not replace the old file.
    if (output_failed) {
        output->discard();
    } else if (auto failure = output->commit()) {
        report(*failure);
        status = kExitSetup;
    }

    const vel::tool::Totals &totals = stream.totals();
    if (totals.wide_replaced > 0) {
        report(fmt::format("{} no UCS-2 form and {} written as U+FFFD (see --non-identical)",
                           totals.wide_replaced == 1
                               ? std::string("1 character has")
                               : fmt::format("{} characters have", totals.wide_replaced),
                           totals.wide_replaced == 1 ? "was" : "were"));
    }
    if (tells_question_marks) {
        if (const uint64_t marks = non_identical_characters(totals, options.policies); marks > 0) {
            report(fmt::format("{} no {} form and {} written as ? (see --non-identical)",
                               marks == 1 ? std::string("1 character has")
                                          : fmt::format("{} characters have", marks),
                               kQuestionMarkTarget, marks == 1 ? "was" : "were"));
        }
    }
    if (tells_policies) {
        if (const std::string done = what_policies_did(totals, options); !done.empty())
            report(done);
    }
    if (options.stats) print_stats(totals, options.policies);
    const bool replaced_or_dropped = totals.illegal_handled || totals.incomplete_handled ||
                                     (options.report_non_identical && totals.non_identical > 0);
    // As with iconv(1), //IGNORE exits 1 when it dropped something; -c and
    // the policies asked for by name do not.
    if (status == kExitSuccess && replaced_or_dropped && options.ignore_suffix &&
        !options.losses_accepted)
        status = kExitConversion;
    return status;
}

// An encoding name as typed, split from its suffixes ("UCS-2LE//IGNORE",
// "UCS-2LE//TRANSLIT//IGNORE", "UCS-2LE//IGNORE,TRANSLIT"), as iconv(1)
// accepts them; matched without regard to case.
struct SuffixedName {
    std::string name;
    bool ignore = false;
};

// The name and its suffixes, or the message that refuses them. Only the
// target takes suffixes; an empty suffix ("UCS-2LE//") is allowed on both.
std::optional<SuffixedName> split_suffixes(const std::string &typed, bool is_target,
                                           std::string &message) {
    const size_t start = typed.find("//");
    SuffixedName result{typed.substr(0, start), false};
    if (start == std::string::npos) return result;
    std::string_view rest = std::string_view(typed).substr(start + 2);
    while (true) {
        const size_t end = rest.find_first_of("/,");
        const std::string_view suffix = rest.substr(0, end);
        if (!suffix.empty()) {
            if (!is_target) {
                message = fmt::format(
                    "{}: suffixes such as //{} belong on the target encoding (-t)", typed, suffix);
                return std::nullopt;
            }
            if (vel::host::equal_ignoring_case(suffix, "IGNORE")) {
                result.ignore = true;
            } else if (!vel::host::equal_ignoring_case(suffix, "TRANSLIT")) {
                message = fmt::format(
                    "{}: unsupported suffix //{}: only //IGNORE and //TRANSLIT are accepted", typed,
                    suffix);
                return std::nullopt;
            }
        }
        if (end == std::string_view::npos) return result;
        // A separator is "//" or ",".
        if (rest[end] == '/') {
            if (rest.substr(end, 2) != "//") {
                message = fmt::format("{}: suffixes are separated by // or ,", typed);
                return std::nullopt;
            }
            rest.remove_prefix(end + 2);
        } else {
            rest.remove_prefix(end + 1);
        }
    }
}

// `text` broken into lines of at most `width` characters at spaces.
std::string wrapped(std::string_view text, size_t width) {
    std::string result;
    size_t line_length = 0;
    while (!text.empty()) {
        const size_t end = text.find(' ');
        const std::string_view word = text.substr(0, end);
        if (line_length > 0 && line_length + 1 + word.size() > width) {
            result += '\n';
            line_length = 0;
        } else if (line_length > 0) {
            result += ' ';
            ++line_length;
        }
        result += word;
        line_length += word.size();
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return result;
}

std::string help_text(std::string_view text) {
    return wrapped(text, kHelpWidth - kHelpOptionColumn);
}

// An option that takes one of a few names, each standing for a value.
template <class Value>
CLI::Option *add_choice(CLI::App &app, const std::string &name, Value &target,
                        std::vector<std::pair<std::string, Value>> choices,
                        const std::string &help) {
    std::vector<std::string> names;
    for (const auto &choice : choices)
        names.push_back(choice.first);
    std::string type_name;
    for (const std::string &choice_name : names)
        type_name += (type_name.empty() ? "" : "|") + choice_name;
    return app
        .add_option_function<std::string>(
            name,
            [&target, choices](const std::string &value) {
                for (const auto &choice : choices) {
                    if (choice.first == value) target = choice.second;
                }
            },
            help)
        ->check(CLI::IsMember(names).description(""))
        ->type_name(type_name);
}

}  // namespace

// The target when -t is not given: the locale's charset where a module
// writes it from `from`, else UTF-8.
std::string target_of_locale(const Options &options) {
    const char *charset = ::nl_langinfo(CODESET);
    if (charset != nullptr && *charset != '\0' && vel::host::is_valid_encoding_name(charset)) {
        const auto directory = vel::host::module_directory(options.module_dir);
        if (vel::host::find_module(charset, options.from, directory)) return charset;
    }
    return "UTF-8";
}

// "-?" asks for help as with iconv(1); the option parser takes no "?" as an
// option name, so it becomes "--help" before parsing, up to a "--".
std::vector<std::string> arguments_of(int argc, char **argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    for (std::string &argument : arguments) {
        if (argument == "--") break;
        if (argument == "-?") argument = "--help";
    }
    std::reverse(arguments.begin(), arguments.end());  // as CLI::App::parse takes them
    return arguments;
}

int main(int argc, char **argv) {
    Options options;
    options.closed_at_start = vel::tool::open_standard_descriptors();
    std::setlocale(LC_ALL, "");
    CLI::App app{"Convert text from one encoding to another.", kProgram};
    app.get_formatter()->column_width(kHelpOptionColumn);
    app.footer(kHelpFooter);
    // As with iconv(1), an option given twice takes its last value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_help_flag("-h,--help", "Print this help and exit (-? does the same)");
    app.set_version_flag("-V,--version", std::string(kProgram) + " " + VEL_VERSION,
                         "Print the version and exit");

    bool usage = false;
    app.add_flag("--usage", usage, "Print a short usage message and exit");
    std::string from_typed = options.from;
    std::string to_typed;
    app.add_option("-f,--from-code", from_typed, "Encoding of the input")
        ->type_name("NAME")
        ->capture_default_str();
    app.add_option("-t,--to-code", to_typed,
                   help_text("Encoding of the output, with //IGNORE or //TRANSLIT if wanted "
                             "(default: the locale's charset, else UTF-8)"))
        ->type_name("NAME");
    app.add_option("-o,--output", options.output, "Write the output to FILE (default: stdout)")
        ->type_name("FILE");
    app.add_flag("-l,--list", options.list, "List the conversions and the names they answer to");
    bool omit_invalid = false;
    app.add_flag("-c", omit_invalid,
                 help_text("Drop illegal input and characters without an exact counterpart "
                           "(--illegal=discard --non-identical=discard unless given otherwise) "
                           "and exit 0 all the same"));
    app.add_flag("-s,--silent", options.silent, "Print no warnings");

    auto *illegal_option = add_choice(
        app, "--illegal", options.policies.illegal,
        {{"fail", Policies::Illegal::fail},
         {"discard", Policies::Illegal::discard},
         {"replace", Policies::Illegal::replace},
         {"hex", Policies::Illegal::hex}},
        help_text("Illegal input: stop with an error (default), skip its first byte, write "
                  "U+FFFD (? in EUC-JIS-2004), or write IL--XX"));
    auto *incomplete_option =
        add_choice(app, "--incomplete", options.policies.incomplete,
                   {{"fail", Policies::Incomplete::fail},
                    {"discard", Policies::Incomplete::discard},
                    {"replace", Policies::Incomplete::replace}},
                   help_text("A character cut off by the end of the input: stop with an error "
                             "(default), drop it, or write U+FFFD (? in EUC-JIS-2004)"));
    auto *non_identical_option = add_choice(
        app, "--non-identical", options.policies.non_identical,
        {{"replace", Policies::NonIdentical::replace},
         {"discard", Policies::NonIdentical::discard},
         {"hex", Policies::NonIdentical::hex},
         {"skip", Policies::NonIdentical::skip}},
        help_text("A character without an exact counterpart: write U+FFFD (default; ? in "
                  "EUC-JIS-2004), drop it, write NI--XX per source byte, or count it and "
                  "write nothing"));
    RestoreHex restore = RestoreHex::none;
    add_choice(app, "--restore-hex", restore,
               {{"none", RestoreHex::none},
                {"illegal", RestoreHex::illegal},
                {"non-identical", RestoreHex::non_identical},
                {"both", RestoreHex::both}},
               help_text("Turn IL--XX and/or NI--XX text in the input back into the byte XX"));

    app.add_option("--module-dir", options.module_dir, "Directory of the conversion modules")
        ->type_name("DIR");
    app.add_flag("--stats", options.stats,
                 help_text("Print bytes read, bytes written and non-identical conversions to "
                           "standard error"));
    app.add_flag("--verbose", options.verbose,
                 help_text("Print the name of each input as it starts"));
    app.add_option("files", options.inputs, "Input files ('-' for standard input)")
        ->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

    try {
        std::vector<std::string> arguments = arguments_of(argc, argv);
        app.parse(arguments);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        report(fmt::format("{} (see {} --help)", e.what(), kProgram));
        return kExitSetup;
    }

    if (usage) {
        fmt::print("{}", kUsage);
        return kExitSuccess;
    }

    std::string message;
    const auto from = split_suffixes(from_typed, false, message);
    const auto to = from ? split_suffixes(to_typed, true, message) : std::nullopt;
    if (!from || !to) {
        report(message);
        return kExitSetup;
    }
    options.from = from->name;
    options.to = to->name;
    options.explicit_policy = illegal_option->count() > 0 || incomplete_option->count() > 0 ||
                              non_identical_option->count() > 0;
    options.ignore_suffix = to->ignore;

    // -c and //IGNORE drop what cannot be converted, as with iconv(1); a
    // character cut off by the end of the input is still an error.
    if (omit_invalid || to->ignore) {
        if (illegal_option->count() == 0) options.policies.illegal = Policies::Illegal::discard;
        if (non_identical_option->count() == 0)
            options.policies.non_identical = Policies::NonIdentical::discard;
    }
    options.losses_accepted = omit_invalid;
    options.policies.restore_illegal_hex =
        restore == RestoreHex::illegal || restore == RestoreHex::both;
    options.policies.restore_non_identical_hex =
        restore == RestoreHex::non_identical || restore == RestoreHex::both;
    options.report_non_identical =
        options.policies.non_identical != Policies::NonIdentical::replace;

    if (options.list) return list_conversions(options);
    if (options.to.empty()) options.to = target_of_locale(options);
    return convert(options);
}
