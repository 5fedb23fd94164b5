/*
 * Checks the plane primitives against small inputs whose results can be worked out by hand: chroma
 * upsampling, plane copy, colour conversion, interleaving and key multiplication. The tests share
 * no state; each one builds its own buffers, calls a primitive and compares bytes and status
 * codes. Destinations are often filled with 0xAA first, so a write past the row width into the
 * stride gap shows up as a changed byte. Status is mostly checked with ASSERT_EQ before the output
 * is read, because a failed call may leave a buffer unfilled.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "primitives/primitives.h"

namespace {

TEST(Upsample2x1, TriangularFilterWithMargins) {
    // Margins replicate the edge samples, as the output stage stores them.
    const uint8_t src[] = {10, 10, 20, 30, 30};
    uint8_t out[8];
    std::memset(out, 0xAA, sizeof out);
    // The source pointer skips the left margin, so S[-1] and S[3] are readable, and the output is
    // two bytes wider than the six requested.
    ASSERT_EQ(Upsample2x1(src + 1, 8, {3, 1}, out, 8, {6, 1}), StatusOk);
    // Each output weighs the nearer sample 3 and the other 1. Even positions add 1 before dividing
    // by 4 and odd ones add 2: out[1] = (3*10 + 20 + 2) / 4 = 13, out[2] = (10 + 3*20 + 1) / 4 =
    // 17. Swapping the two roundings would give 12 and 18.
    const uint8_t expected[] = {10, 13, 17, 23, 27, 30, 0xAA, 0xAA};
    EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);

    // An odd width ends with the even formula (reads S[k - 1] and S[k] only), and the source size
    // is checked for sign only.
    uint8_t odd[5];
    ASSERT_EQ(Upsample2x1(src + 1, 8, {100, 7}, odd, 8, {5, 1}), StatusOk);
    // The last sample, at index 4, is even: (20 + 3*30 + 1) / 4 = 27.
    const uint8_t expectedOdd[] = {10, 13, 17, 23, 27};
    EXPECT_EQ(std::memcmp(odd, expectedOdd, sizeof odd), 0);
}

TEST(Upsample2x2, RowsAndConstantSource) {
    // Source rows (with margin rows above and below): -1: 0, 0: 40, 1: 80, 2: 120 (margin).
    constexpr int kStride = 6;
    std::vector<uint8_t> src(4 * kStride);
    for (int r = 0; r < 4; ++r) std::memset(&src[r * kStride], r == 0 ? 0 : 40 * r, kStride);
    // Steps over one margin row and one margin column, so row -1 and column -1 lie inside the
    // vector.
    const uint8_t* row0 = &src[kStride + 1];
    uint8_t out[4 * 4];
    ASSERT_EQ(Upsample2x2(row0, kStride, {2, 2}, out, 4, {4, 4}), StatusOk);
    // Rows lean 3/4 on the near row and 1/4 on the far one: 0 above the first, 120 below the last.
    const uint8_t expected[4] = {30, 50, 70, 90};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) ASSERT_EQ(out[4 * r + c], expected[r]) << r << "," << c;

    // Three source rows plus a margin row on each side. A flat source must stay flat whatever the
    // rounding, here with an odd output width and height.
    std::vector<uint8_t> flat(5 * 8, 77);
    uint8_t constant[6 * 5];
    ASSERT_EQ(Upsample2x2(&flat[8 + 1], 8, {3, 3}, constant, 6, {5, 5}), StatusOk);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) ASSERT_EQ(constant[6 * r + c], 77) << r << "," << c;
}

TEST(Upsample1x2, RowsAndAlternatingRounding) {
    // Source rows as above, each exactly as wide as the output: 1x2 reads no column margin.
    constexpr int kWidth = 3;
    uint8_t src[4 * kWidth];
    for (int r = 0; r < 4; ++r) std::memset(&src[r * kWidth], r == 0 ? 0 : 40 * r, kWidth);
    uint8_t out[4 * 4];
    std::memset(out, 0xAA, sizeof out);
    ASSERT_EQ(Upsample1x2(&src[kWidth], kWidth, {kWidth, 2}, out, 4, {kWidth, 4}), StatusOk);
    const uint8_t expected[4] = {30, 50, 70, 90};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < kWidth; ++c) ASSERT_EQ(out[4 * r + c], expected[r]) << r << "," << c;
        EXPECT_EQ(out[4 * r + kWidth], 0xAA) << "gap byte of row " << r;
    }
    // Near 0 and far 2: the even row rounds with 1 (0), the odd row with 2 (1).
    const uint8_t rows[3] = {2, 0, 2};
    uint8_t pair[2];
    ASSERT_EQ(Upsample1x2(&rows[1], 1, {1, 1}, pair, 1, {1, 2}), StatusOk);
    EXPECT_EQ(pair[0], 0);
    EXPECT_EQ(pair[1], 1);
}

TEST(Upsample, ArgumentChecksInOrder) {
    uint8_t buf[16] = {};
    struct Case {
        const uint8_t* src;
        int32_t srcStride;
        PlaneSize srcSize;
        uint8_t* dst;
        int32_t dstStride;
        PlaneSize dstSize;
        int32_t status;
    };
    // Each case makes one more argument valid than the case before it while later ones stay bad,
    // so the status shows which check ran first. The order is pointer, stride, size for the
    // source, then the same for the destination.
    const Case cases[] = {
        {nullptr, 0, {0, 0}, nullptr, 0, {0, 0}, StatusNullPointer},
        {buf, 0, {0, 0}, nullptr, 0, {0, 0}, StatusBadStep},
        {buf, 4, {0, 1}, nullptr, 0, {0, 0}, StatusBadSize},
        {buf, 4, {1, 1}, nullptr, 0, {0, 0}, StatusNullPointer},
        {buf, 4, {1, 1}, buf, -1, {0, 0}, StatusBadStep},
        {buf, 4, {1, 1}, buf, 4, {2, 0}, StatusBadSize},
    };
    for (const Case& c : cases) {
        // All three functions must report the same status for the same bad arguments, so a change
        // to the order has to be made in each of them.
        EXPECT_EQ(Upsample2x1(c.src, c.srcStride, c.srcSize, c.dst, c.dstStride, c.dstSize), c.status);
        EXPECT_EQ(Upsample2x2(c.src, c.srcStride, c.srcSize, c.dst, c.dstStride, c.dstSize), c.status);
        EXPECT_EQ(Upsample1x2(c.src, c.srcStride, c.srcSize, c.dst, c.dstStride, c.dstSize), c.status);
    }
}

TEST(CopyPlane, RowsAndOneRun) {
    const uint8_t src[] = {1, 2, 3, 9, 4, 5, 6, 9};
    uint8_t dst[10];
    std::memset(dst, 0xAA, sizeof dst);
    // Strides differ from each other and from the width, so the rows must be copied one by one:
    // the source's 9s are skipped and the destination gaps keep 0xAA.
    ASSERT_EQ(CopyPlane(src, 4, dst, 5, {3, 2}), StatusOk);
    const uint8_t expected[] = {1, 2, 3, 0xAA, 0xAA, 4, 5, 6, 0xAA, 0xAA};
    EXPECT_EQ(std::memcmp(dst, expected, sizeof dst), 0);
    // Width equals both strides, so the two rows form one unbroken run of 8 bytes and the 9s are
    // now part of the data.
    ASSERT_EQ(CopyPlane(src, 4, dst, 4, {4, 2}), StatusOk);
    EXPECT_EQ(std::memcmp(dst, src, 8), 0);
    EXPECT_EQ(CopyPlane(nullptr, 4, dst, 4, {4, 2}), StatusNullPointer);
    EXPECT_EQ(CopyPlane(src, 4, dst, 4, {0, 2}), StatusBadSize);
}

// Planes of one row each, at a shared stride.
struct Planes {
    std::vector<uint8_t> y, cb, cr;
    // Points into the vectors above, so it must stay declared after them: members are initialised
    // in declaration order. Copying a Planes would leave the copy pointing at the original's
    // buffers.
    const uint8_t* ptr[3];
    Planes(std::vector<uint8_t> y_, std::vector<uint8_t> cb_, std::vector<uint8_t> cr_)
        : y(std::move(y_)), cb(std::move(cb_)), cr(std::move(cr_)), ptr{y.data(), cb.data(), cr.data()} {}
};

TEST(ConvertYCbCrToBgr, BlockPartAndTailOfAWidth5Row) {
    // This pixel separates the two formulas: exact red is 128 + 1.402 * (179 - 128) = 199.502,
    // which the block part yields as 199 and the tail as 200. Blue falls below zero and clamps to
    // 0; green is about 135.6, giving 136 in both.
    Planes p(std::vector<uint8_t>(5, 128), std::vector<uint8_t>(5, 0), std::vector<uint8_t>(5, 179));
    uint8_t out[15];
    ASSERT_EQ(ConvertYCbCrToBgr(p.ptr, 5, out, 15, {5, 1}), StatusOk);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(out[3 * x], 0);
        EXPECT_EQ(out[3 * x + 1], 136);
        EXPECT_EQ(out[3 * x + 2], 199) << "block formula, pixel " << x;
    }
    EXPECT_EQ(out[12], 0);
    EXPECT_EQ(out[13], 136);
    EXPECT_EQ(out[14], 200) << "tail formula";
}

TEST(ConvertYCbCrToBgr, SplitPointByWidth) {
    // Widths 1 to 3 are all tail, width 4 all block, whose red differs for this pixel.
    for (int width = 1; width <= 8; ++width) {
        SCOPED_TRACE(width);
        Planes p(std::vector<uint8_t>(width, 128), std::vector<uint8_t>(width, 0),
                 std::vector<uint8_t>(width, 179));
        std::vector<uint8_t> out(3 * width);
        ASSERT_EQ(ConvertYCbCrToBgr(p.ptr, width, out.data(), 3 * width, {width, 1}), StatusOk);
        // width - width % 4 is the number of pixels handled in blocks of four: for width 7, pixels
        // 0 to 3 give 199 and 4 to 6 give 200.
        for (int x = 0; x < width; ++x) EXPECT_EQ(out[3 * x + 2], x < width - width % 4 ? 199 : 200) << x;
    }
}

TEST(ConvertYCbCrToBgr, NeutralChromaAndGapBytes) {
    // Width 7 runs both the block part and the tail, and the stride leaves 3 gap bytes after each
    // row.
    constexpr int kWidth = 7, kRows = 2, kDstStride = 3 * kWidth + 3;
    std::vector<uint8_t> y(kWidth * kRows);
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 37);
    // Chroma 128 means zero colour difference, so blue, green and red must all equal luma in both
    // formulas.
    Planes p(y, std::vector<uint8_t>(y.size(), 128), std::vector<uint8_t>(y.size(), 128));
    std::vector<uint8_t> out(kDstStride * kRows, 0xAA);
    ASSERT_EQ(ConvertYCbCrToBgr(p.ptr, kWidth, out.data(), kDstStride, {kWidth, kRows}), StatusOk);
    for (int r = 0; r < kRows; ++r) {
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(out[r * kDstStride + 3 * x + c], y[r * kWidth + x]);
        for (int g = 3 * kWidth; g < kDstStride; ++g) ASSERT_EQ(out[r * kDstStride + g], 0xAA);
    }
}

TEST(Conversions, ArgumentChecks) {
    uint8_t buf[12] = {};
    const uint8_t* planes[3] = {buf, buf, buf};
    // Only the middle plane is null, so checking just the array or its first entry would not be
    // enough.
    const uint8_t* holed[3] = {buf, nullptr, buf};
    uint8_t out[12];
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(ConvertYCbCrToBgr(nullptr, 4, out, 12, {4, 1}), StatusNullPointer);
    EXPECT_EQ(ConvertYCbCrToBgr(holed, 4, out, 12, {4, 1}), StatusNullPointer);
    EXPECT_EQ(ConvertYCbCrToBgr(planes, 4, nullptr, 12, {4, 1}), StatusNullPointer);
    EXPECT_EQ(ConvertYCbCrToBgr(planes, 0, out, 12, {4, 1}), StatusBadStep);
    EXPECT_EQ(ConvertYCbCrToBgr(planes, 4, out, -12, {4, 1}), StatusBadStep);
    EXPECT_EQ(ConvertYCbCrToBgr(planes, 4, out, 12, {4, 0}), StatusBadSize);
    EXPECT_EQ(ConvertPlanarToPacked3(holed, 4, out, 12, {4, 1}), StatusNullPointer);
    EXPECT_EQ(ConvertPlanarToPacked3(planes, 4, out, 12, {-1, 1}), StatusBadSize);
    // A rejected call must not have written anything to the destination.
    for (uint8_t v : out) ASSERT_EQ(v, 0xAA);
}

TEST(ConvertPlanarToPacked3, InterleavesWithAndWithoutGaps) {
    const uint8_t a[] = {1, 2, 3, 4}, b[] = {5, 6, 7, 8}, c[] = {9, 10, 11, 12};
    const uint8_t* planes[3] = {a, b, c};
    uint8_t packed[12];
    // Stride 6 is exactly 3 * 2, so the packed rows touch. Planes keep their order: the first
    // supplies byte 0 of each pixel.
    ASSERT_EQ(ConvertPlanarToPacked3(planes, 2, packed, 6, {2, 2}), StatusOk);
    const uint8_t expected[] = {1, 5, 9, 2, 6, 10, 3, 7, 11, 4, 8, 12};
    EXPECT_EQ(std::memcmp(packed, expected, sizeof packed), 0);
    uint8_t gapped[16];
    std::memset(gapped, 0xAA, sizeof gapped);
    ASSERT_EQ(ConvertPlanarToPacked3(planes, 2, gapped, 8, {2, 2}), StatusOk);
    EXPECT_EQ(std::memcmp(gapped, expected, 6), 0);
    EXPECT_EQ(gapped[6], 0xAA);
    EXPECT_EQ(gapped[7], 0xAA);
    EXPECT_EQ(std::memcmp(gapped + 8, expected + 6, 6), 0);
}

// v * K / 255 to nearest: 255 keeps v, 0 gives black; 128 * 128 / 255 = 64.25 -> 64,
// 200 * 3 / 255 = 2.35 -> 2, 1 * 128 / 255 = 0.502 -> 1. Inverted, 255 - v takes the place of v.
TEST(ApplyKeyToBgr, RoundsToNearestAndKeepsGaps) {
    // Case i uses key[i], so this array and the case table must stay in step.
    const uint8_t key[] = {255, 0, 128, 3, 128};
    struct Case {
        int32_t invert;
        uint8_t in[3], out[3];
    } const cases[] = {
        {0, {10, 200, 255}, {10, 200, 255}}, {0, {10, 200, 255}, {0, 0, 0}},
        {0, {128, 1, 255}, {64, 1, 128}},    {0, {200, 255, 85}, {2, 3, 1}},
        {1, {0, 255, 127}, {128, 0, 64}},
    };
    for (size_t i = 0; i < 5; ++i) {
        const Case& c = cases[i];
        // The function works in place, so the input is copied into a scratch row with one guard
        // byte after the pixel.
        uint8_t row[4] = {c.in[0], c.in[1], c.in[2], 0xAA};
        ASSERT_EQ(ApplyKeyToBgr(row, 4, key + i, 1, {1, 1}, c.invert), StatusOk);
        EXPECT_EQ(row[0], c.out[0]) << "case " << i;
        EXPECT_EQ(row[1], c.out[1]) << "case " << i;
        EXPECT_EQ(row[2], c.out[2]) << "case " << i;
        EXPECT_EQ(row[3], 0xAA) << "case " << i;
    }
    // Two rows of two pixels with a gap: the key follows its own stride.
    uint8_t rows[2 * 8];
    std::memset(rows, 100, sizeof rows);
    rows[6] = rows[7] = rows[14] = rows[15] = 0xAA;
    // The 9s are gap bytes of the key plane. Key 51 scales 100 to 100 * 51 / 255 = 20; stepping by
    // the width of 2 instead of the stride of 3 would pick up a 9 for the second row.
    const uint8_t keys[] = {255, 0, 9, 51, 0, 9};
    ASSERT_EQ(ApplyKeyToBgr(rows, 8, keys, 3, {2, 2}, 0), StatusOk);
    const uint8_t expected[] = {100, 100, 100, 0, 0, 0, 0xAA, 0xAA, 20, 20, 20, 0, 0, 0, 0xAA, 0xAA};
    EXPECT_EQ(std::memcmp(rows, expected, sizeof rows), 0);
    EXPECT_EQ(ApplyKeyToBgr(nullptr, 8, keys, 3, {2, 2}, 0), StatusNullPointer);
    EXPECT_EQ(ApplyKeyToBgr(rows, 8, nullptr, 3, {2, 2}, 0), StatusNullPointer);
    EXPECT_EQ(ApplyKeyToBgr(rows, 0, keys, 3, {2, 2}, 0), StatusBadStep);
    EXPECT_EQ(ApplyKeyToBgr(rows, 8, keys, -3, {2, 2}, 0), StatusBadStep);
    EXPECT_EQ(ApplyKeyToBgr(rows, 8, keys, 3, {0, 2}, 0), StatusBadSize);
}

} // namespace
