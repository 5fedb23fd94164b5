// DequantIdct8x8 in 128-bit integer SIMD, bit-identical to the reference (dequant_idct.cpp).
//
// Included by each dequant_idct_<isa>.cpp inside its own namespace, after <immintrin.h>, with
// MJPGDEC_IDCT_SSSE3 (pshufb for the pair broadcasts and the lane order of the stores) and
// MJPGDEC_IDCT_SSE41 (ptest for the zero tests of the shortcuts) set to 0 or 1. Everything here
// is compiled once per instruction set, so nothing is shared between the groups.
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
//
// Two exact shortcuts skip work that cannot change the result. A row whose dequantised
// coefficients are all zero still yields its rounding term >> 11 in every lane (1 for rows 1 and
// 2, 0 for rows 4 to 7): when rows 4 to 7 are zero the column pass takes those zeros as
// constants. A block with only a DC value has eight identical columns, so the column pass
// reduces to a few saturated adds on one vector that holds the eight rows.

// The row matrices in the lane order of the multiply-adds: for row group g and coefficient pair
// p, lanes 2k and 2k + 1 hold the two matrix entries that output k takes from that pair.
inline constexpr int kPairFrequencies[4][2] = {{0, 2}, {4, 6}, {1, 3}, {5, 7}};

// The uniform constant vectors, loaded from memory: seeing their values, GCC builds each from a
// general register (a move and a shuffle per use) where a memory operand costs nothing. So the
// one object that holds them is writable and visible to other files, which keeps the compiler
// from assuming its contents; nothing writes it.
struct IdctTables {
    alignas(16) int16_t pairs[4][4][8]; // [group][pair][lane]
    alignas(16) int32_t rounding[8][4]; // each row's rounding term, in every lane
    alignas(16) int16_t t1[8], t2[8], t3[8], c4[8];
};

constexpr IdctTables MakeIdctTables() {
    IdctTables t{};
    for (int g = 0; g < 4; ++g)
        for (int p = 0; p < 4; ++p)
            for (int k = 0; k < 4; ++k) {
                t.pairs[g][p][2 * k] = static_cast<int16_t>(idct::kRowMatrix[g][k][kPairFrequencies[p][0]]);
                t.pairs[g][p][2 * k + 1] =
                    static_cast<int16_t>(idct::kRowMatrix[g][k][kPairFrequencies[p][1]]);
            }
    for (int r = 0; r < 8; ++r)
        for (int lane = 0; lane < 4; ++lane) t.rounding[r][lane] = idct::kRowRounding[r];
    for (int lane = 0; lane < 8; ++lane) {
        t.t1[lane] = static_cast<int16_t>(idct::kT1);
        t.t2[lane] = static_cast<int16_t>(idct::kT2);
        t.t3[lane] = static_cast<int16_t>(idct::kT3);
        t.c4[lane] = static_cast<int16_t>(idct::kC4);
    }
    return t;
}

IdctTables g_idctTables = MakeIdctTables();

namespace {

const IdctTables& kTables = g_idctTables;

inline __m128i Constant(const int16_t (&v)[8]) { return _mm_load_si128(reinterpret_cast<const __m128i*>(v)); }

// What the shortcuts take for granted about the constants: the outputs of all-zero rows, and
// the high halves of the products of 1 that the DC-only column pass folds in.
static_assert(idct::kRowRounding[1] >> 11 == 1 && idct::kRowRounding[2] >> 11 == 1 &&
                  idct::kRowRounding[3] >> 11 == 0,
              "all-zero rows 1 to 3 yield 1, 1, 0");
static_assert(idct::kRowRounding[4] >> 11 == 0 && idct::kRowRounding[5] >> 11 == 0 &&
                  idct::kRowRounding[6] >> 11 == 0 && idct::kRowRounding[7] >> 11 == 0,
              "all-zero rows 4 to 7 yield 0");
static_assert(idct::kT1 >> 16 == 0 && idct::kT2 >> 16 == 0 && idct::kC4 >> 16 == -1,
              "H(1, T1) = H(1, T2) = 0, H(1, C4) = -1");
static_assert(idct::kT2 >= 0 && idct::kT2 < 32768, "H(1, T2) = 0 for the folded row 2");
static_assert(
    [] {
        for (int32_t i = 0; i <= kLastInUpperRows; ++i)
            if (kNaturalOfZigzag[i] % 8 > 3) return false;
        return true;
    }(),
    "blocks that end by zig-zag index 9 have columns 4 to 7 zero");

inline bool AllZero(__m128i x) {
#if MJPGDEC_IDCT_SSE41
    return _mm_testz_si128(x, x) != 0;
#else
    return _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())) == 0xFFFF;
