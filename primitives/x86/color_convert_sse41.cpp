// ConvertYCbCrToBgr for dispatch level 4 (SSE4.1), bit-identical to the reference.
#include <immintrin.h>

#include <cstring>

#include "primitives/reference.h"
#include "primitives/x86/color_convert.h"

#define MJPGDEC_COLOR_SSSE3 1
namespace sse41 {
#include "primitives/x86/color_convert_simd.inl"
} // namespace sse41
