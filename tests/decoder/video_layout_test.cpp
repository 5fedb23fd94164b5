// The video layouts (B, G, R, 255; YUY2; NV12) against libjpeg's decode of the same files: its
// full-resolution YCbCr output (accurate integer IDCT, fancy upsampling) averaged down to the
// layout's chroma resolution and mapped to video range by the reference primitives, for every
// sampling the decoder takes; images in other colour spaces against their B, G, R decode turned
// into YCbCr by the reference forward transform. B, G, R, 255 must be our own B, G, R exactly.
// Every format decodes to the same bytes at every dispatch level and thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/jpeg_decoder.h"
#include "decoder/jpeg_internal.h"
#include "primitives/reference.h"
#include "tests/decoder/decoder_session.h"
#include "tests/support/baseline_encoder.h"
#include "tests/support/jpeglib_oracle.h"
#include "tests/support/layout_frame.h"
#include "tests/support/test_files.h"

namespace {

// A full-resolution, full-range Y, Cb, Cr picture, each plane padded by repeating its last
// column and row to even sizes, so that averaging down reads whole pairs.
struct FullYuv {
    int32_t width = 0, height = 0, stride = 0;
    std::vector<uint8_t> plane[3];
};

void PadToEven(FullYuv* yuv) {
    for (auto& p : yuv->plane) {
        for (int32_t y = 0; y < yuv->height; ++y)
            p[static_cast<size_t>(y) * yuv->stride + yuv->width] =
                p[static_cast<size_t>(y) * yuv->stride + yuv->width - 1];
        if (yuv->height & 1)
            std::copy_n(p.begin() + static_cast<ptrdiff_t>(yuv->height - 1) * yuv->stride, yuv->stride,
                        p.begin() + static_cast<ptrdiff_t>(yuv->height) * yuv->stride);
    }
}

FullYuv MakeFull(int32_t w, int32_t h) {
    FullYuv yuv;
    yuv.width = w;
    yuv.height = h;
    yuv.stride = w + 1;
    for (auto& p : yuv.plane) p.assign(static_cast<size_t>(yuv.stride) * (h + 1), 128);
    return yuv;
}

// libjpeg's YCbCr (or grey) samples of a YCbCr or grey file; false for any other colour space.
bool JpeglibYuv(const std::vector<uint8_t>& jpeg, FullYuv* out) {
    using namespace jpeglib_oracle_detail;
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnError;
    errors.base.emit_message = OnMessage;
    std::vector<uint8_t> row;
    std::vector<uint8_t>* rowBytes = &row;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        ADD_FAILURE() << errors.message;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    if (!grey && cinfo.jpeg_color_space != JCS_YCbCr) {
        jpeg_destroy_decompress(&cinfo);
        ADD_FAILURE() << "not a grey or YCbCr file";
        return false;
    }
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_YCbCr;
    jpeg_start_decompress(&cinfo);
    *out = MakeFull(static_cast<int32_t>(cinfo.output_width), static_cast<int32_t>(cinfo.output_height));
    const int32_t n = grey ? 1 : 3;
    rowBytes->resize(static_cast<size_t>(n) * out->width);
    while (cinfo.output_scanline < cinfo.output_height) {
        const size_t y = cinfo.output_scanline;
        JSAMPROW line = rowBytes->data();
        jpeg_read_scanlines(&cinfo, &line, 1);
        for (int32_t x = 0; x < out->width; ++x)
            for (int32_t k = 0; k < n; ++k) out->plane[k][y * out->stride + x] = (*rowBytes)[n * x + k];
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    PadToEven(out);
    return true;
}

int32_t DefaultStep(int32_t format, int32_t w) { return static_cast<int32_t>(LayoutStep(format, w)); }
size_t FrameBytes(int32_t format, int32_t w, int32_t h) { return LayoutBytes(format, w, h); }

struct Decoded {
    int32_t status = 1;
    std::vector<uint8_t> bytes;
};

Decoded Decode(const std::vector<uint8_t>& jpeg, int32_t format, int32_t w, int32_t h, int32_t threads = 1,
               int32_t scale = 1) {
    Instance instance;
    JpegDecoderSetThreads(instance.decoder, threads);
    JpegDecoderSetScale(instance.decoder, scale);
    Decoded d;
    d.bytes.assign(FrameBytes(format, w, h), 0xA5);
    d.status = JpegDecodeFrame(static_cast<int32_t>(jpeg.size()), jpeg.data(), d.bytes.data(), w, h, format,
                               instance.decoder);
    return d;
}

// The expected YUY2 or NV12 frame from full-resolution samples, by the reference primitives.
std::vector<uint8_t> ExpectedLayout(const FullYuv& yuv, int32_t format) {
    const int32_t w = yuv.width, h = yuv.height, pairs = (w + 1) / 2;
    const int32_t step = DefaultStep(format, w);
    std::vector<uint8_t> out(FrameBytes(format, w, h), 0xA5);
    const bool nv12 = format == JpegFormatNv12;
    const int32_t chromaRows = nv12 ? (h + 1) / 2 : h;
    std::vector<uint8_t> chroma[2];
    for (int k = 0; k < 2; ++k) {
        chroma[k].resize(static_cast<size_t>(pairs) * chromaRows);
        const uint8_t* src = yuv.plane[1 + k].data();
        if (nv12)
            ref::Downsample2x2(src, yuv.stride, chroma[k].data(), pairs, {pairs, chromaRows});
        else
            ref::Downsample2x1(src, yuv.stride, chroma[k].data(), pairs, {pairs, chromaRows});
    }
    const uint8_t* planes[2] = {chroma[0].data(), chroma[1].data()};
    if (nv12) {
        ref::MapLumaToVideoRange(yuv.plane[0].data(), yuv.stride, out.data(), step, {w, h});
        ref::InterleaveChromaToVideoRange(planes, pairs, out.data() + static_cast<size_t>(step) * h, step,
                                          {pairs, chromaRows});
    } else {
        ref::ConvertYCbCrToYuy2(yuv.plane[0].data(), yuv.stride, planes, pairs, out.data(), step, {w, h});
    }
    return out;
}

// The largest difference between two frames of a layout over luma and over chroma bytes, the row
// padding left out (it must stay unwritten).
struct LayoutDifference {
    int32_t luma = 0, chroma = 0;
    bool paddingWritten = false;
};

LayoutDifference Compare(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& expected,
                         int32_t format, int32_t w, int32_t h) {
    LayoutDifference d;
    const int32_t step = DefaultStep(format, w);
    const int32_t pairs = (w + 1) / 2;
    const bool nv12 = format == JpegFormatNv12;
    const int32_t rows = nv12 ? h + (h + 1) / 2 : h;
    for (int32_t y = 0; y < rows; ++y) {
        const bool chromaRow = nv12 && y >= h;
        const int32_t bytes = nv12 ? (chromaRow ? 2 * pairs : w) : 4 * pairs;
        for (int32_t x = 0; x < step; ++x) {
            const size_t i = static_cast<size_t>(y) * step + x;
            if (x >= bytes) {
                d.paddingWritten = d.paddingWritten || ours[i] != 0xA5;
                continue;
            }
            const int32_t diff = std::abs(ours[i] - expected[i]);
            const bool isLuma = nv12 ? !chromaRow : (x & 1) == 0;
            int32_t& slot = isLuma ? d.luma : d.chroma;
            slot = std::max(slot, diff);
        }
    }
    return d;
}

// Our B, G, R frame (already held to libjpeg by the oracle tests) as full-resolution YCbCr, for
// the colour spaces libjpeg gives no YCbCr of.
FullYuv FromOurBgr(const std::vector<uint8_t>& jpeg, int32_t w, int32_t h, int32_t scale = 1) {
    const Decoded bgr = Decode(jpeg, JpegFormatPackedBgr, w, h, 1, scale);
    EXPECT_EQ(bgr.status, 0);
    FullYuv yuv = MakeFull(w, h);
    uint8_t* planes[3] = {yuv.plane[0].data(), yuv.plane[1].data(), yuv.plane[2].data()};
    ref::ConvertBgrToYCbCr(bgr.bytes.data(), PackedStride(w), planes, yuv.stride, {w, h});
    PadToEven(&yuv);
    return yuv;
}

const char* FormatName(int32_t format) {
    switch (format) {
    case JpegFormatPackedBgrx: return "BGRX";
    case JpegFormatYuy2: return "YUY2";
    case JpegFormatNv12: return "NV12";
    default: return "BGR";
    }
}

struct LayoutCase {
    const char* file;
    // Largest chroma differences from libjpeg's samples in YUY2 and in NV12, where our triangle
    // filter and libjpeg's fancy upsampling meet an average of 2 or 4 samples, or stored samples
    // are compared with the average of libjpeg's upsampled ones. Luma is within 1 (the IDCTs'
    // rounding) throughout.
    int32_t yuy2Chroma, nv12Chroma;
    // Colour spaces libjpeg gives no YCbCr of: against our own B, G, R decode (held to libjpeg by
    // the oracle tests) through the reference forward transform, exactly.
    bool fromOurBgr = false;
};

const LayoutCase kLayoutCases[] = {
    {"fixtures/gray_16x16.jpg", 0, 0},
    {"fixtures/progressive_gray_16x16.jpg", 0, 0},
    {"fixtures/ycc444_48x32.jpg", 1, 1},
    {"fixtures/ycc422_33x17.jpg", 2, 2},
    {"fixtures/ycc420_13x9.jpg", 2, 2},
    {"fixtures/ycc420_48x32.jpg", 2, 5},
    {"fixtures/ycc420_restart_48x32.jpg", 2, 5},
    {"fixtures/ycc440_33x17.jpg", 1, 1},
    {"fixtures/ycc411_48x32.jpg", 1, 1},
    {"fixtures/ycc_2x2_2x1_1x2_33x17.jpg", 1, 1},
    {"fixtures/ffmpeg422_48x32.jpg", 3, 2},
    {"fixtures/progressive420_bands_48x32.jpg", 2, 5},
    {"fixtures/progressive422_successive_restart_33x17.jpg", 2, 2},
    {"fixtures/arith420_restart_33x17.jpg", 3, 5},
    {"fixtures/photos/blinds_420_q95_restart1.jpg", 3, 5},
    {"fixtures/photos/raindrops_422_q85_optimize.jpg", 3, 3},
    {"fixtures/photos/ladybird_444_q90.jpg", 1, 1},
    {"fixtures/photos/wood_gray_q85.jpg", 0, 0},
    {"fixtures/rgb_48x32.jpg", 0, 0, true},
    {"fixtures/cmyk_48x32.jpg", 0, 0, true},
    {"fixtures/ycck420_48x32.jpg", 0, 0, true},
    {"fixtures/photos/twowings_rgb_q85.jpg", 0, 0, true},
    {"fixtures/lossless/p8_sv1_pt0.jpg", 0, 0, true},
};

// Where the file's chroma has the layout's resolution (4:2:0 in NV12, 4:2:2 in YUY2) the layout
// holds the stored samples, only mapped: against libjpeg's unscaled chroma planes within 1.
void CheckStoredChroma(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& ours, int32_t format,
                       int32_t w, int32_t h) {
    tjhandle handle = tjInitDecompress();
    ASSERT_NE(handle, nullptr);
    const auto size = static_cast<unsigned long>(jpeg.size());
    int iw = 0, ih = 0, subsampling = 0, colorspace = 0;
    // The header call refuses to classify the samplings outside its own list: none of them is either.
    const bool known =
        tjDecompressHeader3(handle, jpeg.data(), size, &iw, &ih, &subsampling, &colorspace) == 0;
    const bool nv12 = format == JpegFormatNv12;
    if (!known || subsampling != (nv12 ? TJSAMP_420 : TJSAMP_422)) {
        tjDestroy(handle);
        return;
    }
    std::vector<uint8_t> planes[3];
    unsigned char* pointers[3];
    int strides[3];
    for (int k = 0; k < 3; ++k) {
        strides[k] = tjPlaneWidth(k, w, subsampling);
        planes[k].resize(static_cast<size_t>(strides[k]) * tjPlaneHeight(k, h, subsampling));
        pointers[k] = planes[k].data();
    }
    ASSERT_EQ(tjDecompressToYUVPlanes(handle, jpeg.data(), size, pointers, w, strides, h, 0), 0);
    tjDestroy(handle);
    const int32_t pairs = (w + 1) / 2;
    const int32_t rows = nv12 ? (h + 1) / 2 : h;
    const int32_t step = DefaultStep(nv12 ? JpegFormatNv12 : JpegFormatYuy2, w);
    const uint8_t* base = ours.data() + (nv12 ? static_cast<size_t>(step) * h : 0);
    int32_t worst = 0;
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < pairs; ++x)
            for (int32_t k = 0; k < 2; ++k) {
                const uint8_t got =
                    base[static_cast<size_t>(y) * step + (nv12 ? 2 * x + k : 4 * x + 1 + 2 * k)];
                const uint8_t want =
                    ref::VideoChroma(planes[1 + k][static_cast<size_t>(y) * strides[1 + k] + x]);
                worst = std::max(worst, std::abs(got - want));
            }
    EXPECT_LE(worst, 1) << (nv12 ? "NV12" : "YUY2") << " chroma against the stored samples";
}

constexpr int32_t kVideoFormats[] = {JpegFormatPackedBgrx, JpegFormatYuy2, JpegFormatNv12};

TEST(VideoLayouts, AgainstLibjpegAtEveryLevelAndThreadCount) {
    // The files take every way a frame is split over threads.
    bool kindsSeen[5] = {};
    for (const LayoutCase& c : kLayoutCases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> jpeg = ReadTestFile(c.file);
        Instance probe;
        int32_t w = 0, h = 0;
        ASSERT_EQ(JpegReadFrameSize(static_cast<int32_t>(jpeg.size()), jpeg.data(), &w, &h, probe.decoder),
                  0);
        FullYuv yuv;
        if (c.fromOurBgr)
            yuv = FromOurBgr(jpeg, w, h);
        else
            ASSERT_TRUE(JpeglibYuv(jpeg, &yuv));
        const Decoded bgr = Decode(jpeg, JpegFormatPackedBgr, w, h);
        ASSERT_EQ(bgr.status, 0);
        for (int32_t format : kVideoFormats) {
            SCOPED_TRACE(FormatName(format));
            const Decoded first = Decode(jpeg, format, w, h);
            ASSERT_EQ(first.status, 0);
            if (format == JpegFormatPackedBgrx) {
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        const uint8_t* p = &first.bytes[static_cast<size_t>(y) * 4 * w + 4 * x];
                        const uint8_t* q = &bgr.bytes[static_cast<size_t>(y) * PackedStride(w) + 3 * x];
                        ASSERT_TRUE(p[0] == q[0] && p[1] == q[1] && p[2] == q[2] && p[3] == 255)
                            << "pixel " << x << "," << y;
                    }
            } else {
                const LayoutDifference d = Compare(first.bytes, ExpectedLayout(yuv, format), format, w, h);
                EXPECT_LE(d.luma, c.fromOurBgr ? 0 : 1);
                EXPECT_LE(d.chroma, format == JpegFormatYuy2 ? c.yuy2Chroma : c.nv12Chroma);
                EXPECT_FALSE(d.paddingWritten);
                if (!c.fromOurBgr) CheckStoredChroma(jpeg, first.bytes, format, w, h);
            }
            for (int32_t level = 0; level < kDispatchLevelCount; ++level) {
                if (!DispatchLevelSupported(level)) continue;
                for (int32_t threads : {1, 3, 8}) {
                    Instance instance;
                    JpegDecoderSetThreads(instance.decoder, threads);
                    ForcedLevel forced(level);
                    std::vector<uint8_t> again(first.bytes.size(), 0xA5);
                    ASSERT_EQ(JpegDecodeFrame(static_cast<int32_t>(jpeg.size()), jpeg.data(), again.data(), w,
                                              h, format, instance.decoder),
                              0);
                    ASSERT_TRUE(again == first.bytes)
                        << DispatchLevelName(level) << " at " << threads << " threads";
                    kindsSeen[instance.decoder->parallelKind] = true;
                }
            }
        }
    }
    EXPECT_TRUE(kindsSeen[JpegParallelSegments]);
    EXPECT_TRUE(kindsSeen[JpegPipelinedRows]);
    EXPECT_TRUE(kindsSeen[JpegParallelBands]);
}

