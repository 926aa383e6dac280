// Differential fuzzer: the module against the reference model, driven by the
// same sequence of calls, on every decoding path. It is built once per
// decoder of the list of conversions, linked to that module's objects and
// compiled with its definitions (VEL_TARGET_<X>, or none for UCS-2LE), with
// the model writing the same target, byte-order mark included.
//
// Input: two bytes of initial behaviour flags (high byte first), one byte
// giving the length of the script, the script, then the text. Each script
// byte is one step:
//
//   0x00..0xDF  a conversion call. The high four bits say how many more text
//               bytes the call is offered than the last call left unconsumed
//               (0..12; 13 offers all the text that is left); the low four
//               bits choose the output room from kRooms.
//   0xE0 hi lo  ICV_SET_BEHAVIOR with the next two script bytes as flags.
//   0xE1        the reset call (alternately a null inbuf and a null *inbuf).
//   0xE2 v      ICV_SET_DISCARD with v.
//   0xE3 r      any control request r (a signed byte), results compared.
//   0xE4        skip one text byte, as a host does after EILSEQ.
//   0xE5        a call with an empty input.
//   0xE6..0xFF  a conversion call offered all the text left, room by the low
//               four bits.
//
// After every call the two sides must agree on the result, errno when the
// result is -1, the bytes consumed, the output committed and the handle's
// count. After every E2BIG the call is repeated on copies of both sides with
// ample room for its first character: it must not fail with E2BIG again and
// must consume input, so the failing call stopped at a character that more
// room converts. At the
// end the whole text goes through _icv_iconvstr and the model's counterpart.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "iconv_result.h"
#include "reference_model.h"

namespace {
using vel::kFailed;
constexpr std::size_t kAmple = static_cast<std::size_t>(-2);  // replaced by ample_room()
#if defined(VEL_TARGET_UTF8)
// Rooms around the sizes that matter: characters of one to four bytes, a hex
// group (6), two and three groups (12, 18).
constexpr std::size_t kRooms[16] = {0, 1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 17, 18, 19, 24, kAmple};
#elif defined(VEL_TARGET_UTF32LE) || defined(VEL_TARGET_UTF32)
// Rooms around the sizes that matter: a unit or the mark (4), a pair or a
// mark and a unit (8), a hex group (24), two and three groups (48, 72).
constexpr std::size_t kRooms[16] = {0, 1, 3, 4, 5, 7, 8, 9, 23, 24, 28, 47, 48, 72, 76, kAmple};
#else
// Rooms around the sizes that matter: a code unit (2), a pair (4), a hex
// group (12), two and three groups (24, 36).
constexpr std::size_t kRooms[16] = {0, 1, 2, 3, 4, 5, 7, 11, 12, 13, 23, 24, 35, 36, 48, kAmple};
#endif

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

// One call's outcome on either side.
struct Call {
    std::size_t result = 0;
    int error = 0;  // errno when result is -1
    std::size_t consumed = 0;
    std::vector<std::uint8_t> output;  // committed bytes
};

void print_bytes(const char *label, const std::vector<std::uint8_t> &bytes) {
    std::fprintf(stderr, "  %s output:", label);
    for (const std::uint8_t b : bytes)
        std::fprintf(stderr, " %02X", b);
    std::fprintf(stderr, "\n");
}

[[noreturn]] void disagree(const char *what, const Call &module, const Call &model) {
    std::fprintf(stderr,
                 "module and model disagree on %s\n"
                 "  module: result %zd errno %d consumed %zu\n"
                 "  model:  result %zd errno %d consumed %zu\n",
                 what, static_cast<ssize_t>(module.result), module.error, module.consumed,
                 static_cast<ssize_t>(model.result), model.error, model.consumed);
    print_bytes("module", module.output);
    print_bytes("model ", model.output);
    fuzz::fail(what);
}

void compare(const Call &module, const Call &model) {
    if (module.result != model.result) disagree("the result", module, model);
    if (module.result == kFailed && module.error != model.error) {
        disagree("errno", module, model);
    }
    if (module.consumed != model.consumed) disagree("the input consumed", module, model);
    if (module.output != model.output) disagree("the output", module, model);
}

// Both sides of one call, each on its own exact-size copy of the input and
// output, so AddressSanitizer sees any access outside them.
struct Pair {
    icv_context *cd;
    vel::model::Model *model;

