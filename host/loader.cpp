// Locating, loading and opening conversion modules.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <tuple>

#include "elf_check.hpp"
#include "vel_host.hpp"

#include "vel_iconv_common.h"

namespace vel::host {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSeparator = "_TO_";
constexpr std::string_view kSuffix = ".so";

bool is_name_char(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

// dlerror hands out a message once and then forgets it, so this must be called once per failure
// and before any other dl call. The fallback covers the null it returns when nothing is pending.
std::string last_dlerror() {
    const char *message = dlerror();
    return message != nullptr ? message : "unknown error";
}

Error invalid_name_error(std::string_view name) {
    return {Error::Kind::invalid_name,
            "invalid encoding name \"" + std::string(name) +
                "\": only letters, digits, '-', '_' and '.' are allowed, not starting with '.'"};
}

// Accepts an encoding that is missing from the known list but appears in some module's file name,
// on either side.
bool provides_encoding(const std::vector<ConversionName> &conversions, std::string_view name) {
    return std::ranges::any_of(conversions, [name](const ConversionName &conversion) {
        return same_encoding(conversion.from, name) || same_encoding(conversion.to, name);
    });
}

// "A -> B, C -> D"
std::string conversion_list(const std::vector<ConversionName> &conversions) {
    std::string list;
    for (const ConversionName &conversion : conversions)
        list += (list.empty() ? "" : ", ") + conversion.from + " -> " + conversion.to;
    return list;
}

// The encodings that the modules provide, each with its aliases, in order of
// first appearance.
std::string known_encoding_list(const std::vector<ConversionName> &conversions) {
    std::vector<std::string> names;
    // Compares by encoding and not by spelling, so two modules that use different aliases yield
    // one entry, under the spelling met first.
    auto add = [&names](std::string_view name) {
        for (const std::string &known : names) {
            if (same_encoding(known, name)) return;
        }
        names.emplace_back(name);
    };
    for (const ConversionName &conversion : conversions) {
        add(conversion.from);
        add(conversion.to);
    }
    std::string list;
    for (const std::string &name : names) {
        list += (list.empty() ? "" : ", ") + name;
        const std::vector<std::string> aliases = encoding_aliases(name);
        if (aliases.empty()) continue;
        list += " (";
        for (size_t i = 0; i < aliases.size(); ++i)
            list += (i == 0 ? "" : ", ") + aliases[i];
        list += ")";
    }
    return list;
}

// An empty list gets its own wording that names the directory, since the likely trouble then is
// where the modules were looked for and not the name.
Error unknown_encoding_error(std::string_view name, const std::vector<ConversionName> &conversions,
                             const fs::path &directory) {
    std::string message = "unknown encoding " + std::string(name);
    if (conversions.empty())
        message += " (no conversion modules in " + directory.string() + ")";
    else
        message += "; known encodings: " + known_encoding_list(conversions);
    return {Error::Kind::unknown_encoding, std::move(message)};
}

// Splits "FROM_TO_TO.so" at its first "_TO_"; false unless both names are valid.
bool parse_module_file_name(std::string_view file_name, std::string &from, std::string &to) {
    // For "UTF-8_TO_UTF-16.so" the suffix goes first, the separator is found at 5, and the second
    // name starts at 5 + 4 = 9. "A_TO_B_TO_C.so" splits into "A" and "B_TO_C". from and to are
    // written only once both parts have passed.
    if (!file_name.ends_with(kSuffix)) return false;
    file_name.remove_suffix(kSuffix.size());
    const size_t separator = file_name.find(kSeparator);
    if (separator == std::string_view::npos) return false;
    const std::string_view from_part = file_name.substr(0, separator);
    const std::string_view to_part = file_name.substr(separator + kSeparator.size());
    if (!is_valid_encoding_name(from_part) || !is_valid_encoding_name(to_part)) return false;
    from = from_part;
    to = to_part;
    return true;
}

// Whether the symbol at `address` has the ELF type of a function.
bool is_function_symbol(void *address) {
    Dl_info info{};
    void *entry = nullptr;
    // RTLD_DL_SYMENT makes dladdr1 store a pointer to the symbol table entry in entry. It stays
    // null when no symbol matches the address, which counts as not a function.
    if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr) return false;
    const auto *symbol = static_cast<const ElfW(Sym) *>(entry);
    // The type is the low four bits of st_info in both ELF classes.
    const unsigned type = ELF64_ST_TYPE(symbol->st_info);
    return type == STT_FUNC || type == STT_GNU_IFUNC;
}

// What keeps `path` from being handed to dlopen, checked on the file itself.
std::optional<std::string> file_problem(const fs::path &path) {
    // O_CLOEXEC keeps the descriptor out of a program that another thread may start while the file
    // is being checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string(std::strerror(errno));
    auto problem = elf_object_problem(fd);
    ::close(fd);
    return problem;
}

}  // namespace

// '/' is not among the allowed characters, so a name that passes remains part of a single path
// component. The test for empty must come first, because front() on an empty view is undefined.
bool is_valid_encoding_name(std::string_view name) noexcept {
    return !name.empty() && name.front() != '.' && name.find("..") == std::string_view::npos &&
           std::ranges::all_of(name, is_name_char);
}

