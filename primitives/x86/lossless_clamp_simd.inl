// The clamp of lossless samples to bytes for one instruction set; included inside its namespace by
// each lossless_<isa>.cpp, which sets MJPGDEC_LOSSLESS_SSE41 to 1 where the unsigned minimum
// may be used. Bit-identical to the reference.

namespace {

inline __m128i LoadSamples(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Unsigned words to bytes, above 255 as 255.
inline __m128i ClampWords(__m128i v) {
#if MJPGDEC_LOSSLESS_SSE41
    return _mm_min_epu16(v, _mm_set1_epi16(255));
#else
    // v minus its excess over 255 (saturating, so 0 for v <= 255).
    return _mm_sub_epi16(v, _mm_subs_epu16(v, _mm_set1_epi16(255)));
#endif
}

void ClampRow(const int16_t* s, uint8_t* d, int64_t width) {
    int64_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i lo = ClampWords(LoadSamples(s + x)), hi = ClampWords(LoadSamples(s + x + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(lo, hi));
    }
    if (x + 8 <= width) {
        const __m128i v = ClampWords(LoadSamples(s + x));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(v, v));
        x += 8;
    }
    for (; x < width; ++x) {
        const uint16_t v = static_cast<uint16_t>(s[x]);
        d[x] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
}

} // namespace

int32_t LosslessClampToBytes(const int16_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                             PlaneSize size) {
    if (!src || !dst) return StatusNullPointer;
    if (size.width <= 0 || size.height <= 0) return StatusBadSize;
    if (srcStride <= 0 || dstStride <= 0) return StatusBadStep;
    int64_t width = size.width;
    int32_t height = size.height;
    // Rows without gaps in either buffer are one long row.
    if (static_cast<int64_t>(srcStride) == 2 * static_cast<int64_t>(dstStride) && dstStride == size.width) {
        width *= height;
        height = 1;
    }
    for (int32_t y = 0; y < height; ++y)
        ClampRow(reinterpret_cast<const int16_t*>(reinterpret_cast<const uint8_t*>(src) +
                                                  static_cast<int64_t>(y) * srcStride),
                 dst + static_cast<int64_t>(y) * dstStride, width);
    return StatusOk;
}
