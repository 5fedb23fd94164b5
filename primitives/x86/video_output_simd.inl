// The video layouts' primitives for one instruction set; included inside its namespace by each
// video_output_<isa>.cpp after <immintrin.h>. MJPGDEC_VIDEO_SSSE3 says whether SSSE3's byte shuffle
// (pshufb), byte multiply-add (pmaddubsw) and rounding multiply (pmulhrsw) may be used;
// MJPGDEC_VIDEO_EVERY_PRIMITIVE is 0 where only the primitives those change are wanted (the SSSE3
// group: levels 2 to 4 run the SSE2 code of the others).
//
// Every row runs in steps of 16 pixels (or output samples), the last one placed at the row's end,
// overlapping the one before. Where the reference may work in place (the same row in and out:
// the luma mapping and the averages) that last step is formed before anything is stored, so that
// these may too. Rows shorter than one step take the reference's formulas sample by sample. No
// step reads outside the bytes its row holds.
//
// The range mapping: with g = mapped value - 16, so 0..219 for luma and 0..224 for chroma, each g
// is the high byte of the unsigned 16 x 16-bit product's high half, pmulhuw(256 v + B, M), for
// luma B = 150, M = 56283 and for chroma B = 18, M = 57568; the unpack that widens v puts B in the
// low byte at no cost. Those constants were found by search over all 256 inputs, and checkasm runs
// every input through each level. With SSSE3 luma takes one step less: pmulhrsw(v, 28142), that is
// (28142 v + 2^14) >> 15, is g itself. The 16 is added to the packed bytes.

namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline bool BadSize(PlaneSize s) { return s.width <= 0 || s.height <= 0; }

// The reference's formulas, for rows shorter than a step and the odd pixel of a YUY2 row.
inline uint8_t Luma(int32_t v) { return static_cast<uint8_t>((219 * v + 16 * 255 + 127) / 255); }
inline uint8_t Chroma(int32_t v) { return static_cast<uint8_t>((224 * v + 31 * 128 + 127) / 255); }

inline __m128i Widen(__m128i low, __m128i v, bool high) {
    return high ? _mm_unpackhi_epi8(low, v) : _mm_unpacklo_epi8(low, v);
}

// The 8 low (or high) lanes of v as 16-bit lanes holding luma's g, high bytes zero.
inline __m128i LumaWords(__m128i v, bool high) {
#if MJPGDEC_VIDEO_SSSE3
    return _mm_mulhrs_epi16(Widen(v, _mm_setzero_si128(), high), _mm_set1_epi16(28142));
#else
    const __m128i x = Widen(_mm_set1_epi8(static_cast<char>(150)), v, high);
    return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<int16_t>(56283))), 8);
#endif
}

// The same for chroma's g, in the high bytes (low bytes zero) or the low bytes.
inline __m128i ChromaHigh(__m128i v, bool high) {
    const __m128i x = Widen(_mm_set1_epi8(18), v, high);
    return _mm_and_si128(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<int16_t>(57568))),
                         _mm_set1_epi16(static_cast<int16_t>(0xFF00)));
}

inline __m128i ChromaLow(__m128i v, bool high) {
    const __m128i x = Widen(_mm_set1_epi8(18), v, high);
    return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<int16_t>(57568))), 8);
}

inline __m128i Plus16(__m128i v) { return _mm_add_epi8(v, _mm_set1_epi8(16)); }

// Steps of 16 units at 0, 16, .. and one at n - 16 (n >= 16): compute(x, v) forms the kVectors
// vectors of the units x .. x + 15, which are stored at out + kVectors x. Two steps a turn where
// a step makes one or two vectors: measured, that is up to a tenth faster, since the loop's own
// instructions weigh on loops this short; steps of four vectors run out of registers that way.
template <int kVectors, typename Compute> inline void StepRow(int64_t n, uint8_t* out, Compute&& compute) {
    const auto store = [out](int64_t x, const __m128i* v) {
        for (int r = 0; r < kVectors; ++r) Store16(out + kVectors * x + 16 * r, v[r]);
    };
    __m128i last[kVectors];
    compute(n - 16, last);
    int64_t x = 0;
    if constexpr (kVectors <= 2)
        for (; x + 32 < n; x += 32) {
            __m128i a[kVectors], b[kVectors];
            compute(x, a);
            compute(x + 16, b);
            store(x, a);
            store(x + 16, b);
        }
    for (; x + 16 < n; x += 16) {
        __m128i v[kVectors];
        compute(x, v);
        store(x, v);
    }
    store(n - 16, last);
}

