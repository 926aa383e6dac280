// The reference model driven the way the conversion harness drives the
// module, so a test can put the two outcomes side by side.
#pragma once

#include <cstddef>
#include <string_view>

#include "conversion_harness.h"
#include "reference_model.h"

namespace vel::test {

// One model.iconv call on copies of the input and of `room` bytes of output;
// `count` is the model's count afterwards.
Outcome model_call(model::Model &model, std::string_view input, size_t room);

// One call on a new model opened with `flags`, as convert_once on a new handle.
Outcome model_convert_once(int flags, std::string_view input, size_t room = kAmpleRoom);

}  // namespace vel::test
