// The alias table: every encoding name a user may type, and the name that
// module files carry for it.
#include <algorithm>
#include <array>

#include "vel_host.hpp"

namespace vel::host {
namespace {

// One line per encoding: the name used in module file names, then the other
// names it is known by (those of glibc's iconv among them). A module for a
// new encoding needs no line to be found by its own name in any case; its
// line adds the other names, and -l shows them.
struct AliasEntry {
    std::string_view name;
    std::array<std::string_view, 6> aliases;
};
constexpr AliasEntry kAliasTable[] = {
    {"EUC-JIS-2004", {"EUC-JISX0213", "EUCJIS2004"}},
    {"UCS-2LE", {"UCS2LE", "UNICODELITTLE", "UCS-2"}},
    {"UTF-16LE", {"UTF16LE"}},
    {"UTF-8", {"UTF8"}},
};

char ascii_lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

const AliasEntry *entry_for(std::string_view name) noexcept {
    for (const AliasEntry &entry : kAliasTable) {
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
    const AliasEntry *entry = entry_for(name);
    return entry != nullptr ? entry->name : name;
}

bool same_encoding(std::string_view a, std::string_view b) noexcept {
    return equal_ignoring_case(canonical_encoding_name(a), canonical_encoding_name(b));
}

std::vector<std::string> encoding_aliases(std::string_view name) {
    std::vector<std::string> aliases;
    const AliasEntry *entry = entry_for(name);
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
