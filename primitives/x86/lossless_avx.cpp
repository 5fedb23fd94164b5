// Lossless row reconstruction, point transform and clamp to bytes, AVX: the SSSE3 rows and the SSE4.1 clamp
// in the three-operand encoding (128-bit; no AVX2). Bit-identical to the reference.
#include <immintrin.h>

#include <cstdint>

#include "primitives/x86/lossless.h"

#define MJPGDEC_LOSSLESS_AVX 1
#define MJPGDEC_LOSSLESS_SSSE3 1
#define MJPGDEC_LOSSLESS_SSE41 1
namespace avx {
#include "primitives/x86/lossless_clamp_simd.inl"
#include "primitives/x86/lossless_simd.inl"
} // namespace avx