#if MJPGDEC_VIDEO_SSSE3

// Four 3-byte pixels at bytes `first` .. first + 11 of v to 4-byte ones, the fourth byte `fourth`.
struct alignas(16) ExpandMasks {
    uint8_t mask[2][16];
    constexpr ExpandMasks() : mask() {
        for (int m = 0; m < 2; ++m)
            for (int j = 0; j < 16; ++j)
                mask[m][j] = static_cast<uint8_t>(j % 4 == 3 ? 0x80 : 4 * m + 3 * (j / 4) + j % 4);
    }
};
constexpr ExpandMasks kExpand;

inline __m128i Expand4(__m128i v, int first, uint8_t fourth) {
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kExpand.mask[first / 4]));
    return _mm_or_si128(_mm_shuffle_epi8(v, mask),
                        _mm_set1_epi32(static_cast<int32_t>(uint32_t{fourth} << 24)));
}

#else

// Without a byte shuffle: the 8-byte halves of a hold bytes 0 .. 7 and 6 .. 13, two pixels
// each at their starts; the second pixel of each moves up one byte.
inline __m128i Expand4(__m128i v, int first, uint8_t fourth) {
    if (first) v = _mm_srli_si128(v, 4);
    const __m128i a = _mm_unpacklo_epi64(v, _mm_srli_si128(v, 6));
    const __m128i p0 = _mm_and_si128(a, _mm_set1_epi64x(0x0000000000FFFFFF));
    const __m128i p1 = _mm_and_si128(_mm_slli_epi64(a, 8), _mm_set1_epi64x(0x00FFFFFF00000000));
    return _mm_or_si128(_mm_or_si128(p0, p1), _mm_set1_epi32(static_cast<int32_t>(uint32_t{fourth} << 24)));
}

#endif

// 16 averages of the byte pairs of 32 bytes, rounding up.
inline __m128i PairAverages(__m128i a, __m128i b) {
#if MJPGDEC_VIDEO_SSSE3
    // pavgw against 0 is (sum + 1) >> 1.
    const __m128i ones = _mm_set1_epi8(1), z = _mm_setzero_si128();
    return _mm_packus_epi16(_mm_avg_epu16(_mm_maddubs_epi16(a, ones), z),
                            _mm_avg_epu16(_mm_maddubs_epi16(b, ones), z));
#else
    const __m128i low = _mm_set1_epi16(0x00FF);
    return _mm_packus_epi16(_mm_avg_epu16(_mm_and_si128(a, low), _mm_srli_epi16(a, 8)),
                            _mm_avg_epu16(_mm_and_si128(b, low), _mm_srli_epi16(b, 8)));
#endif
}

// The sums of the byte pairs of v, as 16-bit lanes.
inline __m128i PairSums(__m128i v) {
#if MJPGDEC_VIDEO_SSSE3
    return _mm_maddubs_epi16(v, _mm_set1_epi8(1));
#else
    return _mm_add_epi16(_mm_and_si128(v, _mm_set1_epi16(0x00FF)), _mm_srli_epi16(v, 8));
#endif
}

inline __m128i SquareAverages(__m128i top, __m128i bottom) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(PairSums(top), PairSums(bottom)), _mm_set1_epi16(2)),
                          2);
}

// The forward transform of 4 pixels held as B, G, R, 1 in each 32-bit lane: the even bytes are the
// 16-bit pairs (B, R) and the odd ones (G, 1), so that two pmaddwd form each weighted sum with its
// rounding term, the 1 carrying it. Chroma's 128 is added after the shift, as the bytes' top bit.
struct Weights {
    int16_t b, r, g, one;
};
constexpr Weights kLumaWeights{3736, 9798, 19235, 16384};
constexpr Weights kCbWeights{16384, -5529, -10855, 16383};
constexpr Weights kCrWeights{-2664, 16384, -13720, 16383};

inline __m128i Pair(int16_t low, int16_t high) {
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16) |
                                               static_cast<uint16_t>(low)));
}

