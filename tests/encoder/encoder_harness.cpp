/*
 * Binds the encoders to the shared module drivers and runs the reference model through the same
 * steps. call() performs one conversion or flush, and the encode functions hand the Direction
 * holding it to drive_once, drive_streaming or drive_case. model_encode_once loads no module: it
 * converts and then flushes a single EncoderModel, giving an Outcome that compares directly with
 * encode_once's.
 */
#include "encoder_harness.h"

#include <cerrno>
#include <string>

#include "encoder_model.h"
#include "exact_call.h"

namespace vel::test {

CallResult call(const ModuleApi &api, icv_context *cd, const std::string_view *input, size_t room) {
    return exact_call(
        [&api, cd, input](const char **in, size_t *in_left, char **out, size_t *out_left) {
            // With no input the module gets a null in pointer, which asks for the flush, whatever
            // exact_call offers for the empty view.
            return api.iconv(cd, input != nullptr ? in : nullptr, in_left, out, out_left);
        },
        input != nullptr ? *input : std::string_view(), room);
}

const Direction &encoder_direction() {
    static constexpr Direction kEncoder{call, true, nullptr};
    return kEncoder;
}

Outcome encode_once(const ModuleApi &api, int flags, std::string_view input, size_t room) {
    return drive_once(api, encoder_direction(), flags, input, room);
}

Outcome encode_streaming(const ModuleApi &api, int flags, std::string_view input, size_t chunk,
                         size_t room) {
    return drive_streaming(api, encoder_direction(), flags, input, chunk, room);
}

Outcome encode_case(const ModuleApi &api, int flags, std::string_view input, size_t room) {
    return drive_case(api, encoder_direction(), flags, input, room);
}

Outcome model_encode_once(UnicodeForm form, int flags, std::string_view input, size_t room) {
    const model::SourceForm source = form == UnicodeForm::utf8      ? model::SourceForm::utf8
                                     : form == UnicodeForm::utf16le ? model::SourceForm::utf16le
                                     : form == UnicodeForm::utf32le ? model::SourceForm::utf32le
                                                                    : model::SourceForm::ucs2le;
    model::EncoderModel model(flags, source);
    std::string in_copy(input);
    std::string out(room, '\0');
    const char *in = in_copy.data();
    size_t in_left = in_copy.size();
    char *o = out.data();
    size_t o_left = room;
    errno = 0;
    Outcome outcome;
    outcome.result = model.iconv(&in, &in_left, &o, &o_left);
    // errno is read before the flush call below can overwrite it.
    outcome.error = outcome.result == kFailed ? errno : 0;
    outcome.consumed = input.size() - in_left;
    // The flush goes on from the same o and o_left, so its bytes follow the conversion's and share
    // its room.
    const size_t flushed = model.iconv(nullptr, nullptr, &o, &o_left);
    if (outcome.error == 0 && flushed == kFailed) {
        outcome.result = flushed;
        outcome.error = errno;
    }
    outcome.output = out.substr(0, room - o_left);
    outcome.count = model.non_identical_count();
    return outcome;
}

std::string groups(const char *prefix, std::string_view data) {
    std::string s;
    // Without the cast a byte such as 0xA0 would be negative where char is signed.
    for (const char c : data)
        s += ascii_group(prefix, static_cast<unsigned char>(c));
    return s;
}

}  // namespace vel::test
