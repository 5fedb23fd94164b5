// DequantIdct8x8 and the reduced transforms for dispatch level 4 (SSSE3 code, with ptest for the zero tests),
// bit-identical to the reference.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "primitives/dequant_idct_constants.h"
#include "primitives/x86/dequant_idct.h"
#include "primitives/zigzag.h"

#define MJPGDEC_IDCT_SSSE3 1
#define MJPGDEC_IDCT_SSE41 1
namespace sse41 {
#include "primitives/x86/dequant_idct_reduced_simd.inl"
#include "primitives/x86/dequant_idct_simd.inl"
} // namespace sse41
