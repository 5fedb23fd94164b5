// Reduced-size decoding (1/2, 1/4, 1/8): our packed B, G, R frames against libjpeg-turbo's scaled
// decoding of the same bytes (tjDecompress2 to the scaled size: its jidctred-style reduced
// transforms, chroma made at a larger transform size where that spares upsampling), every
// sampling and process of the test files; the other layouts against our own packed frame at the
// same size; the sizes and refusals of the frame calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "decoder/jpeg_decoder.h"
#include "tests/support/jpeglib_oracle.h"
#include "tests/support/layout_frame.h"
#include "tests/support/oracle.h"
#include "tests/support/test_files.h"

namespace {

constexpr uint8_t kFill = 0xA5;
constexpr int32_t kScales[] = {2, 4, 8};

// Our reduced transforms keep only the top-left coefficients and our chroma is upsampled at the
// reduced size, where libjpeg-turbo folds the higher frequencies in and makes 4:2:0 chroma from
// transforms twice the size: the pictures agree on average (PSNR) and differ most at sharp
// coloured edges. The bounds sit above what this decoder measures over the inputs below (printed
// as "[ measured ]"). The conformance suite's synthetic patterns (energy up to the highest
// frequencies) are left to the process test below: there the two reductions part by design.
struct Bounds {
    int32_t maxAbs;
    double minPsnr;
};
// [class][scale 2, 4, 8]: 1080p photographs in 4:2:0, where libjpeg-turbo makes chroma at the
// size of luma and we upsample it (the one class where the two part most: measured 44 / 41.2 dB,
// 65 / 34.4 dB, 78 / 30.4 dB, all on a photograph of sharp coloured edges); the other photographs
// (31 / 49.3 dB, 22 / 48.0 dB, 16 / 43.0 dB); the small test files of every process and sampling,
// odd sizes among them (45 / 36.3 dB, 57 / 30.0 dB, 64 / 28.6 dB, the largest differences in
// 4:2:0 files again). Luma alone, and 4:4:4 and grey at 1/8 (the DC alone both ways), agree far
// closer.
constexpr Bounds kBounds[3][3] = {
    {{48, 40.0}, {70, 33.5}, {84, 29.5}},
    {{34, 48.5}, {25, 47.0}, {18, 42.0}},
    {{48, 35.5}, {62, 29.0}, {70, 27.5}},
};

int32_t ClassIndex(bool photo, int32_t subsampling) {
    return photo ? (subsampling == TJSAMP_420 ? 0 : 1) : 2;
}
const char* ClassOf(bool photo, int32_t subsampling) {
    static const char* const kNames[] = {"photographs 4:2:0", "photographs", "test files"};
    return kNames[ClassIndex(photo, subsampling)];
}
const Bounds& BoundsOf(bool photo, int32_t subsampling, int32_t scale) {
    return kBounds[ClassIndex(photo, subsampling)][scale == 2 ? 0 : scale == 4 ? 1 : 2];
}

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
    bool photo;
};

std::vector<Input> Inputs() {
    std::vector<Input> inputs;
    for (const char* folder : {"fixtures", "libjpeg-turbo"}) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(TestDataPath(folder)))
            if (entry.is_regular_file() && entry.path().extension() == ".jpg")
                names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string relative = name.substr(TestDataPath("").size());
            // Lossless frames are refused at reduced sizes (below); fields are two images a sample.
            // Lossless frames are refused at reduced sizes (below); fields are two images a sample;
            // a frame without DQT takes its tables from an earlier frame.
            if (relative.find("lossless") != std::string::npos ||
                relative.find("fields") != std::string::npos || relative.find("nodqt") != std::string::npos)
                continue;
            inputs.push_back(
                {relative, ReadTestFile(relative), relative.find("photos/") != std::string::npos});
        }
    }
    return inputs;
}

