// DequantIdct8x8 for dispatch level 5 (the same code in the three-operand AVX encoding), bit-identical to the
// reference.
#include <immintrin.h>

#include "primitives/dequant_idct_constants.h"
#include "primitives/zigzag.h"
#include "primitives/x86/dequant_idct.h"

#define MJPGDEC_IDCT_SSSE3 1
#define MJPGDEC_IDCT_SSE41 1
namespace avx {
#include "primitives/x86/dequant_idct_simd.inl"
} // namespace avx