#endif
}

// Whether lanes 1..7 of a row (its AC coefficients) are zero.
inline bool AcZero(__m128i row) {
    const __m128i ac = _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1);
#if MJPGDEC_IDCT_SSE41
    return _mm_testz_si128(row, ac) != 0;
#else
    return AllZero(_mm_and_si128(row, ac));
#endif
}

// One row: eight dequantised coefficients in, the eight saturated outputs out (lanes 4..7
// reversed). With kRightZero, coefficients 4 to 7 are zero and the pairs they form are left out.
template <bool kRightZero = false> inline __m128i RowPass(__m128i x, int row) {
    const __m128i* w = reinterpret_cast<const __m128i*>(kTables.pairs[idct::kRowGroup[row]]);
#if MJPGDEC_IDCT_SSSE3
    const __m128i p02 = _mm_shuffle_epi8(x, _mm_setr_epi8(0, 1, 4, 5, 0, 1, 4, 5, 0, 1, 4, 5, 0, 1, 4, 5));
    const __m128i p13 = _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 6, 7, 2, 3, 6, 7, 2, 3, 6, 7, 2, 3, 6, 7));
#else
    // Words x0 x2 x1 x3 x4 x6 x5 x7: each pair is one doubleword, broadcast by pshufd.
    x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));
    if constexpr (!kRightZero) x = _mm_shufflehi_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i p02 = _mm_shuffle_epi32(x, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128i p13 = _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 1, 1, 1));
#endif
    const __m128i rounding = _mm_load_si128(reinterpret_cast<const __m128i*>(kTables.rounding[row]));
    __m128i even = _mm_add_epi32(_mm_madd_epi16(p02, w[0]), rounding);
    __m128i odd = _mm_madd_epi16(p13, w[2]);
    if constexpr (!kRightZero) {
#if MJPGDEC_IDCT_SSSE3
        const __m128i p46 =
            _mm_shuffle_epi8(x, _mm_setr_epi8(8, 9, 12, 13, 8, 9, 12, 13, 8, 9, 12, 13, 8, 9, 12, 13));
        const __m128i p57 = _mm_shuffle_epi8(
            x, _mm_setr_epi8(10, 11, 14, 15, 10, 11, 14, 15, 10, 11, 14, 15, 10, 11, 14, 15));
#else
        const __m128i p46 = _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 2, 2, 2));
        const __m128i p57 = _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 3, 3));
#endif
        even = _mm_add_epi32(even, _mm_madd_epi16(p46, w[1]));
        odd = _mm_add_epi32(odd, _mm_madd_epi16(p57, w[3]));
    }
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(even, odd), 11),
                           _mm_srai_epi32(_mm_sub_epi32(even, odd), 11));
}

// Two rows of column outputs (before the shift by 6) to 16 samples, in natural lane order.
inline __m128i ToSamples(__m128i upper, __m128i lower) {
    upper = _mm_srai_epi16(upper, 6);
    lower = _mm_srai_epi16(lower, 6);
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
    // movhps: one store, where extracting the upper half first would take two instructions.
    // (The __m64 is only the pointer type of the intrinsic; no MMX instruction is involved.)
    _mm_storeh_pi(reinterpret_cast<__m64*>(dst + stride), _mm_castsi128_ps(samples));
}