inline __m128i Transform4(__m128i even, __m128i odd, const Weights& w) {
    const __m128i sum =
        _mm_add_epi32(_mm_madd_epi16(even, Pair(w.b, w.r)), _mm_madd_epi16(odd, Pair(w.g, w.one)));
    return _mm_srai_epi32(sum, 15);
}

// Y, Cb and Cr of 16 pixels from their 48 bytes at p, read as for ExpandBgrToBgrx.
inline void Transform16(const uint8_t* p, __m128i out[3]) {
    const __m128i pixels[4] = {Expand4(Load16(p), 0, 1), Expand4(Load16(p + 12), 0, 1),
                               Expand4(Load16(p + 24), 0, 1), Expand4(Load16(p + 32), 4, 1)};
    __m128i even[4], odd[4];
    for (int k = 0; k < 4; ++k) {
        even[k] = _mm_and_si128(pixels[k], _mm_set1_epi16(0x00FF));
        odd[k] = _mm_srli_epi16(pixels[k], 8);
    }
    const auto words = [&](const Weights& w, int k) {
        return _mm_packs_epi32(Transform4(even[k], odd[k], w), Transform4(even[k + 1], odd[k + 1], w));
    };
    out[0] = _mm_packus_epi16(words(kLumaWeights, 0), words(kLumaWeights, 2));
    // Chroma less 128 is -128..127: packed with signed saturation, which never bites, and moved
    // to 0..255 by flipping the top bit.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    out[1] = _mm_xor_si128(_mm_packs_epi16(words(kCbWeights, 0), words(kCbWeights, 2)), flip);
    out[2] = _mm_xor_si128(_mm_packs_epi16(words(kCrWeights, 0), words(kCrWeights, 2)), flip);
}

} // namespace

int32_t MapLumaToVideoRange(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                            PlaneSize size) {
    if (!src || !dst) return StatusNullPointer;
    if (BadSize(size)) return StatusBadSize;
    if (srcStride < size.width || dstStride < size.width) return StatusBadStep;
    for (int32_t y = 0; y < size.height; ++y) {
        const uint8_t* in = src + static_cast<int64_t>(y) * srcStride;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
        if (size.width < 16) {
            for (int32_t x = 0; x < size.width; ++x) out[x] = Luma(in[x]);
            continue;
        }
        StepRow<1>(size.width, out, [&](int64_t x, __m128i* v) {
            const __m128i s = Load16(in + x);
            v[0] = Plus16(_mm_packus_epi16(LumaWords(s, false), LumaWords(s, true)));
        });
    }
    return StatusOk;
}

#if MJPGDEC_VIDEO_EVERY_PRIMITIVE

int32_t InterleaveChromaToVideoRange(const uint8_t* const* chroma, int32_t srcStride, uint8_t* dst,
                                     int32_t dstStride, PlaneSize size) {
    if (!chroma || !chroma[0] || !chroma[1] || !dst) return StatusNullPointer;
    if (BadSize(size)) return StatusBadSize;
    if (srcStride < size.width || dstStride < 2 * static_cast<int64_t>(size.width)) return StatusBadStep;
    for (int32_t y = 0; y < size.height; ++y) {
        const uint8_t* cb = chroma[0] + static_cast<int64_t>(y) * srcStride;
        const uint8_t* cr = chroma[1] + static_cast<int64_t>(y) * srcStride;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
        if (size.width < 16) {
            for (int32_t x = 0; x < size.width; ++x) {
                out[2 * x] = Chroma(cb[x]);
                out[2 * x + 1] = Chroma(cr[x]);
            }
            continue;
        }
        // Cb in the low byte of each 16-bit lane, Cr in the high one: the pairs in order.
        StepRow<2>(size.width, out, [&](int64_t x, __m128i* v) {
            const __m128i b = Load16(cb + x), r = Load16(cr + x);
            v[0] = Plus16(_mm_or_si128(ChromaLow(b, false), ChromaHigh(r, false)));
            v[1] = Plus16(_mm_or_si128(ChromaLow(b, true), ChromaHigh(r, true)));
        });
    }
    return StatusOk;
}

#endif

