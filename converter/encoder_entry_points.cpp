// Opening and closing a handle of an encoder module.
#include <cerrno>
#include <cstdlib>

#include "EUC-JIS-2004_TO_UCS-2LE.h"
#include "encoder_handle.h"

icv_context *_icv_open(void) {
    return _icv_open_attr(0, nullptr);
}

icv_context *_icv_open_attr(int flags, void * /*reserved*/) {
    icv_context *cd = __icv_open_attr(flags);
    if (cd == reinterpret_cast<icv_context *>(-1)) return cd;  // errno is ENOMEM
    vel::reset_encoder(cd);
    return cd;
}

void _icv_close(icv_context *cd) {
    if (cd == nullptr) {
        errno = EBADF;
        return;
    }
    std::free(cd);
}
