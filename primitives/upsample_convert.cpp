// The band output of subsampled YCbCr images in one pass: Cb and Cr are upsampled with the
// triangular filters and the pixels converted to B, G, R at once, without full-resolution chroma
// planes. The result is, to the bit, Upsample2x1 or Upsample2x2 of both chroma planes followed by
// ConvertYCbCrToBgr of the whole area, including the conversion's tail formulas on the last
// width % 4 pixels of every row; the reference below is exactly that composition, made a piece of
// a row at a time.
#include <algorithm>

#include "primitives/reference.h"
#include "primitives/variants.h"
#if MJPGDEC_X86_VARIANTS
#include "primitives/x86/upsample_convert.h"
#endif

namespace {

int32_t CheckArgs(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma, int32_t chromaStride,
                  const uint8_t* dst, int32_t dstStride, PlaneSize size) {
    if (!luma || !chroma || !chroma[0] || !chroma[1] || !dst) return StatusNullPointer;
    if (size.width <= 0 || size.height <= 0) return StatusBadSize;
    // A negative destination stride writes the rows upward (a bottom-up frame, top row first).
    const int64_t rowBytes = 3 * static_cast<int64_t>(size.width);
    if (lumaStride <= 0 || chromaStride <= 0 || (dstStride < 0 ? -int64_t{dstStride} : dstStride) < rowBytes)
        return StatusBadStep;
    return StatusOk;
}

// Pieces start at multiples of 4 pixels (and of 2, where the filters' phase starts), so each
// conversion call splits its piece where the whole row's split falls: every piece but the last
// is all block part, and the last ends with the row's tail.
constexpr int32_t kPiece = 256;

// One output row of width pixels: near and far are the filters' source rows of Cb and Cr (far
// unused by 2x1, which passes its row as near).
int32_t Row(const uint8_t* y, const uint8_t* const* near, int32_t chromaStride, bool vertical, bool below,
            uint8_t* out, int32_t width) {
    uint8_t cb[2][kPiece], cr[2][kPiece];
    for (int32_t from = 0; from < width; from += kPiece) {
        const int32_t n = std::min(kPiece, width - from);
        const int32_t k = from / 2;
        // 2x2 makes the rows of the near row up to the one asked for: the first leans on the row
        // above, the second on the row below (which an even row may not read: the last row of an
        // odd height has no margin row below its near row).
        const PlaneSize source = {(n + 1) / 2, 1};
        const PlaneSize piece = {n, vertical && below ? 2 : 1};
        auto upsample = vertical ? ref::Upsample2x2 : ref::Upsample2x1;
        int32_t status = upsample(near[0] + k, chromaStride, source, cb[0], kPiece, piece);
        if (status == StatusOk) status = upsample(near[1] + k, chromaStride, source, cr[0], kPiece, piece);
        if (status != StatusOk) return status;
        const int32_t pick = vertical && below ? 1 : 0;
        const uint8_t* planes[3] = {y + from, cb[pick], cr[pick]};
        status =
            ref::ConvertYCbCrToBgr(planes, kPiece, out + 3 * static_cast<int64_t>(from), 3 * kPiece, {n, 1});
        if (status != StatusOk) return status;
    }
    return StatusOk;
}

} // namespace

namespace ref {

int32_t ConvertYCbCr2x1ToBgr(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma,
                             int32_t chromaStride, uint8_t* dst, int32_t dstStride, PlaneSize size) {
    const int32_t status = CheckArgs(luma, lumaStride, chroma, chromaStride, dst, dstStride, size);
    if (status != StatusOk) return status;
    for (int32_t i = 0; i < size.height; ++i) {
        const int64_t in = static_cast<int64_t>(i) * chromaStride;
        const uint8_t* rows[2] = {chroma[0] + in, chroma[1] + in};
        Row(luma + static_cast<int64_t>(i) * lumaStride, rows, chromaStride, false, false,
            dst + static_cast<int64_t>(i) * dstStride, size.width);
    }
    return StatusOk;
}

int32_t ConvertYCbCr2x2ToBgr(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma,
                             int32_t chromaStride, uint8_t* dst, int32_t dstStride, PlaneSize size) {
    const int32_t status = CheckArgs(luma, lumaStride, chroma, chromaStride, dst, dstStride, size);
    if (status != StatusOk) return status;
    for (int32_t i = 0; i < size.height; ++i) {
        const int64_t near = static_cast<int64_t>(i >> 1) * chromaStride;
        const uint8_t* rows[2] = {chroma[0] + near, chroma[1] + near};
        Row(luma + static_cast<int64_t>(i) * lumaStride, rows, chromaStride, true, (i & 1) != 0,
            dst + static_cast<int64_t>(i) * dstStride, size.width);
    }
    return StatusOk;
}

} // namespace ref

namespace variants {
#if MJPGDEC_X86_VARIANTS
// SSE4.1 adds nothing the filters or the conversion use, so level 4 runs the SSSE3 code.
constexpr VariantTable<decltype(ref::ConvertYCbCr2x1ToBgr)> kConvertYCbCr2x1ToBgr = {
    sse2::ConvertYCbCr2x1ToBgr,  sse2::ConvertYCbCr2x1ToBgr,  ssse3::ConvertYCbCr2x1ToBgr,
    ssse3::ConvertYCbCr2x1ToBgr, ssse3::ConvertYCbCr2x1ToBgr, avx::ConvertYCbCr2x1ToBgr};
constexpr VariantTable<decltype(ref::ConvertYCbCr2x2ToBgr)> kConvertYCbCr2x2ToBgr = {
    sse2::ConvertYCbCr2x2ToBgr,  sse2::ConvertYCbCr2x2ToBgr,  ssse3::ConvertYCbCr2x2ToBgr,
    ssse3::ConvertYCbCr2x2ToBgr, ssse3::ConvertYCbCr2x2ToBgr, avx::ConvertYCbCr2x2ToBgr};
#else
constexpr VariantTable<decltype(ref::ConvertYCbCr2x1ToBgr)> kConvertYCbCr2x1ToBgr =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::ConvertYCbCr2x1ToBgr);
constexpr VariantTable<decltype(ref::ConvertYCbCr2x2ToBgr)> kConvertYCbCr2x2ToBgr =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::ConvertYCbCr2x2ToBgr);
#endif
} // namespace variants

int32_t ConvertYCbCr2x1ToBgr(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma,
                             int32_t chromaStride, uint8_t* dst, int32_t dstStride, PlaneSize size) {
    return Route(variants::kConvertYCbCr2x1ToBgr, luma, lumaStride, chroma, chromaStride, dst, dstStride,
                 size);
}

int32_t ConvertYCbCr2x2ToBgr(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma,
                             int32_t chromaStride, uint8_t* dst, int32_t dstStride, PlaneSize size) {
    return Route(variants::kConvertYCbCr2x2ToBgr, luma, lumaStride, chroma, chromaStride, dst, dstStride,
                 size);
}
