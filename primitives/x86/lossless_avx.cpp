// Lossless row reconstruction, point transform and clamp to bytes, AVX: the SSE4.1 code in the three-operand
// encoding (128-bit; no AVX2). Bit-identical to the reference.
#include <immintrin.h>

#include <cstdint>

#include "primitives/x86/lossless.h"

namespace avx {
#include "primitives/x86/lossless_simd.inl"
} // namespace avx
