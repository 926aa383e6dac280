// Host layer: finds a conversion module by its two encoding names, loads it,
// resolves its six entry points and drives it. The C face in vel_host.h is a
// thin wrapper over this. Functions that take two encoding names take them in
// iconv_open's order: the target first, then the source.
//
// Threads: the free functions may be called from any number of threads at
// once, and a loaded Module may be shared between them; a Conversion belongs
// to one thread at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct icv_context;

namespace vel::host {

struct Error {
    enum class Kind {
        invalid_name,          // an encoding name that could leave the module directory
        unknown_encoding,      // a name neither the alias table nor any module knows
        module_not_found,      // no FROM_TO_TO.so in the module directory
        load_failed,           // dlopen refused the file
        missing_entry_point,   // the file lacks one of the six entry points
        open_failed,           // the module could not create a handle
        directory_unreadable,  // the module directory cannot be listed
        illegal_input,         // convert(): an illegal sequence at `offset` (EILSEQ)
        incomplete_input,      // convert(): the input ends inside a character at `offset`
        conversion_failed,     // convert(): the module failed otherwise (`error` holds errno)
    };
    Kind kind;
    std::string message;
    // For the conversion kinds: the input bytes converted before the failure,
    // and the errno that the module gave.
    size_t offset = 0;
    int error = 0;
};

// A value or the reason there is none.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T &value() & { return std::get<0>(state_); }
    const T &value() const & { return std::get<0>(state_); }
    T &&value() && { return std::get<0>(std::move(state_)); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    const Error &error() const & { return std::get<1>(state_); }

  private:
    std::variant<T, Error> state_;
};

// The six entry points of a conversion module, as the module exports them.
struct EntryPoints {
    icv_context *(*open)(void);
    icv_context *(*open_attr)(int flags, void *reserved);
    size_t (*iconv)(icv_context *cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
                    size_t *outbytesleft);
    int (*iconvctl)(icv_context *cd, int request, void *argument);
    size_t (*iconvstr)(const char *inbuf, size_t *inbytesleft, char *outbuf, size_t *outbytesleft,
                       int flags);
    void (*close)(icv_context *cd);
};

// Environment variable that overrides the default module directory.
inline constexpr const char *kModuleDirectoryVariable = "VEL_ICONV_MODULE_DIR";

// Letters, digits, '-', '_' and '.', not empty, no leading '.', no "..".
bool is_valid_encoding_name(std::string_view name) noexcept;

// "FROM_TO_TO.so"; both names must be valid.
std::string module_file_name(std::string_view from, std::string_view to);

// An encoding that the conversions of this build name, with the other names
// a user may type for it (glibc's among them).
struct KnownEncoding {
    std::string_view name;  // the name module files carry
    std::span<const std::string_view> aliases;
};
// A conversion this build provides, with what a caller may need to know of
// its output.
struct KnownConversion {
    std::string_view from;
    std::string_view to;
    // The target cannot hold characters above U+FFFF: the module writes
    // U+FFFD for each and counts it as non-identical.
    bool above_bmp_replaced;
};
// Both tables come from the list the modules are built from, in its order.
std::span<const KnownEncoding> known_encodings() noexcept;
std::span<const KnownConversion> known_conversions() noexcept;
// The conversion from `from` to `to` (either may be an alias; iconv_open's
// order) of that list; null when the list has none. A module directory may
// hold others.
const KnownConversion *find_known_conversion(std::string_view to, std::string_view from) noexcept;

// Encoding names and their aliases, all matched without regard to ASCII case.
bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept;
// Whether the known encodings hold `name` as an encoding or one of its aliases.
bool is_known_encoding(std::string_view name) noexcept;
// The name that module files carry for `name`; `name` itself when the alias
// table does not know it.
std::string_view canonical_encoding_name(std::string_view name) noexcept;
// Whether two names stand for the same encoding.
bool same_encoding(std::string_view a, std::string_view b) noexcept;
// The other names of the encoding `name` stands for, the module file name
// first; empty when the alias table does not know it.
std::vector<std::string> encoding_aliases(std::string_view name);

// The default module directory of this installation: lib/vel-iconv beside
// the host library (or beside the running program's bin/) when it exists,
// wherever the installed tree was moved; else the configured install
// location.
std::filesystem::path builtin_module_directory();

// `explicit_directory` when not empty, else $VEL_ICONV_MODULE_DIR when set
// and not empty, else builtin_module_directory().
std::filesystem::path module_directory(const std::filesystem::path &explicit_directory = {});

// A loaded module file with its entry points resolved. Unloaded when the last
// owner (the Module itself or a Conversion opened from it) goes away.
class Module {
  public:
    // Loads `file` and checks that all six entry points are there.
    static Result<std::shared_ptr<const Module>> load(const std::filesystem::path &file);
    // A module linked into the program (fuzzers, tests), known by `name`.
    static std::shared_ptr<const Module> linked(std::filesystem::path name,
                                                EntryPoints entry_points);

    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    const std::filesystem::path &file() const noexcept { return file_; }
    const EntryPoints &entry_points() const noexcept { return entry_points_; }