// libjpeg-turbo's B, G, R picture of the file at 1/scale; not ok where it decodes no such picture
// (four components, samplings it does not take).
ReferenceFrame TurboScaled(const std::vector<uint8_t>& jpeg, int32_t scale) {
    ReferenceFrame frame;
    tjhandle handle = tjInitDecompress();
    if (!handle) return frame;
    const auto size = static_cast<unsigned long>(jpeg.size());
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, jpeg.data(), size, &w, &h, &subsampling, &colorspace) == 0 &&
        colorspace != TJCS_CMYK && colorspace != TJCS_YCCK) {
        const int32_t sw = JpegScaledSide(w, scale), sh = JpegScaledSide(h, scale);
        // tjDecompress2 takes the largest of its factors that fits the size asked for: where that
        // is not 1/scale (a picture of a few pixels) there is nothing to compare with.
        int count = 0;
        const tjscalingfactor* factors = tjGetScalingFactors(&count);
        for (int i = 0; factors && i < count; ++i)
            if (TJSCALED(w, factors[i]) <= sw && TJSCALED(h, factors[i]) <= sh) {
                if (factors[i].num * scale != factors[i].denom) {
                    tjDestroy(handle);
                    return frame;
                }
                break;
            }
        frame.subsampling = subsampling;
        frame.colorspace = colorspace;
        frame.picture.Resize(sw, sh, 0);
        frame.ok = tjDecompress2(handle, jpeg.data(), size, frame.picture.pixels.data(), sw,
                                 frame.picture.stride, sh, TJPF_BGR, 0) == 0;
    }
    tjDestroy(handle);
    return frame;
}

struct Decoder {
    Decoder() { EXPECT_EQ(JpegDecoderCreate(&decoder), 1); }
    ~Decoder() { JpegDecoderDestroy(decoder); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    JpegDecoder* decoder = nullptr;
};

int32_t DecodeBgr(JpegDecoder* decoder, const std::vector<uint8_t>& bytes, int32_t width, int32_t height,
                  BgrPicture* picture) {
    picture->Resize(width, height, kFill);
    const std::vector<uint8_t> copy(bytes);
    return JpegDecodeFrame(static_cast<int32_t>(copy.size()), copy.data(), picture->pixels.data(), width,
                           height, JpegFormatPackedBgr, decoder);
}

struct Worst {
    int32_t count = 0, maxAbs = 0;
    double psnr = 1e9;
    std::string maxName, psnrName;
};

TEST(Scale, EveryScaleAgainstLibjpegTurbo) {
    const std::vector<Input> inputs = Inputs();
    ASSERT_GE(inputs.size(), 35u);
    Decoder ours;
    std::map<std::string, Worst> worst;
    int32_t compared = 0;
    for (const int32_t scale : kScales) {
        ASSERT_EQ(JpegDecoderSetScale(ours.decoder, scale), 0);
        for (const Input& input : inputs) {
            SCOPED_TRACE(input.name + " at 1/" + std::to_string(scale));
            const ReferenceFrame theirs = TurboScaled(input.bytes, scale);
            if (!theirs.ok) continue;
            BgrPicture picture;
            ASSERT_EQ(
                DecodeBgr(ours.decoder, input.bytes, theirs.picture.width, theirs.picture.height, &picture),
                0);
            const PictureDifference d =
                ComparePictures(picture, theirs.picture, kFill, [](int32_t) { return false; });
            const Bounds& bounds = BoundsOf(input.photo, theirs.subsampling, scale);
            EXPECT_TRUE(d.maxAbs <= bounds.maxAbs && d.psnr >= bounds.minPsnr && d.paddingWritten == 0)
                << DescribeDifference(d) << "; bounds " << bounds.maxAbs << ", PSNR " << bounds.minPsnr
                << " dB";
            Worst& w =
                worst[std::string(ClassOf(input.photo, theirs.subsampling)) + " 1/" + std::to_string(scale)];
            ++w.count;
            ++compared;
            if (d.maxAbs > w.maxAbs) w.maxAbs = d.maxAbs, w.maxName = input.name;
            if (d.psnr < w.psnr) w.psnr = d.psnr, w.psnrName = input.name;
        }
    }
    for (const auto& [what, w] : worst)
        std::printf("[ measured ] %s: %d images; max |diff| %d (%s); min PSNR %.2f dB (%s)\n", what.c_str(),
                    w.count, w.maxAbs, w.maxName.c_str(), w.psnr, w.psnrName.c_str());
    EXPECT_GE(compared, 3 * 30);
}

// The same coefficients in another process: libjpeg's lossless transcoding (as jpegtran does it)
// to sequential Huffman, progressive Huffman, sequential arithmetic or progressive arithmetic
// coding. Empty where libjpeg refuses.
enum Process { SequentialHuffman, ProgressiveHuffman, SequentialArithmetic, ProgressiveArithmetic };

std::vector<uint8_t> Transcode(const std::vector<uint8_t>& jpeg, Process process) {
    using namespace jpeglib_oracle_detail;
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    ErrorManager errors{};
    in.err = jpeg_std_error(&errors.base);
    out.err = in.err;
    errors.base.error_exit = OnError;
    errors.base.emit_message = OnMessage;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> result;
    std::vector<uint8_t>* made = &result;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&out);
        jpeg_destroy_decompress(&in);
        std::free(buffer);
        made->clear();
        return {};
    }
    jpeg_create_decompress(&in);
    jpeg_create_compress(&out);
    jpeg_mem_src(&in, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&in, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
    jpeg_copy_critical_parameters(&in, &out);
    if (process == ProgressiveHuffman || process == ProgressiveArithmetic) jpeg_simple_progression(&out);
    if (process == SequentialArithmetic || process == ProgressiveArithmetic) out.arith_code = TRUE;
    if (process == SequentialHuffman) out.optimize_coding = TRUE;
    jpeg_mem_dest(&out, &buffer, &size);
    jpeg_write_coefficients(&out, coefficients);
    jpeg_finish_compress(&out);
    jpeg_finish_decompress(&in);
    made->assign(buffer, buffer + size);
    jpeg_destroy_compress(&out);
    jpeg_destroy_decompress(&in);
    std::free(buffer);
    return result;
}

