// Opening and closing a handle, the same in every module of the family but
// for the reset that gives a new handle its direction's fields. Each module's
// entry points (entry_points.cpp, encoder_entry_points.cpp) pass their reset.
#pragma once

#include <cerrno>
#include <cstdlib>

#include "vel_iconv_common.h"

namespace vel {

// A new handle with `flags`, made ready by `reset`; (icv_context *)-1 with
// errno ENOMEM when no memory is left.
inline icv_context *open_handle(int flags, void (*reset)(icv_context *)) {
    icv_context *cd = __icv_open_attr(flags);
    if (cd == reinterpret_cast<icv_context *>(-1)) return cd;  // errno is ENOMEM
    reset(cd);
    return cd;
}

// Frees a handle; a null handle sets errno to EBADF.
inline void close_handle(icv_context *cd) {
    if (cd == nullptr) {
        errno = EBADF;
        return;
    }
    std::free(cd);
}

}  // namespace vel
