// The one-pass band output of subsampled YCbCr: the reference and every implementation against
// the two steps it replaces, the upsampler's reference on both chroma planes and the conversion's
// reference on the result, over every width from 1 to past two vector steps (16 pixels) and at
// band widths, every height of a band, on sources that hold exactly what may be read; and their
// timings next to those of the two steps.
#include <cstring>

#include "tests/checkasm/checkasm.h"

namespace checkasm {
namespace {

using FusedFn = decltype(ref::ConvertYCbCr2x1ToBgr);
using UpsampleFn = decltype(ref::Upsample2x1);

struct Fused {
    const char* name;
    const VariantTable<FusedFn>& table;
    FusedFn* reference;
    UpsampleFn* upsample;
    const VariantTable<UpsampleFn>& upsampleTable;
    bool vertical;
};

const Fused kFused[] = {
    {"ConvertYCbCr2x1ToBgr", variants::kConvertYCbCr2x1ToBgr, ref::ConvertYCbCr2x1ToBgr, ref::Upsample2x1,
     variants::kUpsample2x1, false},
    {"ConvertYCbCr2x2ToBgr", variants::kConvertYCbCr2x2ToBgr, ref::ConvertYCbCr2x2ToBgr, ref::Upsample2x2,
     variants::kUpsample2x2, true},
};

// The inputs of an output of width x height: the luma plane, whose last row ends the allocation,
// and the two chroma planes with one margin sample left and right of the (width + 1) / 2 samples
// of each row and, for 2x2, the margin rows above and below, the last readable sample ending the
// allocation. Each plane takes its own pattern, so the corners meet in every combination.
struct Inputs {
    std::vector<uint8_t> lumaBytes, chromaBytes[2];
    const uint8_t* luma;
    const uint8_t* chroma[2];
    int32_t lumaStride, chromaStride;
    PlaneSize chromaSize;