    Call module_call(const std::uint8_t *text, std::size_t size, std::size_t room) const {
        Call c;
        const fuzz::CallResult r = fuzz::convert_once(cd, text, size, room, c.output);
        c.result = r.result;
        c.error = r.error;
        c.consumed = r.consumed;
        return c;
    }

    Call model_call(const std::uint8_t *text, std::size_t size, std::size_t room) const {
        std::vector<char> in_block(text, text + size);
        std::vector<char> out_block(room);
        // An empty input still needs a pointer: a null one is the reset call.
        const char *in = size ? in_block.data() : reinterpret_cast<const char *>(text);
        std::size_t in_left = size;
        char *out = out_block.data();
        std::size_t out_left = room;
        errno = 0;
        Call c;
        c.result = model->iconv(&in, &in_left, &out, &out_left);
        c.error = c.result == kFailed ? errno : 0;
        c.consumed = size - in_left;
        c.output.assign(out_block.begin(), out_block.begin() + (room - out_left));
        return c;
    }

    Call both(const std::uint8_t *text, std::size_t size, std::size_t room) const {
        const Call module_side = module_call(text, size, room);
        const Call model_side = model_call(text, size, room);
        if (module_side.output != model_side.output || module_side.result != model_side.result ||
            module_side.consumed != model_side.consumed) {
            std::fprintf(stderr, "flags 0x%04X, room %zu, input:", cd->flags, room);
            for (std::size_t i = 0; i < size; ++i)
                std::fprintf(stderr, " %02X", text[i]);
            std::fprintf(stderr, "\n");
        }
        compare(module_side, model_side);
        if (cd->non_identical_count != model->non_identical_count()) {
            disagree("the non-identical count", module_side, model_side);
        }
        return module_side;
    }
};

// After E2BIG: the same call with ample room, on copies of both sides so the
// script goes on from the failing call. The longest character (a hex group
// to restore) takes six bytes, and how the first character decodes depends on
// nothing beyond them, so six bytes of input are enough to show it converts.
void check_repeat_with_more_room(const Pair &pair, const std::uint8_t *text, std::size_t size) {
    constexpr std::size_t kLongestCharacter = 6;
    icv_context module_copy = *pair.cd;
    vel::model::Model model_copy = *pair.model;
    const Pair copy{&module_copy, &model_copy};
    const std::size_t offered = std::min(size, kLongestCharacter);
    const Call repeat = copy.both(text, offered, fuzz::ample_room(offered));
    fuzz::check(repeat.result != kFailed || repeat.error != E2BIG, "E2BIG again with ample room");
    fuzz::check(repeat.consumed > 0, "a repeat with more room after E2BIG consumed nothing");
}

void compare_control(const Pair &pair, int request, std::int32_t value) {
    std::int32_t module_value = value;
    std::int32_t model_value = value;
    errno = 0;
    const int module_result = _icv_iconvctl(pair.cd, request, &module_value);
    const int module_errno = errno;
    errno = 0;
    const int model_result = pair.model->iconvctl(request, &model_value);
    const int model_errno = errno;
    fuzz::check(module_result == model_result, "control request result");
    fuzz::check(module_result != -1 || module_errno == model_errno, "control request errno");
    fuzz::check(module_value == model_value, "control request argument");
    fuzz::check(pair.cd->flags == pair.model->flags(), "flags after a control request");
}

void compare_whole_string(const std::uint8_t *text, std::size_t size, std::size_t room, int flags) {
    std::vector<char> in_block(text, text + size);
    std::vector<char> module_out(room);
    std::vector<char> model_out(room);
    const char *in = size ? in_block.data() : "";

    Call module;
    std::size_t module_in_left = size;
    std::size_t module_out_left = room;
    errno = 0;
    module.result = _icv_iconvstr(in, &module_in_left, module_out.data(), &module_out_left, flags);
    module.error = module.result == kFailed ? errno : 0;
    module.consumed = size - module_in_left;
    module.output.assign(module_out.begin(), module_out.begin() + (room - module_out_left));

    Call model;
    std::size_t model_in_left = size;
    std::size_t model_out_left = room;
    errno = 0;
    model.result = vel::model::iconvstr(in, &model_in_left, model_out.data(), &model_out_left,
                                        flags, model_target());
    model.error = model.result == kFailed ? errno : 0;
    model.consumed = size - model_in_left;
    model.output.assign(model_out.begin(), model_out.begin() + (room - model_out_left));

    compare(module, model);
}

}  // namespace

