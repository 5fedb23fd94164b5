// The band output in one pass: triangular upsampling of Cb and Cr and the YCbCr -> BGR conversion,
// 16 pixels per step, with the upsampled chroma kept in registers. Included by each
// x86/upsample_convert_<isa>.cpp inside its own namespace, after <immintrin.h> and <cstring>;
// MJPGDEC_FUSED_SSSE3 says whether byte shuffles (pshufb), byte multiply-adds (pmaddubsw) and
// rounding multiplies (pmulhrsw) may be used.
//
// A step takes source samples k - 1 .. k + 8 of each chroma row and luma pixels 2k .. 2k + 15.
// The filters give the even and the odd pixels of the step in separate 16-bit lanes, and the
// conversion works on them so, without ever forming the upsampled bytes; the three channels are
// put in pixel order only when they are stored. Both stages use the exact 16-bit forms of the
// upsamplers (upsample_simd.inl) and of the conversion's block formulas (color_convert_simd.inl,
// which derives them).
//
// Every row is split where the conversion splits it: the first width - width % 4 pixels take the
// block formulas, in steps, the last step repeated, overlapping, at the end of the block part (no
// result depends on where a step starts); the remaining pixels, and rows whose block part is
// shorter than one step, are upsampled one at a time and handed to the reference conversion,
// which gives them the table formulas of the tail.

namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Upsampled chroma of one step: even pixels 2k, 2k + 2, ... and odd pixels 2k + 1, ... as words.
struct Chroma {
    __m128i even;
    __m128i odd;
};

// 3 a + b in 16 bits for the 8 low byte lanes of a and b.
inline __m128i Weigh31(__m128i a, __m128i b) {
#if MJPGDEC_FUSED_SSSE3
    return _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), _mm_set1_epi16(0x0103));
#else
    const __m128i zero = _mm_setzero_si128();
    const __m128i a16 = _mm_unpacklo_epi8(a, zero);
    return _mm_add_epi16(_mm_add_epi16(a16, _mm_add_epi16(a16, a16)), _mm_unpacklo_epi8(b, zero));
#endif
}

// Source samples k .. k + 7 of row s with their left and right neighbours.
inline Chroma Upsample2x1(const uint8_t* s, int32_t k) {
    const __m128i c = Load8(s + k), l = Load8(s + k - 1), r = Load8(s + k + 1);
#if MJPGDEC_FUSED_SSSE3
    const __m128i even = _mm_srli_epi16(_mm_add_epi16(Weigh31(c, l), _mm_set1_epi16(1)), 2);
    // (x * 2^13 + 2^14) >> 15 is (x + 2) >> 2.
    const __m128i odd = _mm_mulhrs_epi16(Weigh31(c, r), _mm_set1_epi16(1 << 13));
#else
    const __m128i zero = _mm_setzero_si128();
    const __m128i c16 = _mm_unpacklo_epi8(c, zero);
    const __m128i c3 = _mm_add_epi16(c16, _mm_add_epi16(c16, c16));
    const __m128i even =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c3, _mm_unpacklo_epi8(l, zero)), _mm_set1_epi16(1)), 2);
    const __m128i odd =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c3, _mm_unpacklo_epi8(r, zero)), _mm_set1_epi16(2)), 2);
#endif
    return {even, odd};
}

// The same from the near row n and the far row f, through the vertical sums 3 N + F.
inline Chroma Upsample2x2(const uint8_t* n, const uint8_t* f, int32_t k) {
    const __m128i vc = Weigh31(Load8(n + k), Load8(f + k));
    const __m128i vl = Weigh31(Load8(n + k - 1), Load8(f + k - 1));
    const __m128i vr = Weigh31(Load8(n + k + 1), Load8(f + k + 1));
    const __m128i three = _mm_add_epi16(vc, _mm_add_epi16(vc, vc));
#if MJPGDEC_FUSED_SSSE3
    // (x * 2^11 + 2^14) >> 15 is (x + 8) >> 4.
    const __m128i even = _mm_mulhrs_epi16(_mm_add_epi16(three, vl), _mm_set1_epi16(1 << 11));
#else
    const __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(three, vl), _mm_set1_epi16(8)), 4);
