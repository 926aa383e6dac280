// What the tool knows of a conversion's target beyond what its module says.
// One table, keyed by the target's module file name, until the list of
// modules carries the same facts.
#pragma once

#include <string_view>

namespace vel::tool {

struct TargetTraits {
    // Characters above U+FFFF come out as U+FFFD, each counted as a
    // non-identical conversion.
    bool replaces_wide = false;
};

TargetTraits target_traits(std::string_view target);

// A target of the same source that writes characters above U+FFFF as
// surrogate pairs: through it the tool counts what another target replaced.
inline constexpr std::string_view kWideProbeTarget = "UTF-16LE";

}  // namespace vel::tool
