// Control requests: read and change a handle's behaviour flags between calls.
#include <cerrno>
#include <cstdint>

#include "EUC-JIS-2004_TO_UCS-2LE.h"

int _icv_iconvctl(icv_context *cd, int request, void *argument) {
    // Only the requests that use the argument touch it.
    auto *value = static_cast<int32_t *>(argument);
    // Compared unsigned so that negative codes fall with the unknown ones.
    switch (static_cast<unsigned>(request)) {
        case ICV_GET_BEHAVIOR:
            *value = cd->flags;
            return cd->flags;  // the flag word itself, not a status
        case ICV_GET_DISCARD:
            *value = (cd->flags & ICV_DISCARD_MASK) ? 1 : 0;
            return 0;
        case ICV_GET_ALT:
            *value = (cd->flags & ICV_NON_IDENTICAL_ALT) ? 1 : 0;
            return 0;
        case ICV_SET_BEHAVIOR:
            cd->flags = *value;
            return 0;
        case ICV_SET_DISCARD:
            // A nonzero argument selects discarding alone: every other bit goes.
            if (*value != 0) {
                cd->flags = ICV_DISCARD_MASK;
            } else {
                cd->flags &= ~ICV_DISCARD_MASK;
            }
            return 0;
        case ICV_SET_ALT:
            errno = ENOTSUP;
            return -1;
        case ICV_GET_TRIVIAL:
            *value = cd->trivial;
            return 0;
        default:
            return 0;
    }
}
