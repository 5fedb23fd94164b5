/*
 * Checks DequantIdct8x8 against exact sample values for blocks small enough to work out by hand.
 * Transform builds a block from a few coefficients, runs it with a uniform quantiser and a stride
 * of 8, and returns the 64 samples, which Row and Column then slice for comparison. Expected
 * values are matched to the last unit, so a change in rounding fails here even if the picture
 * would look the same. The last two tests call the function directly, to cover refused arguments
 * and strides other than 8.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "primitives/primitives.h"

namespace {

using Samples = std::array<uint8_t, 64>;

// One block through the transform with every quantiser equal to q; coefficient pairs
// (natural index, value).
Samples Transform(std::initializer_list<std::pair<int, int>> coefs, int q = 1) {
    int16_t block[64] = {};
    // Indices are in natural order, row times 8 plus column, so 1 is the first horizontal
    // frequency and 8 the first vertical one.
    for (auto [index, value] : coefs) block[index] = static_cast<int16_t>(value);
    DequantTable table;
    for (auto& v : table.values) v = static_cast<int16_t>(q);
    Samples out;
    EXPECT_EQ(DequantIdct8x8(block, out.data(), 8, &table), StatusOk);
    return out;
}

std::array<uint8_t, 8> Row(const Samples& s, int r) {
    std::array<uint8_t, 8> row;
    std::memcpy(row.data(), &s[8 * r], 8);
    return row;
}

std::array<uint8_t, 8> Column(const Samples& s, int c) {
    std::array<uint8_t, 8> col;
    for (int r = 0; r < 8; ++r) col[r] = s[8 * r + c];
    return col;
}

TEST(DequantIdct, FlatBlocks) {
    struct Case {
        int dc, q;
        uint8_t value;
    };
    // 128 + floor((D + 4) / 8); 2047 x 255 keeps its low 16 bits, -2303, and clamps to 0.
    for (const Case& c :
         {Case{0, 1, 128}, Case{8, 1, 129}, Case{80, 1, 138}, Case{-80, 1, 118}, Case{2047, 255, 0}}) {
        SCOPED_TRACE(c.dc);
        const Samples s = Transform({{0, c.dc}}, c.q);
        for (uint8_t v : s) ASSERT_EQ(v, c.value);
    }
}

TEST(DequantIdct, RowRoundingResidueAtDc980) {
    // 980 + 4 is 984, exactly 8 x 123, so the ideal result of 251 sits right on a rounding
    // boundary. The slightest loss in the fixed-point passes gives 250, and the test pins that to
    // rows 3 and 4.
    const Samples s = Transform({{0, 980}});
    for (int r = 0; r < 8; ++r) {
        const uint8_t expected = (r == 3 || r == 4) ? 250 : 251;
        for (int c = 0; c < 8; ++c) ASSERT_EQ(s[8 * r + c], expected) << r << "," << c;
    }
}

TEST(DequantIdct, SingleFirstHarmonic) {
    const std::array<uint8_t, 8> ramp{145, 143, 138, 131, 125, 118, 113, 111};
    const Samples horizontal = Transform({{1, 100}});
    // The same coefficient with its indices swapped must give the transposed picture, so both
    // directions have to round alike.
    const Samples vertical = Transform({{8, 100}});
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Row(horizontal, i), ramp) << "row " << i;
        EXPECT_EQ(Column(vertical, i), ramp) << "column " << i;
    }
}

TEST(DequantIdct, TwoCoefficientsWithQuantiser2) {
    // Dequantised, these are 80 and -100. The first lifts the mean to 138; the second, at row 1
    // and column 1, changes sign from top to bottom, so row 7 is row 0 reversed.
    const Samples s = Transform({{0, 40}, {9, -50}}, 2);
    EXPECT_EQ(Row(s, 0), (std::array<uint8_t, 8>{114, 118, 124, 133, 143, 152, 158, 162}));
    EXPECT_EQ(Row(s, 7), (std::array<uint8_t, 8>{162, 158, 152, 143, 133, 124, 118, 114}));
}

TEST(DequantIdct, ArgumentChecksWriteNothing) {
    int16_t block[64] = {};
    DequantTable table{};
    // A fill value that would show up any write made before the arguments are refused.
    std::vector<uint8_t> out(64, 0xAA);
    EXPECT_EQ(DequantIdct8x8(nullptr, out.data(), 8, &table), StatusNullPointer);
    EXPECT_EQ(DequantIdct8x8(block, nullptr, 8, &table), StatusNullPointer);
    EXPECT_EQ(DequantIdct8x8(block, out.data(), 0, &table), StatusBadStep);
    EXPECT_EQ(DequantIdct8x8(block, out.data(), -8, &table), StatusBadStep);
    EXPECT_EQ(DequantIdct8x8(block, out.data(), 8, nullptr), StatusNullPointer);
    for (uint8_t v : out) ASSERT_EQ(v, 0xAA);
}

TEST(DequantIdct, StrideAndOverlap) {
    // A wide stride leaves the bytes between rows alone.
    int16_t block[64] = {};
    block[1] = 100;
    DequantTable table;
    for (auto& v : table.values) v = 1;
    std::vector<uint8_t> wide(8 * 12, 0xAA);
    ASSERT_EQ(DequantIdct8x8(block, wide.data(), 12, &table), StatusOk);
    for (int r = 0; r < 8; ++r)
        for (int c = 8; c < 12; ++c) ASSERT_EQ(wide[12 * r + c], 0xAA);
    // A stride below 8 is accepted; each row overwrites the end of the one before.
    std::vector<uint8_t> narrow(7 * 4 + 8, 0xAA);
    // The last row starts at 28 and ends at 35, which is why the buffer holds 7 x 4 + 8 bytes.
    ASSERT_EQ(DequantIdct8x8(block, narrow.data(), 4, &table), StatusOk);
    // Only the first four samples of each row survive the next row's write.
    const uint8_t expected[12] = {145, 143, 138, 131, 145, 143, 138, 131, 145, 143, 138, 131};
    EXPECT_EQ(std::memcmp(narrow.data(), expected, 12), 0);
    // Nothing follows the last row, so its eighth sample is still there.
    EXPECT_EQ(narrow[7 * 4 + 7], 111);
}

} // namespace
