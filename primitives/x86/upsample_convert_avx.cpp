// ConvertYCbCr2x1ToBgr and ConvertYCbCr2x2ToBgr for dispatch level 5 (AVX, 128-bit VEX encoding),
// bit-identical to the reference.
#include <immintrin.h>

#include <cstring>

#include "primitives/reference.h"
#include "primitives/x86/upsample_convert.h"

#define MJPGDEC_FUSED_SSSE3 1
namespace avx {
#include "primitives/x86/upsample_convert_simd.inl"
} // namespace avx
