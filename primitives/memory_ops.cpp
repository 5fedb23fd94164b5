// Memory primitives for buffer set-up: fill with zero bytes and copy.
//
// The reference implementations are plain memset/memcpy. The x86 ones align the destination, store
// whole vectors and bypass the cache for blocks larger than the largest cache; an unknown cache
// size means they never bypass it.
#include <cstring>

#include "primitives/primitives.h"
#include "primitives/variants.h"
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

namespace variants {

#if MJPGDEC_X86_VARIANTS
// Moving bytes gains nothing from SSSE3 or SSE4.1, and level 5 keeps to 128-bit vectors: the
// library's copies (which the SSE2 group hands larger blocks to) already use the widest stores.
constexpr VariantTable<int32_t(void*, int32_t)> kZeroBytes = {
    sse2::ZeroBytes, sse2::ZeroBytes, sse2::ZeroBytes, sse2::ZeroBytes, sse2::ZeroBytes, sse2::ZeroBytes};
constexpr VariantTable<int32_t(const void*, void*, int32_t)> kCopyBytes = {
    sse2::CopyBytes, sse2::CopyBytes, sse2::CopyBytes, sse2::CopyBytes, sse2::CopyBytes, sse2::CopyBytes};
#else
constexpr VariantTable<int32_t(void*, int32_t)> kZeroBytes = MJPGDEC_SAME_AT_EVERY_LEVEL(ref::ZeroBytes);
constexpr VariantTable<int32_t(const void*, void*, int32_t)> kCopyBytes =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::CopyBytes);
#endif

} // namespace variants

int32_t ZeroBytes(void* dst, int32_t len) { return Route(variants::kZeroBytes, dst, len); }

int32_t CopyBytes(const void* src, void* dst, int32_t len) {
    return Route(variants::kCopyBytes, src, dst, len);
}
