// Lossless decoding, held against exact answers: the source samples of frames
// that a real lossless encoder (dcmcjpeg) wrote, ffmpeg's decode of the
// conformance streams, and frames of the test's own encoder for restart
// intervals and damaged data. Packed rows carry grey pixels (B = G = R) at the
// caller's stride; the planar layout gets the samples as its luma plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/jpeg_decoder.h"
#include "tests/decoder/decoder_session.h"
#include "tests/support/lossless_encoder.h"
#include "tests/support/test_files.h"

namespace {

constexpr uint8_t kSentinel = 0xA7;
constexpr size_t kGuard = 64;

// The frame call on an exact-size copy of the stream, into `size` sentinel bytes plus a guard.
std::vector<uint8_t> Decode(JpegDecoder* decoder, const std::vector<uint8_t>& jpeg, int x, int y,
                            int32_t format, size_t size, int32_t* result) {
    std::unique_ptr<uint8_t[]> data(new uint8_t[jpeg.size()]);
    std::memcpy(data.get(), jpeg.data(), jpeg.size());
    std::vector<uint8_t> out(size + kGuard, kSentinel);
    *result =
        JpegDecodeFrame(static_cast<int32_t>(jpeg.size()), data.get(), out.data(), x, y, format, decoder);
    return out;
}

// A P5 file of 8-bit or (most significant byte first) 16-bit samples.
LosslessImage ReadPgm(const std::string& relative) {
    const std::vector<uint8_t> bytes = ReadTestFile(relative);
    LosslessImage image;
    std::istringstream header(std::string(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 32)));
    std::string magic;
    int maxval = 0;
    header >> magic >> image.width >> image.height >> maxval;
    EXPECT_EQ(magic, "P5") << relative;
    while (maxval >> image.precision) ++image.precision;
    const size_t count = static_cast<size_t>(image.width) * image.height;
    const bool wide = maxval > 255;
    const size_t body = bytes.size() - count * (wide ? 2 : 1);
    for (size_t i = 0; i < count; ++i)
        image.samples.push_back(
            wide ? static_cast<uint16_t>(bytes[body + 2 * i] << 8 | bytes[body + 2 * i + 1])
                 : bytes[body + i]);
    return image;
}

// What a lossless frame must show: the samples with their low pt bits dropped and
// shifted back, clamped to 0..255.
std::vector<uint8_t> ExpectedGrey(const LosslessImage& image, int pt) {
    std::vector<uint8_t> grey;
    for (uint16_t v : image.samples) grey.push_back(static_cast<uint8_t>(std::min(255, (v >> pt) << pt)));
    return grey;
}

// Rows of grey pixels at the packed stride, the row padding and the guard untouched.
std::vector<uint8_t> PackedFrame(const std::vector<uint8_t>& grey, int x, int y) {
    const int stride = PackedStride(x);
    std::vector<uint8_t> out(static_cast<size_t>(stride) * y + kGuard, kSentinel);
    for (int r = 0; r < y; ++r)
        for (int c = 0; c < x; ++c)
            std::fill_n(out.begin() + r * stride + 3 * c, 3, grey[static_cast<size_t>(r * x + c)]);
    return out;
}

// Rows of the packed frame that were written exactly as expected, and rows left untouched.
struct RowCount {
    int written = 0, untouched = 0;
};
RowCount CountRows(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& out, int x, int y) {
    const int stride = PackedStride(x);
    RowCount n;
    for (int r = 0; r < y; ++r) {
        const auto row = out.begin() + r * stride;
        if (std::equal(row, row + stride, expected.begin() + r * stride))
            ++n.written;
        else if (std::all_of(row, row + stride, [](uint8_t v) { return v == kSentinel; }))
            ++n.untouched;
    }
    return n;
}

struct Fixture {
    const char* name;
    int precision, pt;
};

// dcmcjpeg's frames: every selection value at 8 bits, some at 12 and 16, and point transforms.
constexpr Fixture kFixtures[] = {
    {"p8_sv1_pt0", 8, 0},   {"p8_sv2_pt0", 8, 0},   {"p8_sv3_pt0", 8, 0},   {"p8_sv4_pt0", 8, 0},
    {"p8_sv5_pt0", 8, 0},   {"p8_sv6_pt0", 8, 0},   {"p8_sv7_pt0", 8, 0},   {"p8_sv1_pt1", 8, 1},
    {"p8_sv4_pt2", 8, 2},   {"p8_sv7_pt3", 8, 3},   {"p12_sv1_pt0", 12, 0}, {"p12_sv4_pt0", 12, 0},
    {"p12_sv6_pt0", 12, 0}, {"p12_sv7_pt0", 12, 0}, {"p12_sv5_pt3", 12, 3}, {"p16_sv1_pt0", 16, 0},
    {"p16_sv5_pt0", 16, 0}, {"p16_sv6_pt0", 16, 0}, {"p16_sv7_pt0", 16, 0}, {"p16_sv2_pt1", 16, 1},
};

