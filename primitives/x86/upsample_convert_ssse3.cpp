// ConvertYCbCr2x1ToBgr and ConvertYCbCr2x2ToBgr for dispatch levels 2 to 4 (SSSE3), bit-identical to the
// reference.
#include <immintrin.h>

#include <cstring>

#include "primitives/reference.h"
#include "primitives/x86/upsample_convert.h"

#define MJPGDEC_FUSED_SSSE3 1
namespace ssse3 {
#include "primitives/x86/upsample_convert_simd.inl"
} // namespace ssse3
