// Plane copies and colour conversion at every level, over widths from 1 to two 256-bit vectors
// and one.
#include <cstring>

#include "tests/checkasm/checkasm.h"

namespace checkasm {
namespace {

// A 256-bit vector holds 32 samples, and 65 = 2 * 32 + 1 leaves a tail of one after two full
// vectors. Running through all smaller widths as well covers every other tail length.
constexpr int32_t kMaxWidth = 65;

// Sample patterns: random, all 0, all 255, and 0/255 checkerboards (the clamping corners).
void FillSamples(std::mt19937& rng, uint8_t* p, size_t n, int pattern) {
    // Only pattern 0 draws from the generator, one value per byte; the others depend on the index
    // alone.
    for (size_t i = 0; i < n; ++i) {
        switch (pattern) {
        case 0: p[i] = static_cast<uint8_t>(rng()); break;
        case 1: p[i] = 0; break;
        case 2: p[i] = 255; break;
        // The i / 7 term flips the phase every seven bytes, so the pattern is not tied to even and
        // odd positions: i = 5 gives 255, i = 6 and i = 7 both give 0, and i = 8 gives 255 again.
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
            // Without gaps the rows lie end to end; with them, 1 to 17 extra bytes follow each
            // row.
            const int32_t srcStride = width + (gaps ? 1 + static_cast<int32_t>(rng() % 17) : 0);
            const int32_t dstStride = 3 * width + (gaps ? 1 + static_cast<int32_t>(rng() % 17) : 0);
            std::vector<uint8_t> planes[3];
            const uint8_t* ptr[3];
            for (int k = 0; k < 3; ++k) {
                planes[k].resize(static_cast<size_t>(srcStride) * height);
                // Each plane draws its own pattern, so extremes meet in mixed combinations, such
                // as one plane all 0 beside another all 255. The gap bytes of the source are
                // filled too.
                FillSamples(rng, planes[k].data(), planes[k].size(), static_cast<int>(rng() % 4));
                ptr[k] = planes[k].data();
            }
            const size_t packedSize = static_cast<size_t>(dstStride) * height;
            const size_t planeSize = static_cast<size_t>(srcStride) * height;
            // One offset from 0 to 31 serves the expected and the actual buffers, so both are laid
            // out alike.
            const size_t offset = rng() % 32;
            // The reference runs once per set of inputs, and every level below is held against
            // these three results.
            Guarded expectedYcc(packedSize, offset), expectedPacked(packedSize, offset),
                expectedCopy(planeSize, offset);
            ASSERT_EQ(ref::ConvertYCbCrToBgr(ptr, srcStride, expectedYcc.data(), dstStride, {width, height}),
                      StatusOk);
            ASSERT_EQ(ref::ConvertPlanarToPacked3(ptr, srcStride, expectedPacked.data(), dstStride,
                                                  {width, height}),
                      StatusOk);
            // The copy keeps the source stride on both sides; different strides are covered by
            // CopyAndInterleaveStores.
            ASSERT_EQ(ref::CopyPlane(ptr[0], srcStride, expectedCopy.data(), srcStride, {width, height}),
                      StatusOk);
            for (int32_t level : SupportedLevels()) {
                // New buffers for each level, so that a level which leaves bytes unwritten cannot
                // pass on the output of the one before.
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

// The plane copy and the plain interleave with the cache-bypassing stores as the processor
// decides, forced on and forced off, at widths around the 16-pixel groups and their 16-byte
// aligned stores, with separate source and destination strides (or none: one long row), and the
// grey form with one plane three times.
TEST(Checkasm, CopyAndInterleaveStores) {
    std::mt19937 rng = Rng("CopyAndInterleaveStores");
    // The lists are built once and give each implementation with its name, level and function
    // pointer. The loops below call the pointers directly, unlike CopyAndConvert, which goes
    // through the routed functions.
    const auto packImpls = CheckedImplementations(variants::kConvertPlanarToPacked3,
                                                  ref::ConvertPlanarToPacked3, "ConvertPlanarToPacked3");
    const auto copyImpls = CheckedImplementations(variants::kCopyPlane, ref::CopyPlane, "CopyPlane");
    std::vector<int32_t> widths;
    // 50 = 3 * 16 + 2, so this passes through every remainder of a 16-pixel group several times.
    for (int32_t n = 1; n <= 50; ++n) widths.push_back(n);
    // The long widths have tails too: 255 = 15 * 16 + 15 and 1921 = 120 * 16 + 1.
    for (int32_t n : {63, 64, 65, 255, 1921}) widths.push_back(n);
    for (int32_t width : widths) {
        for (int gaps = 0; gaps < 2; ++gaps) {
            const int32_t height = 1 + static_cast<int32_t>(rng() % 4);
            // The three gaps are drawn separately, so source and destination rows usually drift
            // apart in alignment from one row to the next.
            const int32_t srcStride = width + (gaps ? 1 + static_cast<int32_t>(rng() % 40) : 0);
            const int32_t copyStride = width + (gaps ? 1 + static_cast<int32_t>(rng() % 40) : 0);
            const int32_t dstStride = 3 * width + (gaps ? 1 + static_cast<int32_t>(rng() % 40) : 0);
            std::vector<uint8_t> planes[3];
            for (auto& plane : planes) {
                plane.resize(static_cast<size_t>(srcStride) * height);
                // Random samples are enough here, as both operations only move bytes and no
                // arithmetic can clamp.
                FillSamples(rng, plane.data(), plane.size(), 0);
            }
            // About one case in four passes the first plane three times. The other two planes are
            // still filled, but not read.
            const bool grey = rng() % 4 == 0;
            const uint8_t* ptr[3] = {planes[0].data(), grey ? planes[0].data() : planes[1].data(),
                                     grey ? planes[0].data() : planes[2].data()};
            const PlaneSize size{width, height};
            const size_t packedSize = static_cast<size_t>(dstStride) * height;
            const size_t copySize = static_cast<size_t>(copyStride) * height;
            const size_t offset = rng() % 32;
            Guarded expectedPacked(packedSize, offset), expectedCopy(copySize, offset);
            // One expected result serves all thresholds, because the kind of store must not change
            // the bytes written.
            ASSERT_EQ(ref::ConvertPlanarToPacked3(ptr, srcStride, expectedPacked.data(), dstStride, size),
                      StatusOk);
            ASSERT_EQ(ref::CopyPlane(ptr[0], srcStride, expectedCopy.data(), copyStride, size), StatusOk);
            // Zero puts every size at or past the threshold and INT64_MAX keeps any real size
            // below it; the first entry leaves the decision to the measured value.
            for (int64_t threshold : {kCacheBypassMeasured, int64_t{0}, INT64_MAX}) {
                // Must outlive both implementation loops, since the threshold applies to the
                // packing and the copy alike.
                ForcedCacheBypass bypass(threshold);
                for (const auto& impl : packImpls) {
                    Guarded packed(packedSize, offset);
                    ForcedLevel forced(impl.level);
                    ASSERT_EQ(impl.fn(ptr, srcStride, packed.data(), dstStride, size), StatusOk);
                    ASSERT_TRUE(SameBytes(impl.name.c_str(), expectedPacked, packed, impl.level))
                        << width << "x" << height << ", strides " << srcStride << " " << dstStride
                        << ", bypass threshold " << threshold;
                }
                for (const auto& impl : copyImpls) {
                    Guarded copy(copySize, offset);
                    ForcedLevel forced(impl.level);
                    ASSERT_EQ(impl.fn(ptr[0], srcStride, copy.data(), copyStride, size), StatusOk);
                    ASSERT_TRUE(SameBytes(impl.name.c_str(), expectedCopy, copy, impl.level))
                        << width << "x" << height << ", strides " << srcStride << " " << copyStride
                        << ", bypass threshold " << threshold;
                }
            }
        }
    }
}

// Images above 1 MiB, where the copy and the interleave may bypass the cache.
TEST(Checkasm, LargePlanes) {
    std::mt19937 rng = Rng("LargePlanes");
    // 1283 * 1031 = 1,322,773 bytes for a plane, above the 1,048,576 of 1 MiB, and three times
    // that when packed. The width is 80 * 16 + 3, so each row ends in a partial group, and a
    // packed row of 3849 bytes shifts the start of the next one by 9 bytes modulo 16.
    constexpr int32_t kWidth = 1283, kHeight = 1031;
    std::vector<uint8_t> planes[3];
    const uint8_t* ptr[3];
    for (int k = 0; k < 3; ++k) {
        planes[k].resize(static_cast<size_t>(kWidth) * kHeight);
        FillSamples(rng, planes[k].data(), planes[k].size(), 0);
        ptr[k] = planes[k].data();
    }
    const size_t packedSize = static_cast<size_t>(3 * kWidth) * kHeight;
    // The offset of 3 is no multiple of the 16-byte store size. The copies below use it too, so
    // that the expected and actual buffers match in layout.
    Guarded expectedPacked(packedSize, 3), expectedCopy(planes[0].size(), 3);
    ASSERT_EQ(ref::ConvertPlanarToPacked3(ptr, kWidth, expectedPacked.data(), 3 * kWidth, {kWidth, kHeight}),
              StatusOk);
    ASSERT_EQ(ref::CopyPlane(ptr[0], kWidth, expectedCopy.data(), kWidth, {kWidth, kHeight}), StatusOk);
    // Fetched after the reference results, which do not depend on any level or threshold.
    const auto packImpls = CheckedImplementations(variants::kConvertPlanarToPacked3,
                                                  ref::ConvertPlanarToPacked3, "ConvertPlanarToPacked3");
    const auto copyImpls = CheckedImplementations(variants::kCopyPlane, ref::CopyPlane, "CopyPlane");
    for (int64_t threshold : {kCacheBypassMeasured, int64_t{0}, INT64_MAX}) {
        ForcedCacheBypass bypass(threshold);
        for (const auto& impl : packImpls) {
            // Declared inside the loop, so the nearly 4 MB are released before the next
            // implementation allocates its own.
            Guarded packed(packedSize, 3);
            ForcedLevel forced(impl.level);
            ASSERT_EQ(impl.fn(ptr, kWidth, packed.data(), 3 * kWidth, {kWidth, kHeight}), StatusOk);
            ASSERT_TRUE(SameBytes(impl.name.c_str(), expectedPacked, packed, impl.level))
                << "bypass threshold " << threshold;
        }
        for (const auto& impl : copyImpls) {
            Guarded copy(planes[0].size(), 3);
            ForcedLevel forced(impl.level);
            ASSERT_EQ(impl.fn(ptr[0], kWidth, copy.data(), kWidth, {kWidth, kHeight}), StatusOk);
            ASSERT_TRUE(SameBytes(impl.name.c_str(), expectedCopy, copy, impl.level))
                << "bypass threshold " << threshold;
        }
    }
}

// The black step works in place on packed rows: each run starts from the same pixels, and the
// gap bytes between rows must come through untouched.
TEST(Checkasm, ApplyKey) {
    std::mt19937 rng = Rng("ApplyKey");
    // The test goes through the list of implementations directly, and the reference supplies the
    // expected pixels for each width and for both values of invert.
    const auto impls = CheckedImplementations(variants::kApplyKeyToBgr, ref::ApplyKeyToBgr, "ApplyKeyToBgr");
    std::vector<int32_t> widths;
    for (int32_t n = 1; n <= kMaxWidth; ++n) widths.push_back(n);
    for (int32_t n : {255, 1921}) widths.push_back(n);
    for (int32_t width : widths) {
        for (int32_t invert = 0; invert < 2; ++invert) {
            const int32_t height = 1 + static_cast<int32_t>(rng() % 4);
            // Gaps of 0 to 16 bytes, drawn separately for key and pixels, so tight rows turn up
            // among the padded ones.
            const int32_t keyStride = width + static_cast<int32_t>(rng() % 17);
            const int32_t dstStride = 3 * width + static_cast<int32_t>(rng() % 17);
            std::vector<uint8_t> key(static_cast<size_t>(keyStride) * height);
            FillSamples(rng, key.data(), key.size(), static_cast<int>(rng() % 4));
            const size_t packedSize = static_cast<size_t>(dstStride) * height;
            const size_t offset = rng() % 32;
            Guarded start(packedSize, offset);
            const int pattern = static_cast<int>(rng() % 4);
            // Fills just the 3 * width pixel bytes of each row. The gap bytes keep the content
            // Guarded gave them, which is what shows a write past the end of a row. The pattern
            // restarts with every row.
            for (int32_t row = 0; row < height; ++row)
                FillSamples(rng, start.data() + static_cast<size_t>(row) * dstStride,
                            3 * static_cast<size_t>(width), pattern);
            Guarded expected(packedSize, offset);
            // Copies the gaps along with the pixels, so that expected and actual agree in every
            // byte before the step runs.
            std::memcpy(expected.data(), start.data(), packedSize);
            ASSERT_EQ(ref::ApplyKeyToBgr(expected.data(), dstStride, key.data(), keyStride, {width, height},
                                         invert),
                      StatusOk);
            for (const auto& impl : impls) {
                Guarded actual(packedSize, offset);
                // The previous implementation changed its own buffer only; start stays as it was
                // and can be copied again. The key is input only and shared by all of them.
                std::memcpy(actual.data(), start.data(), packedSize);
                ForcedLevel forced(impl.level);
                ASSERT_EQ(impl.fn(actual.data(), dstStride, key.data(), keyStride, {width, height}, invert),
                          StatusOk);
                ASSERT_TRUE(SameBytes(impl.name.c_str(), expected, actual, impl.level))
                    << "width " << width << ", invert " << invert;
            }
        }
    }
}

// Every (sample, key) pair, plain and inverted: row k holds key k and its pixel bytes run through
// every value, so each product and its rounding is checked.
TEST(Checkasm, ApplyKeyEveryProduct) {
    constexpr int32_t kWidth = 86, kHeight = 256; // 258 bytes a row: every sample value
    // The 5 spare bytes make rows of 263 bytes, so with an odd stride successive rows start at
    // changing alignments.
    const int32_t dstStride = 3 * kWidth + 5;
    std::vector<uint8_t> key(static_cast<size_t>(kWidth) * kHeight);
    // A whole row shares one key, which pairs that key with each sample value in the row. The 256
    // rows together give 256 * 256 = 65,536 pairs for each value of invert.
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            key[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(y);
    const size_t packedSize = static_cast<size_t>(dstStride) * kHeight;
    Guarded start(packedSize, 7);
    // The index wraps at 256, so 258 bytes hold all values with two of them repeated. Rows from
    // 128 on begin one higher: byte 0 is 0 in row 127 and 1 in row 128, which puts the values in
    // other vector lanes for the upper half of the keys.
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t i = 0; i < 3 * kWidth; ++i)
            start.data()[static_cast<size_t>(y) * dstStride + i] = static_cast<uint8_t>(i + y / 128);
    const auto impls = CheckedImplementations(variants::kApplyKeyToBgr, ref::ApplyKeyToBgr, "ApplyKeyToBgr");
    for (int32_t invert = 0; invert < 2; ++invert) {
        Guarded expected(packedSize, 7);
        std::memcpy(expected.data(), start.data(), packedSize);
        ASSERT_EQ(
            ref::ApplyKeyToBgr(expected.data(), dstStride, key.data(), kWidth, {kWidth, kHeight}, invert),
            StatusOk);
        for (const auto& impl : impls) {
            Guarded actual(packedSize, 7);
            std::memcpy(actual.data(), start.data(), packedSize);
            ForcedLevel forced(impl.level);
            ASSERT_EQ(impl.fn(actual.data(), dstStride, key.data(), kWidth, {kWidth, kHeight}, invert),
                      StatusOk);
            ASSERT_TRUE(SameBytes(impl.name.c_str(), expected, actual, impl.level)) << "invert " << invert;
        }
    }
}

// Refused arguments: the reference's status, and not a byte written.
TEST(Checkasm, CopyAndInterleaveRefusals) {
    // Sixteen bytes suffice for the {16, 1} size used below, and the 48 of the destinations are 3
    // * 16. Each call then has one bad argument, so the expected status has a single cause.
    const uint8_t plane[16] = {1, 2, 3};
    const uint8_t* planes[3] = {plane, plane, plane};
    // The array pointer is valid and only the middle entry is null, so an implementation has to
    // look at each plane pointer and not just at the array or its first entry.
    const uint8_t* holed[3] = {plane, nullptr, plane};
    // Compares with a newly made buffer of the same size, which relies on Guarded giving equal
    // content each time it is constructed.
    const auto untouched = [](const Guarded& dst, const std::string& name, int32_t level) {
        const Guarded fresh(48);
        return SameBytes(name.c_str(), fresh, dst, level);
    };
    for (const auto& impl : Implementations(variants::kConvertPlanarToPacked3, ref::ConvertPlanarToPacked3,
                                            "ConvertPlanarToPacked3")) {
        Guarded dst(48);
        // EXPECT lets the remaining refusals run after a mismatch. The destination is checked once
        // at the end, for all the calls together.
        EXPECT_EQ(impl.fn(nullptr, 16, dst.data(), 48, {16, 1}), StatusNullPointer) << impl.name;
        EXPECT_EQ(impl.fn(holed, 16, dst.data(), 48, {16, 1}), StatusNullPointer) << impl.name;
        EXPECT_EQ(impl.fn(planes, 16, nullptr, 48, {16, 1}), StatusNullPointer) << impl.name;
        EXPECT_EQ(impl.fn(planes, 16, dst.data(), 48, {0, 1}), StatusBadSize) << impl.name;
        EXPECT_EQ(impl.fn(planes, 16, dst.data(), 48, {16, -1}), StatusBadSize) << impl.name;
        EXPECT_TRUE(untouched(dst, impl.name, impl.level));
    }
    for (const auto& impl : Implementations(variants::kCopyPlane, ref::CopyPlane, "CopyPlane")) {
        Guarded dst(48);
        EXPECT_EQ(impl.fn(nullptr, 16, dst.data(), 16, {16, 1}), StatusNullPointer) << impl.name;
        EXPECT_EQ(impl.fn(plane, 16, nullptr, 16, {16, 1}), StatusNullPointer) << impl.name;
        EXPECT_EQ(impl.fn(plane, 16, dst.data(), 16, {16, 0}), StatusBadSize) << impl.name;
        EXPECT_TRUE(untouched(dst, impl.name, impl.level));
    }
    for (const auto& impl : Implementations(variants::kApplyKeyToBgr, ref::ApplyKeyToBgr, "ApplyKeyToBgr")) {
        Guarded dst(48);
        EXPECT_EQ(impl.fn(nullptr, 48, plane, 16, {16, 1}, 0), StatusNullPointer) << impl.name;
        EXPECT_EQ(impl.fn(dst.data(), 48, nullptr, 16, {16, 1}, 0), StatusNullPointer) << impl.name;
        // A step of zero and a negative step are both refused, one on the pixel side and one on
        // the key side.
        EXPECT_EQ(impl.fn(dst.data(), 0, plane, 16, {16, 1}, 0), StatusBadStep) << impl.name;
        EXPECT_EQ(impl.fn(dst.data(), 48, plane, -16, {16, 1}, 0), StatusBadStep) << impl.name;
        // The negative width comes with invert set, so the inverted form has a refusal checked as
        // well.
        EXPECT_EQ(impl.fn(dst.data(), 48, plane, 16, {-16, 1}, 1), StatusBadSize) << impl.name;
        EXPECT_TRUE(untouched(dst, impl.name, impl.level));
    }
}

// Planes of a 1080p image: one MCU row (16 rows) at a time as the output stage converts them, and
// the whole frame at once, as a grey image without restarts is.
struct PlaneBenchInputs {
    static constexpr int32_t kWidth = 1920, kHeight = 1080;
    std::vector<uint8_t> planes[3], packed;
    // Points into the planes of this same object. A copy of the struct would still point at the
    // buffers of the original, so the benchmarks each construct their own and use it in place.
    const uint8_t* ptr[3];
    PlaneBenchInputs() : packed(static_cast<size_t>(3 * kWidth) * kHeight) {
        // The fixed seed gives every run and every implementation the same samples.
        std::mt19937 rng(11);
        for (int k = 0; k < 3; ++k) {
            planes[k].resize(static_cast<size_t>(kWidth) * kHeight);
            for (auto& v : planes[k]) v = static_cast<uint8_t>(rng());
            ptr[k] = planes[k].data();
        }
    }
};

CHECKASM_BENCH(ConvertPlanarToPacked3) {
    PlaneBenchInputs in;
    // 16 rows of 1920 pixels take 92,160 packed bytes, the full frame 6,220,800, so the two sizes
    // load the caches very differently.
    for (int32_t rows : {16, PlaneBenchInputs::kHeight}) {
        const std::string inputs = "1920x" + std::to_string(rows);
        BenchImplementations(
            variants::kConvertPlanarToPacked3, ref::ConvertPlanarToPacked3, "ConvertPlanarToPacked3",
            inputs.c_str(), 1, [&](auto* fn) {
                fn(in.ptr, in.kWidth, in.packed.data(), 3 * in.kWidth, PlaneSize{in.kWidth, rows});
            });
    }
    {
        // What the cache-bypassing stores give where the processor names its cache.
        ForcedCacheBypass everything(0);
        BenchImplementations(
            variants::kConvertPlanarToPacked3, ref::ConvertPlanarToPacked3, "ConvertPlanarToPacked3",
            "1920x1080, bypassing", 1, [&](auto* fn) {
                fn(in.ptr, in.kWidth, in.packed.data(), 3 * in.kWidth, PlaneSize{in.kWidth, in.kHeight});
            });
    }
    // Three equal pointers are how the grey form is expressed; the function called is the same as
    // for colour.
    const uint8_t* grey[3] = {in.ptr[0], in.ptr[0], in.ptr[0]};
    BenchImplementations(variants::kConvertPlanarToPacked3, ref::ConvertPlanarToPacked3,
                         "ConvertPlanarToPacked3", "1920x16, grey", 1, [&](auto* fn) {
                             fn(grey, in.kWidth, in.packed.data(), 3 * in.kWidth, PlaneSize{in.kWidth, 16});
                         });
}

CHECKASM_BENCH(CopyPlane) {
    PlaneBenchInputs in;
    BenchImplementations(variants::kCopyPlane, ref::CopyPlane, "CopyPlane", "1920x16, padded rows", 1,
                         [&](auto* fn) {
                             // Strides of 1984 and 1952 leave gaps of 64 and 32 bytes after the
                             // 1920 samples, so the copy cannot treat the rows as one block. The
                             // 16 rows stay well inside the full-size plane.
                             fn(in.ptr[0], 1984, in.packed.data(), 1952, PlaneSize{1920, 16});
                         });
    // Here both strides equal the width, so the frame is one unbroken run of 2,073,600 bytes. The
    // packed buffer serves as destination and has three times that room.
    BenchImplementations(variants::kCopyPlane, ref::CopyPlane, "CopyPlane", "1920x1080", 1, [&](auto* fn) {
        fn(in.ptr[0], in.kWidth, in.packed.data(), in.kWidth, PlaneSize{in.kWidth, in.kHeight});
    });
}

CHECKASM_BENCH(ApplyKeyToBgr) {
    PlaneBenchInputs in;
    for (int32_t invert = 0; invert < 2; ++invert) {
        const char* inputs = invert ? "1920x16, inverted" : "1920x16";
        BenchImplementations(
            variants::kApplyKeyToBgr, ref::ApplyKeyToBgr, "ApplyKeyToBgr", inputs, 1, [&](auto* fn) {
                // The first plane plays the part of the key, and the step rewrites the packed rows
                // in place on each call.
                fn(in.packed.data(), 3 * in.kWidth, in.ptr[0], in.kWidth, PlaneSize{in.kWidth, 16}, invert);
            });
    }
}

} // namespace
} // namespace checkasm
