// Whole-string conversion in one call, and the handle's running count: the
// conveniences of the C++ face over a Conversion's iconv.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "iconv_result.h"
#include "vel_host.hpp"

namespace vel::host {
namespace {

using vel::kFailed;

// No character of any target needs this much room, hex groups included: a
// module that reports E2BIG with this much free space is not making progress.
constexpr size_t kRoomForAnyCharacter = 1024;

Error conversion_error(int error, size_t offset) {
    switch (error) {
        case EILSEQ:
            return {Error::Kind::illegal_input,
                    "illegal input sequence at byte offset " + std::to_string(offset), offset,
                    error};
        case EINVAL:
            return {Error::Kind::incomplete_input,
                    "incomplete character at end of input at byte offset " + std::to_string(offset),
                    offset, error};
        default:
            return {Error::Kind::conversion_failed,
                    "conversion failed at byte offset " + std::to_string(offset) + ": " +
                        std::strerror(error),
                    offset, error};
    }
}

}  // namespace

size_t Conversion::non_identical_count() noexcept {
    // A call with no input returns the count at once and changes nothing.
    const char none = 0;
    const char *in = &none;
    size_t in_left = 0;
    char sink = 0;
    char *out = &sink;
    size_t out_left = 0;
    return iconv(&in, &in_left, &out, &out_left);
}

Result<std::string> Conversion::convert(std::string_view input) {
    iconv(nullptr, nullptr, nullptr, nullptr);
    // Most targets of the family write at most twice the input's size.
    std::string output(std::max<size_t>(input.size() * 2, 64), '\0');
    size_t used = 0;
    const char *in = input.data();
    size_t in_left = input.size();
    const bool flushing_only = in_left == 0;  // an empty view may hold a null pointer
    for (bool flushing = flushing_only;;) {
        char *out = output.data() + used;
        size_t out_left = output.size() - used;
        const size_t room = out_left;
        const size_t in_before = in_left;
        errno = 0;
        const size_t result = flushing ? iconv(nullptr, nullptr, &out, &out_left)
                                       : iconv(&in, &in_left, &out, &out_left);
        const int error = errno;
        used = output.size() - out_left;
        if (result != kFailed) {
            if (flushing) break;
            flushing = true;
            continue;
        }
        const size_t offset = input.size() - in_left;
        const bool stuck = out_left == room && in_left == in_before && room >= kRoomForAnyCharacter;
        if (error != E2BIG || stuck) {
            iconv(nullptr, nullptr, nullptr, nullptr);
            return conversion_error(error, offset);
        }
        output.resize(output.size() * 2);
    }
    output.resize(used);
    return output;
}

Result<std::string> convert(std::string_view to, std::string_view from, std::string_view input,
                            int flags, const std::filesystem::path &directory) {
    auto conversion = Conversion::open(to, from, flags, directory);
    if (!conversion) return conversion.error();
    return conversion->convert(input);
}

}  // namespace vel::host
