// What the encoder reads: one character of its source form at a time. Each
// module of the encoding direction compiles the encoder once, for the source
// its build names (VEL_SOURCE_UTF8, VEL_SOURCE_UTF16LE, VEL_SOURCE_UCS2LE or
// VEL_SOURCE_UTF32LE).
#pragma once

#include "source_read.h"

#if defined(VEL_SOURCE_UTF8)
#include "utf8_source.h"
namespace vel {
using ModuleSource = Utf8Source;
}
#elif defined(VEL_SOURCE_UTF16LE)
#include "utf16le_source.h"
namespace vel {
using ModuleSource = Utf16leSource;
}
#elif defined(VEL_SOURCE_UCS2LE)
#include "ucs2le_source.h"
namespace vel {
using ModuleSource = Ucs2leSource;
}
#elif defined(VEL_SOURCE_UTF32LE)
#include "utf32le_source.h"
namespace vel {
using ModuleSource = Utf32leSource;
}
#else
#error "an encoder module names its source form: VEL_SOURCE_UTF8, _UTF16LE, _UCS2LE or _UTF32LE"
#endif
