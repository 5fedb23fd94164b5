// Behaviour of sequential decoding and the output stage.
//
// Images are written by the test's own baseline encoder from known coefficient blocks, and the
// expected pixels are rebuilt from those blocks independently of the decoder: every block through
// the reference inverse transform, chroma enlarged band by band (the top border of a 4:2:0 band is
// the previous band's last chroma row, the bottom border the next band's first, or a copy of its
// own last row in the last band), then the colour rule of the frame's colour space, cut to the
// image's own size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decoder/jpeg_decoder.h"
#include "primitives/reference.h"
#include "tests/decoder/decoder_session.h"
#include "tests/support/baseline_encoder.h"

namespace {

constexpr uint8_t kSentinel = 0xA7;
constexpr size_t kGuard = 64; // bytes after the frame that must stay untouched

// The frame call on an exact-size copy of the stream (so that a read past its end is caught by
// the sanitizers), into a buffer of `size` sentinel bytes plus the guard.
struct Frame {
    int32_t result = -1;
    std::vector<uint8_t> out;
};

Frame DecodeFrame(JpegDecoder* decoder, const std::vector<uint8_t>& jpeg, int width, int height,
                  int32_t format, size_t size) {
    std::unique_ptr<uint8_t[]> data(new uint8_t[jpeg.size()]);
    std::memcpy(data.get(), jpeg.data(), jpeg.size());
    Frame f;
    f.out.assign(size + kGuard, kSentinel);
    f.result = JpegDecodeFrame(static_cast<int32_t>(jpeg.size()), data.get(), f.out.data(), width, height,
                               format, decoder);
    return f;
}

Frame DecodePacked(JpegDecoder* decoder, const std::vector<uint8_t>& jpeg, int x, int y) {
    return DecodeFrame(decoder, jpeg, x, y, JpegFormatPackedBgr, static_cast<size_t>(PackedStride(x) * y));
}

// ---------------------------------------------------------------------------
// The expected picture.

struct Plane {
    int width = 0, height = 0;
    std::vector<uint8_t> s;
    Plane() = default;
    Plane(int w, int h) : width(w), height(h), s(static_cast<size_t>(w * h)) {}
    uint8_t& At(int x, int y) { return s[static_cast<size_t>(y * width + x)]; }
    uint8_t At(int x, int y) const { return s[static_cast<size_t>(y * width + x)]; }
};

// A component's samples at its own resolution over the padded image.
Plane ComponentSamples(const BaselineImage& image, const BaselineOptions& options, int c) {
    const EncoderComponent& comp = image.components[static_cast<size_t>(c)];
    alignas(32) DequantTable table;
    EXPECT_EQ(ref::DequantTableBuild(options.quant[static_cast<size_t>(comp.tq)].data(), &table), StatusOk);
    Plane p(image.BlocksWide(c) * 8, image.BlocksHigh(c) * 8);
    for (int by = 0; by < image.BlocksHigh(c); ++by)
        for (int bx = 0; bx < image.BlocksWide(c); ++bx)
            EXPECT_EQ(
                ref::DequantIdct8x8(image.Block(c, bx, by).data(), &p.At(8 * bx, 8 * by), p.width, &table),
                StatusOk);
    return p;
}

// The low-resolution row y of p with one repeated sample on each side.
std::vector<uint8_t> BorderedRow(const Plane& p, int y) {
    std::vector<uint8_t> row(static_cast<size_t>(p.width + 2));
    for (int x = 0; x < p.width; ++x) row[static_cast<size_t>(x + 1)] = p.At(x, y);
    row.front() = row[1];
    row.back() = row[static_cast<size_t>(p.width)];
    return row;
}

// A component enlarged to the padded image size. 4:2:2 chroma is filtered across only; 4:2:0
// chroma band by band (8 chroma rows per 16-row band): above the band lies the previous band's
// last chroma row (the band's own first row for band 0), below it the next band's first row (a
// copy of its own last row for the last band).
Plane FullResolution(const BaselineImage& image, int c, const Plane& low) {
    const EncoderComponent& comp = image.components[static_cast<size_t>(c)];
    const int pw = image.McusPerRow() * image.McuWidth();
    const int ph = image.McuRows() * image.McuHeight();
    if (comp.h == image.MaxH() && comp.v == image.MaxV()) return low;
    Plane full(pw, ph);
    const int stride = low.width + 2;
    if (image.MaxV() == comp.v) {
        std::vector<uint8_t> bordered;
        for (int y = 0; y < low.height; ++y) {
            const auto row = BorderedRow(low, y);
            bordered.insert(bordered.end(), row.begin(), row.end());
        }
        EXPECT_EQ(ref::Upsample2x1(bordered.data() + 1, stride, {low.width, low.height}, full.s.data(), pw,
                                   {pw, ph}),
                  StatusOk);
        return full;
    }
    for (int band = 0; band < image.McuRows(); ++band) {
        const int first = 8 * band;
        std::vector<uint8_t> bordered;
        const auto add = [&](int y) {
            const auto row = BorderedRow(low, y);
            bordered.insert(bordered.end(), row.begin(), row.end());
        };
        add(band == 0 ? first : first - 1);
        for (int y = first; y < first + 8; ++y) add(y);
        add(band + 1 < image.McuRows() ? first + 8 : first + 7);
        EXPECT_EQ(ref::Upsample2x2(bordered.data() + stride + 1, stride, {low.width, 8},
                                   &full.At(0, 16 * band), pw, {pw, 16}),
                  StatusOk);
    }
    return full;
}

uint8_t Key(int ink, int key) { return static_cast<uint8_t>(std::lround(ink * key / 255.0)); }

// Packed B, G, R rows at the caller's stride, the rest sentinel.
std::vector<uint8_t> ExpectedPacked(const BaselineImage& image, const BaselineOptions& options,
                                    int colorSpace) {
    std::vector<Plane> full;
    for (int c = 0; c < static_cast<int>(image.components.size()); ++c)
        full.push_back(FullResolution(image, c, ComponentSamples(image, options, c)));
    const int x = image.width, y = image.height, stride = PackedStride(x);
    const int pw = full[0].width;
    std::vector<uint8_t> out(static_cast<size_t>(stride * y) + kGuard, kSentinel);
    if (colorSpace == ColorYCbCr || colorSpace == ColorYcck) {
        const uint8_t* planes[3] = {full[0].s.data(), full[1].s.data(), full[2].s.data()};
        EXPECT_EQ(ref::ConvertYCbCrToBgr(planes, pw, out.data(), stride, {x, y}), StatusOk);
    }
    for (int row = 0; row < y; ++row) {
        for (int col = 0; col < x; ++col) {
            uint8_t* px = &out[static_cast<size_t>(row * stride + 3 * col)];
            const auto at = [&](int c) {
                return static_cast<int>(full[static_cast<size_t>(c)].At(col, row));
            };
            switch (colorSpace) {
            case ColorGray: px[0] = px[1] = px[2] = static_cast<uint8_t>(at(0)); break;
            case ColorRgb:
                px[0] = static_cast<uint8_t>(at(2));
                px[1] = static_cast<uint8_t>(at(1));
                px[2] = static_cast<uint8_t>(at(0));
                break;
            case ColorCmyk:
                px[0] = Key(at(2), at(3));
                px[1] = Key(at(1), at(3));
                px[2] = Key(at(0), at(3));
                break;
            case ColorYcck:
                // px holds B', G', R' of the first three components; the inks are 255 minus those.
                for (int i = 0; i < 3; ++i) px[i] = Key(255 - px[i], at(3));
                break;
            default: break;
            }
        }
    }
    return out;
}

// Planar 4:2:0 over the padded image: luma, then Cb from the even lines and Cr from the odd
// lines of the enlarged chroma, every other sample (4:2:2 chroma is taken before enlarging).
std::vector<uint8_t> ExpectedPlanar(const BaselineImage& image, const BaselineOptions& options) {
    const int pw = image.McusPerRow() * image.McuWidth();
    const int ph = image.McuRows() * image.McuHeight();
    const size_t luma = static_cast<size_t>(pw * ph);
    std::vector<uint8_t> out(luma * 3 / 2 + kGuard, kSentinel);
    const Plane y = ComponentSamples(image, options, 0);
    std::copy(y.s.begin(), y.s.end(), out.begin());
    const bool is422 = image.MaxH() == 2 && image.MaxV() == 1;
    for (int c = 1; c <= 2; ++c) {
        const Plane low = ComponentSamples(image, options, c);
        const Plane full = FullResolution(image, c, low);
        uint8_t* dst = out.data() + (c == 1 ? luma : luma * 5 / 4);
        for (int line = 0; line < ph / 2; ++line)
            for (int k = 0; k < pw / 2; ++k)
                dst[line * (pw / 2) + k] =
                    is422 ? low.At(k, 2 * line + c - 1) : full.At(2 * k, 2 * line + c - 1);
    }
    return out;
}

// Byte-for-byte comparison that names the first difference by row and column of `stride`.
// Positions where `care` is false are not compared.
::testing::AssertionResult SameBytes(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual,
                                     int stride, const std::vector<bool>* care = nullptr) {
    if (expected.size() != actual.size()) return ::testing::AssertionFailure() << "sizes differ";
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (care && !(*care)[i]) continue;
        if (expected[i] != actual[i] && differ++ == 0) first = i;
    }
    if (differ == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << differ << " bytes differ; first at offset " << first << " (row "
           << first / static_cast<size_t>(stride) << ", byte " << first % static_cast<size_t>(stride)
           << "): expected " << int{expected[first]} << ", got " << int{actual[first]};
}

// ---------------------------------------------------------------------------
// Images.

std::vector<EncoderComponent> Gray() { return {{1, 1, 1, 0, 0, 0}}; }
std::vector<EncoderComponent> Color(int h, int v) {
    return {{1, h, v, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
}
std::vector<EncoderComponent> FourComponents(int h, int v) {
    return {{1, h, v, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}, {4, h, v, 0, 0, 0}};
}

// DC-only blocks with quantiser 1: a DC of 8 (v - 128) makes every sample of the block v.
void FillSamples(BaselineImage& image, int c, const std::function<int(int bx, int by)>& value) {
    for (int by = 0; by < image.BlocksHigh(c); ++by)
        for (int bx = 0; bx < image.BlocksWide(c); ++bx) {
            CoefficientBlock& block = image.Block(c, bx, by);
            block.fill(0);
            block[0] = static_cast<int16_t>(8 * (value(bx, by) - 128));
        }
}

// A luminance table growing from 1 to 8 and a flat chrominance table of 3, so that the slot each
// component names matters.
BaselineOptions QuantisedOptions() {
    BaselineOptions o;
    for (int i = 0; i < 64; ++i) o.quant[0][static_cast<size_t>(i)] = static_cast<uint8_t>(1 + i / 9);
    o.quant[1].fill(3);
    return o;
}

struct ImageCase {
    const char* name;
    int x, y;
    std::vector<EncoderComponent> components;
    int adobeTransform;
    int colorSpace;
    int sofCode;
    bool quantised;
};

std::vector<ImageCase> ImageCases() {
    return {
        {"grey 1x1", 1, 1, Gray(), -1, ColorGray, 0xC0, false},
        {"grey 10x10", 10, 10, Gray(), -1, ColorGray, 0xC0, true},
        {"grey 40x24 extended", 40, 24, Gray(), -1, ColorGray, 0xC1, true},
        {"4:4:4 17x17", 17, 17, Color(1, 1), -1, ColorYCbCr, 0xC0, true},
        {"4:2:2 33x17", 33, 17, Color(2, 1), -1, ColorYCbCr, 0xC0, true},
        {"4:2:2 16x8", 16, 8, Color(2, 1), -1, ColorYCbCr, 0xC1, false},
        {"4:2:0 33x17", 33, 17, Color(2, 2), -1, ColorYCbCr, 0xC0, true},
        {"4:2:0 20x12", 20, 12, Color(2, 2), -1, ColorYCbCr, 0xC0, false},
        {"4:2:0 32x32", 32, 32, Color(2, 2), -1, ColorYCbCr, 0xC0, false},
        {"4:2:0 13x9 extended", 13, 9, Color(2, 2), -1, ColorYCbCr, 0xC1, true},
        {"4:2:0 48x48", 48, 48, Color(2, 2), -1, ColorYCbCr, 0xC0, true},
        {"RGB 4:4:4 19x11", 19, 11, Color(1, 1), 0, ColorRgb, 0xC0, false},
        {"YCbCr by APP14 4:2:0 24x20", 24, 20, Color(2, 2), 1, ColorYCbCr, 0xC0, false},
    };
}

BaselineImage RandomImage(const ImageCase& c, uint32_t seed) {
    BaselineImage image(c.x, c.y, c.components);
    FillRandom(image, seed);
    return image;
}

BaselineOptions CaseOptions(const ImageCase& c) {
    BaselineOptions o = c.quantised ? QuantisedOptions() : BaselineOptions{};
    o.sofCode = c.sofCode;
    o.adobeTransform = c.adobeTransform;
    return o;
}

// ---------------------------------------------------------------------------

// Every sampling class and size, at every dispatch level the processor runs: exactly the image's
// own X x Y pixels are written, row padding and everything after the last row stay untouched.
TEST(Sequential, ImagesDecodeToTheirPixelsAndNothingElse) {
    const auto cases = ImageCases();
    for (int32_t level = 0; level < kDispatchLevelCount; ++level) {
        if (!DispatchLevelSupported(level)) continue;
        for (size_t i = 0; i < cases.size(); ++i) {
            const ImageCase& c = cases[i];
            SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(level));
            const BaselineImage image = RandomImage(c, static_cast<uint32_t>(100 + i));
            const BaselineOptions options = CaseOptions(c);
            Instance instance;
            ForcedLevel forced(level);
            const Frame f = DecodePacked(instance.decoder, EncodeBaseline(image, options).bytes, c.x, c.y);
            ASSERT_EQ(f.result, 0);
            EXPECT_TRUE(SameBytes(ExpectedPacked(image, options, c.colorSpace), f.out, PackedStride(c.x)));
        }
    }
}

// Uniform components give values that follow from the colour rules alone.
TEST(Sequential, ColourRulesOnUniformImages) {
    struct Case {
        const char* name;
        std::vector<EncoderComponent> components;
        int adobeTransform;
        std::vector<int> samples; // per component
        uint8_t b, g, r;
    };
    const Case cases[] = {
        {"grey", Gray(), -1, {77}, 77, 77, 77},
        // Neutral chroma leaves the luma as it is.
        {"YCbCr", Color(2, 2), -1, {201, 128, 128}, 201, 201, 201},
        {"RGB", Color(1, 1), 0, {200, 100, 30}, 30, 100, 200},
        // 200 x 180 / 255 = 141.2, 100 x 180 / 255 = 70.6, 50 x 180 / 255 = 35.3.
        {"CMYK 4:4:4", FourComponents(1, 1), 0, {200, 100, 50, 180}, 35, 71, 141},
        {"CMYK 4:2:0", FourComponents(2, 2), 0, {200, 100, 50, 180}, 35, 71, 141},
        {"CMYK 4:2:2", FourComponents(2, 1), 0, {255, 0, 128, 255}, 128, 0, 255},
        // Neutral chroma: R' = G' = B' = 100, inks 155, and 155 x 200 / 255 = 121.6.
        {"YCCK 4:4:4", FourComponents(1, 1), 2, {100, 128, 128, 200}, 122, 122, 122},
        {"YCCK 4:2:0", FourComponents(2, 2), 2, {100, 128, 128, 200}, 122, 122, 122},
        // K = 0 is full black ink on the inverted scale: black whatever the other inks.
        {"YCCK no light", FourComponents(1, 1), 2, {30, 90, 200, 0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int x = 24, y = 18;
        BaselineImage image(x, y, c.components);
        for (size_t i = 0; i < c.components.size(); ++i)
            FillSamples(image, static_cast<int>(i), [&](int, int) { return c.samples[i]; });
        BaselineOptions options;
        options.adobeTransform = c.adobeTransform;
        Instance instance;
        const Frame f = DecodePacked(instance.decoder, EncodeBaseline(image, options).bytes, x, y);
        ASSERT_EQ(f.result, 0);
        for (int row = 0; row < y; ++row)
            for (int col = 0; col < x; ++col) {
                const uint8_t* px = &f.out[static_cast<size_t>(row * PackedStride(x) + 3 * col)];
                ASSERT_EQ(px[0], c.b) << "row " << row << " column " << col;
                ASSERT_EQ(px[1], c.g) << "row " << row << " column " << col;
                ASSERT_EQ(px[2], c.r) << "row " << row << " column " << col;
            }
    }
}

// CMYK and YCCK pictures with varied content: the black plane is the fourth component at full
// resolution, also when the chroma is subsampled.
TEST(Sequential, CmykAndYcckFollowTheBlackPlane) {
    struct Case {
        const char* name;
        int x, y, h, v, transform, colorSpace;
    };
    const Case cases[] = {
        {"CMYK 4:4:4", 21, 13, 1, 1, 0, ColorCmyk}, {"CMYK 4:2:0", 35, 19, 2, 2, 0, ColorCmyk},
        {"CMYK 4:2:2", 33, 9, 2, 1, 0, ColorCmyk},  {"YCCK 4:4:4", 21, 13, 1, 1, 2, ColorYcck},
        {"YCCK 4:2:0", 35, 19, 2, 2, 2, ColorYcck},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BaselineImage image(c.x, c.y, FourComponents(c.h, c.v));
        FillRandom(image, 7);
        BaselineOptions options = QuantisedOptions();
        options.adobeTransform = c.transform;
        Instance instance;
        const Frame f = DecodePacked(instance.decoder, EncodeBaseline(image, options).bytes, c.x, c.y);
        ASSERT_EQ(f.result, 0);
        EXPECT_TRUE(SameBytes(ExpectedPacked(image, options, c.colorSpace), f.out, PackedStride(c.x)));
    }
}

// 4:2:0 chroma across the seam of two bands, read back through the planar layout (Cb from the
// even lines, Cr from the odd lines of the enlarged chroma). Cb is 60 in the top chroma block row
// and 200 in the bottom one, Cr 200 and 40.
TEST(Sequential, ChromaSeamBetweenBands) {
    BaselineImage image(32, 32, Color(2, 2));
    FillSamples(image, 0, [](int, int) { return 128; });
    FillSamples(image, 1, [](int, int by) { return by == 0 ? 60 : 200; });
    FillSamples(image, 2, [](int, int by) { return by == 0 ? 200 : 40; });
    Instance instance;
    const Frame f = DecodeFrame(instance.decoder, EncodeBaseline(image).bytes, 32, 32, JpegFormatPlanar420,
                                32 * 32 * 3 / 2);
    ASSERT_EQ(f.result, 0);
    const uint8_t* cb = f.out.data() + 32 * 32;
    const uint8_t* cr = cb + 16 * 16;
    const auto line = [](const uint8_t* plane, int n) {
        return std::vector<uint8_t>(plane + 16 * n, plane + 16 * n + 16);
    };
    const auto flat = [](int v) { return std::vector<uint8_t>(16, static_cast<uint8_t>(v)); };
    // Image row 0 (Cb line 0) leans on a copy of the first chroma row.
    EXPECT_EQ(line(cb, 0), flat(60));
    // Image row 15 (Cr line 7), the last of band 0, leans on band 1's first row:
    // (12 x 200 + 4 x 40 + 8) >> 4 = 160.
    EXPECT_EQ(line(cr, 7), flat(160));
    // Image row 16 (Cb line 8), the first of band 1, leans on band 0's real last row:
    // (12 x 200 + 4 x 60 + 8) >> 4 = 165.
    EXPECT_EQ(line(cb, 8), flat(165));
    // Image rows 17 and 31 (Cr lines 8 and 15) lean on band 1's own rows.
    EXPECT_EQ(line(cr, 8), flat(40));
    EXPECT_EQ(line(cr, 15), flat(40));
    // The same seam in packed pixels, and the planar frame as a whole.
    BaselineImage varied(32, 32, Color(2, 2));
    FillRandom(varied, 3);
    const Frame packed = DecodePacked(instance.decoder, EncodeBaseline(varied).bytes, 32, 32);
    ASSERT_EQ(packed.result, 0);
    EXPECT_TRUE(SameBytes(ExpectedPacked(varied, {}, ColorYCbCr), packed.out, PackedStride(32)));
    const Frame planar = DecodeFrame(instance.decoder, EncodeBaseline(varied).bytes, 32, 32,
                                     JpegFormatPlanar420, 32 * 32 * 3 / 2);
    ASSERT_EQ(planar.result, 0);
    EXPECT_TRUE(SameBytes(ExpectedPlanar(varied, {}), planar.out, 32));
}

// The planar layout covers the padded image; the width and height arguments are the image's own.
TEST(Sequential, PlanarLayout) {
    struct Case {
        const char* name;
        int x, y, h, v, pw, ph;
    };
    const Case cases[] = {
        // 32 x 16 luma and two 16 x 8 chroma planes; Cb line 0 is chroma line 0, Cr line 0 chroma
        // line 1 of the image.
        {"4:2:2 32x16", 32, 16, 2, 1, 32, 16},
        {"4:2:2 33x17", 33, 17, 2, 1, 48, 24},
        {"4:2:0 33x17", 33, 17, 2, 2, 48, 32},
        {"4:4:4 17x9", 17, 9, 1, 1, 24, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BaselineImage image(c.x, c.y, Color(c.h, c.v));
        FillRandom(image, 11);
        const BaselineOptions options = QuantisedOptions();
        Instance instance;
        const Frame f = DecodeFrame(instance.decoder, EncodeBaseline(image, options).bytes, c.x, c.y,
                                    JpegFormatPlanar420, static_cast<size_t>(c.pw * c.ph * 3 / 2));
        ASSERT_EQ(f.result, 0);
        EXPECT_TRUE(SameBytes(ExpectedPlanar(image, options), f.out, c.pw));
    }
    // The 4:2:2 chroma lines spelled out, on chroma whose lines all differ.
    BaselineImage image(32, 16, Color(2, 1));
    FillRandom(image, 12);
    for (int c = 1; c <= 2; ++c)
        for (auto& block : image.blocks[static_cast<size_t>(c)]) block[8] = 90; // lines of a block differ
    Instance instance;
    const Frame f = DecodeFrame(instance.decoder, EncodeBaseline(image).bytes, 32, 16, JpegFormatPlanar420,
                                32 * 16 * 3 / 2);
    ASSERT_EQ(f.result, 0);
    const Plane cb = ComponentSamples(image, {}, 1), cr = ComponentSamples(image, {}, 2);
    ASSERT_EQ(cb.width, 16);
    ASSERT_EQ(cb.height, 16);
    const uint8_t* cbPlane = f.out.data() + 32 * 16;
    const uint8_t* crPlane = cbPlane + 16 * 8;
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(cbPlane[k], cb.At(k, 0)) << k;           // Cb line 0: chroma line 0
        EXPECT_EQ(crPlane[k], cr.At(k, 1)) << k;           // Cr line 0: chroma line 1
        EXPECT_EQ(cbPlane[16 * 7 + k], cb.At(k, 14)) << k; // Cb line 7: chroma line 14
        EXPECT_EQ(crPlane[16 * 7 + k], cr.At(k, 15)) << k; // Cr line 7: chroma line 15
    }
    EXPECT_NE(cb.At(0, 0), cb.At(0, 1));
    EXPECT_NE(cr.At(0, 0), cr.At(0, 1));
    EXPECT_EQ(f.out[32 * 16 * 3 / 2], kSentinel);
}

// Restart intervals change nothing in the picture: after every marker the bit reader starts on
// the next byte and every DC predictor from 0. Marker numbers are not checked against the
// sequence. 5 x 4 MCUs, so intervals of 2 run across MCU rows.
TEST(Sequential, RestartIntervalsDecodeLikeTheSameImageWithout) {
    BaselineImage image(80, 64, Color(2, 2));
    FillRandom(image, 21);
    const std::vector<uint8_t> expected = ExpectedPacked(image, {}, ColorYCbCr);
    struct Case {
        const char* name;
        int interval;
        std::vector<int> numbers;
    };
    const Case cases[] = {
        {"none", 0, {}},
        {"Ri 2, RST0 .. RST7, RST0", 2, {}},
        {"Ri 2, out of sequence", 2, {5, 5, 0, 7, 2, 2, 6, 1, 3}},
        {"Ri 1", 1, {}},
        {"Ri 5, one per MCU row", 5, {}},
        {"Ri 7", 7, {}},
        {"Ri 20, none needed", 20, {}},
    };
    Instance instance;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BaselineOptions options;
        options.restartInterval = c.interval;
        options.restartNumbers = c.numbers;
        const EncodedJpeg jpeg = EncodeBaseline(image, options);
        if (c.interval == 2) {
            ASSERT_EQ(jpeg.restartMarker.size(), 9u);
            if (c.numbers.empty()) {
                EXPECT_EQ(jpeg.bytes[jpeg.restartMarker[8] + 1], 0xD0);
            }
        }
        const Frame f = DecodePacked(instance.decoder, jpeg.bytes, 80, 64);
        ASSERT_EQ(f.result, 0);
        EXPECT_TRUE(SameBytes(expected, f.out, PackedStride(80)));
    }
}

// The data interleaves the blocks in frame-header order; a scan header listing Cr, Cb, Y decodes
// exactly like one listing Y, Cb, Cr. Each component keeps the tables the header names for it.
TEST(Sequential, ScanHeaderOrderDoesNotChangeTheImage) {
    BaselineImage image(33, 17, Color(2, 2));
    FillRandom(image, 5);
    const BaselineOptions ordered = QuantisedOptions();
    BaselineOptions reversed = ordered;
    reversed.scanOrder = {2, 1, 0};
    const std::vector<uint8_t> expected = ExpectedPacked(image, ordered, ColorYCbCr);
    Instance instance;
    for (const BaselineOptions& options : {ordered, reversed}) {
        const EncodedJpeg jpeg = EncodeBaseline(image, options);
        const Frame f = DecodePacked(instance.decoder, jpeg.bytes, 33, 17);
        ASSERT_EQ(f.result, 0);
        EXPECT_TRUE(SameBytes(expected, f.out, PackedStride(33)));
    }
    const EncodedJpeg jpeg = EncodeBaseline(image, reversed);
    EXPECT_EQ(jpeg.bytes[jpeg.at.at("sos.c0.id")], 3);
}

// The factors set the MCU and the order of the blocks in the data, their ratios how each
// component is enlarged: the same blocks in the same places give the same picture, whatever the
// common multiple. The blocks of each component follow from their position alone.
TEST(Sequential, FactorsOutOfLowestTermsGiveTheSamePicture) {
    const auto fill = [](BaselineImage& image) {
        for (int c = 0; c < static_cast<int>(image.components.size()); ++c) {
            for (int by = 0; by < image.BlocksHigh(c); ++by) {
                for (int bx = 0; bx < image.BlocksWide(c); ++bx) {
                    std::mt19937 rng(static_cast<uint32_t>(c * 100003 + by * 1009 + bx));
                    std::uniform_int_distribution<int> dc(-700, 700), ac(-60, 60), position(1, 20);
                    CoefficientBlock& block = image.Block(c, bx, by);
                    block.fill(0);
                    block[0] = static_cast<int16_t>(dc(rng));
                    for (int n = 0; n < 4; ++n)
                        block[kTestZigzag[position(rng)]] = static_cast<int16_t>(ac(rng));
                }
            }
        }
    };
    const auto components = [](int yh, int yv, int ch, int cv) {
        return std::vector<EncoderComponent>{
            {1, yh, yv, 0, 0, 0}, {2, ch, cv, 1, 1, 1}, {3, ch, cv, 1, 1, 1}};
    };
    struct Case {
        const char* name;
        std::vector<std::vector<EncoderComponent>> layouts; // the first in lowest terms
    };
    const Case cases[] = {
        {"4:4:4",
         {components(1, 1, 1, 1), components(2, 2, 2, 2), components(2, 1, 2, 1), components(1, 2, 1, 2)}},
        {"4:2:2", {components(2, 1, 1, 1), components(2, 2, 1, 2), components(4, 1, 2, 1)}},
        {"4:2:0", {components(2, 2, 1, 1), components(4, 2, 2, 1), components(4, 4, 2, 2)}},
        {"4:4:0", {components(1, 2, 1, 1), components(2, 2, 2, 1), components(1, 4, 1, 2)}},
        {"4:1:1", {components(4, 1, 1, 1), components(4, 2, 1, 2)}},
    };
    constexpr int kX = 45, kY = 37;
    Instance instance;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> expected;
        for (const auto& layout : c.layouts) {
            BaselineImage image(kX, kY, layout);
            fill(image);
            const Frame f =
                DecodePacked(instance.decoder, EncodeBaseline(image, QuantisedOptions()).bytes, kX, kY);
            ASSERT_EQ(f.result, 0) << layout[0].h << "x" << layout[0].v;
            if (expected.empty())
                expected = f.out;
            else
                EXPECT_TRUE(f.out == expected) << "luma " << layout[0].h << "x" << layout[0].v;
        }
    }
}

// Huffman table 2 exists in no stream without DHT segments: no block decodes, every band is
// rebuilt from the zero-filled work buffer, which is mid-grey, and the frame succeeds.
TEST(Sequential, EmptyHuffmanSlotGivesMidGrey) {
    BaselineImage image(33, 17, Color(2, 2));
    FillRandom(image, 9);
    BaselineOptions options;
    options.huffmanTables = false;
    EncodedJpeg jpeg = EncodeBaseline(image, options);
    for (int i = 0; i < 3; ++i) jpeg.bytes[jpeg.at["sos.c" + std::to_string(i) + ".tables"]] = 0x22;
    Instance instance;
    const Frame f = DecodePacked(instance.decoder, jpeg.bytes, 33, 17);
    ASSERT_EQ(f.result, 0);
    std::vector<uint8_t> expected(f.out.size(), kSentinel);
    for (int row = 0; row < 17; ++row) std::fill_n(expected.begin() + row * PackedStride(33), 3 * 33, 128);
    EXPECT_TRUE(SameBytes(expected, f.out, PackedStride(33)));
}

// A mask over the packed frame: true where the pixels of the given MCU columns of the given band
// rows are to be compared.
void MarkMcus(std::vector<bool>& care, int x, int mcuSize, int bandFirst, int bandLast, int mcuFirst,
              int mcuLast) {
    for (int row = bandFirst * mcuSize; row < (bandLast + 1) * mcuSize; ++row)
        for (int col = mcuFirst * mcuSize; col < std::min(x, (mcuLast + 1) * mcuSize); ++col)
            for (int i = 0; i < 3; ++i) care[static_cast<size_t>(row * PackedStride(x) + 3 * col + i)] = true;
}

// Everything outside the pixels: row padding and the guard.
std::vector<bool> OutsidePixels(int x, int y) {
    std::vector<bool> care(static_cast<size_t>(PackedStride(x) * y) + kGuard, true);
    for (int row = 0; row < y; ++row) std::fill_n(care.begin() + row * PackedStride(x), 3 * x, false);
    return care;
}

// Data cut in the middle of MCU row 3 of a grey 64 x 64 image (one block per MCU): the frame
// succeeds, rows 0 to 2 and the MCUs of row 3 before the cut are intact, and the later rows show
// the work buffer's stale content: row 3's blocks where row 3 was decoded, row 2's behind the
// cut.
TEST(Sequential, TruncatedDataKeepsTheRowsBefore) {
    BaselineImage image(64, 64, Gray());
    FillRandom(image, 13);
    const EncodedJpeg jpeg = EncodeBaseline(image);
    const size_t cut = jpeg.mcuByte[3 * 8 + 5];
    ASSERT_NE(jpeg.bytes[cut - 1], 0xFF);
    const std::vector<uint8_t> truncated(jpeg.bytes.begin(), jpeg.bytes.begin() + static_cast<long>(cut));
    Instance instance;
    const Frame f = DecodePacked(instance.decoder, truncated, 64, 64);
    ASSERT_EQ(f.result, 0);

    const std::vector<uint8_t> clean = ExpectedPacked(image, {}, ColorGray);
    std::vector<bool> care = OutsidePixels(64, 64);
    MarkMcus(care, 64, 8, 0, 2, 0, 7);
    MarkMcus(care, 64, 8, 3, 3, 0, 3);
    EXPECT_TRUE(SameBytes(clean, f.out, PackedStride(64), &care));

    // Rows 4 to 7: MCUs 1 to 3 hold row 3's blocks, MCUs 6 and 7 row 2's. MCU 0 is where each
    // later row fails, MCUs 4 and 5 lie at the cut.
    std::vector<uint8_t> stale = clean;
    const int stride = PackedStride(64);
    for (int band = 4; band < 8; ++band)
        for (int line = 0; line < 8; ++line) {
            const int row = 8 * band + line;
            std::copy_n(clean.begin() + (24 + line) * stride + 3 * 8, 3 * 24,
                        stale.begin() + row * stride + 3 * 8);
            std::copy_n(clean.begin() + (16 + line) * stride + 3 * 48, 3 * 16,
                        stale.begin() + row * stride + 3 * 48);
        }
    std::vector<bool> staleCare(care.size(), false);
    MarkMcus(staleCare, 64, 8, 4, 7, 1, 3);
    MarkMcus(staleCare, 64, 8, 4, 7, 6, 7);
    EXPECT_TRUE(SameBytes(stale, f.out, stride, &staleCare));

    // The instance decodes the whole image next.
    const Frame next = DecodePacked(instance.decoder, jpeg.bytes, 64, 64);
    ASSERT_EQ(next.result, 0);
    EXPECT_TRUE(SameBytes(clean, next.out, stride));
}

// Damage inside the entropy-coded data of MCU row 1 of a grey 64 x 40 image (8 MCUs across,
// 5 rows) with one restart interval per MCU row: the frame succeeds and row 0 and the MCUs of row 1
// before the damage are intact. A wrong value that still decodes keeps the countdown in step, so
// rows 2 to 4 are intact again from the next restart marker on. A failed MCU does not count down:
// restart processing comes as many MCUs later as the failed row lost, and a marker met inside the
// row stays pending, so every later row fails at its first block and shows the stale work buffer.
// The same instance then decodes the clean image.
TEST(Sequential, DamagedEntropyDataGivesUpOneRow) {
    BaselineImage image(64, 40, Gray());
    FillRandom(image, 17);
    const std::vector<uint8_t> clean = ExpectedPacked(image, {}, ColorGray);
    BaselineOptions options;
    options.restartInterval = 8;
    const EncodedJpeg jpeg = EncodeBaseline(image, options);
    const size_t damageAt = jpeg.mcuByte[8 + 4] + 1; // inside MCU 4 of row 1
    ASSERT_LT(damageAt + 1, jpeg.mcuByte[8 + 6]);

    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool laterRowsIntact;
    };
    const auto insert = [&](std::vector<uint8_t> bytes) {
        return [=](std::vector<uint8_t>& b) {
            b.insert(b.begin() + static_cast<long>(damageAt), bytes.begin(), bytes.end());
        };
    };
    const Case cases[] = {
        {"flipped byte",
         [&](std::vector<uint8_t>& b) {
             const uint8_t v = b[damageAt] ^ 0x5A;
             b[damageAt] = v == 0xFF ? b[damageAt] ^ 0x3C : v;
         },
         true},
        // 32 one bits (stuffed): no code of either table is all ones.
        {"bits that match no code", insert({0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}), false},
        {"marker inside the row", insert({0xFF, 0xE3}), false},
    };
    Instance instance;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> damaged = jpeg.bytes;
        ASSERT_NE(damaged[damageAt - 1], 0xFF);
        ASSERT_NE(damaged[damageAt], 0xFF);
        c.damage(damaged);
        const Frame f = DecodePacked(instance.decoder, damaged, 64, 40);
        ASSERT_EQ(f.result, 0);
        std::vector<bool> care = OutsidePixels(64, 40);
        MarkMcus(care, 64, 8, 0, 0, 0, 7);
        MarkMcus(care, 64, 8, 1, 1, 0, 2);
        if (c.laterRowsIntact) MarkMcus(care, 64, 8, 2, 4, 0, 7);
        EXPECT_TRUE(SameBytes(clean, f.out, PackedStride(64), &care));

        const Frame next = DecodePacked(instance.decoder, jpeg.bytes, 64, 40);
        ASSERT_EQ(next.result, 0);
        EXPECT_TRUE(SameBytes(clean, next.out, PackedStride(64)));
    }
}

