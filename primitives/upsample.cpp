// Triangular-filter upsampling of chroma planes, and the plain plane copy for components that
// need none.
#include <cstring>

#include "primitives/reference.h"
#include "primitives/variants.h"
#if MJPGDEC_X86_VARIANTS
#include "primitives/x86/memory_ops.h"
#include "primitives/x86/upsample.h"
#endif

namespace {

// An empty plane is an error for the functions here, not a copy of nothing.
inline bool BadSize(PlaneSize s) { return s.width <= 0 || s.height <= 0; }

// The checks both upsamplers share, in their order.
inline int32_t CheckUpsampleArgs(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, const uint8_t* dst,
                                 int32_t dstStride, PlaneSize dstSize) {
    // The source is checked completely before the destination, so with several bad arguments the
    // status tells of the first in this order: a bad source stride wins over a null dst.
    if (!src) return StatusNullPointer;
    if (srcStride <= 0) return StatusBadStep;
    if (BadSize(srcSize)) return StatusBadSize;
    if (!dst) return StatusNullPointer;
    if (dstStride <= 0) return StatusBadStep;
    if (BadSize(dstSize)) return StatusBadSize;
    return StatusOk;
}

} // namespace

namespace ref {

// The loops run over dstSize; srcSize is only checked for being positive. Every row needs a
// readable sample to its left, since x = 0 reads s[-1], and an even output width also reads one
// sample past the last source sample used. The caller fills these margins.
int32_t Upsample2x1(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, uint8_t* dst, int32_t dstStride,
                    PlaneSize dstSize) {
    const int32_t status = CheckUpsampleArgs(src, srcStride, srcSize, dst, dstStride, dstSize);
    if (status != StatusOk) return status;
    for (int32_t i = 0; i < dstSize.height; ++i) {
        // Widened before the multiplication, so that the offset of a late row in a large plane
        // does not overflow 32 bits.
        const uint8_t* s = src + static_cast<int64_t>(i) * srcStride;
        uint8_t* out = dst + static_cast<int64_t>(i) * dstStride;
        for (int32_t x = 0; x < dstSize.width; ++x) {
            // Each source sample k gives two pixels: the even one leans on the left neighbour, the
            // odd one on the right.
            const int32_t k = x >> 1;
            // The two biases round ties in opposite directions, so that they do not brighten the
            // plane as a whole. Between samples 10 and 20 the exact values are 12.5 and 17.5: the
            // odd pixel gives (30 + 20 + 2) >> 2 = 13, the even one after it (60 + 10 + 1) >> 2 =
            // 17.
            out[x] = (x & 1) ? static_cast<uint8_t>((3 * s[k] + s[k + 1] + 2) >> 2)
                             : static_cast<uint8_t>((3 * s[k] + s[k - 1] + 1) >> 2);
        }
    }
    return StatusOk;
}

// Needs the side margins of Upsample2x1 and also a margin row above the first source row, which
// output row 0 reads. An even output height reads a row below the last near row too; an odd height
// ends on an even row and does not.
int32_t Upsample2x2(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, uint8_t* dst, int32_t dstStride,
                    PlaneSize dstSize) {
    const int32_t status = CheckUpsampleArgs(src, srcStride, srcSize, dst, dstStride, dstSize);
    if (status != StatusOk) return status;
    for (int32_t i = 0; i < dstSize.height; ++i) {
        // n is the nearer source row, shared by output rows 2j and 2j + 1, and f the farther one.
        const uint8_t* n = src + static_cast<int64_t>(i >> 1) * srcStride;
        // Even output rows lean on the source row above, odd ones on the row below.
        const uint8_t* f = (i & 1) ? n + srcStride : n - srcStride;
        uint8_t* out = dst + static_cast<int64_t>(i) * dstStride;
        for (int32_t x = 0; x < dstSize.width; ++x) {
            const int32_t k = x >> 1;
            // The weights are the product of 3:1 across and 3:1 down, and sum to 16, so the result
            // cannot exceed 255. Both directions are summed before the only rounding; running the
            // 2x1 and 1x2 filters in turn would round twice and give other bytes.
            out[x] = (x & 1) ? static_cast<uint8_t>((9 * n[k] + 3 * n[k + 1] + 3 * f[k] + f[k + 1] + 7) >> 4)
                             : static_cast<uint8_t>((9 * n[k] + 3 * n[k - 1] + 3 * f[k] + f[k - 1] + 8) >> 4);
        }
    }
    return StatusOk;
}

// Works on columns alone, so it needs margin rows above and below but no side margins.
int32_t Upsample1x2(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, uint8_t* dst, int32_t dstStride,
                    PlaneSize dstSize) {
    const int32_t status = CheckUpsampleArgs(src, srcStride, srcSize, dst, dstStride, dstSize);
    if (status != StatusOk) return status;
    for (int32_t i = 0; i < dstSize.height; ++i) {
        const uint8_t* n = src + static_cast<int64_t>(i >> 1) * srcStride;
        const uint8_t* f = (i & 1) ? n + srcStride : n - srcStride;
        // The bias alternates by row here, as it does by column in Upsample2x1: with n = 10 and f
        // = 20 an even row gives 51 >> 2 = 12, an odd one 52 >> 2 = 13.
        const int32_t rounding = (i & 1) ? 2 : 1;
        uint8_t* out = dst + static_cast<int64_t>(i) * dstStride;
        for (int32_t x = 0; x < dstSize.width; ++x)
            out[x] = static_cast<uint8_t>((3 * n[x] + f[x] + rounding) >> 2);
    }
    return StatusOk;
}

// The planes must not overlap, as memcpy does the copying.
int32_t CopyPlane(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, PlaneSize size) {
    if (!src || !dst) return StatusNullPointer;
    if (BadSize(size)) return StatusBadSize;
    // Only when both planes are without gaps can one copy take them whole. Otherwise the rows go
    // one by one, and the bytes between the destination's rows keep their values.
    if (srcStride == size.width && dstStride == size.width) {
        std::memcpy(dst, src, static_cast<size_t>(size.width) * static_cast<size_t>(size.height));
        return StatusOk;
    }
    for (int32_t y = 0; y < size.height; ++y)
        std::memcpy(dst + static_cast<int64_t>(y) * dstStride, src + static_cast<int64_t>(y) * srcStride,
                    static_cast<size_t>(size.width));
    return StatusOk;
}

} // namespace ref

