// ConvertYCbCr2x1ToBgr and ConvertYCbCr2x2ToBgr for dispatch level 5 (AVX, 128-bit VEX encoding),
// bit-identical to the reference, from the row code of the upsamplers and of the conversion for the same
// instruction set.
#include <immintrin.h>

#include <cstring>

#include "primitives/reference.h"
#include "primitives/x86/upsample_convert.h"

#define MJPGDEC_UPSAMPLE_SSSE3 1
#define MJPGDEC_COLOR_SSSE3 1
namespace avx {
namespace upsample_rows {
#include "primitives/x86/upsample_simd.inl"
} // namespace upsample_rows
namespace color_rows {
#include "primitives/x86/color_convert_simd.inl"
} // namespace color_rows
#include "primitives/x86/upsample_convert_simd.inl"
} // namespace avx
