// Dequantisation, inverse DCT and level shift of one 8x8 block, in exact fixed point (the
// constants and the shape of both passes: dequant_idct_constants.h). Every rounding term and
// clamp below is part of the result.
#include <algorithm>
#include <cstring>

#include "primitives/dequant_idct_constants.h"
#include "primitives/reference.h"
#include "primitives/variants.h"
#if MJPGDEC_X86_VARIANTS
#include "primitives/x86/dequant_idct.h"
#endif

namespace {

using idct::kC4;
using idct::kRowGroup;
using idct::kRowMatrix;
using idct::kRowRounding;
using idct::kT1;
using idct::kT2;
using idct::kT3;

inline int32_t Sat16(int32_t x) { return std::clamp(x, -32768, 32767); }

// 32-bit two's-complement sums: the row pass wraps rather than overflowing.
inline int32_t Wrap(int64_t x) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x)));
}

// High half of a signed 16 x 16 product.
inline int32_t H(int32_t a, int32_t k) { return (a * k) >> 16; }

} // namespace

namespace ref {

int32_t DequantIdct8x8(const int16_t* coefs, uint8_t* dst, int32_t dstStride, const DequantTable* table) {
    if (!coefs || !dst) return StatusNullPointer;
    if (dstStride <= 0) return StatusBadStep;
    if (!table) return StatusNullPointer;

    int32_t d[64];
    for (int n = 0; n < 64; ++n)
        d[n] = static_cast<int16_t>(static_cast<uint16_t>(coefs[n] * table->values[n]));

    int32_t rows[64];
    for (int r = 0; r < 8; ++r) {
        const int32_t* x = d + 8 * r;
        const auto& m = kRowMatrix[kRowGroup[r]];
        for (int k = 0; k < 4; ++k) {
            const int32_t even = Wrap(int64_t{m[k][0]} * x[0] + int64_t{m[k][2]} * x[2] +
                                      int64_t{m[k][4]} * x[4] + int64_t{m[k][6]} * x[6] + kRowRounding[r]);
            const int32_t odd = Wrap(int64_t{m[k][1]} * x[1] + int64_t{m[k][3]} * x[3] +
                                     int64_t{m[k][5]} * x[5] + int64_t{m[k][7]} * x[7]);
            rows[8 * r + k] = Sat16(Wrap(int64_t{even} + odd) >> 11);
            rows[8 * r + 7 - k] = Sat16(Wrap(int64_t{even} - odd) >> 11);
        }
    }

    uint8_t samples[64];
    for (int c = 0; c < 8; ++c) {
        const int32_t r0 = rows[c], r1 = rows[8 + c], r2 = rows[16 + c], r3 = rows[24 + c];
        const int32_t r4 = rows[32 + c], r5 = rows[40 + c], r6 = rows[48 + c], r7 = rows[56 + c];

        const int32_t tp17 = Sat16(r1 + H(r7, kT1));
        const int32_t tm17 = Sat16(H(r1, kT1) - r7);
        const int32_t tp35 = Sat16(Sat16(r5 + H(r5, kT3)) + r3);
        const int32_t tm35 = Sat16(r5 - Sat16(r3 + H(r3, kT3)));

        const int32_t b0 = Sat16(tp17 + tp35);
        const int32_t t1 = Sat16(tp17 - tp35);
        const int32_t b3 = Sat16(tm17 + tm35);
        const int32_t t2 = Sat16(tm17 - tm35);

        const int32_t u = Sat16(t1 + t2);
        const int32_t b1 = Sat16(u + H(u, kC4));
        const int32_t v = Sat16(t1 - t2);
        const int32_t b2 = Sat16(v + H(v, kC4));

        const int32_t tp04 = Sat16(r0 + r4);
        const int32_t tm04 = Sat16(r0 - r4);
        const int32_t tp26 = Sat16(r2 + H(r6, kT2));
        const int32_t tm26 = Sat16(H(r2, kT2) - r6);

        const int32_t a0 = Sat16(tp04 + tp26);
        const int32_t a3 = Sat16(tp04 - tp26);
        const int32_t a1 = Sat16(tm04 + tm26);
        const int32_t a2 = Sat16(tm04 - tm26);

        const int32_t out[8] = {
            Sat16(a0 + b0) >> 6, Sat16(a1 + b1) >> 6, Sat16(a2 + b2) >> 6, Sat16(a3 + b3) >> 6,
            Sat16(a3 - b3) >> 6, Sat16(a2 - b2) >> 6, Sat16(a1 - b1) >> 6, Sat16(a0 - b0) >> 6,
        };
        for (int r = 0; r < 8; ++r)
            samples[8 * r + c] = static_cast<uint8_t>(std::clamp(out[r] + 128, 0, 255));
    }
    // Whole rows in order: with a stride below 8 later rows overwrite parts of earlier ones.
    for (int r = 0; r < 8; ++r) std::memcpy(dst + static_cast<int64_t>(r) * dstStride, samples + 8 * r, 8);
    return StatusOk;
}

int32_t DequantIdct8x8Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table) {
    if (!coefs || !dst || !table) return StatusNullPointer;
    if (count < 0) return StatusBadSize;
    if (dstStride <= 0) return StatusBadStep;
    if (ends)
        for (int32_t i = 0; i < count; ++i)
            if (ends[static_cast<int64_t>(i) * endStep] > 63) return StatusBadRange;
    for (int32_t i = 0; i < count; ++i)
        ref::DequantIdct8x8(coefs + static_cast<int64_t>(i) * coefStep,
                            dst + static_cast<int64_t>(i) * dstStep, dstStride, table);
    return StatusOk;
}

} // namespace ref