std::vector<uint8_t> DecodeLayout(JpegDecoder* decoder, const std::vector<uint8_t>& bytes, int32_t width,
                                  int32_t height, int32_t format, int32_t* result) {
    std::vector<uint8_t> frame(LayoutBytes(format, static_cast<size_t>(width), static_cast<size_t>(height)),
                               kFill);
    const std::vector<uint8_t> copy(bytes);
    *result = JpegDecodeFrame(static_cast<int32_t>(copy.size()), copy.data(), frame.data(), width, height,
                              format, decoder);
    return frame;
}

// Every process reduces the same coefficients to the same bytes, in every layout and at every
// scale: the progressive and arithmetic paths (gathered pictures, their own band loops) against the
// sequential one, over the conformance suite's patterns, the fixtures' samplings and odd sizes,
// and two photographs.
TEST(Scale, EveryProcessGivesTheSameFrame) {
    std::vector<Input> sources;
    for (const Input& input : Inputs())
        if (!input.photo || input.name.find("dune") != std::string::npos ||
            input.name.find("raindrops") != std::string::npos)
            sources.push_back(input);
    for (const char* name :
         {"jpegsuite/baseline/32x32x8_ycbcr_2x2_1x1_1x1.jpg",
          "jpegsuite/baseline/32x32x8_ycbcr_2x2_2x1_1x2.jpg", "jpegsuite/baseline/32x32x8_rgb.jpg",
          "jpegsuite/baseline/13x13x8_grayscale.jpg", "jpegsuite/baseline/32x32x8_cmyk.jpg"})
        sources.push_back({name, ReadTestFile(name), false});
    Decoder decoder;
    int32_t compared = 0;
    for (const Input& source : sources) {
        SCOPED_TRACE(source.name);
        const std::vector<uint8_t> sequential = Transcode(source.bytes, SequentialHuffman);
        if (sequential.empty()) continue;
        int32_t width = 0, height = 0;
        ASSERT_EQ(JpegReadFrameSize(static_cast<int32_t>(sequential.size()), sequential.data(), &width,
                                    &height, decoder.decoder),
                  0);
        for (const Process process : {ProgressiveHuffman, SequentialArithmetic, ProgressiveArithmetic}) {
            const std::vector<uint8_t> other = Transcode(source.bytes, process);
            ASSERT_FALSE(other.empty()) << "process " << process;
            for (const int32_t scale : kScales) {
                ASSERT_EQ(JpegDecoderSetScale(decoder.decoder, scale), 0);
                const int32_t w = JpegScaledSide(width, scale), h = JpegScaledSide(height, scale);
                for (const int32_t format :
                     {JpegFormatPackedBgr, JpegFormatPackedBgrx, JpegFormatYuy2, JpegFormatNv12}) {
                    int32_t expectedResult = 1, result = 1;
                    const std::vector<uint8_t> expected =
                        DecodeLayout(decoder.decoder, sequential, w, h, format, &expectedResult);
                    const std::vector<uint8_t> got =
                        DecodeLayout(decoder.decoder, other, w, h, format, &result);
                    // The packed layout takes every image the test files hold.
                    if (format == JpegFormatPackedBgr) {
                        ASSERT_EQ(expectedResult, 0) << "1/" << scale;
                    }
                    EXPECT_EQ(result, expectedResult)
                        << "process " << process << ", 1/" << scale << ", format " << format;
                    EXPECT_TRUE(got == expected)
                        << "process " << process << ", 1/" << scale << ", format " << format;
                    compared += expectedResult == 0;
                }
            }
        }
    }
    EXPECT_GE(compared, 30 * 3 * 3 * 3);
}

