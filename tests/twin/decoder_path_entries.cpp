// The twin's choice of decoding path. Also linked into the fuzzers and their
// replay programs, which drive the module's static objects on every path.
#include <cstddef>

#include "decoder_path.h"
#include "test_entries.h"

namespace {

bool known(int index) {
    return index >= 0 && static_cast<size_t>(index) < vel::known_decoder_paths().size();
}

}  // namespace

const char *vel_test_decoder_path_name(int index) {
    return known(index) ? vel::decoder_path_name(vel::known_decoder_paths()[index]) : nullptr;
}

int vel_test_decoder_path_available(int index) {
    return known(index) && vel::decoder_path_available(vel::known_decoder_paths()[index]) ? 1 : 0;
}

void vel_test_use_decoder_path(int index) {
    if (vel_test_decoder_path_available(index))
        vel::force_decoder_path(vel::known_decoder_paths()[index]);
}

const char *vel_test_decoder_path_in_use(void) {
    return vel::decoder_path_name(vel::decoder_path());
}