namespace {

// The checks every block-row form makes, in DequantIdct8x8Blocks' order, before any block.
int32_t CheckReducedBlocks(const int16_t* coefs, const uint8_t* ends, int32_t endStep, int32_t count,
                           const uint8_t* dst, int32_t dstStride, const DequantTable* table) {
    if (!coefs || !dst || !table) return StatusNullPointer;
    if (count < 0) return StatusBadSize;
    if (dstStride <= 0) return StatusBadStep;
    if (ends)
        for (int32_t i = 0; i < count; ++i)
            if (ends[static_cast<int64_t>(i) * endStep] > 63) return StatusBadRange;
    return StatusOk;
}

inline int32_t Dequantised(const int16_t* coefs, const DequantTable* table, int n) {
    return static_cast<int16_t>(static_cast<uint16_t>(coefs[n] * table->values[n]));
}

inline uint8_t LevelShifted(int32_t v) { return static_cast<uint8_t>(std::clamp(v + 128, 0, 255)); }

} // namespace

namespace ref {

int32_t DequantIdct4x4Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table) {
    const int32_t status = CheckReducedBlocks(coefs, ends, endStep, count, dst, dstStride, table);
    if (status != StatusOk) return status;
    for (int32_t i = 0; i < count; ++i) {
        const int16_t* c = coefs + static_cast<int64_t>(i) * coefStep;
        int32_t rows[16];
        for (int v = 0; v < 4; ++v)
            for (int x = 0; x < 4; ++x) {
                int32_t sum = idct::kReduced4RowRounding;
                for (int u = 0; u < 4; ++u) sum += idct::kReduced4[x][u] * Dequantised(c, table, 8 * v + u);
                rows[4 * v + x] = Sat16(sum >> 11);
            }
        uint8_t* out = dst + static_cast<int64_t>(i) * dstStep;
        for (int y = 0; y < 4; ++y) {
            uint8_t samples[4];
            for (int x = 0; x < 4; ++x) {
                int32_t sum = idct::kReduced4ColumnRounding;
                for (int v = 0; v < 4; ++v) sum += idct::kReduced4[y][v] * rows[4 * v + x];
                samples[x] = LevelShifted(sum >> 15);
            }
            std::memcpy(out + static_cast<int64_t>(y) * dstStride, samples, 4);
        }
    }
    return StatusOk;
}

int32_t DequantIdct2x2Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table) {
    const int32_t status = CheckReducedBlocks(coefs, ends, endStep, count, dst, dstStride, table);
    if (status != StatusOk) return status;
    for (int32_t i = 0; i < count; ++i) {
        const int16_t* c = coefs + static_cast<int64_t>(i) * coefStep;
        const int32_t d00 = Dequantised(c, table, 0), d01 = Dequantised(c, table, 1);
        const int32_t d10 = Dequantised(c, table, 8), d11 = Dequantised(c, table, 9);
        const int32_t a = d00 + d01, b = d00 - d01, e = d10 + d11, f = d10 - d11;
        uint8_t* out = dst + static_cast<int64_t>(i) * dstStep;
        const uint8_t top[2] = {LevelShifted((a + e + 4) >> 3), LevelShifted((b + f + 4) >> 3)};
        const uint8_t bottom[2] = {LevelShifted((a - e + 4) >> 3), LevelShifted((b - f + 4) >> 3)};
        std::memcpy(out, top, 2);
        std::memcpy(out + dstStride, bottom, 2);
    }
    return StatusOk;
}

