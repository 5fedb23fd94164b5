// Interleaving of three planes into 3-byte pixels: the JFIF YCbCr -> BGR transform, and the
// plain interleave for grey and RGB images; and the black (K) step that turns the inks of CMYK
// and YCCK images into light.
//
// The YCbCr conversion splits every row: the first width - width % 4 pixels use 14-bit
// multipliers (what the vector code computes with 16 x 16 multiply-adds of (Cb, Cr) pairs), the
// last width % 4 pixels use 16-bit tables. The two differ by 1 on some inputs; both, and the split,
// are the result every implementation must give.
#include <algorithm>
#include <cstring>

#include "primitives/reference.h"
#include "primitives/variants.h"
#if MJPGDEC_X86_VARIANTS
#include "primitives/x86/color_convert.h"
#include "primitives/x86/interleave.h"
#endif

namespace {

constexpr struct ChromaTables {
    int32_t rCr[256]; // (91881 (i - 128) + 32768) >> 16
    int32_t bCb[256]; // (116130 (i - 128) + 32768) >> 16
    int32_t gCr[256]; // -46802 (i - 128)
    int32_t gCb[256]; // -22554 (i - 128) + 32768, the rounding half of the green sum
    constexpr ChromaTables() : rCr(), bCb(), gCr(), gCb() {
        for (int i = 0; i < 256; ++i) {
            rCr[i] = (91881 * (i - 128) + 32768) >> 16;
            bCb[i] = (116130 * (i - 128) + 32768) >> 16;
            gCr[i] = -46802 * (i - 128);
            gCb[i] = -22554 * (i - 128) + 32768;
        }
    }
} kChroma;

inline uint8_t Clamp255(int32_t x) { return static_cast<uint8_t>(std::clamp(x, 0, 255)); }

inline bool BadSize(PlaneSize s) { return s.width <= 0 || s.height <= 0; }

} // namespace

namespace ref {

int32_t ConvertYCbCrToBgr(const uint8_t* const* planes, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                          PlaneSize size) {
    if (!planes || !dst || !planes[0] || !planes[1] || !planes[2]) return StatusNullPointer;
    if (srcStride <= 0 || dstStride <= 0) return StatusBadStep;
    if (BadSize(size)) return StatusBadSize;
    const int32_t blockWidth = size.width - size.width % 4;
    for (int32_t row = 0; row < size.height; ++row) {
        const int64_t in = static_cast<int64_t>(row) * srcStride;
        const uint8_t* yp = planes[0] + in;
        const uint8_t* cbp = planes[1] + in;
        const uint8_t* crp = planes[2] + in;
        uint8_t* out = dst + static_cast<int64_t>(row) * dstStride;
        for (int32_t x = 0; x < blockWidth; ++x) {
            const int32_t y = yp[x], cb = cbp[x], cr = crp[x];
            out[3 * x + 0] = Clamp255(y + ((29032 * cb - 3707961) >> 14));
            out[3 * x + 1] = Clamp255(y + ((-5638 * cb - 11700 * cr + 2227566) >> 14));
            out[3 * x + 2] = Clamp255(y + ((22970 * cr - 2932015) >> 14));
        }
        for (int32_t x = blockWidth; x < size.width; ++x) {
            const int32_t y = yp[x], cb = cbp[x], cr = crp[x];
            out[3 * x + 0] = Clamp255(y + kChroma.bCb[cb]);
            out[3 * x + 1] = Clamp255(y + ((kChroma.gCb[cb] + kChroma.gCr[cr]) >> 16));
            out[3 * x + 2] = Clamp255(y + kChroma.rCr[cr]);
        }
    }
    return StatusOk;
}

int32_t ConvertPlanarToPacked3(const uint8_t* const* planes, int32_t srcStride, uint8_t* dst,
                               int32_t dstStride, PlaneSize size) {
    if (!planes || !dst || !planes[0] || !planes[1] || !planes[2]) return StatusNullPointer;
    if (BadSize(size)) return StatusBadSize;
    int64_t width = size.width;
    int32_t height = size.height;
    // Rows without gaps on either side are one long row; the result is the same.
    if (srcStride == size.width && static_cast<int64_t>(dstStride) == 3 * width) {
        width *= height;
        height = 1;
    }
    for (int32_t row = 0; row < height; ++row) {
        const int64_t in = static_cast<int64_t>(row) * srcStride;
        const uint8_t* p0 = planes[0] + in;
        const uint8_t* p1 = planes[1] + in;
        const uint8_t* p2 = planes[2] + in;
        uint8_t* out = dst + static_cast<int64_t>(row) * dstStride;
        for (int64_t x = 0; x < width; ++x) {
            out[3 * x + 0] = p0[x];
            out[3 * x + 1] = p1[x];
            out[3 * x + 2] = p2[x];
        }
    }
    return StatusOk;
}

int32_t ApplyKeyToBgr(uint8_t* dst, int32_t dstStride, const uint8_t* key, int32_t keyStride, PlaneSize size,
                      int32_t invert) {
    if (!dst || !key) return StatusNullPointer;
    if (dstStride <= 0 || keyStride <= 0) return StatusBadStep;
    if (BadSize(size)) return StatusBadSize;
    const int32_t flip = invert ? 255 : 0;
    for (int32_t row = 0; row < size.height; ++row) {
        uint8_t* out = dst + static_cast<int64_t>(row) * dstStride;
        const uint8_t* k = key + static_cast<int64_t>(row) * keyStride;
        for (int64_t i = 0; i < 3 * static_cast<int64_t>(size.width); ++i) {
            // v * k / 255 is never exactly halfway (255 is odd), so + 127 rounds to nearest.
            const int32_t v = out[i] ^ flip;
            out[i] = static_cast<uint8_t>((v * k[i / 3] + 127) / 255);
        }
    }
    return StatusOk;
}

} // namespace ref

