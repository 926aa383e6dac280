// Drives an encoder module as a host does, for tests: one call and the flush
// call, or a stream of calls with the input offered in pieces and the output
// in small buffers, ending with the flush call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "iconv_result.h"
#include "module_api.h"

namespace vel::test {

using vel::kFailed;
inline constexpr size_t kWholeInput = static_cast<size_t>(-1);
inline constexpr size_t kAmpleRoom = 1 << 16;

// Short names of the behaviour flags, for case tables.
inline constexpr int REPLACE = ICV_REPLACE_INVALID;
inline constexpr int IL_DISCARD = ICV_ILLEGAL_DISCARD;
inline constexpr int IL_HEX = ICV_ILLEGAL_REPLACE_HEX;
inline constexpr int IL_RESTORE = ICV_ILLEGAL_RESTORE_HEX;
inline constexpr int NI_DISCARD = ICV_NON_IDENTICAL_DISCARD;
inline constexpr int NI_HEX = ICV_NON_IDENTICAL_REPLACE_HEX;
inline constexpr int NI_RESTORE = ICV_NON_IDENTICAL_RESTORE_HEX;
inline constexpr int NI_ALT = ICV_NON_IDENTICAL_ALT;

// A handle of a module, closed at the end of the scope.
struct ModuleHandle {
    const ModuleApi &api;
    icv_context *cd;
    ModuleHandle(const ModuleApi &module, int flags)
        : api(module), cd(module.open_attr(flags, nullptr)) {}
    ~ModuleHandle() { api.close(cd); }
    ModuleHandle(const ModuleHandle &) = delete;
    ModuleHandle &operator=(const ModuleHandle &) = delete;
};

struct Outcome {
    std::string output;   // the committed output bytes, the flush call's included
    size_t result = 0;    // what the last conversion call returned
    int error = 0;        // errno when result is (size_t)-1, else 0
    size_t consumed = 0;  // input bytes consumed
    uint64_t count = 0;   // the handle's non_identical_count at the end
    bool operator==(const Outcome &) const = default;
};

// One _icv_iconv call on exact-size copies of the input and the output room
// (a read past the count shows under AddressSanitizer, a write past the room
// fails the test). A null input makes it the flush call.
struct CallResult {
    size_t result;
    int error;
    size_t consumed;
    std::string written;
};
CallResult call(const ModuleApi &api, icv_context *cd, const std::string_view *input, size_t room);

// One conversion call on a new handle with `room` bytes of output, then the
// flush call with what room is left. The result and error are the
// conversion call's, or the flush call's when only that one fails.
Outcome encode_once(const ModuleApi &api, int flags, std::string_view input,
                    size_t room = kAmpleRoom);

// The conversion of `input` as a host performs it: offered `chunk` bytes
// more at a time (whole when kWholeInput), the output in buffers of `room`
// bytes flushed whenever a call fails with E2BIG (a buffer too small for the
// next character grows by one byte for the next call only), a call failing
// with EINVAL repeated once more input is there. Stops at EILSEQ or at the
// end of the input, and ends with the flush call.
Outcome encode_streaming(const ModuleApi &api, int flags, std::string_view input, size_t chunk,
                         size_t room);

// One row of a case table: encode_once, after checking that the same input
// gives the same through output rooms of every size from 1 byte upward and,
// unless the flags make the end of a call's input matter
// (ICV_REPLACE_INVALID, the restore flags), offered in pieces of every size.
Outcome encode_case(const ModuleApi &api, int flags, std::string_view input,
                    size_t room = kAmpleRoom);

// encode_once on the reference model of the form's encoder.
Outcome model_encode_once(UnicodeForm form, int flags, std::string_view input,
                          size_t room = kAmpleRoom);

// Bytes from a list of values 0..255.
std::string bytes(std::initializer_list<int> values);

// The six characters of the hex group of each byte, as ASCII:
// groups("IL--", {0xA0, 0x41}) is "IL--A0IL--41".
std::string groups(const char *prefix, std::string_view data);

// "41 A4 A2" for failure messages.
std::string hex(std::string_view data);

}  // namespace vel::test
