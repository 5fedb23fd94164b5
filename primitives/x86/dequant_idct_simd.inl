// DequantIdct8x8 in 128-bit integer SIMD, bit-identical to the reference (dequant_idct.cpp).
//
// Included by each dequant_idct_<isa>.cpp inside its own namespace, after <immintrin.h>, with
// MJPGDEC_IDCT_SSSE3 saying whether byte shuffles may be used. Everything here is compiled
// once per instruction set, so nothing is shared between the groups.
//
// The arithmetic maps one to one onto the instructions:
// - dequantisation keeps the low 16 bits of each product: pmullw;
// - the row pass forms its even and odd sums with pmaddwd on coefficient pairs (x0, x2),
//   (x4, x6), (x1, x3), (x5, x7), each broadcast to the four outputs it feeds; pmaddwd's pair sums
//   cannot overflow (no matrix entry is -32768) and paddd wraps as the reference's sums do;
//   psrad 11 and packssdw give the saturated row outputs 0..3 and, from the difference of the
//   sums, 7..4 in reversed lanes;
// - the column pass runs on all eight columns at once: pmulhw is the high half of the signed
//   product, paddsw / psubsw the saturated sums, psraw 6 the final shift;
// - the level shift and the clamp to 0..255 are one step: packsswb clamps the shifted value to
//   -128..127, and flipping the top bit adds 128.
// The reversed lanes 4..7 pass through the column pass unchanged (it works lane by lane) and
// are put back in order before the stores.

namespace {

// The row matrices in the lane order of the multiply-adds: for row group g and coefficient pair
// p, lanes 2k and 2k + 1 hold the two matrix entries that output k takes from that pair.
constexpr int kPairFrequencies[4][2] = {{0, 2}, {4, 6}, {1, 3}, {5, 7}};

struct PairTables {
    alignas(16) int16_t v[4][4][8]; // [group][pair][lane]
};

constexpr PairTables MakePairTables() {
    PairTables t{};
    for (int g = 0; g < 4; ++g)
        for (int p = 0; p < 4; ++p)
            for (int k = 0; k < 4; ++k) {
                t.v[g][p][2 * k] = static_cast<int16_t>(idct::kRowMatrix[g][k][kPairFrequencies[p][0]]);
                t.v[g][p][2 * k + 1] = static_cast<int16_t>(idct::kRowMatrix[g][k][kPairFrequencies[p][1]]);
            }
    return t;
}

constexpr PairTables kPairTables = MakePairTables();

// One row: eight dequantised coefficients in, the eight saturated outputs out (lanes 4..7
// reversed).
inline __m128i RowPass(__m128i x, int row) {
    const __m128i* w = reinterpret_cast<const __m128i*>(kPairTables.v[idct::kRowGroup[row]]);
#if MJPGDEC_IDCT_SSSE3
    const __m128i p02 = _mm_shuffle_epi8(x, _mm_setr_epi8(0, 1, 4, 5, 0, 1, 4, 5, 0, 1, 4, 5, 0, 1, 4, 5));
    const __m128i p46 =
        _mm_shuffle_epi8(x, _mm_setr_epi8(8, 9, 12, 13, 8, 9, 12, 13, 8, 9, 12, 13, 8, 9, 12, 13));
    const __m128i p13 = _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 6, 7, 2, 3, 6, 7, 2, 3, 6, 7, 2, 3, 6, 7));
    const __m128i p57 =
        _mm_shuffle_epi8(x, _mm_setr_epi8(10, 11, 14, 15, 10, 11, 14, 15, 10, 11, 14, 15, 10, 11, 14, 15));
#else
    // Words x0 x2 x1 x3 x4 x6 x5 x7: each pair is one doubleword, broadcast by pshufd.
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i p02 = _mm_shuffle_epi32(x, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128i p13 = _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128i p46 = _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128i p57 = _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 3, 3));
#endif
    const __m128i rounding = _mm_set1_epi32(idct::kRowRounding[row]);
    const __m128i even =
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p02, w[0]), _mm_madd_epi16(p46, w[1])), rounding);
    const __m128i odd = _mm_add_epi32(_mm_madd_epi16(p13, w[2]), _mm_madd_epi16(p57, w[3]));
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(even, odd), 11),
                           _mm_srai_epi32(_mm_sub_epi32(even, odd), 11));
}

// Two rows of column outputs to 16 samples, in natural lane order.
inline __m128i ToSamples(__m128i upper, __m128i lower) {
#if MJPGDEC_IDCT_SSSE3
    const __m128i bytes = _mm_xor_si128(_mm_packs_epi16(upper, lower), _mm_set1_epi8(-128));
    return _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 1, 2, 3, 7, 6, 5, 4, 8, 9, 10, 11, 15, 14, 13, 12));
#else
    upper = _mm_shufflehi_epi16(upper, _MM_SHUFFLE(0, 1, 2, 3));
    lower = _mm_shufflehi_epi16(lower, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm_xor_si128(_mm_packs_epi16(upper, lower), _mm_set1_epi8(-128));
#endif
}

