// The video layouts' contracts: the range mapping against the real-valued BT.601 scaling rounded
// to nearest, for every sample value and every layout that maps; YUY2's odd last pixel; the
// averages' rounding; BGR's forward transform on greys and the cube's corners; BGRX's fourth byte
// and upward rows; the order of the argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "primitives/primitives.h"

namespace {

// 16 + 219 v / 255 and 128 + 224 (v - 128) / 255, to nearest (255 is odd: never a tie).
int32_t NearestLuma(int32_t v) { return static_cast<int32_t>(std::lround(16.0 + 219.0 * v / 255.0)); }
int32_t NearestChroma(int32_t v) {
    return static_cast<int32_t>(std::lround(128.0 + 224.0 * (v - 128) / 255.0));
}

TEST(VideoRange, EveryValueToNearestInEveryLayout) {
    // Each plane's row holds 0..255; Cr runs backwards, so that Cb and Cr differ everywhere.
    std::vector<uint8_t> y(256), cb(256), cr(256);
    for (int32_t v = 0; v < 256; ++v) {
        y[v] = cb[v] = static_cast<uint8_t>(v);
        cr[v] = static_cast<uint8_t>(255 - v);
    }
    const uint8_t* chroma[2] = {cb.data(), cr.data()};
    std::vector<uint8_t> luma(256), pairs(512), yuy2(512);
    ASSERT_EQ(MapLumaToVideoRange(y.data(), 256, luma.data(), 256, {256, 1}), StatusOk);
    ASSERT_EQ(InterleaveChromaToVideoRange(chroma, 256, pairs.data(), 512, {256, 1}), StatusOk);
    // 256 pixels of YUY2 take the first 128 chroma samples.
    ASSERT_EQ(ConvertYCbCrToYuy2(y.data(), 256, chroma, 128, yuy2.data(), 512, {256, 1}), StatusOk);
    for (int32_t v = 0; v < 256; ++v) {
        EXPECT_EQ(luma[v], NearestLuma(v)) << v;
        EXPECT_EQ(pairs[2 * v], NearestChroma(v)) << v;
        EXPECT_EQ(pairs[2 * v + 1], NearestChroma(255 - v)) << v;
        EXPECT_EQ(yuy2[2 * v], NearestLuma(v)) << v;
    }
    for (int32_t k = 0; k < 128; ++k) {
        EXPECT_EQ(yuy2[4 * k + 1], NearestChroma(k)) << k;
        EXPECT_EQ(yuy2[4 * k + 3], NearestChroma(255 - k)) << k;
    }
    // The ends of the ranges, and neutral chroma kept neutral.
    struct Point {
        int32_t v, luma, chroma;
    };
    for (const Point& p : {Point{0, 16, 16}, Point{128, 126, 128}, Point{255, 235, 240}}) {
        EXPECT_EQ(luma[p.v], p.luma) << p.v;
        EXPECT_EQ(pairs[2 * p.v], p.chroma) << p.v;
    }
}

// An odd width's last pair repeats its one pixel, and nothing past the last luma sample is read
// (the row's allocation ends there) or written.
TEST(Yuy2, OddWidthRepeatsTheLastPixel) {
    const std::vector<uint8_t> y = {0, 255, 128};
    const std::vector<uint8_t> cb = {0, 255}, cr = {255, 128};
    const uint8_t* chroma[2] = {cb.data(), cr.data()};
    uint8_t out[10];
    std::memset(out, 0xAA, sizeof out);
    ASSERT_EQ(ConvertYCbCrToYuy2(y.data(), 3, chroma, 2, out, 8, {3, 1}), StatusOk);
    const uint8_t expected[10] = {16, 16, 235, 240, 126, 240, 126, 128, 0xAA, 0xAA};
    EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
}

using PlaneFn = int32_t (*)(const uint8_t*, int32_t, uint8_t*, int32_t, PlaneSize);

// Halves round up: (a + b + 1) >> 1 across or down, (a + b + c + d + 2) >> 2 over a square.
TEST(Downsample, AveragesRoundHalvesUp) {
    struct Case {
        const char* name;
        PlaneFn fn;
        uint8_t src[2][4]; // two source rows, stride 4
        PlaneSize dstSize;
        uint8_t expected[2];
    };
    const Case cases[] = {
        {"2x1", Downsample2x1, {{1, 2, 0, 1}, {}}, {2, 1}, {2, 1}},
        {"2x1 ends", Downsample2x1, {{255, 255, 0, 0}, {}}, {2, 1}, {255, 0}},
        {"1x2", Downsample1x2, {{1, 0, 255, 7}, {2, 0, 254, 7}}, {2, 1}, {2, 0}},
        {"1x2 ends", Downsample1x2, {{255, 254, 0, 0}, {255, 255, 0, 0}}, {2, 1}, {255, 255}},
        // Sums 1 and 2: a quarter rounds down, a half up.
        {"2x2", Downsample2x2, {{0, 1, 0, 1}, {0, 0, 1, 0}}, {2, 1}, {0, 1}},
        {"2x2 ends", Downsample2x2, {{255, 255, 254, 255}, {255, 255, 255, 255}}, {2, 1}, {255, 255}},
    };
    for (const Case& c : cases) {
        uint8_t out[3] = {0xAA, 0xAA, 0xAA};
        ASSERT_EQ(c.fn(&c.src[0][0], 4, out, 2, c.dstSize), StatusOk) << c.name;
        EXPECT_EQ(out[0], c.expected[0]) << c.name;
        EXPECT_EQ(out[1], c.expected[1]) << c.name;
        EXPECT_EQ(out[2], 0xAA) << c.name;
    }
}

// Greys keep their value as luma and give neutral chroma, exactly; the cube's corners come within
// one of the real-valued transform and stay within 0..255.
TEST(BgrToYCbCr, GreysNeutralAndCornersNearTheTransform) {
    std::vector<uint8_t> bgr(3 * 256);
    for (int32_t v = 0; v < 256; ++v) bgr[3 * v] = bgr[3 * v + 1] = bgr[3 * v + 2] = static_cast<uint8_t>(v);
    std::vector<uint8_t> planes[3];
    uint8_t* ptr[3];
    for (int k = 0; k < 3; ++k) {
        planes[k].resize(256);
        ptr[k] = planes[k].data();
    }
    ASSERT_EQ(ConvertBgrToYCbCr(bgr.data(), 3 * 256, ptr, 256, {256, 1}), StatusOk);
    for (int32_t v = 0; v < 256; ++v) {
        EXPECT_EQ(planes[0][v], v);
        EXPECT_EQ(planes[1][v], 128) << v;
        EXPECT_EQ(planes[2][v], 128) << v;
    }
    uint8_t corners[3 * 8];
    for (int32_t i = 0; i < 8; ++i)
        for (int32_t c = 0; c < 3; ++c) corners[3 * i + c] = (i >> c) & 1 ? 255 : 0;
    ASSERT_EQ(ConvertBgrToYCbCr(corners, 24, ptr, 8, {8, 1}), StatusOk);
    for (int32_t i = 0; i < 8; ++i) {
        const double b = corners[3 * i], g = corners[3 * i + 1], r = corners[3 * i + 2];
        const double y = 0.299 * r + 0.587 * g + 0.114 * b;
        const double cb = std::min(255.0, 128 + (b - y) / 1.772), cr = std::min(255.0, 128 + (r - y) / 1.402);
        EXPECT_NEAR(planes[0][i], y, 1.0) << i;
        EXPECT_NEAR(planes[1][i], cb, 1.0) << i;
        EXPECT_NEAR(planes[2][i], cr, 1.0) << i;
    }
}

// The fourth byte is 255, and a negative stride writes rows upward from dst.
TEST(BgrToBgrx, FourthByteAndUpwardRows) {
    const uint8_t bgr[2][6] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
    uint8_t out[2][9];
    std::memset(out, 0xAA, sizeof out);
    ASSERT_EQ(ExpandBgrToBgrx(&bgr[0][0], 6, &out[1][0], -9, {2, 2}), StatusOk);
    const uint8_t expected[2][9] = {{7, 8, 9, 255, 10, 11, 12, 255, 0xAA},
                                    {1, 2, 3, 255, 4, 5, 6, 255, 0xAA}};
    EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
}

// Pointers first, then the size, then the strides: a call wrong in several ways reports the first.
TEST(VideoOutput, ArgumentChecksInOrder) {
    uint8_t buf[64] = {};
    uint8_t* planes[3] = {buf, buf, buf};
    const uint8_t* chroma[2] = {buf, buf};
    const uint8_t* holed[2] = {buf, nullptr};
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        int32_t status;
    };
    const Case cases[] = {
        {"luma: null and bad size",
         [&] {
             return MapLumaToVideoRange(nullptr, 0, buf, 0, {0, 1});
         },
         StatusNullPointer},
        {"luma: bad size and stride",
         [&] {
             return MapLumaToVideoRange(buf, 0, buf, 0, {1, 0});
         },
         StatusBadSize},
        {"luma: stride short",
         [&] {
             return MapLumaToVideoRange(buf, 4, buf, 3, {4, 1});
         },
         StatusBadStep},
        {"pairs: a plane missing",
         [&] {
             return InterleaveChromaToVideoRange(holed, 0, buf, 0, {0, 0});
         },
         StatusNullPointer},
        {"pairs: output stride one pair",
         [&] {
             return InterleaveChromaToVideoRange(chroma, 4, buf, 7, {4, 1});
         },
         StatusBadStep},
        {"YUY2: chroma missing",
         [&] {
             return ConvertYCbCrToYuy2(buf, 8, nullptr, 4, buf, 16, {8, 1});
         },
         StatusNullPointer},
        {"YUY2: odd width's chroma",
         [&] {
             return ConvertYCbCrToYuy2(buf, 5, chroma, 2, buf, 12, {5, 1});
         },
         StatusBadStep},
        {"2x1: source holds half",
         [&] {
             return Downsample2x1(buf, 7, buf, 4, {4, 1});
         },
         StatusBadStep},
        {"2x2: bad size",
         [&] {
             return Downsample2x2(buf, 0, buf, 0, {4, -1});
         },
         StatusBadSize},
        {"1x2: stride short",
         [&] {
             return Downsample1x2(buf, 3, buf, 4, {4, 1});
         },
         StatusBadStep},
        {"BGR: a plane missing",
         [&] {
             uint8_t* missing[3] = {buf, buf, nullptr};
             return ConvertBgrToYCbCr(buf, 0, missing, 0, {0, 0});
         },
         StatusNullPointer},
        {"BGR: source stride",
         [&] {
             return ConvertBgrToYCbCr(buf, 11, planes, 4, {4, 1});
         },
         StatusBadStep},
        {"BGRX: upward stride short",
         [&] {
             return ExpandBgrToBgrx(buf, 12, buf + 32, -15, {4, 1});
         },
         StatusBadStep},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.status) << c.name;
}

