// Differential fuzzer: the module against the reference model, driven by the
// same sequence of calls (differential_driver.h), on every decoding path. It
// is built once per decoder of the list of conversions, linked to that
// module's objects and compiled with its definitions (VEL_TARGET_<X>, or none
// for UCS-2LE), with the model writing the same target, byte-order mark
// included.
//
// The script's own steps:
//
//   0xE1        the reset call (alternately a null inbuf and a null *inbuf).
//   0xE2 v      ICV_SET_DISCARD with v.
//   0xE3 r      any control request r (a signed byte), results compared.
//   0xE4        skip one text byte, as a host does after EILSEQ.
//   0xE5        a call with an empty input.
#include <cstddef>
#include <cstdint>

#include "differential_driver.h"
#include "iconv_result.h"
#include "reference_model.h"

namespace {

using fuzz::kAmple;

// The model's form of the module's target.
const vel::model::TargetEncoding &model_target() {
#if defined(VEL_TARGET_UTF16LE)
    return vel::model::utf16le_target();
#elif defined(VEL_TARGET_UTF8)
    return vel::model::utf8_target();
#elif defined(VEL_TARGET_UTF32LE)
    return vel::model::utf32le_target();
#elif defined(VEL_TARGET_UTF16)
    return vel::model::utf16_target();
#elif defined(VEL_TARGET_UTF32)
    return vel::model::utf32_target();
#else
    return vel::model::ucs2le_target();
#endif
}

struct DecoderSide {
    using Model = vel::model::Model;
#if defined(VEL_TARGET_UTF8)
    // Rooms around the sizes that matter: characters of one to four bytes, a hex
    // group (6), two and three groups (12, 18).
    static constexpr std::size_t kRooms[16] = {0,  1,  2,  3,  4,  5,  6,  7,
                                               11, 12, 13, 17, 18, 19, 24, kAmple};
#elif defined(VEL_TARGET_UTF32LE) || defined(VEL_TARGET_UTF32)
    // Rooms around the sizes that matter: a unit or the mark (4), a pair or a
    // mark and a unit (8), a hex group (24), two and three groups (48, 72).
    static constexpr std::size_t kRooms[16] = {0,  1,  3,  4,  5,  7,  8,  9,
                                               23, 24, 28, 47, 48, 72, 76, kAmple};
#else
    // Rooms around the sizes that matter: a code unit (2), a pair (4), a hex
    // group (12), two and three groups (24, 36).
    static constexpr std::size_t kRooms[16] = {0,  1,  2,  3,  4,  5,  7,  11,
                                               12, 13, 23, 24, 35, 36, 48, kAmple};
#endif
    static constexpr fuzz::Step kSteps[5] = {fuzz::Step::reset, fuzz::Step::set_discard,
                                             fuzz::Step::control, fuzz::Step::skip_unit,
                                             fuzz::Step::empty_call};
    static constexpr std::size_t kUnit = 1;
    // The longest character (a hex group to restore) takes six bytes, and
    // how the first character decodes depends on nothing beyond them.
    static constexpr std::size_t kLongestStep = 6;
    static constexpr bool kProgressByOutput = false;
    static constexpr bool kEndsWithFlush = false;

    static Model open_model(int flags) {
        return Model(flags, model_target());
    }

    static fuzz::Call model_call(Model &model, const std::uint8_t *text, std::size_t size,
                                 std::size_t room) {
        return fuzz::call_on_copies(
            text, size, room,
            [&model](const char **in, std::size_t *in_left, char **out, std::size_t *out_left) {
                return model.iconv(in, in_left, out, out_left);
            });
    }

    static std::size_t model_iconvstr(const char *in, std::size_t *in_left, char *out,
                                      std::size_t *out_left, int flags) {
        return vel::model::iconvstr(in, in_left, out, out_left, flags, model_target());
    }

    static void compare_state(const icv_context *, const Model &, const fuzz::Call &,
                              const fuzz::Call &) {}
    static void after_reset(const icv_context *, const Model &) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::on_every_decoder_path([&] { fuzz::Differential<DecoderSide>::run(data, size); });
    return 0;
}
