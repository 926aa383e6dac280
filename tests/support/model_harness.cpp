#include "model_harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace vel::test {

const model::TargetEncoding &module_target() {
    switch (module().form) {
        case TargetForm::utf16le:
            return model::utf16le_target();
        case TargetForm::utf8:
            return model::utf8_target();
        case TargetForm::ucs2le:
            break;
    }
    return model::ucs2le_target();
}

Outcome model_call(model::Model &model, std::string_view input, size_t room) {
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
    return o;
}

Outcome model_convert_once(int flags, std::string_view input, size_t room) {
    model::Model model(flags, module_target());
    return model_call(model, input, room);
}

}  // namespace vel::test
