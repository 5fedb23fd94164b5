// Lossless row reconstruction and point transform, SSSE3: a byte shuffle carries each group's
// total to the next. Bit-identical to the reference.
#include <immintrin.h>

#include <cstdint>

#include "primitives/x86/lossless.h"

#define MJPGDEC_LOSSLESS_AVX 0
#define MJPGDEC_LOSSLESS_SSSE3 1
namespace ssse3 {
#include "primitives/x86/lossless_simd.inl"
} // namespace ssse3
