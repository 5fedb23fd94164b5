// ConvertYCbCrToBgr, 16 pixels per step. Included by each x86/color_convert_<isa>.cpp inside its
// own namespace, after <immintrin.h> and <cstring>; MJPGDEC_COLOR_SSSE3 says whether byte shuffles
// (pshufb) and byte multiply-adds (pmaddubsw) may be used.
//
// Only the block part of each row (its first width - width % 4 pixels, 14-bit multipliers) is
// vector code; the tail keeps the reference's own table formulas and is left to it, as are images
// narrower than one step. The block formula does not depend on a pixel's position, so the last
// step of a row is repeated, overlapping, at the end of the block part.
//
// Every sum is computed in 16 bits with exact replacements of the reference's 32-bit terms,
// checked for every sample value (and every (Cb, Cr) pair for green):
//   (29032 cb - 3707961) >> 14  ==  (mulhi_u16(cb << 8 | 4, 29032) - 14486) >> 6
//   (22970 cr - 2932015) >> 14  ==  (mulhi_u16(cr << 8, 45937) - 22905) >> 7
//   (-5638 cb - 11700 cr + 2227566) >> 14
//       ==  (8701 - (22 cb + 46 cr) + ((110 - (6 cb - 76 cr)) >> 8)) >> 6
// The last splits each multiplier into a high and a low byte (5638 = 22 x 256 + 6,
// 11700 = 46 x 256 - 76), which is what pmaddubsw multiplies by; without SSSE3 green takes
// pmaddwd and the exact 32-bit sum instead.

namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Words holding cb << 8 | 4.
inline __m128i BlueTerm(__m128i cbHigh) {
    const __m128i product = _mm_mulhi_epu16(cbHigh, _mm_set1_epi16(29032));
    return _mm_srai_epi16(_mm_add_epi16(product, _mm_set1_epi16(-14486)), 6);
}

// Words holding cr << 8.
inline __m128i RedTerm(__m128i crHigh) {
    const __m128i product = _mm_mulhi_epu16(crHigh, _mm_set1_epi16(static_cast<int16_t>(45937)));
    return _mm_srai_epi16(_mm_add_epi16(product, _mm_set1_epi16(-22905)), 7);
}

#if MJPGDEC_COLOR_SSSE3

// Green from (cb, cr) byte pairs, 8 pixels.
inline __m128i GreenTerm(__m128i cbcr) {
    const __m128i high = _mm_maddubs_epi16(cbcr, _mm_set1_epi16(46 << 8 | 22));
    const __m128i low = _mm_maddubs_epi16(cbcr, _mm_set1_epi16(static_cast<int16_t>(0xB406))); // -76, 6
    const __m128i carry = _mm_srai_epi16(_mm_sub_epi16(_mm_set1_epi16(110), low), 8);
    return _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(_mm_set1_epi16(8701), high), carry), 6);
}

// Where byte q of the 48 output bytes comes from: pixel q / 3, channel q % 3, taken from
// X1 = [B 0-7 | G 0-7], X2 = [R 0-7 | B 8-15], X3 = [G 8-15 | R 8-15]. masks[o][s] gathers the
// bytes of output vector o that source s holds (0x80 clears the others).
struct InterleaveMasks {
    alignas(16) int8_t masks[3][3][16];
    constexpr InterleaveMasks() : masks() {
        for (int q = 0; q < 48; ++q) {
            const int p = q / 3, channel = q % 3;
            // Blue: X1 low half, then X2 high half; green: X1 high, then X3 low; red: X2 low, X3 high.
            const int source = channel == 0   ? (p < 8 ? 0 : 1)
                               : channel == 1 ? (p < 8 ? 0 : 2)
                                              : (p < 8 ? 1 : 2);
            const int index = channel == 1 ? (p < 8 ? 8 + p : p - 8) : p;
            for (int s = 0; s < 3; ++s)
                masks[q / 16][s][q % 16] = static_cast<int8_t>(s == source ? index : 0x80);
        }
    }
};
constexpr InterleaveMasks kInterleave;

inline __m128i Gather(__m128i v, int o, int s) {
    return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.masks[o][s])));
}

