// The twin's choice of the encoders' run. Also linked into the
// encoder fuzzers and their replay programs, which drive the module's static
// objects on every path.
#include "encoder_wide_run.h"
#include "test_entries.h"

namespace {

// Path 0 is the scalar run, path 1 the wide one.
constexpr const char *kNames[] = {"scalar", "avx512"};
constexpr int kPaths = 2;

bool known(int index) {
    return index >= 0 && index < kPaths;
}

}  // namespace

const char *vel_test_encoder_path_name(int index) {
    return known(index) ? kNames[index] : nullptr;
}

int vel_test_encoder_path_available(int index) {
    if (!known(index)) return 0;
    return index == 0 || vel::encoder_wide_available() ? 1 : 0;
}

void vel_test_use_encoder_path(int index) {
    if (vel_test_encoder_path_available(index)) vel::force_encoder_path(index == 1);
}

const char *vel_test_encoder_path_in_use(void) {
    return kNames[vel::encoder_wide_path() ? 1 : 0];
}
