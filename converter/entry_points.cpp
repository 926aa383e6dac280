// Opening and closing a conversion handle.
#include <cerrno>
#include <cstdlib>

#include "EUC-JIS-2004_TO_UCS-2LE.h"
#include "module_target.h"

icv_context *_icv_open(void) {
    return _icv_open_attr(0, nullptr);
}

icv_context *_icv_open_attr(int flags, void * /*reserved*/) {
    icv_context *cd = __icv_open_attr(flags);
    if (cd == reinterpret_cast<icv_context *>(-1)) return cd;  // errno is ENOMEM
    vel::reset_module_output(cd);
    return cd;
}

void _icv_close(icv_context *cd) {
    if (cd == nullptr) {
        errno = EBADF;
        return;
    }
    std::free(cd);
}
