// What the streaming converter must give for an input, worked out from
// conversion calls over the whole input at once with ample output room, so
// nothing is ever cut: the reference for the tests and the fuzzer that cut
// the same input into reads of every size.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "iconv_result.h"
#include "stream_converter.hpp"
#include "vel_iconv_common.h"

namespace vel::test {

struct WholeInputResult {
    std::string output;
    std::optional<tool::Failure::Kind> failure;
    uint64_t failure_offset = 0;
    uint64_t non_identical = 0;
    bool illegal_handled = false;
    bool incomplete_handled = false;
    uint64_t illegal_dropped = 0;
    uint64_t incomplete_dropped = 0;
};

namespace whole_input_detail {

struct Call {
    std::string output;
    size_t consumed = 0;
    int error = 0;  // errno after the call, also when it succeeded
    bool failed = false;
};

inline Call call(host::Conversion &conversion, std::string_view input) {
    Call done;
    done.output.resize(input.size() * 12 + 64);
    const char *in = input.data();
    size_t in_left = input.size();
    char *out = done.output.data();
    size_t out_left = done.output.size();
    errno = 0;
    const size_t result = conversion.iconv(&in, &in_left, &out, &out_left);
    done.error = errno;
    done.failed = result == kFailed;
    done.consumed = input.size() - in_left;
    done.output.resize(done.output.size() - out_left);
    return done;
}

inline uint64_t count_of(host::Conversion &conversion) {
    const char *in = "";
    size_t in_left = 0;
    char *out = nullptr;
    size_t out_left = 0;
    return conversion.iconv(&in, &in_left, &out, &out_left);
}

}  // namespace whole_input_detail

// `module` is the loaded conversion module; every call is made on a fresh
// handle with the whole input, or the whole of one part of it.
inline WholeInputResult whole_input_result(const std::shared_ptr<const host::Module> &module,
                                           const tool::Policies &policies, std::string_view input) {
    using namespace whole_input_detail;
    const int flags = tool::behaviour_flags(policies);
    WholeInputResult result;
    auto open = [&](int with) { return std::move(host::Conversion::open(module, with).value()); };

    // Where a character cut off by the end starts: discarding illegal bytes
    // frames the input as every illegal-input policy does, and without
    // ICV_REPLACE_INVALID the cut character is left unconsumed.
    const int base = flags & ~ICV_ILLEGAL_POLICY_MASK;
    host::Conversion discarding = open(base | ICV_ILLEGAL_DISCARD);
    const Call framed = call(discarding, input);
    const size_t complete =
        framed.failed && framed.error == EINVAL ? framed.consumed : input.size();
    const std::string_view tail = input.substr(complete);

    // Illegal sequences: each one replaced by U+FFFD adds a count that
    // discarding does not; so does a cut character.
    host::Conversion replacing = open(base | ICV_REPLACE_INVALID);
    call(replacing, input);
    const uint64_t illegal = count_of(replacing) - count_of(discarding) - (tail.empty() ? 0 : 1);

    host::Conversion conversion = open(flags);
    const Call converted = call(conversion, input);
    result.output = converted.output;
    if (converted.failed && converted.error == EILSEQ) {
        result.failure = tool::Failure::Kind::illegal;
        result.failure_offset = converted.consumed;
        result.non_identical = count_of(conversion);
        return result;
    }
    result.non_identical = count_of(conversion);
    result.illegal_handled = policies.illegal != tool::Policies::Illegal::fail && illegal > 0;
    if (policies.illegal == tool::Policies::Illegal::discard) result.illegal_dropped = illegal;
    if (tail.empty()) return result;

    if (flags & ICV_REPLACE_INVALID) {
        // The whole call replaced the cut character at the end, as a call on
        // it alone does; take that back unless it is to be replaced.
        host::Conversion alone = open(flags);
        const Call replaced = call(alone, tail);
        if (policies.incomplete != tool::Policies::Incomplete::replace) {
            result.output.resize(result.output.size() - replaced.output.size());
            result.non_identical -= count_of(alone);
        }
    } else if (policies.incomplete == tool::Policies::Incomplete::replace) {
        conversion.set_behavior(flags | ICV_REPLACE_INVALID);
        result.output += call(conversion, tail).output;
        result.non_identical = count_of(conversion);
    }
    switch (policies.incomplete) {
        case tool::Policies::Incomplete::fail:
            result.failure = tool::Failure::Kind::incomplete;
            result.failure_offset = complete;
            break;
        case tool::Policies::Incomplete::discard:
            result.incomplete_handled = true;
            result.incomplete_dropped = tail.size();
            break;
        case tool::Policies::Incomplete::replace:
            result.incomplete_handled = true;
            break;
    }
    return result;
}

}  // namespace vel::test
