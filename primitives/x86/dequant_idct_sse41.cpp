// DequantIdct8x8 for dispatch level 4 (SSSE3 code, with ptest for the zero tests), bit-identical to
// the reference.
#include <immintrin.h>

#include "primitives/dequant_idct_constants.h"
#include "primitives/zigzag.h"
#include "primitives/x86/dequant_idct.h"

#define MJPGDEC_IDCT_SSSE3 1
#define MJPGDEC_IDCT_SSE41 1
namespace sse41 {
#include "primitives/x86/dequant_idct_simd.inl"
} // namespace sse41