int32_t ConvertYCbCrToYuy2(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma,
                           int32_t chromaStride, uint8_t* dst, int32_t dstStride, PlaneSize size) {
    if (!luma || !chroma || !chroma[0] || !chroma[1] || !dst) return StatusNullPointer;
    if (BadSize(size)) return StatusBadSize;
    const int32_t pairs = (size.width + 1) / 2;
    if (lumaStride < size.width || chromaStride < pairs || dstStride < 4 * static_cast<int64_t>(pairs))
        return StatusBadStep;
    // Whole pairs go by steps where there are 8 of them; an odd width's last pixel, and the pairs
    // of a shorter row, one by one.
    const int32_t stepped = size.width >= 16 ? size.width & ~1 : 0;
    for (int32_t y = 0; y < size.height; ++y) {
        const uint8_t* l = luma + static_cast<int64_t>(y) * lumaStride;
        const uint8_t* cb = chroma[0] + static_cast<int64_t>(y) * chromaStride;
        const uint8_t* cr = chroma[1] + static_cast<int64_t>(y) * chromaStride;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
        if (stepped) {
            // Luma in the low byte of each 16-bit lane, Cb and Cr alternating in the high one.
            StepRow<2>(stepped, out, [&](int64_t x, __m128i* v) {
                const __m128i s = Load16(l + x);
                const __m128i c = _mm_unpacklo_epi8(Load8(cb + x / 2), Load8(cr + x / 2));
                v[0] = Plus16(_mm_or_si128(LumaWords(s, false), ChromaHigh(c, false)));
                v[1] = Plus16(_mm_or_si128(LumaWords(s, true), ChromaHigh(c, true)));
            });
        }
        for (int32_t k = stepped / 2; k < pairs; ++k) {
            const int32_t second = 2 * k + 1 < size.width ? 2 * k + 1 : 2 * k;
            out[4 * k] = Luma(l[2 * k]);
            out[4 * k + 1] = Chroma(cb[k]);
            out[4 * k + 2] = Luma(l[second]);
            out[4 * k + 3] = Chroma(cr[k]);
        }
    }
    return StatusOk;
}

int32_t Downsample2x1(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                      PlaneSize dstSize) {
    if (!src || !dst) return StatusNullPointer;
    if (BadSize(dstSize)) return StatusBadSize;
    if (srcStride < 2 * static_cast<int64_t>(dstSize.width) || dstStride < dstSize.width)
        return StatusBadStep;
    for (int32_t y = 0; y < dstSize.height; ++y) {
        const uint8_t* in = src + static_cast<int64_t>(y) * srcStride;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
        if (dstSize.width < 16) {
            for (int32_t x = 0; x < dstSize.width; ++x)
                out[x] = static_cast<uint8_t>((in[2 * x] + in[2 * x + 1] + 1) >> 1);
            continue;
        }
        StepRow<1>(dstSize.width, out, [&](int64_t x, __m128i* v) {
            v[0] = PairAverages(Load16(in + 2 * x), Load16(in + 2 * x + 16));
        });
    }
    return StatusOk;
}

#if MJPGDEC_VIDEO_EVERY_PRIMITIVE

int32_t Downsample1x2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                      PlaneSize dstSize) {
    if (!src || !dst) return StatusNullPointer;
    if (BadSize(dstSize)) return StatusBadSize;
    if (srcStride < dstSize.width || dstStride < dstSize.width) return StatusBadStep;
    for (int32_t y = 0; y < dstSize.height; ++y) {
        const uint8_t* top = src + static_cast<int64_t>(2 * y) * srcStride;
        const uint8_t* bottom = top + srcStride;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
        if (dstSize.width < 16) {
            for (int32_t x = 0; x < dstSize.width; ++x)
                out[x] = static_cast<uint8_t>((top[x] + bottom[x] + 1) >> 1);
            continue;
        }
        StepRow<1>(dstSize.width, out,
                   [&](int64_t x, __m128i* v) { v[0] = _mm_avg_epu8(Load16(top + x), Load16(bottom + x)); });
    }
    return StatusOk;
}

#endif

