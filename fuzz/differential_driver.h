// The driver of the differential fuzzers: a module and its reference model
// run the same script of calls side by side and must agree after each one.
// A side (the decoders' or the encoders' fuzzer) supplies its model and what
// its script bytes 0xE1..0xE5 mean; the rest of the script is the same:
//
// Input: two bytes of initial behaviour flags (high byte first), one byte
// giving the length of the script, the script, then the text. Each script
// byte is one step:
//
//   0x00..0xDF  a conversion call. The high four bits say how many more text
//               bytes the call is offered than the last call left unconsumed
//               (0..12; 13 offers all the text that is left); the low four
//               bits choose the output room from the side's kRooms.
//   0xE0 hi lo  ICV_SET_BEHAVIOR with the next two script bytes as flags.
//   0xE1..0xE5  the side's steps (Step), in the order of its kSteps.
//   0xE6..0xFF  a conversion call offered all the text left, room by the low
//               four bits.
//
// After every call the two sides must agree on the result, errno when the
// result is -1, the bytes consumed, the output committed, the handle's count
// and whatever state the side compares. After every E2BIG the call is
// repeated on copies of both sides with ample room for its first character:
// it must not fail with E2BIG again and must make progress, so the failing
// call stopped at a character that more room converts. At the end the rest
// of the text goes through in one call with ample room (and the flush call,
// for a side that ends with one), and the whole text through _icv_iconvstr
// and the model's counterpart, once with the last room and once with ample
// room.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_support.h"
#include "iconv_result.h"

namespace fuzz {

// A room in a side's kRooms that stands for ample_room() of the input offered.
inline constexpr std::size_t kAmple = static_cast<std::size_t>(-2);

// What a script byte 0xE1..0xE5 does.
enum class Step {
    reset,        // the reset call without an output buffer (alternately a null
                  // inbuf and a null *inbuf)
    set_discard,  // ICV_SET_DISCARD with the next script byte
    flush,        // the flush call, with the room kRooms[next script byte & 15]
    control,      // any control request (the next script byte, signed), results compared
    skip_unit,    // skip one code unit of text, as a host does after EILSEQ
    empty_call,   // a call with an empty input
};

// One call's outcome on either side.
struct Call {
    std::size_t result = 0;
    int error = 0;  // errno when result is -1
    std::size_t consumed = 0;
    std::vector<std::uint8_t> output;  // committed bytes
};

[[noreturn]] inline void disagree(const char *what, const Call &module, const Call &model) {
    std::fprintf(stderr,
                 "module and model disagree on %s\n"
                 "  module: result %zd errno %d consumed %zu\n"
                 "  model:  result %zd errno %d consumed %zu\n",
                 what, static_cast<ssize_t>(module.result), module.error, module.consumed,
                 static_cast<ssize_t>(model.result), model.error, model.consumed);
    for (const Call *side : {&module, &model}) {
        std::fprintf(stderr, "  %s output:", side == &module ? "module" : "model ");
        for (const std::uint8_t b : side->output)
            std::fprintf(stderr, " %02X", b);
        std::fprintf(stderr, "\n");
    }
    fail(what);
}

inline void compare(const Call &module, const Call &model) {
    if (module.result != model.result) disagree("the result", module, model);
    if (module.result == vel::kFailed && module.error != model.error) {
        disagree("errno", module, model);
    }
    if (module.consumed != model.consumed) disagree("the input consumed", module, model);
    if (module.output != model.output) disagree("the output", module, model);
}

// One call of a model's iconv-shaped routine, iconv(&in, &in_left, &out,
// &out_left), on copies of `size` text bytes and of `room` bytes of output.
// An empty input still gets a pointer: a null one is the reset call.
template <class Iconv>
Call call_on_copies(const std::uint8_t *text, std::size_t size, std::size_t room, Iconv iconv) {
    std::vector<char> in_block(text, text + size);
    std::vector<char> out_block(room);
    const char *in = size ? in_block.data() : "";
    std::size_t in_left = size;
    char *out = out_block.data();
    std::size_t out_left = room;
    errno = 0;
    Call c;
    c.result = iconv(&in, &in_left, &out, &out_left);
    c.error = c.result == vel::kFailed ? errno : 0;
    c.consumed = size - in_left;
    c.output.assign(out_block.begin(), out_block.begin() + (room - out_left));
    return c;
}

// The module's flush call (a null inbuf) with exactly `room` bytes of output.
inline Call module_flush(icv_context *cd, std::size_t room) {
    std::vector<char> out_block(room);
    char *out = out_block.data();
    std::size_t out_left = room;
    errno = 0;
    Call c;
    c.result = _icv_iconv(cd, nullptr, nullptr, &out, &out_left);
    c.error = c.result == vel::kFailed ? errno : 0;
    check(out == out_block.data() + (room - out_left), "flush pointer and count");
    c.output.assign(out_block.begin(), out_block.begin() + (room - out_left));
    return c;
}

// A side of the differential fuzzers provides:
//   using Model                      the reference model, copyable
//   kRooms[16], kSteps[5]            the rooms and the meaning of 0xE1..0xE5
//   kUnit                            bytes of one code unit of the text
//   kLongestStep                     text bytes that decide the first character
//   kProgressByOutput                whether a call that only writes makes progress
//   kEndsWithFlush                   whether a conversion ends with the flush call
//   open_model(flags)                a new model with those flags
//   model_call(model, text, size, room)   one model call; a null text flushes
//   model_iconvstr(in, in_left, out, out_left, flags)
//   compare_state(cd, model, module_call, model_call)   beyond the count
//   after_reset(cd, model)           checks after the reset call
template <class Side>
class Differential {
  public:
    using Model = typename Side::Model;

