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

#include "input_units.hpp"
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
    Kind kind = Kind::module;
    uint64_t offset = 0;  // illegal, incomplete: offset of the first byte in the input
    int error = 0;        // read, write, module: errno
    // illegal, incomplete: where the bytes stand (1-based; the column counts
    // characters) and the bytes themselves: an illegal sequence up to and
    // including the byte found bad, or the bytes of a cut-off character.
    uint64_t line = 0;
    uint64_t column = 0;
    std::string bytes;
};

struct Totals {
    uint64_t bytes_read = 0;
    uint64_t bytes_written = 0;
    uint64_t non_identical = 0;       // as the last successful conversion call returned it
    bool illegal_handled = false;     // a policy replaced or dropped illegal input
    bool incomplete_handled = false;  // incomplete input at an end was replaced or dropped
    // Illegal sequences a policy replaced, dropped or wrote as hex (kept
    // while counting is on, see StreamConverter::set_count_handled).
    uint64_t illegal_handled_count = 0;
    uint64_t illegal_dropped = 0;           // illegal bytes skipped (Illegal::discard)
    uint64_t incomplete_handled_count = 0;  // cut-off characters replaced or dropped
    uint64_t incomplete_dropped = 0;        // bytes of cut-off characters dropped
    // Characters above U+FFFF that the module wrote as U+FFFD (kept under
    // NonIdentical::replace with a probe only, see set_wide_probe).
    uint64_t wide_replaced = 0;
};

struct BufferSizes {
    size_t input = 64 * 1024;
    size_t output = 128 * 1024;
};

// The result of a conversion does not depend on how the reader cuts the
// input: the module is only offered input that ends where no character or
// hex group is cut, or where it stops by itself at a cut character, so every
// call decides each character as one call over the whole input would. The
// converter carries unconsumed input forward and leaves the handle's flags
// as they were opened, with one exception (see finish_incomplete).
class StreamConverter {
  public:
    // The handle is opened by the caller with behaviour_flags(policies);
    // `framing` is that of the conversion's source.
    StreamConverter(host::Conversion &conversion, const Policies &policies, BufferSizes sizes = {},
                    const InputFraming &framing = euc_jis_2004_framing());

    // Converts one input from its start to its end and writes everything
    // converted before a failure. Several inputs may follow each other; the
    // totals add up over all of them.
    std::optional<Failure> convert(const Reader &read, const Writer &write);

    const Totals &totals() const noexcept { return totals_; }

    // Whether Totals::illegal_handled_count and illegal_dropped are kept.
    // Counting takes a second look at input in which a policy acted; on by
    // default.
    void set_count_handled(bool count) noexcept { count_handled_ = count; }

    // For a target that writes characters above U+FFFF as U+FFFD: a handle
    // from the same source to UTF-16LE, which writes them as surrogate
    // pairs, opened with kWideProbeFlags. Input in which the count of
    // non-identical conversions grew is converted again through it, and its
    // high surrogates are those characters, so Totals::wide_replaced is kept
    // without the tool knowing the tables.
    void set_wide_probe(host::Conversion *probe) noexcept { wide_probe_ = probe; }
    static const int kWideProbeFlags;  // ICV_ILLEGAL_DISCARD

    // Buffers are at least this large, so a held-back tail always leaves room.
    static constexpr size_t kMinimumInput = 32;
    static constexpr size_t kMinimumOutput = 64;

  private:
    struct CallOutcome {
        size_t consumed = 0;
        int error = 0;  // 0, EINVAL or EILSEQ at `consumed`, or another errno
        std::optional<Failure> write_failure;
    };

    // Converts input_[begin, end), flushing the output whenever it fills.
    CallOutcome convert_range(size_t begin, size_t end, bool policy_acts, const Writer &write);
    // Under ICV_REPLACE_INVALID, units that cannot be offered in one call
    // because each one's decision reads into the next: each is offered in a
    // call of its own.
    CallOutcome convert_unit_by_unit(size_t begin, size_t end, const Writer &write);
    // Converts what input_ holds as far as it can be decided; returns the
    // bytes consumed, or the failure.
    std::optional<Failure> convert_held(bool at_end, size_t &consumed, const Writer &write);
    std::optional<Failure> flush(const Writer &write);
    // The flush call: the module writes what it holds back for what might
    // follow, then the output goes out.
    std::optional<Failure> finish_output(const Writer &write);
    std::optional<Failure> finish_incomplete(size_t begin, const Writer &write);
    // Notes illegal input that a policy handled in input_[begin, end).
    void note_illegal(size_t begin, size_t end, bool known);
    Failure located(Failure failure, size_t position) const;
    void advance(size_t consumed);
    void read_non_identical_count();
    // Counts the characters above U+FFFF in input_[0, end) through the probe.
    void note_wide_replaced(size_t end);
    std::span<const unsigned char> held_bytes() const;

    host::Conversion &conversion_;
    host::Conversion *wide_probe_ = nullptr;
    const InputFraming &framing_;
    Policies policies_;
    int flags_;
    UnitRules rules_;
    bool at_end_ = false;
    bool round_clean_ = true;  // no illegal input was handled in this round
    bool count_handled_ = true;
    std::vector<char> input_;
    size_t held_ = 0;               // bytes in input_
    uint64_t buffer_offset_ = 0;    // input offset of input_[0]
    uint64_t lines_before_ = 0;     // newlines before input_[0]
    uint64_t line_characters_ = 0;  // characters from the line start to input_[0]
    std::vector<char> output_;
    size_t output_used_ = 0;
    Totals totals_;
};

}  // namespace vel::tool
