#include "stream_converter.hpp"
#include "iconv_result.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "vel_iconv_common.h"

namespace vel::tool {
namespace {

using vel::kFailed;

Failure failure_of(Failure::Kind kind, uint64_t offset, int error) {
    Failure failure;
    failure.kind = kind;
    failure.offset = offset;
    failure.error = error;
    return failure;
}

std::span<const unsigned char> bytes_of(std::span<const char> data) {
    return {reinterpret_cast<const unsigned char *>(data.data()), data.size()};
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

const int StreamConverter::kWideProbeFlags = ICV_ILLEGAL_DISCARD;

StreamConverter::StreamConverter(host::Conversion &conversion, const Policies &policies,
                                 BufferSizes sizes, const InputFraming &framing)
    : conversion_(conversion),
      framing_(framing),
      policies_(policies),
      flags_(behaviour_flags(policies)),
      rules_{policies.restore_illegal_hex, policies.restore_non_identical_hex},
      input_(std::max(sizes.input, kMinimumInput)),
      output_(std::max(sizes.output, kMinimumOutput)) {}

std::span<const unsigned char> StreamConverter::held_bytes() const {
    return bytes_of(std::span<const char>(input_.data(), held_));
}

std::optional<Failure> StreamConverter::flush(const Writer &write) {
    if (output_used_ == 0) return std::nullopt;
    if (const int error = write(std::span<const char>(output_.data(), output_used_)); error != 0)
        return failure_of(Failure::Kind::write, 0, error);
    totals_.bytes_written += output_used_;
    output_used_ = 0;
    return std::nullopt;
}

void StreamConverter::note_illegal(size_t begin, size_t end, bool known) {
    // errno tells only whether a policy acted somewhere in a successful call;
    // a call that fails (E2BIG, EINVAL) overwrites it. The units say how often.
    if (!count_handled_ && (known || totals_.illegal_handled)) {
        totals_.illegal_handled |= known;
        round_clean_ = false;
        return;
    }
    const uint64_t illegal = framing_.count_illegal(held_bytes(), begin, end, rules_, at_end_);
    if (illegal > 0) {
        totals_.illegal_handled = true;
        round_clean_ = false;
    }
    if (!count_handled_) return;
    totals_.illegal_handled_count += illegal;
    if (policies_.illegal == Policies::Illegal::discard) totals_.illegal_dropped += illegal;
}

StreamConverter::CallOutcome StreamConverter::convert_range(size_t begin, size_t end,
                                                            bool policy_acts, const Writer &write) {
    const char *in = input_.data() + begin;
    size_t in_left = end - begin;
    size_t segment_start = begin;  // where the current call began
    while (true) {
        char *out = output_.data() + output_used_;
        size_t out_left = output_.size() - output_used_;
        errno = 0;
        const size_t result = conversion_.iconv(&in, &in_left, &out, &out_left);
        const int error = errno;
        output_used_ = output_.size() - out_left;
        const size_t position = end - in_left;
        if (result != kFailed) {
            totals_.non_identical = result;
            // A policy that handled illegal input leaves EILSEQ behind.
            if (policy_acts && error == EILSEQ) note_illegal(segment_start, end, true);
            return {position - begin, 0, std::nullopt};
        }
        if (policy_acts) note_illegal(segment_start, position, false);
        if (error != E2BIG) return {position - begin, error, std::nullopt};
        segment_start = position;

        // Nothing fits even an empty buffer: one character needs more room.
        const bool stuck = output_used_ == 0;
        if (auto failure = flush(write)) return {position - begin, 0, failure};
        if (stuck) return {position - begin, E2BIG, std::nullopt};
    }
}

StreamConverter::CallOutcome StreamConverter::convert_unit_by_unit(size_t begin, size_t end,
                                                                   const Writer &write) {
    // Under ICV_REPLACE_INVALID the module replaces what the end of a call
    // cuts off, so a call may end only where no unit's decision reads beyond
    // it. Where each unit's decision reads into the next (a chain of
    // illegal bytes), no such place exists; offered alone, each unit still
    // comes out as in one call over the whole input: a character whole, and
    // the one byte the module consumes of an illegal sequence, cut off by
    // the end of its call, replaced as the sequence would be.
    const auto data = held_bytes();
    size_t position = begin;
    while (position < end) {
        const Unit unit = framing_.unit_at(data, position, rules_, at_end_);
        // A character cut off by the real end is the caller's to handle.
        if (unit.kind == Unit::Kind::incomplete || unit.kind == Unit::Kind::undecided) break;
        CallOutcome outcome = convert_range(position, position + unit.length, false, write);
        if (outcome.write_failure || outcome.error != 0 || outcome.consumed != unit.length) {
            outcome.consumed += position - begin;
            return outcome;
        }
        if (unit.kind == Unit::Kind::illegal) {
            totals_.illegal_handled = true;
            round_clean_ = false;
            if (count_handled_) ++totals_.illegal_handled_count;
        }
        position += unit.length;
    }
    return {position - begin, 0, std::nullopt};
}

std::optional<Failure> StreamConverter::finish_incomplete(size_t begin, const Writer &write) {
    const size_t size = held_ - begin;
    switch (policies_.incomplete) {
        case Policies::Incomplete::fail:
            return located(failure_of(Failure::Kind::incomplete, 0, EINVAL), begin);
        case Policies::Incomplete::discard:
            totals_.incomplete_handled = true;
            ++totals_.incomplete_handled_count;
            totals_.incomplete_dropped += size;
            return std::nullopt;
        case Policies::Incomplete::replace: {
            // The one place the handle's flags change after it is opened: no
            // flag replaces a character cut off by the end alone, and only the
            // tool knows that this end is the real one. The tail holds that
            // one character and nothing else, so turning on the replacement
            // for one call changes nothing but its fate.
            conversion_.set_behavior(flags_ | ICV_REPLACE_INVALID);
            const CallOutcome outcome = convert_range(begin, held_, false, write);
            conversion_.set_behavior(flags_);
            if (outcome.write_failure) return outcome.write_failure;
            if (outcome.error != 0)
                return failure_of(Failure::Kind::module, buffer_offset_ + begin, outcome.error);
            totals_.incomplete_handled = true;
            ++totals_.incomplete_handled_count;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

Failure StreamConverter::located(Failure failure, size_t position) const {
    const auto data = held_bytes();
    failure.offset = buffer_offset_ + position;
    const Unit unit = framing_.unit_at(data, position, rules_, at_end_);
    const size_t length = unit.kind == Unit::Kind::illegal ? unit.extent : held_ - position;
    failure.bytes.assign(input_.data() + position, std::min(length, held_ - position));

    failure.line = lines_before_ + 1 + framing_.count_newlines(data.first(position));
    const size_t line_start = framing_.line_start(data, position);
    const bool same_line = line_start == InputFraming::kBeforeData;
    failure.column =
        (same_line ? line_characters_ : 0) +
        framing_.count_characters(data, same_line ? 0 : line_start, position, at_end_) + 1;
    return failure;
}

void StreamConverter::advance(size_t consumed) {
    // Lines and the characters of the last one are counted over the input
    // that is gone, so a failure can be placed without keeping its line.
    const auto gone = bytes_of(std::span<const char>(input_.data(), consumed));
    size_t line_start = framing_.line_start(gone, consumed);
    if (line_start == InputFraming::kBeforeData) {
        line_start = 0;
    } else {
        lines_before_ += framing_.count_newlines(gone);
        line_characters_ = 0;
    }
    line_characters_ +=
        round_clean_ ? framing_.count_characters_of_valid(gone.subspan(line_start))
                     : framing_.count_characters(held_bytes(), line_start, consumed, at_end_);

    std::memmove(input_.data(), input_.data() + consumed, held_ - consumed);
    held_ -= consumed;
    buffer_offset_ += consumed;
}

std::optional<Failure> StreamConverter::convert_held(bool at_end, size_t &consumed,
                                                     const Writer &write) {
    const bool replaces_in_call = (flags_ & ICV_REPLACE_INVALID) != 0;
    const bool policy_acts = (flags_ & ICV_ILLEGAL_POLICY_MASK) != 0;
    const bool restores = (flags_ & ICV_RESTORE_HEX_MASK) != 0;
    consumed = 0;
    round_clean_ = true;

    // Without a policy or a restore flag the module stops by itself at a
    // character cut by the end of the call, and nothing is lost with errno.
    Cuts cuts{held_, held_};
    if (policy_acts || restores) cuts = framing_.find_cuts(held_bytes(), rules_, at_end);
    const size_t end = at_end ? held_ : cuts.undecided;
    // Room for twice the input keeps most text clear of E2BIG, after which
    // what a policy did would have to be found from the bytes.
    if (output_.size() - output_used_ < 2 * end) {
        if (auto failure = flush(write)) return failure;
    }

    const bool tracking_wide =
        wide_probe_ != nullptr && policies_.non_identical == Policies::NonIdentical::replace;
    if (tracking_wide) read_non_identical_count();
    const uint64_t count_before = totals_.non_identical;

    CallOutcome outcome;
    if (replaces_in_call) {
        // A character cut by the end of the call would be replaced: offer
        // only input that ends where nothing is cut.
        if (cuts.safe > 0) outcome = convert_range(0, cuts.safe, true, write);
        consumed = outcome.consumed;
        if (!outcome.write_failure && outcome.error == 0 && consumed < end) {
            outcome = convert_unit_by_unit(consumed, end, write);
            consumed += outcome.consumed;
        }
    } else if (end > 0) {
        outcome = convert_range(0, end, policy_acts, write);
        consumed = outcome.consumed;
    }
    if (tracking_wide && consumed > 0) {
        // Nearly all text has no U+FFFD at all, and then nothing is looked at.
        read_non_identical_count();
        if (totals_.non_identical != count_before) note_wide_replaced(consumed);
    }
    if (outcome.write_failure) return outcome.write_failure;
    if (outcome.error == EILSEQ)
        return located(failure_of(Failure::Kind::illegal, 0, EILSEQ), consumed);
    if (outcome.error != 0 && outcome.error != EINVAL)
        return failure_of(Failure::Kind::module, buffer_offset_ + consumed, outcome.error);

    if (at_end && consumed < held_) {
        if (auto failure = finish_incomplete(consumed, write)) return failure;
        consumed = held_;
    }
    return std::nullopt;
}

void StreamConverter::note_wide_replaced(size_t end) {
    // The probe's target writes each character above U+FFFF as a surrogate
    // pair and nothing else with a high surrogate; illegal input it drops,
    // and what restored hex text stands for is ASCII to it, so its output
    // is whole code units and has one high surrogate per such character. A
    // unit that the end of the range cuts, it leaves unconsumed.
    const char *in = input_.data();
    size_t in_left = end;
    std::array<unsigned char, 4096> scratch;
    while (in_left > 0) {
        char *out = reinterpret_cast<char *>(scratch.data());
        size_t out_left = scratch.size();
        errno = 0;
        const size_t result = wide_probe_->iconv(&in, &in_left, &out, &out_left);
        const int error = errno;
        const size_t written = scratch.size() - out_left;
        for (size_t i = 1; i < written; i += 2)
            totals_.wide_replaced += (scratch[i] & 0xFC) == 0xD8;
        if (result != kFailed || error != E2BIG) break;
    }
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
    held_ = 0;
    buffer_offset_ = 0;
    lines_before_ = 0;
    line_characters_ = 0;
    at_end_ = false;

    // What the module holds back before bad input belongs to the output
    // before it.
    auto fail = [&](Failure failure) -> std::optional<Failure> {
        read_non_identical_count();
        const bool input_fault =
            failure.kind == Failure::Kind::illegal || failure.kind == Failure::Kind::incomplete;
        // At a stop on bad input, the bytes read are those up to the end of
        // the bytes found bad: how far the reads had gone beyond them depends
        // on how the input arrived, which nothing the user sees may show.
        if (input_fault) {
            const uint64_t read_here = buffer_offset_ + held_;
            const uint64_t through_fault = failure.offset + failure.bytes.size();
            if (read_here > through_fault) totals_.bytes_read -= read_here - through_fault;
        }
        if (auto output_failure = input_fault ? finish_output(write) : flush(write))
            return output_failure;
        return failure;
    };

    while (!at_end_) {
        // Whatever is held back is a few bytes at most; a full buffer here
        // would be a unit longer than the buffer.
        if (held_ == input_.size())
            return fail(failure_of(Failure::Kind::module, buffer_offset_, EINVAL));
        const ReadResult got = read(std::span<char>(input_).subspan(held_));
        if (got.error != 0)
            return fail(failure_of(Failure::Kind::read, buffer_offset_ + held_, got.error));
        totals_.bytes_read += got.count;
        held_ += got.count;
        at_end_ = got.count == 0;

        size_t consumed = 0;
        if (auto failure = convert_held(at_end_, consumed, write)) return fail(*failure);
        advance(consumed);
    }

    read_non_identical_count();
    return finish_output(write);
}

std::optional<Failure> StreamConverter::finish_output(const Writer &write) {
    // Too little room leaves what the module holds where it is: send the
    // output out and ask once more.
    for (bool retried = false;; retried = true) {
        char *out = output_.data() + output_used_;
        size_t out_left = output_.size() - output_used_;
        errno = 0;
        const size_t result = conversion_.iconv(nullptr, nullptr, &out, &out_left);
        const int error = errno;
        output_used_ = output_.size() - out_left;
        if (auto failure = flush(write)) return failure;
        if (result != kFailed) return std::nullopt;
        if (error != E2BIG || retried)
            return failure_of(Failure::Kind::module, buffer_offset_ + held_, error);
    }
}

}  // namespace vel::tool
