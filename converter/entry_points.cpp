// Opening and closing a conversion handle.
#include "EUC-JIS-2004_TO_UCS-2LE.h"
#include "handle_lifetime.h"
#include "module_target.h"

// Both ways of opening end in one call, the plain one with zero flags.
icv_context *_icv_open(void) {
    return _icv_open_attr(0, nullptr);
}

// The reset handed over here also runs when _icv_iconv gets null input.
icv_context *_icv_open_attr(int flags, void * /*reserved*/) {
    return vel::open_handle(flags, vel::reset_module_output);
}

void _icv_close(icv_context *cd) {
    vel::close_handle(cd);
}
