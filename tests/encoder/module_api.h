// A conversion module loaded through its entry points (ModuleApi, in
// module_driver.h), as a host loads it: by file, with dlopen, each module
// with its own symbols, so that a test can drive an encoder and a decoder
// side by side.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "module_driver.h"
#include "vel_iconv_common.h"

namespace vel::test {

// The module in `file`, loaded once per process; the test fails (and the
// process ends) when it cannot be loaded or lacks an entry point.
const ModuleApi &load_module(const std::string &file);

// The source forms of the encoders, and the target forms of the decoders.
enum class UnicodeForm { utf8, utf16le, ucs2le, utf32le };

struct EncoderModule {
    const char *name;  // "UTF-8" for UTF-8_TO_EUC-JIS-2004
    UnicodeForm form;
    std::string file;          // the encoder module
    std::string decoder_file;  // EUC-JIS-2004 to the same form
    std::string exports_map;   // the encoder's export list
    std::string twin_file;     // its test twin (tests/twin), which can choose its run
    const ModuleApi &api() const { return load_module(file); }
    const ModuleApi &decoder() const { return load_module(decoder_file); }
    const ModuleApi &twin_api() const { return load_module(twin_file); }
};

// "UTF8" for the UTF-8 encoder, for test names; and the module's file name
// in failure messages.
std::string module_test_name(const EncoderModule &module);
void PrintTo(const EncoderModule &module, std::ostream *os);

// The encoder modules of the list of conversions.
const std::vector<EncoderModule> &encoder_modules();

// The code points in a form; a code point the form cannot hold (above
// U+FFFF in UCS-2) fails the test.
std::string unicode_form(UnicodeForm form, std::u32string_view code_points);

// Bytes per code unit of the form.
size_t unit_bytes(UnicodeForm form);

// One illegal unit of the form, which the encoder consumes whole (in UTF-8
// a byte that starts no character): FF, a lone low surrogate, or in UTF-32LE
// a surrogate unit.
std::string illegal_unit(UnicodeForm form);

}  // namespace vel::test
