// The two converters under comparison, behind one small interface: the
// module, loaded from its shared library as a host loads it, and the system
// iconv. Both are driven the same way a host drives a converter: whole input
// in, output in a fixed buffer that is flushed whenever it fills (E2BIG).
#pragma once

#include <iconv.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "EUC-JIS-2004_TO_UCS-2LE.h"

namespace bench {

// The module's entry points, resolved by name from the shared library.
struct module_library {
    void *library = nullptr;
    decltype(&_icv_open_attr) open_attr = nullptr;
    decltype(&_icv_iconv) iconv = nullptr;
    decltype(&_icv_close) close = nullptr;
    decltype(&_icv_iconvstr) iconvstr = nullptr;

    // Loads path or throws std::runtime_error.
    explicit module_library(const char *path);
    ~module_library();
    module_library(const module_library &) = delete;
    module_library &operator=(const module_library &) = delete;
};

class module_converter {
  public:
    explicit module_converter(const module_library &module, int flags = 0);
    ~module_converter();
    module_converter(const module_converter &) = delete;
    module_converter &operator=(const module_converter &) = delete;

    std::size_t convert(const char **in, std::size_t *in_left, char **out, std::size_t *out_left) {
        return module_.iconv(handle_, in, in_left, out, out_left);
    }
    void reset() { module_.iconv(handle_, nullptr, nullptr, nullptr, nullptr); }
    bool skips_illegal() const { return false; }

  private:
    const module_library &module_;
    icv_context *handle_;
};

class system_converter {
  public:
    // EUC-JISX0213 to `target`; with skip_illegal, illegal input is skipped
    // ("//IGNORE"). Throws when not available.
    explicit system_converter(const char *target = "UCS-2LE", bool skip_illegal = false);
    ~system_converter();
    system_converter(const system_converter &) = delete;
    system_converter &operator=(const system_converter &) = delete;

    std::size_t convert(const char **in, std::size_t *in_left, char **out, std::size_t *out_left) {
        return ::iconv(handle_, const_cast<char **>(in), in_left, out, out_left);
    }
    void reset() { ::iconv(handle_, nullptr, nullptr, nullptr, nullptr); }
    // The system iconv reports skipped input with EILSEQ and goes on.
    bool skips_illegal() const { return skip_illegal_; }

  private:
    iconv_t handle_;
    bool skip_illegal_;
};

constexpr long long kConversionFailed = -1;   // an error other than E2BIG
constexpr long long kConversionStalled = -2;  // E2BIG again and again, no input taken

// Converts text through a buffer of room bytes, flushing it on E2BIG as a
// host does. Returns the number of output bytes, or one of the negative
// values above. When sink is not null the output is appended to it.
template <typename Converter>
long long convert_stream(Converter &converter, std::string_view text, char *buffer,
                         std::size_t room, std::string *sink = nullptr);

}  // namespace bench