// At 1/2, 1/4 and 1/8 of the size (odd widths and heights among them, whose last column and row
// are repeated at the reduced size for the averaging): B, G, R, 255 is the packed frame of the
// same size, and the YUV layouts are its Y, Cb, Cr (by the reference forward transform) within
// what the round trip through clamped B, G, R and the chroma resampled from it rather than taken
// from the reduced planes cost (measured: 5 for luma, 8 for chroma; the colour spaces with no
// chroma planes of their own go through B, G, R themselves: exactly); every level and thread
// count gives the same bytes.
TEST(VideoLayouts, ReducedSizesInEveryLayout) {
    int32_t worstLuma = 0, worstChroma = 0;
    for (const LayoutCase& c : kLayoutCases) {
        if (std::string(c.file).find("lossless") != std::string::npos) continue;
        const std::vector<uint8_t> jpeg = ReadTestFile(c.file);
        Instance probe;
        int32_t fw = 0, fh = 0;
        ASSERT_EQ(JpegReadFrameSize(static_cast<int32_t>(jpeg.size()), jpeg.data(), &fw, &fh, probe.decoder),
                  0);
        for (const int32_t scale : {2, 4, 8}) {
            SCOPED_TRACE(std::string(c.file) + " at 1/" + std::to_string(scale));
            const int32_t w = JpegScaledSide(fw, scale), h = JpegScaledSide(fh, scale);
            const Decoded bgr = Decode(jpeg, JpegFormatPackedBgr, w, h, 1, scale);
            ASSERT_EQ(bgr.status, 0);
            FullYuv yuv = FromOurBgr(jpeg, w, h, scale);
            // Bands of one row (chroma not subsampled vertically, at 1/8): NV12 takes each even
            // row's chroma for its pair of rows, as if the odd row repeated it.
            JpegDecoderSetScale(probe.decoder, scale);
            std::vector<uint8_t> scratch(FrameBytes(JpegFormatPackedBgr, w, h));
            ASSERT_EQ(JpegDecodeFrame(static_cast<int32_t>(jpeg.size()), jpeg.data(), scratch.data(), w, h,
                                      JpegFormatPackedBgr, probe.decoder),
                      0);
            FullYuv evenRows = yuv;
            if (probe.decoder->mcuHeight == 1)
                for (int k = 1; k < 3; ++k)
                    for (int32_t y = 1; y < h; y += 2)
                        std::copy_n(evenRows.plane[k].begin() + static_cast<ptrdiff_t>(y - 1) * yuv.stride,
                                    yuv.stride,
                                    evenRows.plane[k].begin() + static_cast<ptrdiff_t>(y) * yuv.stride);
            for (int32_t format : kVideoFormats) {
                SCOPED_TRACE(FormatName(format));
                const Decoded first = Decode(jpeg, format, w, h, 1, scale);
                ASSERT_EQ(first.status, 0);
                if (format == JpegFormatPackedBgrx) {
                    for (int32_t y = 0; y < h; ++y)
                        for (int32_t x = 0; x < w; ++x) {
                            const uint8_t* p = &first.bytes[static_cast<size_t>(y) * 4 * w + 4 * x];
                            const uint8_t* q = &bgr.bytes[static_cast<size_t>(y) * PackedStride(w) + 3 * x];
                            ASSERT_TRUE(p[0] == q[0] && p[1] == q[1] && p[2] == q[2] && p[3] == 255)
                                << "pixel " << x << "," << y;
                        }
                } else {
                    const LayoutDifference d = Compare(
                        first.bytes, ExpectedLayout(format == JpegFormatNv12 ? evenRows : yuv, format),
                        format, w, h);
                    worstLuma = std::max(worstLuma, d.luma);
                    worstChroma = std::max(worstChroma, d.chroma);
                    EXPECT_LE(d.luma, c.fromOurBgr ? 0 : 5);
                    EXPECT_LE(d.chroma, c.fromOurBgr ? 0 : 8);
                    EXPECT_FALSE(d.paddingWritten);
                }
                for (int32_t level = 0; level < kDispatchLevelCount; ++level) {
                    if (!DispatchLevelSupported(level)) continue;
                    for (int32_t threads : {1, 3, 8}) {
                        ForcedLevel forced(level);
                        const Decoded again = Decode(jpeg, format, w, h, threads, scale);
                        ASSERT_EQ(again.status, 0);
                        ASSERT_TRUE(again.bytes == first.bytes)
                            << DispatchLevelName(level) << " at " << threads << " threads";
                    }
                }
            }
        }
    }
    std::printf("[ measured ] reduced sizes, YUV layouts against our B, G, R: luma %d, chroma %d\n",
                worstLuma, worstChroma);
}

} // namespace

