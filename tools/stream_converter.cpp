#include "stream_converter.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vel_iconv_common.h"

namespace vel::tool {
namespace {

constexpr size_t kFailed = static_cast<size_t>(-1);

// Longest proper prefix of a hex group ("IL--" or "NI--" and two digits).
constexpr size_t kHexGroupPrefixMax = 5;

bool is_upper_hex_digit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Whether `text` (shorter than a group) could be the start of a hex group.
bool is_hex_group_prefix(std::span<const char> text) noexcept {
    const char *prefix = text[0] == 'I' ? "IL--" : text[0] == 'N' ? "NI--" : nullptr;
    if (prefix == nullptr) return false;
    for (size_t i = 1; i < text.size(); ++i) {
        if (i < 4 ? text[i] != prefix[i] : !is_upper_hex_digit(text[i])) return false;
    }
    return true;
}

// The module converts hex text cut by the end of a call's input as ordinary
// characters, so a group that may continue in the next read is held back.
size_t end_before_hex_group_prefix(std::span<const char> input) noexcept {
    const size_t first = input.size() > kHexGroupPrefixMax ? input.size() - kHexGroupPrefixMax : 0;
    for (size_t start = first; start < input.size(); ++start) {
        if (is_hex_group_prefix(input.subspan(start))) return start;
    }
    return input.size();
}

}  // namespace

int behaviour_flags(const Policies &policies) noexcept {
    int flags = 0;
    switch (policies.illegal) {
        case Policies::Illegal::fail:
            break;
        case Policies::Illegal::discard:
            flags |= ICV_ILLEGAL_DISCARD;
            break;
        case Policies::Illegal::replace:
            flags |= ICV_REPLACE_INVALID;
            break;
        case Policies::Illegal::hex:
            flags |= ICV_ILLEGAL_REPLACE_HEX;
            break;
    }
    switch (policies.non_identical) {
        case Policies::NonIdentical::replace:
            break;
        case Policies::NonIdentical::discard:
            flags |= ICV_NON_IDENTICAL_DISCARD;
            break;
        case Policies::NonIdentical::hex:
            flags |= ICV_NON_IDENTICAL_REPLACE_HEX;
            break;
        case Policies::NonIdentical::skip:
            flags |= ICV_NON_IDENTICAL_ALT;
            break;
    }
    if (policies.restore_illegal_hex) flags |= ICV_ILLEGAL_RESTORE_HEX;
    if (policies.restore_non_identical_hex) flags |= ICV_NON_IDENTICAL_RESTORE_HEX;
    return flags;
}

StreamConverter::StreamConverter(host::Conversion &conversion, const Policies &policies,
                                 BufferSizes sizes)
    : conversion_(conversion),
      policies_(policies),
      flags_(behaviour_flags(policies)),
      input_(std::max(sizes.input, kMinimumInput)),
      output_(std::max(sizes.output, kMinimumOutput)) {}

std::optional<Failure> StreamConverter::flush(const Writer &write) {
    if (output_used_ == 0) return std::nullopt;
    if (const int error = write(std::span<const char>(output_.data(), output_used_)); error != 0)
        return Failure{Failure::Kind::write, 0, error};
    totals_.bytes_written += output_used_;
    output_used_ = 0;
    return std::nullopt;
}

StreamConverter::CallOutcome StreamConverter::convert_piece(std::span<const char> input,
                                                            const Writer &write) {
    const char *in = input.data();
    size_t in_left = input.size();
    const char *segment_start = in;
    while (true) {
        char *out = output_.data() + output_used_;
        size_t out_left = output_.size() - output_used_;
        errno = 0;
        const size_t result = conversion_.iconv(&in, &in_left, &out, &out_left);
        const int error = errno;
        output_used_ = output_.size() - out_left;
        const size_t consumed = input.size() - in_left;
        if (result != kFailed) {
            totals_.non_identical = result;
            // A policy that handled illegal input leaves EILSEQ behind.
            if (error == EILSEQ) totals_.illegal_handled = true;
            return {consumed, 0, std::nullopt};
        }
        // A call that fails with E2BIG or EINVAL overwrites the EILSEQ that a
        // policy left; ask the probe about what the call committed, as long
        // as the answer can still change anything.
        if ((error == E2BIG || error == EINVAL) && !totals_.illegal_handled &&
            (flags_ & ICV_ILLEGAL_POLICY_MASK) != 0 &&
            holds_illegal(std::span<const char>(segment_start, in)))
            totals_.illegal_handled = true;
        if (error != E2BIG) return {consumed, error, std::nullopt};
        segment_start = in;

        // Nothing fits even an empty buffer: one character needs more room.
        const bool stuck = output_used_ == 0;
        if (auto failure = flush(write)) return {consumed, 0, failure};
        if (stuck) return {consumed, E2BIG, std::nullopt};
    }
}

bool StreamConverter::open_probe() {
    if (probe_) return true;
    auto probe = host::Conversion::open(conversion_.module(), 0);
    if (!probe) return false;
    probe_.emplace(std::move(probe).value());
    probe_output_.resize(output_.size());
    return true;
}

StreamConverter::CallOutcome StreamConverter::probe(int flags, std::span<const char> input) {
    if (!open_probe()) return {0, ENOMEM, std::nullopt};
    probe_->set_behavior(flags);
    const char *in = input.data();
    size_t in_left = input.size();
    while (true) {
        char *out = probe_output_.data();
        size_t out_left = probe_output_.size();
        errno = 0;
        const size_t result = probe_->iconv(&in, &in_left, &out, &out_left);
        const int error = errno;
        const size_t consumed = input.size() - in_left;
        if (result != kFailed) return {consumed, 0, std::nullopt};
        if (error != E2BIG) return {consumed, error, std::nullopt};
        if (out_left == probe_output_.size()) return {consumed, E2BIG, std::nullopt};
    }
}

std::optional<size_t> StreamConverter::complete_prefix(std::span<const char> input) {
    // Every illegal-input policy consumes the same single byte, so discarding
    // frames the input exactly as the real flags do.
    const int flags = (flags_ & ICV_RESTORE_HEX_MASK) | ICV_ILLEGAL_DISCARD;
    const CallOutcome outcome = probe(flags, input);
    if (outcome.error != 0 && outcome.error != EINVAL) return std::nullopt;
    return outcome.consumed;
}

bool StreamConverter::holds_illegal(std::span<const char> input) {
    if (input.empty()) return false;
    return probe(flags_ & ICV_RESTORE_HEX_MASK, input).error == EILSEQ;
}

std::optional<Failure> StreamConverter::finish_incomplete(std::span<const char> tail,
                                                          uint64_t offset, const Writer &write) {
    switch (policies_.incomplete) {
        case Policies::Incomplete::fail:
            return Failure{Failure::Kind::incomplete, offset, EINVAL};
        case Policies::Incomplete::discard:
            totals_.incomplete_handled = true;
            return std::nullopt;
        case Policies::Incomplete::replace: {
            // The tail holds one cut character and nothing else, so turning on
            // the replacement changes nothing but its fate.
            conversion_.set_behavior(flags_ | ICV_REPLACE_INVALID);
            const CallOutcome outcome = convert_piece(tail, write);
            conversion_.set_behavior(flags_);
            if (outcome.write_failure) return outcome.write_failure;
            if (outcome.error != 0) return Failure{Failure::Kind::module, offset, outcome.error};
            totals_.incomplete_handled = true;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void StreamConverter::read_non_identical_count() {
    // A call with no input returns the handle's count at once; the count of a
    // failed call is not returned otherwise.
    const char *in = input_.data();
    size_t in_left = 0;
    char *out = output_.data() + output_used_;
    size_t out_left = 0;
    const size_t result = conversion_.iconv(&in, &in_left, &out, &out_left);
    if (result != kFailed) totals_.non_identical = result;
}

std::optional<Failure> StreamConverter::convert(const Reader &read, const Writer &write) {
    const bool replaces_in_call = (flags_ & ICV_REPLACE_INVALID) != 0;
    const bool restores_hex = (flags_ & ICV_RESTORE_HEX_MASK) != 0;
    uint64_t buffer_offset = 0;  // input offset of input_[0]
    size_t held = 0;             // bytes in input_
    bool at_end = false;

    auto fail = [&](Failure failure) -> std::optional<Failure> {
        read_non_identical_count();
        if (auto write_failure = flush(write)) return write_failure;
        return failure;
    };

    while (!at_end) {
        // A full buffer here would be a character longer than the buffer.
        if (held == input_.size()) return fail({Failure::Kind::module, buffer_offset, EINVAL});
        const ReadResult got = read(std::span<char>(input_).subspan(held));
        if (got.error != 0) return fail({Failure::Kind::read, buffer_offset + held, got.error});
        totals_.bytes_read += got.count;
        held += got.count;
        at_end = got.count == 0;

        const std::span<const char> data(input_.data(), held);
        size_t end = held;
        if (!at_end && restores_hex) end = end_before_hex_group_prefix(data);
        if (replaces_in_call) {
            const auto complete = complete_prefix(data.first(end));
            if (!complete) return fail({Failure::Kind::module, buffer_offset, ENOMEM});
            end = *complete;
        }

        const CallOutcome outcome = convert_piece(data.first(end), write);
        size_t consumed = outcome.consumed;
        if (outcome.error == EILSEQ)
            return fail({Failure::Kind::illegal, buffer_offset + consumed, EILSEQ});
        if (outcome.write_failure) return outcome.write_failure;
        if (outcome.error != 0 && outcome.error != EINVAL)
            return fail({Failure::Kind::module, buffer_offset + consumed, outcome.error});

        if (at_end && consumed < held) {
            if (auto failure =
                    finish_incomplete(data.subspan(consumed), buffer_offset + consumed, write))
                return fail(*failure);
            consumed = held;
        }

        // Carry the unconverted tail (a cut character or hex text) over to
        // the front for the next read.
        std::memmove(input_.data(), input_.data() + consumed, held - consumed);
        held -= consumed;
        buffer_offset += consumed;
    }

    read_non_identical_count();
    // The closing reset call, for modules whose target has a state to end.
    if (auto failure = flush(write)) return failure;
    char *out = output_.data();
    size_t out_left = output_.size();
    if (conversion_.iconv(nullptr, nullptr, &out, &out_left) != kFailed)
        output_used_ = output_.size() - out_left;
    return flush(write);
}

}  // namespace vel::tool