std::string module_file_name(std::string_view from, std::string_view to) {
    std::string name;
    // "UTF-8" and "UTF-16" need 5 + 4 + 6 + 3 = 18 characters, reserved at once so that the
    // appends do not reallocate.
    name.reserve(from.size() + kSeparator.size() + to.size() + kSuffix.size());
    name.append(from).append(kSeparator).append(to).append(kSuffix);
    return name;
}

Module::~Module() {
    // library_ is null for a module made by linked(), which has no library to release.
    if (library_ != nullptr) dlclose(library_);
}

// Wraps entry points that are already part of the program, so none of load()'s file checks apply;
// name serves in messages in place of a real file.
std::shared_ptr<const Module> Module::linked(fs::path name, EntryPoints entry_points) {
    return std::shared_ptr<const Module>(new Module(std::move(name), nullptr, entry_points));
}

Result<std::shared_ptr<const Module>> Module::load(const fs::path &file) {
    // A path with a '/' keeps dlopen from searching the library path.
    const fs::path path = file.has_parent_path() ? file : fs::path(".") / file;
    // dlopen would wait forever on a FIFO and read a device as it comes.
    struct stat status {};
    // This also has to precede file_problem, whose own open would block on a FIFO. stat follows
    // symbolic links, so a link to a regular file is accepted.
    if (::stat(path.c_str(), &status) != 0) {
        return Error{Error::Kind::load_failed,
                     "cannot load module " + path.string() + ": " + std::strerror(errno)};
    }
    if (!S_ISREG(status.st_mode)) {
        return Error{Error::Kind::load_failed,
                     "cannot load module " + path.string() + ": not a regular file"};
    }
    if (const auto problem = file_problem(path)) {
        return Error{Error::Kind::load_failed,
                     "cannot load module " + path.string() + ": " + *problem};
    }
    dlerror();
    // RTLD_NOW makes an unresolved function fail here, where it can be reported, and not at its
    // first call. RTLD_LOCAL keeps the entry points, which have the same names in each module, out
    // of the symbol lookup of libraries loaded later.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return Error{Error::Kind::load_failed,
                     "cannot load module " + path.string() + ": " + last_dlerror()};
    }

    EntryPoints entry_points{};
    const char *not_function = nullptr;
    // The entry points, by their exported names, each with the type it must
    // have. A name that the module exports as data would be called as code.
    auto resolve = [&](const char *name, auto &slot) -> bool {
        // Drops any older message, so that last_dlerror() below speaks of this lookup.
        dlerror();
        void *symbol = dlsym(library, name);
        if (symbol == nullptr) return false;
        if (!is_function_symbol(symbol)) {
            not_function = name;
            return false;
        }
        // The cast takes its type from the EntryPoints field passed as slot, so that field's
        // declaration must match the module's real signature.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
        return true;
    };
    // The chain stops at the first name that does not resolve, which leaves that lookup's dlerror
    // text pending for the message.
    const char *missing = nullptr;
    if (!resolve("_icv_open", entry_points.open))
        missing = "_icv_open";
    else if (!resolve("_icv_open_attr", entry_points.open_attr))
        missing = "_icv_open_attr";
    else if (!resolve("_icv_iconv", entry_points.iconv))
        missing = "_icv_iconv";
    else if (!resolve("_icv_iconvctl", entry_points.iconvctl))
        missing = "_icv_iconvctl";
    else if (!resolve("_icv_iconvstr", entry_points.iconvstr))
        missing = "_icv_iconvstr";
    else if (!resolve("_icv_close", entry_points.close))
        missing = "_icv_close";
    // Must be tested before missing: a symbol of the wrong type makes resolve return false too, so
    // both are set, and no dlerror text exists for this case.
    if (not_function != nullptr) {
        dlclose(library);
        return Error{
            Error::Kind::missing_entry_point,
            "module " + path.string() + ": the entry point " + not_function + " is not a function"};
    }
    if (missing != nullptr) {
        // Built before dlclose, which could replace the pending dlerror text.
        std::string message =
            "module " + path.string() + " lacks the entry point " + missing + ": " + last_dlerror();
        dlclose(library);
        return Error{Error::Kind::missing_entry_point, std::move(message)};
    }
    // From here the Module owns the library, and its destructor closes it when the last shared
    // pointer goes.
    return std::shared_ptr<const Module>(new Module(path, library, entry_points));
}