// 16 pixels into 48 bytes at out.
inline void Step(const uint8_t* yp, const uint8_t* cbp, const uint8_t* crp, uint8_t* out) {
    const __m128i y = Load16(yp), cb = Load16(cbp), cr = Load16(crp);
    const __m128i zero = _mm_setzero_si128();
    const __m128i four = _mm_set1_epi8(4);
    const __m128i yLow = _mm_unpacklo_epi8(y, zero), yHigh = _mm_unpackhi_epi8(y, zero);
    const __m128i bLow = _mm_add_epi16(yLow, BlueTerm(_mm_unpacklo_epi8(four, cb)));
    const __m128i bHigh = _mm_add_epi16(yHigh, BlueTerm(_mm_unpackhi_epi8(four, cb)));
    const __m128i gLow = _mm_add_epi16(yLow, GreenTerm(_mm_unpacklo_epi8(cb, cr)));
    const __m128i gHigh = _mm_add_epi16(yHigh, GreenTerm(_mm_unpackhi_epi8(cb, cr)));
    const __m128i rLow = _mm_add_epi16(yLow, RedTerm(_mm_unpacklo_epi8(zero, cr)));
    const __m128i rHigh = _mm_add_epi16(yHigh, RedTerm(_mm_unpackhi_epi8(zero, cr)));
    // The unsigned saturation of the packs is the clamp to 0..255.
    const __m128i x1 = _mm_packus_epi16(bLow, gLow);
    const __m128i x2 = _mm_packus_epi16(rLow, bHigh);
    const __m128i x3 = _mm_packus_epi16(gHigh, rHigh);
    __m128i* o = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(o, _mm_or_si128(Gather(x1, 0, 0), Gather(x2, 0, 1)));
    _mm_storeu_si128(o + 1, _mm_or_si128(_mm_or_si128(Gather(x1, 1, 0), Gather(x2, 1, 1)), Gather(x3, 1, 2)));
    _mm_storeu_si128(o + 2, _mm_or_si128(Gather(x2, 2, 1), Gather(x3, 2, 2)));
}

// 48 bytes stored exactly: nothing to spare after a step.
constexpr int32_t kStepSpill = 0;

#else

// Green, with the reference's 32-bit sum, from the (cb, cr) word pairs of 8 pixels in two
// vectors of 4.
inline __m128i GreenTerm(__m128i pairsLow, __m128i pairsHigh) {
    const __m128i coefficients = _mm_setr_epi16(-5638, -11700, -5638, -11700, -5638, -11700, -5638, -11700);
    const __m128i offset = _mm_set1_epi32(2227566);
    const __m128i low = _mm_add_epi32(_mm_madd_epi16(pairsLow, coefficients), offset);
    const __m128i high = _mm_add_epi32(_mm_madd_epi16(pairsHigh, coefficients), offset);
    return _mm_packs_epi32(_mm_srai_epi32(low, 14), _mm_srai_epi32(high, 14));
}

