// Memory primitives for buffer set-up: fill with zero bytes and copy.
//
// The reference implementations are plain memset/memcpy. The x86 ones align the destination, store
// whole vectors and bypass the cache for blocks larger than the largest cache; an unknown cache
// size means they never bypass it.
#include <atomic>
#include <cstring>

#include "primitives/cache_bypass.h"
#include "primitives/dispatch.h"
#include "primitives/primitives.h"
#if MJPGDEC_X86_VARIANTS
#include "primitives/x86/memory_ops.h"
#endif

namespace ref {

int32_t ZeroBytes(void* dst, int32_t len) {
    if (!dst) return StatusNullPointer;
    if (len <= 0) return StatusBadSize;
    std::memset(dst, 0, static_cast<size_t>(len));
    return StatusOk;
}

int32_t CopyBytes(const void* src, void* dst, int32_t len) {
    if (!src || !dst) return StatusNullPointer;
    if (len <= 0) return StatusBadSize;
    std::memcpy(dst, src, static_cast<size_t>(len));
    return StatusOk;
}

} // namespace ref

namespace {
// Set only by checkasm; kCacheBypassMeasured otherwise.
std::atomic<int64_t> g_bypassThreshold{kCacheBypassMeasured};
} // namespace

bool UseCacheBypass(int64_t bytes, int64_t floor) {
    const int64_t forced = g_bypassThreshold.load(std::memory_order_relaxed);
    if (forced >= 0) return bytes >= forced;
    if (bytes < floor) return false;
    int64_t cache = 0;
    return QueryLargestCacheSize(&cache) == StatusOk && cache > 0 && bytes > cache;
}

void SetCacheBypassThresholdForTesting(int64_t threshold) {
    g_bypassThreshold.store(threshold < 0 ? kCacheBypassMeasured : threshold, std::memory_order_relaxed);
}

namespace {

#if MJPGDEC_X86_VARIANTS
// SSSE3 and SSE4.1 add nothing to moving bytes.
constexpr VariantTable<int32_t(void*, int32_t)> kZeroBytes = {
    sse2::ZeroBytes, sse2::ZeroBytes, sse2::ZeroBytes, sse2::ZeroBytes, sse2::ZeroBytes, avx::ZeroBytes};
constexpr VariantTable<int32_t(const void*, void*, int32_t)> kCopyBytes = {
    sse2::CopyBytes, sse2::CopyBytes, sse2::CopyBytes, sse2::CopyBytes, sse2::CopyBytes, avx::CopyBytes};
#else
constexpr VariantTable<int32_t(void*, int32_t)> kZeroBytes = MJPGDEC_SAME_AT_EVERY_LEVEL(ref::ZeroBytes);
constexpr VariantTable<int32_t(const void*, void*, int32_t)> kCopyBytes =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::CopyBytes);
#endif

} // namespace

int32_t ZeroBytes(void* dst, int32_t len) { return Route(kZeroBytes, dst, len); }

int32_t CopyBytes(const void* src, void* dst, int32_t len) { return Route(kCopyBytes, src, dst, len); }
