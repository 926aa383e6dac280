/*
 * Loads a converter module at run time and runs text through either it or the system iconv with
 * one shared loop. A ModuleLibrary has to outlive each ModuleConverter made from it, because the
 * converter keeps a reference and calls through its function pointers up to its own destructor.
 * The constructors throw on failure, while convert_stream answers with a negative number.
 */
#include "converters.h"

#include <dlfcn.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace bench {
namespace {

template <typename Function>
Function resolve(void *library, const char *name) {
    void *symbol = dlsym(library, name);
    if (symbol == nullptr) throw std::runtime_error(std::string("missing entry point ") + name);
    return reinterpret_cast<Function>(symbol);
}

}  // namespace

ModuleLibrary::ModuleLibrary(const char *path) {
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a run. RTLD_LOCAL
    // keeps the _icv_ names, which are the same in each module, from serving libraries loaded
    // later.
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) throw std::runtime_error(std::string("cannot load ") + dlerror());
    open_attr = resolve<decltype(open_attr)>(library, "_icv_open_attr");
    iconv = resolve<decltype(iconv)>(library, "_icv_iconv");
    close = resolve<decltype(close)>(library, "_icv_close");
    iconvstr = resolve<decltype(iconvstr)>(library, "_icv_iconvstr");
}

ModuleLibrary::~ModuleLibrary() {
    if (library != nullptr) dlclose(library);
}

ModuleConverter::ModuleConverter(const ModuleLibrary &module, int flags)
    : module_(module), handle_(module.open_attr(flags, nullptr)) {
    // As with iconv_open, -1 and not null means failure. Throwing here also keeps the destructor
    // from running, so close never gets that value.
    if (handle_ == reinterpret_cast<icv_context *>(-1)) {
        throw std::runtime_error("the module cannot open a handle");
    }
}

ModuleConverter::~ModuleConverter() {
    module_.close(handle_);
}

SystemConverter::SystemConverter(const char *target, bool skip_illegal)
    : handle_(iconv_open((std::string(target) + (skip_illegal ? "//IGNORE" : "")).c_str(),
                         "EUC-JISX0213")),
      skip_illegal_(skip_illegal) {
    if (handle_ == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error(std::string("the system iconv cannot convert EUC-JISX0213 to ") +
                                 target);
    }
}

SystemConverter::~SystemConverter() {
    iconv_close(handle_);
}

template <typename Converter>
long long convert_stream(Converter &converter, std::string_view text, char *buffer,
                         std::size_t room, std::string *sink) {
    const char *in = text.data();
    std::size_t in_left = text.size();
    long long written = 0;
    int calls_without_input = 0;
    // Empty text returns 0 without a call. The buffer is reused from its start on each pass, so
    // output not appended to sink is overwritten.
    while (in_left > 0) {
        char *out = buffer;
        std::size_t out_left = room;
        const std::size_t in_before = in_left;
        const std::size_t result = converter.convert(&in, &in_left, &out, &out_left);
        const std::size_t produced = room - out_left;
        written += static_cast<long long>(produced);
        if (sink != nullptr) sink->append(buffer, produced);
        if (result == static_cast<std::size_t>(-1)) {
            const bool skipped = converter.skips_illegal() && errno == EILSEQ;
            // E2BIG with progress is the normal full buffer. With no output and no input taken,
            // even an empty buffer is too small for the next character, and trying again would
            // loop forever.
            if ((errno != E2BIG && !skipped) || (produced == 0 && in_left == in_before))
                return kConversionFailed;
        }
        // A converter may flush a held code unit without taking input once;
        // twice in a row it is going round in circles.
        calls_without_input = in_left == in_before ? calls_without_input + 1 : 0;
        if (calls_without_input == 2) return kConversionStalled;
    }
    return written;
}

// The header only declares the template, so a further converter type needs its own instantiation
// here to link.
template long long convert_stream<ModuleConverter>(ModuleConverter &, std::string_view, char *,
                                                   std::size_t, std::string *);
template long long convert_stream<SystemConverter>(SystemConverter &, std::string_view, char *,
                                                   std::size_t, std::string *);

}  // namespace bench
