// Three-plane interleave and black step, SSE2: no byte shuffle, so pixels are built 4 bytes wide and squeezed
// to 3. Bit-identical to the reference.
#include <immintrin.h>

#include <cstdint>

#include "primitives/cache_bypass.h"
#include "primitives/x86/interleave.h"

#define MJPGDEC_INTERLEAVE_SSSE3 0
namespace sse2 {
namespace {
// Output above 1 MiB, beyond the largest cache, is written past the cache.
constexpr int64_t kBypassFloor = (int64_t{1} << 20) + 1;
} // namespace

#include "primitives/x86/interleave_simd.inl"

} // namespace sse2
