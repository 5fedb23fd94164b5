// ConvertYCbCrToBgr for dispatch levels 2 and 3 (SSSE3), bit-identical to the reference.
#include <immintrin.h>

#include <cstring>

#include "primitives/reference.h"
#include "primitives/x86/color_convert.h"

#define MJPGDEC_COLOR_SSSE3 1
namespace ssse3 {
#include "primitives/x86/color_convert_simd.inl"
} // namespace ssse3