#endif
    const __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(three, vr), _mm_set1_epi16(7)), 4);
    return {even, odd};
}

// Y + (29032 cb - 3707961) >> 14 from words of cb.
inline __m128i Blue(__m128i y, __m128i cb) {
    const __m128i high = _mm_or_si128(_mm_slli_epi16(cb, 8), _mm_set1_epi16(4));
    const __m128i product = _mm_mulhi_epu16(high, _mm_set1_epi16(29032));
    return _mm_add_epi16(y, _mm_srai_epi16(_mm_add_epi16(product, _mm_set1_epi16(-14486)), 6));
}

// Y + (22970 cr - 2932015) >> 14 from words holding cr << 8.
inline __m128i Red(__m128i y, __m128i crHigh) {
    const __m128i product = _mm_mulhi_epu16(crHigh, _mm_set1_epi16(static_cast<int16_t>(45937)));
    return _mm_add_epi16(y, _mm_srai_epi16(_mm_add_epi16(product, _mm_set1_epi16(-22905)), 7));
}

#if MJPGDEC_FUSED_SSSE3

// Y + (-5638 cb - 11700 cr + 2227566) >> 14 from words of cb and of cr << 8.
inline __m128i Green(__m128i y, __m128i cb, __m128i crHigh) {
    const __m128i cbcr = _mm_or_si128(cb, crHigh);
    const __m128i high = _mm_maddubs_epi16(cbcr, _mm_set1_epi16(46 << 8 | 22));
    const __m128i low = _mm_maddubs_epi16(cbcr, _mm_set1_epi16(static_cast<int16_t>(0xB406))); // -76, 6
    const __m128i carry = _mm_srai_epi16(_mm_sub_epi16(_mm_set1_epi16(110), low), 8);
    return _mm_add_epi16(y,
                         _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(_mm_set1_epi16(8701), high), carry), 6));
}

// Where byte q of the 48 output bytes comes from: pixel p = q / 3, channel q % 3, taken from
// X1 = [B even | G even], X2 = [R even | B odd], X3 = [G odd | R odd], each half in the order of
// the step's even (or odd) pixels. masks[o][s] gathers the bytes of output vector o that source s
// holds (0x80 clears the others).
struct InterleaveMasks {
    alignas(16) int8_t masks[3][3][16];
    constexpr InterleaveMasks() : masks() {
        for (int q = 0; q < 48; ++q) {
            const int p = q / 3, channel = q % 3, j = p >> 1;
            const bool odd = (p & 1) != 0;
            int source, index;
            if (channel == 0) {
                source = odd ? 1 : 0;
                index = odd ? 8 + j : j;
            } else if (channel == 1) {
                source = odd ? 2 : 0;
                index = odd ? j : 8 + j;
            } else {
                source = odd ? 2 : 1;
                index = odd ? 8 + j : j;
            }
            for (int s = 0; s < 3; ++s)
                masks[q / 16][s][q % 16] = static_cast<int8_t>(s == source ? index : 0x80);
        }
    }
};
constexpr InterleaveMasks kInterleave;

inline __m128i Gather(__m128i v, int o, int s) {
    return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.masks[o][s])));
}

inline __m128i Gather3(__m128i x1, __m128i x2, __m128i x3, int o) {
    return _mm_or_si128(_mm_or_si128(Gather(x1, o, 0), Gather(x2, o, 1)), Gather(x3, o, 2));
}

