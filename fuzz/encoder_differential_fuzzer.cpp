// Differential fuzzer of an encoder module (Unicode to EUC-JIS-2004) against
// the reference model, driven by the same sequence of calls
// (differential_driver.h). It is built once per encoder of the list of
// conversions, named by VEL_SOURCE_NAME (its source form), linked to that
// module's objects, and runs each input on every path of its runs. The text
// is in the source form; besides the common checks the two sides must agree
// on the base held, and the conversion ends with the flush call.
//
// The script's own steps:
//
//   0xE1 r      the flush call, with the room kRooms[r & 15].
//   0xE2        the reset call without an output buffer, which drops a held
//               base (alternately a null inbuf and a null *inbuf).
//   0xE3 r      any control request r (a signed byte), results compared.
//   0xE4        skip one code unit of text, as a host does after EILSEQ.
//   0xE5        a call with an empty input.
#include <cstddef>
#include <cstdint>

#include "differential_driver.h"
#include "encoder_model.h"
#include "iconv_result.h"

namespace {

using fuzz::kAmple;

struct EncoderSide {
    using Model = vel::model::EncoderModel;
    // Rooms around the sizes that matter: cells of one to three bytes, a hex
    // group (6), two to four groups (12, 18, 24).
    static constexpr std::size_t kRooms[16] = {0,  1,  2,  3,  4,  5,  6,  7,
                                               11, 12, 13, 17, 18, 23, 24, kAmple};
    static constexpr fuzz::Step kSteps[5] = {fuzz::Step::flush, fuzz::Step::reset,
                                             fuzz::Step::control, fuzz::Step::skip_unit,
                                             fuzz::Step::empty_call};
    static constexpr vel::model::SourceForm kForm = vel::model::source_form_named(VEL_SOURCE_NAME);
    static constexpr std::size_t kUnit = vel::model::unit_size(kForm);
    // The longest input one step of the encoder looks at: a hex group to
    // restore (six units), or a pair base and its mark (at most six bytes of
    // UTF-8).
    static constexpr std::size_t kLongestStep = 6 * kUnit;
    // A call that only writes a held base makes progress too.
    static constexpr bool kProgressByOutput = true;
    static constexpr bool kEndsWithFlush = true;

    static Model open_model(int flags) { return Model(flags, kForm); }

    // A conversion call, or the flush call when text is null.
    static fuzz::Call model_call(Model &model, const std::uint8_t *text, std::size_t size,
                                 std::size_t room) {
        return fuzz::call_on_copies(text, size, room,
                                    [&model, text](const char **in, std::size_t *in_left,
                                                   char **out, std::size_t *out_left) {
                                        return text != nullptr
                                                   ? model.iconv(in, in_left, out, out_left)
                                                   : model.iconv(nullptr, nullptr, out, out_left);
                                    });
    }

    static std::size_t model_iconvstr(const char *in, std::size_t *in_left, char *out,
                                      std::size_t *out_left, int flags) {
        return vel::model::encoder_iconvstr(in, in_left, out, out_left, flags, kForm);
    }

    static void compare_state(const icv_context *cd, const Model &model, const fuzz::Call &module,
                              const fuzz::Call &model_side) {
        if (static_cast<std::uint32_t>(cd->aux_state) != model.held()) {
            fuzz::disagree("the base held", module, model_side);
        }
    }

    static void after_reset(const icv_context *cd, const Model &model) {
        fuzz::check(cd->aux_state == 0 && model.held() == 0, "reset keeps a base");
        fuzz::check(cd->replacement_char == '?', "replacement after reset");
    }
};

}  // namespace

// Each input runs on every path of the encoder's runs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::on_every_encoder_path([&] { fuzz::Differential<EncoderSide>::run(data, size); });
    return 0;
}