// The other ranges and matrices (VideoColour flags), against known answers worked out in real
// numbers: JPEG's BT.601 Y, Cb, Cr taken back to R, G, B and forward again with BT.709's Kr, Kb
// (0.2126, 0.0722), rounded to nearest and clamped, then the range mapping above or none.
struct Yuv {
    int32_t y, cb, cr;
};

// One pixel through every colour primitive: luma by MapLumaToVideo, chroma by
// InterleaveChromaToVideo, and YUY2's bytes, which must agree with them.
Yuv ThroughColour(Yuv in, int32_t colour) {
    const uint8_t y[2] = {static_cast<uint8_t>(in.y), static_cast<uint8_t>(in.y)};
    const uint8_t cb[2] = {static_cast<uint8_t>(in.cb), static_cast<uint8_t>(in.cb)};
    const uint8_t cr[2] = {static_cast<uint8_t>(in.cr), static_cast<uint8_t>(in.cr)};
    const uint8_t* planes[3] = {y, cb, cr};
    uint8_t luma[1], pair[2], yuy2[4];
    EXPECT_EQ(MapLumaToVideo(planes, 2, luma, 2, {1, 1}, colour), StatusOk);
    EXPECT_EQ(InterleaveChromaToVideo(planes + 1, 2, pair, 2, {1, 1}, colour), StatusOk);
    EXPECT_EQ(ConvertYCbCrToYuy2Video(planes, 2, planes + 1, 1, yuy2, 4, {2, 1}, colour), StatusOk);
    EXPECT_EQ(yuy2[0], luma[0]);
    EXPECT_EQ(yuy2[2], luma[0]);
    EXPECT_EQ(yuy2[1], pair[0]);
    EXPECT_EQ(yuy2[3], pair[1]);
    return {luma[0], pair[0], pair[1]};
}

