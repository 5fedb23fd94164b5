// ConvertYCbCr2x1ToBgr and ConvertYCbCr2x2ToBgr for dispatch levels 0 and 1 (SSE2 only), bit-identical to the
// reference.
#include <immintrin.h>

#include <cstring>

#include "primitives/reference.h"
#include "primitives/x86/upsample_convert.h"

#define MJPGDEC_FUSED_SSSE3 0
namespace sse2 {
#include "primitives/x86/upsample_convert_simd.inl"
} // namespace sse2
