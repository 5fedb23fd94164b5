// Dequantisation and inverse DCT: every implementation against the reference, and their timings.
#include "primitives/zigzag.h"
#include "tests/checkasm/checkasm.h"

namespace checkasm {
namespace {

enum BlockKind {
    Typical,    // a few low frequencies, as photographs have
    DcOnly,     // any DC value and quantiser
    Sparse,     // one to three coefficients anywhere
    SomeRows,   // whole rows left zero, the others random (rows that a shortcut might skip)
    Edges,      // only the first row and the first column
    WrapToZero, // non-zero coefficients whose dequantised products wrap to 0
    Saturated,  // extreme coefficients and 16-bit quantisers, products that wrap
    Anything,
    kBlockKinds
};

void FillBlock(std::mt19937& rng, BlockKind kind, int16_t* coef, int16_t* quant) {
    std::uniform_int_distribution<int> any(-32768, 32767), small(-64, 64), q8(1, 255);
    for (int n = 0; n < 64; ++n) {
        coef[n] = 0;
        quant[n] = static_cast<int16_t>(q8(rng));
    }
    switch (kind) {
    case Typical:
        for (int n = 0; n < 64; ++n)
            if (rng() % 4 == 0) coef[n] = static_cast<int16_t>(small(rng) / (1 + n / 8));
        coef[0] = static_cast<int16_t>(std::uniform_int_distribution<int>(-2048, 2047)(rng) / quant[0]);
        break;
    case DcOnly:
        coef[0] = static_cast<int16_t>(any(rng));
        if (rng() % 2) quant[0] = static_cast<int16_t>(any(rng));
        break;
    case Sparse:
        for (int i = 1 + rng() % 3; i > 0; --i)
            coef[rng() % 64] = static_cast<int16_t>(any(rng) >> (rng() % 16));
        break;
    case SomeRows: {
        const uint32_t rows = rng();
        for (int n = 0; n < 64; ++n)
            if (rows >> (n / 8) & 1) coef[n] = static_cast<int16_t>(any(rng) >> (rng() % 16));
        break;
    }
    case Edges:
        for (int i = 0; i < 8; ++i) {
            if (rng() % 2) coef[i] = static_cast<int16_t>(small(rng));
            if (rng() % 2) coef[8 * i] = static_cast<int16_t>(small(rng));
        }
        break;
    case WrapToZero:
        for (int n = 0; n < 64; ++n)
            if (rng() % 3 == 0) {
                coef[n] = static_cast<int16_t>(256 * (1 + rng() % 127));
                quant[n] = 256;
            }
        if (rng() % 2) coef[0] = static_cast<int16_t>(small(rng));
        break;
    case Saturated:
        for (int n = 0; n < 64; ++n) {
            coef[n] = static_cast<int16_t>(rng() % 2 ? 32767 : -32768);
            quant[n] = static_cast<int16_t>(any(rng));
        }
        break;
    default:
        for (int n = 0; n < 64; ++n) {
            coef[n] = static_cast<int16_t>(any(rng));
            quant[n] = static_cast<int16_t>(any(rng));
        }
        break;
    }
}

const auto& IdctImplementations() {
    static const auto impls =
        CheckedImplementations(variants::kDequantIdct8x8, ref::DequantIdct8x8, "DequantIdct8x8");
    return impls;
}

TEST(Checkasm, DequantIdct8x8) {
    std::mt19937 rng = Rng("DequantIdct8x8");
    for (int iteration = 0; iteration < 4000; ++iteration) {
        // Inputs and output off alignment at times; strides from overlapping (< 8) to wide.
        const size_t inOffset = iteration % 3 == 0 ? 2 * (rng() % 8) : 0; // int16_t stays 2-aligned
        const size_t outOffset = iteration % 5 == 0 ? rng() % 32 : 0;
        const int32_t stride =
            iteration % 7 == 0 ? static_cast<int32_t>(1 + rng() % 7) : static_cast<int32_t>(8 + rng() % 40);
        Guarded coefs(128, inOffset), table(128, inOffset);
        const auto kind = static_cast<BlockKind>(iteration % kBlockKinds);
        FillBlock(rng, kind, reinterpret_cast<int16_t*>(coefs.data()),
                  reinterpret_cast<int16_t*>(table.data()));
        const size_t outSize = static_cast<size_t>(7 * stride + 8);
        Guarded expected(outSize, outOffset);
        ASSERT_EQ(ref::DequantIdct8x8(reinterpret_cast<const int16_t*>(coefs.data()), expected.data(), stride,
                                      reinterpret_cast<const DequantTable*>(table.data())),
                  StatusOk);
        for (const auto& impl : IdctImplementations()) {
            Guarded actual(outSize, outOffset);
            ForcedLevel forced(impl.level);
            ASSERT_EQ(impl.fn(reinterpret_cast<const int16_t*>(coefs.data()), actual.data(), stride,
                              reinterpret_cast<const DequantTable*>(table.data())),
                      StatusOk)
                << impl.name << ", " << Context(impl.level);
            ASSERT_TRUE(SameBytes(impl.name.c_str(), expected, actual, impl.level))
                << "block kind " << kind << ", stride " << stride;
        }
    }
}

// The shortcuts' edges, exhaustively: every DC value alone (with a second coefficient at every
// position once, which must leave the DC-only path), and every pattern of all-zero rows.
TEST(Checkasm, DequantIdct8x8ShortcutEdges) {
    std::mt19937 rng = Rng("DequantIdct8x8ShortcutEdges");
    DequantTable ones;
    for (auto& q : ones.values) q = 1;
    auto check = [&](const int16_t* coef, const DequantTable& table, const char* what) {
        uint8_t expected[64], actual[64];
        EXPECT_EQ(ref::DequantIdct8x8(coef, expected, 8, &table), StatusOk);
        for (const auto& impl : IdctImplementations()) {
            ForcedLevel forced(impl.level);
            std::memset(actual, Guarded::kSentinel, sizeof actual);
            EXPECT_EQ(impl.fn(coef, actual, 8, &table), StatusOk);
            if (!SameBytes(impl.name.c_str(), expected, actual, 64, impl.level)) {
                ADD_FAILURE() << SameBytes(impl.name.c_str(), expected, actual, 64, impl.level).message()
                              << "\n  " << what << ", DC " << coef[0];
                return false;
            }
        }
        return true;
    };
    int16_t coef[64] = {};
    for (int32_t dc = -32768; dc <= 32767; ++dc) {
        coef[0] = static_cast<int16_t>(dc);
        ASSERT_TRUE(check(coef, ones, "DC only"));
    }
    for (int n = 1; n < 64; ++n) {
        coef[0] = static_cast<int16_t>(rng());
        coef[n] = static_cast<int16_t>(1 + rng() % 3);
        ASSERT_TRUE(check(coef, ones, ("DC and coefficient " + std::to_string(n)).c_str()));
        coef[n] = 0;
    }
    DequantTable table;
    for (auto& q : table.values) q = static_cast<int16_t>(1 + rng() % 255);
    for (uint32_t rows = 0; rows < 256; ++rows) {
        for (int n = 0; n < 64; ++n)
            coef[n] =
                rows >> (n / 8) & 1 ? static_cast<int16_t>(static_cast<int32_t>(rng() % 2048) - 1024) : 0;
        ASSERT_TRUE(check(coef, table, ("non-zero rows mask " + std::to_string(rows)).c_str()));
    }
}

// A row of blocks in one call, each cut after a zig-zag index (DC only, within the first two, three
// or four rows, or beyond) that the call is told, or not told, against the reference block by block.
// Blocks lie apart in the buffer and in the output as an MCU row's blocks of one component do.
TEST(Checkasm, DequantIdct8x8Blocks) {
    std::mt19937 rng = Rng("DequantIdct8x8Blocks");
    static const auto impls = CheckedImplementations(variants::kDequantIdct8x8Blocks,
                                                     ref::DequantIdct8x8Blocks, "DequantIdct8x8Blocks");
    constexpr int32_t kCount = 12, kCoefStep = 3 * 64, kEndStep = 3, kDstStep = 16;
    for (int iteration = 0; iteration < 400; ++iteration) {
        const int32_t stride = kCount * kDstStep + static_cast<int32_t>(rng() % 16);
        std::vector<int16_t> coefs(kCount * kCoefStep);
        std::vector<uint8_t> ends(kCount * kEndStep, 0xEE);
        DequantTable table;
        for (int32_t i = 0; i < kCount; ++i) {
            int16_t* coef = coefs.data() + i * kCoefStep;
            int16_t quant[64];
            FillBlock(rng, static_cast<BlockKind>((iteration + i) % kBlockKinds), coef, quant);
            if (i == 0) std::memcpy(table.values, quant, sizeof quant);
            const int32_t last = i % 3 == 0   ? 0
                                 : i % 3 == 1 ? static_cast<int32_t>(rng() % 10)
                                              : static_cast<int32_t>(rng() % 64);
            for (int n = last + 1; n < 64; ++n) coef[kNaturalOfZigzag[n]] = 0;
            ends[i * kEndStep] = static_cast<uint8_t>(last);
        }
        const size_t outSize = static_cast<size_t>(7 * stride + kCount * kDstStep);
        Guarded expected(outSize);
        for (int32_t i = 0; i < kCount; ++i)
            ASSERT_EQ(ref::DequantIdct8x8(coefs.data() + i * kCoefStep, expected.data() + i * kDstStep,
                                          stride, &table),
                      StatusOk);
        for (const auto& impl : impls) {
            for (const bool told : {true, false}) {
                Guarded actual(outSize);
                ForcedLevel forced(impl.level);
                ASSERT_EQ(impl.fn(coefs.data(), kCoefStep, told ? ends.data() : nullptr, kEndStep, kCount,
                                  actual.data(), kDstStep, stride, &table),
                          StatusOk)
                    << impl.name;
                ASSERT_TRUE(SameBytes(impl.name.c_str(), expected, actual, impl.level))
                    << "ends told: " << told;
            }
        }
    }
    int16_t coef[2 * 64] = {};
    DequantTable table{};
    for (const auto& impl : impls) {
        Guarded out(64), untouched(64);
        const uint8_t badEnd[2] = {0, 64};
        ASSERT_EQ(impl.fn(coef, 64, badEnd, 1, 2, out.data(), 8, 16, &table), StatusBadRange) << impl.name;
        ASSERT_EQ(impl.fn(coef, 64, nullptr, 1, -1, out.data(), 8, 16, &table), StatusBadSize) << impl.name;
        ASSERT_EQ(impl.fn(coef, 64, nullptr, 1, 1, out.data(), 8, 0, &table), StatusBadStep) << impl.name;
        ASSERT_EQ(impl.fn(coef, 64, nullptr, 1, 1, out.data(), 8, 8, nullptr), StatusNullPointer)
            << impl.name;
        ASSERT_EQ(impl.fn(coef, 64, nullptr, 1, 0, out.data(), 8, 8, &table), StatusOk) << impl.name;
        ASSERT_TRUE(SameBytes(impl.name.c_str(), untouched, out, impl.level));
    }
}

// The reduced transforms over rows of blocks as the band loops call them: blocks of every kind
// (saturated and wrapping products included), counts around the vector widths (1 to 2 x 8 + 1),
// blocks apart in the output by their own size or more, strides from the narrowest on, ends told
// or not; then the refusals, which leave the output alone.
struct ReducedTransform {
    const VariantTable<decltype(ref::DequantIdct4x4Blocks)>& table;
    decltype(ref::DequantIdct4x4Blocks)* reference;
    const char* name;
    int32_t side;
};

TEST(Checkasm, DequantIdctReducedBlocks) {
    const ReducedTransform transforms[] = {
        {variants::kDequantIdct4x4Blocks, ref::DequantIdct4x4Blocks, "DequantIdct4x4Blocks", 4},
        {variants::kDequantIdct2x2Blocks, ref::DequantIdct2x2Blocks, "DequantIdct2x2Blocks", 2},
        {variants::kDequantIdct1x1Blocks, ref::DequantIdct1x1Blocks, "DequantIdct1x1Blocks", 1},
    };
    for (const ReducedTransform& transform : transforms) {
        std::mt19937 rng = Rng(transform.name);
        const auto impls = CheckedImplementations(transform.table, transform.reference, transform.name);
        const int32_t side = transform.side;
        for (int iteration = 0; iteration < 600; ++iteration) {
            const int32_t count = 1 + iteration % 17;
            const int32_t coefStep = 64 * (1 + static_cast<int32_t>(rng() % 3));
            const int32_t dstStep = side * (1 + static_cast<int32_t>(rng() % 2));
            const int32_t stride = count * dstStep + static_cast<int32_t>(rng() % 9);
            std::vector<int16_t> coefs(static_cast<size_t>(count) * coefStep);
            std::vector<uint8_t> ends(static_cast<size_t>(count), 0);
            DequantTable table;
            for (int32_t i = 0; i < count; ++i) {
                int16_t* coef = coefs.data() + static_cast<size_t>(i) * coefStep;
                int16_t quant[64];
                FillBlock(rng, static_cast<BlockKind>((iteration + i) % kBlockKinds), coef, quant);
                if (i == 0) std::memcpy(table.values, quant, sizeof quant);
                int32_t last = 63;
                while (last > 0 && coef[kNaturalOfZigzag[last]] == 0) --last;
                ends[i] = static_cast<uint8_t>(last);
            }
            const size_t outSize = static_cast<size_t>((side - 1) * stride + count * dstStep);
            Guarded expected(outSize);
            ASSERT_EQ(transform.reference(coefs.data(), coefStep, ends.data(), 1, count, expected.data(),
                                          dstStep, stride, &table),
                      StatusOk);
            for (const auto& impl : impls)
                for (const bool told : {true, false}) {
                    Guarded actual(outSize);
                    ForcedLevel forced(impl.level);
                    ASSERT_EQ(impl.fn(coefs.data(), coefStep, told ? ends.data() : nullptr, 1, count,
                                      actual.data(), dstStep, stride, &table),
                              StatusOk)
                        << impl.name;
                    ASSERT_TRUE(SameBytes(impl.name.c_str(), expected, actual, impl.level))
                        << "count " << count << ", stride " << stride << ", ends told: " << told;
                }
        }
        int16_t coef[2 * 64] = {};
        DequantTable table{};
        for (const auto& impl : impls) {
            ForcedLevel forced(impl.level);
            Guarded out(64), untouched(64);
            const uint8_t badEnd[2] = {0, 64};
            EXPECT_EQ(impl.fn(coef, 64, badEnd, 1, 2, out.data(), 4, 16, &table), StatusBadRange)
                << impl.name;
            EXPECT_EQ(impl.fn(coef, 64, nullptr, 1, -1, out.data(), 4, 16, &table), StatusBadSize)
                << impl.name;
            EXPECT_EQ(impl.fn(coef, 64, nullptr, 1, 1, out.data(), 4, 0, &table), StatusBadStep) << impl.name;
            EXPECT_EQ(impl.fn(coef, 64, nullptr, 1, 1, out.data(), 4, 8, nullptr), StatusNullPointer)
                << impl.name;
            EXPECT_EQ(impl.fn(nullptr, 64, nullptr, 1, 1, out.data(), 4, 8, &table), StatusNullPointer)
                << impl.name;
            EXPECT_EQ(impl.fn(coef, 64, nullptr, 1, 0, out.data(), 4, 8, &table), StatusOk) << impl.name;
            EXPECT_TRUE(SameBytes(impl.name.c_str(), untouched, out, impl.level));
        }
    }
}

// What the formulas mean, on the reference: a flat block (every DC value of 8-bit data) gives
// the full transform's level at every size, and a first horizontal (vertical) frequency makes
// the left column (top row) the brighter one at every size, as in the full transform.
TEST(Checkasm, DequantIdctReducedMeaning) {
    DequantTable ones;
    for (auto& q : ones.values) q = 1;
    using Fn = decltype(ref::DequantIdct4x4Blocks);
    const std::pair<Fn*, int> sizes[] = {
        {ref::DequantIdct4x4Blocks, 4}, {ref::DequantIdct2x2Blocks, 2}, {ref::DequantIdct1x1Blocks, 1}};
    int16_t coef[64] = {};
    uint8_t full[64], reduced[16];
    for (int32_t dc = -1024; dc < 1024; ++dc) {
        coef[0] = static_cast<int16_t>(dc);
        ASSERT_EQ(ref::DequantIdct8x8(coef, full, 8, &ones), StatusOk);
        for (const auto& [fn, side] : sizes) {
            ASSERT_EQ(fn(coef, 64, nullptr, 1, 1, reduced, side, side, &ones), StatusOk);
            for (int k = 0; k < side * side; ++k)
                ASSERT_NEAR(reduced[k], full[0], 1) << "side " << side << ", DC " << dc;
        }
    }
    for (const int n : {1, 8}) {
        std::memset(coef, 0, sizeof coef);
        coef[n] = 100;
        ASSERT_EQ(ref::DequantIdct8x8(coef, full, 8, &ones), StatusOk);
        ASSERT_GT(full[0], full[n == 1 ? 7 : 56]);
        for (const auto& [fn, side] : sizes) {
            if (side == 1) continue;
            ASSERT_EQ(fn(coef, 64, nullptr, 1, 1, reduced, side, side, &ones), StatusOk);
            EXPECT_GT(reduced[0], reduced[n == 1 ? side - 1 : side * (side - 1)]) << "side " << side;
        }
    }
}

TEST(Checkasm, DequantIdct8x8Refusals) {
    int16_t coef[64] = {};
    DequantTable table{};
    for (const auto& impl : IdctImplementations()) {
        Guarded out(64);
        ASSERT_EQ(impl.fn(nullptr, out.data(), 8, &table), StatusNullPointer) << impl.name;
        ASSERT_EQ(impl.fn(coef, nullptr, 8, &table), StatusNullPointer) << impl.name;
        ASSERT_EQ(impl.fn(coef, out.data(), 0, &table), StatusBadStep) << impl.name;
        ASSERT_EQ(impl.fn(coef, out.data(), -8, &table), StatusBadStep) << impl.name;
        ASSERT_EQ(impl.fn(coef, out.data(), 8, nullptr), StatusNullPointer) << impl.name;
        Guarded untouched(64);
        ASSERT_TRUE(SameBytes(impl.name.c_str(), untouched, out, impl.level));
    }
}

// Blocks with the statistics of a 1080p 4:2:0 photograph at quality 75 (about a third DC-only,
// most of the rest in the first row and column, nearly all within the top-left 4x4), dense
// random blocks, and DC-only blocks.
struct IdctBenchInputs {
    static constexpr int kBlocks = 256;
    static constexpr int32_t kStride = 32 * 8;
    std::vector<int16_t> coefs = std::vector<int16_t>(64 * kBlocks);
    DequantTable table{};
    std::vector<uint8_t> out = std::vector<uint8_t>(size_t{kStride} * 8 * (kBlocks / 32));

