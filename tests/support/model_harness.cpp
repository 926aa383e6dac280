#include "model_harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace vel::test {

const model::TargetEncoding &module_target() {
#if defined(VEL_TEST_TARGET_UTF16LE)
    return model::utf16le_target();
#elif defined(VEL_TEST_TARGET_UTF8)
    return model::utf8_target();
#elif defined(VEL_TEST_TARGET_UTF32LE)
    return model::utf32le_target();
#elif defined(VEL_TEST_TARGET_UTF16)
    return model::utf16_target();
#elif defined(VEL_TEST_TARGET_UTF32)
    return model::utf32_target();
#else
    return model::ucs2le_target();
#endif
}

Outcome model_call(model::Model &model, std::string_view input, size_t room) {
    // As the conversion harness does: room for a mark that is due, and the
    // mark taken off what is written.
    const bool mark_due = model.mark_due();
    if (mark_due) room += kMark.size();
    std::vector<char> in_block(input.begin(), input.end());
    in_block.push_back('\0');  // a non-null pointer for an empty input
    std::vector<char> out_block(room);
    const char *in = in_block.data();
    size_t in_left = input.size();
    char *out = out_block.data();
    size_t out_left = room;
    errno = 0;
    Outcome o;
    o.result = model.iconv(&in, &in_left, &out, &out_left);
    o.error = o.result == static_cast<size_t>(-1) ? errno : 0;
    o.consumed = input.size() - in_left;
    o.output.assign(out_block.data(), room - out_left);
    o.count = model.non_identical_count();
    EXPECT_EQ(in, in_block.data() + o.consumed);
    EXPECT_EQ(out, out_block.data() + (room - out_left));
    if (mark_due && !o.output.empty()) {
        EXPECT_EQ(hex(o.output.substr(0, kMark.size())), hex(kMark)) << "no mark first";
        o.output.erase(0, kMark.size());
    }
    return o;
}

Outcome model_convert_once(int flags, std::string_view input, size_t room) {
    model::Model model(flags, module_target());
    return model_call(model, input, room);
}

}  // namespace vel::test