namespace {

// Row steps: B, G, R, 255 bottom-up is the top-down frame's rows in reverse, the YUV layouts refuse
// negative steps, every layout refuses a step shorter than its row, and a longer one leaves the
// bytes between rows alone.
TEST(VideoLayouts, RowSteps) {
    const std::vector<uint8_t> jpeg = ReadTestFile("fixtures/ycc422_33x17.jpg");
    const int32_t w = 33, h = 17, length = static_cast<int32_t>(jpeg.size());
    Instance instance;
    for (int32_t format : kVideoFormats) {
        SCOPED_TRACE(FormatName(format));
        const Decoded plain = Decode(jpeg, format, w, h);
        ASSERT_EQ(plain.status, 0);
        const int32_t row = format == JpegFormatPackedBgrx ? 4 * w : format == JpegFormatYuy2 ? 4 * 17 : 34;
        const int32_t step = DefaultStep(format, w);
        std::vector<uint8_t> out(plain.bytes.size() * 2, 0xA5);
        EXPECT_EQ(
            JpegDecodeFrameRows(length, jpeg.data(), out.data(), w, h, row - 1, format, instance.decoder), 1);
        EXPECT_EQ(std::count(out.begin(), out.end(), 0xA5), static_cast<ptrdiff_t>(out.size()));
        if (format != JpegFormatPackedBgrx) {
            EXPECT_EQ(JpegDecodeFrameRows(length, jpeg.data(), out.data() + (h - 1) * step, w, h, -step,
                                          format, instance.decoder),
                      1);
        } else {
            ASSERT_EQ(JpegDecodeFrameRows(length, jpeg.data(), out.data() + (h - 1) * step, w, h, -step,
                                          format, instance.decoder),
                      0);
            for (int32_t y = 0; y < h; ++y)
                EXPECT_TRUE(std::equal(out.begin() + (h - 1 - y) * step, out.begin() + (h - y) * step,
                                       plain.bytes.begin() + y * step));
        }
        // Twice the step: each row where the wider step puts it, the gaps untouched.
        std::fill(out.begin(), out.end(), 0xA5);
        ASSERT_EQ(
            JpegDecodeFrameRows(length, jpeg.data(), out.data(), w, h, 2 * step, format, instance.decoder),
            0);
        const int32_t rows = static_cast<int32_t>(LayoutRows(format, h));
        for (int32_t y = 0; y < rows; ++y) {
            EXPECT_TRUE(std::equal(out.begin() + 2 * y * step, out.begin() + 2 * y * step + row,
                                   plain.bytes.begin() + y * step))
                << "row " << y;
            EXPECT_EQ(std::count(out.begin() + 2 * y * step + row, out.begin() + (2 * y + 2) * step, 0xA5),
                      2 * step - row);
        }
    }
}

} // namespace

