// The reduced inverse transforms (DequantIdct4x4Blocks, DequantIdct2x2Blocks, DequantIdct1x1Blocks)
// in 128-bit integer SIMD, bit-identical to the references (dequant_idct.cpp).
//
// Included by each dequant_idct_<isa>.cpp inside its own namespace, after <immintrin.h> and
// <cstring>; only SSE2 instructions are named, and each group's compiler flags choose their
// encoding, so nothing here is shared between the groups.
//
// The arithmetic maps one to one onto the instructions:
// - dequantisation keeps the low 16 bits of each product: pmullw;
// - every sum of products is pmaddwd on pairs of 16-bit values (no constant is -32768, so a pair
//   sum cannot overflow) and paddd; the sums of the references fit in 32 bits, so the order of
//   the additions does not matter (the 4x4 transform's butterflies give the same sums);
// - psrad gives the shifts, packssdw the 4x4 row outputs' saturation (and, on values that fit,
//   nothing); packuswb of the value plus 128 is the clamp to 0..255.
// A block whose ends say it holds the DC alone is one value, from the same two shifts.
// The 2x2 transform takes its sums and differences as pmaddwd by (1, 1) and (1, -1) pairs, four
// blocks at a time; the DC alone is (d >> 3) + (((d & 7) + 4) >> 3), which is (d + 4) >> 3
// without leaving 16 bits, eight blocks at a time.

namespace {

// The 4-point transform as butterflies, exactly the reference's sums: outputs 0 and 3 are
// a + c and a - c, outputs 1 and 2 b + e and b - e, with a, b from the even frequencies (0, 2) and
// c, e from the odd ones (1, 3), each pair one pmaddwd.
static_assert(idct::kReduced4[3][0] == idct::kReduced4[0][0] &&
                  idct::kReduced4[3][2] == idct::kReduced4[0][2] &&
                  idct::kReduced4[3][1] == -idct::kReduced4[0][1] &&
                  idct::kReduced4[3][3] == -idct::kReduced4[0][3],
              "output 3 is a - c");
static_assert(idct::kReduced4[2][0] == idct::kReduced4[1][0] &&
                  idct::kReduced4[2][2] == idct::kReduced4[1][2] &&
                  idct::kReduced4[2][1] == -idct::kReduced4[1][1] &&
                  idct::kReduced4[2][3] == -idct::kReduced4[1][3],
              "output 2 is b - e");

inline __m128i PairConstant(int32_t first, int32_t second) {
    return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(first)) |
                                               static_cast<uint32_t>(static_cast<uint16_t>(second)) << 16));
}

// Words 0 1 2 3 of each half to 0 2 1 3: the even pair, then the odd pair.
inline __m128i EvenOddPairs(__m128i v) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
}

// Dwords 0 and 2 of x, then of y (kOdd: 1 and 3).
template <bool kOdd> inline __m128i Dwords(__m128i x, __m128i y) {
    constexpr int kOrder = kOdd ? _MM_SHUFFLE(3, 1, 3, 1) : _MM_SHUFFLE(2, 0, 2, 0);
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(x), _mm_castsi128_ps(y), kOrder));
}

struct Butterflies {
    __m128i evenSum, evenDiff, oddSum, oddDiff;
};

// Four outputs of the 4-point transform, each a vector over four lanes: even holds the lanes'
// (frequency 0, frequency 2) pairs, odd their (1, 3) pairs.
template <int kShift>
inline void Transform4(__m128i even, __m128i odd, const Butterflies& k, __m128i rounding, __m128i* out) {
    const __m128i a = _mm_add_epi32(_mm_madd_epi16(even, k.evenSum), rounding);
    const __m128i b = _mm_add_epi32(_mm_madd_epi16(even, k.evenDiff), rounding);
    const __m128i c = _mm_madd_epi16(odd, k.oddSum);
    const __m128i e = _mm_madd_epi16(odd, k.oddDiff);
    out[0] = _mm_srai_epi32(_mm_add_epi32(a, c), kShift);
    out[1] = _mm_srai_epi32(_mm_add_epi32(b, e), kShift);
    out[2] = _mm_srai_epi32(_mm_sub_epi32(b, e), kShift);
    out[3] = _mm_srai_epi32(_mm_sub_epi32(a, c), kShift);
}

int32_t CheckBlocks(const int16_t* coefs, const uint8_t* ends, int32_t endStep, int32_t count,
                    const uint8_t* dst, int32_t dstStride, const DequantTable* table) {
    if (!coefs || !dst || !table) return StatusNullPointer;
    if (count < 0) return StatusBadSize;
    if (dstStride <= 0) return StatusBadStep;
    if (ends)
        for (int32_t i = 0; i < count; ++i)
            if (ends[static_cast<int64_t>(i) * endStep] > 63) return StatusBadRange;
    return StatusOk;
}