    // The module's _icv_iconvstr, unchanged.
    size_t iconvstr(const char *inbuf, size_t *inbytesleft, char *outbuf, size_t *outbytesleft,
                    int flags) const noexcept {
        return entry_points_.iconvstr(inbuf, inbytesleft, outbuf, outbytesleft, flags);
    }

  private:
    Module(std::filesystem::path file, void *library, EntryPoints entry_points)
        : file_(std::move(file)), library_(library), entry_points_(entry_points) {}

    std::filesystem::path file_;
    void *library_;  // null for a linked module
    EntryPoints entry_points_;
};

// Finds and loads the module from `from` to `to` in `directory` (the names in
// iconv_open's order). The names are checked before anything is looked up;
// either may be an alias. The file named after the encodings' module file
// names wins over one whose names differ in case or are other aliases. A
// name that neither the alias table nor any module in the directory knows
// gives unknown_encoding, with the encodings that are known in the message.
Result<std::shared_ptr<const Module>> find_module(std::string_view to, std::string_view from,
                                                  const std::filesystem::path &directory);

// One open conversion handle. Move-only; closes the handle on destruction.
class Conversion {
  public:
    static Result<Conversion> open(std::shared_ptr<const Module> module, int flags = 0);
    // find_module in module_directory(directory), then open: from `from` to
    // `to`, in iconv_open's order.
    static Result<Conversion> open(std::string_view to, std::string_view from, int flags = 0,
                                   const std::filesystem::path &directory = {});

    Conversion(Conversion &&other) noexcept
        : module_(std::move(other.module_)), handle_(std::exchange(other.handle_, nullptr)) {}
    Conversion &operator=(Conversion &&other) noexcept;
    Conversion(const Conversion &) = delete;
    Conversion &operator=(const Conversion &) = delete;
    ~Conversion() { close(); }

    // The module's _icv_iconv and _icv_iconvctl on this handle, unchanged: on
    // success iconv returns the module's running count of non-identical
    // conversions since the handle was opened (0 for the reset call), where
    // vel_iconv returns the count of the call alone.
    size_t iconv(const char **inbuf, size_t *inbytesleft, char **outbuf,
                 size_t *outbytesleft) noexcept {
        return module_->entry_points().iconv(handle_, inbuf, inbytesleft, outbuf, outbytesleft);
    }
    int control(int request, void *argument) noexcept {
        return module_->entry_points().iconvctl(handle_, request, argument);
    }

    // ICV_GET_BEHAVIOR and ICV_SET_BEHAVIOR.
    int behavior() noexcept;
    void set_behavior(int flags) noexcept;

    // The non-identical conversions counted on this handle since it was
    // opened, failed calls included; (size_t)-1 if the module cannot tell.
    size_t non_identical_count() noexcept;

    // Converts the whole of `input` (NUL bytes included) and flushes, on a
    // handle reset before and after. The conversion kinds of Error tell where
    // it stopped.
    Result<std::string> convert(std::string_view input);

    const std::shared_ptr<const Module> &module() const noexcept { return module_; }
    bool is_open() const noexcept { return handle_ != nullptr; }
    void close() noexcept;

  private:
    Conversion(std::shared_ptr<const Module> module, icv_context *handle)
        : module_(std::move(module)), handle_(handle) {}

    std::shared_ptr<const Module> module_;
    icv_context *handle_;
};

// Converts the whole of `input` from `from` to `to` (iconv_open's order) on
// a handle of its own opened with `flags`: Conversion::open, then convert.
Result<std::string> convert(std::string_view to, std::string_view from, std::string_view input,
                            int flags = 0, const std::filesystem::path &directory = {});

struct ConversionName {
    std::string from;
    std::string to;
    std::filesystem::path file;
};

// Every FROM_TO_TO.so with valid names in `directory`, sorted by name. The
// files are not loaded.
Result<std::vector<ConversionName>> list_conversions(const std::filesystem::path &directory);

}  // namespace vel::host