    explicit IdctBenchInputs(const char* kind) {
        std::mt19937 rng(12345);
        static constexpr uint8_t kLuminanceQ75[64] = {
            8,  6,  5,  8,  12, 20, 26, 31, 6,  6,  7,  10, 13, 29, 30, 28, 7,  7,  8,  12, 20, 29,
            35, 28, 7,  9,  11, 15, 26, 44, 40, 31, 9,  11, 19, 28, 34, 55, 52, 39, 12, 18, 28, 32,
            41, 52, 57, 46, 25, 32, 39, 44, 52, 61, 60, 51, 36, 46, 48, 49, 56, 50, 52, 50};
        for (int n = 0; n < 64; ++n) table.values[n] = kLuminanceQ75[n];
        std::uniform_int_distribution<int> small(-12, 12), dc(-120, 120), any(-32768, 32767);
        const std::string k = kind;
        for (int b = 0; b < kBlocks; ++b) {
            int16_t* c = coefs.data() + 64 * b;
            c[0] = static_cast<int16_t>(dc(rng));
            if (k == "dense") {
                for (int n = 0; n < 64; ++n) c[n] = static_cast<int16_t>(any(rng) / 256);
                continue;
            }
            if (k == "dc-only") continue;
            const uint32_t shape = rng() % 100;
            if (shape < 31) continue; // DC only
            const int extent = shape < 76 ? 8 : shape < 95 ? 4 : 8;
            for (int i = 0; i < 1 + static_cast<int>(rng() % 4); ++i) {
                const int u = static_cast<int>(rng() % extent), v = static_cast<int>(rng() % extent);
                const int n = shape < 76 ? (rng() % 2 ? u : 8 * v) : 8 * v + u;
                c[n] = static_cast<int16_t>(small(rng) / (1 + (u + v) / 2));
            }
        }
    }

