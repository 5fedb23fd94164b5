// Progressive images: the blocks each kind of scan covers, the bounds on hostile input (counted,
// never timed), a frame header between scans, the layouts, and images cut off anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/decoder/decoder_session.h"
#include "tests/support/jpeg_stream.h"
#include "tests/support/test_files.h"

namespace {

// One-bit tables: DC category 0 is the code 0, and so is the AC symbol `acSymbol`. Zero bytes
// then decode as flat blocks without end.
JpegStream OneBitTables(JpegStream s, int acSymbol = 0x00) {
    s.Dht(0, 0, {1}, {0x00}).Dht(1, 0, {1}, {acSymbol});
    return s;
}

JpegStream Frame(int x, int y, const std::vector<JpegStream::FrameComponent>& components) {
    JpegStream s;
    s.Soi().Dqt(0).Dqt(1).Sof(0xC2, 8, y, x, components);
    return s;
}

const std::vector<JpegStream::FrameComponent> k420 = {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}};

JpegStream& Data(JpegStream& s, size_t n) {
    s.bytes.insert(s.bytes.end(), n, 0x00);
    return s;
}

int32_t DecodeFrame(const std::vector<uint8_t>& bytes, int32_t width, int32_t height,
                    std::vector<uint8_t>* out, int32_t format = JpegFormatPackedBgr) {
    JpegDecoder* decoder = nullptr;
    EXPECT_EQ(JpegDecoderCreate(&decoder), 1);
    out->assign(static_cast<size_t>((3 * width + 3) & ~3) * height * 2, 0xA5);
    const std::vector<uint8_t> copy(bytes);
    const int32_t result = JpegDecodeFrame(static_cast<int32_t>(copy.size()), copy.data(), out->data(), width,
                                           height, format, decoder);
    JpegDecoderDestroy(decoder);
    return result;
}