int32_t Downsample2x2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                      PlaneSize dstSize) {
    if (!src || !dst) return StatusNullPointer;
    if (BadSize(dstSize)) return StatusBadSize;
    if (srcStride < 2 * static_cast<int64_t>(dstSize.width) || dstStride < dstSize.width)
        return StatusBadStep;
    for (int32_t y = 0; y < dstSize.height; ++y) {
        const uint8_t* top = src + static_cast<int64_t>(2 * y) * srcStride;
        const uint8_t* bottom = top + srcStride;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
        if (dstSize.width < 16) {
            for (int32_t x = 0; x < dstSize.width; ++x)
                out[x] = static_cast<uint8_t>(
                    (top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) >> 2);
            continue;
        }
        StepRow<1>(dstSize.width, out, [&](int64_t x, __m128i* v) {
            const __m128i low = SquareAverages(Load16(top + 2 * x), Load16(bottom + 2 * x));
            const __m128i high = SquareAverages(Load16(top + 2 * x + 16), Load16(bottom + 2 * x + 16));
            v[0] = _mm_packus_epi16(low, high);
        });
    }
    return StatusOk;
}

int32_t ExpandBgrToBgrx(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                        PlaneSize size) {
    if (!src || !dst) return StatusNullPointer;
    if (BadSize(size)) return StatusBadSize;
    if (srcStride < 3 * static_cast<int64_t>(size.width) ||
        (dstStride < 0 ? -static_cast<int64_t>(dstStride) : dstStride) < 4 * static_cast<int64_t>(size.width))
        return StatusBadStep;
    for (int32_t y = 0; y < size.height; ++y) {
        const uint8_t* in = src + static_cast<int64_t>(y) * srcStride;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
        if (size.width < 16) {
            for (int32_t x = 0; x < size.width; ++x) {
                out[4 * x] = in[3 * x];
                out[4 * x + 1] = in[3 * x + 1];
                out[4 * x + 2] = in[3 * x + 2];
                out[4 * x + 3] = 255;
            }
            continue;
        }
        // 16 pixels are 48 bytes, read as four loads of which the last starts 4 bytes early, so
        // that none passes the step's end.
        StepRow<4>(size.width, out, [&](int64_t x, __m128i* v) {
            const uint8_t* p = in + 3 * x;
            v[0] = Expand4(Load16(p), 0, 255);
            v[1] = Expand4(Load16(p + 12), 0, 255);
            v[2] = Expand4(Load16(p + 24), 0, 255);
            v[3] = Expand4(Load16(p + 32), 4, 255);
        });
    }
    return StatusOk;
}

int32_t ConvertBgrToYCbCr(const uint8_t* src, int32_t srcStride, uint8_t* const* planes, int32_t dstStride,
                          PlaneSize size) {
    if (!src || !planes || !planes[0] || !planes[1] || !planes[2]) return StatusNullPointer;
    if (BadSize(size)) return StatusBadSize;
    if (srcStride < 3 * static_cast<int64_t>(size.width) || dstStride < size.width) return StatusBadStep;
    for (int32_t y = 0; y < size.height; ++y) {
        const uint8_t* in = src + static_cast<int64_t>(y) * srcStride;
        const int64_t o = static_cast<int64_t>(y) * dstStride;
        uint8_t* out[3] = {planes[0] + o, planes[1] + o, planes[2] + o};
        if (size.width < 16) {
            for (int32_t x = 0; x < size.width; ++x) {
                const int32_t b = in[3 * x], g = in[3 * x + 1], r = in[3 * x + 2];
                out[0][x] = static_cast<uint8_t>((9798 * r + 19235 * g + 3736 * b + 16384) >> 15);
                out[1][x] =
                    static_cast<uint8_t>((-5529 * r - 10855 * g + 16384 * b + (128 << 15) + 16383) >> 15);
                out[2][x] =
                    static_cast<uint8_t>((16384 * r - 13720 * g - 2664 * b + (128 << 15) + 16383) >> 15);
            }
            continue;
        }
        // The planes are not the source, so the last step may simply overlap the one before.
        const auto step = [&](int64_t x) {
            __m128i v[3];
            Transform16(in + 3 * x, v);
            for (int k = 0; k < 3; ++k) Store16(out[k] + x, v[k]);
        };
        for (int64_t x = 0; x + 16 < size.width; x += 16) step(x);
        step(size.width - 16);
    }
    return StatusOk;
}

