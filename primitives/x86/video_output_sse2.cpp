// The video layouts' primitives for dispatch levels 0 and 1 (SSE2 only), bit-identical to the reference.
#include <immintrin.h>

#include <cstdint>

#include "primitives/video_colour_constants.h"
#include "primitives/x86/video_output.h"

#define MJPGDEC_VIDEO_SSSE3 0
#define MJPGDEC_VIDEO_EVERY_PRIMITIVE 1
namespace sse2 {
#include "primitives/x86/video_output_simd.inl"
} // namespace sse2
