// Table builders: every implementation against the reference, and their timings.
#include "tests/checkasm/checkasm.h"
#include "tests/support/huffman_encoder.h"

namespace checkasm {
namespace {

// Sizes come first, then the builds. They must agree at every level because a table or reader
// state may cross between implementations: the progressive test hands tables built by the
// reference to the routed decoders.
TEST(Checkasm, HuffmanTableBuilders) {
    std::mt19937 rng = Rng("TableBuilders");
    for (int32_t level : SupportedLevels()) {
        // No size is -1, so a DecodeTableSize that reports success without writing its result
        // fails the comparison.
        int32_t refSize = 0, size = -1;
        ref::DecodeTableSize(&refSize);
        {
            ForcedLevel forced(level);
            ASSERT_EQ(DecodeTableSize(&size), StatusOk);
        }
        ASSERT_EQ(size, refSize) << Context(level);
        ref::BitReaderStateSize(&refSize);
        {
            ForcedLevel forced(level);
            ASSERT_EQ(BitReaderStateSize(&size), StatusOk);
        }
        ASSERT_EQ(size, refSize) << Context(level);
    }
    for (int iteration = 0; iteration < 300; ++iteration) {
        // Valid random tables, and counts that overflow 256 codes or the code space.
        uint8_t bits[16], huffval[256];
        if (iteration % 3 == 0) {
            // Sixteen counts of 0 to 39 average 312 codes in total, and a 1-bit length has room
            // for only 2, so nearly all of these are refused.
            for (auto& b : bits) b = static_cast<uint8_t>(rng() % 40);
        } else {
            const HuffmanTableSpec t = RandomHuffmanTable(iteration % 2 ? AcSymbols() : DcSymbols(), rng);
            // Only the counts are taken from the valid table; the symbols are replaced by random
            // bytes next, for all 256 entries.
            std::memcpy(bits, t.bits, 16);
        }
        for (auto& v : huffval) v = static_cast<uint8_t>(rng());

        Guarded expected(sizeof(HuffmanDecodeTable));
        // May be a failure; the levels then have to return the very same status.
        const int32_t refStatus =
            ref::DecodeTableBuild(bits, huffval, reinterpret_cast<HuffmanDecodeTable*>(expected.data()));
        for (int32_t level : SupportedLevels()) {
            Guarded actual(sizeof(HuffmanDecodeTable));
            ForcedLevel forced(level);
            ASSERT_EQ(DecodeTableBuild(bits, huffval, reinterpret_cast<HuffmanDecodeTable*>(actual.data())),
                      refStatus)
                << Context(level);
            // A table that fails to build leaves the decode table undefined; only its guards matter.
            if (refStatus == StatusOk)
                ASSERT_TRUE(SameBytes("DecodeTableBuild", expected, actual, level));
            else
                ASSERT_TRUE(actual.GuardsIntact()) << Context(level);
        }
    }
}

// The list is built on the first call and kept, so both loops of the test below share it and the
// returned reference stays valid.
const auto& DequantBuildImplementations() {
    static const auto impls =
        CheckedImplementations(variants::kDequantTableBuild, ref::DequantTableBuild, "DequantTableBuild");
    return impls;
}

TEST(Checkasm, DequantTableBuild) {
    std::mt19937 rng = Rng("DequantTableBuild");
    for (int iteration = 0; iteration < 300; ++iteration) {
        // Raw tables off alignment, with every byte value (the widening is unsigned).
        Guarded raw(64, rng() % 32);
        // The first four iterations cover all byte values in order: iteration 2 holds 128 to 191,
        // iteration 3 holds 192 to 255. Later ones are random.
        for (int i = 0; i < 64; ++i)
            raw.data()[i] = static_cast<uint8_t>(iteration < 4 ? 64 * iteration + i : rng());
        // Even offsets from 0 to 30, so the output moves in 2-byte steps.
        const size_t outOffset = 2 * (rng() % 16);
        Guarded expected(sizeof(DequantTable), outOffset);
        ASSERT_EQ(ref::DequantTableBuild(raw.data(), reinterpret_cast<DequantTable*>(expected.data())),
                  StatusOk);
        for (const auto& impl : DequantBuildImplementations()) {
            Guarded actual(sizeof(DequantTable), outOffset);
            ForcedLevel forced(impl.level);
            ASSERT_EQ(impl.fn(raw.data(), reinterpret_cast<DequantTable*>(actual.data())), StatusOk)
                << impl.name;
            ASSERT_TRUE(SameBytes(impl.name.c_str(), expected, actual, impl.level));
        }
    }
    for (const auto& impl : DequantBuildImplementations()) {
        // The first buffer is passed to no call and serves as the picture of unwritten memory for
        // the second.
        Guarded untouched(sizeof(DequantTable)), out(sizeof(DequantTable));
        uint8_t raw[64] = {};
        ASSERT_EQ(impl.fn(nullptr, reinterpret_cast<DequantTable*>(out.data())), StatusNullPointer)
            << impl.name;
        ASSERT_EQ(impl.fn(raw, nullptr), StatusNullPointer) << impl.name;
        ASSERT_TRUE(SameBytes(impl.name.c_str(), untouched, out, impl.level));
    }
}

CHECKASM_BENCH(DequantTableBuild) {
    uint8_t raw[64];
    // Runs from 1 to 190, so each entry is nonzero and fits a byte.
    for (int i = 0; i < 64; ++i) raw[i] = static_cast<uint8_t>(1 + 3 * i);
    DequantTable table;
    BenchImplementations(variants::kDequantTableBuild, ref::DequantTableBuild, "DequantTableBuild",
                         "one table", 1, [&](auto* fn) { fn(raw, &table); });
}

} // namespace
} // namespace checkasm
