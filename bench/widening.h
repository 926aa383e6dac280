// The speed limit of any decoder of mostly-ASCII text into 16-bit units:
// widening N bytes into 2N with plain vector code, nothing tested.
#pragma once

#include <cstddef>

namespace bench {

void widen_sse2(const unsigned char *in, std::size_t size, unsigned char *out);
void widen_avx2(const unsigned char *in, std::size_t size, unsigned char *out);
bool has_avx2();

}  // namespace bench