int32_t Clamp255(double v) { return static_cast<int32_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); }

// BT.601 Y, Cb, Cr -> BT.709 in real numbers, rounded and clamped.
Yuv RealBt709(Yuv in) {
    const double b = in.cb - 128.0, r = in.cr - 128.0;
    const double red = in.y + 1.402 * r, blue = in.y + 1.772 * b;
    const double green = (in.y - 0.299 * red - 0.114 * blue) / 0.587;
    const double y = 0.2126 * red + 0.7152 * green + 0.0722 * blue;
    return {Clamp255(y), Clamp255(128.0 + (blue - y) / 1.8556), Clamp255(128.0 + (red - y) / 1.5748)};
}

TEST(VideoColour, KnownAnswers) {
    struct Case {
        const char* what;
        Yuv in;      // as a JPEG stores it: BT.601, full range
        Yuv bt709;   // full-range BT.709
        Yuv limited; // limited-range BT.709
    };
    const Case cases[] = {
        {"black", {0, 128, 128}, {0, 128, 128}, {16, 128, 128}},
        {"grey", {128, 128, 128}, {128, 128, 128}, {126, 128, 128}},
        {"white", {255, 128, 128}, {255, 128, 128}, {235, 128, 128}},
        // The primaries and secondaries as JFIF's forward transform stores them.
        {"red", {76, 85, 255}, {54, 99, 255}, {62, 103, 240}},
        {"green", {150, 44, 21}, {183, 30, 12}, {173, 42, 26}},
        {"blue", {29, 255, 107}, {18, 255, 116}, {31, 240, 117}},
        {"cyan", {179, 171, 1}, {201, 157, 1}, {189, 153, 16}},
        {"magenta", {105, 212, 235}, {72, 226, 244}, {78, 214, 230}},
        {"yellow", {226, 1, 149}, {237, 1, 140}, {220, 16, 139}},
        // The corners of the cube of samples: each clamp at both ends.
        {"0 0 0", {0, 0, 0}, {42, 0, 0}, {52, 16, 16}},
        {"255 255 255", {255, 255, 255}, {213, 255, 255}, {199, 240, 240}},
        {"0 255 255", {0, 255, 255}, {0, 255, 255}, {16, 240, 240}},
        {"255 0 0", {255, 0, 0}, {255, 0, 0}, {235, 16, 16}},
        {"0 0 255", {0, 0, 255}, {0, 12, 249}, {16, 26, 234}},
        {"255 255 0", {255, 255, 0}, {255, 243, 6}, {235, 229, 21}},
    };
    const auto same = [](Yuv a, Yuv b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; };
    const auto show = [](Yuv v) {
        return std::to_string(v.y) + " " + std::to_string(v.cb) + " " + std::to_string(v.cr);
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(same(RealBt709(c.in), c.bt709)) << c.what << ": the table itself";
        const Yuv full709 = ThroughColour(c.in, VideoColourFull | VideoColourBt709);
        EXPECT_TRUE(same(full709, c.bt709)) << c.what << ": " << show(full709);
        const Yuv limited709 = ThroughColour(c.in, VideoColourBt709);
        EXPECT_TRUE(same(limited709, c.limited)) << c.what << ": " << show(limited709);
        // BT.601 full range is the samples as stored; limited is the mapping above.
        EXPECT_TRUE(same(ThroughColour(c.in, VideoColourFull), c.in)) << c.what;
        const Yuv limited601 = ThroughColour(c.in, 0);
        EXPECT_TRUE(same(limited601, {NearestLuma(c.in.y), NearestChroma(c.in.cb), NearestChroma(c.in.cr)}))
            << c.what;
    }
}

