// Drives the current decoder (tested_module.h) as a host does, for tests:
// one call, or a stream of calls with the input offered in pieces and the
// output in small buffers. The driving itself is shared with the encoders'
// harness (module_driver.h); this face adds the byte-order mark check and the
// places where EUC-JIS-2004 input may be cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "iconv_result.h"
#include "module_driver.h"
#include "target_form.h"
#include "tested_module.h"
#include "vel_iconv_common.h"

namespace vel::test {

// A handle of the current module opened with `flags` and closed at the end
// of the scope.
struct Handle : ModuleHandle {
    explicit Handle(int flags) : ModuleHandle(module(), flags) {}
};

// The decoders' side of the shared driver: calls that check and take off a
// byte-order mark due, no flush call, and the cuts of safe_cuts().
const Direction &decoder_direction();

// _icv_iconvstr of the current module in the shape of an iconv call, for
// exact_call (exact_call.h): the positions move by what it consumed and wrote.
size_t whole_string_call(const char **in, size_t *in_left, char **out, size_t *out_left, int flags);

// One conversion call on a new handle with `room` bytes of output space.
// Fails the current test if a byte after the output space is touched.
Outcome convert_once(int flags, std::string_view input, size_t room = kAmpleRoom);

// One conversion call on an open handle, as convert_once makes it; `count`
// is the handle's count afterwards.
Outcome convert_once_on(icv_context *cd, std::string_view input, size_t room);

// The conversion of `input` as a host performs it: the input is offered
// `chunk` bytes more at a time (whole when kWholeInput), the output in buffers
// of `room` bytes that are flushed whenever a call fails with E2BIG, and a call
// that fails with EINVAL is repeated once more input is there. Stops at
// EILSEQ, or EINVAL at the end of the input. When a buffer is too small for
// the next character the room grows by one byte for the next call only, so
// tiny rooms test restartability at every room up to the one needed. Every call gets its input in a
// heap block of exactly the offered size, so a read past the count shows up under AddressSanitizer;
// a write past the output room fails the test. Offer the whole input (kWholeInput) under
// ICV_REPLACE_INVALID and the restore flags: there the end of a call's input changes the result;
// or cut it only where safe_cuts() allows.
Outcome convert_streaming(int flags, std::string_view input, size_t chunk, size_t room);

// As convert_streaming, with the input offered up to each of `ends` in turn
// (ascending; the whole input after the last).
Outcome convert_in_pieces(int flags, std::string_view input, const std::vector<size_t> &ends,
                          size_t room);

// Where input may be cut even when the end of a call's input matters
// (ICV_REPLACE_INVALID, the restore flags), by the rule the tool follows:
// after a byte that is a unit of its own wherever it stands (below 8E, 90..A0,
// FF) and, under a restore flag, is not a character of a hex group. Every
// earlier unit has ended there, so a call that ends there gives what one
// call over the whole input gives.
std::vector<size_t> safe_cuts(int flags, std::string_view input);

// One row of a case table: convert_once, after checking that the same input
// gives the same result as one call with ample room when it is converted
// through output rooms of every size from 1 byte upward (a room too small for
// the next character grows one byte at a time), and, unless the flags make
// the end of a call's input matter (ICV_REPLACE_INVALID, the restore flags),
// when it is offered in pieces of every size, so that it is cut at every
// byte; under those flags, when it is cut at each place safe_cuts() gives and
// at all of them at once. A difference fails the current test.
Outcome convert_case(int flags, std::string_view input, size_t room = kAmpleRoom);

// UCS-2LE bytes of the code units.
std::string ucs2le(std::u16string_view units);

// Hex groups in the target's form (target_form.h), one per byte: IL({0x8F, 0xA1})
// is "IL--8FIL--A1".
std::string IL(std::initializer_list<int> values);
std::string NI(std::initializer_list<int> values);

}  // namespace vel::test
