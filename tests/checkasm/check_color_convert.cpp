// YCbCr -> BGR conversion: every implementation against the reference over every width from 1 to
// past two vector steps (16 pixels) and at 1080p widths, so that the block part and the tail of
// each row meet at every split; every (Cb, Cr) pair at the clamping corners of Y; and timings.
#include "tests/checkasm/checkasm.h"

namespace checkasm {
namespace {

// Three planes sharing one stride, each ending with its last row's last sample, so that an
// over-read leaves the allocation.
struct Planes {
    std::vector<uint8_t> bytes[3];
    const uint8_t* ptr[3];
    int32_t stride;

    Planes(std::mt19937& rng, int32_t width, int32_t height, int32_t strideIn) : stride(strideIn) {
        for (int k = 0; k < 3; ++k) {
            const size_t lead = rng() % 16;
            bytes[k].resize(lead + static_cast<size_t>(stride) * (height - 1) + width);
            FillSamplePattern(rng, bytes[k].data(), bytes[k].size(),
                              static_cast<SamplePattern>(rng() % kSamplePatterns));
            ptr[k] = bytes[k].data() + lead;
        }
    }
};

const auto& ConvertImplementations() {
    static const auto impls =
        CheckedImplementations(variants::kConvertYCbCrToBgr, ref::ConvertYCbCrToBgr, "ConvertYCbCrToBgr");
    return impls;
}

void CheckOne(const Planes& planes, int32_t width, int32_t height, int32_t dstStride, size_t offset) {
    const size_t outSize = static_cast<size_t>(dstStride) * (height - 1) + 3 * static_cast<size_t>(width);
    Guarded expected(outSize, offset);
    ASSERT_EQ(ref::ConvertYCbCrToBgr(planes.ptr, planes.stride, expected.data(), dstStride, {width, height}),
              StatusOk);
    for (const auto& impl : ConvertImplementations()) {
        Guarded actual(outSize, offset);
        ForcedLevel forced(impl.level);
        ASSERT_EQ(impl.fn(planes.ptr, planes.stride, actual.data(), dstStride, {width, height}), StatusOk)
            << impl.name;
        ASSERT_TRUE(SameBytes(impl.name.c_str(), expected, actual, impl.level))
            << "width " << width << ", height " << height;
    }
}

TEST(Checkasm, ConvertYCbCrToBgr) {
    std::mt19937 rng = Rng("ConvertYCbCrToBgr");
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 100; ++w) widths.push_back(w);
    for (int32_t w = 1917; w <= 1923; ++w) widths.push_back(w);
    for (int32_t width : widths) {
        for (int repeat = 0; repeat < 4; ++repeat) {
            const int32_t height = 1 + static_cast<int32_t>(rng() % 4);
            // Tight rows, or gaps between them on either side.
            const bool gaps = repeat % 2;
            const int32_t srcStride = width + (gaps ? 1 + static_cast<int32_t>(rng() % 17) : 0);
            const int32_t dstStride = 3 * width + (gaps ? 1 + static_cast<int32_t>(rng() % 17) : 0);
            Planes planes(rng, width, height, srcStride);
            CheckOne(planes, width, height, dstStride, rng() % 32);
        }
    }
}

// Cb along the rows and Cr down the columns: all 65536 pairs, with Y random, 0 and 255. The
// width of 258 leaves a tail of 2 on every row.
TEST(Checkasm, ConvertYCbCrToBgrEveryChroma) {
    std::mt19937 rng = Rng("ConvertYCbCrToBgrEveryChroma");
    constexpr int32_t kWidth = 258, kHeight = 256;
    for (SamplePattern luma : {SampleRandom, SampleZeros, SampleFull}) {
        Planes planes(rng, kWidth, kHeight, kWidth);
        FillSamplePattern(rng, planes.bytes[0].data(), planes.bytes[0].size(), luma);
        uint8_t* cb = planes.bytes[1].data() + (planes.ptr[1] - planes.bytes[1].data());
        uint8_t* cr = planes.bytes[2].data() + (planes.ptr[2] - planes.bytes[2].data());
        for (int32_t row = 0; row < kHeight; ++row)
            for (int32_t x = 0; x < kWidth; ++x) {
                cb[row * kWidth + x] = static_cast<uint8_t>(x);
                cr[row * kWidth + x] = static_cast<uint8_t>(row);
            }
        CheckOne(planes, kWidth, kHeight, 3 * kWidth, 0);
    }
}

TEST(Checkasm, ConvertYCbCrToBgrRefusals) {
    uint8_t plane[64] = {};
    const uint8_t* good[3] = {plane, plane, plane};
    for (const auto& impl : ConvertImplementations()) {
        Guarded out(96);
        uint8_t* d = out.data();
        for (int k = 0; k < 3; ++k) {
            const uint8_t* missing[3] = {plane, plane, plane};
            missing[k] = nullptr;
            ASSERT_EQ(impl.fn(missing, 16, d, 48, {16, 1}), StatusNullPointer) << impl.name;
        }
        ASSERT_EQ(impl.fn(nullptr, 16, d, 48, {16, 1}), StatusNullPointer) << impl.name;
        ASSERT_EQ(impl.fn(good, 16, nullptr, 48, {16, 1}), StatusNullPointer) << impl.name;
        ASSERT_EQ(impl.fn(good, 0, d, 48, {16, 1}), StatusBadStep) << impl.name;
        ASSERT_EQ(impl.fn(good, 16, d, -48, {16, 1}), StatusBadStep) << impl.name;
        ASSERT_EQ(impl.fn(good, 16, d, 48, {0, 1}), StatusBadSize) << impl.name;
        ASSERT_EQ(impl.fn(good, 16, d, 48, {16, -1}), StatusBadSize) << impl.name;
        Guarded untouched(96);
        ASSERT_TRUE(SameBytes(impl.name.c_str(), untouched, out, impl.level));
    }
}

// A 1080p row per call, as the output stage makes them (1920, and 1921 with a tail of 1), and a
// band of 16 rows.
CHECKASM_BENCH(ConvertYCbCrToBgr) {
    std::mt19937 rng(12345);
    constexpr int32_t kRows = 16;
    for (int32_t width : {1920, 1921}) {
        Planes planes(rng, width, kRows, width);
        for (int k = 0; k < 3; ++k)
            FillSamplePattern(rng, planes.bytes[k].data(), planes.bytes[k].size(), SampleRandom);
        std::vector<uint8_t> out(3 * static_cast<size_t>(width) * kRows);
        for (int32_t rows : {1, kRows}) {
            if (width != 1920 && rows != 1) continue;
            const std::string inputs = std::to_string(width) + "x" + std::to_string(rows);
            BenchImplementations(variants::kConvertYCbCrToBgr, ref::ConvertYCbCrToBgr, "ConvertYCbCrToBgr",
                                 inputs.c_str(), 1, [&](auto* fn) {
                                     fn(planes.ptr, planes.stride, out.data(), 3 * width, {width, rows});
                                 });
        }
    }
}

} // namespace
} // namespace checkasm