    // Each block's last non-zero zig-zag index, as the sequential decoder reports it.
    std::vector<uint8_t> Ends() const {
        std::vector<uint8_t> ends(kBlocks, 0);
        for (int b = 0; b < kBlocks; ++b)
            for (int i = 63; i > 0 && ends[b] == 0; --i)
                if (coefs[64 * b + kNaturalOfZigzag[i]] != 0) ends[b] = static_cast<uint8_t>(i);
        return ends;
    }

    // A row of 32 blocks a call.
    template <typename Fn> void RunBlocks(Fn* fn, const std::vector<uint8_t>& ends) {
        for (int row = 0; row < kBlocks / 32; ++row)
            fn(coefs.data() + 64 * 32 * row, 64, ends.data() + 32 * row, 1, 32,
               out.data() + size_t{kStride} * 8 * row, 8, kStride, &table);
    }

    template <typename Fn> void Run(Fn* fn) {
        for (int b = 0; b < kBlocks; ++b)
            fn(coefs.data() + 64 * b, out.data() + (b % 32) * 8 + size_t{kStride} * 8 * (b / 32), kStride,
               &table);
    }
};

CHECKASM_BENCH(DequantIdct8x8) {
    for (const char* kind : {"photo q75", "dc-only", "dense"}) {
        IdctBenchInputs inputs(kind);
        BenchImplementations(variants::kDequantIdct8x8, ref::DequantIdct8x8, "DequantIdct8x8", kind,
                             IdctBenchInputs::kBlocks, [&](auto* fn) { inputs.Run(fn); });
        const std::vector<uint8_t> ends = inputs.Ends();
        BenchImplementations(variants::kDequantIdct8x8Blocks, ref::DequantIdct8x8Blocks,
                             "DequantIdct8x8Blocks", kind, IdctBenchInputs::kBlocks,
                             [&](auto* fn) { inputs.RunBlocks(fn, ends); });
        BenchImplementations(variants::kDequantIdct4x4Blocks, ref::DequantIdct4x4Blocks,
                             "DequantIdct4x4Blocks", kind, IdctBenchInputs::kBlocks,
                             [&](auto* fn) { inputs.RunBlocks(fn, ends); });
        BenchImplementations(variants::kDequantIdct2x2Blocks, ref::DequantIdct2x2Blocks,
                             "DequantIdct2x2Blocks", kind, IdctBenchInputs::kBlocks,
                             [&](auto* fn) { inputs.RunBlocks(fn, ends); });
        BenchImplementations(variants::kDequantIdct1x1Blocks, ref::DequantIdct1x1Blocks,
                             "DequantIdct1x1Blocks", kind, IdctBenchInputs::kBlocks,
                             [&](auto* fn) { inputs.RunBlocks(fn, ends); });
    }
}

} // namespace
} // namespace checkasm