namespace {

int fuzz_one(const std::uint8_t *data, std::size_t size) {
    if (size < 3) return 0;
    const int initial_flags = data[0] << 8 | data[1];
    const std::size_t script_size = std::min<std::size_t>(data[2], size - 3);
    const std::uint8_t *script = data + 3;
    const std::uint8_t *const text_start = script + script_size;
    const std::size_t text_size = size - 3 - script_size;

    icv_context *cd = _icv_open_attr(initial_flags, nullptr);
    fuzz::check(cd != reinterpret_cast<icv_context *>(-1), "open failed");
    vel::model::Model model(initial_flags, model_target());
    const Pair pair{cd, &model};

    std::size_t position = 0;  // text consumed so far
    std::size_t pending = 0;   // bytes offered to the last call and not consumed
    bool null_pointer_reset = false;
    std::size_t last_room = kRooms[0];

    auto convert = [&](std::size_t offered, std::size_t room) {
        offered = std::min(offered, text_size - position);
        if (room == kAmple) room = fuzz::ample_room(offered);
        last_room = room;
        const Call c = pair.both(text_start + position, offered, room);
        if (c.result == kFailed && c.error == E2BIG) {
            check_repeat_with_more_room(pair, text_start + position, offered);
        }
        position += c.consumed;
        pending = offered - c.consumed;
    };

    for (std::size_t step = 0; step < script_size; ++step) {
        const std::uint8_t op = script[step];
        auto argument = [&]() -> std::uint8_t {
            return step + 1 < script_size ? script[++step] : 0;
        };
        switch (op) {
            case 0xE0: {
                const int high = argument();
                const std::int32_t flags = high << 8 | argument();
                compare_control(pair, ICV_SET_BEHAVIOR, flags);
                break;
            }
            case 0xE1: {
                const char *null_input = nullptr;
                const char **inbuf = null_pointer_reset ? &null_input : nullptr;
                null_pointer_reset = !null_pointer_reset;
                fuzz::check(_icv_iconv(cd, inbuf, nullptr, nullptr, nullptr) == 0, "reset result");
                fuzz::check(model.iconv(inbuf, nullptr, nullptr, nullptr) == 0, "model reset");
                break;
            }
            case 0xE2:
                compare_control(pair, ICV_SET_DISCARD, argument());
                break;
            case 0xE3:
                compare_control(pair, static_cast<std::int8_t>(argument()), 0x5A5A);
                break;
            case 0xE4:
                if (position < text_size) {
                    ++position;
                    pending = pending ? pending - 1 : 0;
                }
                break;
            case 0xE5:
                pair.both(text_start + position, 0, 4);
                break;
            default: {
                const std::size_t more = op >> 4;
                const std::size_t offered = op >= 0xE6 || more == 13 ? text_size : pending + more;
                convert(offered, kRooms[op & 0x0F]);
                break;
            }
        }
    }
    // Whatever is left, in one call with ample room.
    convert(text_size, kAmple);

    compare_whole_string(text_start, text_size, std::min(last_room, fuzz::ample_room(text_size)),
                         model.flags());
    compare_whole_string(text_start, text_size, fuzz::ample_room(text_size), model.flags());
    _icv_close(cd);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::on_every_decoder_path([&] { fuzz_one(data, size); });
    return 0;
}
