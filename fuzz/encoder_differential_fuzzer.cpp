// Differential fuzzer of an encoder module (Unicode to EUC-JIS-2004) against
// the reference model, driven by the same sequence of calls. It is built once
// per source form (VEL_SOURCE_UTF8, VEL_SOURCE_UTF16LE, VEL_SOURCE_UCS2LE),
// linked to that module's objects, and runs each input on every path of its
// runs.
//
// Input: two bytes of initial behaviour flags (high byte first), one byte
// giving the length of the script, the script, then the text in the source
// form. Each script byte is one step:
//
//   0x00..0xDF  a conversion call. The high four bits say how many more text
//               bytes the call is offered than the last call left unconsumed
//               (0..12; 13 offers all the text that is left); the low four
//               bits choose the output room from kRooms.
//   0xE0 hi lo  ICV_SET_BEHAVIOR with the next two script bytes as flags.
//   0xE1 r      the flush call, with the room kRooms[r & 15].
//   0xE2        the reset call without an output buffer, which drops a held
//               base (alternately a null inbuf and a null *inbuf).
//   0xE3 r      any control request r (a signed byte), results compared.
//   0xE4        skip one code unit of text, as a host does after EILSEQ.
//   0xE5        a call with an empty input.
//   0xE6..0xFF  a conversion call offered all the text left, room by the low
//               four bits.
//
// After every call the two sides must agree on the result, errno when the
// result is -1, the bytes consumed, the output committed, the handle's count
// and the base held. After every E2BIG the call is repeated on copies of both
// sides with ample room for its first character: it must make progress. At
// the end the rest goes through in one call and the flush call, and the whole
// text through _icv_iconvstr and the model's counterpart.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "encoder_model.h"
#include "fuzz_support.h"
#include "iconv_result.h"

namespace {

using vel::kFailed;
constexpr std::size_t kAmple = static_cast<std::size_t>(-2);  // replaced by ample_room()
// Rooms around the sizes that matter: cells of one to three bytes, a hex
// group (6), two to four groups (12, 18, 24).
constexpr std::size_t kRooms[16] = {0, 1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 17, 18, 23, 24, kAmple};

#if defined(VEL_SOURCE_UTF8)
constexpr vel::model::SourceForm kForm = vel::model::SourceForm::utf8;
constexpr std::size_t kUnit = 1;
#elif defined(VEL_SOURCE_UTF16LE)
constexpr vel::model::SourceForm kForm = vel::model::SourceForm::utf16le;
constexpr std::size_t kUnit = 2;
#else
constexpr vel::model::SourceForm kForm = vel::model::SourceForm::ucs2le;
constexpr std::size_t kUnit = 2;
#endif
// The longest input one step of the encoder looks at: a hex group to restore
// (six units), or a pair base and its mark (at most six bytes of UTF-8).
constexpr std::size_t kLongestStep = 6 * kUnit;

struct Call {
    std::size_t result = 0;
    int error = 0;
    std::size_t consumed = 0;
    std::vector<std::uint8_t> output;
};

[[noreturn]] void disagree(const char *what, const Call &module, const Call &model) {
    std::fprintf(stderr,
                 "module and model disagree on %s\n"
                 "  module: result %zd errno %d consumed %zu\n"
                 "  model:  result %zd errno %d consumed %zu\n",
                 what, static_cast<ssize_t>(module.result), module.error, module.consumed,
                 static_cast<ssize_t>(model.result), model.error, model.consumed);
    for (const auto *side : {&module, &model}) {
        std::fprintf(stderr, "  %s output:", side == &module ? "module" : "model ");
        for (const std::uint8_t b : side->output)
            std::fprintf(stderr, " %02X", b);
        std::fprintf(stderr, "\n");
    }
    fuzz::fail(what);
}

void compare(const Call &module, const Call &model) {
    if (module.result != model.result) disagree("the result", module, model);
    if (module.result == kFailed && module.error != model.error) disagree("errno", module, model);
    if (module.consumed != model.consumed) disagree("the input consumed", module, model);
    if (module.output != model.output) disagree("the output", module, model);
}

struct Pair {
    icv_context *cd;
    vel::model::EncoderModel *model;

    // A conversion call, or the flush call when text is null.
    Call model_call(const std::uint8_t *text, std::size_t size, std::size_t room) const {
        std::vector<char> in_block;
        if (text != nullptr) in_block.assign(text, text + size);
        std::vector<char> out_block(room);
        const char *in = size ? in_block.data() : "";
        std::size_t in_left = size;
        char *out = out_block.data();
        std::size_t out_left = room;
        errno = 0;
        Call c;
        c.result = text ? model->iconv(&in, &in_left, &out, &out_left)
                        : model->iconv(nullptr, nullptr, &out, &out_left);
        c.error = c.result == kFailed ? errno : 0;
        c.consumed = size - in_left;
        c.output.assign(out_block.begin(), out_block.begin() + (room - out_left));
        return c;
    }

    Call module_flush(std::size_t room) const {
        std::vector<char> out_block(room);
        char *out = out_block.data();
        std::size_t out_left = room;
        errno = 0;
        Call c;
        c.result = _icv_iconv(cd, nullptr, nullptr, &out, &out_left);
        c.error = c.result == kFailed ? errno : 0;
        fuzz::check(out == out_block.data() + (room - out_left), "flush pointer and count");
        c.output.assign(out_block.begin(), out_block.begin() + (room - out_left));
        return c;
    }

