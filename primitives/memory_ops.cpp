// Memory primitives for buffer set-up: fill with zero bytes and copy.
//
// The reference implementations are plain memset/memcpy; every level routes to them until
// processor-specific versions (aligned vector stores, cache-bypassing stores for blocks larger
// than the largest cache) exist.
#include <cstring>

#include "primitives/primitives.h"
#include "primitives/variants.h"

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

constexpr VariantTable<int32_t(void*, int32_t)> kZeroBytes = MJPGDEC_SAME_AT_EVERY_LEVEL(ref::ZeroBytes);
constexpr VariantTable<int32_t(const void*, void*, int32_t)> kCopyBytes =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::CopyBytes);

} // namespace variants

int32_t ZeroBytes(void* dst, int32_t len) { return Route(variants::kZeroBytes, dst, len); }

int32_t CopyBytes(const void* src, void* dst, int32_t len) {
    return Route(variants::kCopyBytes, src, dst, len);
}
