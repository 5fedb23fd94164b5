// Upsample2x1, Upsample2x2 and Upsample1x2 for dispatch level 5 (AVX, 128-bit VEX encoding), bit-identical to
// the reference.
#include <immintrin.h>

#include "primitives/x86/upsample.h"

#define MJPGDEC_UPSAMPLE_SSSE3 1
namespace avx {
#include "primitives/x86/upsample_simd.inl"
} // namespace avx
