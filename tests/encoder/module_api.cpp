/*
 * Loads conversion modules at run time, lists the encoders to test, and builds input in their
 * source forms. load_module resolves a module's entry points on first use and keeps them for the
 * whole process; encoder_modules pairs each listed encoder with a decoder to its source form. A
 * missing module, entry point, decoder or form name aborts the process instead of failing one
 * test. unicode_form and illegal_unit depend on none of this and supply well-formed and malformed
 * bytes.
 */
#include "module_api.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

#include "listed_conversions.h"

namespace vel::test {
namespace {

[[noreturn]] void cannot_load(const std::string &what) {
    std::fprintf(stderr, "module_api: %s\n", what.c_str());
    std::abort();
}

// F is deduced from the field passed in, so that field's declared type must match the module's
// function; the cast cannot check it.
template <class F>
void resolve(void *module, const char *name, F &function) {
    void *symbol = dlsym(module, name);
    if (symbol == nullptr) cannot_load(std::string("no entry point ") + name);
    function = reinterpret_cast<F>(symbol);
}

}  // namespace

const ModuleApi &load_module(const std::string &file) {
    static std::mutex lock;
    static std::map<std::string, ModuleApi> loaded;
    // Held through the load as well as the lookup, so two threads asking for the same file do not
    // both load it.
    const std::lock_guard<std::mutex> guard(lock);
    const auto found = loaded.find(file);
    if (found != loaded.end()) return found->second;
    // The handle is never closed, which keeps the stored function pointers valid until the process
    // ends.
    void *module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) cannot_load(dlerror());
    ModuleApi api{};
    resolve(module, "_icv_open_attr", api.open_attr);
    resolve(module, "_icv_iconv", api.iconv);
    resolve(module, "_icv_iconvctl", api.iconvctl);
    resolve(module, "_icv_iconvstr", api.iconvstr);
    resolve(module, "_icv_close", api.close);
    // Map nodes do not move on insertion, so references returned earlier survive later loads.
    return loaded.emplace(file, api).first->second;
}

namespace {

UnicodeForm form_named(const std::string &name) {
    if (name == "UTF-8") return UnicodeForm::utf8;
    if (name == "UTF-16LE") return UnicodeForm::utf16le;
    if (name == "UCS-2LE") return UnicodeForm::ucs2le;
    if (name == "UTF-32LE") return UnicodeForm::utf32le;
    cannot_load("no source form " + name);
}

}  // namespace

const std::vector<EncoderModule> &encoder_modules() {
    static const std::vector<EncoderModule> modules = [] {
        // The encoders of the list of conversions, each with the decoder to
        // its source form.
        std::vector<EncoderModule> list;
        for (const ListedConversion &encoder : kListedConversions) {
            if (std::string_view(encoder.kind) != "encoder") continue;
            const ListedConversion *decoder = nullptr;
            // The search does not stop at a match, so if several decoders give this form the last
            // one listed is used.
            for (const ListedConversion &other : kListedConversions) {
                if (std::string_view(other.kind) == "decoder" &&
                    std::string_view(other.to) == encoder.from) {
                    decoder = &other;
                }
            }
            if (decoder == nullptr) cannot_load(std::string("no decoder to ") + encoder.from);
            list.push_back({encoder.from, form_named(encoder.from), encoder.module_file,
                            decoder->module_file, encoder.exports_file, encoder.twin_file});
        }
        return list;
    }();
    return modules;
}

std::string module_test_name(const EncoderModule &module) {
    std::string name = module.name;
    // GoogleTest parameter names may not contain hyphens: "UTF-16LE" becomes "UTF16LE".
    std::erase(name, '-');
    return name;
}

void PrintTo(const EncoderModule &module, std::ostream *os) {
    *os << module.name << "_TO_EUC-JIS-2004";
}

size_t unit_bytes(UnicodeForm form) {
    return form == UnicodeForm::utf8 ? 1 : form == UnicodeForm::utf32le ? 4 : 2;
}

std::string illegal_unit(UnicodeForm form) {
    if (form == UnicodeForm::utf8) return std::string(1, '\xFF');
    // A lone low surrogate, U+DC00, low byte first. The explicit length is needed because the
    // leading zero byte would otherwise end the string at once.
    if (form == UnicodeForm::utf32le) return std::string("\x00\xDC\x00\x00", 4);
    return std::string("\x00\xDC", 2);
}

std::string unicode_form(UnicodeForm form, std::u32string_view code_points) {
    std::string out;
    // Appends one 16-bit unit, low byte first. u must not exceed 0xFFFF, since higher bits are
    // lost in the cast.
    auto unit = [&out](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (const char32_t c : code_points) {
        const auto cp = static_cast<uint32_t>(c);
        if (form == UnicodeForm::utf32le) {
            // The low half goes first, so U+20089 becomes 89 00 02 00.
            unit(cp & 0xFFFF);
            unit(cp >> 16);
        } else if (form == UnicodeForm::utf8) {
            if (cp < 0x80) {
                out += static_cast<char>(cp);
            } else if (cp < 0x800) {
                out += static_cast<char>(0xC0 | cp >> 6);
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                // U+304B gives E3 81 8B. Surrogate code points are not rejected here: U+D800 would
                // come out as ED A0 80.
                out += static_cast<char>(0xE0 | cp >> 12);
                out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | cp >> 18);
                out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
                out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            }
        } else if (cp > 0xFFFF) {
            // A failed EXPECT does not return, so for UCS-2 the test is marked as failed and the
            // pair is still appended.
            EXPECT_EQ(form, UnicodeForm::utf16le) << "UCS-2 cannot hold U+" << std::hex << cp;
            // For U+20089 the offset is 0x10089: its upper bits, 0x40, give D840 and its low ten
            // bits, 0x089, give DC89.
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

}  // namespace vel::test
