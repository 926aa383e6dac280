// The target of the module being built: each module of the family compiles
// the decoder and its writers once, for the target its build names
// (VEL_TARGET_UTF16LE, VEL_TARGET_UTF8, VEL_TARGET_UTF32LE, VEL_TARGET_UTF16,
// VEL_TARGET_UTF32, or none of them for UCS-2LE).
//
// UTF-16 and UTF-32 are UTF-16LE and UTF-32LE with a byte-order mark before
// the first unit of the stream, as the system's iconv writes them on a
// little-endian machine: no mark for empty input, and the mark again after a
// reset. RunTarget is the form the runs of plain characters write.
#pragma once

#include <cstddef>

#include "utf16_writer.h"
#include "vel_iconv_common.h"

#if defined(VEL_TARGET_UTF16LE) || defined(VEL_TARGET_UTF16)
#include "utf16_target.h"
namespace vel {
using ModuleTarget = Utf16leTarget;
using RunTarget = ModuleTarget;
}  // namespace vel
#elif defined(VEL_TARGET_UTF8)
#include "utf8_target.h"
namespace vel {
using ModuleTarget = Utf8Target;
using RunTarget = ModuleTarget;
}  // namespace vel
#elif defined(VEL_TARGET_UTF32LE) || defined(VEL_TARGET_UTF32)
#include "utf32le_target.h"
namespace vel {
using ModuleTarget = Utf32leTarget;
using RunTarget = Utf32leTarget::RunTarget;
}  // namespace vel
#else
#include "utf16_target.h"
namespace vel {
using ModuleTarget = Ucs2leTarget;
using RunTarget = ModuleTarget;
}  // namespace vel
#endif

namespace vel {

// The bytes of the byte-order mark that begins the module's output: U+FEFF
// as one unit of the target, or none.
#if defined(VEL_TARGET_UTF16)
inline constexpr size_t kModuleMarkBytes = 2;
#elif defined(VEL_TARGET_UTF32)
inline constexpr size_t kModuleMarkBytes = 4;
#else
inline constexpr size_t kModuleMarkBytes = 0;
#endif
inline constexpr bool kModuleBeginsWithMark = kModuleMarkBytes != 0;

// The mark stored at out, in the handle's byte order; for output that the
// writer does not make (a restored byte), which must still follow the mark.
inline void store_module_mark([[maybe_unused]] unsigned char *out,
                              [[maybe_unused]] const icv_context *cd) {
#if defined(VEL_TARGET_UTF16)
    store_code_unit(out, 0xFEFF, cd->little_endian == 1);
#elif defined(VEL_TARGET_UTF32)
    store_unit32(out, 0xFEFF, cd->little_endian == 1);
#endif
}

// A handle's output side as after open, for open and the reset call: the
// Unicode fields as _icv_reset_unicode sets them, and in a target that begins
// with a byte-order mark, the mark due before the next unit.
inline void reset_module_output(icv_context *cd) {
    _icv_reset_unicode(cd);
    if constexpr (kModuleBeginsWithMark) cd->bom_written = 0;
}

}  // namespace vel