// A DC scan decodes the components its header names: one alone in raster order over the blocks
// that hold image samples, several interleaved MCU by MCU. An AC scan covers one component the
// same way. In a 4:2:0 image 40 wide there are 5 luma blocks across and 3 chroma blocks.
TEST(Progressive, BlocksEachScanCovers) {
    struct Case {
        const char* name;
        std::vector<JpegStream::ScanComponent> scan;
        int ss, se;
        int64_t blocks;
    };
    const Case cases[] = {
        {"DC, all three interleaved: 3 MCUs of 6 blocks", {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 0, 0, 18},
        {"DC of luma alone: 5 x 2 blocks", {{1, 0, 0}}, 0, 0, 10},
        {"DC of Cr alone: 3 blocks", {{3, 0, 0}}, 0, 0, 3},
        {"DC of Cb and Cr interleaved", {{2, 0, 0}, {3, 0, 0}}, 0, 0, 6},
        {"AC of luma", {{1, 0, 0}}, 1, 63, 10},
        {"AC of Cb", {{2, 0, 0}}, 1, 5, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegStream s = OneBitTables(Frame(40, 16, k420));
        s.Sos(c.scan, c.ss, c.se, 0, 0);
        Data(s, 8).Eoi();
        DecoderSession session;
        ASSERT_EQ(session.ReadHeaders(s.bytes).status, JpegOk);
        EXPECT_EQ(session.DecodeImage(), JpegOk);
        EXPECT_EQ(session.decoder->scanCount, 1);
        EXPECT_EQ(session.decoder->blocksVisited, c.blocks);
    }
}

// Hostile input: scans beyond the thousandth are not decoded, and an end-of-band run far longer
// than the scan reads nothing for the blocks it covers, which are passed over without a visit,
// and ends with the scan or at the next restart.
TEST(Progressive, WorkIsBounded) {
    {
        SCOPED_TRACE("2000 scans of one block");
        JpegStream s = OneBitTables(Frame(8, 8, {{1, 1, 1, 0}}));
        s.Sos({{1, 0, 0}}, 0, 0, 0, 0);
        Data(s, 1);
        for (int i = 0; i < 2000; ++i) {
            s.Sos({{1, 0, 0}}, 1, 63, 0, 0);
            Data(s, 1);
        }
        s.Eoi();
        DecoderSession session;
        ASSERT_EQ(session.ReadHeaders(s.bytes).status, JpegOk);
        EXPECT_EQ(session.DecodeImage(), JpegOk);
        EXPECT_EQ(session.decoder->scanCount, kJpegMaxScans);
        EXPECT_EQ(session.decoder->blocksVisited, kJpegMaxScans);
        std::vector<uint8_t> out;
        EXPECT_EQ(DecodeFrame(s.bytes, 8, 8, &out), 0);
        EXPECT_EQ(out[0], 128);
    }
    {
        // A sequential image in several scans takes no more of them.
        SCOPED_TRACE("2000 sequential scans of one block of a three-component image");
        JpegStream s;
        s.Soi().Dqt(0).Sof(0xC0, 8, 8, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}});
        s = OneBitTables(s);
        for (int i = 0; i < 2000; ++i) {
            s.Sos({{1 + i % 3, 0, 0}}, 0, 63, 0, 0);
            Data(s, 1);
        }
        s.Eoi();
        DecoderSession session;
        ASSERT_EQ(session.ReadHeaders(s.bytes).status, JpegOk);
        session.DecodeImage(); // no output is set: only the scans are counted
        EXPECT_EQ(session.decoder->scanCount, kJpegMaxScans);
        EXPECT_EQ(session.decoder->blocksVisited, kJpegMaxScans);
        std::vector<uint8_t> out;
        EXPECT_EQ(DecodeFrame(s.bytes, 8, 8, &out), 0);
        EXPECT_EQ(out[0], 128);
    }
    {
        SCOPED_TRACE("EOB14 runs over a 64 x 64 image, three scans");
        JpegStream s = OneBitTables(Frame(64, 64, {{1, 1, 1, 0}}), 0xE0);
        s.Sos({{1, 0, 0}}, 0, 0, 0, 0);
        Data(s, 8);
        for (int i = 0; i < 3; ++i) {
            // The code 0 and 14 extra bits of ones, in 2 bytes; the run outlasts the scan.
            s.Sos({{1, 0, 0}}, 1, 63, 0, 0);
            s.Raw({0x7F, 0xFE});
        }
        s.Eoi();
        DecoderSession session;
        ASSERT_EQ(session.ReadHeaders(s.bytes).status, JpegOk);
        EXPECT_EQ(session.DecodeImage(), JpegOk);
        EXPECT_EQ(session.decoder->scanCount, 4);
        EXPECT_EQ(session.decoder->blocksVisited, 64 + 3);
    }
    {
        SCOPED_TRACE("EOB14 runs cut by restarts every 16 blocks");
        JpegStream s = OneBitTables(Frame(64, 64, {{1, 1, 1, 0}}), 0xE0);
        s.Sos({{1, 0, 0}}, 0, 0, 0, 0);
        Data(s, 8);
        s.Dri(16);
        s.Sos({{1, 0, 0}}, 1, 63, 0, 0);
        for (int interval = 0; interval < 4; ++interval) {
            if (interval > 0) s.Marker(0xD0 + interval - 1);
            s.Raw({0x7F, 0xFE});
        }
        s.Eoi();
        DecoderSession session;
        ASSERT_EQ(session.ReadHeaders(s.bytes).status, JpegOk);
        EXPECT_EQ(session.DecodeImage(), JpegOk);
        EXPECT_EQ(session.decoder->blocksVisited, 64 + 4) << "one block per restart interval";
    }
    {
        SCOPED_TRACE("999 AC scans of end-of-band runs over a grey 4096 x 4096 image");
        JpegStream s = OneBitTables(Frame(4096, 4096, {{1, 1, 1, 0}}), 0xE0);
        s.Sos({{1, 0, 0}}, 0, 0, 0, 0);
        Data(s, 4096 * 4096 / 64 / 8);
        // Nine runs of 32767 blocks (the longest there is) cover the 262144 blocks: the code 0 and
        // 14 one bits each, 135 bits and a padding bit of one, 0xFF bytes stuffed.
        std::vector<int> runs;
        uint32_t bits = 0;
        for (int i = 0; i < 9 * 15 + 1; ++i) {
            bits = bits << 1 | (i % 15 != 0 || i == 9 * 15 ? 1u : 0u);
            if (i % 8 != 7) continue;
            runs.push_back(static_cast<int>(bits & 0xFF));
            if ((bits & 0xFF) == 0xFF) runs.push_back(0x00);
        }
        for (int i = 1; i < kJpegMaxScans; ++i) {
            s.Sos({{1, 0, 0}}, 1, 63, 0, 0);
            for (const int byte : runs) s.Raw({byte});
        }
        s.Eoi();
        DecoderSession session;
        ASSERT_EQ(session.ReadHeaders(s.bytes).status, JpegOk);
        EXPECT_EQ(session.DecodeImage(), JpegOk);
        EXPECT_EQ(session.decoder->scanCount, kJpegMaxScans);
        EXPECT_EQ(session.decoder->blocksVisited, 4096 * 4096 / 64 + 9 * (kJpegMaxScans - 1));
    }
}

