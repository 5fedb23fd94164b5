// Upsample2x1 and Upsample2x2 for dispatch level 4 (SSE4.1), bit-identical to the reference.
#include <immintrin.h>

#include "primitives/x86/upsample.h"

#define MJPGDEC_UPSAMPLE_SSSE3 1
namespace sse41 {
#include "primitives/x86/upsample_simd.inl"
} // namespace sse41
