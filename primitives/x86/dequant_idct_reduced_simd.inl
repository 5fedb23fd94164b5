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
//   the additions does not matter;
// - psrad gives the shifts, packssdw the 4x4 row outputs' saturation (and, on values that fit,
//   nothing); packuswb of the value plus 128 is the clamp to 0..255.
// A block whose ends say it holds the DC alone is one value, from the same two shifts.
// The 2x2 transform takes its sums and differences as pmaddwd by (1, 1) and (1, -1) pairs, four
// blocks at a time; the DC alone is (d >> 3) + (((d & 7) + 4) >> 3), which is (d + 4) >> 3
// without leaving 16 bits, eight blocks at a time.

namespace {

struct ReducedTables {
    alignas(16) int16_t rows[2][8];       // [pair of frequencies][output x, its two entries]
    alignas(16) int16_t columns[4][2][8]; // [output y][pair of frequencies][the pair, 4 times]
};

constexpr ReducedTables MakeReducedTables() {
    ReducedTables t{};
    for (int p = 0; p < 2; ++p)
        for (int x = 0; x < 4; ++x) {
            t.rows[p][2 * x] = static_cast<int16_t>(idct::kReduced4[x][2 * p]);
            t.rows[p][2 * x + 1] = static_cast<int16_t>(idct::kReduced4[x][2 * p + 1]);
        }
    for (int y = 0; y < 4; ++y)
        for (int p = 0; p < 2; ++p)
            for (int k = 0; k < 4; ++k) {
                t.columns[y][p][2 * k] = static_cast<int16_t>(idct::kReduced4[y][2 * p]);
                t.columns[y][p][2 * k + 1] = static_cast<int16_t>(idct::kReduced4[y][2 * p + 1]);
            }
    return t;
}

// Loaded from memory rather than built in registers, as the 8x8 tables are (see IdctTables).
ReducedTables g_reducedTables = MakeReducedTables();

// What the DC-only shortcut of DequantIdct4x4Blocks takes for granted: an all-zero row yields 0,
// and frequency 0 weighs every position alike.
static_assert(idct::kReduced4RowRounding >> 11 == 0, "all-zero rows yield 0");
static_assert(idct::kReduced4[1][0] == idct::kReduced4[0][0] &&
                  idct::kReduced4[2][0] == idct::kReduced4[0][0] &&
                  idct::kReduced4[3][0] == idct::kReduced4[0][0],
              "a flat row and column");

inline __m128i ReducedConstant(const int16_t (&v)[8]) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(v));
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

// One 4x4 transform row: the four dequantised coefficients in lanes 0..3, the four 32-bit
// sums shifted out.
inline __m128i Reduced4Row(__m128i d, __m128i pairs01, __m128i pairs23, __m128i rounding) {
    const __m128i lo = _mm_madd_epi16(_mm_shuffle_epi32(d, 0x00), pairs01);
    const __m128i hi = _mm_madd_epi16(_mm_shuffle_epi32(d, 0x55), pairs23);
    return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(lo, hi), rounding), 11);
}

inline __m128i Reduced4Column(__m128i r01, __m128i r23, int y, __m128i rounding) {
    const ReducedTables& t = g_reducedTables;
    const __m128i lo = _mm_madd_epi16(r01, ReducedConstant(t.columns[y][0]));
    const __m128i hi = _mm_madd_epi16(r23, ReducedConstant(t.columns[y][1]));
    return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(lo, hi), rounding), 15);
}

} // namespace

int32_t DequantIdct4x4Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table) {
    const int32_t status = CheckBlocks(coefs, ends, endStep, count, dst, dstStride, table);
    if (status != StatusOk) return status;
    const ReducedTables& t = g_reducedTables;
    const __m128i pairs01 = ReducedConstant(t.rows[0]), pairs23 = ReducedConstant(t.rows[1]);
    const __m128i rowRounding = _mm_set1_epi32(idct::kReduced4RowRounding);
    const __m128i columnRounding = _mm_set1_epi32(idct::kReduced4ColumnRounding);
    const __m128i shift = _mm_set1_epi16(128);
    const auto load = [](const int16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
    const __m128i q0 = load(table->values), q1 = load(table->values + 8);
    const __m128i q2 = load(table->values + 16), q3 = load(table->values + 24);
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
        const __m128i s0 = Reduced4Row(_mm_mullo_epi16(load(c), q0), pairs01, pairs23, rowRounding);
        const __m128i s1 = Reduced4Row(_mm_mullo_epi16(load(c + 8), q1), pairs01, pairs23, rowRounding);
        const __m128i s2 = Reduced4Row(_mm_mullo_epi16(load(c + 16), q2), pairs01, pairs23, rowRounding);
        const __m128i s3 = Reduced4Row(_mm_mullo_epi16(load(c + 24), q3), pairs01, pairs23, rowRounding);
        // Saturated rows, then rows 0 and 1 (2 and 3) interleaved lane by lane: the pairs that
        // the column pass multiplies.
        const __m128i r01 = _mm_packs_epi32(s0, s1), r23 = _mm_packs_epi32(s2, s3);
        const __m128i v01 = _mm_unpacklo_epi16(r01, _mm_srli_si128(r01, 8));
        const __m128i v23 = _mm_unpacklo_epi16(r23, _mm_srli_si128(r23, 8));
        const __m128i o01 = _mm_packs_epi32(Reduced4Column(v01, v23, 0, columnRounding),
                                            Reduced4Column(v01, v23, 1, columnRounding));
        const __m128i o23 = _mm_packs_epi32(Reduced4Column(v01, v23, 2, columnRounding),
                                            Reduced4Column(v01, v23, 3, columnRounding));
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
        uint64_t bytes = static_cast<uint64_t>(_mm_cvtsi128_si64(samples));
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
