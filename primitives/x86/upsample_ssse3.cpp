// Upsample2x1, Upsample2x2 and Upsample1x2 for dispatch levels 2 and 3 (SSSE3), bit-identical to the
// reference.
#include <immintrin.h>

#include "primitives/x86/upsample.h"

#define MJPGDEC_UPSAMPLE_SSSE3 1
namespace ssse3 {
#include "primitives/x86/upsample_simd.inl"
} // namespace ssse3
