// The video layouts' primitives for dispatch levels 2 to 4 (SSSE3), those that SSSE3 changes, bit-identical
// to the reference.
#include <immintrin.h>

#include <cstdint>

#include "primitives/video_colour_constants.h"
#include "primitives/x86/video_output.h"

#define MJPGDEC_VIDEO_SSSE3 1
#define MJPGDEC_VIDEO_EVERY_PRIMITIVE 0
namespace ssse3 {
#include "primitives/x86/video_output_simd.inl"
} // namespace ssse3