// Another range or matrix (VideoColour flags). BT.709's weighted sums are pmaddwd of (Cb, Cr)
// word pairs, zero-extended, with the pair of weights; the 128s the weights apply to are folded
// into the rounding term, so each 32-bit sum is the reference's exactly before its shift. Luma's
// sum is added to the luma words and packed with unsigned saturation (the clamp to 0..255);
// chroma's is packed with signed saturation and moved up by 128 by flipping the top bit. The
// range mapping then runs on the bytes as above.

namespace {

inline uint8_t ClampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

template <bool k709, bool kFull> inline uint8_t ColourLuma(int32_t y, int32_t cb, int32_t cr) {
    using namespace videocolour;
    if constexpr (k709) y = ClampByte(y + ((kLumaCb * (cb - 128) + kLumaCr * (cr - 128) + kRound) >> kShift));
    return kFull ? static_cast<uint8_t>(y) : Luma(y);
}

template <bool k709, bool kFull>
inline void ColourChroma(int32_t cb, int32_t cr, uint8_t* outCb, uint8_t* outCr) {
    using namespace videocolour;
    if constexpr (k709) {
        const int32_t b = cb - 128, r = cr - 128;
        cb = ClampByte(128 + ((kCbCb * b + kCbCr * r + kRound) >> kShift));
        cr = ClampByte(128 + ((kCrCb * b + kCrCr * r + kRound) >> kShift));
    }
    *outCb = kFull ? static_cast<uint8_t>(cb) : Chroma(cb);
    *outCr = kFull ? static_cast<uint8_t>(cr) : Chroma(cr);
}

// (wb (Cb - 128) + wr (Cr - 128) + 2^13) >> 14 of the 8 pixels whose Cb, Cr words are cb, cr.
inline __m128i Weighted8(__m128i cb, __m128i cr, int16_t wb, int16_t wr) {
    using namespace videocolour;
    const __m128i w = Pair(wb, wr);
    const __m128i k = _mm_set1_epi32(kRound - 128 * (wb + wr));
    const __m128i low = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cb, cr), w), k);
    const __m128i high = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cb, cr), w), k);
    return _mm_packs_epi32(_mm_srai_epi32(low, kShift), _mm_srai_epi32(high, kShift));
}

// BT.709 luma of 16 pixels.
inline __m128i Luma709(__m128i y, __m128i cb, __m128i cr) {
    using namespace videocolour;
    const __m128i z = _mm_setzero_si128();
    const __m128i low =
        _mm_add_epi16(_mm_unpacklo_epi8(y, z),
                      Weighted8(_mm_unpacklo_epi8(cb, z), _mm_unpacklo_epi8(cr, z), kLumaCb, kLumaCr));
    const __m128i high =
        _mm_add_epi16(_mm_unpackhi_epi8(y, z),
                      Weighted8(_mm_unpackhi_epi8(cb, z), _mm_unpackhi_epi8(cr, z), kLumaCb, kLumaCr));
    return _mm_packus_epi16(low, high);
}

// BT.709 Cb (weights kCbCb, kCbCr) or Cr of 16 pixels; with kHalf only the low 8 are wanted.
template <bool kHalf> inline __m128i Chroma709(__m128i cb, __m128i cr, int16_t wb, int16_t wr) {
    const __m128i z = _mm_setzero_si128();
    const __m128i low = Weighted8(_mm_unpacklo_epi8(cb, z), _mm_unpacklo_epi8(cr, z), wb, wr);
    const __m128i high = kHalf ? z : Weighted8(_mm_unpackhi_epi8(cb, z), _mm_unpackhi_epi8(cr, z), wb, wr);
    return _mm_xor_si128(_mm_packs_epi16(low, high), _mm_set1_epi8(static_cast<char>(0x80)));
}

inline __m128i MapLuma16(__m128i v) {
    return Plus16(_mm_packus_epi16(LumaWords(v, false), LumaWords(v, true)));
}
inline __m128i MapChroma16(__m128i v) {
    return Plus16(_mm_packus_epi16(ChromaLow(v, false), ChromaLow(v, true)));
}

