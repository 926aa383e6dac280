#include "stream_converter.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vel_iconv_common.h"

namespace vel::tool {
namespace {

constexpr size_t kFailed = static_cast<size_t>(-1);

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

StreamConverter::StreamConverter(host::Conversion &conversion, const Policies &policies,
                                 BufferSizes sizes)
    : conversion_(conversion),
      policies_(policies),
      flags_(behaviour_flags(policies)),
      rules_{policies.restore_illegal_hex, policies.restore_non_identical_hex},
      input_(std::max(sizes.input, kMinimumInput)),
      output_(std::max(sizes.output, kMinimumOutput)) {}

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
    const bool counting = count_dropped_ && policies_.illegal == Policies::Illegal::discard;
    if (!counting && (known || totals_.illegal_handled)) {
        totals_.illegal_handled |= known;
        round_clean_ = false;
        return;
    }
    const uint64_t illegal = count_illegal(bytes_of(std::span<const char>(input_.data(), held_)),
                                           begin, end, rules_, at_end_);
    if (illegal > 0) {
        totals_.illegal_handled = true;
        round_clean_ = false;
    }
    if (counting) totals_.illegal_dropped += illegal;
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

StreamConverter::CallOutcome StreamConverter::replace_unit_by_unit(size_t begin, size_t end,
                                                                   const Writer &write) {
    // Without ICV_REPLACE_INVALID the module stops at an illegal sequence and
    // at a character cut by the end of the call. The first byte of an
    // illegal sequence, offered alone with the flag, is replaced as the
    // sequence would be.
    const int stopping = flags_ & ~ICV_REPLACE_INVALID;
    size_t position = begin;
    CallOutcome outcome;
    conversion_.set_behavior(stopping);
    while (position < end) {
        outcome = convert_range(position, end, false, write);
        position += outcome.consumed;
        if (outcome.write_failure || outcome.error != EILSEQ) break;
        conversion_.set_behavior(flags_);
        const CallOutcome replaced = convert_range(position, position + 1, false, write);
        conversion_.set_behavior(stopping);
        if (replaced.write_failure || replaced.error != 0 || replaced.consumed != 1) {
            outcome = replaced;
            break;
        }
        totals_.illegal_handled = true;
        round_clean_ = false;
        ++position;
        outcome = {};
    }
    conversion_.set_behavior(flags_);
    outcome.consumed = position - begin;
    return outcome;
}

std::optional<Failure> StreamConverter::finish_incomplete(size_t begin, const Writer &write) {
    const size_t size = held_ - begin;
    switch (policies_.incomplete) {
        case Policies::Incomplete::fail:
            return located(failure_of(Failure::Kind::incomplete, 0, EINVAL), begin);
        case Policies::Incomplete::discard:
            totals_.incomplete_handled = true;
            totals_.incomplete_dropped += size;
            return std::nullopt;
        case Policies::Incomplete::replace: {
            // The tail holds one cut character and nothing else, so turning on
            // the replacement changes nothing but its fate.
            conversion_.set_behavior(flags_ | ICV_REPLACE_INVALID);
            const CallOutcome outcome = convert_range(begin, held_, false, write);
            conversion_.set_behavior(flags_);
            if (outcome.write_failure) return outcome.write_failure;
            if (outcome.error != 0)
                return failure_of(Failure::Kind::module, buffer_offset_ + begin, outcome.error);
            totals_.incomplete_handled = true;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

Failure StreamConverter::located(Failure failure, size_t position) const {
    const auto data = bytes_of(std::span<const char>(input_.data(), held_));
    failure.offset = buffer_offset_ + position;
    const Unit unit = unit_at(data, position, rules_, at_end_);
    const size_t length = unit.kind == Unit::Kind::illegal ? unit.extent : held_ - position;
    failure.bytes.assign(input_.data() + position, std::min(length, held_ - position));

    const auto before = data.first(position);
    const auto newline = std::find(before.rbegin(), before.rend(), '\n');
    failure.line = lines_before_ + 1 + count_newlines(before);
    const size_t line_start = static_cast<size_t>(before.rend() - newline);
    failure.column = (newline == before.rend() ? line_characters_ : 0) +
                     count_characters(data, line_start, position, at_end_) + 1;
    return failure;
}

void StreamConverter::advance(size_t consumed) {
    // Lines and the characters of the last one are counted over the input
    // that is gone, so a failure can be placed without keeping its line.
    const auto gone = bytes_of(std::span<const char>(input_.data(), consumed));
    const void *last = consumed == 0 ? nullptr : ::memrchr(gone.data(), '\n', consumed);
    const size_t line_start =
        last == nullptr
            ? 0
            : static_cast<size_t>(static_cast<const unsigned char *>(last) - gone.data()) + 1;
    if (last != nullptr) {
        lines_before_ += count_newlines(gone);
        line_characters_ = 0;
    }
    line_characters_ +=
        round_clean_ ? count_characters_of_valid(gone.subspan(line_start))
                     : count_characters(bytes_of(std::span<const char>(input_.data(), held_)),
                                        line_start, consumed, at_end_);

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
    if (policy_acts || restores)
        cuts = find_cuts(bytes_of(std::span<const char>(input_.data(), held_)), rules_, at_end);
    const size_t end = at_end ? held_ : cuts.undecided;
    // Room for twice the input keeps most text clear of E2BIG, after which
    // what a policy did would have to be found from the bytes.
    if (output_.size() - output_used_ < 2 * end) {
        if (auto failure = flush(write)) return failure;
    }

    const bool tracking_wide = policies_.non_identical == Policies::NonIdentical::replace;
    if (tracking_wide) read_non_identical_count();
    const uint64_t count_before = totals_.non_identical;

    CallOutcome outcome;
    if (replaces_in_call) {
        // A character cut by the end of the call would be replaced: offer
        // only input that ends where nothing is cut.
        if (cuts.safe > 0) outcome = convert_range(0, cuts.safe, true, write);
        consumed = outcome.consumed;
        if (!outcome.write_failure && outcome.error == 0 && consumed < end) {
            outcome = replace_unit_by_unit(consumed, end, write);
            consumed += outcome.consumed;
        }
    } else if (end > 0) {
        outcome = convert_range(0, end, policy_acts, write);
        consumed = outcome.consumed;
    }
    if (tracking_wide && consumed > 0) note_wide_replaced(consumed, count_before);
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

void StreamConverter::note_wide_replaced(size_t end, uint64_t before) {
    read_non_identical_count();
    const uint64_t grown = totals_.non_identical - before;
    // Nearly all text has no U+FFFD at all, and then nothing is looked at;
    // nor once the module is known to write characters above U+FFFF as such.
    if (grown == 0 || module_replaces_wide_ == Knowledge::no) return;
    const bool illegal_replaced = (flags_ & ICV_REPLACE_INVALID) != 0;
    // Once the module is known to write U+FFFD for them, every U+FFFD has a
    // source among the units, and the look ends at the last one.
    const uint64_t enough = module_replaces_wide_ == Knowledge::yes ? grown : UINT64_MAX;
    const Substitutes found =
        count_substitutes(bytes_of(std::span<const char>(input_.data(), held_)), 0, end, rules_,
                          at_end_, illegal_replaced, enough);
    // Unassigned cells come out as U+FFFD for every target, and so do
    // illegal bytes replaced under ICV_REPLACE_INVALID; what is left of the
    // growth are the characters above U+FFFF the target could not hold.
    const uint64_t others = found.unassigned + (illegal_replaced ? found.illegal : 0);
    const uint64_t replaced = std::min(found.wide, grown > others ? grown - others : 0);
    totals_.wide_replaced += replaced;
    if (found.wide > 0 && module_replaces_wide_ == Knowledge::unknown) {
        if (replaced == found.wide) module_replaces_wide_ = Knowledge::yes;
        if (replaced == 0) module_replaces_wide_ = Knowledge::no;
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

    auto fail = [&](Failure failure) -> std::optional<Failure> {
        read_non_identical_count();
        if (auto write_failure = flush(write)) return write_failure;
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
    // The closing reset call, for modules whose target has a state to end.
    if (auto failure = flush(write)) return failure;
    char *out = output_.data();
    size_t out_left = output_.size();
    if (conversion_.iconv(nullptr, nullptr, &out, &out_left) != kFailed)
        output_used_ = output_.size() - out_left;
    return flush(write);
}

}  // namespace vel::tool
