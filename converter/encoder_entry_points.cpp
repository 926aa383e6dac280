// Opening and closing a handle of an encoder module.
#include "EUC-JIS-2004_TO_UCS-2LE.h"
#include "encoder_handle.h"
#include "handle_lifetime.h"

icv_context *_icv_open(void) {
    return _icv_open_attr(0, nullptr);
}

icv_context *_icv_open_attr(int flags, void * /*reserved*/) {
    return vel::open_handle(flags, vel::reset_encoder);
}

void _icv_close(icv_context *cd) {
    vel::close_handle(cd);
}