TEST(Lossless, EncoderFramesEqualTheirSourceSamples) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        const LosslessImage source =
            ReadPgm("fixtures/lossless/source_p" + std::to_string(f.precision) + ".pgm");
        ASSERT_EQ(source.precision, f.precision);
        const std::vector<uint8_t> jpeg = ReadTestFile(std::string("fixtures/lossless/") + f.name + ".jpg");
        ASSERT_FALSE(jpeg.empty());
        const int x = source.width, y = source.height;
        const std::vector<uint8_t> grey = ExpectedGrey(source, f.pt);
        const std::vector<uint8_t> packed = PackedFrame(grey, x, y);
        for (int32_t level = 0; level < kDispatchLevelCount; ++level) {
            if (!DispatchLevelSupported(level)) continue;
            SCOPED_TRACE("level " + std::to_string(level));
            Instance instance;
            ForcedLevel forced(level);
            int32_t result = -1;
            const std::vector<uint8_t> out = Decode(instance.decoder, jpeg, x, y, JpegFormatPackedBgr,
                                                    static_cast<size_t>(PackedStride(x)) * y, &result);
            ASSERT_EQ(result, 0);
            ASSERT_EQ(out, packed);
        }
        // The planar layout: the grey samples as the luma plane, X bytes a row, nothing beyond.
        Instance instance;
        int32_t result = -1;
        const std::vector<uint8_t> out = Decode(instance.decoder, jpeg, x, y, JpegFormatPlanar420,
                                                static_cast<size_t>(x) * y * 3 / 2, &result);
        ASSERT_EQ(result, 0);
        EXPECT_TRUE(std::equal(grey.begin(), grey.end(), out.begin()));
        EXPECT_TRUE(std::all_of(out.begin() + x * y, out.end(), [](uint8_t v) { return v == kSentinel; }));
    }
}

// The one-component lossless conformance streams, every precision 2..16 and predictor, against
// ffmpeg's decode of each (tests/data/jpegsuite-ffmpeg, made by make-fixtures).
TEST(Lossless, ConformanceStreamsEqualFfmpeg) {
    std::ifstream list(TestDataPath("jpegsuite-headers.txt"));
    ASSERT_TRUE(list.good());
    int compared = 0;
    std::string line;
    while (std::getline(list, line)) {
        if (line.rfind("lossless_huffman/", 0) != 0) continue;
        std::istringstream fields(line);
        std::string file;
        int32_t status = 0, width = 0, height = 0;
        fields >> file >> status >> width >> height;
        SCOPED_TRACE(file);
        const std::vector<uint8_t> jpeg = ReadTestFile("jpegsuite/" + file);
        Instance instance;
        int32_t result = -1;
        if (status != JpegOk || height == 0) {
            // Several components, or no height in the frame header (set by DNL): no frame of 32 x 32.
            const std::vector<uint8_t> out =
                Decode(instance.decoder, jpeg, 32, 32, JpegFormatPackedBgr, PackedStride(32) * 32, &result);
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == kSentinel; }));
            continue;
        }
        const std::string name = file.substr(0, file.size() - 4);
        const LosslessImage reference = ReadPgm("jpegsuite-ffmpeg/" + name + ".pgm");
        ASSERT_EQ(reference.width, width);
        ASSERT_EQ(reference.height, height);
        const std::vector<uint8_t> out = Decode(instance.decoder, jpeg, width, height, JpegFormatPackedBgr,
                                                static_cast<size_t>(PackedStride(width)) * height, &result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(out, PackedFrame(ExpectedGrey(reference, 0), width, height));
        ++compared;
    }
    EXPECT_EQ(compared, 39);
}

LosslessImage RandomImage(int width, int height, int precision, uint32_t seed) {
    std::mt19937 rng(seed);
    LosslessImage image{width, height, precision, {}};
    // A ramp with noise, so that neighbouring samples are related as in a picture.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int32_t ramp = ((x + 2 * y) << (precision - 5)) + static_cast<int32_t>(rng() % 9) - 4;
            image.samples.push_back(static_cast<uint16_t>(std::clamp(ramp, 0, (1 << precision) - 1)));
        }
    return image;
}