namespace {

// NV12 with its chroma rows elsewhere (a surface taller than the image): the same rows as the frame
// call's, where the caller puts them; nothing between the planes is written.
TEST(VideoLayouts, Nv12ChromaWhereTheCallerPutsIt) {
    const std::vector<uint8_t> jpeg = ReadTestFile("fixtures/ycc420_13x9.jpg");
    const int32_t w = 13, h = 9, length = static_cast<int32_t>(jpeg.size());
    const int32_t step = DefaultStep(JpegFormatNv12, w);
    const Decoded plain = Decode(jpeg, JpegFormatNv12, w, h);
    ASSERT_EQ(plain.status, 0);
    // 16 rows of luma surface, then the chroma plane.
    const int32_t surfaceRows = 16;
    std::vector<uint8_t> surface(static_cast<size_t>(step) * (surfaceRows + surfaceRows / 2), 0xA5);
    Instance instance;
    uint8_t* chroma = surface.data() + static_cast<size_t>(step) * surfaceRows;
    ASSERT_EQ(JpegDecodeFrameNv12(length, jpeg.data(), surface.data(), chroma, w, h, step, instance.decoder),
              0);
    const size_t lumaBytes = static_cast<size_t>(step) * h,
                 chromaBytes = static_cast<size_t>(step) * ((h + 1) / 2);
    EXPECT_TRUE(std::equal(surface.begin(), surface.begin() + lumaBytes, plain.bytes.begin()));
    EXPECT_TRUE(std::equal(chroma, chroma + chromaBytes, plain.bytes.begin() + lumaBytes));
    EXPECT_EQ(std::count(surface.begin() + lumaBytes, surface.begin() + step * surfaceRows, 0xA5),
              static_cast<ptrdiff_t>(step) * (surfaceRows - h));
    EXPECT_EQ(JpegDecodeFrameNv12(length, jpeg.data(), surface.data(), nullptr, w, h, step, instance.decoder),
              1);
}

} // namespace

