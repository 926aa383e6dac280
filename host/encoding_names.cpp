// Encoding names: every name a user may type, and the name that module files
// carry for it, from the known encodings (generated from the list of
// conversions). A module for an encoding the list does not name is still
// found by its own name in any case; the list adds the other names, and -l
// shows them.
#include <algorithm>

#include "vel_host.hpp"

namespace vel::host {
namespace {

char ascii_lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

const KnownEncoding *entry_for(std::string_view name) noexcept {
    for (const KnownEncoding &entry : known_encodings()) {
        if (equal_ignoring_case(entry.name, name)) return &entry;
        for (std::string_view alias : entry.aliases) {
            if (!alias.empty() && equal_ignoring_case(alias, name)) return &entry;
        }
    }
    return nullptr;
}

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
    return std::ranges::equal(a, b,
                              [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_known_encoding(std::string_view name) noexcept {
    return entry_for(name) != nullptr;
}

std::string_view canonical_encoding_name(std::string_view name) noexcept {
    const KnownEncoding *entry = entry_for(name);
    return entry != nullptr ? entry->name : name;
}

bool same_encoding(std::string_view a, std::string_view b) noexcept {
    return equal_ignoring_case(canonical_encoding_name(a), canonical_encoding_name(b));
}

const KnownConversion *find_known_conversion(std::string_view to, std::string_view from) noexcept {
    for (const KnownConversion &conversion : known_conversions()) {
        if (same_encoding(conversion.from, from) && same_encoding(conversion.to, to))
            return &conversion;
    }
    return nullptr;
}

std::vector<std::string> encoding_aliases(std::string_view name) {
    std::vector<std::string> aliases;
    const KnownEncoding *entry = entry_for(name);
    if (entry == nullptr) return aliases;
    auto add = [&](std::string_view candidate) {
        if (!candidate.empty() && !equal_ignoring_case(candidate, name))
            aliases.emplace_back(candidate);
    };
    add(entry->name);
    for (std::string_view alias : entry->aliases)
        add(alias);
    return aliases;
}

}  // namespace vel::host