    // Runs one fuzzer input as a script; a disagreement stops the process.
    static void run(const std::uint8_t *data, std::size_t size) {
        if (size < 3) return;
        const int initial_flags = data[0] << 8 | data[1];
        const std::size_t script_size = std::min<std::size_t>(data[2], size - 3);
        const std::uint8_t *script = data + 3;
        const std::uint8_t *const text_start = script + script_size;
        const std::size_t text_size = size - 3 - script_size;

        icv_context *cd = _icv_open_attr(initial_flags, nullptr);
        check(cd != reinterpret_cast<icv_context *>(-1), "open failed");
        Model model = Side::open_model(initial_flags);
        const Pair pair{cd, &model};

        std::size_t position = 0;  // text consumed so far
        std::size_t pending = 0;   // bytes offered to the last call and not consumed
        bool null_pointer_reset = false;
        std::size_t last_room = Side::kRooms[0];

        auto room_of = [](std::size_t index, std::size_t offered) {
            const std::size_t room = Side::kRooms[index & 0x0F];
            return room == kAmple ? ample_room(offered) : room;
        };
        auto convert = [&](std::size_t offered, std::size_t room_index) {
            offered = std::min(offered, text_size - position);
            const std::size_t room = room_of(room_index, offered);
            last_room = room;
            const Call c = pair.both(text_start + position, offered, room);
            if (c.result == vel::kFailed && c.error == E2BIG) {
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
            if (op == 0xE0) {
                const int high = argument();
                compare_control(pair, ICV_SET_BEHAVIOR, high << 8 | argument());
                continue;
            }
            if (op < 0xE1 || op > 0xE5) {
                const std::size_t more = op >> 4;
                const std::size_t offered = op >= 0xE6 || more == 13 ? text_size : pending + more;
                convert(offered, op & 0x0F);
                continue;
            }
            switch (Side::kSteps[op - 0xE1]) {
                case Step::reset: {
                    const char *null_input = nullptr;
                    const char **inbuf = null_pointer_reset ? &null_input : nullptr;
                    null_pointer_reset = !null_pointer_reset;
                    check(_icv_iconv(cd, inbuf, nullptr, nullptr, nullptr) == 0, "reset result");
                    check(model.iconv(inbuf, nullptr, nullptr, nullptr) == 0, "model reset");
                    Side::after_reset(cd, model);
                    break;
                }
                case Step::set_discard:
                    compare_control(pair, ICV_SET_DISCARD, argument());
                    break;
                case Step::flush:
                    pair.both(nullptr, 0, room_of(argument(), 4));
                    break;
                case Step::control:
                    compare_control(pair, static_cast<std::int8_t>(argument()), 0x5A5A);
                    break;
                case Step::skip_unit:
                    if (position + Side::kUnit <= text_size) {
                        position += Side::kUnit;
                        pending = pending >= Side::kUnit ? pending - Side::kUnit : 0;
                    }
                    break;
                case Step::empty_call:
                    pair.both(text_start + position, 0, 4);
                    break;
            }
        }
        // Whatever is left, in one call with ample room (kRooms[15]), then
        // the flush call where the side has one.
        convert(text_size, 15);
        if (Side::kEndsWithFlush) pair.both(nullptr, 0, 4);

        compare_whole_string(text_start, text_size, std::min(last_room, ample_room(text_size)),
                             model.flags());
        compare_whole_string(text_start, text_size, ample_room(text_size), model.flags());
        _icv_close(cd);
    }

  private:
    // Both sides of one call, each on its own exact-size copy of the input
    // and output, so AddressSanitizer sees any access outside them. A null
    // text makes it the flush call.
    struct Pair {
        icv_context *cd;
        Model *model;

        Call both(const std::uint8_t *text, std::size_t size, std::size_t room) const {
            Call module_side;
            if (text != nullptr) {
                const CallResult r = convert_once(cd, text, size, room, module_side.output);
                module_side.result = r.result;
                module_side.error = r.error;
                module_side.consumed = r.consumed;
            } else {
                module_side = module_flush(cd, room);
            }
            const Call model_side = Side::model_call(*model, text, size, room);
            if (module_side.output != model_side.output ||
                module_side.result != model_side.result ||
                module_side.consumed != model_side.consumed) {
                std::fprintf(stderr, "flags 0x%04X, room %zu, input:", cd->flags, room);
                for (std::size_t i = 0; text != nullptr && i < size; ++i)
                    std::fprintf(stderr, " %02X", text[i]);
                std::fprintf(stderr, "\n");
            }
            compare(module_side, model_side);
            if (cd->non_identical_count != model->non_identical_count()) {
                disagree("the non-identical count", module_side, model_side);
            }
            Side::compare_state(cd, *model, module_side, model_side);
            return module_side;
        }
    };

    // After E2BIG: the same call with ample room, on copies of both sides so
    // the script goes on from the failing call. How the first character
    // converts depends on nothing beyond the side's longest step, so that
    // much input is enough to show it converts.
    static void check_repeat_with_more_room(const Pair &pair, const std::uint8_t *text,
                                            std::size_t size) {
        icv_context module_copy = *pair.cd;
        Model model_copy = *pair.model;
        const Pair copy{&module_copy, &model_copy};
        const std::size_t offered = std::min(size, Side::kLongestStep);
        const Call repeat = copy.both(text, offered, ample_room(offered));
        check(repeat.result != vel::kFailed || repeat.error != E2BIG,
              "E2BIG again with ample room");
        if (Side::kProgressByOutput) {
            check(repeat.consumed > 0 || !repeat.output.empty(),
                  "a repeat with more room after E2BIG made no progress");
        } else {
            check(repeat.consumed > 0, "a repeat with more room after E2BIG consumed nothing");
        }
    }

    static void compare_control(const Pair &pair, int request, std::int32_t value) {
        std::int32_t module_value = value;
        std::int32_t model_value = value;
        errno = 0;
        const int module_result = _icv_iconvctl(pair.cd, request, &module_value);
        const int module_errno = errno;
        errno = 0;
        const int model_result = pair.model->iconvctl(request, &model_value);
        const int model_errno = errno;
        check(module_result == model_result, "control request result");
        check(module_result != -1 || module_errno == model_errno, "control request errno");
        check(module_value == model_value, "control request argument");
        check(pair.cd->flags == pair.model->flags(), "flags after a control request");
    }

    static void compare_whole_string(const std::uint8_t *text, std::size_t size, std::size_t room,
                                     int flags) {
        std::vector<char> in_block(text, text + size);
        const char *in = size ? in_block.data() : "";
        Call sides[2];
        for (int side = 0; side < 2; ++side) {
            std::vector<char> out(room);
            std::size_t in_left = size;
            std::size_t out_left = room;
            errno = 0;
            sides[side].result =
                side == 0 ? _icv_iconvstr(in, &in_left, out.data(), &out_left, flags)
                          : Side::model_iconvstr(in, &in_left, out.data(), &out_left, flags);
            sides[side].error = sides[side].result == vel::kFailed ? errno : 0;
            sides[side].consumed = size - in_left;
            sides[side].output.assign(out.begin(), out.begin() + (room - out_left));
        }
        compare(sides[0], sides[1]);
    }
};

}  // namespace fuzz
