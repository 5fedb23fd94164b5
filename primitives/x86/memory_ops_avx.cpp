// Fill and copy with 32-byte AVX moves (no 256-bit arithmetic, so no AVX2), cache-bypassing when
// the block exceeds the largest cache and, for the fill, 2 MiB, for the copies 1 MiB.
// Bit-identical to the reference.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "primitives/cache_bypass.h"
#include "primitives/x86/memory_ops.h"

namespace avx {
namespace {

struct Vec {
    using T = __m256i;
    static constexpr size_t kBytes = 32;
    static T Zero() { return _mm256_setzero_si256(); }
    static T LoadU(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void StoreU(uint8_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static void Store(uint8_t* p, T v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
    static void Stream(uint8_t* p, T v) { _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v); }
};

constexpr int64_t kFillFloor = kBypassFloorFill32;
constexpr int64_t kCopyFloor = kBypassFloorCopy32;
// Planes above 1 MiB.
constexpr int64_t kPlaneFloor = (int64_t{1} << 20) + 1;
// 32-byte stores keep up with the library's at every size.
constexpr size_t kLibraryFrom = SIZE_MAX;

} // namespace

#include "primitives/x86/memory_ops_simd.inl"

} // namespace avx
