// vel-iconv: converts files or standard input between the encodings of the
// installed conversion modules, in the manner of iconv(1).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

constexpr const char *kHelpFooter =
    "The target may carry suffixes, as with iconv(1): -t UCS-2LE//IGNORE drops\n"
    "illegal input and characters the target cannot hold (exit status 1 when\n"
    "something was dropped); //TRANSLIT is accepted and changes nothing, as this\n"
    "module has no transliterations. Names are matched without regard to case;\n"
    "-l lists each conversion with the other names of its encodings.\n"
    "\n"
    "Exit status:\n"
    "  0  the whole input was converted (with -c: everything but what was dropped)\n"
    "  1  illegal or incomplete input stopped the conversion (the output before\n"
    "     it is written), or a policy option or //IGNORE replaced or dropped\n"
    "     something\n"
    "  2  usage error, unknown encoding, missing module, unreadable or unwritable\n"
    "     file\n"
    "\n"
    "Characters without an exact counterpart in the target are written as U+FFFD\n"
    "unless --non-identical says otherwise; --stats shows how many there were.\n"
    "Modules are looked for in --module-dir, else $VEL_ICONV_MODULE_DIR, else the\n"
    "directory of this installation.";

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
    std::string to = "UCS-2LE";
    std::string output;
    std::vector<std::string> inputs;
    std::string module_dir;
    bool list = false;
    bool stats = false;
    bool silent = false;   // -s: no warnings
    bool verbose = false;  // each input's name on stderr as it starts
    Policies policies;
    // A policy other than the default U+FFFD: non-identical conversions then
    // count as replaced or dropped for the exit status.
    bool report_non_identical = false;
    // -c: what a policy replaced or dropped does not make the exit status 1.
    bool losses_accepted = false;
};

enum class RestoreHex { none, illegal, non_identical, both };

// An input opened before anything is written, with what fstat says of it.
struct OpenInput {
    std::string name;
    Descriptor descriptor;
    struct stat status;
};

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens every input (standard input for "-"). Those that cannot be opened,
// or are directories, are reported and left out.
std::vector<OpenInput> open_inputs(const std::vector<std::string> &names, bool &all_opened) {
    std::vector<OpenInput> inputs;
    all_opened = true;
    for (const std::string &name : names) {
        const bool standard = name == "-";
        const int fd = standard ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            report(fmt::format("cannot open input file {}: {}", name, std::strerror(errno)));
            all_opened = false;
            continue;
        }
        Descriptor descriptor(fd, !standard);
        struct stat status {};
        if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
            const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
            report(fmt::format("cannot open input file {}: {}", display_name(name),
                               std::strerror(error)));
            all_opened = false;
            continue;
        }
        inputs.push_back({name, std::move(descriptor), status});
    }
    return inputs;
}

