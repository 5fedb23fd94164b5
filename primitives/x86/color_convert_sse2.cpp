// ConvertYCbCrToBgr for dispatch levels 0 and 1 (SSE2 only), bit-identical to the reference.
#include <immintrin.h>

#include <cstring>

#include "primitives/reference.h"
#include "primitives/x86/color_convert.h"

#define MJPGDEC_COLOR_SSSE3 0
namespace sse2 {
#include "primitives/x86/color_convert_simd.inl"
} // namespace sse2