// Each restart interval starts its prediction afresh, like the first row of the scan; an
// interval that ends inside a row is refused before anything is written.
TEST(Lossless, RestartIntervals) {
    struct Case {
        const char* name;
        int precision, predictor, pt, intervalRows;
    };
    const Case cases[] = {
        {"every row", 8, 7, 0, 1},
        {"two rows, predictor 4", 8, 4, 0, 2},
        {"three rows, 12 bits, point transform 2", 12, 6, 2, 3},
        {"the whole image", 16, 5, 0, 7},
    };
    const int x = 13, y = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LosslessImage image = RandomImage(x, y, c.precision, 7);
        const JpegStream s = EncodeLossless(image, c.predictor, c.pt, c.intervalRows * x);
        Instance instance;
        int32_t result = -1;
        const std::vector<uint8_t> out =
            Decode(instance.decoder, s.bytes, x, y, JpegFormatPackedBgr, PackedStride(x) * y, &result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(out, PackedFrame(ExpectedGrey(image, c.pt), x, y));
    }

    for (int interval : {1, 10, 2 * x - 1, 2 * x + 1}) {
        SCOPED_TRACE("interval " + std::to_string(interval));
        const JpegStream s = EncodeLossless(RandomImage(x, y, 8, 9), 1, 0, interval);
        Instance instance;
        int32_t result = -1;
        const std::vector<uint8_t> out =
            Decode(instance.decoder, s.bytes, x, y, JpegFormatPackedBgr, PackedStride(x) * y, &result);
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == kSentinel; }));
        DecoderSession session;
        ASSERT_EQ(session.ReadHeaders(s.bytes).status, JpegOk);
        std::vector<uint8_t> buffer(static_cast<size_t>(PackedStride(x)) * y);
        session.decoder->output = buffer.data();
        session.decoder->outStride = PackedStride(x);
        session.decoder->outLayout = LayoutPackedBgr;
        EXPECT_EQ(session.DecodeImage(), JpegErrUnsupported);
    }
}

// A failure ends the frame; the rows written before it stay, later rows are never written.
TEST(Lossless, FailuresKeepTheRowsAlreadyWritten) {
    const int x = 16, y = 8;
    const LosslessImage image = RandomImage(x, y, 8, 11);
    const std::vector<uint8_t> expected = PackedFrame(ExpectedGrey(image, 0), x, y);
    const JpegStream whole = EncodeLossless(image, 2, 0);
    const size_t scan = whole.at.at("sos") + whole.bytes[whole.at.at("sos.length") + 1] - 2;

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t status;
        int minWritten, maxWritten;
    };
    std::vector<uint8_t> truncated(whole.bytes.begin(),
                                   whole.bytes.begin() + (scan + whole.bytes.size()) / 2);
    std::vector<uint8_t> cut = truncated;
    cut.insert(cut.end(), {0xFF, 0xD9}); // ended by EOI where data is still due
    std::vector<uint8_t> predictor0 = whole.bytes, predictor8 = whole.bytes;
    predictor0[whole.at.at("sos") + 3] = 0;
    predictor8[whole.at.at("sos") + 3] = 8;
    const Case cases[] = {
        {"entropy data truncated", truncated, JpegErrPrimitive, 1, y - 1},
        {"EOI inside the entropy data", cut, JpegErrPrimitive, 1, y - 1},
        {"predictor 0", predictor0, JpegErrPrimitive, 1, 1},
        {"predictor 8", predictor8, JpegErrPrimitive, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance instance;
        int32_t result = -1;
        const std::vector<uint8_t> out =
            Decode(instance.decoder, c.bytes, x, y, JpegFormatPackedBgr, PackedStride(x) * y, &result);
        EXPECT_EQ(result, 1);
        const RowCount rows = CountRows(expected, out, x, y);
        EXPECT_GE(rows.written, c.minWritten);
        EXPECT_LE(rows.written, c.maxWritten);
        EXPECT_EQ(rows.written + rows.untouched, y);
        // The rows written come first.
        for (int r = 0; r < rows.written; ++r)
            EXPECT_TRUE(std::equal(out.begin() + r * PackedStride(x), out.begin() + (r + 1) * PackedStride(x),
                                   expected.begin() + r * PackedStride(x)))
                << "row " << r;

        DecoderSession session;
        ASSERT_EQ(session.ReadHeaders(c.bytes).status, JpegOk);
        std::vector<uint8_t> buffer(static_cast<size_t>(PackedStride(x)) * y);
        session.decoder->output = buffer.data();
        session.decoder->outStride = PackedStride(x);
        session.decoder->outLayout = LayoutPackedBgr;
        EXPECT_EQ(session.DecodeImage(), c.status);
    }
    // A one-row image never predicts from a row above: predictor 0 does not matter there.
    const LosslessImage row = RandomImage(x, 1, 8, 12);
    JpegStream s = EncodeLossless(row, 1, 0);
    s.bytes[s.at.at("sos") + 3] = 0;
    Instance instance;
    int32_t result = -1;
    const std::vector<uint8_t> out =
        Decode(instance.decoder, s.bytes, x, 1, JpegFormatPackedBgr, PackedStride(x), &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, PackedFrame(ExpectedGrey(row, 0), x, 1));
}

} // namespace
