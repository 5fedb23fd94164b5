// The band output in one pass: each output row is made a piece at a time, the piece's Cb and Cr
// upsampled by the upsamplers' row code into two small buffers that stay in the first-level
// cache, and converted from there by the conversion's row code, before the next piece. No
// full-resolution chroma plane is written or read back.
//
// Included by each x86/upsample_convert_<isa>.cpp inside its own namespace, after the row code of
// x86/upsample_simd.inl (in namespace upsample_rows) and x86/color_convert_simd.inl (in
// namespace color_rows) for the same instruction set.
//
// (Keeping the upsampled chroma in registers instead, the filters feeding the conversion's
// arithmetic directly as even and odd 16-bit lanes, measured 20 % slower than this: the
// upsamplers form each vertical sum once per source column and the conversion works on whole
// bytes, which the register form cannot do at once. Without SSSE3, making each step's chroma in
// registers from the 2x2 filter's buffered vertical sums, already split into the conversion's even
// and odd pixels, measured 5 % slower too: the step runs short of registers.)
//
// Pieces start at multiples of kPiece pixels, so the filters' phase and the conversion's split of
// each row are those of the whole row: every piece but the last is all block part, and the last
// piece ends with the row's width % 4 tail pixels, which the reference conversion takes, as it
// does a piece too short for one conversion step.

namespace {

constexpr int32_t kPiece = 512;

// The source rows of one output row: near rows (2x1: the row) and, for 2x2, far rows.
struct ChromaRows {
    const uint8_t* cbNear;
    const uint8_t* cbFar;
    const uint8_t* crNear;
    const uint8_t* crFar;
};

template <bool kVertical> void Row(const uint8_t* y, const ChromaRows& c, uint8_t* out, int32_t width) {
    alignas(16) uint8_t cb[kPiece], cr[kPiece];
    const int32_t blockWidth = width - width % 4;
    for (int32_t from = 0; from < width; from += kPiece) {
        const int32_t n = width - from < kPiece ? width - from : kPiece;
        const int32_t k = from / 2;
        if (kVertical) {
            upsample_rows::Row2x2(c.cbNear + k, c.cbFar + k, cb, n);
            upsample_rows::Row2x2(c.crNear + k, c.crFar + k, cr, n);
        } else {
            upsample_rows::Row2x1(c.cbNear + k, cb, n);
            upsample_rows::Row2x1(c.crNear + k, cr, n);
        }
        // n and the row width agree modulo 4, so this is n - n % 4.
        const int32_t block = blockWidth - from < n ? blockWidth - from : n;
        uint8_t* o = out + 3 * static_cast<int64_t>(from);
        if (block < 16) {
            const uint8_t* planes[3] = {y + from, cb, cr};
            ref::ConvertYCbCrToBgr(planes, n, o, 3 * n, {n, 1});
            continue;
        }
        // A step may spill onto the pixels after it, which later pieces and the tail overwrite.
        color_rows::BlockRow(y + from, cb, cr, o, block, width - from);
        if (block < n) {
            const uint8_t* tail[3] = {y + from + block, cb + block, cr + block};
            ref::ConvertYCbCrToBgr(tail, n - block, o + 3 * block, 3 * (n - block), {n - block, 1});
        }
    }
}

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

} // namespace

int32_t ConvertYCbCr2x1ToBgr(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma,
                             int32_t chromaStride, uint8_t* dst, int32_t dstStride, PlaneSize size) {
    const int32_t status = CheckArgs(luma, lumaStride, chroma, chromaStride, dst, dstStride, size);
    if (status != StatusOk) return status;
    for (int32_t i = 0; i < size.height; ++i) {
        const int64_t in = static_cast<int64_t>(i) * chromaStride;
        const ChromaRows rows = {chroma[0] + in, nullptr, chroma[1] + in, nullptr};
        Row<false>(luma + static_cast<int64_t>(i) * lumaStride, rows,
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
        // Even output rows lean on the source row above, odd ones on the row below.
        const int64_t far = near + ((i & 1) ? chromaStride : -chromaStride);
        const ChromaRows rows = {chroma[0] + near, chroma[0] + far, chroma[1] + near, chroma[1] + far};
        Row<true>(luma + static_cast<int64_t>(i) * lumaStride, rows,
                  dst + static_cast<int64_t>(i) * dstStride, size.width);
    }
    return StatusOk;
}