namespace variants {
#if MJPGDEC_X86_VARIANTS
// SSE4.1 adds nothing the conversion uses, so level 4 runs the SSSE3 code.
constexpr VariantTable<decltype(ref::ConvertYCbCrToBgr)> kConvertYCbCrToBgr = {
    sse2::ConvertYCbCrToBgr,  sse2::ConvertYCbCrToBgr,  ssse3::ConvertYCbCrToBgr,
    ssse3::ConvertYCbCrToBgr, ssse3::ConvertYCbCrToBgr, avx::ConvertYCbCrToBgr};
#else
constexpr VariantTable<decltype(ref::ConvertYCbCrToBgr)> kConvertYCbCrToBgr =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::ConvertYCbCrToBgr);
#endif
#if MJPGDEC_X86_VARIANTS
// SSE4.1 adds nothing to byte shuffles and 16-bit products; AVX adds the three-operand forms.
constexpr VariantTable<decltype(ref::ConvertPlanarToPacked3)> kConvertPlanarToPacked3 = {
    sse2::ConvertPlanarToPacked3,  sse2::ConvertPlanarToPacked3,  ssse3::ConvertPlanarToPacked3,
    ssse3::ConvertPlanarToPacked3, ssse3::ConvertPlanarToPacked3, avx::ConvertPlanarToPacked3};
constexpr VariantTable<decltype(ref::ApplyKeyToBgr)> kApplyKeyToBgr = {
    sse2::ApplyKeyToBgr,  sse2::ApplyKeyToBgr,  ssse3::ApplyKeyToBgr,
    ssse3::ApplyKeyToBgr, ssse3::ApplyKeyToBgr, avx::ApplyKeyToBgr};
#else
constexpr VariantTable<decltype(ref::ConvertPlanarToPacked3)> kConvertPlanarToPacked3 =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::ConvertPlanarToPacked3);
constexpr VariantTable<decltype(ref::ApplyKeyToBgr)> kApplyKeyToBgr =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::ApplyKeyToBgr);
#endif
} // namespace variants

int32_t ConvertYCbCrToBgr(const uint8_t* const* planes, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                          PlaneSize size) {
    return Route(variants::kConvertYCbCrToBgr, planes, srcStride, dst, dstStride, size);
}

int32_t ConvertPlanarToPacked3(const uint8_t* const* planes, int32_t srcStride, uint8_t* dst,
                               int32_t dstStride, PlaneSize size) {
    return Route(variants::kConvertPlanarToPacked3, planes, srcStride, dst, dstStride, size);
}

int32_t ApplyKeyToBgr(uint8_t* dst, int32_t dstStride, const uint8_t* key, int32_t keyStride, PlaneSize size,
                      int32_t invert) {
    return Route(variants::kApplyKeyToBgr, dst, dstStride, key, keyStride, size, invert);
}