// The primaries come out as BT.709 encodes the same R, G, B, within the 1 that storing them as
// BT.601 bytes first costs: the weights are BT.709's, not a near miss.
TEST(VideoColour, PrimariesAsBt709EncodesThem) {
    const auto encode = [](double r, double g, double b, double kr, double kb) {
        const double y = kr * r + (1 - kr - kb) * g + kb * b;
        return Yuv{Clamp255(y), Clamp255(128 + (b - y) / (2 * (1 - kb))),
                   Clamp255(128 + (r - y) / (2 * (1 - kr)))};
    };
    for (int32_t corner = 0; corner < 8; ++corner) {
        const double r = corner & 4 ? 255 : 0, g = corner & 2 ? 255 : 0, b = corner & 1 ? 255 : 0;
        const Yuv out = ThroughColour(encode(r, g, b, 0.299, 0.114), VideoColourFull | VideoColourBt709);
        const Yuv expected = encode(r, g, b, 0.2126, 0.0722);
        EXPECT_LE(std::abs(out.y - expected.y), 1) << corner;
        EXPECT_LE(std::abs(out.cb - expected.cb), 1) << corner;
        EXPECT_LE(std::abs(out.cr - expected.cr), 1) << corner;
    }
}

// Every Cb, Cr pair at luma 0, 128 and 255 (the clamps) and a few between: within 1 of the real
// conversion (the 14-bit weights' rounding), and a grey of any luma unchanged by the matrix.
TEST(VideoColour, EveryChromaPairWithinOneOfReal) {
    int32_t worst = 0;
    for (int32_t y : {0, 1, 77, 128, 200, 254, 255})
        for (int32_t cb = 0; cb < 256; ++cb)
            for (int32_t cr = 0; cr < 256; ++cr) {
                const Yuv out = ThroughColour({y, cb, cr}, VideoColourFull | VideoColourBt709);
                const Yuv real = RealBt709({y, cb, cr});
                worst = std::max({worst, std::abs(out.y - real.y), std::abs(out.cb - real.cb),
                                  std::abs(out.cr - real.cr)});
            }
    EXPECT_LE(worst, 1);
    for (int32_t y = 0; y < 256; ++y) {
        const Yuv out = ThroughColour({y, 128, 128}, VideoColourFull | VideoColourBt709);
        EXPECT_EQ(out.y, y);
        EXPECT_EQ(out.cb, 128);
        EXPECT_EQ(out.cr, 128);
    }
}

} // namespace