// Cb and Cr of 16 (or, kHalf, the low 8) pixel pairs under the colour.
template <bool k709, bool kFull, bool kHalf> inline void ColourChroma16(__m128i* cb, __m128i* cr) {
    using namespace videocolour;
    if constexpr (k709) {
        const __m128i b = Chroma709<kHalf>(*cb, *cr, kCbCb, kCbCr);
        *cr = Chroma709<kHalf>(*cb, *cr, kCrCb, kCrCr);
        *cb = b;
    }
    if constexpr (!kFull) {
        *cb = MapChroma16(*cb);
        *cr = MapChroma16(*cr);
    }
}

template <bool k709, bool kFull>
inline __m128i ColourLuma16(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
    __m128i v = Load16(y);
    if constexpr (k709) v = Luma709(v, Load16(cb), Load16(cr));
    if constexpr (!kFull) v = MapLuma16(v);
    return v;
}

template <bool k709, bool kFull> void MapLumaRows(const uint8_t* const* planes, int32_t srcStride,
                                                  uint8_t* dst, int32_t dstStride, PlaneSize size) {
    for (int32_t y = 0; y < size.height; ++y) {
        const int64_t o = static_cast<int64_t>(y) * srcStride;
        const uint8_t* l = planes[0] + o;
        // Only BT.709 reads the chroma planes; otherwise the luma stands in for them, unread.
        const uint8_t* cb = k709 ? planes[1] + o : l;
        const uint8_t* cr = k709 ? planes[2] + o : l;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
        if (size.width < 16) {
            for (int32_t x = 0; x < size.width; ++x) out[x] = ColourLuma<k709, kFull>(l[x], cb[x], cr[x]);
            continue;
        }
        StepRow<1>(size.width, out,
                   [&](int64_t x, __m128i* v) { v[0] = ColourLuma16<k709, kFull>(l + x, cb + x, cr + x); });
    }
}

template <bool k709, bool kFull> void InterleaveChromaRows(const uint8_t* const* chroma, int32_t srcStride,
                                                           uint8_t* dst, int32_t dstStride, PlaneSize size) {
    for (int32_t y = 0; y < size.height; ++y) {
        const uint8_t* cb = chroma[0] + static_cast<int64_t>(y) * srcStride;
        const uint8_t* cr = chroma[1] + static_cast<int64_t>(y) * srcStride;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
        if (size.width < 16) {
            for (int32_t x = 0; x < size.width; ++x)
                ColourChroma<k709, kFull>(cb[x], cr[x], &out[2 * x], &out[2 * x + 1]);
            continue;
        }
        StepRow<2>(size.width, out, [&](int64_t x, __m128i* v) {
            __m128i b = Load16(cb + x), r = Load16(cr + x);
            ColourChroma16<k709, kFull, false>(&b, &r);
            v[0] = _mm_unpacklo_epi8(b, r);
            v[1] = _mm_unpackhi_epi8(b, r);
        });
    }
}

template <bool k709, bool kFull> void Yuy2Rows(const uint8_t* const* planes, int32_t planeStride,
                                               const uint8_t* const* chroma, int32_t chromaStride,
                                               uint8_t* dst, int32_t dstStride, PlaneSize size) {
    const int32_t pairs = (size.width + 1) / 2;
    const int32_t stepped = size.width >= 16 ? size.width & ~1 : 0;
    for (int32_t y = 0; y < size.height; ++y) {
        const int64_t o = static_cast<int64_t>(y) * planeStride;
        const uint8_t* l = planes[0] + o;
        const uint8_t* lcb = k709 ? planes[1] + o : l;
        const uint8_t* lcr = k709 ? planes[2] + o : l;
        const uint8_t* cb = chroma[0] + static_cast<int64_t>(y) * chromaStride;
        const uint8_t* cr = chroma[1] + static_cast<int64_t>(y) * chromaStride;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
        if (stepped) {
            // 16 luma samples and 8 Cb, Cr pairs: the pairs interleaved, then the luma between them.
            StepRow<2>(stepped, out, [&](int64_t x, __m128i* v) {
                const __m128i s = ColourLuma16<k709, kFull>(l + x, lcb + x, lcr + x);
                __m128i b = Load8(cb + x / 2), r = Load8(cr + x / 2);
                ColourChroma16<k709, kFull, true>(&b, &r);
                const __m128i c = _mm_unpacklo_epi8(b, r);
                v[0] = _mm_unpacklo_epi8(s, c);
                v[1] = _mm_unpackhi_epi8(s, c);
            });
        }
        for (int32_t k = stepped / 2; k < pairs; ++k) {
            const int32_t first = 2 * k, second = 2 * k + 1 < size.width ? 2 * k + 1 : 2 * k;
            out[4 * k] = ColourLuma<k709, kFull>(l[first], lcb[first], lcr[first]);
            out[4 * k + 2] = ColourLuma<k709, kFull>(l[second], lcb[second], lcr[second]);
            ColourChroma<k709, kFull>(cb[k], cr[k], &out[4 * k + 1], &out[4 * k + 3]);
        }
    }
}

