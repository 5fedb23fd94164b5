// Fill and copy with 16-byte SSE2 stores for short blocks and cache-bypassing ones (from 512 KiB
// on, when the block exceeds the largest cache); the C library's for the others.
// Bit-identical to the reference.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "primitives/cache_bypass.h"
#include "primitives/x86/memory_ops.h"

namespace sse2 {
namespace {

struct Vec {
    using T = __m128i;
    static constexpr size_t kBytes = 16;
    static T Zero() { return _mm_setzero_si128(); }
    static T LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void StoreU(uint8_t* p, T v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static void Store(uint8_t* p, T v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
    static void Stream(uint8_t* p, T v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
};

// The 16-byte bypassing stores beat the normal ones from 512 KiB on.
constexpr int64_t kFillFloor = int64_t{512} * 1024;
constexpr int64_t kCopyFloor = kFillFloor;
// Planes above 1 MiB.
constexpr int64_t kPlaneFloor = (int64_t{1} << 20) + 1;
// Beyond a few vectors, 16-byte stores fall behind the library's on processors that store 32
// bytes a cycle.
constexpr size_t kLibraryFrom = 128;

} // namespace

#include "primitives/x86/memory_ops_simd.inl"

} // namespace sse2
