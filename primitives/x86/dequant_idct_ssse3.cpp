// DequantIdct8x8 for dispatch levels 2 and 3 (SSSE3 byte shuffles), bit-identical to the reference.
#include <immintrin.h>

#include "primitives/dequant_idct_constants.h"
#include "primitives/zigzag.h"
#include "primitives/x86/dequant_idct.h"

#define MJPGDEC_IDCT_SSSE3 1
#define MJPGDEC_IDCT_SSE41 0
namespace ssse3 {
#include "primitives/x86/dequant_idct_simd.inl"
} // namespace ssse3