inline bool BadColour(int32_t colour) { return (colour & ~(VideoColourFull | VideoColourBt709)) != 0; }

inline bool MissingPlanes(const uint8_t* const* planes, int32_t colour) {
    return !planes || !planes[0] || ((colour & VideoColourBt709) && (!planes[1] || !planes[2]));
}

} // namespace

int32_t MapLumaToVideo(const uint8_t* const* planes, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                       PlaneSize size, int32_t colour) {
    if (MissingPlanes(planes, colour) || !dst) return StatusNullPointer;
    if (BadColour(colour)) return StatusBadRange;
    if (BadSize(size)) return StatusBadSize;
    if (srcStride < size.width || dstStride < size.width) return StatusBadStep;
    switch (colour) {
    case 0: MapLumaRows<false, false>(planes, srcStride, dst, dstStride, size); break;
    case VideoColourFull: MapLumaRows<false, true>(planes, srcStride, dst, dstStride, size); break;
    case VideoColourBt709: MapLumaRows<true, false>(planes, srcStride, dst, dstStride, size); break;
    default: MapLumaRows<true, true>(planes, srcStride, dst, dstStride, size); break;
    }
    return StatusOk;
}

int32_t InterleaveChromaToVideo(const uint8_t* const* chroma, int32_t srcStride, uint8_t* dst,
                                int32_t dstStride, PlaneSize size, int32_t colour) {
    if (!chroma || !chroma[0] || !chroma[1] || !dst) return StatusNullPointer;
    if (BadColour(colour)) return StatusBadRange;
    if (BadSize(size)) return StatusBadSize;
    if (srcStride < size.width || dstStride < 2 * static_cast<int64_t>(size.width)) return StatusBadStep;
    switch (colour) {
    case 0: InterleaveChromaRows<false, false>(chroma, srcStride, dst, dstStride, size); break;
    case VideoColourFull: InterleaveChromaRows<false, true>(chroma, srcStride, dst, dstStride, size); break;
    case VideoColourBt709: InterleaveChromaRows<true, false>(chroma, srcStride, dst, dstStride, size); break;
    default: InterleaveChromaRows<true, true>(chroma, srcStride, dst, dstStride, size); break;
    }
    return StatusOk;
}

int32_t ConvertYCbCrToYuy2Video(const uint8_t* const* planes, int32_t planeStride,
                                const uint8_t* const* chroma, int32_t chromaStride, uint8_t* dst,
                                int32_t dstStride, PlaneSize size, int32_t colour) {
    if (MissingPlanes(planes, colour) || !chroma || !chroma[0] || !chroma[1] || !dst)
        return StatusNullPointer;
    if (BadColour(colour)) return StatusBadRange;
    if (BadSize(size)) return StatusBadSize;
    const int32_t pairs = (size.width + 1) / 2;
    if (planeStride < size.width || chromaStride < pairs || dstStride < 4 * static_cast<int64_t>(pairs))
        return StatusBadStep;
    switch (colour) {
    case 0: Yuy2Rows<false, false>(planes, planeStride, chroma, chromaStride, dst, dstStride, size); break;
    case VideoColourFull:
        Yuy2Rows<false, true>(planes, planeStride, chroma, chromaStride, dst, dstStride, size);
        break;
    case VideoColourBt709:
        Yuy2Rows<true, false>(planes, planeStride, chroma, chromaStride, dst, dstStride, size);
        break;
    default: Yuy2Rows<true, true>(planes, planeStride, chroma, chromaStride, dst, dstStride, size); break;
    }
    return StatusOk;
}
