// vel-iconv: converts files or standard input between the encodings of the
// installed conversion modules, in the manner of iconv(1).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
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

constexpr const char *kExitCodeHelp =
    "Exit status:\n"
    "  0  the whole input was converted\n"
    "  1  illegal or incomplete input stopped the conversion (the output before it is\n"
    "     written), or a policy option replaced or dropped something\n"
    "  2  usage error, unknown encoding, missing module, unreadable or unwritable file\n"
    "\n"
    "Characters without an exact counterpart in the target are written as U+FFFD\n"
    "unless --non-identical says otherwise; --stats shows how many there were.\n"
    "Modules are looked for in --module-dir, else $VEL_ICONV_MODULE_DIR, else the\n"
    "directory of this installation.";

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
    bool omit_invalid = false;
    bool stats = false;
    Policies policies;
    // -c or --non-identical given: non-identical conversions then count as
    // replaced or dropped for the exit status.
    bool report_non_identical = false;
};

enum class RestoreHex { none, illegal, non_identical, both };

// Whether any input names the same file as `output`, which would be
// truncated before it is read.
std::optional<std::string> input_that_is(const std::string &output,
                                         const std::vector<std::string> &inputs) {
    struct stat out_stat {};
    if (::stat(output.c_str(), &out_stat) != 0 || !S_ISREG(out_stat.st_mode)) return std::nullopt;
    for (const std::string &input : inputs) {
        struct stat in_stat {};
        if (input != "-" && ::stat(input.c_str(), &in_stat) == 0 &&
            in_stat.st_dev == out_stat.st_dev && in_stat.st_ino == out_stat.st_ino)
            return input;
    }
    return std::nullopt;
}

int list_conversions(const Options &options) {
    const auto directory = vel::host::module_directory(options.module_dir);
    auto conversions = vel::host::list_conversions(directory);
    if (!conversions) {
        report(conversions.error().message);
        return kExitSetup;
    }
    for (const auto &conversion : *conversions)
        fmt::print("{} -> {}\n", conversion.from, conversion.to);
    return kExitSuccess;
}

void print_stats(const vel::tool::Totals &totals) {
    fmt::print(stderr, "{}: {} bytes read, {} bytes written, {} non-identical conversions\n",
               kProgram, totals.bytes_read, totals.bytes_written, totals.non_identical);
}

