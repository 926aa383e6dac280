#include "model_harness.h"

#include "exact_call.h"

namespace vel::test {

const model::TargetEncoding &module_target() {
    return target_encoding_in_use();
}

Outcome model_call(model::Model &model, std::string_view input, size_t room) {
    const CallResult r =
        exact_call([&model](const char **in, size_t *in_left, char **out,
                            size_t *out_left) { return model.iconv(in, in_left, out, out_left); },
                   input, room);
    return {r.written, r.result, r.error, r.consumed, model.non_identical_count()};
}

Outcome model_convert_once(int flags, std::string_view input, size_t room) {
    model::Model model(flags, module_target());
    return model_call(model, input, room);
}

}  // namespace vel::test
