// The reference model driven the way the conversion harness drives the
// module, so a test can put the two outcomes side by side.
#pragma once

#include <cstddef>
#include <string_view>

#include "conversion_harness.h"
#include "reference_model.h"

namespace vel::test {

// The model's form of the current module's target (tested_module.h).
const model::TargetEncoding &module_target();
inline bool ucs2_target() {
    return module().form == TargetForm::ucs2le;
}

// One model.iconv call on copies of the input and of `room` bytes of output;
// `count` is the model's count afterwards.
Outcome model_call(model::Model &model, std::string_view input, size_t room);

// One call on a new model opened with `flags` for the module's target, as
// convert_once on a new handle.
Outcome model_convert_once(int flags, std::string_view input, size_t room = kAmpleRoom);

}  // namespace vel::test