// The column pass on the row outputs r0..r7 and the stores, rows in order (so that with a
// stride below 8 later rows overwrite earlier ones as the reference's do). Rows kRows and after
// (kRows 2, 3, 4 or 8) come from all-zero coefficient rows, and every term they feed is folded:
// their outputs are the rounding terms >> 11, 1 for row 2 and 0 for rows 3 to 7, and adding or
// subtracting zero and the high half of a product of zero or of 1 by T2 change nothing, except
// 0 - x, which stays a saturated subtraction.
template <int kRows> inline void ColumnPassAndStore(__m128i r0, __m128i r1, __m128i r2, __m128i r3,
                                                    __m128i r4, __m128i r5, __m128i r6, __m128i r7,
                                                    uint8_t* dst, int64_t stride) {
    static_assert(kRows == 2 || kRows == 3 || kRows == 4 || kRows == 8, "row counts with a folded pass");
    const __m128i t1 = Constant(kTables.t1);
    const __m128i t2 = Constant(kTables.t2);
    const __m128i t3 = Constant(kTables.t3);
    const __m128i c4 = Constant(kTables.c4);

    __m128i tp17, tm17, tp35, tm35, tp04, tm04, tp26, tm26;
    if constexpr (kRows < 8) {
        (void)r4, (void)r5, (void)r6, (void)r7;
        tp17 = r1;
        tm17 = _mm_mulhi_epi16(r1, t1);
        tp04 = r0;
        tm04 = r0;
        if constexpr (kRows == 4) {
            tp35 = r3;
            tm35 = _mm_subs_epi16(_mm_setzero_si128(), _mm_adds_epi16(r3, _mm_mulhi_epi16(r3, t3)));
        } else {
            (void)r3, (void)t3;
            tp35 = _mm_setzero_si128();
            tm35 = _mm_setzero_si128();
        }
        if constexpr (kRows >= 3) {
            tp26 = r2;
            tm26 = _mm_mulhi_epi16(r2, t2);
        } else {
            (void)r2, (void)t2;
            tp26 = _mm_set1_epi16(1);
            tm26 = _mm_setzero_si128();
        }
    } else {
        tp17 = _mm_adds_epi16(r1, _mm_mulhi_epi16(r7, t1));
        tm17 = _mm_subs_epi16(_mm_mulhi_epi16(r1, t1), r7);
        tp35 = _mm_adds_epi16(_mm_adds_epi16(r5, _mm_mulhi_epi16(r5, t3)), r3);
        tm35 = _mm_subs_epi16(r5, _mm_adds_epi16(r3, _mm_mulhi_epi16(r3, t3)));
        tp04 = _mm_adds_epi16(r0, r4);
        tm04 = _mm_subs_epi16(r0, r4);
        tp26 = _mm_adds_epi16(r2, _mm_mulhi_epi16(r6, t2));
        tm26 = _mm_subs_epi16(_mm_mulhi_epi16(r2, t2), r6);
    }

    const __m128i b0 = _mm_adds_epi16(tp17, tp35);
    const __m128i s1 = _mm_subs_epi16(tp17, tp35);
    const __m128i b3 = _mm_adds_epi16(tm17, tm35);
    const __m128i s2 = _mm_subs_epi16(tm17, tm35);

    const __m128i u = _mm_adds_epi16(s1, s2);
    const __m128i b1 = _mm_adds_epi16(u, _mm_mulhi_epi16(u, c4));
    const __m128i v = _mm_subs_epi16(s1, s2);
    const __m128i b2 = _mm_adds_epi16(v, _mm_mulhi_epi16(v, c4));

    const __m128i a0 = _mm_adds_epi16(tp04, tp26);
    const __m128i a3 = _mm_subs_epi16(tp04, tp26);
    const __m128i a1 = _mm_adds_epi16(tm04, tm26);
    const __m128i a2 = _mm_subs_epi16(tm04, tm26);

    StoreTwoRows(dst, stride, ToSamples(_mm_adds_epi16(a0, b0), _mm_adds_epi16(a1, b1)));
    StoreTwoRows(dst + 2 * stride, stride, ToSamples(_mm_adds_epi16(a2, b2), _mm_adds_epi16(a3, b3)));
    StoreTwoRows(dst + 4 * stride, stride, ToSamples(_mm_subs_epi16(a3, b3), _mm_subs_epi16(a2, b2)));
    StoreTwoRows(dst + 6 * stride, stride, ToSamples(_mm_subs_epi16(a1, b1), _mm_subs_epi16(a0, b0)));
}