// Without restart intervals nothing resynchronises the data, but the damage still costs no more
// than the picture after it: the rows before are intact and the frame succeeds.
TEST(Sequential, DamageWithoutRestartsKeepsTheRowsBefore) {
    BaselineImage image(48, 32, Color(2, 2));
    FillRandom(image, 19);
    const std::vector<uint8_t> clean = ExpectedPacked(image, {}, ColorYCbCr);
    const EncodedJpeg jpeg = EncodeBaseline(image);
    const size_t damageAt = jpeg.mcuByte[3 + 1] + 2; // inside MCU 1 of row 1
    ASSERT_LT(damageAt, jpeg.mcuByte[3 + 2]);
    Instance instance;
    const std::vector<uint8_t> damages[] = {{0xFF, 0xD9}, {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}};
    for (const std::vector<uint8_t>& inserted : damages) {
        std::vector<uint8_t> damaged = jpeg.bytes;
        ASSERT_NE(damaged[damageAt - 1], 0xFF);
        damaged.insert(damaged.begin() + static_cast<long>(damageAt), inserted.begin(), inserted.end());
        const Frame f = DecodePacked(instance.decoder, damaged, 48, 32);
        ASSERT_EQ(f.result, 0);
        // Band 0 is intact but for its last row, which leans on band 1's first chroma row.
        std::vector<bool> care = OutsidePixels(48, 32);
        MarkMcus(care, 48, 15, 0, 0, 0, 3);
        EXPECT_TRUE(SameBytes(clean, f.out, PackedStride(48), &care));
    }
}

