// Drives an encoder module as a host does, for tests: one call and the flush
// call, or a stream of calls with the input offered in pieces and the output
// in small buffers, ending with the flush call. The driving itself is shared
// with the decoders' harness (tests/support/module_driver.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "module_api.h"
#include "module_driver.h"

namespace vel::test {

// One _icv_iconv call on exact-size copies of the input and the output room
// (a read past the count shows under AddressSanitizer, a write past the room
// fails the test). A null input makes it the flush call.
CallResult call(const ModuleApi &api, icv_context *cd, const std::string_view *input, size_t room);

// The encoders' side of the shared driver: plain calls, the flush call at
// the end, and input under ICV_REPLACE_INVALID and the restore flags only
// offered whole.
const Direction &encoder_direction();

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

// The six characters of the hex group of each byte, as ASCII:
// groups("IL--", {0xA0, 0x41}) is "IL--A0IL--41".
std::string groups(const char *prefix, std::string_view data);

}  // namespace vel::test