// Row 0 of a block with only its DC value x0: the row pass with its other pairs' terms, all zero,
// left out. Doubleword 0 of the row is the pair (x0, 0), and every output is 16384 x0 + 65536 >> 11.
inline __m128i DcRowPass(__m128i row0) {
    const __m128i* w = reinterpret_cast<const __m128i*>(kTables.pairs[idct::kRowGroup[0]]);
    const __m128i rounding = _mm_load_si128(reinterpret_cast<const __m128i*>(kTables.rounding[0]));
    const __m128i even =
        _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(row0, _MM_SHUFFLE(0, 0, 0, 0)), w[0]), rounding);
    const __m128i v = _mm_srai_epi32(even, 11);
    return _mm_packs_epi32(v, v);
}

// A block with only its DC value: row 0 yields v in every lane, rows 1 and 2 yield 1, the others
// 0, and the column pass gives, for block rows 0..7, sat(sat(v + 1) + 1), v, v, sat(v - 1),
// sat(v - 1), v, v, sat(sat(v + 1) - 1). Lane n of one vector holds block row n.
inline void DcOnlyAndStore(__m128i row0, uint8_t* dst, int64_t stride) {
    __m128i s = _mm_adds_epi16(row0, _mm_setr_epi16(1, 0, 0, -1, -1, 0, 0, 1));
    s = _mm_adds_epi16(s, _mm_setr_epi16(1, 0, 0, 0, 0, 0, 0, -1));
    s = _mm_srai_epi16(s, 6);
    // Byte n = sample of block row n, then each widened to the eight bytes of its row.
    __m128i bytes = _mm_xor_si128(_mm_packs_epi16(s, s), _mm_set1_epi8(-128));
    bytes = _mm_unpacklo_epi8(bytes, bytes);
    const __m128i rows0123 = _mm_unpacklo_epi16(bytes, bytes);
    const __m128i rows4567 = _mm_unpackhi_epi16(bytes, bytes);
    StoreTwoRows(dst, stride, _mm_unpacklo_epi32(rows0123, rows0123));
    StoreTwoRows(dst + 2 * stride, stride, _mm_unpackhi_epi32(rows0123, rows0123));
    StoreTwoRows(dst + 4 * stride, stride, _mm_unpacklo_epi32(rows4567, rows4567));
    StoreTwoRows(dst + 6 * stride, stride, _mm_unpackhi_epi32(rows4567, rows4567));
}

} // namespace

namespace {

inline __m128i DequantRow(const int16_t* coefs, const DequantTable* table, int row) {
    return _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs) + row),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(table->values) + row));
}

// The row passes of a block whose dequantised rows kRows (2, 3 or 4) and after are zero (with
// kRightZero, columns 4 to 7 as well), and the column pass with those rows folded.
template <int kRows, bool kRightZero>
inline void UpperRows(__m128i d0, __m128i d1, __m128i d2, __m128i d3, uint8_t* dst, int64_t stride) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i r0 = RowPass<kRightZero>(d0, 0);
    const __m128i r1 = RowPass<kRightZero>(d1, 1);
    const __m128i r2 = kRows >= 3 ? RowPass<kRightZero>(d2, 2) : zero;
    const __m128i r3 = kRows >= 4 ? RowPass<kRightZero>(d3, 3) : zero;
    ColumnPassAndStore<kRows>(r0, r1, r2, r3, zero, zero, zero, zero, dst, stride);
}

template <bool kRightZero>
inline void UpperRowsTested(__m128i d0, __m128i d1, __m128i d2, __m128i d3, uint8_t* dst, int64_t stride) {
    if (!AllZero(d3))
        UpperRows<4, kRightZero>(d0, d1, d2, d3, dst, stride);
    else if (!AllZero(d2))
        UpperRows<3, kRightZero>(d0, d1, d2, d3, dst, stride);
    else
        UpperRows<2, kRightZero>(d0, d1, d2, d3, dst, stride);
}

