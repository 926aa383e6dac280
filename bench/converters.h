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
struct ModuleLibrary {
    void *library = nullptr;
    decltype(&_icv_open_attr) open_attr = nullptr;
    decltype(&_icv_iconv) iconv = nullptr;
    decltype(&_icv_close) close = nullptr;
    decltype(&_icv_iconvstr) iconvstr = nullptr;

    // Loads path or throws std::runtime_error.
    explicit ModuleLibrary(const char *path);
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary &) = delete;
    ModuleLibrary &operator=(const ModuleLibrary &) = delete;
};

class ModuleConverter {
  public:
    explicit ModuleConverter(const ModuleLibrary &module, int flags = 0);
    ~ModuleConverter();
    ModuleConverter(const ModuleConverter &) = delete;
    ModuleConverter &operator=(const ModuleConverter &) = delete;

    std::size_t convert(const char **in, std::size_t *in_left, char **out, std::size_t *out_left) {
        return module_.iconv(handle_, in, in_left, out, out_left);
    }
    void reset() { module_.iconv(handle_, nullptr, nullptr, nullptr, nullptr); }
    bool skips_illegal() const { return false; }

  private:
    const ModuleLibrary &module_;
    icv_context *handle_;
};

class SystemConverter {
  public:
    // EUC-JISX0213 to `target`; with skip_illegal, illegal input is skipped
    // ("//IGNORE"). Throws when not available.
    explicit SystemConverter(const char *target = "UCS-2LE", bool skip_illegal = false);
    ~SystemConverter();
    SystemConverter(const SystemConverter &) = delete;
    SystemConverter &operator=(const SystemConverter &) = delete;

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