inline void Store32(uint8_t* dst, __m128i v) {
    const int32_t word = _mm_cvtsi128_si32(v);
    std::memcpy(dst, &word, 4);
}

} // namespace

int32_t DequantIdct4x4Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table) {
    const int32_t status = CheckBlocks(coefs, ends, endStep, count, dst, dstStride, table);
    if (status != StatusOk) return status;
    const Butterflies k = {PairConstant(idct::kReduced4[0][0], idct::kReduced4[0][2]),
                           PairConstant(idct::kReduced4[1][0], idct::kReduced4[1][2]),
                           PairConstant(idct::kReduced4[0][1], idct::kReduced4[0][3]),
                           PairConstant(idct::kReduced4[1][1], idct::kReduced4[1][3])};
    const __m128i rowRounding = _mm_set1_epi32(idct::kReduced4RowRounding);
    const __m128i columnRounding = _mm_set1_epi32(idct::kReduced4ColumnRounding);
    const __m128i shift = _mm_set1_epi16(128);
    const auto load = [](const int16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
    // Rows 0 and 1 (2 and 3) of the top-left 4 x 4, one a half.
    const auto rows = [&load](const int16_t* p) { return _mm_unpacklo_epi64(load(p), load(p + 8)); };
    const __m128i q01 = rows(table->values), q23 = rows(table->values + 16);
    const int64_t stride = dstStride;
    for (int32_t i = 0; i < count; ++i) {
        const int16_t* c = coefs + static_cast<int64_t>(i) * coefStep;
        uint8_t* out = dst + static_cast<int64_t>(i) * dstStep;
        if (ends && ends[static_cast<int64_t>(i) * endStep] == 0) {
            // The DC alone (a third of a photograph's blocks): rows 1 to 3 come out as their
            // rounding term >> 11, 0, and every sample of row 0 and then of the block is the same.
            const int32_t d = static_cast<int16_t>(static_cast<uint16_t>(c[0] * table->values[0]));
            const int32_t row = std::min(
                std::max((idct::kReduced4[0][0] * d + idct::kReduced4RowRounding) >> 11, -32768), 32767);
            const int32_t sample = std::min(
                std::max(((idct::kReduced4[0][0] * row + idct::kReduced4ColumnRounding) >> 15) + 128, 0),
                255);
            const uint32_t word = 0x01010101u * static_cast<uint32_t>(sample);
            for (int y = 0; y < 4; ++y) std::memcpy(out + y * stride, &word, 4);
            continue;
        }
        const __m128i d01 = EvenOddPairs(_mm_mullo_epi16(rows(c), q01));
        const __m128i d23 = EvenOddPairs(_mm_mullo_epi16(rows(c + 16), q23));
        // Row pass, lanes = rows: the results are the columns of the row outputs, which the
        // column pass takes as they are (lanes = columns after the same regrouping).
        __m128i r[4];
        Transform4<11>(Dwords<false>(d01, d23), Dwords<true>(d01, d23), k, rowRounding, r);
        const __m128i x01 = EvenOddPairs(_mm_packs_epi32(r[0], r[1]));
        const __m128i x23 = EvenOddPairs(_mm_packs_epi32(r[2], r[3]));
        __m128i y[4];
        Transform4<15>(Dwords<false>(x01, x23), Dwords<true>(x01, x23), k, columnRounding, y);
        const __m128i o01 = _mm_packs_epi32(y[0], y[1]), o23 = _mm_packs_epi32(y[2], y[3]);
        const __m128i samples = _mm_packus_epi16(_mm_add_epi16(o01, shift), _mm_add_epi16(o23, shift));
        Store32(out, samples);
        Store32(out + stride, _mm_srli_si128(samples, 4));
        Store32(out + 2 * stride, _mm_srli_si128(samples, 8));
        Store32(out + 3 * stride, _mm_srli_si128(samples, 12));
    }
    return StatusOk;
}

int32_t DequantIdct2x2Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table) {
    const int32_t status = CheckBlocks(coefs, ends, endStep, count, dst, dstStride, table);
    if (status != StatusOk) return status;
    const auto pair = [](const int16_t* p) {
        int32_t word;
        std::memcpy(&word, p, 4);
        return word;
    };
    const __m128i q0 = _mm_set1_epi32(pair(table->values)), q1 = _mm_set1_epi32(pair(table->values + 8));
    const __m128i sums = _mm_set1_epi32(0x00010001), differences = _mm_set1_epi32(0xFFFF0001);
    const __m128i four = _mm_set1_epi32(4), shift = _mm_set1_epi16(128);
    const int64_t stride = dstStride;
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const int16_t* c = coefs + static_cast<int64_t>(i) * coefStep;
        const int64_t step = coefStep;
        // Lane k: block i + k's (d00, d01) in top, (d10, d11) in bottom.
        const __m128i top = _mm_mullo_epi16(
            _mm_setr_epi32(pair(c), pair(c + step), pair(c + 2 * step), pair(c + 3 * step)), q0);
        const __m128i bottom = _mm_mullo_epi16(
            _mm_setr_epi32(pair(c + 8), pair(c + step + 8), pair(c + 2 * step + 8), pair(c + 3 * step + 8)),
            q1);
        const __m128i a = _mm_add_epi32(_mm_madd_epi16(top, sums), four);
        const __m128i b = _mm_add_epi32(_mm_madd_epi16(top, differences), four);
        const __m128i e = _mm_madd_epi16(bottom, sums), f = _mm_madd_epi16(bottom, differences);
        // Row 0's (x = 0, x = 1) of the four blocks, then row 1's, each pair of samples together.
        const __m128i row0 =
            _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(a, e), 3), _mm_srai_epi32(_mm_add_epi32(b, f), 3));
        const __m128i row1 =
            _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(a, e), 3), _mm_srai_epi32(_mm_sub_epi32(b, f), 3));
        const __m128i pairs0 = _mm_unpacklo_epi16(row0, _mm_srli_si128(row0, 8));
        const __m128i pairs1 = _mm_unpacklo_epi16(row1, _mm_srli_si128(row1, 8));
        const __m128i samples = _mm_packus_epi16(_mm_add_epi16(pairs0, shift), _mm_add_epi16(pairs1, shift));
        alignas(16) uint8_t bytes[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(bytes), samples);
        for (int32_t k = 0; k < 4; ++k) {
            uint8_t* out = dst + static_cast<int64_t>(i + k) * dstStep;
            std::memcpy(out, bytes + 2 * k, 2);
            std::memcpy(out + stride, bytes + 8 + 2 * k, 2);
        }
    }
    for (; i < count; ++i) {
        const int16_t* c = coefs + static_cast<int64_t>(i) * coefStep;
        const auto dq = [c, table](int n) {
            return static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(c[n] * table->values[n])));
        };
        const int32_t a = dq(0) + dq(1), b = dq(0) - dq(1), e = dq(8) + dq(9), f = dq(8) - dq(9);
        const auto sample = [](int32_t v) {
            return static_cast<uint8_t>(std::min(std::max(v + 128, 0), 255));
        };
        uint8_t* out = dst + static_cast<int64_t>(i) * dstStep;
        out[0] = sample((a + e + 4) >> 3);
        out[1] = sample((b + f + 4) >> 3);
        out[stride] = sample((a - e + 4) >> 3);
        out[stride + 1] = sample((b - f + 4) >> 3);
    }
    return StatusOk;
}