// The transform of a block of unknown content, with the shortcuts its zero rows and columns allow,
// found by testing the dequantised rows.
// Inlined into the block loop's shortcuts too, which hand it every block they do not cover (at
// q95 most of them): 0.3-0.8 % faster frames than a call per block.
#if defined(_MSC_VER) && !defined(__clang__)
__forceinline
#else
__attribute__((always_inline)) inline
#endif
void Transform(const int16_t* coefs, uint8_t* dst, int64_t stride, const DequantTable* table) {
    const __m128i d0 = DequantRow(coefs, table, 0);
    const __m128i d1 = DequantRow(coefs, table, 1);
    const __m128i d2 = DequantRow(coefs, table, 2);
    const __m128i d3 = DequantRow(coefs, table, 3);
    const __m128i d4 = DequantRow(coefs, table, 4);
    const __m128i d5 = DequantRow(coefs, table, 5);
    const __m128i d6 = DequantRow(coefs, table, 6);
    const __m128i d7 = DequantRow(coefs, table, 7);
    if (!AllZero(_mm_or_si128(_mm_or_si128(d4, d5), _mm_or_si128(d6, d7)))) {
        ColumnPassAndStore<8>(RowPass(d0, 0), RowPass(d1, 1), RowPass(d2, 2), RowPass(d3, 3), RowPass(d4, 4),
                              RowPass(d5, 5), RowPass(d6, 6), RowPass(d7, 7), dst, stride);
        return;
    }
    if (AllZero(_mm_or_si128(_mm_or_si128(d1, d2), d3)) && AcZero(d0)) {
        DcOnlyAndStore(DcRowPass(d0), dst, stride);
        return;
    }
    const __m128i upper = _mm_or_si128(_mm_or_si128(d0, d1), _mm_or_si128(d2, d3));
    if (AllZero(_mm_unpackhi_epi64(upper, upper)))
        UpperRowsTested<true>(d0, d1, d2, d3, dst, stride);
    else
        UpperRowsTested<false>(d0, d1, d2, d3, dst, stride);
}

// A block whose coefficient rows kRows (2, 3 or 4) and after are zero, and with them columns 4 to
// 7 (so are those of every block that ends by zig-zag index 9): only its first rows are
// dequantised and transformed, each from its first four coefficients.
template <int kRows> inline void UpperRowsTransform(const int16_t* coefs, uint8_t* dst, int64_t stride,
                                                    const DequantTable* table) {
    const __m128i zero = _mm_setzero_si128();
    UpperRows<kRows, true>(DequantRow(coefs, table, 0), DequantRow(coefs, table, 1),
                           kRows >= 3 ? DequantRow(coefs, table, 2) : zero,
                           kRows >= 4 ? DequantRow(coefs, table, 3) : zero, dst, stride);
}

} // namespace

int32_t DequantIdct8x8(const int16_t* coefs, uint8_t* dst, int32_t dstStride, const DequantTable* table) {
    if (!coefs || !dst) return StatusNullPointer;
    if (dstStride <= 0) return StatusBadStep;
    if (!table) return StatusNullPointer;
    Transform(coefs, dst, dstStride, table);
    return StatusOk;
}

namespace {

inline void SparseTransform(const int16_t* coefs, int32_t last, uint8_t* dst, int64_t stride,
                            const DequantTable* table) {
    if (last == 0) {
        // Only the DC value: row 0 alone is read.
        DcOnlyAndStore(DcRowPass(DequantRow(coefs, table, 0)), dst, stride);
    } else if (last <= LastInRows(2)) {
        UpperRowsTransform<2>(coefs, dst, stride, table);
    } else if (last <= LastInRows(3)) {
        UpperRowsTransform<3>(coefs, dst, stride, table);
    } else if (last <= kLastInUpperRows) {
        UpperRowsTransform<4>(coefs, dst, stride, table);
    } else {
        Transform(coefs, dst, stride, table);
    }
}

} // namespace

int32_t DequantIdct8x8Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table) {
    if (!coefs || !dst || !table) return StatusNullPointer;
    if (count < 0) return StatusBadSize;
    if (dstStride <= 0) return StatusBadStep;
    const int64_t stride = dstStride;
    if (!ends) {
        for (int32_t i = 0; i < count; ++i)
            Transform(coefs + static_cast<int64_t>(i) * coefStep, dst + static_cast<int64_t>(i) * dstStep,
                      stride, table);
        return StatusOk;
    }
    for (int32_t i = 0; i < count; ++i)
        if (ends[static_cast<int64_t>(i) * endStep] > 63) return StatusBadRange;
    for (int32_t i = 0; i < count; ++i)
        SparseTransform(coefs + static_cast<int64_t>(i) * coefStep, ends[static_cast<int64_t>(i) * endStep],
                        dst + static_cast<int64_t>(i) * dstStep, stride, table);
    return StatusOk;
}
