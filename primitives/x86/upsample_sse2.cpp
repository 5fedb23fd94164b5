// Upsample2x1, Upsample2x2 and Upsample1x2 for dispatch levels 0 and 1 (SSE2 only), bit-identical to the
// reference.
#include <immintrin.h>

#include "primitives/x86/upsample.h"

#define MJPGDEC_UPSAMPLE_SSSE3 0
namespace sse2 {
#include "primitives/x86/upsample_simd.inl"
} // namespace sse2