// Damaged headers fail the frame and write nothing; the instance decodes the next frame as if the
// failed one had never been.
TEST(Sequential, DamagedHeadersFailAndTheInstanceRecovers) {
    BaselineImage image(33, 17, Color(2, 2));
    FillRandom(image, 23);
    const BaselineOptions options = QuantisedOptions();
    const EncodedJpeg jpeg = EncodeBaseline(image, options);
    const std::vector<uint8_t> clean = ExpectedPacked(image, options, ColorYCbCr);
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
    };
    const auto changed = [&](const char* field, uint8_t value) {
        std::vector<uint8_t> b = jpeg.bytes;
        b[jpeg.at.at(field)] = value;
        return b;
    };
    const Case cases[] = {
        {"12-bit samples", [&] { return changed("sof.p", 12); }},
        {"unknown scan component", [&] { return changed("sos.c1.id", 9); }},
        {"sampling factor 0", [&] { return changed("sof.c1.hv", 0x10); }},
        {"scan header length",
         [&] { return changed("sos.len", static_cast<uint8_t>(jpeg.bytes[jpeg.at.at("sos.len")] + 2)); }},
        {"cut inside the frame header",
         [&] {
             return std::vector<uint8_t>(jpeg.bytes.begin(),
                                         jpeg.bytes.begin() + static_cast<long>(jpeg.at.at("sof.nf")));
         }},
        {"no scan",
         [&] {
             std::vector<uint8_t> b(jpeg.bytes.begin(),
                                    jpeg.bytes.begin() + static_cast<long>(jpeg.at.at("sos.marker")));
             b.insert(b.end(), {0xFF, 0xD9});
             return b;
         }},
    };
    Instance instance;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Frame failed = DecodePacked(instance.decoder, c.make(), 33, 17);
        EXPECT_EQ(failed.result, 1);
        EXPECT_TRUE(
            SameBytes(std::vector<uint8_t>(failed.out.size(), kSentinel), failed.out, PackedStride(33)));
        const Frame next = DecodePacked(instance.decoder, jpeg.bytes, 33, 17);
        ASSERT_EQ(next.result, 0);
        EXPECT_TRUE(SameBytes(clean, next.out, PackedStride(33)));
    }
}

