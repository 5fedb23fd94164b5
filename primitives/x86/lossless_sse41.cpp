// Lossless clamp to bytes, SSE4.1, which has an unsigned minimum (the rows gain nothing over SSE2).
// Bit-identical to the reference.
#include <immintrin.h>

#include <cstdint>

#include "primitives/x86/lossless.h"

#define MJPGDEC_LOSSLESS_SSE41 1
namespace sse41 {
#include "primitives/x86/lossless_clamp_simd.inl"
} // namespace sse41
