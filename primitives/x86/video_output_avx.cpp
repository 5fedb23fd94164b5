// The video layouts' primitives for dispatch level 5 (AVX, 128-bit VEX encoding), bit-identical to the
// reference.
#include <immintrin.h>

#include <cstdint>

#include "primitives/video_colour_constants.h"
#include "primitives/x86/video_output.h"

#define MJPGDEC_VIDEO_SSSE3 1
#define MJPGDEC_VIDEO_EVERY_PRIMITIVE 1
namespace avx {
#include "primitives/x86/video_output_simd.inl"
} // namespace avx
