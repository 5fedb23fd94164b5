// Lossless row reconstruction, point transform and clamp to bytes, SSE4.1: the clamp to bytes takes an
// unsigned minimum. Bit-identical to the reference.
#include <immintrin.h>

#include <cstdint>

#include "primitives/x86/lossless.h"

namespace sse41 {
#include "primitives/x86/lossless_simd.inl"
} // namespace sse41