// The memory of a frame is what its picture needs, whatever its header declares: the
// coefficients of its blocks, and band-sized buffers for the output. Counted, never timed.
TEST(Progressive, MemoryFollowsThePicture) {
    struct Case {
        const char* name;
        int x, y;
        std::vector<JpegStream::FrameComponent> components;
        int64_t coefficientBytes; // blocks x 64 x 2
    };
    const Case cases[] = {
        {"8192 x 8192 4:4:4",
         8192,
         8192,
         {{1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}},
         3LL * 1024 * 1024 * 128},
        {"4096 x 4096 grey", 4096, 4096, {{1, 1, 1, 0}}, 512LL * 512 * 128},
        {"4096 x 4096 4:2:0", 4096, 4096, k420, 6LL * 256 * 256 * 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A few hundred bytes: one DC scan that runs out of data after its first blocks.
        JpegStream s = OneBitTables(Frame(c.x, c.y, c.components));
        s.Sos({{1, 0, 0}}, 0, 0, 0, 0);
        Data(s, 64).Eoi();
        ASSERT_LT(s.bytes.size(), 300u);
        const int64_t before = JpegAllocatedBytes();
        JpegResetAllocatedPeak();
        std::vector<uint8_t> out;
        ASSERT_EQ(DecodeFrame(s.bytes, c.x, c.y, &out), 0);
        const int64_t used = JpegAllocatedPeak() - before;
        EXPECT_GE(used, c.coefficientBytes);
        // The band buffers and tables add a few megabytes at most.
        EXPECT_LT(used, c.coefficientBytes + 8 * 1024 * 1024) << used;
        EXPECT_EQ(JpegAllocatedBytes(), before) << "everything is released";
        EXPECT_EQ(out[0], 128);
        EXPECT_EQ(out[static_cast<size_t>(((3 * c.x + 3) & ~3)) * (c.y - 1)], 128);
    }
}

// The marker that follows the first scan's entropy-coded data.
size_t EndOfFirstScan(const std::vector<uint8_t>& bytes) {
    const uint8_t sos[] = {0xFF, 0xDA};
    size_t end =
        static_cast<size_t>(std::search(bytes.begin(), bytes.end(), sos, sos + 2) - bytes.begin()) + 2;
    while (end + 1 < bytes.size() && !(bytes[end] == 0xFF && bytes[end + 1] != 0x00)) ++end;
    return end;
}

TEST(Progressive, FrameHeaderBetweenScansFailsTheImage) {
    const std::vector<uint8_t> bytes = ReadTestFile("fixtures/progressive_gray_16x16.jpg");
    const uint8_t sof2[] = {0xFF, 0xC2};
    const auto sof = std::search(bytes.begin(), bytes.end(), sof2, sof2 + 2);
    ASSERT_NE(sof, bytes.end());
    const std::vector<uint8_t> segment(sof, sof + 2 + (sof[2] << 8 | sof[3]));
    for (const int height : {16, 32}) {
        SCOPED_TRACE(height);
        std::vector<uint8_t> changed = segment;
        changed[6] = static_cast<uint8_t>(height);
        std::vector<uint8_t> image = bytes;
        image.insert(image.begin() + static_cast<std::ptrdiff_t>(EndOfFirstScan(bytes)), changed.begin(),
                     changed.end());
        DecoderSession session;
        ASSERT_EQ(session.ReadHeaders(image).status, JpegOk);
        EXPECT_EQ(session.DecodeImage(), JpegErrBadFrameHeader);
        std::vector<uint8_t> out;
        EXPECT_EQ(DecodeFrame(image, 16, 16, &out), 1);
    }
}

// The planar layout is made band by band; a progressive image is refused in it before any
// buffer is obtained, instead of succeeding with nothing written.
TEST(Progressive, PlanarLayoutIsRefused) {
    const std::vector<uint8_t> bytes = ReadTestFile("fixtures/progressive_48x32.jpg");
    std::vector<uint8_t> out;
    EXPECT_EQ(DecodeFrame(bytes, 48, 32, &out, JpegFormatPlanar420), 1);
    DecoderSession session;
    ASSERT_EQ(session.ReadHeaders(bytes).status, JpegOk);
    session.decoder->outLayout = LayoutPlanar420;
    EXPECT_EQ(session.DecodeImage(), JpegErrUnsupported);
    EXPECT_EQ(session.decoder->coefficients, nullptr);
}

// Cut off anywhere after its first scan header, an image in several scans still gives a picture
// (a sequential one too); cut inside its
// first scan, the blocks decoded before the cut keep their DC value and the rest stay mid-grey.
TEST(Progressive, CutImagesGiveThePartialPicture) {
    // Sequential images in several scans gather their scans as progressive ones do.
    for (const char* file :
         {"fixtures/progressive_gray_16x16.jpg", "fixtures/progressive420_bands_48x32.jpg",
          "fixtures/progressive422_successive_restart_33x17.jpg", "fixtures/scans_each_420_33x17.jpg",
          "fixtures/scans_chroma_first_422_48x32.jpg"}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> bytes = ReadTestFile(file);
        DecoderSession probe;
        const Headers h = probe.ReadHeaders(bytes);
        ASSERT_EQ(h.status, JpegOk);
        const uint8_t sos[] = {0xFF, 0xDA};
        const size_t firstScan =
            static_cast<size_t>(std::search(bytes.begin(), bytes.end(), sos, sos + 2) - bytes.begin());
        const size_t scanData = firstScan + 2 + (bytes[firstScan + 2] << 8 | bytes[firstScan + 3]);
        std::vector<uint8_t> out;
        for (size_t length = scanData; length < bytes.size(); ++length) {
            const std::vector<uint8_t> cut(bytes.begin(),
                                           bytes.begin() + static_cast<std::ptrdiff_t>(length));
            ASSERT_EQ(DecodeFrame(cut, h.x, h.y, &out), 0) << "cut at " << length;
        }
    }

    const std::vector<uint8_t> bytes = ReadTestFile("fixtures/progressive_gray_16x16.jpg");
    const size_t end = EndOfFirstScan(bytes);
    std::vector<uint8_t> dcOnly, cut;
    ASSERT_EQ(
        DecodeFrame(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end)), 16,
                    16, &dcOnly),
        0);
    // The DC scan of the four blocks holds a few bytes; one of them decodes the first block.
    size_t sos = end;
    while (!(bytes[sos] == 0xFF && bytes[sos + 1] == 0xDA)) --sos;
    const size_t data = sos + 2 + (bytes[sos + 2] << 8 | bytes[sos + 3]);
    ASSERT_GT(end - data, 1u);
    ASSERT_EQ(DecodeFrame(
                  std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(data + 1)),
                  16, 16, &cut),
              0);
    const int32_t stride = 48;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            EXPECT_EQ(cut[y * stride + 3 * x], dcOnly[y * stride + 3 * x]) << "first block";
            EXPECT_EQ(cut[(8 + y) * stride + 3 * (8 + x)], 128) << "last block";
        }
}

} // namespace