int32_t DequantIdct1x1Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table) {
    const int32_t status = CheckBlocks(coefs, ends, endStep, count, dst, dstStride, table);
    if (status != StatusOk) return status;
    const __m128i q = _mm_set1_epi16(table->values[0]);
    const __m128i seven = _mm_set1_epi16(7), four = _mm_set1_epi16(4), shift = _mm_set1_epi16(128);
    const int64_t step = coefStep;
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const int16_t* c = coefs + static_cast<int64_t>(i) * step;
        const __m128i dc = _mm_setr_epi16(c[0], c[step], c[2 * step], c[3 * step], c[4 * step], c[5 * step],
                                          c[6 * step], c[7 * step]);
        const __m128i d = _mm_mullo_epi16(dc, q);
        const __m128i rounded = _mm_add_epi16(
            _mm_srai_epi16(d, 3), _mm_srai_epi16(_mm_add_epi16(_mm_and_si128(d, seven), four), 3));
        const __m128i samples = _mm_packus_epi16(_mm_add_epi16(rounded, shift), shift);
        // The low 8 bytes through memory: the 64-bit register move exists on x86-64 only.
        uint64_t bytes;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&bytes), samples);
        for (int32_t k = 0; k < 8; ++k, bytes >>= 8)
            dst[static_cast<int64_t>(i + k) * dstStep] = static_cast<uint8_t>(bytes);
    }
    for (; i < count; ++i) {
        const int32_t d = static_cast<int16_t>(
            static_cast<uint16_t>(coefs[static_cast<int64_t>(i) * step] * table->values[0]));
        dst[static_cast<int64_t>(i) * dstStep] =
            static_cast<uint8_t>(std::min(std::max(((d + 4) >> 3) + 128, 0), 255));
    }
    return StatusOk;
}
