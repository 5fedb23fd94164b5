// Three-plane interleave and black step, AVX: the SSSE3 code in the three-operand encoding (128-bit; no
// AVX2). Bit-identical to the reference.
#include <immintrin.h>

#include <cstdint>

#include "primitives/cache_bypass.h"
#include "primitives/x86/interleave.h"

#define MJPGDEC_INTERLEAVE_SSSE3 1
namespace avx {
namespace {
// Output above 1 MiB, beyond the largest cache, is written past the cache.
constexpr int64_t kBypassFloor = (int64_t{1} << 20) + 1;
} // namespace

#include "primitives/x86/interleave_simd.inl"

} // namespace avx
