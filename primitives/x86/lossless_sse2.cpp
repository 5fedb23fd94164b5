// Lossless row reconstruction, point transform and clamp to bytes, SSE2.
// Bit-identical to the reference.
#include <immintrin.h>

#include <cstdint>

#include "primitives/x86/lossless.h"

#define MJPGDEC_LOSSLESS_AVX 0
#define MJPGDEC_LOSSLESS_SSSE3 0
#define MJPGDEC_LOSSLESS_SSE41 0
namespace sse2 {
#include "primitives/x86/lossless_clamp_simd.inl"
#include "primitives/x86/lossless_simd.inl"
} // namespace sse2