namespace {

// Pictures that end inside a pixel pair (an odd width) or a row pair (an odd height), in every
// colour space: the layouts' chroma at the right and bottom edges comes from the picture alone,
// its last column and row repeated, whatever the MCU padding beyond it holds: random blocks
// here, and where the layouts reach YCbCr through B, G, R, the padding of the chroma planes
// still holds the other components' samples.
struct EdgeSpace {
    const char* name;
    std::vector<EncoderComponent> components;
    int adobeTransform;
    bool fromOurBgr; // otherwise YCbCr or grey, the layouts taking the stored samples
};

std::vector<EncoderComponent> EdgeColor(int h, int v) {
    return {{1, h, v, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
}
std::vector<EncoderComponent> EdgeFour(int h, int v) {
    return {{1, h, v, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}, {4, h, v, 0, 0, 0}};
}

const EdgeSpace kEdgeSpaces[] = {
    {"YCbCr 4:4:4", EdgeColor(1, 1), -1, false}, // full-resolution planes, averaged both ways
    {"YCbCr 4:2:2", EdgeColor(2, 1), -1, false}, // stored chroma across, NV12 averaging rows
    {"YCbCr 4:2:0", EdgeColor(2, 2), -1, false}, // stored chroma, YUY2 doubling rows
    {"grey", {{1, 1, 1, 0, 0, 0}}, -1, true},    // neutral chroma
    {"RGB", EdgeColor(1, 1), 0, true},           // planes padded with G and B
    {"CMYK", EdgeFour(1, 1), 0, true},           // planes padded with M and Y
    {"YCCK 4:2:0", EdgeFour(2, 2), 2, true},     // planes padded with upsampled Cb and Cr
};

// Each component's samples at its own resolution over the padded image, by the reference
// inverse transform (all quantisers 1).
std::vector<std::vector<uint8_t>> StoredSamples(const BaselineImage& image) {
    alignas(32) DequantTable table;
    EXPECT_EQ(ref::DequantTableBuild(BaselineOptions{}.quant[0].data(), &table), StatusOk);
    std::vector<std::vector<uint8_t>> planes;
    for (int c = 0; c < static_cast<int>(image.components.size()); ++c) {
        const int stride = 8 * image.BlocksWide(c);
        planes.emplace_back(static_cast<size_t>(stride) * 8 * image.BlocksHigh(c));
        for (int by = 0; by < image.BlocksHigh(c); ++by)
            for (int bx = 0; bx < image.BlocksWide(c); ++bx)
                EXPECT_EQ(ref::DequantIdct8x8(image.Block(c, bx, by).data(),
                                              &planes.back()[static_cast<size_t>(8 * by * stride + 8 * bx)],
                                              stride, &table),
                          StatusOk);
    }
    return planes;
}

// A YCbCr picture as full-resolution planes that the layout's averaging turns back into what the
// layout must hold: subsampled chroma repeated across (so that averaging a pair gives the stored
// sample), and down repeated for NV12 or, for YUY2, doubled by the triangle filter that the
// band upsampling uses, whose neighbour row stays inside the picture.
FullYuv FromStoredSamples(const BaselineImage& image, int32_t format) {
    const auto stored = StoredSamples(image);
    const int32_t w = image.width, h = image.height;
    FullYuv yuv = MakeFull(w, h);
    for (int k = 0; k < 3; ++k) {
        const EncoderComponent& comp = image.components[static_cast<size_t>(k)];
        const int sx = image.MaxH() / comp.h, sy = image.MaxV() / comp.v;
        const int stride = 8 * image.BlocksWide(k), lastRow = (h - 1) / sy;
        const auto at = [&](int x, int y) {
            return static_cast<int>(stored[static_cast<size_t>(k)][static_cast<size_t>(y * stride + x)]);
        };
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const int i = y / sy;
                int v = at(x / sx, i);
                if (sy == 2 && format == JpegFormatYuy2) {
                    const int far = (y & 1) ? std::min(i + 1, lastRow) : std::max(i - 1, 0);
                    v = (3 * v + at(x / sx, far) + ((y & 1) ? 2 : 1)) >> 2;
                }
                yuv.plane[k][static_cast<size_t>(y) * yuv.stride + x] = static_cast<uint8_t>(v);
            }
    }
    PadToEven(&yuv);
    return yuv;
}

TEST(VideoLayouts, EdgeChromaComesFromThePictureOnly) {
    const int32_t sizes[][2] = {{1, 1}, {17, 9}, {33, 15}, {15, 33}};
    uint32_t seed = 7;
    for (const EdgeSpace& space : kEdgeSpaces) {
        for (const auto& size : sizes) {
            const int32_t w = size[0], h = size[1];
            SCOPED_TRACE(std::string(space.name) + " " + std::to_string(w) + "x" + std::to_string(h));
            BaselineImage image(w, h, space.components);
            FillRandom(image, ++seed);
            // The highest frequencies across and down make neighbouring samples far apart, so
            // that the padding beside an odd edge differs from the edge in every block.
            for (auto& component : image.blocks)
                for (CoefficientBlock& block : component) block[7] = block[56] = 160;
            BaselineOptions options;
            options.adobeTransform = space.adobeTransform;
            const std::vector<uint8_t> jpeg = EncodeBaseline(image, options).bytes;
            for (int32_t format : {JpegFormatYuy2, JpegFormatNv12}) {
                SCOPED_TRACE(FormatName(format));
                const FullYuv yuv =
                    space.fromOurBgr ? FromOurBgr(jpeg, w, h) : FromStoredSamples(image, format);
                const std::vector<uint8_t> expected = ExpectedLayout(yuv, format);
                for (int32_t level = 0; level < kDispatchLevelCount; ++level) {
                    if (!DispatchLevelSupported(level)) continue;
                    for (int32_t threads : {1, 3}) {
                        Instance instance;
                        JpegDecoderSetThreads(instance.decoder, threads);
                        ForcedLevel forced(level);
                        std::vector<uint8_t> ours(expected.size(), 0xA5);
                        ASSERT_EQ(JpegDecodeFrame(static_cast<int32_t>(jpeg.size()), jpeg.data(), ours.data(),
                                                  w, h, format, instance.decoder),
                                  0);
                        const LayoutDifference d = Compare(ours, expected, format, w, h);
                        EXPECT_EQ(d.luma, 0) << DispatchLevelName(level) << " at " << threads << " threads";
                        EXPECT_EQ(d.chroma, 0) << DispatchLevelName(level) << " at " << threads << " threads";
                        EXPECT_FALSE(d.paddingWritten);
                    }
                }
            }
        }
    }
}

} // namespace

namespace {

// The YUY2 or NV12 frame libjpeg's samples give under a range and matrix (VideoColour flags):
// chroma averaged down as above, then the reference colour primitives, luma taking the
// full-resolution chroma at its pixel.
std::vector<uint8_t> ExpectedColourLayout(const FullYuv& yuv, int32_t format, int32_t colour) {
    const int32_t w = yuv.width, h = yuv.height, pairs = (w + 1) / 2;
    const int32_t step = DefaultStep(format, w);
    std::vector<uint8_t> out(FrameBytes(format, w, h), 0xA5);
    const bool nv12 = format == JpegFormatNv12;
    const int32_t chromaRows = nv12 ? (h + 1) / 2 : h;
    std::vector<uint8_t> chroma[2];
    for (int k = 0; k < 2; ++k) {
        chroma[k].resize(static_cast<size_t>(pairs) * chromaRows);
        const uint8_t* src = yuv.plane[1 + k].data();
        if (nv12)
            ref::Downsample2x2(src, yuv.stride, chroma[k].data(), pairs, {pairs, chromaRows});
        else
            ref::Downsample2x1(src, yuv.stride, chroma[k].data(), pairs, {pairs, chromaRows});
    }
    const uint8_t* planes[2] = {chroma[0].data(), chroma[1].data()};
    const uint8_t* full[3] = {yuv.plane[0].data(), yuv.plane[1].data(), yuv.plane[2].data()};
    if (nv12) {
        EXPECT_EQ(ref::MapLumaToVideo(full, yuv.stride, out.data(), step, {w, h}, colour), StatusOk);
        EXPECT_EQ(ref::InterleaveChromaToVideo(planes, pairs, out.data() + static_cast<size_t>(step) * h,
                                               step, {pairs, chromaRows}, colour),
                  StatusOk);
    } else {
        EXPECT_EQ(
            ref::ConvertYCbCrToYuy2Video(full, yuv.stride, planes, pairs, out.data(), step, {w, h}, colour),
            StatusOk);
    }
    return out;
}

void SetColour(JpegDecoder* decoder, int32_t colour) {
    ASSERT_EQ(JpegDecoderSetVideoColour(
                  decoder, colour & VideoColourFull ? JpegVideoRangeFull : JpegVideoRangeLimited,
                  colour & VideoColourBt709 ? JpegVideoMatrixBt709 : JpegVideoMatrixBt601),
              0);
}

constexpr int32_t kColours[] = {0, VideoColourFull, VideoColourBt709, VideoColourFull | VideoColourBt709};

// Every range and matrix in YUY2 and NV12 against libjpeg's samples through the same formulas, at
// every level and at 1 and 3 threads (the same bytes each time). The bounds are those of the
// default above, one more for each of luma and chroma under full range (the limited range
// scales differences by 219/255 and 224/255, the full one keeps them whole), and under BT.709 one
// more for luma (which adds about a third of the chroma's difference, our triangle filter against
// libjpeg's upsampling, to the IDCTs' 1) and two for chroma (the matrix scales its difference by
// up to 1.13, and rounds once more).
TEST(VideoLayouts, RangeAndMatrixAgainstLibjpeg) {
    const char* const files[] = {
        "fixtures/gray_16x16.jpg",
        "fixtures/ycc444_48x32.jpg",
        "fixtures/ycc422_33x17.jpg",
        "fixtures/ycc420_13x9.jpg",
        "fixtures/ycc420_restart_48x32.jpg",
        "fixtures/ycc411_48x32.jpg",
        "fixtures/progressive420_bands_48x32.jpg",
        "fixtures/arith420_restart_33x17.jpg",
        "fixtures/photos/blinds_420_q95_restart1.jpg",
        "fixtures/photos/raindrops_422_q85_optimize.jpg",
        "fixtures/photos/ladybird_444_q90.jpg",
        "fixtures/rgb_48x32.jpg",
        "fixtures/ycck420_48x32.jpg",
        "fixtures/lossless/p8_sv1_pt0.jpg",
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const LayoutCase* c = nullptr;
        for (const LayoutCase& k : kLayoutCases)
            if (std::string(k.file) == file) c = &k;
        ASSERT_NE(c, nullptr);
        const std::vector<uint8_t> jpeg = ReadTestFile(file);
        Instance probe;
        int32_t w = 0, h = 0;
        ASSERT_EQ(JpegReadFrameSize(static_cast<int32_t>(jpeg.size()), jpeg.data(), &w, &h, probe.decoder),
                  0);
        FullYuv yuv;
        if (c->fromOurBgr)
            yuv = FromOurBgr(jpeg, w, h);
        else
            ASSERT_TRUE(JpeglibYuv(jpeg, &yuv));
        for (int32_t format : {JpegFormatYuy2, JpegFormatNv12}) {
            for (int32_t colour : kColours) {
                SCOPED_TRACE(std::string(FormatName(format)) + ", colour " + std::to_string(colour));
                const int32_t full = colour & VideoColourFull ? 1 : 0,
                              bt709 = colour & VideoColourBt709 ? 1 : 0;
                std::vector<uint8_t> first;
                for (int32_t level = 0; level < kDispatchLevelCount; ++level) {
                    if (!DispatchLevelSupported(level)) continue;
                    for (int32_t threads : {1, 3}) {
                        Instance instance;
                        JpegDecoderSetThreads(instance.decoder, threads);
                        SetColour(instance.decoder, colour);
                        ForcedLevel forced(level);
                        std::vector<uint8_t> ours(FrameBytes(format, w, h), 0xA5);
                        ASSERT_EQ(JpegDecodeFrame(static_cast<int32_t>(jpeg.size()), jpeg.data(), ours.data(),
                                                  w, h, format, instance.decoder),
                                  0);
                        if (first.empty()) {
                            first = ours;
                            const LayoutDifference d =
                                Compare(ours, ExpectedColourLayout(yuv, format, colour), format, w, h);
                            const int32_t chroma = format == JpegFormatYuy2 ? c->yuy2Chroma : c->nv12Chroma;
                            // Our own B, G, R through the same formulas: exact.
                            EXPECT_LE(d.luma, c->fromOurBgr ? 0 : 1 + full + bt709);
                            EXPECT_LE(d.chroma, c->fromOurBgr ? 0 : chroma + full + 2 * bt709);
                            EXPECT_FALSE(d.paddingWritten);
                        }
                        ASSERT_TRUE(ours == first)
                            << DispatchLevelName(level) << " at " << threads << " threads";
                    }
                }
            }
        }
    }
}

// The default is limited-range BT.601 as the layouts always were: set explicitly, and set back
// after frames under other colours on the same instance, the bytes of a fresh instance.
TEST(VideoLayouts, DefaultColourUnchanged) {
    for (const char* file :
         {"fixtures/ycc420_13x9.jpg", "fixtures/ycc422_33x17.jpg", "fixtures/ycc444_48x32.jpg"}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> jpeg = ReadTestFile(file);
        Instance probe;
        int32_t w = 0, h = 0;
        ASSERT_EQ(JpegReadFrameSize(static_cast<int32_t>(jpeg.size()), jpeg.data(), &w, &h, probe.decoder),
                  0);
        for (int32_t format : {JpegFormatYuy2, JpegFormatNv12}) {
            const Decoded fresh = Decode(jpeg, format, w, h);
            ASSERT_EQ(fresh.status, 0);
            Instance instance;
            std::vector<uint8_t> out(fresh.bytes.size());
            for (int32_t colour : {int32_t{VideoColourBt709}, int32_t{VideoColourFull}, 0}) {
                SetColour(instance.decoder, colour);
                std::fill(out.begin(), out.end(), 0xA5);
                ASSERT_EQ(JpegDecodeFrame(static_cast<int32_t>(jpeg.size()), jpeg.data(), out.data(), w, h,
                                          format, instance.decoder),
                          0);
                EXPECT_EQ(out == fresh.bytes, colour == 0) << FormatName(format) << ", colour " << colour;
            }
        }
    }
}

} // namespace
