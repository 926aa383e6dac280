// Builds of one module side by side, call by call: each call of each build
// converts the same text in turn, so that the slow drifts of a shared machine
// (which move single figures by a third here) fall on every build alike. The
// decoder and encoder tools (module_ab, encoder_ab) share the command line,
// the loading, the timed loop and the table; each brings its own text, its
// own options and its own check of a call's output.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corpus.h"

namespace bench {

// One build under comparison, given as FILE[@PATH][#ROOM]: the module's
// file, the path forced on it for its first conversion (empty: the inherited
// one), and the output buffer of its calls (0: the run's). A room per build
// sets calls into a small buffer beside whole calls of a copy of the same
// build in one process, so that the share of a small buffer is taken from
// calls made in turn rather than from two runs.
struct BuildArgument {
    std::string file;
    std::string forced_path;
    std::size_t room = 0;

    // How the build is named in the table: the argument as given.
    std::string label() const;
};

// The shared options; by default the prose corpus, 20 calls.
struct SideBySideOptions {
    std::string corpus;
    std::size_t bytes;
    int calls;
    std::vector<BuildArgument> builds;
};

// An option of one tool alone: a flag, or one that takes the next argument.
struct ToolOption {
    std::string_view name;
    bool takes_value;
    std::function<void(const char *value)> set;  // value is null for a flag
};

// Reads --corpus NAME, --bytes N (default_bytes when absent), --calls N, the
// tool's own options and the builds. Empty on an unknown option, an option
// missing its value, or no bytes or calls to time; the caller then prints its usage.
std::optional<SideBySideOptions> parse_side_by_side(int argc, char **argv,
                                                    std::size_t default_bytes,
                                                    std::initializer_list<ToolOption> own);

// The corpus of that name, or null after printing "TOOL: no corpus named
// NAME" to stderr.
const CorpusKind *find_corpus(const char *tool, std::string_view name);

// How a timed call of a build takes the text: whole in one conversion; one
// conversion per line on one handle (reset before each pass), as a host that
// converts line by line; or as strings of about ten bytes, each with a
// handle of its own (open, convert, close), where the cost of a call's
// entry and of the handle shows.
enum class CallShape { whole, lines, strings };

// What differs between the kinds of module being compared.
struct SideBySideRun {
    const char *tool;              // prefixes every message
    const char *path_variable;     // read by a module on its first conversion
    std::string_view first_input;  // a short text the module converts whole
    int flags = 0;                 // the converter's open flags
    std::size_t output_per_input;  // output bytes a byte of text may need, at most
    // Whether a call's output is right; unset, every complete call is.
    std::function<bool(std::string_view output)> output_is_right;
    const char *failure;  // the message after a build's name when a call fails
    CallShape shape = CallShape::whole;
    // The output buffer of each conversion call, as a host with a small
    // buffer gives it: each piece goes through calls of this much room, each
    // call after the first continuing where E2BIG left the one before. 0:
    // room for the whole output.
    std::size_t room = 0;
    // When set, each build converts a text of its own, with a first input of
    // its own (builds that read the same text in different forms), in place
    // of the shared text and first_input.
    struct OwnInput {
        std::string_view text;
        std::string_view first_input;
    };
    std::function<OwnInput(const BuildArgument &)> own_input = {};
    // The bytes a figure counts per call; 0: those of the text converted.
    std::size_t rate_bytes = 0;
};

// Loads every build, fixes each one's path with a first conversion under
// path_variable (restored afterwards), times calls conversions of text per
// build in turn and prints "HEADING, N bytes, C calls each" and the table of
// best, first-quartile and median MB/s. A call of the lines or strings shape
// is one pass over all of the text's pieces. With a room, the output of the
// calls is not checked (each call overwrites the buffer), only that every
// piece is converted whole. Returns the exit status: 0, or 1
// after a message when a call fails. Throws std::runtime_error when a build
// cannot be loaded.
int time_side_by_side(const SideBySideRun &run, const std::vector<BuildArgument> &builds, int calls,
                      std::string_view heading, std::string_view text);

}  // namespace bench
