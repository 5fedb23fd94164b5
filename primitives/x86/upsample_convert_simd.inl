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

#if !MJPGDEC_UPSAMPLE_SSSE3

// Without SSSE3 the 2x2 rows are fused further: the filter's vertical sums go to a small buffer
// (the upsampler's own), and each step of 16 pixels makes its Cb and Cr in registers, even and
// odd pixels apart, which is the order the conversion's SSE2 arithmetic takes them in; so the
// upsampled bytes are neither packed, stored, reloaded nor split again.
//
// From the sums s of columns k - 1, k, k + 1, the even pixel of column k has chroma
// e = (3 s_k + s_k-1 + 8) >> 4 and the odd one o = (3 s_k + s_k+1 + 7) >> 4 (the upsampler's
// formulas); the conversion takes each as c << 8, which is (sum << 4) & 0xFF00 at once (the sums
// are below 4096), and green as plain words.
inline void FusedStep2x2(const uint8_t* yp, const uint16_t* sumsCb, const uint16_t* sumsCr, uint8_t* out,
                         __m128i three) {
    const __m128i highBytes = _mm_set1_epi16(static_cast<int16_t>(0xFF00));
    const auto filter = [&](const uint16_t* s, __m128i& even, __m128i& odd) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s - 1));
        const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 1));
        const __m128i centre = _mm_add_epi16(_mm_mullo_epi16(v, three), _mm_set1_epi16(8));
        even = _mm_add_epi16(centre, left);
        odd = _mm_add_epi16(_mm_add_epi16(centre, right), _mm_set1_epi16(-1));
    };
    __m128i cbEven, cbOdd, crEven, crOdd;
    filter(sumsCb, cbEven, cbOdd);
    filter(sumsCr, crEven, crOdd);
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yp));
    const __m128i yEven = _mm_and_si128(y, _mm_set1_epi16(0x00FF)), yOdd = _mm_srli_epi16(y, 8);
    const auto high = [&](__m128i sum) { return _mm_and_si128(_mm_slli_epi16(sum, 4), highBytes); };
    const __m128i four = _mm_set1_epi16(4);
    const __m128i bEven = _mm_add_epi16(yEven, color_rows::BlueTerm(_mm_or_si128(high(cbEven), four)));
    const __m128i bOdd = _mm_add_epi16(yOdd, color_rows::BlueTerm(_mm_or_si128(high(cbOdd), four)));
    const __m128i rEven = _mm_add_epi16(yEven, color_rows::RedTerm(high(crEven)));
    const __m128i rOdd = _mm_add_epi16(yOdd, color_rows::RedTerm(high(crOdd)));
    const auto green = [&](__m128i cb, __m128i cr) {
        const __m128i cbWords = _mm_srli_epi16(cb, 4), crWords = _mm_srli_epi16(cr, 4);
        return color_rows::GreenTerm(_mm_unpacklo_epi16(cbWords, crWords),
                                     _mm_unpackhi_epi16(cbWords, crWords));
    };
    const __m128i gEven = _mm_add_epi16(yEven, green(cbEven, crEven));
    const __m128i gOdd = _mm_add_epi16(yOdd, green(cbOdd, crOdd));
    color_rows::StoreEvenOdd(bEven, gEven, rEven, bOdd, gOdd, rOdd, out);
}

// The chroma of pixel x of a 2x2 row from its near and far rows, as the upsampler makes it.
inline uint8_t Chroma2x2(const uint8_t* n, const uint8_t* f, int32_t x) {
    const int32_t k = x >> 1, side = (x & 1) ? k + 1 : k - 1;
    return static_cast<uint8_t>((3 * (3 * n[k] + f[k]) + 3 * n[side] + f[side] + ((x & 1) ? 7 : 8)) >> 4);
}

// One 2x2 output row of width >= 32.
void FusedRow2x2(const uint8_t* y, const ChromaRows& c, uint8_t* out, int32_t width) {
    constexpr int32_t kColumns = upsample_rows::kSumColumns;
    alignas(16) uint16_t sumsCb[kColumns + 16 + 2], sumsCr[kColumns + 16 + 2];
    const __m128i three = _mm_set1_epi16(upsample_rows::opaqueThree);
    const int32_t pairs = width >> 1;
    const int32_t blockWidth = width - width % 4;
    // A step spills 4 bytes past its 48; only onto pixels that later steps or the tail rewrite.
    const int32_t lastFree = width - 16 - (color_rows::kStepSpill + 2) / 3;
    const auto step = [&](int32_t x, int32_t from) {
        const int32_t j = x / 2 - from + 1;
        if (x <= lastFree) {
            FusedStep2x2(y + x, sumsCb + j, sumsCr + j, out + 3 * x, three);
        } else {
            alignas(16) uint8_t scratch[48 + color_rows::kStepSpill];
            FusedStep2x2(y + x, sumsCb + j, sumsCr + j, scratch, three);
            std::memcpy(out + 3 * x, scratch, 48);
        }
    };
    for (int32_t from = 0; from < pairs;) {
        const int32_t count = pairs - from <= kColumns + 16 ? pairs - from : kColumns;
        // Columns from - 1 .. from + count: each step of 8 columns reads ten.
        upsample_rows::VerticalSums(c.cbNear, c.cbFar, from - 1, count + 2, sumsCb, three);
        upsample_rows::VerticalSums(c.crNear, c.crFar, from - 1, count + 2, sumsCr, three);
        const int32_t end = 2 * (from + count) < blockWidth ? 2 * (from + count) : blockWidth;
        int32_t x = 2 * from;
        for (; x + 16 <= end; x += 16) step(x, from);
        if (x < end) step(end - 16, from);
        from += count;
    }
    if (blockWidth < width) {
        uint8_t cb[3], cr[3];
        for (int32_t x = blockWidth; x < width; ++x) {
            cb[x - blockWidth] = Chroma2x2(c.cbNear, c.cbFar, x);
            cr[x - blockWidth] = Chroma2x2(c.crNear, c.crFar, x);
        }
        const uint8_t* tail[3] = {y + blockWidth, cb, cr};
        ref::ConvertYCbCrToBgr(tail, 3, out + 3 * blockWidth, 9, {width - blockWidth, 1});
    }
}

#endif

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
#if !MJPGDEC_UPSAMPLE_SSSE3
        if (size.width >= 32) {
            FusedRow2x2(luma + static_cast<int64_t>(i) * lumaStride, rows,
                        dst + static_cast<int64_t>(i) * dstStride, size.width);
            continue;
        }
#endif
        Row<true>(luma + static_cast<int64_t>(i) * lumaStride, rows,
                  dst + static_cast<int64_t>(i) * dstStride, size.width);
    }
    return StatusOk;
}
