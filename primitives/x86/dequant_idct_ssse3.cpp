// DequantIdct8x8 and the reduced transforms for dispatch levels 2 and 3 (SSSE3 byte shuffles), bit-identical
// to the reference.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "primitives/dequant_idct_constants.h"
#include "primitives/x86/dequant_idct.h"
#include "primitives/zigzag.h"

#define MJPGDEC_IDCT_SSSE3 1
#define MJPGDEC_IDCT_SSE41 0
namespace ssse3 {
#include "primitives/x86/dequant_idct_reduced_simd.inl"
#include "primitives/x86/dequant_idct_simd.inl"
} // namespace ssse3