int32_t DequantIdct1x1Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table) {
    const int32_t status = CheckReducedBlocks(coefs, ends, endStep, count, dst, dstStride, table);
    if (status != StatusOk) return status;
    for (int32_t i = 0; i < count; ++i)
        dst[static_cast<int64_t>(i) * dstStep] =
            LevelShifted((Dequantised(coefs + static_cast<int64_t>(i) * coefStep, table, 0) + 4) >> 3);
    return StatusOk;
}

} // namespace ref

namespace variants {
#if MJPGDEC_X86_VARIANTS
constexpr VariantTable<decltype(ref::DequantIdct8x8)> kDequantIdct8x8 = {
    sse2::DequantIdct8x8,  sse2::DequantIdct8x8,  ssse3::DequantIdct8x8,
    ssse3::DequantIdct8x8, sse41::DequantIdct8x8, avx::DequantIdct8x8,
};
constexpr VariantTable<decltype(ref::DequantIdct8x8Blocks)> kDequantIdct8x8Blocks = {
    sse2::DequantIdct8x8Blocks,  sse2::DequantIdct8x8Blocks,  ssse3::DequantIdct8x8Blocks,
    ssse3::DequantIdct8x8Blocks, sse41::DequantIdct8x8Blocks, avx::DequantIdct8x8Blocks,
};
#define MJPGDEC_REDUCED_TABLE(name)                                                                          \
    constexpr VariantTable<decltype(ref::name)> k##name = {                                                  \
        sse2::name, sse2::name, ssse3::name, ssse3::name, sse41::name, avx::name,                            \
    }
MJPGDEC_REDUCED_TABLE(DequantIdct4x4Blocks);
MJPGDEC_REDUCED_TABLE(DequantIdct2x2Blocks);
MJPGDEC_REDUCED_TABLE(DequantIdct1x1Blocks);
#undef MJPGDEC_REDUCED_TABLE
#else
constexpr VariantTable<decltype(ref::DequantIdct4x4Blocks)> kDequantIdct4x4Blocks =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DequantIdct4x4Blocks);
constexpr VariantTable<decltype(ref::DequantIdct2x2Blocks)> kDequantIdct2x2Blocks =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DequantIdct2x2Blocks);
constexpr VariantTable<decltype(ref::DequantIdct1x1Blocks)> kDequantIdct1x1Blocks =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DequantIdct1x1Blocks);
constexpr VariantTable<decltype(ref::DequantIdct8x8)> kDequantIdct8x8 =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DequantIdct8x8);
constexpr VariantTable<decltype(ref::DequantIdct8x8Blocks)> kDequantIdct8x8Blocks =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DequantIdct8x8Blocks);
#endif
} // namespace variants

int32_t DequantIdct8x8(const int16_t* coefs, uint8_t* dst, int32_t dstStride, const DequantTable* table) {
    return Route(variants::kDequantIdct8x8, coefs, dst, dstStride, table);
}

int32_t DequantIdct8x8Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table) {
    return Route(variants::kDequantIdct8x8Blocks, coefs, coefStep, ends, endStep, count, dst, dstStep,
                 dstStride, table);
}

int32_t DequantIdct4x4Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table) {
    return Route(variants::kDequantIdct4x4Blocks, coefs, coefStep, ends, endStep, count, dst, dstStep,
                 dstStride, table);
}

int32_t DequantIdct2x2Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table) {
    return Route(variants::kDequantIdct2x2Blocks, coefs, coefStep, ends, endStep, count, dst, dstStep,
                 dstStride, table);
}

int32_t DequantIdct1x1Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table) {
    return Route(variants::kDequantIdct1x1Blocks, coefs, coefStep, ends, endStep, count, dst, dstStep,
                 dstStride, table);
}