// 16 pixels into 48 bytes at out, and 4 bytes of scratch after them. Without byte shuffles,
// even and odd pixels are computed apart (the low and high bytes of each word), so that byte
// unpacks give every pixel pair as three words; masks and dword shuffles then gather each four
// pixels into 12 bytes, stored 16 wide, whose last 4 the next group overwrites.
inline void Step(const uint8_t* yp, const uint8_t* cbp, const uint8_t* crp, uint8_t* out) {
    const __m128i y = Load16(yp), cb = Load16(cbp), cr = Load16(crp);
    const __m128i lowBytes = _mm_set1_epi16(0x00FF), highBytes = _mm_set1_epi16(static_cast<int16_t>(0xFF00));
    const __m128i four = _mm_set1_epi16(4);
    const __m128i yEven = _mm_and_si128(y, lowBytes), yOdd = _mm_srli_epi16(y, 8);
    // Words of cb and cr side by side hold the (cb, cr) pairs of an even pixel in their low bytes
    // and of the odd pixel after it in their high bytes.
    const __m128i cbcrLow = _mm_unpacklo_epi16(cb, cr), cbcrHigh = _mm_unpackhi_epi16(cb, cr);
    const __m128i bEven = _mm_add_epi16(yEven, BlueTerm(_mm_or_si128(_mm_slli_epi16(cb, 8), four)));
    const __m128i bOdd = _mm_add_epi16(yOdd, BlueTerm(_mm_or_si128(_mm_and_si128(cb, highBytes), four)));
    const __m128i rEven = _mm_add_epi16(yEven, RedTerm(_mm_slli_epi16(cr, 8)));
    const __m128i rOdd = _mm_add_epi16(yOdd, RedTerm(_mm_and_si128(cr, highBytes)));
    const __m128i gEven =
        _mm_add_epi16(yEven, GreenTerm(_mm_and_si128(cbcrLow, lowBytes), _mm_and_si128(cbcrHigh, lowBytes)));
    const __m128i gOdd =
        _mm_add_epi16(yOdd, GreenTerm(_mm_srli_epi16(cbcrLow, 8), _mm_srli_epi16(cbcrHigh, 8)));
    // The unsigned saturation of the packs is the clamp to 0..255.
    const __m128i q1 = _mm_packus_epi16(bEven, rEven);
    const __m128i q2 = _mm_packus_epi16(gEven, bOdd);
    const __m128i q3 = _mm_packus_epi16(gOdd, rOdd);
    // Pair i is the words u_i = (B, G of pixel 2i), v_i = (R 2i, B 2i+1), w_i = (G, R of 2i+1).
    const __m128i u = _mm_unpacklo_epi8(q1, q2);
    const __m128i v = _mm_unpackhi_epi8(q1, q2);
    const __m128i w = _mm_unpacklo_epi8(q3, _mm_unpackhi_epi64(q3, q3));
    // Pixels 4m .. 4m + 3 are the 12 bytes u_2m v_2m | w_2m u_2m+1 | v_2m+1 w_2m+1: three
    // dwords, the first made of the low words of dword m of u and v, the second of the low word of
    // w's and the high word of u's, the third of the high words of v's and w's.
    const __m128i lowWords = _mm_set1_epi32(0xFFFF);
    const __m128i first = _mm_or_si128(_mm_and_si128(u, lowWords), _mm_slli_epi32(v, 16));
    const __m128i second = _mm_or_si128(_mm_and_si128(w, lowWords), _mm_andnot_si128(lowWords, u));
    const __m128i third = _mm_or_si128(_mm_srli_epi32(v, 16), _mm_andnot_si128(lowWords, w));
    // Each group as the first three dwords of a vector, stored 16 bytes wide: the fourth dword is
    // overwritten by the next group, or spills past the step.
    const __m128 front = _mm_castsi128_ps(_mm_unpacklo_epi32(first, second));
    const __m128 back = _mm_castsi128_ps(_mm_unpackhi_epi32(first, second));
    const __m128 last = _mm_castsi128_ps(third);
    float* o = reinterpret_cast<float*>(out);
    _mm_storeu_ps(o, _mm_shuffle_ps(front, last, _MM_SHUFFLE(0, 0, 1, 0)));
    _mm_storeu_ps(o + 3, _mm_shuffle_ps(front, last, _MM_SHUFFLE(1, 1, 3, 2)));
    _mm_storeu_ps(o + 6, _mm_shuffle_ps(back, last, _MM_SHUFFLE(2, 2, 1, 0)));
    _mm_storeu_ps(o + 9, _mm_shuffle_ps(back, last, _MM_SHUFFLE(3, 3, 3, 2)));
}

constexpr int32_t kStepSpill = 4;

#endif

// The block part of one row, blockWidth >= 16 pixels; width is the whole row's.
void BlockRow(const uint8_t* yp, const uint8_t* cbp, const uint8_t* crp, uint8_t* out, int32_t blockWidth,
              int32_t width) {
    int32_t x = 0;
    // A step may spill past its 48 bytes only onto pixels that come after it in the row.
    const int32_t lastFree = kStepSpill ? width - 16 - (kStepSpill + 2) / 3 : blockWidth - 16;
    for (; x + 16 <= blockWidth && x <= lastFree; x += 16) Step(yp + x, cbp + x, crp + x, out + 3 * x);
    if (x < blockWidth) {
        x = blockWidth - 16;
        if (x <= lastFree) {
            Step(yp + x, cbp + x, crp + x, out + 3 * x);
        } else {
            alignas(16) uint8_t scratch[48 + kStepSpill];
            Step(yp + x, cbp + x, crp + x, scratch);
            std::memcpy(out + 3 * x, scratch, 48);
        }
    }
}

} // namespace

int32_t ConvertYCbCrToBgr(const uint8_t* const* planes, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                          PlaneSize size) {
    if (!planes || !dst || !planes[0] || !planes[1] || !planes[2]) return StatusNullPointer;
    if (srcStride <= 0 || dstStride <= 0) return StatusBadStep;
    if (size.width <= 0 || size.height <= 0) return StatusBadSize;
    const int32_t blockWidth = size.width - size.width % 4;
    if (blockWidth < 16) return ref::ConvertYCbCrToBgr(planes, srcStride, dst, dstStride, size);
    for (int32_t row = 0; row < size.height; ++row) {
        const int64_t in = static_cast<int64_t>(row) * srcStride;
        BlockRow(planes[0] + in, planes[1] + in, planes[2] + in, dst + static_cast<int64_t>(row) * dstStride,
                 blockWidth, size.width);
    }
    if (blockWidth == size.width) return StatusOk;
    const uint8_t* tail[3] = {planes[0] + blockWidth, planes[1] + blockWidth, planes[2] + blockWidth};
    return ref::ConvertYCbCrToBgr(tail, srcStride, dst + 3 * static_cast<int64_t>(blockWidth), dstStride,
                                  {size.width - blockWidth, size.height});
}
