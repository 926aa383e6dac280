// The C face of the host layer: iconv-style functions over vel::host.
#include <cerrno>
#include <new>
#include <string>

#include "vel_host.h"
#include "vel_host.hpp"

// Pairs one open conversion with the count already reported for it. vel_iconv is the code that
// changes reported, so it is tied to the handle and not to a thread.
struct vel_iconv_handle {
    vel::host::Conversion conversion;
    // The module's running count as last returned by vel_iconv, from which
    // each call's own count is told.
    size_t reported = 0;
};

namespace {

using vel::host::Error;

// vel_iconv_error returns a pointer into this string, so each thread sees its own messages and a
// later failure on the same thread can change the text behind an earlier pointer.
thread_local std::string last_error;

vel_iconv_t const kFailedOpen = reinterpret_cast<vel_iconv_t>(-1);
constexpr size_t kFailedCount = static_cast<size_t>(-1);

// Fallback used by fail() when an Error carries no errno of its own. The last three kinds share
// the EINVAL at the end.
int errno_for(Error::Kind kind) noexcept {
    switch (kind) {
        case Error::Kind::invalid_name:
        case Error::Kind::unknown_encoding:
            return EINVAL;
        case Error::Kind::module_not_found:
            return ENOENT;
        case Error::Kind::load_failed:
        case Error::Kind::missing_entry_point:
            return ENOEXEC;
        case Error::Kind::open_failed:
            return ENOMEM;
        case Error::Kind::directory_unreadable:
            return ENOENT;
        case Error::Kind::illegal_input:
        case Error::Kind::incomplete_input:
        case Error::Kind::conversion_failed:
            break;
    }
    return EINVAL;
}

// The message is stored first because copying a string may allocate and disturb errno, which the
// caller must find as set here. A nonzero error.error wins over the value derived from the kind.
void fail(const Error &error) {
    last_error = error.message;
    errno = error.error != 0 ? error.error : errno_for(error.kind);
}

// Clears the message instead of writing one, since storing text could need the memory that has
// just run out.
void fail_out_of_memory() noexcept {
    last_error.clear();
    errno = ENOMEM;
}

// A null argument becomes an empty path, which module_directory takes as "not given" and so goes
// on to the environment variable and the built-in places.
std::filesystem::path directory_argument(const char *module_dir) {
    return vel::host::module_directory(module_dir != nullptr ? module_dir : "");
}

bool usable(vel_iconv_t cd) noexcept {
    return cd != nullptr && cd != kFailedOpen;
}

}  // namespace

extern "C" {

vel_iconv_t vel_iconv_open(const char *tocode, const char *fromcode) {
    return vel_iconv_open_attr(tocode, fromcode, 0, nullptr);
}

vel_iconv_t vel_iconv_open_attr(const char *tocode, const char *fromcode, int flags,
                                const char *module_dir) {
    // Running out of memory is turned into ENOMEM here, because a C caller cannot catch
    // std::bad_alloc.
    try {
        if (tocode == nullptr || fromcode == nullptr) {
            fail({Error::Kind::invalid_name, "missing encoding name"});
            return kFailedOpen;
        }
        auto conversion =
            vel::host::Conversion::open(tocode, fromcode, flags, directory_argument(module_dir));
        if (!conversion) {
            fail(conversion.error());
            return kFailedOpen;
        }
        return new vel_iconv_handle{std::move(conversion).value()};
    } catch (const std::bad_alloc &) {
        fail_out_of_memory();
        return kFailedOpen;
    }
}

size_t vel_iconv(vel_iconv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf,
                 size_t *outbytesleft) {
    if (!usable(cd)) {
        errno = EBADF;
        return kFailedCount;
    }
    // The module only reads the input; iconv(3)'s signature says char **.
    const size_t result =
        cd->conversion.iconv(const_cast<const char **>(inbuf), inbytesleft, outbuf, outbytesleft);
    // reported stays as it was on failure, so conversions counted before the failure show up in
    // the next successful result.
    if (result == kFailedCount) return result;
    // The module returns its running count, and 0 for the flush call, which
    // may have written (and counted) a character it held.
    const bool flush = inbuf == nullptr || *inbuf == nullptr;
    // A flush returns 0 from the module, so the running count has to be asked for separately.
    const size_t total = flush ? cd->conversion.non_identical_count() : result;
    // Reached with this value only on a flush whose count could not be read; reported is kept for
    // the next call.
    if (total == kFailedCount) return 0;
    // With reported at 3 and a total of 5, this call made 2 and reported becomes 5. A total below
    // reported gives 0, as the unsigned subtraction would wrap to a huge count.
    const size_t made = total >= cd->reported ? total - cd->reported : 0;
    cd->reported = total;
    return made;
}

int vel_iconvctl(vel_iconv_t cd, int request, void *argument) {
    if (!usable(cd)) {
        errno = EBADF;
        return -1;
    }
    return cd->conversion.control(request, argument);
}

int vel_iconv_close(vel_iconv_t cd) {
    if (!usable(cd)) {
        errno = EBADF;
        return -1;
    }
    // Ends the handle's life; the caller must not pass cd to any function afterwards.
    delete cd;
    return 0;
}

size_t vel_iconvstr(const char *tocode, const char *fromcode, const char *inbuf,
                    size_t *inbytesleft, char *outbuf, size_t *outbytesleft, int flags,
                    const char *module_dir) {
    try {
        if (tocode == nullptr || fromcode == nullptr) {
            fail({Error::Kind::invalid_name, "missing encoding name"});
            return static_cast<size_t>(-1);
        }
        // This local pointer keeps the module loaded while its iconvstr runs below.
        auto module = vel::host::find_module(tocode, fromcode, directory_argument(module_dir));
        if (!module) {
            fail(module.error());
            return static_cast<size_t>(-1);
        }
        // A failure of the conversion itself passes straight through with the module's result;
        // last_error is written only when the module cannot be had.
        return (*module)->iconvstr(inbuf, inbytesleft, outbuf, outbytesleft, flags);
    } catch (const std::bad_alloc &) {
        fail_out_of_memory();
        return static_cast<size_t>(-1);
    }
}

int vel_iconv_list(const char *module_dir,
                   int (*callback)(const char *fromcode, const char *tocode, void *data),
                   void *data) {
    if (callback == nullptr) {
        fail({Error::Kind::invalid_name, "no callback given"});
        return -1;
    }
    try {
        // The whole list is gathered and sorted before the first callback, so the walk does not
        // depend on the directory staying unchanged meanwhile.
        auto conversions = vel::host::list_conversions(directory_argument(module_dir));
        if (!conversions) {
            fail(conversions.error());
            return -1;
        }
        for (const vel::host::ConversionName &name : *conversions) {
            // Stopping early is the callback's choice and no failure, so the result is still 0.
            // The strings belong to the list and last only until this function returns.
            if (callback(name.from.c_str(), name.to.c_str(), data) != 0) break;
        }
        return 0;
    } catch (const std::bad_alloc &) {
        fail_out_of_memory();
        return -1;
    }
}

const char *vel_iconv_error(void) {
    return last_error.c_str();
}

}  // extern "C"