// Lossless frames have no transform to reduce: refused at 1/2, 1/4 and 1/8 (at their reduced size
// and at their own), decoded at scale 1 on the same instance again. The scale takes only 1, 2, 4 and
// 8, and every other size than the reduced one is refused.
TEST(Scale, SizesAndRefusals) {
    const std::vector<uint8_t> lossless = ReadTestFile("fixtures/lossless/p8_sv1_pt0.jpg");
    const std::vector<uint8_t> sequential = ReadTestFile("fixtures/ycc422_33x17.jpg");
    Decoder decoder;
    int32_t lw = 0, lh = 0, result = 1;
    ASSERT_EQ(
        JpegReadFrameSize(static_cast<int32_t>(lossless.size()), lossless.data(), &lw, &lh, decoder.decoder),
        0);
    for (const int32_t scale : kScales) {
        ASSERT_EQ(JpegDecoderSetScale(decoder.decoder, scale), 0);
        const int32_t w = JpegScaledSide(lw, scale), h = JpegScaledSide(lh, scale);
        DecodeLayout(decoder.decoder, lossless, w, h, JpegFormatPackedBgr, &result);
        EXPECT_EQ(result, 1) << "lossless at 1/" << scale;
        DecodeLayout(decoder.decoder, lossless, lw, lh, JpegFormatPackedBgr, &result);
        EXPECT_EQ(result, 1) << "lossless at 1/" << scale << ", its own size";
        // 33 x 17: 17 x 9, 9 x 5, 5 x 3 (rounded up); one more or less either way is refused.
        const int32_t sw = JpegScaledSide(33, scale), sh = JpegScaledSide(17, scale);
        DecodeLayout(decoder.decoder, sequential, sw, sh, JpegFormatPackedBgr, &result);
        EXPECT_EQ(result, 0) << "1/" << scale;
        for (const auto& [dw, dh] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            DecodeLayout(decoder.decoder, sequential, sw + dw, sh + dh, JpegFormatPackedBgr, &result);
            EXPECT_EQ(result, 1) << "1/" << scale << ", " << sw + dw << " x " << sh + dh;
        }
        DecodeLayout(decoder.decoder, sequential, 33, 17, JpegFormatPackedBgr, &result);
        EXPECT_EQ(result, 1) << "1/" << scale << " at the full size";
    }
    EXPECT_EQ(JpegScaledSide(33, 2), 17);
    EXPECT_EQ(JpegScaledSide(17, 8), 3);
    EXPECT_EQ(JpegScaledSide(16, 8), 2);
    ASSERT_EQ(JpegDecoderSetScale(decoder.decoder, 1), 0);
    const std::vector<uint8_t> full =
        DecodeLayout(decoder.decoder, lossless, lw, lh, JpegFormatPackedBgr, &result);
    EXPECT_EQ(result, 0) << "lossless at scale 1";
    for (const int32_t bad : {0, 3, -2, 16}) EXPECT_EQ(JpegDecoderSetScale(decoder.decoder, bad), 1) << bad;
    EXPECT_EQ(JpegDecoderSetScale(nullptr, 2), 1);
    // The refused values left scale 1 in place.
    EXPECT_TRUE(DecodeLayout(decoder.decoder, lossless, lw, lh, JpegFormatPackedBgr, &result) == full);
    EXPECT_EQ(result, 0);
}

