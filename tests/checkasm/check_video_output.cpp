// The video layouts' primitives: every implementation against the reference over every width from
// 1 to past two vector steps (16 pixels) and at 1080p and 4K widths, tight and gapped rows, every
// sample pattern, on sources that hold exactly what may be read; every sample value through the
// range mappings; rows mapped in place where the reference allows it; refused arguments; timings.
#include <cstring>
#include <functional>

#include "tests/checkasm/checkasm.h"

namespace checkasm {
namespace {

// A plane of `rows` rows of `rowBytes` bytes, `stride` apart, whose allocation ends with the last
// row's last byte, so that a read past what the row holds leaves it.
struct Source {
    std::vector<uint8_t> bytes;
    uint8_t* ptr;
    int32_t stride;

    Source(std::mt19937& rng, int64_t rowBytes, int32_t rows, int32_t strideIn, SamplePattern pattern)
        : stride(strideIn) {
        const size_t lead = rng() % 16;
        bytes.resize(lead + static_cast<size_t>(stride) * (rows - 1) + static_cast<size_t>(rowBytes));
        FillSamplePattern(rng, bytes.data(), bytes.size(), pattern);
        ptr = bytes.data() + lead;
    }
};

// One call of a primitive on prepared inputs: call(fn, out) runs fn with its output in the guarded
// area at out and returns its status.
template <typename Fn> using Call = std::function<int32_t(Fn*, uint8_t*)>;

// The reference's output against every implementation's, guards included.
template <typename Fn> void Compare(const std::vector<Implementation<Fn>>& impls, Fn* reference,
                                    size_t outSize, size_t offset, const Call<Fn>& call,
                                    const std::string& what) {
    Guarded expected(outSize, offset);
    ASSERT_EQ(call(reference, expected.data()), StatusOk) << what;
    for (const auto& impl : impls) {
        Guarded actual(outSize, offset);
        ForcedLevel forced(impl.level);
        ASSERT_EQ(call(impl.fn, actual.data()), StatusOk) << impl.name << ", " << what;
        ASSERT_TRUE(SameBytes(impl.name.c_str(), expected, actual, impl.level)) << what;
    }
}

std::vector<int32_t> Widths() {
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 50; ++w) widths.push_back(w);
    for (int32_t w : {63, 64, 65, 959, 960, 961, 1919, 1920, 1921, 3839, 3840, 3841}) widths.push_back(w);
    return widths;
}

// The geometry of one case: the output's size, and gaps (or none) after each row of every plane.
struct Shape {
    PlaneSize size;
    int32_t gap[2];
    size_t offset;
    SamplePattern pattern[3];
    std::string Describe() const {
        return std::to_string(size.width) + "x" + std::to_string(size.height) + ", gaps " +
               std::to_string(gap[0]) + " " + std::to_string(gap[1]);
    }
};

// For each width, a few heights, tight rows and gapped ones, and patterns drawn per plane.
void ForEachShape(const char* name, const std::function<void(std::mt19937&, const Shape&)>& body) {
    std::mt19937 rng = Rng(name);
    for (int32_t width : Widths()) {
        for (int repeat = 0; repeat < 4; ++repeat) {
            Shape shape;
            shape.size = {width, 1 + static_cast<int32_t>(rng() % 4)};
            for (int32_t& gap : shape.gap) gap = repeat % 2 ? 1 + static_cast<int32_t>(rng() % 33) : 0;
            shape.offset = rng() % 32;
            for (SamplePattern& p : shape.pattern) p = static_cast<SamplePattern>(rng() % kSamplePatterns);
            body(rng, shape);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

using PlaneFn = decltype(ref::MapLumaToVideoRange); // every plane -> plane primitive has this type

// The one-plane primitives: the output's width in samples, the source's row bytes and rows per
// output row.
struct PlanePrimitive {
    const char* name;
    const VariantTable<PlaneFn>& table;
    PlaneFn* reference;
    int32_t srcBytesPerSample, srcRowsPerRow, dstBytesPerSample;
    bool inPlace; // whether the reference may write over its source
};

const PlanePrimitive kPlanePrimitives[] = {
    {"MapLumaToVideoRange", variants::kMapLumaToVideoRange, ref::MapLumaToVideoRange, 1, 1, 1, true},
    {"Downsample2x1", variants::kDownsample2x1, ref::Downsample2x1, 2, 1, 1, true},
    {"Downsample1x2", variants::kDownsample1x2, ref::Downsample1x2, 1, 2, 1, true},
    {"Downsample2x2", variants::kDownsample2x2, ref::Downsample2x2, 2, 2, 1, true},
    {"ExpandBgrToBgrx", variants::kExpandBgrToBgrx, ref::ExpandBgrToBgrx, 3, 1, 4, false},
};

TEST(Checkasm, VideoPlanes) {
    for (const PlanePrimitive& p : kPlanePrimitives) {
        const auto impls = CheckedImplementations(p.table, p.reference, p.name);
        ForEachShape(p.name, [&](std::mt19937& rng, const Shape& s) {
            const int32_t w = s.size.width, h = s.size.height;
            const Source src(rng, int64_t{p.srcBytesPerSample} * w, p.srcRowsPerRow * h,
                             p.srcBytesPerSample * w + s.gap[0], s.pattern[0]);
            const int32_t dstStride = p.dstBytesPerSample * w + s.gap[1];
            const size_t outSize = static_cast<size_t>(dstStride) * (h - 1) + p.dstBytesPerSample * w;
            Compare<PlaneFn>(
                impls, p.reference, outSize, s.offset,
                [&](PlaneFn* fn, uint8_t* out) { return fn(src.ptr, src.stride, out, dstStride, s.size); },
                s.Describe());
        });
    }
}

// The 4-byte rows also go upward, as a bottom-up frame is written.
TEST(Checkasm, ExpandBgrToBgrxUpward) {
    const auto impls =
        CheckedImplementations(variants::kExpandBgrToBgrx, ref::ExpandBgrToBgrx, "ExpandBgrToBgrx");
    ForEachShape("ExpandBgrToBgrxUpward", [&](std::mt19937& rng, const Shape& s) {
        const int32_t w = s.size.width, h = s.size.height;
        const Source src(rng, 3 * w, h, 3 * w + s.gap[0], s.pattern[0]);
        const int32_t up = 4 * w + s.gap[1];
        const size_t outSize = static_cast<size_t>(up) * (h - 1) + 4 * w;
        Compare<PlaneFn>(
            impls, ref::ExpandBgrToBgrx, outSize, s.offset,
            [&](PlaneFn* fn, uint8_t* out) {
                return fn(src.ptr, src.stride, out + static_cast<size_t>(up) * (h - 1), -up, s.size);
            },
            s.Describe());
    });
}

// In place: the output rows over the source rows, with the source's stride. The inputs are
// copied into the guarded area first, so both sides start from the same bytes.
TEST(Checkasm, VideoPlanesInPlace) {
    for (const PlanePrimitive& p : kPlanePrimitives) {
        if (!p.inPlace) continue;
        const auto impls = Implementations(p.table, p.reference, p.name);
        ForEachShape(p.name, [&](std::mt19937& rng, const Shape& s) {
            const int32_t w = s.size.width, h = s.size.height;
            const int32_t rows = p.srcRowsPerRow * h, stride = p.srcBytesPerSample * w + s.gap[0];
            const Source src(rng, int64_t{p.srcBytesPerSample} * w, rows, stride, s.pattern[0]);
            const size_t n = static_cast<size_t>(stride) * (rows - 1) + p.srcBytesPerSample * w;
            Compare<PlaneFn>(
                impls, p.reference, n, s.offset,
                [&](PlaneFn* fn, uint8_t* out) {
                    std::memcpy(out, src.ptr, n);
                    return fn(out, stride, out, stride, s.size);
                },
                s.Describe());
        });
    }
}

using ChromaFn = decltype(ref::InterleaveChromaToVideoRange);
using Yuy2Fn = decltype(ref::ConvertYCbCrToYuy2);
using BgrFn = decltype(ref::ConvertBgrToYCbCr);

TEST(Checkasm, InterleaveChromaToVideoRange) {
    const auto impls =
        CheckedImplementations(variants::kInterleaveChromaToVideoRange, ref::InterleaveChromaToVideoRange,
                               "InterleaveChromaToVideoRange");
    ForEachShape("InterleaveChromaToVideoRange", [&](std::mt19937& rng, const Shape& s) {
        const int32_t w = s.size.width, h = s.size.height;
        // Cb and Cr share a stride; Cr's allocation ends with its last sample.
        const Source cb(rng, w, h, w + s.gap[0], s.pattern[0]), cr(rng, w, h, w + s.gap[0], s.pattern[1]);
        const uint8_t* chroma[2] = {cb.ptr, cr.ptr};
        const int32_t dstStride = 2 * w + s.gap[1];
        Compare<ChromaFn>(
            impls, ref::InterleaveChromaToVideoRange, static_cast<size_t>(dstStride) * (h - 1) + 2 * w,
            s.offset,
            [&](ChromaFn* fn, uint8_t* out) { return fn(chroma, cb.stride, out, dstStride, s.size); },
            s.Describe());
    });
}

TEST(Checkasm, ConvertYCbCrToYuy2) {
    const auto impls =
        CheckedImplementations(variants::kConvertYCbCrToYuy2, ref::ConvertYCbCrToYuy2, "ConvertYCbCrToYuy2");
    ForEachShape("ConvertYCbCrToYuy2", [&](std::mt19937& rng, const Shape& s) {
        const int32_t w = s.size.width, h = s.size.height, pairs = (w + 1) / 2;
        const Source luma(rng, w, h, w + s.gap[0], s.pattern[0]);
        const int32_t chromaStride = pairs + s.gap[1];
        const Source cb(rng, pairs, h, chromaStride, s.pattern[1]),
            cr(rng, pairs, h, chromaStride, s.pattern[2]);
        const uint8_t* chroma[2] = {cb.ptr, cr.ptr};
        const int32_t dstStride = 4 * pairs + s.gap[0];
        Compare<Yuy2Fn>(
            impls, ref::ConvertYCbCrToYuy2, static_cast<size_t>(dstStride) * (h - 1) + 4 * pairs, s.offset,
            [&](Yuy2Fn* fn, uint8_t* out) {
                return fn(luma.ptr, luma.stride, chroma, chromaStride, out, dstStride, s.size);
            },
            s.Describe());
    });
}

// The three planes sit one after another in one guarded area, sharing the stride.
TEST(Checkasm, ConvertBgrToYCbCr) {
    const auto impls =
        CheckedImplementations(variants::kConvertBgrToYCbCr, ref::ConvertBgrToYCbCr, "ConvertBgrToYCbCr");
    ForEachShape("ConvertBgrToYCbCr", [&](std::mt19937& rng, const Shape& s) {
        const int32_t w = s.size.width, h = s.size.height;
        const Source src(rng, 3 * w, h, 3 * w + s.gap[0], s.pattern[0]);
        const int32_t dstStride = w + s.gap[1];
        const size_t plane = static_cast<size_t>(dstStride) * (h - 1) + w;
        Compare<BgrFn>(
            impls, ref::ConvertBgrToYCbCr, 3 * plane, s.offset,
            [&](BgrFn* fn, uint8_t* out) {
                uint8_t* planes[3] = {out, out + plane, out + 2 * plane};
                return fn(src.ptr, src.stride, planes, dstStride, s.size);
            },
            s.Describe());
    });
}

// Every sample value through each mapping, at every position of a step: rows of 263 samples
// counting up from a different start each.
TEST(Checkasm, VideoRangeEveryValue) {
    constexpr int32_t kWidth = 263, kHeight = 16;
    std::vector<uint8_t> planes[3];
    for (int k = 0; k < 3; ++k) {
        planes[k].resize(static_cast<size_t>(kWidth) * kHeight);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                planes[k][static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(x + 17 * y + 101 * k);
    }
    const uint8_t* chroma[2] = {planes[1].data(), planes[2].data()};
    const PlaneSize size{kWidth, kHeight};
    Compare<PlaneFn>(
        Implementations(variants::kMapLumaToVideoRange, ref::MapLumaToVideoRange, "MapLumaToVideoRange"),
        ref::MapLumaToVideoRange, planes[0].size(), 0,
        [&](PlaneFn* fn, uint8_t* out) { return fn(planes[0].data(), kWidth, out, kWidth, size); }, "luma");
    Compare<ChromaFn>(
        Implementations(variants::kInterleaveChromaToVideoRange, ref::InterleaveChromaToVideoRange,
                        "InterleaveChromaToVideoRange"),
        ref::InterleaveChromaToVideoRange, 2 * planes[0].size(), 0,
        [&](ChromaFn* fn, uint8_t* out) { return fn(chroma, kWidth, out, 2 * kWidth, size); }, "chroma");
    // YUY2 takes the first 132 chroma samples of each row, which still meet every value over the
    // rows; its odd width ends on a lone pixel.
    constexpr int32_t kYuy2Stride = 4 * ((kWidth + 1) / 2);
    Compare<Yuy2Fn>(
        Implementations(variants::kConvertYCbCrToYuy2, ref::ConvertYCbCrToYuy2, "ConvertYCbCrToYuy2"),
        ref::ConvertYCbCrToYuy2, static_cast<size_t>(kYuy2Stride) * kHeight, 0,
        [&](Yuy2Fn* fn, uint8_t* out) {
            return fn(planes[0].data(), kWidth, chroma, kWidth, out, kYuy2Stride, size);
        },
        "YUY2");
}

// A refused call: what is missing, the strides and the size, and the status the reference gives.
enum Missing { kNothing, kSource, kSecondPlane, kDestination };
struct Refused {
    int32_t status;
    Missing missing;
    int32_t srcStride, chromaStride, dstStride; // chromaStride: YUY2's only
    PlaneSize size;
};

// Each case with the reference and every implementation: the same status, and not a byte written.
// invoke(fn, src, planes, case, out) makes the call: src is the source and planes two chroma planes
// (both null for kSource, the second for kSecondPlane), out the output (null for kDestination).
template <typename Fn, typename Invoke> void Refusals(const VariantTable<Fn>& table, Fn* reference,
                                                      const char* primitive,
                                                      const std::vector<Refused>& cases, Invoke&& invoke) {
    static const uint8_t plane[256] = {};
    for (const Refused& c : cases) {
        const uint8_t* src = c.missing == kSource ? nullptr : plane;
        const uint8_t* planes[2] = {plane, c.missing == kSecondPlane ? nullptr : plane};
        const auto call = [&](Fn* fn, uint8_t* out) {
            return invoke(fn, src, src ? planes : nullptr, c, c.missing == kDestination ? nullptr : out);
        };
        const std::string what = std::string(primitive) + " refusing " + std::to_string(c.status) +
                                 ", strides " + std::to_string(c.srcStride) + " " +
                                 std::to_string(c.dstStride);
        Guarded out(256);
        ASSERT_EQ(call(reference, out.data()), c.status) << what;
        for (const auto& impl : Implementations(table, reference, primitive)) {
            ASSERT_EQ(call(impl.fn, out.data()), c.status) << impl.name << ": " << what;
            const Guarded untouched(256);
            ASSERT_TRUE(SameBytes(impl.name.c_str(), untouched, out, impl.level)) << what;
        }
    }
}

TEST(Checkasm, VideoRefusals) {
    const auto plane = [](PlaneFn* fn, const uint8_t* src, const uint8_t* const*, const Refused& c,
                          uint8_t* out) { return fn(src, c.srcStride, out, c.dstStride, c.size); };
    for (const PlanePrimitive& p : kPlanePrimitives) {
        // A row of 16 samples: the source holds 16 s bytes of each of its rows, the output 16 d.
        const int32_t s = 16 * p.srcBytesPerSample, d = 16 * p.dstBytesPerSample;
        std::vector<Refused> cases = {
            {StatusNullPointer, kSource, s, 0, d, {0, 1}},
            {StatusNullPointer, kDestination, s, 0, d, {16, 1}},
            {StatusBadSize, kNothing, 0, 0, 0, {0, 1}},
            {StatusBadSize, kNothing, s, 0, d, {16, -1}},
            {StatusBadStep, kNothing, s - 1, 0, d, {16, 1}},
            {StatusBadStep, kNothing, s, 0, d - 1, {16, 1}},
        };
        // Only the 4-byte rows may go upward.
        if (p.reference != ref::ExpandBgrToBgrx)
            cases.push_back({StatusBadStep, kNothing, s, 0, -d, {16, 1}});
        Refusals(p.table, p.reference, p.name, cases, plane);
    }
    // Upward, by as much as a row holds.
    Refusals(variants::kExpandBgrToBgrx, ref::ExpandBgrToBgrx, "ExpandBgrToBgrx",
             {{StatusBadStep, kNothing, 48, 0, -63, {16, 1}}},
             [](PlaneFn* fn, const uint8_t* src, const uint8_t* const*, const Refused& c, uint8_t* out) {
                 return fn(src, c.srcStride, out ? out + 64 : nullptr, c.dstStride, c.size);
             });
    Refusals(variants::kInterleaveChromaToVideoRange, ref::InterleaveChromaToVideoRange,
             "InterleaveChromaToVideoRange",
             {
                 {StatusNullPointer, kSource, 16, 0, 32, {16, 1}},
                 {StatusNullPointer, kSecondPlane, 16, 0, 32, {16, 1}},
                 {StatusNullPointer, kDestination, 16, 0, 32, {16, 1}},
                 {StatusBadSize, kNothing, 16, 0, 32, {-1, 1}},
                 {StatusBadStep, kNothing, 15, 0, 32, {16, 1}},
                 {StatusBadStep, kNothing, 16, 0, 31, {16, 1}},
             },
             [](ChromaFn* fn, const uint8_t*, const uint8_t* const* planes, const Refused& c, uint8_t* out) {
                 return fn(planes, c.srcStride, out, c.dstStride, c.size);
             });
    Refusals(variants::kConvertBgrToYCbCr, ref::ConvertBgrToYCbCr, "ConvertBgrToYCbCr",
             {
                 {StatusNullPointer, kSource, 48, 0, 16, {16, 1}},
                 {StatusNullPointer, kDestination, 48, 0, 16, {16, 1}},
                 {StatusNullPointer, kSecondPlane, 48, 0, 16, {16, 1}},
                 {StatusBadSize, kNothing, 48, 0, 16, {16, 0}},
                 {StatusBadStep, kNothing, 47, 0, 16, {16, 1}},
                 {StatusBadStep, kNothing, 48, 0, 15, {16, 1}},
             },
             [](BgrFn* fn, const uint8_t* src, const uint8_t* const*, const Refused& c, uint8_t* out) {
                 // The three planes sit in the guarded area; the second is missing for kSecondPlane.
                 if (!out) return fn(src, c.srcStride, nullptr, c.dstStride, c.size);
                 uint8_t* planes[3] = {out, c.missing == kSecondPlane ? nullptr : out + 64, out + 128};
                 return fn(src, c.srcStride, planes, c.dstStride, c.size);
             });
    // An odd width's last pair counts in the chroma and output rows: 17 pixels are 9 pairs.
    Refusals(
        variants::kConvertYCbCrToYuy2, ref::ConvertYCbCrToYuy2, "ConvertYCbCrToYuy2",
        {
            {StatusNullPointer, kSource, 17, 9, 36, {17, 1}},
            {StatusNullPointer, kSecondPlane, 17, 9, 36, {17, 1}},
            {StatusNullPointer, kDestination, 17, 9, 36, {17, 1}},
            {StatusBadSize, kNothing, 17, 9, 36, {17, 0}},
            {StatusBadStep, kNothing, 16, 9, 36, {17, 1}},
            {StatusBadStep, kNothing, 17, 8, 36, {17, 1}},
            {StatusBadStep, kNothing, 17, 9, 35, {17, 1}},
        },
        [](Yuy2Fn* fn, const uint8_t* src, const uint8_t* const* planes, const Refused& c, uint8_t* out) {
            return fn(src, c.srcStride, planes, c.chromaStride, out, c.dstStride, c.size);
        });
}

// The other ranges and matrices. colour 0 is held to the primitives above by the known-answer
// tests; here every colour, every implementation against the reference.
using LumaVideoFn = decltype(ref::MapLumaToVideo);
using ChromaVideoFn = decltype(ref::InterleaveChromaToVideo);
using Yuy2VideoFn = decltype(ref::ConvertYCbCrToYuy2Video);
constexpr int32_t kColours[] = {0, VideoColourFull, VideoColourBt709, VideoColourFull | VideoColourBt709};

std::string WithColour(const Shape& s, int32_t colour) {
    return s.Describe() + ", colour " + std::to_string(colour);
}

// Luma, its chroma at full resolution (three planes sharing a stride), and in place over the luma.
TEST(Checkasm, MapLumaToVideo) {
    const auto impls =
        CheckedImplementations(variants::kMapLumaToVideo, ref::MapLumaToVideo, "MapLumaToVideo");
    ForEachShape("MapLumaToVideo", [&](std::mt19937& rng, const Shape& s) {
        const int32_t w = s.size.width, h = s.size.height, stride = w + s.gap[0];
        const Source y(rng, w, h, stride, s.pattern[0]), cb(rng, w, h, stride, s.pattern[1]),
            cr(rng, w, h, stride, s.pattern[2]);
        const int32_t dstStride = w + s.gap[1];
        const size_t n = static_cast<size_t>(stride) * (h - 1) + w;
        for (int32_t colour : kColours) {
            const uint8_t* planes[3] = {y.ptr, cb.ptr, cr.ptr};
            Compare<LumaVideoFn>(
                impls, ref::MapLumaToVideo, static_cast<size_t>(dstStride) * (h - 1) + w, s.offset,
                [&](LumaVideoFn* fn, uint8_t* out) {
                    return fn(planes, stride, out, dstStride, s.size, colour);
                },
                WithColour(s, colour));
            Compare<LumaVideoFn>(
                impls, ref::MapLumaToVideo, n, s.offset,
                [&](LumaVideoFn* fn, uint8_t* out) {
                    std::memcpy(out, y.ptr, n);
                    const uint8_t* own[3] = {out, cb.ptr, cr.ptr};
                    return fn(own, stride, out, stride, s.size, colour);
                },
                "in place, " + WithColour(s, colour));
            if (::testing::Test::HasFatalFailure()) return;
        }
    });
}

TEST(Checkasm, InterleaveChromaToVideo) {
    const auto impls = CheckedImplementations(variants::kInterleaveChromaToVideo,
                                              ref::InterleaveChromaToVideo, "InterleaveChromaToVideo");
    ForEachShape("InterleaveChromaToVideo", [&](std::mt19937& rng, const Shape& s) {
        const int32_t w = s.size.width, h = s.size.height;
        const Source cb(rng, w, h, w + s.gap[0], s.pattern[0]), cr(rng, w, h, w + s.gap[0], s.pattern[1]);
        const uint8_t* chroma[2] = {cb.ptr, cr.ptr};
        const int32_t dstStride = 2 * w + s.gap[1];
        for (int32_t colour : kColours) {
            Compare<ChromaVideoFn>(
                impls, ref::InterleaveChromaToVideo, static_cast<size_t>(dstStride) * (h - 1) + 2 * w,
                s.offset,
                [&](ChromaVideoFn* fn, uint8_t* out) {
                    return fn(chroma, cb.stride, out, dstStride, s.size, colour);
                },
                WithColour(s, colour));
            if (::testing::Test::HasFatalFailure()) return;
        }
    });
}

TEST(Checkasm, ConvertYCbCrToYuy2Video) {
    const auto impls = CheckedImplementations(variants::kConvertYCbCrToYuy2Video,
                                              ref::ConvertYCbCrToYuy2Video, "ConvertYCbCrToYuy2Video");
    ForEachShape("ConvertYCbCrToYuy2Video", [&](std::mt19937& rng, const Shape& s) {
        const int32_t w = s.size.width, h = s.size.height, pairs = (w + 1) / 2, stride = w + s.gap[0];
        const Source y(rng, w, h, stride, s.pattern[0]), fullCb(rng, w, h, stride, s.pattern[1]),
            fullCr(rng, w, h, stride, s.pattern[2]);
        const int32_t chromaStride = pairs + s.gap[1];
        const Source cb(rng, pairs, h, chromaStride, s.pattern[2]),
            cr(rng, pairs, h, chromaStride, s.pattern[1]);
        const uint8_t* planes[3] = {y.ptr, fullCb.ptr, fullCr.ptr};
        const uint8_t* chroma[2] = {cb.ptr, cr.ptr};
        const int32_t dstStride = 4 * pairs + s.gap[0];
        for (int32_t colour : kColours) {
            Compare<Yuy2VideoFn>(
                impls, ref::ConvertYCbCrToYuy2Video, static_cast<size_t>(dstStride) * (h - 1) + 4 * pairs,
                s.offset,
                [&](Yuy2VideoFn* fn, uint8_t* out) {
                    return fn(planes, stride, chroma, chromaStride, out, dstStride, s.size, colour);
                },
                WithColour(s, colour));
            if (::testing::Test::HasFatalFailure()) return;
        }
    });
}

// Every Cb, Cr pair, with luma 0, 255 and values between, through every colour: the clamps of
// BT.709's luma and chroma at both ends, at every position of a step (rows of 256 pairs, Cb
// counting along the row from a start that moves, Cr down the rows).
TEST(Checkasm, VideoColourEveryPair) {
    constexpr int32_t kWidth = 256, kHeight = 256;
    std::vector<uint8_t> planes[3];
    for (auto& p : planes) p.resize(static_cast<size_t>(kWidth) * kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const size_t i = static_cast<size_t>(y) * kWidth + x;
            planes[0][i] = static_cast<uint8_t>(x % 3 == 0 ? 0 : x % 3 == 1 ? 255 : 7 * x + y);
            planes[1][i] = static_cast<uint8_t>(x + 5 * y);
            planes[2][i] = static_cast<uint8_t>(y);
        }
    const uint8_t* full[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    const PlaneSize size{kWidth, kHeight};
    for (int32_t colour : kColours) {
        const std::string what = "colour " + std::to_string(colour);
        Compare<LumaVideoFn>(
            Implementations(variants::kMapLumaToVideo, ref::MapLumaToVideo, "MapLumaToVideo"),
            ref::MapLumaToVideo, planes[0].size(), 0,
            [&](LumaVideoFn* fn, uint8_t* out) { return fn(full, kWidth, out, kWidth, size, colour); }, what);
        Compare<ChromaVideoFn>(
            Implementations(variants::kInterleaveChromaToVideo, ref::InterleaveChromaToVideo,
                            "InterleaveChromaToVideo"),
            ref::InterleaveChromaToVideo, 2 * planes[0].size(), 0,
            [&](ChromaVideoFn* fn, uint8_t* out) {
                return fn(full + 1, kWidth, out, 2 * kWidth, size, colour);
            },
            what);
        // YUY2 takes its pairs' chroma from the first half of each row: Cb still meets every value.
        Compare<Yuy2VideoFn>(
            Implementations(variants::kConvertYCbCrToYuy2Video, ref::ConvertYCbCrToYuy2Video,
                            "ConvertYCbCrToYuy2Video"),
            ref::ConvertYCbCrToYuy2Video, static_cast<size_t>(2 * kWidth) * kHeight, 0,
            [&](Yuy2VideoFn* fn, uint8_t* out) {
                return fn(full, kWidth, full + 1, kWidth, out, 2 * kWidth, size, colour);
            },
            what);
    }
}

// Refused calls of the colour primitives: a colour of unknown bits, and BT.709 without the
// luma's chroma planes (which the other colours do not read, and may lack).
TEST(Checkasm, VideoColourRefusals) {
    static const uint8_t plane[256] = {};
    const uint8_t* all[3] = {plane, plane, plane};
    const uint8_t* lumaOnly[3] = {plane, nullptr, nullptr};
    struct Case {
        int32_t status;
        const uint8_t* const* planes;
        int32_t colour;
    };
    const Case cases[] = {
        {StatusBadRange, all, 4},
        {StatusBadRange, all, -1},
        {StatusNullPointer, lumaOnly, VideoColourBt709},
        {StatusNullPointer, lumaOnly, VideoColourBt709 | VideoColourFull},
        {StatusOk, lumaOnly, VideoColourFull},
    };
    for (const Case& c : cases) {
        const std::string what =
            "status " + std::to_string(c.status) + ", colour " + std::to_string(c.colour);
        const auto luma = [&](LumaVideoFn* fn, uint8_t* out) {
            return fn(c.planes, 16, out, 16, {16, 1}, c.colour);
        };
        const auto yuy2 = [&](Yuy2VideoFn* fn, uint8_t* out) {
            return fn(c.planes, 17, all + 1, 9, out, 36, {17, 1}, c.colour);
        };
        Guarded expected(256);
        ASSERT_EQ(luma(ref::MapLumaToVideo, expected.data()), c.status) << what;
        for (const auto& impl :
             Implementations(variants::kMapLumaToVideo, ref::MapLumaToVideo, "MapLumaToVideo")) {
            Guarded out(256);
            ASSERT_EQ(luma(impl.fn, out.data()), c.status) << impl.name << ": " << what;
            ASSERT_TRUE(SameBytes(impl.name.c_str(), expected, out, impl.level)) << what;
        }
        Guarded expectedYuy2(256);
        ASSERT_EQ(yuy2(ref::ConvertYCbCrToYuy2Video, expectedYuy2.data()), c.status) << what;
        for (const auto& impl : Implementations(variants::kConvertYCbCrToYuy2Video,
                                                ref::ConvertYCbCrToYuy2Video, "ConvertYCbCrToYuy2Video")) {
            Guarded out(256);
            ASSERT_EQ(yuy2(impl.fn, out.data()), c.status) << impl.name << ": " << what;
            ASSERT_TRUE(SameBytes(impl.name.c_str(), expectedYuy2, out, impl.level)) << what;
        }
        if (c.planes == all)
            for (const auto& impl :
                 Implementations(variants::kInterleaveChromaToVideo, ref::InterleaveChromaToVideo,
                                 "InterleaveChromaToVideo")) {
                Guarded out(256);
                ASSERT_EQ(impl.fn(all, 16, out.data(), 32, {16, 1}, c.colour), c.status)
                    << impl.name << ": " << what;
            }
    }
    // The checks the colour-free primitives make, the same here.
    Refusals(
        variants::kInterleaveChromaToVideo, ref::InterleaveChromaToVideo, "InterleaveChromaToVideo",
        {
            {StatusNullPointer, kSecondPlane, 16, 0, 32, {16, 1}},
            {StatusNullPointer, kDestination, 16, 0, 32, {16, 1}},
            {StatusBadSize, kNothing, 16, 0, 32, {-1, 1}},
            {StatusBadStep, kNothing, 16, 0, 31, {16, 1}},
        },
        [](ChromaVideoFn* fn, const uint8_t*, const uint8_t* const* planes, const Refused& c, uint8_t* out) {
            return fn(planes, c.srcStride, out, c.dstStride, c.size, VideoColourBt709);
        });
    Refusals(variants::kConvertYCbCrToYuy2Video, ref::ConvertYCbCrToYuy2Video, "ConvertYCbCrToYuy2Video",
             {
                 {StatusNullPointer, kSource, 17, 9, 36, {17, 1}},
                 {StatusBadSize, kNothing, 17, 9, 36, {17, 0}},
                 {StatusBadStep, kNothing, 16, 9, 36, {17, 1}},
                 {StatusBadStep, kNothing, 17, 8, 36, {17, 1}},
                 {StatusBadStep, kNothing, 17, 9, 35, {17, 1}},
             },
             [](Yuy2VideoFn* fn, const uint8_t* src, const uint8_t* const* planes, const Refused& c,
                uint8_t* out) {
                 const uint8_t* full[3] = {src, src, src};
                 return fn(src ? full : nullptr, c.srcStride, planes, c.chromaStride, out, c.dstStride,
                           c.size, VideoColourBt709);
             });
}

// Inputs of a 1080p frame's band of 16 rows, or the rows that the output stage hands over for it.
struct BenchPlanes {
    static constexpr int32_t kWidth = 1920, kRows = 16;
    std::vector<uint8_t> in[3], out;
    const uint8_t* chroma[2];
    BenchPlanes() : out(static_cast<size_t>(4 * kWidth) * kRows) {
        std::mt19937 rng(21);
        for (auto& plane : in) {
            plane.resize(static_cast<size_t>(3 * kWidth) * kRows);
            for (auto& v : plane) v = static_cast<uint8_t>(rng());
        }
        chroma[0] = in[1].data();
        chroma[1] = in[2].data();
    }
};

CHECKASM_BENCH(MapLumaToVideoRange) {
    BenchPlanes b;
    BenchImplementations(
        variants::kMapLumaToVideoRange, ref::MapLumaToVideoRange, "MapLumaToVideoRange", "1920x16", 1,
        [&](auto* fn) {
            fn(b.in[0].data(), b.kWidth, b.out.data(), b.kWidth, PlaneSize{b.kWidth, b.kRows});
        });
}

CHECKASM_BENCH(InterleaveChromaToVideoRange) {
    BenchPlanes b;
    BenchImplementations(variants::kInterleaveChromaToVideoRange, ref::InterleaveChromaToVideoRange,
                         "InterleaveChromaToVideoRange", "960x8 pairs (1920-byte rows)", 1, [&](auto* fn) {
                             fn(b.chroma, b.kWidth / 2, b.out.data(), b.kWidth, PlaneSize{b.kWidth / 2, 8});
                         });
}

CHECKASM_BENCH(ConvertYCbCrToYuy2) {
    BenchPlanes b;
    BenchImplementations(variants::kConvertYCbCrToYuy2, ref::ConvertYCbCrToYuy2, "ConvertYCbCrToYuy2",
                         "1920x16", 1, [&](auto* fn) {
                             fn(b.in[0].data(), b.kWidth, b.chroma, b.kWidth / 2, b.out.data(), 2 * b.kWidth,
                                PlaneSize{b.kWidth, b.kRows});
                         });
}

// The colour primitives under BT.709 (limited range), which does the most work.
CHECKASM_BENCH(VideoColourBt709) {
    BenchPlanes b;
    const uint8_t* full[3] = {b.in[0].data(), b.in[1].data(), b.in[2].data()};
    BenchImplementations(
        variants::kMapLumaToVideo, ref::MapLumaToVideo, "MapLumaToVideo", "1920x16, BT.709", 1,
        [&](auto* fn) {
            fn(full, b.kWidth, b.out.data(), b.kWidth, PlaneSize{b.kWidth, b.kRows}, VideoColourBt709);
        });
    BenchImplementations(
        variants::kInterleaveChromaToVideo, ref::InterleaveChromaToVideo, "InterleaveChromaToVideo",
        "960x8 pairs, BT.709", 1, [&](auto* fn) {
            fn(b.chroma, b.kWidth / 2, b.out.data(), b.kWidth, PlaneSize{b.kWidth / 2, 8}, VideoColourBt709);
        });
    BenchImplementations(variants::kConvertYCbCrToYuy2Video, ref::ConvertYCbCrToYuy2Video,
                         "ConvertYCbCrToYuy2Video", "1920x16, BT.709", 1, [&](auto* fn) {
                             fn(full, b.kWidth, b.chroma, b.kWidth / 2, b.out.data(), 2 * b.kWidth,
                                PlaneSize{b.kWidth, b.kRows}, VideoColourBt709);
                         });
}

CHECKASM_BENCH(ExpandBgrToBgrx) {
    BenchPlanes b;
    BenchImplementations(
        variants::kExpandBgrToBgrx, ref::ExpandBgrToBgrx, "ExpandBgrToBgrx", "1920x16", 1, [&](auto* fn) {
            fn(b.in[0].data(), 3 * b.kWidth, b.out.data(), 4 * b.kWidth, PlaneSize{b.kWidth, b.kRows});
        });
}

// The chroma reductions as the layouts use them on a 1080p band: 4:2:2's 960-wide chroma to 4:2:0's
// (1x2), and 4:4:4's 1920-wide chroma to 4:2:2's (2x1) or 4:2:0's (2x2).
CHECKASM_BENCH(Downsample) {
    BenchPlanes b;
    const auto run = [&](const auto& table, auto* reference, const char* name, const char* inputs,
                         int32_t srcWidth, PlaneSize dstSize) {
        BenchImplementations(table, reference, name, inputs, 1, [&](auto* fn) {
            fn(b.in[1].data(), srcWidth, b.out.data(), dstSize.width, dstSize);
        });
    };
    run(variants::kDownsample1x2, ref::Downsample1x2, "Downsample1x2", "960x8 from 960x16", 960, {960, 8});
    run(variants::kDownsample2x1, ref::Downsample2x1, "Downsample2x1", "960x16 from 1920x16", 1920,
        {960, 16});
    run(variants::kDownsample2x2, ref::Downsample2x2, "Downsample2x2", "960x8 from 1920x16", 1920, {960, 8});
}

CHECKASM_BENCH(ConvertBgrToYCbCr) {
    BenchPlanes b;
    uint8_t* planes[3] = {b.out.data(), b.out.data() + 1920 * 16, b.out.data() + 2 * 1920 * 16};
    BenchImplementations(variants::kConvertBgrToYCbCr, ref::ConvertBgrToYCbCr, "ConvertBgrToYCbCr", "1920x16",
                         1, [&](auto* fn) {
                             fn(b.in[0].data(), 3 * b.kWidth, planes, b.kWidth, PlaneSize{b.kWidth, b.kRows});
                         });
}

} // namespace
} // namespace checkasm
