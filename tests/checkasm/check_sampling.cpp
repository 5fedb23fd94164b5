// Plane copies and colour conversion at every level, over widths from 1 to two 256-bit vectors
// and one.
#include <cstring>

#include "tests/checkasm/checkasm.h"

namespace checkasm {
namespace {

constexpr int32_t kMaxWidth = 65;

// Sample patterns: random, all 0, all 255, and 0/255 checkerboards (the clamping corners).
void FillSamples(std::mt19937& rng, uint8_t* p, size_t n, int pattern) {
    for (size_t i = 0; i < n; ++i) {
        switch (pattern) {
        case 0: p[i] = static_cast<uint8_t>(rng()); break;
        case 1: p[i] = 0; break;
        case 2: p[i] = 255; break;
        default: p[i] = (i + i / 7) % 2 ? 255 : 0; break;
        }
    }
}

// The three-plane conversions and the plane copy, with and without gaps between rows.
TEST(Checkasm, CopyAndConvert) {
    std::mt19937 rng = Rng("CopyAndConvert");
    for (int32_t width = 1; width <= kMaxWidth; ++width) {
        for (int gaps = 0; gaps < 2; ++gaps) {
            const int32_t height = 1 + static_cast<int32_t>(rng() % 4);
            const int32_t srcStride = width + (gaps ? 1 + static_cast<int32_t>(rng() % 17) : 0);
            const int32_t dstStride = 3 * width + (gaps ? 1 + static_cast<int32_t>(rng() % 17) : 0);
            std::vector<uint8_t> planes[3];
            const uint8_t* ptr[3];
            for (int k = 0; k < 3; ++k) {
                planes[k].resize(static_cast<size_t>(srcStride) * height);
                FillSamples(rng, planes[k].data(), planes[k].size(), static_cast<int>(rng() % 4));
                ptr[k] = planes[k].data();
            }
            const size_t packedSize = static_cast<size_t>(dstStride) * height;
            const size_t planeSize = static_cast<size_t>(srcStride) * height;
            const size_t offset = rng() % 32;
            Guarded expectedYcc(packedSize, offset), expectedPacked(packedSize, offset),
                expectedCopy(planeSize, offset);
            ASSERT_EQ(ref::ConvertYCbCrToBgr(ptr, srcStride, expectedYcc.data(), dstStride, {width, height}),
                      StatusOk);
            ASSERT_EQ(ref::ConvertPlanarToPacked3(ptr, srcStride, expectedPacked.data(), dstStride,
                                                  {width, height}),
                      StatusOk);
            ASSERT_EQ(ref::CopyPlane(ptr[0], srcStride, expectedCopy.data(), srcStride, {width, height}),
                      StatusOk);
            for (int32_t level : SupportedLevels()) {
                Guarded ycc(packedSize, offset), packed(packedSize, offset), copy(planeSize, offset);
                ForcedLevel forced(level);
                ASSERT_EQ(ConvertYCbCrToBgr(ptr, srcStride, ycc.data(), dstStride, {width, height}),
                          StatusOk);
                ASSERT_EQ(ConvertPlanarToPacked3(ptr, srcStride, packed.data(), dstStride, {width, height}),
                          StatusOk);
                ASSERT_EQ(CopyPlane(ptr[0], srcStride, copy.data(), srcStride, {width, height}), StatusOk);
                ASSERT_TRUE(SameBytes("ConvertYCbCrToBgr", expectedYcc, ycc, level)) << "width " << width;
                ASSERT_TRUE(SameBytes("ConvertPlanarToPacked3", expectedPacked, packed, level))
                    << "width " << width;
                ASSERT_TRUE(SameBytes("CopyPlane", expectedCopy, copy, level)) << "width " << width;
            }
        }
    }
}

// The black step works in place on packed rows: each run starts from the same pixels, and the
// gap bytes between rows must come through untouched.
TEST(Checkasm, ApplyKey) {
    std::mt19937 rng = Rng("ApplyKey");
    for (int32_t width = 1; width <= kMaxWidth; ++width) {
        for (int32_t invert = 0; invert < 2; ++invert) {
            const int32_t height = 1 + static_cast<int32_t>(rng() % 4);
            const int32_t keyStride = width + static_cast<int32_t>(rng() % 17);
            const int32_t dstStride = 3 * width + static_cast<int32_t>(rng() % 17);
            std::vector<uint8_t> key(static_cast<size_t>(keyStride) * height);
            FillSamples(rng, key.data(), key.size(), static_cast<int>(rng() % 4));
            const size_t packedSize = static_cast<size_t>(dstStride) * height;
            const size_t offset = rng() % 32;
            Guarded start(packedSize, offset);
            const int pattern = static_cast<int>(rng() % 4);
            for (int32_t row = 0; row < height; ++row)
                FillSamples(rng, start.data() + static_cast<size_t>(row) * dstStride,
                            3 * static_cast<size_t>(width), pattern);
            Guarded expected(packedSize, offset);
            std::memcpy(expected.data(), start.data(), packedSize);
            ASSERT_EQ(ref::ApplyKeyToBgr(expected.data(), dstStride, key.data(), keyStride, {width, height},
                                         invert),
                      StatusOk);
            for (int32_t level : SupportedLevels()) {
                Guarded actual(packedSize, offset);
                std::memcpy(actual.data(), start.data(), packedSize);
                ForcedLevel forced(level);
                ASSERT_EQ(
                    ApplyKeyToBgr(actual.data(), dstStride, key.data(), keyStride, {width, height}, invert),
                    StatusOk);
                ASSERT_TRUE(SameBytes("ApplyKeyToBgr", expected, actual, level))
                    << "width " << width << ", invert " << invert;
            }
        }
    }
}

// Images above 1 MiB take the cache-bypassing paths of the copy and the interleave.
TEST(Checkasm, LargePlanes) {
    std::mt19937 rng = Rng("LargePlanes");
    constexpr int32_t kWidth = 1283, kHeight = 1031;
    std::vector<uint8_t> planes[3];
    const uint8_t* ptr[3];
    for (int k = 0; k < 3; ++k) {
        planes[k].resize(static_cast<size_t>(kWidth) * kHeight);
        FillSamples(rng, planes[k].data(), planes[k].size(), 0);
        ptr[k] = planes[k].data();
    }
    const size_t packedSize = static_cast<size_t>(3 * kWidth) * kHeight;
    Guarded expectedPacked(packedSize, 3), expectedCopy(planes[0].size(), 3);
    ASSERT_EQ(ref::ConvertPlanarToPacked3(ptr, kWidth, expectedPacked.data(), 3 * kWidth, {kWidth, kHeight}),
              StatusOk);
    ASSERT_EQ(ref::CopyPlane(ptr[0], kWidth, expectedCopy.data(), kWidth, {kWidth, kHeight}), StatusOk);
    for (int32_t level : SupportedLevels()) {
        Guarded packed(packedSize, 3), copy(planes[0].size(), 3);
        ForcedLevel forced(level);
        ASSERT_EQ(ConvertPlanarToPacked3(ptr, kWidth, packed.data(), 3 * kWidth, {kWidth, kHeight}),
                  StatusOk);
        ASSERT_EQ(CopyPlane(ptr[0], kWidth, copy.data(), kWidth, {kWidth, kHeight}), StatusOk);
        ASSERT_TRUE(SameBytes("ConvertPlanarToPacked3 (large)", expectedPacked, packed, level));
        ASSERT_TRUE(SameBytes("CopyPlane (large)", expectedCopy, copy, level));
    }
}

} // namespace
} // namespace checkasm
