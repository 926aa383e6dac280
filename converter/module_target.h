// The target of the module being built: each module of the family compiles
// the decoder and its writers once, for the target its build names
// (VEL_TARGET_UTF16LE, VEL_TARGET_UTF8, or neither for UCS-2LE).
#pragma once

#if defined(VEL_TARGET_UTF16LE)
#include "utf16_target.h"
namespace vel {
using ModuleTarget = Utf16leTarget;
}
#elif defined(VEL_TARGET_UTF8)
#include "utf8_target.h"
namespace vel {
using ModuleTarget = Utf8Target;
}
#else
#include "utf16_target.h"
namespace vel {
using ModuleTarget = Ucs2leTarget;
}
#endif
