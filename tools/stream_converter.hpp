// Streaming conversion for the command-line tool: reads input in fixed-size
// pieces, converts through a host conversion handle into a fixed-size output
// buffer, and writes the output out whenever the buffer fills. Memory use
// does not depend on the size of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vel_host.hpp"

namespace vel::tool {

// What to do at each kind of conversion trouble.
struct Policies {
    enum class Illegal { fail, discard, replace, hex };
    enum class Incomplete { fail, discard, replace };
    enum class NonIdentical { replace, discard, hex, skip };

    Illegal illegal = Illegal::fail;
    Incomplete incomplete = Incomplete::fail;
    NonIdentical non_identical = NonIdentical::replace;
    bool restore_illegal_hex = false;
    bool restore_non_identical_hex = false;
};

// Behaviour flags for the handle. Incomplete input is handled by the stream
// at the real end of the input only, so its policy adds no flag here.
int behaviour_flags(const Policies &policies) noexcept;

// Bytes read into `buffer` (0 at the end of the input), or the errno of a
// failed read.
struct ReadResult {
    size_t count = 0;
    int error = 0;
};
using Reader = std::function<ReadResult(std::span<char> buffer)>;
// Writes all of `data`; 0, or the errno of a failed write.
using Writer = std::function<int(std::span<const char> data)>;

struct Failure {
    enum class Kind { illegal, incomplete, read, write, module };
    Kind kind;
    uint64_t offset = 0;  // illegal, incomplete: offset of the first byte in the input
    int error = 0;        // read, write, module: errno
};

struct Totals {
    uint64_t bytes_read = 0;
    uint64_t bytes_written = 0;
    uint64_t non_identical = 0;       // as the last successful conversion call returned it
    bool illegal_handled = false;     // a policy replaced or dropped illegal input
    bool incomplete_handled = false;  // incomplete input at an end was replaced or dropped
};

struct BufferSizes {
    size_t input = 64 * 1024;
    size_t output = 128 * 1024;
};

class StreamConverter {
  public:
    // The handle is opened by the caller with behaviour_flags(policies).
    StreamConverter(host::Conversion &conversion, const Policies &policies, BufferSizes sizes = {});

    // Converts one input from its start to its end and writes everything
    // converted before a failure. Several inputs may follow each other; the
    // totals add up over all of them.
    std::optional<Failure> convert(const Reader &read, const Writer &write);

    const Totals &totals() const noexcept { return totals_; }

    // Buffers are at least this large, so a held-back tail always leaves room.
    static constexpr size_t kMinimumInput = 16;
    static constexpr size_t kMinimumOutput = 64;

  private:
    struct CallOutcome {
        size_t consumed = 0;
        int error = 0;  // 0, EINVAL or EILSEQ at `consumed`, or another errno
        std::optional<Failure> write_failure;
    };

    CallOutcome convert_piece(std::span<const char> input, const Writer &write);
    std::optional<Failure> flush(const Writer &write);
    std::optional<Failure> finish_incomplete(std::span<const char> tail, uint64_t offset,
                                             const Writer &write);

    // Where the incomplete character at the end of `input` starts (its size
    // when there is none), found on a second handle that discards illegal
    // input. Needed while ICV_REPLACE_INVALID is on, since the handle would
    // replace a character merely cut by the end of a read.
    std::optional<size_t> complete_prefix(std::span<const char> input);
    // Whether `input`, which ends at a character boundary, holds illegal input.
    bool holds_illegal(std::span<const char> input);
    CallOutcome probe(int flags, std::span<const char> input);
    bool open_probe();
    void read_non_identical_count();

    host::Conversion &conversion_;
    Policies policies_;
    int flags_;
    std::vector<char> input_;
    std::vector<char> output_;
    size_t output_used_ = 0;
    std::vector<char> probe_output_;
    std::optional<host::Conversion> probe_;
    Totals totals_;
};

}  // namespace vel::tool
