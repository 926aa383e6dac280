// Drives a conversion module of either direction as a host does, for tests:
// one call, or a stream of calls with the input offered in pieces and the
// output in small buffers. What differs between decoders and encoders (how a
// call is checked, the flush call that ends an encoder's conversion, where
// input may be cut) comes in a Direction; conversion_harness.h and
// tests/encoder/encoder_harness.h are the two faces over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "exact_call.h"
#include "iconv_result.h"
#include "vel_iconv_common.h"

namespace vel::test {

using vel::kFailed;

// Short names of the behaviour flags, for case tables.
inline constexpr int REPLACE = ICV_REPLACE_INVALID;
inline constexpr int IL_DISCARD = ICV_ILLEGAL_DISCARD;
inline constexpr int IL_HEX = ICV_ILLEGAL_REPLACE_HEX;
inline constexpr int IL_RESTORE = ICV_ILLEGAL_RESTORE_HEX;
inline constexpr int NI_DISCARD = ICV_NON_IDENTICAL_DISCARD;
inline constexpr int NI_HEX = ICV_NON_IDENTICAL_REPLACE_HEX;
inline constexpr int NI_RESTORE = ICV_NON_IDENTICAL_RESTORE_HEX;
inline constexpr int NI_ALT = ICV_NON_IDENTICAL_ALT;

inline constexpr size_t kWholeInput = static_cast<size_t>(-1);
inline constexpr size_t kAmpleRoom = 1 << 16;

// The entry points a host calls, resolved from a loaded module.
struct ModuleApi {
    icv_context *(*open_attr)(int flags, void *reserved) = nullptr;
    size_t (*iconv)(icv_context *cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
                    size_t *outbytesleft) = nullptr;
    int (*iconvctl)(icv_context *cd, int request, void *argument) = nullptr;
    size_t (*iconvstr)(const char *inbuf, size_t *inbytesleft, char *outbuf, size_t *outbytesleft,
                       int flags) = nullptr;
    void (*close)(icv_context *cd) = nullptr;
};

// A handle of a module opened with `flags`, closed at the end of the scope.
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
    std::string output;   // the committed output bytes, a flush call's included
    size_t result = 0;    // what the last conversion call returned
    int error = 0;        // errno when result is (size_t)-1, else 0
    size_t consumed = 0;  // input bytes consumed
    uint64_t count = 0;   // the handle's non_identical_count at the end
    bool operator==(const Outcome &) const = default;
};

// A row of a conversion case table: one call on a new handle opened with
// `flags`, with `room` bytes of output (and the flush call, for an encoder).
// `consumed` and `output` are where the caller's input and output stand
// afterwards; error 0 means success, and then the call returns the count.
struct ConversionCase {
    const char *what;
    int flags;
    std::string input;
    std::string output;
    size_t consumed;
    uint64_t count;
    int error;
    size_t room = kAmpleRoom;
};

// What the two directions do differently when driven as a host drives them.
struct Direction {
    // One _icv_iconv call on exact-size copies of the input and the output
    // room (exact_call.h); a null input makes it the flush call.
    CallResult (*call)(const ModuleApi &api, icv_context *cd, const std::string_view *input,
                       size_t room);
    // An encoder may hold a character until it knows whether a mark joins
    // it, so a host ends its conversion with the flush call.
    bool ends_with_flush;
    // Where input may be cut under the flags that make the end of a call's
    // input matter (ICV_REPLACE_INVALID, the restore flags); null when it is
    // then only offered whole.
    std::vector<size_t> (*safe_cuts)(int flags, std::string_view input);
};

// One conversion call on a new handle with `room` bytes of output, and for
// a direction that ends with it the flush call with what room is left. The
// result and error are the conversion call's, or the flush call's when only
// that one fails.
Outcome drive_once(const ModuleApi &api, const Direction &direction, int flags,
                   std::string_view input, size_t room);

// The conversion of `input` as a host performs it: the input is offered up
// to each of `ends` in turn (ascending; the whole input after the last), the
// output in buffers of `room` bytes that are flushed whenever a call fails
// with E2BIG, and a call that fails with EINVAL is repeated once more input
// is there. Stops at EILSEQ, or EINVAL at the end of the input; then the
// flush call where the direction has one, through the same rooms. When a
// buffer is too small for the next character the room grows by one byte
// for the next call only, so tiny rooms test restartability at every room
// up to the one needed.
Outcome drive_in_pieces(const ModuleApi &api, const Direction &direction, int flags,
                        std::string_view input, const std::vector<size_t> &ends, size_t room);

// As drive_in_pieces, with the input offered `chunk` bytes more at a time
// (whole when kWholeInput).
Outcome drive_streaming(const ModuleApi &api, const Direction &direction, int flags,
                        std::string_view input, size_t chunk, size_t room);

// One row of a case table: drive_once, after checking that the same input
// gives the same result as one call with ample room when it is converted
// through output rooms of every size from 1 byte upward and, unless the
// flags make the end of a call's input matter, when it is offered in pieces
// of every size, so that it is cut at every byte; under those flags, when it
// is cut at each place the direction's safe_cuts gives and at all of them at
// once. A difference fails the current test.
Outcome drive_case(const ModuleApi &api, const Direction &direction, int flags,
                   std::string_view input, size_t room = kAmpleRoom);

// Checks a row against what the reference model and the module gave for it
// (the model first, so that a wrong row shows as the model's failure too).
void expect_case(const ConversionCase &row, const Outcome &model, const Outcome &module);

// Bytes from a list of values 0..255.
std::string bytes(std::initializer_list<int> values);

// The six ASCII characters of the hex group for `byte`: ascii_group("IL--", 0xA0)
// is "IL--A0".
std::string ascii_group(const char *prefix, int byte);

// Printable hex dump for failure messages: "41 00 FD FF".
std::string hex(std::string_view data);

}  // namespace vel::test
