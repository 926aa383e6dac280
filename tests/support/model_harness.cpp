#include "model_harness.h"

#include <gtest/gtest.h>

#include "exact_call.h"

namespace vel::test {

const model::TargetEncoding &module_target() {
    return model_target_in_use();
}

Outcome model_call(model::Model &model, std::string_view input, size_t room) {
    // As the conversion harness does: room for a mark that is due, and the
    // mark checked and taken off what is written.
    const bool mark_due = model.mark_due();
    const std::string due = mark_due ? mark() : "";
    const CallResult r =
        exact_call([&model](const char **in, size_t *in_left, char **out,
                            size_t *out_left) { return model.iconv(in, in_left, out, out_left); },
                   input, room + due.size());
    std::string written = r.written;
    if (mark_due && !written.empty()) {
        EXPECT_EQ(hex(written.substr(0, due.size())), hex(due)) << "no mark first";
        written.erase(0, due.size());
    }
    return {written, r.result, r.error, r.consumed, model.non_identical_count()};
}

Outcome model_convert_once(int flags, std::string_view input, size_t room) {
    model::Model model(flags, module_target());
    return model_call(model, input, room);
}

}  // namespace vel::test