inline void StoreTwoRows(uint8_t* dst, int64_t stride, __m128i samples) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), samples);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + stride), _mm_unpackhi_epi64(samples, samples));
}

} // namespace

int32_t DequantIdct8x8(const int16_t* coefs, uint8_t* dst, int32_t dstStride, const DequantTable* table) {
    if (!coefs || !dst) return StatusNullPointer;
    if (dstStride <= 0) return StatusBadStep;
    if (!table) return StatusNullPointer;

    const __m128i* c = reinterpret_cast<const __m128i*>(coefs);
    const __m128i* q = reinterpret_cast<const __m128i*>(table->values);
#define MJPGDEC_IDCT_ROW(r) RowPass(_mm_mullo_epi16(_mm_loadu_si128(c + r), _mm_loadu_si128(q + r)), r)
    const __m128i r0 = MJPGDEC_IDCT_ROW(0);
    const __m128i r1 = MJPGDEC_IDCT_ROW(1);
    const __m128i r2 = MJPGDEC_IDCT_ROW(2);
    const __m128i r3 = MJPGDEC_IDCT_ROW(3);
    const __m128i r4 = MJPGDEC_IDCT_ROW(4);
    const __m128i r5 = MJPGDEC_IDCT_ROW(5);
    const __m128i r6 = MJPGDEC_IDCT_ROW(6);
    const __m128i r7 = MJPGDEC_IDCT_ROW(7);
#undef MJPGDEC_IDCT_ROW

    const __m128i t1 = _mm_set1_epi16(static_cast<int16_t>(idct::kT1));
    const __m128i t2 = _mm_set1_epi16(static_cast<int16_t>(idct::kT2));
    const __m128i t3 = _mm_set1_epi16(static_cast<int16_t>(idct::kT3));
    const __m128i c4 = _mm_set1_epi16(static_cast<int16_t>(idct::kC4));

    const __m128i tp17 = _mm_adds_epi16(r1, _mm_mulhi_epi16(r7, t1));
    const __m128i tm17 = _mm_subs_epi16(_mm_mulhi_epi16(r1, t1), r7);
    const __m128i tp35 = _mm_adds_epi16(_mm_adds_epi16(r5, _mm_mulhi_epi16(r5, t3)), r3);
    const __m128i tm35 = _mm_subs_epi16(r5, _mm_adds_epi16(r3, _mm_mulhi_epi16(r3, t3)));

    const __m128i b0 = _mm_adds_epi16(tp17, tp35);
    const __m128i s1 = _mm_subs_epi16(tp17, tp35);
    const __m128i b3 = _mm_adds_epi16(tm17, tm35);
    const __m128i s2 = _mm_subs_epi16(tm17, tm35);

    const __m128i u = _mm_adds_epi16(s1, s2);
    const __m128i b1 = _mm_adds_epi16(u, _mm_mulhi_epi16(u, c4));
    const __m128i v = _mm_subs_epi16(s1, s2);
    const __m128i b2 = _mm_adds_epi16(v, _mm_mulhi_epi16(v, c4));

    const __m128i tp04 = _mm_adds_epi16(r0, r4);
    const __m128i tm04 = _mm_subs_epi16(r0, r4);
    const __m128i tp26 = _mm_adds_epi16(r2, _mm_mulhi_epi16(r6, t2));
    const __m128i tm26 = _mm_subs_epi16(_mm_mulhi_epi16(r2, t2), r6);

    const __m128i a0 = _mm_adds_epi16(tp04, tp26);
    const __m128i a3 = _mm_subs_epi16(tp04, tp26);
    const __m128i a1 = _mm_adds_epi16(tm04, tm26);
    const __m128i a2 = _mm_subs_epi16(tm04, tm26);

    // Rows in order, so that with a stride below 8 later rows overwrite earlier ones as the
    // reference's do.
    const int64_t stride = dstStride;
    StoreTwoRows(dst, stride,
                 ToSamples(_mm_srai_epi16(_mm_adds_epi16(a0, b0), 6), _mm_srai_epi16(_mm_adds_epi16(a1, b1), 6)));
    StoreTwoRows(dst + 2 * stride, stride,
                 ToSamples(_mm_srai_epi16(_mm_adds_epi16(a2, b2), 6), _mm_srai_epi16(_mm_adds_epi16(a3, b3), 6)));
    StoreTwoRows(dst + 4 * stride, stride,
                 ToSamples(_mm_srai_epi16(_mm_subs_epi16(a3, b3), 6), _mm_srai_epi16(_mm_subs_epi16(a2, b2), 6)));
    StoreTwoRows(dst + 6 * stride, stride,
                 ToSamples(_mm_srai_epi16(_mm_subs_epi16(a1, b1), 6), _mm_srai_epi16(_mm_subs_epi16(a0, b0), 6)));
    return StatusOk;
}