// 16 pixels into 48 bytes at out.
inline void Convert(__m128i y, Chroma cb, Chroma cr, uint8_t* out) {
    const __m128i yEven = _mm_and_si128(y, _mm_set1_epi16(0x00FF)), yOdd = _mm_srli_epi16(y, 8);
    const __m128i crEven = _mm_slli_epi16(cr.even, 8), crOdd = _mm_slli_epi16(cr.odd, 8);
    // The unsigned saturation of the packs is the clamp to 0..255.
    const __m128i x1 = _mm_packus_epi16(Blue(yEven, cb.even), Green(yEven, cb.even, crEven));
    const __m128i x2 = _mm_packus_epi16(Red(yEven, crEven), Blue(yOdd, cb.odd));
    const __m128i x3 = _mm_packus_epi16(Green(yOdd, cb.odd, crOdd), Red(yOdd, crOdd));
    __m128i* o = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(o, Gather3(x1, x2, x3, 0));
    _mm_storeu_si128(o + 1, Gather3(x1, x2, x3, 1));
    _mm_storeu_si128(o + 2, Gather3(x1, x2, x3, 2));
}

// 48 bytes stored exactly: nothing to spare after a step.
constexpr int32_t kStepSpill = 0;

#else

// Y + (-5638 cb - 11700 cr + 2227566) >> 14 with the 32-bit sum, from words of cb and cr.
inline __m128i Green(__m128i y, __m128i cb, __m128i cr) {
    const __m128i coefficients = _mm_setr_epi16(-5638, -11700, -5638, -11700, -5638, -11700, -5638, -11700);
    const __m128i offset = _mm_set1_epi32(2227566);
    const __m128i low = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cb, cr), coefficients), offset);
    const __m128i high = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cb, cr), coefficients), offset);
    return _mm_add_epi16(y, _mm_packs_epi32(_mm_srai_epi32(low, 14), _mm_srai_epi32(high, 14)));
}

inline void StoreLow8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void StoreHigh8(uint8_t* p, __m128i v) {
    _mm_storeh_pd(reinterpret_cast<double*>(p), _mm_castsi128_pd(v));
}

// 16 pixels into 48 bytes at out, and 2 bytes of scratch after them: byte unpacks give every
// pixel pair as three words, and each pair is stored as 8 bytes, whose last 2 the next pair
// overwrites.
inline void Convert(__m128i y, Chroma cb, Chroma cr, uint8_t* out) {
    const __m128i yEven = _mm_and_si128(y, _mm_set1_epi16(0x00FF)), yOdd = _mm_srli_epi16(y, 8);
    // The unsigned saturation of the packs is the clamp to 0..255.
    const __m128i q1 = _mm_packus_epi16(Blue(yEven, cb.even), Red(yEven, _mm_slli_epi16(cr.even, 8)));
    const __m128i q2 = _mm_packus_epi16(Green(yEven, cb.even, cr.even), Blue(yOdd, cb.odd));
    const __m128i q3 = _mm_packus_epi16(Green(yOdd, cb.odd, cr.odd), Red(yOdd, _mm_slli_epi16(cr.odd, 8)));
    // Pair i is the words u_i = (B, G of pixel 2i), v_i = (R 2i, B 2i+1), w_i = (G, R of 2i+1).
    const __m128i u = _mm_unpacklo_epi8(q1, q2);
    const __m128i v = _mm_unpackhi_epi8(q1, q2);
    const __m128i w = _mm_unpacklo_epi8(q3, _mm_unpackhi_epi64(q3, q3));
    const __m128i uvLow = _mm_unpacklo_epi16(u, v), uvHigh = _mm_unpackhi_epi16(u, v);
    const __m128i wLow = _mm_unpacklo_epi16(w, w), wHigh = _mm_unpackhi_epi16(w, w);
    const __m128i pairs01 = _mm_unpacklo_epi32(uvLow, wLow), pairs23 = _mm_unpackhi_epi32(uvLow, wLow);
    const __m128i pairs45 = _mm_unpacklo_epi32(uvHigh, wHigh), pairs67 = _mm_unpackhi_epi32(uvHigh, wHigh);
    StoreLow8(out, pairs01);
    StoreHigh8(out + 6, pairs01);
    StoreLow8(out + 12, pairs23);
    StoreHigh8(out + 18, pairs23);
    StoreLow8(out + 24, pairs45);
    StoreHigh8(out + 30, pairs45);
    StoreLow8(out + 36, pairs67);
    StoreHigh8(out + 42, pairs67);
}