// Images that cannot make a picture are refused before any pixel is written, with the status of
// an unsupported image, and the frame fails.
TEST(Sequential, ImagesWithoutAPictureAreRefused) {
    struct Case {
        const char* name;
        std::vector<EncoderComponent> components;
        int adobeTransform;
        int32_t layout;
    };
    const Case cases[] = {
        {"two components", {{1, 1, 1, 0, 0, 0}, {2, 1, 1, 1, 1, 1}}, -1, LayoutPackedBgr},
        {"two components marked YCbCr", {{1, 1, 1, 0, 0, 0}, {2, 1, 1, 1, 1, 1}}, 1, LayoutPackedBgr},
        {"unknown transform 3", Color(2, 2), 3, LayoutPackedBgr},
        {"four components without APP14", FourComponents(1, 1), -1, LayoutPackedBgr},
        {"one component in planar layout", Gray(), -1, LayoutPlanar420},
        {"one component marked YCbCr", Gray(), 1, LayoutPackedBgr},
        {"one component marked YCbCr, planar", Gray(), 1, LayoutPlanar420},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int x = 24, y = 16;
        BaselineImage image(x, y, c.components);
        FillRandom(image, 29);
        BaselineOptions options;
        options.adobeTransform = c.adobeTransform;
        const std::vector<uint8_t> bytes = EncodeBaseline(image, options).bytes;
        const size_t size = static_cast<size_t>(PackedStride(x) * 32); // enough for either layout
        const std::vector<uint8_t> untouched(size + kGuard, kSentinel);

        Instance instance;
        const Frame f =
            DecodeFrame(instance.decoder, bytes, x, y,
                        c.layout == LayoutPlanar420 ? JpegFormatPlanar420 : JpegFormatPackedBgr, size);
        EXPECT_EQ(f.result, 1);
        EXPECT_TRUE(SameBytes(untouched, f.out, PackedStride(x)));

        DecoderSession session;
        ASSERT_EQ(session.ReadHeaders(bytes).status, JpegOk);
        std::vector<uint8_t> out = untouched;
        JpegDecoder* d = session.decoder;
        d->output = out.data();
        d->outWidth = x;
        d->outHeight = y;
        d->outStride = PackedStride(x);
        d->outLayout = c.layout;
        EXPECT_EQ(session.DecodeImage(), JpegErrUnsupported);
        EXPECT_TRUE(SameBytes(untouched, out, PackedStride(x)));
    }
}

} // namespace
