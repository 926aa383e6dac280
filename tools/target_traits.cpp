/*
 * Finds a target's traits by scanning a constant table in which the first matching name wins.
 */
#include "target_traits.hpp"

#include <utility>

#include "vel_host.hpp"

namespace vel::tool {

TargetTraits target_traits(std::string_view target) {
    static constexpr std::pair<std::string_view, TargetTraits> kTable[] = {
        {"UCS-2LE", {.replaces_wide = true}},
    };
    for (const auto &[name, traits] : kTable) {
        if (host::same_encoding(name, target)) return traits;
    }
    // A target not in the table gets the defaults, so replaces_wide is false.
    return {};
}

}  // namespace vel::tool