    Inputs(std::mt19937& rng, int32_t width, int32_t height, bool vertical, int pattern) {
        const auto planePattern = [&] {
            return static_cast<SamplePattern>(
                pattern < kSamplePatterns ? pattern : static_cast<int>(rng() % kSamplePatterns));
        };
        lumaStride = width + static_cast<int32_t>(rng() % 20);
        size_t lead = rng() % 16;
        lumaBytes.resize(lead + static_cast<size_t>(lumaStride) * (height - 1) + width);
        FillSamplePattern(rng, lumaBytes.data(), lumaBytes.size(), planePattern());
        luma = lumaBytes.data() + lead;
        const int32_t samples = (width + 1) / 2;
        const int32_t rows = vertical ? height / 2 + 2 : height;
        chromaStride = samples + 2 + static_cast<int32_t>(rng() % 20);
        for (int c = 0; c < 2; ++c) {
            lead = rng() % 16;
            chromaBytes[c].resize(lead + static_cast<size_t>(rows - 1) * chromaStride + samples + 2);
            FillSamplePattern(rng, chromaBytes[c].data(), chromaBytes[c].size(), planePattern());
            chroma[c] = chromaBytes[c].data() + lead + (vertical ? chromaStride : 0) + 1;
        }
        chromaSize = {samples, vertical ? (height + 1) / 2 : height};
    }
};

// What the two steps write: both chroma planes upsampled to full resolution (with the luma
// plane's stride, since the conversion takes one stride for its three planes), then converted.
void Composed(const Fused& fused, const Inputs& in, uint8_t* dst, int32_t dstStride, PlaneSize size) {
    std::vector<uint8_t> planes[2];
    for (int c = 0; c < 2; ++c) {
        planes[c].resize(static_cast<size_t>(in.lumaStride) * size.height);
        ASSERT_EQ(fused.upsample(in.chroma[c], in.chromaStride, in.chromaSize, planes[c].data(),
                                 in.lumaStride, size),
                  StatusOk);
    }
    const uint8_t* ycc[3] = {in.luma, planes[0].data(), planes[1].data()};
    ASSERT_EQ(ref::ConvertYCbCrToBgr(ycc, in.lumaStride, dst, dstStride, size), StatusOk);
}

TEST(Checkasm, UpsampleConvert) {
    std::mt19937 rng = Rng("UpsampleConvert");
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 70; ++w) widths.push_back(w);
    for (int32_t w :
         {255, 256, 257, 258, 259, 513, 514, 515, 527, 528, 531, 1919, 1920, 1921, 1922, 1923, 3843})
        widths.push_back(w);
    for (const Fused& fused : kFused) {
        const auto impls = CheckedImplementations(fused.table, fused.reference, fused.name);
        for (int32_t width : widths) {
            for (int32_t height = 1; height <= 16; ++height) {
                // Long rows take every pattern at a few heights; short ones a pattern per height, with
                // each plane's own at random in half of them.
                for (int pattern = 0; pattern <= kSamplePatterns; ++pattern) {
                    if (width <= 70 ? pattern != (height + width) % (kSamplePatterns + 1) &&
                                          pattern != kSamplePatterns
                                    : height % 5 != 1)
                        continue;
                    Inputs in(rng, width, height, fused.vertical, pattern);
                    const int32_t dstStride = 3 * width + static_cast<int32_t>(rng() % 33);
                    const size_t outSize = static_cast<size_t>(dstStride) * (height - 1) + 3 * width;
                    const size_t offset = rng() % 32;
                    Guarded expected(outSize, offset);
                    Composed(fused, in, expected.data(), dstStride, {width, height});
                    if (HasFatalFailure()) return;
                    Guarded actual(outSize, offset);
                    ASSERT_EQ(fused.reference(in.luma, in.lumaStride, in.chroma, in.chromaStride,
                                              actual.data(), dstStride, {width, height}),
                              StatusOk);
                    ASSERT_TRUE(SameBytes(fused.name, expected, actual, 0))
                        << "reference, width " << width << ", height " << height << ", pattern " << pattern;
                    for (const auto& impl : impls) {
                        Guarded out(outSize, offset);
                        ForcedLevel forced(impl.level);
                        ASSERT_EQ(impl.fn(in.luma, in.lumaStride, in.chroma, in.chromaStride, out.data(),
                                          dstStride, {width, height}),
                                  StatusOk)
                            << impl.name;
                        ASSERT_TRUE(SameBytes(impl.name.c_str(), expected, out, impl.level))
                            << "width " << width << ", height " << height << ", pattern " << pattern;
                        // The same rows upward: the last row in memory first.
                        Guarded up(outSize, offset);
                        ASSERT_EQ(impl.fn(in.luma, in.lumaStride, in.chroma, in.chromaStride,
                                          up.data() + static_cast<size_t>(dstStride) * (height - 1),
                                          -dstStride, {width, height}),
                                  StatusOk)
                            << impl.name;
                        ASSERT_TRUE(up.GuardsIntact()) << impl.name;
                        for (int32_t y = 0; y < height; ++y) {
                            const uint8_t* a = expected.data() + static_cast<size_t>(dstStride) * y;
                            const uint8_t* b = up.data() + static_cast<size_t>(dstStride) * (height - 1 - y);
                            ASSERT_EQ(std::memcmp(a, b, 3 * static_cast<size_t>(width)), 0)
                                << impl.name << " upward, row " << y << ", width " << width;
                            // The bytes between rows stay as they were.
                            if (y > 0) {
                                for (int32_t k = 3 * width; k < dstStride; ++k) {
                                    ASSERT_EQ(b[k], Guarded::kSentinel) << impl.name << " upward, gap " << y;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(Checkasm, UpsampleConvertRefusals) {
    uint8_t luma[64] = {}, cb[64] = {}, cr[64] = {};
    const uint8_t* chroma[2] = {cb + 17, cr + 17};
    const uint8_t* noCb[2] = {nullptr, cr + 17};
    const uint8_t* noCr[2] = {cb + 17, nullptr};
    for (const Fused& fused : kFused) {
        auto impls = Implementations(fused.table, fused.reference, fused.name);
        impls.push_back({0, fused.reference, std::string(fused.name) + "_c"});
        for (const auto& impl : impls) {
            ForcedLevel forced(impl.level);
            Guarded out(64);
            uint8_t* d = out.data();
            const auto call = [&](const uint8_t* y, int32_t ys, const uint8_t* const* c, int32_t cs,
                                  uint8_t* o, int32_t os,
                                  PlaneSize size) { return impl.fn(y, ys, c, cs, o, os, size); };
            ASSERT_EQ(call(nullptr, 8, chroma, 16, d, 24, {8, 1}), StatusNullPointer) << impl.name;
            ASSERT_EQ(call(luma, 8, nullptr, 16, d, 24, {8, 1}), StatusNullPointer) << impl.name;
            ASSERT_EQ(call(luma, 8, noCb, 16, d, 24, {8, 1}), StatusNullPointer) << impl.name;
            ASSERT_EQ(call(luma, 8, noCr, 16, d, 24, {8, 1}), StatusNullPointer) << impl.name;
            ASSERT_EQ(call(luma, 8, chroma, 16, nullptr, 24, {8, 1}), StatusNullPointer) << impl.name;
            ASSERT_EQ(call(luma, 0, chroma, 16, d, 24, {8, 1}), StatusBadStep) << impl.name;
            ASSERT_EQ(call(luma, 8, chroma, -16, d, 24, {8, 1}), StatusBadStep) << impl.name;
            ASSERT_EQ(call(luma, 8, chroma, 16, d, 0, {8, 1}), StatusBadStep) << impl.name;
            ASSERT_EQ(call(luma, 8, chroma, 16, d + 23, -23, {8, 1}), StatusBadStep) << impl.name;
            ASSERT_EQ(call(luma, 8, chroma, 16, d, 24, {0, 1}), StatusBadSize) << impl.name;
            ASSERT_EQ(call(luma, 8, chroma, 16, d, 24, {8, -1}), StatusBadSize) << impl.name;
            Guarded untouched(64);
            ASSERT_TRUE(SameBytes(impl.name.c_str(), untouched, out, impl.level));
        }
    }
}

// One 1080p band (8 rows of 4:2:2, 16 of 4:2:0) and one 4K band, as the output stage makes
// them; then the same band through the two steps it replaces, at each level, against the
// one-pass reference.
CHECKASM_BENCH(UpsampleConvert) {
    std::mt19937 rng(12345);
    for (const Fused& fused : kFused) {
        for (int32_t width : {1920, 3840}) {
            const int32_t rows = fused.vertical ? 16 : 8;
            Inputs in(rng, width, rows, fused.vertical, SampleRandom);
            const int32_t dstStride = 3 * width;
            std::vector<uint8_t> out(static_cast<size_t>(dstStride) * rows);
            const std::string inputs = std::to_string(width) + "x" + std::to_string(rows);
            BenchImplementations(fused.table, fused.reference, fused.name, inputs.c_str(), 1, [&](auto* fn) {
                fn(in.luma, in.lumaStride, in.chroma, in.chromaStride, out.data(), dstStride, {width, rows});
            });
            double referenceNs;
            {
                ForcedLevel forced(0);
                FusedFn* const fn = Opaque(fused.reference);
                referenceNs = NanosecondsPerCall(
                    [&] {
                        fn(in.luma, in.lumaStride, in.chroma, in.chromaStride, out.data(), dstStride,
                           {width, rows});
                    },
                    1);
            }
            std::vector<uint8_t> planes[2];
            for (auto& plane : planes) plane.resize(static_cast<size_t>(in.lumaStride) * rows);
            for (int32_t level : SupportedLevels()) {
                if (level > 0 && fused.table[level] == fused.table[level - 1]) continue;
                ForcedLevel forced(level);
                UpsampleFn* const upsample = Opaque(fused.upsampleTable[level]);
                auto* const convert = Opaque(variants::kConvertYCbCrToBgr[level]);
                const double ns = NanosecondsPerCall(
                    [&] {
                        for (int c = 0; c < 2; ++c)
                            upsample(in.chroma[c], in.chromaStride, in.chromaSize, planes[c].data(),
                                     in.lumaStride, {width, rows});
                        const uint8_t* ycc[3] = {in.luma, planes[0].data(), planes[1].data()};
                        convert(ycc, in.lumaStride, out.data(), dstStride, {width, rows});
                    },
                    1);
                PrintTiming(std::string("two steps_") + DispatchLevelName(level), inputs.c_str(), ns,
                            referenceNs);
            }
        }
    }
}

} // namespace
} // namespace checkasm
