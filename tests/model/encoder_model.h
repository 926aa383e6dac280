// A reference model of the encoders (UTF-8, UTF-16LE, UCS-2LE, UTF-32LE to
// EUC-JIS-2004): slow and plainly written, for differential tests and
// fuzzers. Its lookup is built from what the decoder's cells decode to
// (reference_tables.h), its reading of each source form is its own, and it
// shares no code with the modules. Its interface mirrors the entry points:
//
//   vel::model::EncoderModel model(flags, vel::model::SourceForm::utf8);
//   model.iconv(&in, &in_left, &out, &out_left);   // as _icv_iconv
//   model.iconv(nullptr, nullptr, &out, &out_left); // the flush call
//
// Each character is turned on its own into the exact bytes it writes and
// the non-identical conversions it makes; if the bytes fit they are stored
// and counted, otherwise the call fails with E2BIG before the character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vel::model {

enum class SourceForm { utf8, utf16le, ucs2le, utf32le };

// The form of an encoder's source by its name in the list of conversions; a
// name the model does not read is no constant, and stops the build.
constexpr SourceForm source_form_named(std::string_view name) {
    if (name == "UTF-8") return SourceForm::utf8;
    if (name == "UTF-16LE") return SourceForm::utf16le;
    if (name == "UCS-2LE") return SourceForm::ucs2le;
    if (name == "UTF-32LE") return SourceForm::utf32le;
    throw "the model does not read this source form";
}

// Bytes per code unit of the form.
constexpr size_t unit_size(SourceForm form) {
    return form == SourceForm::utf8 ? 1 : form == SourceForm::utf32le ? 4 : 2;
}

class EncoderModel {
  public:
    EncoderModel(int flags, SourceForm form, bool whole_string = false)
        : flags_(flags), form_(form), whole_string_(whole_string) {}

    // As _icv_iconv. A null inbuf or *inbuf is the reset call: with an
    // output buffer it writes a held base first (E2BIG when it does not
    // fit, and it stays held); without one it drops it.
    size_t iconv(const char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);

    // As _icv_iconvctl.
    int iconvctl(int request, void *argument);

    int flags() const { return flags_; }
    uint64_t non_identical_count() const { return count_; }
    // The pair base held since the last call, or 0.
    uint32_t held() const { return held_; }

  private:
    int flags_;
    SourceForm form_;
    bool whole_string_;
    uint64_t count_ = 0;
    uint32_t held_ = 0;
};

// As _icv_iconvstr: the string ends before its first NUL character (a NUL
// code unit in the 16- and 32-bit forms) unless ICV_IGNORE_NUL.
size_t encoder_iconvstr(const char *inbuf, size_t *inbytesleft, char *outbuf, size_t *outbytesleft,
                        int flags, SourceForm form);

}  // namespace vel::model
