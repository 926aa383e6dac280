// The reference model on its own, against documented cases, and in lockstep
// with the module: every short byte sequence under each policy, and a mixed
// text driven through both with the same input cuts and output rooms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "conversion_harness.h"
#include "iconv_result.h"
#include "model_harness.h"
#include "reference_model.h"

namespace vel::test {
namespace {

// Expected output is written as code points and hex groups in the form of the
// model's target (target_form.h); rooms are given in the sizes of that form.
std::string U(std::u32string_view code_points) {
    return T(code_points);
}
std::string fffd() {
    return U(U"\uFFFD");
}

// The model alone, writing each decoder's target.
class ReferenceModelCases : public ModuleTest {};

// The model alone against the documented behaviour, so that it is not merely
// a copy of whatever the module does.
TEST_P(ReferenceModelCases, DocumentedCases) {
    using Case = ConversionCase;
    const std::vector<Case> cases = {
        // Decoding.
        {"worked example", 0,
         bytes({0x41, 0xA4, 0xF7, 0x8F, 0xA1, 0xA2, 0x8F, 0xA1, 0xA1, 0x8E, 0xB1, 0x85}),
         U(U"A\u304B\u309A\u4E02") + above_bmp(U'\U00020089', fffd()) + U(U"\uFF71\u0085"), 12,
         non_bmp_count(), 0},
        {"worked example, discard", NI_DISCARD,
         bytes({0x41, 0xA4, 0xF7, 0x8F, 0xA1, 0xA2, 0x8F, 0xA1, 0xA1, 0x8E, 0xB1, 0x85}),
         U(U"A\u304B\u309A\u4E02") + above_bmp(U'\U00020089', "") + U(U"\uFF71\u0085"), 12,
         non_bmp_count(), 0},
        {"5C and 7E are ASCII", 0, "\x5C\x7E", U(U"\\~"), 2, 0, 0},
        {"C1 controls", 0, bytes({0x80, 0x8D, 0x90, 0x9F}), U(U"\u0080\u008D\u0090\u009F"), 4, 0,
         0},
        {"katakana ends at DF", 0, bytes({0x8E, 0xDF, 0x8E, 0xE0}), U(U"\uFF9F"), 2, 0, EILSEQ},
        {"1-9-1 and 1-9-84", 0, bytes({0xA9, 0xA1, 0xA9, 0xF4}), U(U"\u20AC\u00FF"), 4, 0, 0},
        {"tone letters in both orders", 0, bytes({0xAB, 0xE5, 0xAB, 0xE6}),
         U(U"\u02E9\u02E5\u02E5\u02E9"), 4, 0, 0},
        {"2-94-86 above U+FFFF, 2-94-87 unassigned", 0, bytes({0x8F, 0xFE, 0xF6, 0x8F, 0xFE, 0xF7}),
         above_bmp(U'\U0002A6B2', fffd()) + fffd(), 6, 1 + non_bmp_count(), 0},
        {"8F and a bad row at the end is illegal", 0, bytes({0x8F, 0x41}), "", 0, 0, EILSEQ},
        {"8F A1 at the end is incomplete", 0, bytes({0x8F, 0xA1}), "", 0, 0, EINVAL},

        // Policies: an illegal sequence gives up its first byte only.
        {"IL hex of 8F, then of A1", IL_HEX, bytes({0x8F, 0xA1, 0x41}), IL({0x8F, 0xA1}) + U(U"A"),
         3, 0, 0},
        {"replaced 8F, then A1", REPLACE, bytes({0x8F, 0xA1, 0x41}), fffd() + fffd() + U(U"A"), 3,
         2, 0},
        {"discard over hex over replace", IL_DISCARD | IL_HEX | REPLACE, bytes({0xA0, 0x41}),
         U(U"A"), 2, 0, 0},
        // The hex records name the bytes replaced.
        {"NI hex of the first byte of A1 41", REPLACE | NI_HEX, bytes({0xA1, 0x41}),
         NI({0xA1}) + U(U"A"), 2, 1, 0},
        {"NI hex of 8F A1 41", REPLACE | NI_HEX, bytes({0x8F, 0xA1, 0x41}),
         NI({0x8F, 0xA1}) + U(U"A"), 3, 2, 0},
        {"NI hex of a cut character, counted once", REPLACE | NI_HEX, bytes({0x8F, 0xA1}),
         NI({0x8F, 0xA1}), 2, 1, 0},
        {"NI hex of every byte of a character", NI_HEX, bytes({0x8F, 0xA1, 0xA1}),
         above_bmp(U'\U00020089', NI({0x8F, 0xA1, 0xA1})), 3, non_bmp_count(), 0},
        {"NI hex of every byte of an unassigned cell", NI_HEX, bytes({0x8F, 0xFE, 0xF7}),
         NI({0x8F, 0xFE, 0xF7}), 3, 1, 0},
        {"alt drops and counts", NI_ALT, bytes({0xCF, 0xD4, 0xAD, 0xF0}),
         above_bmp(U'\U00020B9F', ""), 4, 1 + non_bmp_count(), 0},
        {"discard over hex", NI_DISCARD | NI_HEX, bytes({0xCF, 0xD4}), above_bmp(U'\U00020B9F', ""),
         2, non_bmp_count(), 0},
        {"discard over hex, unheld", NI_DISCARD | NI_HEX, unheld2(), "", 2, 1, 0},

        // Restore: the group's byte goes out raw, one byte.
        {"restore between text", IL_RESTORE, "AIL--41B", U(U"A") + "A" + U(U"B"), 8, 0, 0},
        {"NI text under IL restore", IL_RESTORE, "NI--A0", U(U"NI--A0"), 6, 0, 0},
        {"restore NI", NI_RESTORE, "NI--A0", bytes({0xA0}), 6, 0, 0},
        {"lower-case digit", IL_RESTORE | NI_RESTORE, "IL--a0", U(U"IL--a0"), 6, 0, 0},
        {"five characters at the end", IL_RESTORE, "IL--4", U(U"IL--4"), 5, 0, 0},

        // Room: a character is committed whole, and counted only then.
        {"pair needs its whole size", 0, bytes({0xA4, 0xF7}), "", 0, 0, E2BIG,
         U(U"\u304B\u309A").size() - 1},
        {"three groups need their whole size", NI_HEX, unheld3(), "", 0, 0, E2BIG,
         3 * group_size() - 1},
        {"U+fffd() after text", 0, bytes({0x41, 0xAD, 0xF0}), U(U"A"), 1, 0, E2BIG,
         U(U"A").size() + fffd().size() - 1},
        {"restored byte needs 1 byte", IL_RESTORE, "IL--A0", "", 0, 0, E2BIG, 0},
        {"discard needs none", IL_DISCARD | NI_DISCARD, bytes({0xA0}) + unheld2(), "", 3, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = model_convert_once(c.flags, c.input, c.room);
        EXPECT_EQ(hex(o.output), hex(c.output));
        EXPECT_EQ(o.consumed, c.consumed);
        EXPECT_EQ(o.count, c.count);
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(o.result, c.error == 0 ? c.count : kFailed);
    }
}

TEST_P(ReferenceModelCases, EmptyInputAndReset) {
    model::Model model(0, module_target());
    ASSERT_EQ(model_call(model, unheld2(), 8).result, 1u);
    EXPECT_EQ(model_call(model, "", 8).result, 1u);
    const char *null_input = nullptr;
    EXPECT_EQ(model.iconv(nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(model.iconv(&null_input, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(model_call(model, "A", 8).result, 1u) << "the count survives a reset";
}

// The model in lockstep with each decoder, on every path.
class ReferenceModel : public ModuleTest {};

// Every one-, two- and three-byte sequence that the decoder can start with,
// under each policy, at ample room and at a room one byte short.
TEST_P(ReferenceModel, AgreesWithModuleOnEveryShortSequence) {
    const int flag_sets[] = {0, IL_HEX | NI_HEX, REPLACE | NI_HEX, REPLACE | IL_DISCARD | NI_ALT,
                             IL_RESTORE | NI_RESTORE | NI_DISCARD};
    std::vector<std::string> inputs;
    for (int a = 0; a < 256; ++a) {
        inputs.push_back(bytes({a}));
        for (int b = 0; b < 256; ++b)
            inputs.push_back(bytes({a, b}));
    }
    for (int b = 0; b < 256; ++b) {
        for (int c = 0x9F; c < 0x100; c += (c == 0xA2 ? 0x5A : 1))  // edges and row 1
            inputs.push_back(bytes({0x8F, b, c}));
    }
    for (int row = 0xA1; row <= 0xFE; ++row) {
        for (int cell = 0xA1; cell <= 0xFE; ++cell)
            inputs.push_back(bytes({0x8F, row, cell}));
    }
    // Ample for three bytes: three hex groups take 36.
    constexpr size_t kRoom = 64;
    for (const int flags : flag_sets) {
        int failures = 0;
        for (const std::string &input : inputs) {
            const Outcome model = model_convert_once(flags, input, kRoom);
            const Outcome module = convert_once(flags, input, kRoom);
            Outcome short_model = model;
            Outcome short_module = module;
            if (!model.output.empty()) {
                short_model = model_convert_once(flags, input, model.output.size() - 1);
                short_module = convert_once(flags, input, model.output.size() - 1);
            }
            if (model == module && short_model == short_module) continue;
            ADD_FAILURE() << "flags 0x" << std::hex << flags << ", input " << hex(input)
                          << "\n  module " << hex(module.output) << " / "
                          << hex(short_module.output) << "\n  model  " << hex(model.output) << " / "
                          << hex(short_model.output);
            if (++failures == 5) return;
        }
    }
}

// Every two bytes after a pair character, where the runs take plane-1
// characters from the code-unit words and must stop at exactly the bytes
// that are not one (first or second byte A0, FF, below A1), under the
// default policy and while dropping illegal bytes. With a short tail the
// input ends within a block; with a long one a block follows.
TEST_P(ReferenceModel, AgreesWithModuleOnEveryTwoBytesAfterAPairCharacter) {
    const std::string pair = bytes({0xA4, 0xF7});  // U+304B U+309A
    for (const int flags : {0, IL_DISCARD}) {
        for (const std::string &tail : {std::string("z"), std::string(40, 'z')}) {
            int failures = 0;
            for (int a = 0; a < 256; ++a) {
                for (int b = 0; b < 256; ++b) {
                    const std::string input = pair + bytes({a, b}) + tail;
                    const Outcome model = model_convert_once(flags, input);
                    const Outcome module = convert_once(flags, input);
                    if (model == module) continue;
                    ADD_FAILURE() << "flags 0x" << std::hex << flags << ", input " << hex(input)
                                  << "\n  module " << hex(module.output) << " consumed "
                                  << module.consumed << "\n  model  " << hex(model.output)
                                  << " consumed " << model.consumed;
                    if (++failures == 5) return;
                }
            }
        }
    }
}

// A text with every kind of character and error, driven through a module
// handle and a model with the same calls: the input offered a few bytes more
// each call, the output in small rooms, flags changed half way.
TEST_P(ReferenceModel, AgreesWithModuleCallByCall) {
    const std::string text = "A" +
                             bytes({0xA4, 0xA2, 0xA0, 0xA1, 0x41, 0x8F, 0xA1, 0xA1, 0xAD, 0xF0,
                                    0xA4, 0xF7, 0x8F, 0xA1, 0x41}) +
                             "IL--A0NI--8FIL--a0" +
                             bytes({0x8E, 0xB1, 0x85, 0xFF, 0xCF, 0xD4, 0x8F, 0xFE, 0x8E, 0xE0}) +
                             "NI--FF" + bytes({0x8F, 0xA1});
    const int illegal[] = {0, IL_DISCARD, IL_HEX, REPLACE, IL_HEX | REPLACE};
    const int non_identical[] = {0, NI_DISCARD, NI_HEX, NI_ALT, NI_ALT | NI_HEX};
    const int restore[] = {0, IL_RESTORE, NI_RESTORE, IL_RESTORE | NI_RESTORE};
    for (const int i : illegal) {
        for (const int n : non_identical) {
            for (const int r : restore) {
                const int flags = i | n | r;
                for (size_t chunk = 1; chunk <= 7; ++chunk) {
                    for (const size_t room : {size_t{1}, size_t{5}, size_t{13}, size_t{40}}) {
                        SCOPED_TRACE(testing::Message()
                                     << "flags 0x" << std::hex << flags << std::dec << ", chunk "
                                     << chunk << ", room " << room);
                        Handle handle(flags);
                        model::Model model(flags, module_target());
                        size_t consumed = 0;
                        size_t offered = 0;
                        size_t call_room = room;
                        for (int call = 0; call < 400 && consumed < text.size(); ++call) {
                            if (call == 40) {
                                int32_t changed = flags ^ (IL_HEX | NI_HEX);
                                ASSERT_EQ(module().iconvctl(handle.cd, ICV_SET_BEHAVIOR, &changed),
                                          0);
                                ASSERT_EQ(model.iconvctl(ICV_SET_BEHAVIOR, &changed), 0);
                            }
                            offered = std::min(text.size(), std::max(offered, consumed) + chunk);
                            const std::string_view window =
                                std::string_view(text).substr(consumed, offered - consumed);
                            const Outcome expected = model_call(model, window, call_room);
                            const Outcome actual = convert_once_on(handle.cd, window, call_room);
                            ASSERT_EQ(actual, expected)
                                << "call " << call << ", input " << hex(window) << "\n  module "
                                << hex(actual.output) << "\n  model  " << hex(expected.output);
                            consumed += actual.consumed;
                            // Too small for the next character: more room for one call.
                            const bool stuck = actual.error == E2BIG && actual.consumed == 0;
                            call_room = stuck ? call_room * 2 + 8 : room;
                            // Past an illegal byte with no policy, as a host does.
                            if (actual.error == EILSEQ) ++consumed;
                            if (actual.error == EINVAL && offered == text.size()) break;
                        }
                    }
                }
            }
        }
    }
}

TEST_P(ReferenceModel, ControlRequestsAgreeWithModule) {
    const int32_t flag_words[] = {0, 0x0402, 0x0302, 0x4000, 0x0900, -1};
    const int requests[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 1000};
    const int32_t arguments[] = {0, 7, 0x2400, -1};
    for (const int32_t flags : flag_words) {
        for (const int request : requests) {
            for (const int32_t argument : arguments) {
                SCOPED_TRACE(testing::Message() << "flags " << flags << ", request " << request
                                                << ", argument " << argument);
                Handle handle(flags);
                model::Model model(flags, module_target());
                int32_t module_argument = argument;
                int32_t model_argument = argument;
                errno = 0;
                const int module_result = module().iconvctl(handle.cd, request, &module_argument);
                const int module_errno = errno;
                errno = 0;
                EXPECT_EQ(model.iconvctl(request, &model_argument), module_result);
                EXPECT_EQ(errno, module_errno);
                EXPECT_EQ(model_argument, module_argument);
                EXPECT_EQ(model.flags(), handle.cd->flags);
            }
        }
    }
}

TEST_P(ReferenceModel, WholeStringAgreesWithModule) {
    const std::string inputs[] = {
        bytes({0x41, 0x42, 0x00, 0x43, 0x44}),
        bytes({0x41, 0xFF, 0x42}),
        bytes({0x41, 0xA1}),
        bytes({0x00, 0x41}),
        bytes({0xCF, 0xD4, 0x8F, 0xA1, 0xA1}),
        "",
    };
    for (const std::string &input : inputs) {
        for (const int flags :
             {0, ICV_IGNORE_NUL, REPLACE, REPLACE | ICV_IGNORE_NUL | IL_DISCARD}) {
            for (const size_t room : {size_t{0}, size_t{3}, size_t{64}}) {
                SCOPED_TRACE(testing::Message()
                             << "input " << hex(input) << ", flags " << flags << ", room " << room);
                std::vector<char> module_out(room + 1), model_out(room + 1);
                size_t module_in = input.size(), model_in = input.size();
                size_t module_room = room, model_room = room;
                errno = 0;
                const size_t module_result = module().iconvstr(
                    input.data(), &module_in, module_out.data(), &module_room, flags);
                const int module_errno = errno;
                errno = 0;
                const size_t model_result = model::iconvstr(
                    input.data(), &model_in, model_out.data(), &model_room, flags, module_target());
                EXPECT_EQ(model_result, module_result);
                if (module_result == kFailed) {
                    EXPECT_EQ(errno, module_errno);
                }
                EXPECT_EQ(model_in, module_in);
                EXPECT_EQ(model_room, module_room);
                EXPECT_EQ(std::string(model_out.data(), room - model_room),
                          std::string(module_out.data(), room - module_room));
            }
        }
    }
}

}  // namespace
VEL_ON_EVERY_DECODER(ReferenceModelCases);
VEL_ON_EVERY_DECODER_AND_PATH(ReferenceModel);

}  // namespace vel::test