namespace variants {
#if MJPGDEC_X86_VARIANTS
// SSE4.1 adds nothing the filters use, so level 4 runs the SSSE3 code.
constexpr VariantTable<decltype(ref::Upsample2x1)> kUpsample2x1 = {sse2::Upsample2x1,  sse2::Upsample2x1,
                                                                   ssse3::Upsample2x1, ssse3::Upsample2x1,
                                                                   ssse3::Upsample2x1, avx::Upsample2x1};
// The index is the level: 0 and 1 run SSE2, 2 to 4 SSSE3, and 5 AVX.
constexpr VariantTable<decltype(ref::Upsample2x2)> kUpsample2x2 = {sse2::Upsample2x2,  sse2::Upsample2x2,
                                                                   ssse3::Upsample2x2, ssse3::Upsample2x2,
                                                                   ssse3::Upsample2x2, avx::Upsample2x2};
constexpr VariantTable<decltype(ref::Upsample1x2)> kUpsample1x2 = {sse2::Upsample1x2,  sse2::Upsample1x2,
                                                                   ssse3::Upsample1x2, ssse3::Upsample1x2,
                                                                   ssse3::Upsample1x2, avx::Upsample1x2};
#else
constexpr VariantTable<decltype(ref::Upsample1x2)> kUpsample1x2 =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::Upsample1x2);
constexpr VariantTable<decltype(ref::Upsample2x1)> kUpsample2x1 =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::Upsample2x1);
constexpr VariantTable<decltype(ref::Upsample2x2)> kUpsample2x2 =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::Upsample2x2);
#endif
#if MJPGDEC_X86_VARIANTS
// The plane copy is the memory primitives' copy, row by row; no later group adds to it.
constexpr VariantTable<decltype(ref::CopyPlane)> kCopyPlane = {
    sse2::CopyPlane, sse2::CopyPlane, sse2::CopyPlane, sse2::CopyPlane, sse2::CopyPlane, sse2::CopyPlane};
#else
// Without the x86 variants the reference is what runs at each level, so it is production code here
// and not just a yardstick for tests.
constexpr VariantTable<decltype(ref::CopyPlane)> kCopyPlane = MJPGDEC_SAME_AT_EVERY_LEVEL(ref::CopyPlane);
#endif
} // namespace variants

// Arguments and status pass through unchanged, so the argument checks are the chosen
// implementation's own work.
int32_t Upsample2x1(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, uint8_t* dst, int32_t dstStride,
                    PlaneSize dstSize) {
    return Route(variants::kUpsample2x1, src, srcStride, srcSize, dst, dstStride, dstSize);
}

int32_t Upsample2x2(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, uint8_t* dst, int32_t dstStride,
                    PlaneSize dstSize) {
    return Route(variants::kUpsample2x2, src, srcStride, srcSize, dst, dstStride, dstSize);
}

int32_t Upsample1x2(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, uint8_t* dst, int32_t dstStride,
                    PlaneSize dstSize) {
    return Route(variants::kUpsample1x2, src, srcStride, srcSize, dst, dstStride, dstSize);
}

int32_t CopyPlane(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, PlaneSize size) {
    return Route(variants::kCopyPlane, src, srcStride, dst, dstStride, size);
}