    Call both(const std::uint8_t *text, std::size_t size, std::size_t room) const {
        Call module_side;
        if (text != nullptr) {
            const fuzz::CallResult r = fuzz::convert_once(cd, text, size, room, module_side.output);
            module_side.result = r.result;
            module_side.error = r.error;
            module_side.consumed = r.consumed;
        } else {
            module_side = module_flush(room);
        }
        const Call model_side = model_call(text, size, room);
        compare(module_side, model_side);
        if (cd->non_identical_count != model->non_identical_count()) {
            disagree("the non-identical count", module_side, model_side);
        }
        if (static_cast<std::uint32_t>(cd->aux_state) != model->held()) {
            disagree("the base held", module_side, model_side);
        }
        return module_side;
    }
};

void check_repeat_with_more_room(const Pair &pair, const std::uint8_t *text, std::size_t size) {
    icv_context module_copy = *pair.cd;
    vel::model::EncoderModel model_copy = *pair.model;
    const Pair copy{&module_copy, &model_copy};
    const std::size_t offered = std::min(size, kLongestStep);
    const Call repeat = copy.both(text, offered, fuzz::ample_room(offered));
    fuzz::check(repeat.result != kFailed || repeat.error != E2BIG, "E2BIG again with ample room");
    fuzz::check(repeat.consumed > 0 || !repeat.output.empty(),
                "a repeat with more room after E2BIG made no progress");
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
    const char *in = size ? in_block.data() : "";
    Call sides[2];
    for (int side = 0; side < 2; ++side) {
        std::vector<char> out(room);
        std::size_t in_left = size;
        std::size_t out_left = room;
        errno = 0;
        sides[side].result = side == 0 ? _icv_iconvstr(in, &in_left, out.data(), &out_left, flags)
                                       : vel::model::encoder_iconvstr(in, &in_left, out.data(),
                                                                      &out_left, flags, kForm);
        sides[side].error = sides[side].result == kFailed ? errno : 0;
        sides[side].consumed = size - in_left;
        sides[side].output.assign(out.begin(), out.begin() + (room - out_left));
    }
    compare(sides[0], sides[1]);
}

}  // namespace

namespace {

void fuzz_one(const std::uint8_t *data, std::size_t size) {
    if (size < 3) return;
    const int initial_flags = data[0] << 8 | data[1];
    const std::size_t script_size = std::min<std::size_t>(data[2], size - 3);
    const std::uint8_t *script = data + 3;
    const std::uint8_t *const text_start = script + script_size;
    const std::size_t text_size = size - 3 - script_size;

    icv_context *cd = _icv_open_attr(initial_flags, nullptr);
    fuzz::check(cd != reinterpret_cast<icv_context *>(-1), "open failed");
    vel::model::EncoderModel model(initial_flags, kForm);
    const Pair pair{cd, &model};

    std::size_t position = 0;  // text consumed so far
    std::size_t pending = 0;   // bytes offered to the last call and not consumed
    bool null_pointer_reset = false;
    std::size_t last_room = kRooms[0];

    auto room_of = [](std::size_t index, std::size_t offered) {
        const std::size_t room = kRooms[index & 0x0F];
        return room == kAmple ? fuzz::ample_room(offered) : room;
    };
    auto convert = [&](std::size_t offered, std::size_t room_index) {
        offered = std::min(offered, text_size - position);
        const std::size_t room = room_of(room_index, offered);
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
                compare_control(pair, ICV_SET_BEHAVIOR, high << 8 | argument());
                break;
            }
            case 0xE1:
                pair.both(nullptr, 0, room_of(argument(), 4));
                break;
            case 0xE2: {
                const char *null_input = nullptr;
                const char **inbuf = null_pointer_reset ? &null_input : nullptr;
                null_pointer_reset = !null_pointer_reset;
                fuzz::check(_icv_iconv(cd, inbuf, nullptr, nullptr, nullptr) == 0, "reset result");
                fuzz::check(model.iconv(inbuf, nullptr, nullptr, nullptr) == 0, "model reset");
                fuzz::check(cd->aux_state == 0 && model.held() == 0, "reset keeps a base");
                fuzz::check(cd->replacement_char == '?', "replacement after reset");
                break;
            }
            case 0xE3:
                compare_control(pair, static_cast<std::int8_t>(argument()), 0x5A5A);
                break;
            case 0xE4:
                if (position + kUnit <= text_size) {
                    position += kUnit;
                    pending = pending >= kUnit ? pending - kUnit : 0;
                }
                break;
            case 0xE5:
                pair.both(text_start + position, 0, 4);
                break;
            default: {
                const std::size_t more = op >> 4;
                const std::size_t offered = op >= 0xE6 || more == 13 ? text_size : pending + more;
                convert(offered, op & 0x0F);
                break;
            }
        }
    }
    // Whatever is left, in one call with ample room, then the flush call.
    convert(text_size, 15);
    pair.both(nullptr, 0, 4);

    compare_whole_string(text_start, text_size, std::min(last_room, fuzz::ample_room(text_size)),
                         model.flags());
    compare_whole_string(text_start, text_size, fuzz::ample_room(text_size), model.flags());
    _icv_close(cd);
}

}  // namespace

// Each input runs on every path of the encoder's runs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::on_every_encoder_path([&] { fuzz_one(data, size); });
    return 0;
}
