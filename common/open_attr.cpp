// Creation of the conversion record, the same for every converter of the family.
#include <cerrno>
#include <cstdlib>

#include "vel_iconv_common.h"

icv_context *__icv_open_attr(int flags) {
    auto *cd = static_cast<icv_context *>(std::malloc(sizeof(icv_context)));
    if (cd == nullptr) {
        errno = ENOMEM;
        return reinterpret_cast<icv_context *>(-1);
    }
    *cd = icv_context{};
    cd->flags = flags;
    cd->history = nullptr;
    return cd;
}