// Opens the output without truncating it, so that an output that turns out
// to be one of the inputs, by whatever name or route, is left as it was.
std::optional<Descriptor> open_output(const std::string &path,
                                      const std::vector<OpenInput> &inputs) {
    const bool standard = path.empty() || path == "-";
    const int fd =
        standard ? STDOUT_FILENO : ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        report(fmt::format("cannot open output file {}: {}", path, std::strerror(errno)));
        return std::nullopt;
    }
    Descriptor descriptor(fd, !standard);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        report(fmt::format("cannot open output file {}: {}", standard ? "<stdout>" : path,
                           std::strerror(errno)));
        return std::nullopt;
    }
    // Only a regular file can be read and written at once; a terminal or a
    // pipe may well be both standard input and output.
    if (!S_ISREG(status.st_mode)) return descriptor;
    for (const OpenInput &input : inputs) {
        if (same_file(input.status, status)) {
            report(fmt::format("{}: input file is output file", display_name(input.name)));
            return std::nullopt;
        }
    }
    if (!standard && ::ftruncate(fd, 0) != 0) {
        report(fmt::format("cannot truncate output file {}: {}", path, std::strerror(errno)));
        return std::nullopt;
    }
    return descriptor;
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
        line +=
            fmt::format("; dropped {}, {}, {}",
                        counted(totals.illegal_dropped, "illegal byte", "illegal bytes"),
                        counted(totals.incomplete_dropped, "incomplete byte", "incomplete bytes"),
                        counted(drops_non_identical ? totals.non_identical : 0,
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

int convert(const Options &options) {
    auto conversion = vel::host::Conversion::open(
        options.to, options.from, vel::tool::behaviour_flags(options.policies), options.module_dir);
    if (!conversion) {
        report(conversion.error().message);
        return kExitSetup;
    }

    std::vector<std::string> names = options.inputs;
    if (names.empty()) names.emplace_back("-");
    // Every input is opened before the output is touched: when none can be,
    // the output is neither created nor truncated.
    bool all_opened = true;
    std::vector<OpenInput> inputs = open_inputs(names, all_opened);
    if (inputs.empty()) return kExitSetup;
    std::optional<Descriptor> output = open_output(options.output, inputs);
    if (!output) return kExitSetup;

    const int out_fd = output->get();
    const vel::tool::Writer writer = [out_fd](std::span<const char> data) {
        return write_all(out_fd, data);
    };

    vel::tool::StreamConverter stream(*conversion, options.policies);
    stream.set_count_dropped(options.stats);
    int status = all_opened ? kExitSuccess : kExitSetup;
    for (const OpenInput &input : inputs) {
        if (options.verbose) fmt::print(stderr, "{}:\n", display_name(input.name));
        const int in_fd = input.descriptor.get();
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
        status = (failure->kind == Kind::illegal || failure->kind == Kind::incomplete)
                     ? std::max(status, kExitConversion)
                     : kExitSetup;
        break;
    }

    const vel::tool::Totals &totals = stream.totals();
    // Characters above U+FFFF that the target could not hold were written
    // as U+FFFD without an error: say so once, unless asked for silence or a
    // non-identical policy was chosen.
    if (!options.silent && totals.wide_replaced > 0 &&
        options.policies.non_identical == Policies::NonIdentical::replace &&
        !options.report_non_identical) {
        report(fmt::format("{} no UCS-2 form and {} written as U+FFFD (see --non-identical)",
                           totals.wide_replaced == 1
                               ? std::string("1 character has")
                               : fmt::format("{} characters have", totals.wide_replaced),
                           totals.wide_replaced == 1 ? "was" : "were"));
    }
    if (options.stats) print_stats(totals, options.policies);
    const bool replaced_or_dropped = totals.illegal_handled || totals.incomplete_handled ||
                                     (options.report_non_identical && totals.non_identical > 0);
    if (status == kExitSuccess && replaced_or_dropped && !options.losses_accepted)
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

int main(int argc, char **argv) {
    Options options;
    CLI::App app{"Convert text from one encoding to another.", kProgram};
    app.get_formatter()->column_width(kHelpOptionColumn);
    app.footer(kHelpFooter);
    // As with iconv(1), an option given twice takes its last value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.set_version_flag("-V,--version", std::string(kProgram) + " " + VEL_VERSION,
                         "Print the version and exit");

    std::string from_typed = options.from;
    std::string to_typed = options.to;
    app.add_option("-f,--from-code", from_typed, "Encoding of the input")
        ->type_name("NAME")
        ->capture_default_str();
    app.add_option("-t,--to-code", to_typed,
                   help_text("Encoding of the output, with //IGNORE or //TRANSLIT if wanted"))
        ->type_name("NAME")
        ->capture_default_str();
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
                  "U+FFFD, or write IL--XX"));
    add_choice(app, "--incomplete", options.policies.incomplete,
               {{"fail", Policies::Incomplete::fail},
                {"discard", Policies::Incomplete::discard},
                {"replace", Policies::Incomplete::replace}},
               help_text("A character cut off by the end of the input: stop with an error "
                         "(default), drop it, or write U+FFFD"));
    auto *non_identical_option = add_choice(
        app, "--non-identical", options.policies.non_identical,
        {{"replace", Policies::NonIdentical::replace},
         {"discard", Policies::NonIdentical::discard},
         {"hex", Policies::NonIdentical::hex},
         {"skip", Policies::NonIdentical::skip}},
        help_text("A character without an exact counterpart: write U+FFFD (default), drop it, "
                  "write NI--XX per source byte, or count it and write nothing"));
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
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        report(fmt::format("{} (see {} --help)", e.what(), kProgram));
        return kExitSetup;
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
    return convert(options);
}