// Tries the file with the canonical names first, then any file whose names mean the same
// encodings, and only then works out which error fits best.
Result<std::shared_ptr<const Module>> find_module(std::string_view to, std::string_view from,
                                                  const fs::path &directory) {
    // Both names are checked before any path is built from them.
    if (!is_valid_encoding_name(from)) return invalid_name_error(from);
    if (!is_valid_encoding_name(to)) return invalid_name_error(to);

    // Known aliases are replaced by the name that module files normally carry; a name not in the
    // known list is used as typed.
    const fs::path exact =
        directory / module_file_name(canonical_encoding_name(from), canonical_encoding_name(to));
    std::error_code error;
    // With the error_code overload a failed lookup counts as "not there" and does not throw. Once
    // the file exists, its load result is final: a broken module is reported, not passed over for
    // another match.
    if (fs::exists(exact, error)) return Module::load(exact);

    // Encoding names are case-insensitive for iconv users, and a module file
    // may carry any of the names of its encodings.
    auto listed = list_conversions(directory);
    // An unreadable directory is treated as an empty one here, so the caller gets an error about
    // the encoding or the conversion and not directory_unreadable.
    const std::vector<ConversionName> conversions =
        listed ? std::move(listed).value() : std::vector<ConversionName>{};
    // The list is sorted, so when several files match, the choice does not depend on directory
    // order.
    for (const ConversionName &candidate : conversions) {
        if (same_encoding(candidate.from, from) && same_encoding(candidate.to, to))
            return Module::load(candidate.file);
    }

    // from is judged before to, so with two unknown names the error is about from.
    // module_not_found below therefore means that both encodings are recognised and just their
    // pairing is lacking.
    for (std::string_view name : {from, to}) {
        if (!is_known_encoding(name) && !provides_encoding(conversions, name))
            return unknown_encoding_error(name, conversions, directory);
    }
    std::string message = "no module for the conversion from " + std::string(from) + " to " +
                          std::string(to) + " (looked for " + exact.string() + ")";
    if (!conversions.empty()) message += "; available: " + conversion_list(conversions);
    return Error{Error::Kind::module_not_found, std::move(message)};
}

Result<Conversion> Conversion::open(std::shared_ptr<const Module> module, int flags) {
    // Cleared so that a nonzero errno after the call comes from this attempt. A module that fails
    // without setting it is reported as ENOMEM.
    errno = 0;
    icv_context *handle = module->entry_points().open_attr(flags, nullptr);
    if (handle == reinterpret_cast<icv_context *>(-1) || handle == nullptr) {
        const int cause = errno != 0 ? errno : ENOMEM;
        return Error{Error::Kind::open_failed,
                     "module " + module->file().string() +
                         " cannot open a conversion: " + std::strerror(cause)};
    }
    // The conversion takes the shared pointer along with the handle, since the library must stay
    // loaded until the handle has been closed through it.
    return Conversion(std::move(module), handle);
}

Result<Conversion> Conversion::open(std::string_view to, std::string_view from, int flags,
                                    const fs::path &directory) {
    // A directory that is not empty comes back from module_directory unchanged, so a caller may
    // pass one that it has already resolved.
    auto module = find_module(to, from, module_directory(directory));
    if (!module) return module.error();
    return open(std::move(module).value(), flags);
}

Conversion &Conversion::operator=(Conversion &&other) noexcept {
    if (this != &other) {
        // The old handle must be closed while module_ is still the module that opened it. The
        // exchange below leaves other with a null handle, so its own close() does nothing. Without
        // the self-check, assigning an object to itself would close its live handle.
        close();
        module_ = std::move(other.module_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

int Conversion::behavior() noexcept {
    // The request writes through a pointer to a 32-bit value; the 0 set here is the answer if the
    // module leaves it untouched.
    int32_t flags = 0;
    control(ICV_GET_BEHAVIOR, &flags);
    return flags;
}

void Conversion::set_behavior(int flags) noexcept {
    int32_t value = flags;
    control(ICV_SET_BEHAVIOR, &value);
}

void Conversion::close() noexcept {
    // handle_ is already null when the module's close runs, so calling close() again is harmless
    // and the handle is not closed twice.
    if (handle_ != nullptr) module_->entry_points().close(std::exchange(handle_, nullptr));
}

Result<std::vector<ConversionName>> list_conversions(const fs::path &directory) {
    std::error_code error;
    // Only a failure to open the directory is returned as an error; the error_code form keeps it
    // from throwing.
    fs::directory_iterator entries(directory, error);
    if (error) {
        return Error{Error::Kind::directory_unreadable,
                     "cannot read module directory " + directory.string() + ": " + error.message()};
    }
    std::vector<ConversionName> conversions;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        // A read error midway ends the walk, and the conversions found so far are kept.
        if (error) break;
        const fs::directory_entry &entry = *entries;
        ConversionName name;
        // Files that do not follow the module naming are passed over silently, so other files may
        // share the directory.
        if (!parse_module_file_name(entry.path().filename().string(), name.from, name.to)) continue;
        std::error_code ignored;
        // Follows symbolic links; a dangling link fails the test and is skipped, with its error
        // dropped on purpose.
        if (!entry.is_regular_file(ignored)) continue;
        name.file = entry.path();
        conversions.push_back(std::move(name));
    }
    // Directory order is arbitrary. Sorting by from, then to, gives vel_iconv_list its name order
    // and find_module a repeatable first match. The comparison is by character value, so upper
    // case comes before lower case.
    std::ranges::sort(conversions, [](const ConversionName &a, const ConversionName &b) {
        return std::tie(a.from, a.to) < std::tie(b.from, b.to);
    });
    return conversions;
}

}  // namespace vel::host
