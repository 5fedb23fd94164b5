// ConvertYCbCrToBgr for dispatch level 5 (AVX, 128-bit VEX encoding), bit-identical to the reference.
#include <immintrin.h>

#include <cstring>

#include "primitives/reference.h"
#include "primitives/x86/color_convert.h"

#define MJPGDEC_COLOR_SSSE3 1
namespace avx {
#include "primitives/x86/color_convert_simd.inl"
} // namespace avx
