// Dequantisation and inverse DCT at every level.
#include "tests/checkasm/checkasm.h"

namespace checkasm {
namespace {

// Coefficient blocks of the kinds that stress a vectorised transform.
void FillBlock(std::mt19937& rng, int kind, int16_t* coef, int16_t* quant) {
    std::uniform_int_distribution<int> any(-32768, 32767), small(-64, 64), q8(1, 255);
    for (int n = 0; n < 64; ++n) {
        coef[n] = 0;
        quant[n] = static_cast<int16_t>(q8(rng));
    }
    switch (kind) {
    case 0: // typical: a few low frequencies
        for (int n = 0; n < 64; ++n)
            if (rng() % 4 == 0) coef[n] = static_cast<int16_t>(small(rng) / (1 + n / 8));
        coef[0] = static_cast<int16_t>(std::uniform_int_distribution<int>(-2048, 2047)(rng) / quant[0]);
        break;
    case 1: // DC only
        coef[0] = static_cast<int16_t>(any(rng));
        break;
    case 2: // saturated: extreme coefficients, extreme (16-bit) quantisers, products that wrap
        for (int n = 0; n < 64; ++n) {
            coef[n] = static_cast<int16_t>(rng() % 2 ? 32767 : -32768);
            quant[n] = static_cast<int16_t>(any(rng));
        }
        break;
    default: // anything
        for (int n = 0; n < 64; ++n) {
            coef[n] = static_cast<int16_t>(any(rng));
            quant[n] = static_cast<int16_t>(any(rng));
        }
        break;
    }
}

TEST(Checkasm, DequantIdct8x8) {
    std::mt19937 rng = Rng("DequantIdct8x8");
    for (int iteration = 0; iteration < 2000; ++iteration) {
        // Inputs and output off alignment at times; strides from overlapping (< 8) to wide.
        const size_t inOffset = iteration % 3 == 0 ? 2 * (rng() % 8) : 0; // int16_t stays 2-aligned
        const size_t outOffset = iteration % 5 == 0 ? rng() % 32 : 0;
        const int32_t stride =
            iteration % 7 == 0 ? static_cast<int32_t>(1 + rng() % 7) : static_cast<int32_t>(8 + rng() % 40);
        Guarded coefs(128, inOffset), table(128, inOffset);
        FillBlock(rng, iteration % 4, reinterpret_cast<int16_t*>(coefs.data()),
                  reinterpret_cast<int16_t*>(table.data()));
        const size_t outSize = static_cast<size_t>(7 * stride + 8);
        Guarded expected(outSize, outOffset);
        ASSERT_EQ(ref::DequantIdct8x8(reinterpret_cast<const int16_t*>(coefs.data()), expected.data(), stride,
                                      reinterpret_cast<const DequantTable*>(table.data())),
                  StatusOk);
        for (int32_t level : SupportedLevels()) {
            Guarded actual(outSize, outOffset);
            ForcedLevel forced(level);
            ASSERT_EQ(DequantIdct8x8(reinterpret_cast<const int16_t*>(coefs.data()), actual.data(), stride,
                                     reinterpret_cast<const DequantTable*>(table.data())),
                      StatusOk)
                << Context(level);
            ASSERT_TRUE(SameBytes("DequantIdct8x8", expected, actual, level)) << "stride " << stride;
        }
    }
}

TEST(Checkasm, DequantIdct8x8Refusals) {
    int16_t coef[64] = {};
    DequantTable table{};
    for (int32_t level : SupportedLevels()) {
        ForcedLevel forced(level);
        Guarded out(64);
        ASSERT_EQ(DequantIdct8x8(nullptr, out.data(), 8, &table), StatusNullPointer);
        ASSERT_EQ(DequantIdct8x8(coef, out.data(), 0, &table), StatusBadStep);
        ASSERT_EQ(DequantIdct8x8(coef, out.data(), 8, nullptr), StatusNullPointer);
        Guarded untouched(64);
        ASSERT_TRUE(SameBytes("refused DequantIdct8x8", untouched, out, level));
    }
}

} // namespace
} // namespace checkasm