constexpr int32_t kStepSpill = 2;

#endif

// The source rows of one output row: near rows (2x1: the row) and, for 2x2, far rows.
struct ChromaRows {
    const uint8_t* cbNear;
    const uint8_t* cbFar;
    const uint8_t* crNear;
    const uint8_t* crFar;
};

template <bool kVertical> inline void Step(const uint8_t* y, const ChromaRows& c, int32_t x, uint8_t* out) {
    const int32_t k = x >> 1;
    const Chroma cb = kVertical ? Upsample2x2(c.cbNear, c.cbFar, k) : Upsample2x1(c.cbNear, k);
    const Chroma cr = kVertical ? Upsample2x2(c.crNear, c.crFar, k) : Upsample2x1(c.crNear, k);
    Convert(Load16(y + x), cb, cr, out);
}

// Output sample x of an upsampled row, as the upsamplers' references compute it.
template <bool kVertical> inline uint8_t Sample(const uint8_t* n, const uint8_t* f, int32_t x) {
    const int32_t k = x >> 1;
    if (kVertical)
        return (x & 1) ? static_cast<uint8_t>((9 * n[k] + 3 * n[k + 1] + 3 * f[k] + f[k + 1] + 7) >> 4)
                       : static_cast<uint8_t>((9 * n[k] + 3 * n[k - 1] + 3 * f[k] + f[k - 1] + 8) >> 4);
    return (x & 1) ? static_cast<uint8_t>((3 * n[k] + n[k + 1] + 2) >> 2)
                   : static_cast<uint8_t>((3 * n[k] + n[k - 1] + 1) >> 2);
}

// Pixels from..width - 1 of a row, from a multiple of 4 so that the conversion splits the rest of
// the row where it splits the whole: a tail, or a whole row narrower than one step plus its tail.
constexpr int32_t kMaxRest = 16;

template <bool kVertical>
void Rest(const uint8_t* y, const ChromaRows& c, int32_t from, int32_t width, uint8_t* out) {
    uint8_t cb[kMaxRest], cr[kMaxRest];
    const int32_t n = width - from;
    for (int32_t i = 0; i < n; ++i) {
        cb[i] = Sample<kVertical>(c.cbNear, c.cbFar, from + i);
        cr[i] = Sample<kVertical>(c.crNear, c.crFar, from + i);
    }
    const uint8_t* planes[3] = {y + from, cb, cr};
    ref::ConvertYCbCrToBgr(planes, n, out + 3 * static_cast<int64_t>(from), 3 * n, {n, 1});
}

template <bool kVertical> void Row(const uint8_t* y, const ChromaRows& c, uint8_t* out, int32_t width) {
    const int32_t blockWidth = width - width % 4;
    int32_t x = 0;
    if (blockWidth >= 16) {
        // A step may spill past its 48 bytes only onto pixels that come after it in the row.
        const int32_t lastFree = kStepSpill ? width - 17 : blockWidth - 16;
        for (; x + 16 <= blockWidth && x <= lastFree; x += 16) Step<kVertical>(y, c, x, out + 3 * x);
        if (x < blockWidth) {
            x = blockWidth - 16;
            if (x <= lastFree) {
                Step<kVertical>(y, c, x, out + 3 * x);
            } else {
                alignas(16) uint8_t scratch[48 + kStepSpill];
                Step<kVertical>(y, c, x, scratch);
                std::memcpy(out + 3 * x, scratch, 48);
            }
        }
        x = blockWidth;
    }
    if (x < width) Rest<kVertical>(y, c, x, width, out);
}

int32_t CheckArgs(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma, int32_t chromaStride,
                  const uint8_t* dst, int32_t dstStride, PlaneSize size) {
    if (!luma || !chroma || !chroma[0] || !chroma[1] || !dst) return StatusNullPointer;
    if (lumaStride <= 0 || chromaStride <= 0 || dstStride <= 0) return StatusBadStep;
    if (size.width <= 0 || size.height <= 0) return StatusBadSize;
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