std::string describe(const vel::tool::Failure &failure, const std::string &input) {
    using Kind = vel::tool::Failure::Kind;
    const std::string file = display_name(input);
    switch (failure.kind) {
        case Kind::illegal:
            return fmt::format("{}: illegal input sequence at byte offset {}", file,
                               failure.offset);
        case Kind::incomplete:
            return fmt::format("{}: incomplete character at end of input at byte offset {}", file,
                               failure.offset);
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
        options.from, options.to, vel::tool::behaviour_flags(options.policies), options.module_dir);
    if (!conversion) {
        report(conversion.error().message);
        return kExitSetup;
    }

    std::vector<std::string> inputs = options.inputs;
    if (inputs.empty()) inputs.emplace_back("-");

    std::optional<Descriptor> output;
    if (options.output.empty() || options.output == "-") {
        output.emplace(STDOUT_FILENO, false);
    } else {
        if (auto same = input_that_is(options.output, inputs)) {
            report(fmt::format("{}: input file is also the output file", *same));
            return kExitSetup;
        }
        const int fd =
            ::open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            report(fmt::format("cannot open output file {}: {}", options.output,
                               std::strerror(errno)));
            return kExitSetup;
        }
        output.emplace(fd, true);
    }
    const int out_fd = output->get();
    const vel::tool::Writer writer = [out_fd](std::span<const char> data) {
        return write_all(out_fd, data);
    };

    vel::tool::StreamConverter stream(*conversion, options.policies);
    int status = kExitSuccess;
    for (const std::string &input : inputs) {
        std::optional<Descriptor> source;
        if (input == "-") {
            source.emplace(STDIN_FILENO, false);
        } else {
            const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                report(fmt::format("cannot open input file {}: {}", input, std::strerror(errno)));
                status = kExitSetup;
                break;
            }
            source.emplace(fd, true);
        }
        const int in_fd = source->get();
        const vel::tool::Reader reader = [in_fd](std::span<char> buffer) {
            return read_some(in_fd, buffer);
        };
        if (auto failure = stream.convert(reader, writer)) {
            report(describe(*failure, input));
            using Kind = vel::tool::Failure::Kind;
            status = (failure->kind == Kind::illegal || failure->kind == Kind::incomplete)
                         ? kExitConversion
                         : kExitSetup;
            break;
        }
    }

    const vel::tool::Totals &totals = stream.totals();
    if (options.stats) print_stats(totals);
    const bool replaced_or_dropped = totals.illegal_handled || totals.incomplete_handled ||
                                     (options.report_non_identical && totals.non_identical > 0);
    if (status == kExitSuccess && replaced_or_dropped) status = kExitConversion;
    return status;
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
    app.footer(kExitCodeHelp);
    app.set_version_flag("--version", std::string(kProgram) + " " + VEL_VERSION);

    app.add_option("-f,--from-code", options.from, "Encoding of the input")->capture_default_str();
    app.add_option("-t,--to-code", options.to, "Encoding of the output")->capture_default_str();
    app.add_option("-o,--output", options.output, "Write the output to FILE (default: stdout)")
        ->type_name("FILE");
    app.add_flag("-l,--list", options.list, "List the available conversions");
    app.add_flag("-c", options.omit_invalid,
                 "Drop what cannot be converted: --illegal=discard --incomplete=discard "
                 "--non-identical=discard, unless given otherwise");

    auto *illegal_option = add_choice(
        app, "--illegal", options.policies.illegal,
        {{"fail", Policies::Illegal::fail},
         {"discard", Policies::Illegal::discard},
         {"replace", Policies::Illegal::replace},
         {"hex", Policies::Illegal::hex}},
        "Illegal input: stop with an error (default), skip its first byte, write U+FFFD, "
        "or write IL--XX");
    auto *incomplete_option = add_choice(
        app, "--incomplete", options.policies.incomplete,
        {{"fail", Policies::Incomplete::fail},
         {"discard", Policies::Incomplete::discard},
         {"replace", Policies::Incomplete::replace}},
        "A character cut off by the end of the input: stop with an error (default), drop it, "
        "or write U+FFFD");
    auto *non_identical_option = add_choice(
        app, "--non-identical", options.policies.non_identical,
        {{"replace", Policies::NonIdentical::replace},
         {"discard", Policies::NonIdentical::discard},
         {"hex", Policies::NonIdentical::hex},
         {"skip", Policies::NonIdentical::skip}},
        "A character without an exact counterpart: write U+FFFD (default), drop it, write "
        "NI--XX per source byte, or count it and write nothing");
    RestoreHex restore = RestoreHex::none;
    add_choice(app, "--restore-hex", restore,
               {{"none", RestoreHex::none},
                {"illegal", RestoreHex::illegal},
                {"non-identical", RestoreHex::non_identical},
                {"both", RestoreHex::both}},
               "Turn IL--XX and/or NI--XX text in the input back into the byte XX");

    app.add_option("--module-dir", options.module_dir, "Directory of the conversion modules")
        ->type_name("DIR");
    app.add_flag("--stats", options.stats,
                 "Print bytes read, bytes written and non-identical conversions to stderr");
    app.add_option("files", options.inputs, "Input files ('-' for standard input)")
        ->type_name("FILE");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return kExitSetup;
    }

    if (options.omit_invalid) {
        if (illegal_option->count() == 0) options.policies.illegal = Policies::Illegal::discard;
        if (incomplete_option->count() == 0)
            options.policies.incomplete = Policies::Incomplete::discard;
        if (non_identical_option->count() == 0)
            options.policies.non_identical = Policies::NonIdentical::discard;
    }
    options.policies.restore_illegal_hex =
        restore == RestoreHex::illegal || restore == RestoreHex::both;
    options.policies.restore_non_identical_hex =
        restore == RestoreHex::non_identical || restore == RestoreHex::both;
    options.report_non_identical = options.omit_invalid || non_identical_option->count() > 0;

    if (options.list) return list_conversions(options);
    return convert(options);
}