// The planar 4:2:0 layout at reduced sizes: its chroma takes every other row of a band, so bands of
// one row (1/8 of 4:4:4 and 4:2:2) are refused; 4:2:0 at 1/8 is made, its luma plane the packed
// frame's luma. The planar rows are the padded MCU rows of the reduced picture.
TEST(Scale, PlanarLayout) {
    Decoder decoder;
    int32_t result = 1;
    ASSERT_EQ(JpegDecoderSetScale(decoder.decoder, 8), 0);
    for (const char* name : {"fixtures/ycc444_48x32.jpg", "fixtures/ycc422_33x17.jpg"}) {
        const std::vector<uint8_t> bytes = ReadTestFile(name);
        int32_t w = 0, h = 0;
        ASSERT_EQ(
            JpegReadFrameSize(static_cast<int32_t>(bytes.size()), bytes.data(), &w, &h, decoder.decoder), 0);
        std::vector<uint8_t> planar(static_cast<size_t>(w) * h * 2, kFill);
        result =
            JpegDecodeFrame(static_cast<int32_t>(bytes.size()), bytes.data(), planar.data(),
                            JpegScaledSide(w, 8), JpegScaledSide(h, 8), JpegFormatPlanar420, decoder.decoder);
        EXPECT_EQ(result, 1) << name;
    }
    for (const int32_t scale : kScales) {
        ASSERT_EQ(JpegDecoderSetScale(decoder.decoder, scale), 0);
        const std::vector<uint8_t> bytes = ReadTestFile("fixtures/ycc420_48x32.jpg");
        const int32_t w = 48 / scale, h = 32 / scale;
        std::vector<uint8_t> planar(static_cast<size_t>(w) * h * 3 / 2, kFill);
        ASSERT_EQ(JpegDecodeFrame(static_cast<int32_t>(bytes.size()), bytes.data(), planar.data(), w, h,
                                  JpegFormatPlanar420, decoder.decoder),
                  0)
            << "1/" << scale;
        // Full-range NV12 carries the luma plane as it is.
        ASSERT_EQ(JpegDecoderSetVideoColour(decoder.decoder, JpegVideoRangeFull, JpegVideoMatrixBt601), 0);
        const std::vector<uint8_t> nv12 = DecodeLayout(decoder.decoder, bytes, w, h, JpegFormatNv12, &result);
        ASSERT_EQ(JpegDecoderSetVideoColour(decoder.decoder, JpegVideoRangeLimited, JpegVideoMatrixBt601), 0);
        ASSERT_EQ(result, 0);
        const size_t step = LayoutStep(JpegFormatNv12, static_cast<size_t>(w));
        for (int32_t y = 0; y < h; ++y)
            ASSERT_TRUE(std::equal(planar.begin() + static_cast<ptrdiff_t>(y) * w,
                                   planar.begin() + static_cast<ptrdiff_t>(y + 1) * w,
                                   nv12.begin() + static_cast<ptrdiff_t>(y * step)))
                << "1/" << scale << ", row " << y;
    }
}

} // namespace
