// Arithmetic-coded frames beyond what the oracle tests hold against libjpeg: the conditioning DAC
// segments set, damaged frames concealed as Huffman ones are, nothing of a frame's statistics or
// conditioning reaching the next frame, and the bounds on hostile input (counted, never timed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/decoder/decoder_session.h"
#include "tests/support/jpeg_stream.h"
#include "tests/support/test_files.h"

namespace {

constexpr const char* kSequentialRestarts = "jpegsuite/extended_arithmetic/32x32x8_restarts.jpg";

JpegStream GreyFrame(int code, int x, int y) {
    JpegStream s;
    s.Soi().Dqt(0).Sof(code, 8, y, x, {{1, 1, 1, 0}});
    return s;
}

struct Picture {
    int32_t status = 1;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;

    const uint8_t* Row(int32_t y) const {
        return pixels.data() + static_cast<size_t>(PackedStride(width)) * y;
    }
};

// The frame call at the size the frame header gives (0 x 0 when it gives none), from an
// exact-size copy of the bytes.
Picture Decode(JpegDecoder* decoder, const std::vector<uint8_t>& bytes, int32_t width = 0,
               int32_t height = 0) {
    Picture p;
    const std::vector<uint8_t> copy(bytes);
    if (width == 0 &&
        JpegReadFrameSize(static_cast<int32_t>(copy.size()), copy.data(), &width, &height, decoder) != 0)
        return p;
    p.width = width;
    p.height = height;
    p.pixels.assign(static_cast<size_t>(PackedStride(width)) * height, 0xA5);
    p.status = JpegDecodeFrame(static_cast<int32_t>(copy.size()), copy.data(), p.pixels.data(), width, height,
                               JpegFormatPackedBgr, decoder);
    return p;
}

bool SameRows(const Picture& a, const Picture& b, int32_t from, int32_t to) {
    for (int32_t y = from; y < to; ++y)
        if (std::memcmp(a.Row(y), b.Row(y), static_cast<size_t>(3 * a.width)) != 0) return false;
    return true;
}

size_t Find(const std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> pattern, size_t from = 0) {
    const std::vector<uint8_t> p(pattern);
    for (size_t i = from; i + p.size() <= bytes.size(); ++i)
        if (std::equal(p.begin(), p.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i))) return i;
    return bytes.size();
}

// A DAC segment sets the DC bounds (L in the low nibble, U in the high one) and the AC Kx of the
// slots it names; the others keep the defaults L = 0, U = 1, Kx = 5. Values outside the ranges
// of T.81 refuse an arithmetic frame, at the segment or, before the frame header, at the scan
// header; a Huffman frame passes the segment over whatever it holds, as it always did.
TEST(Arithmetic, ConditioningSegments) {
    struct Case {
        const char* name;
        bool segment;
        std::vector<uint8_t> payload;
        int32_t status;
        uint8_t dc0, dc1, ac0, ac1;
    };
    const Case cases[] = {
        {"no DAC segment: the defaults", false, {}, JpegOk, 0x10, 0x10, 5, 5},
        {"an empty DAC segment", true, {}, JpegOk, 0x10, 0x10, 5, 5},
        {"DC slot 1 L = 4, U = 6; AC slot 0 Kx = 6", true, {0x01, 0x64, 0x10, 6}, JpegOk, 0x10, 0x64, 6, 5},
        {"the largest values", true, {0x00, 0xFF, 0x11, 63}, JpegOk, 0xFF, 0x10, 5, 63},
        {"a later value for the same slot wins", true, {0x10, 2, 0x10, 9}, JpegOk, 0x10, 0x10, 9, 5},
        {"L above U", true, {0x00, 0x46}, JpegErrBadHuffmanTable, 0, 0, 0, 0},
        {"Kx 0", true, {0x10, 0}, JpegErrBadHuffmanTable, 0, 0, 0, 0},
        {"Kx 64", true, {0x10, 64}, JpegErrBadHuffmanTable, 0, 0, 0, 0},
        {"class 2", true, {0x20, 5}, JpegErrBadHuffmanTable, 0, 0, 0, 0},
        {"slot 4", true, {0x04, 0x10}, JpegErrBadHuffmanTable, 0, 0, 0, 0},
        {"half a pair", true, {0x00}, JpegErrBadLength, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        for (const bool beforeFrame : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (beforeFrame ? ", before the frame header" : ""));
            JpegStream s;
            s.Soi().Dqt(0);
            if (c.segment && beforeFrame) s.Segment(0xCC, c.payload);
            s.Sof(0xC9, 8, 8, 8, {{1, 1, 1, 0}});
            if (c.segment && !beforeFrame) s.Segment(0xCC, c.payload);
            s.Sos({{1, 1, 0}}).ScanData().Eoi();
            DecoderSession session;
            ASSERT_EQ(session.ReadHeaders(s.bytes).status, c.status);
            if (c.status == JpegOk) {
                const JpegDecoder* d = session.decoder;
                EXPECT_EQ(d->arithmetic, 1);
                EXPECT_EQ(d->dcConditioning[0], c.dc0);
                EXPECT_EQ(d->dcConditioning[1], c.dc1);
                EXPECT_EQ(d->acConditioning[0], c.ac0);
                EXPECT_EQ(d->acConditioning[1], c.ac1);
                EXPECT_EQ(d->dcConditioning[3], 0x10);
                EXPECT_EQ(d->acConditioning[3], 5);
            }
            // The same segment in a Huffman frame.
            s.bytes[s.at["sof.length"] - 1] = 0xC0;
            EXPECT_EQ(session.ReadHeaders(s.bytes).status, JpegOk);
        }
    }
}

// Frames with conditioning of their own, damaged frames and Huffman frames, one after another on
// one instance: each good frame decodes to the bytes a fresh instance makes of it, so neither the
// conditioning nor the statistics of one frame reach the next.
TEST(Arithmetic, NothingReachesTheNextFrame) {
    const char* const files[] = {
        "jpegsuite/extended_arithmetic/32x32x8_conditioning_bounds_4_6.jpg",
        "jpegsuite/extended_arithmetic/32x32x8_grayscale.jpg",
        "jpegsuite/progressive_arithmetic/32x32x8_conditioning_kx_6.jpg",
        "jpegsuite/progressive_arithmetic/32x32x8_grayscale.jpg",
        "fixtures/arith420_restart_33x17.jpg",
        "fixtures/ycc420_restart_48x32.jpg",
        "fixtures/arith_progressive422_restart_13x9.jpg",
        kSequentialRestarts,
    };
    std::vector<Picture> expected;
    for (const char* file : files) {
        Instance fresh;
        expected.push_back(Decode(fresh.decoder, ReadTestFile(file)));
        ASSERT_EQ(expected.back().status, 0) << file;
    }
    Instance instance;
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < std::size(files); ++i) {
            SCOPED_TRACE(files[i]);
            const std::vector<uint8_t> bytes = ReadTestFile(files[i]);
            // The frame before, cut in the middle of its data, and with a byte of it changed.
            const std::vector<uint8_t> before = ReadTestFile(files[(i + 1) % std::size(files)]);
            std::vector<uint8_t> damaged(before.begin(),
                                         before.begin() + static_cast<std::ptrdiff_t>(before.size() * 3 / 4));
            Decode(instance.decoder, damaged);
            damaged = before;
            damaged[before.size() * 2 / 3] ^= 0x24;
            Decode(instance.decoder, damaged);
            const Picture ours = Decode(instance.decoder, bytes);
            EXPECT_EQ(ours.status, 0);
            EXPECT_TRUE(ours.pixels == expected[i].pixels);
        }
    }
}

// Damage is concealed as in Huffman frames: a frame cut anywhere after its first scan header still
// decodes, and what came before the cut is whole; the restart after a damaged interval starts the
// decoder and its statistics afresh, so the rows after it come out as in the whole frame. The
// grey stream has a restart every MCU row (4 blocks), its markers in the data.
TEST(Arithmetic, DamageIsConcealed) {
    Instance instance;
    const std::vector<uint8_t> whole = ReadTestFile(kSequentialRestarts);
    const Picture reference = Decode(instance.decoder, whole);
    ASSERT_EQ(reference.status, 0);
    const size_t rst0 = Find(whole, {0xFF, 0xD0}), rst1 = Find(whole, {0xFF, 0xD1});
    ASSERT_LT(rst1, whole.size());
    {
        SCOPED_TRACE("cut at the second restart marker: the first two rows are whole");
        const Picture cut =
            Decode(instance.decoder, std::vector<uint8_t>(whole.begin(), whole.begin() + rst1),
                   reference.width, reference.height);
        EXPECT_EQ(cut.status, 0);
        EXPECT_TRUE(SameRows(cut, reference, 0, 16));
    }
    {
        SCOPED_TRACE("a changed byte in the second interval: the rows of the other intervals are whole");
        std::vector<uint8_t> damaged = whole;
        const size_t at = (rst0 + rst1) / 2;
        ASSERT_LT(damaged[at], 0xFE);
        damaged[at] ^= 0x01;
        const Picture ours = Decode(instance.decoder, damaged);
        EXPECT_EQ(ours.status, 0);
        EXPECT_TRUE(SameRows(ours, reference, 0, 8));
        EXPECT_FALSE(SameRows(ours, reference, 8, 16));
        EXPECT_TRUE(SameRows(ours, reference, 16, 32));
    }
    // Every cut past the first scan header, sequential and progressive: the frame call succeeds,
    // as it does for a Huffman frame cut off.
    for (const char* file : {kSequentialRestarts, "fixtures/arith420_restart_33x17.jpg",
                             "fixtures/arith_progressive422_restart_13x9.jpg",
                             "jpegsuite/progressive_arithmetic/32x32x8_restarts.jpg"}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> bytes = ReadTestFile(file);
        const Picture full = Decode(instance.decoder, bytes);
        ASSERT_EQ(full.status, 0);
        const size_t sos = Find(bytes, {0xFF, 0xDA});
        const size_t data = sos + 2 + (bytes[sos + 2] << 8 | bytes[sos + 3]);
        for (size_t length = data; length < bytes.size(); ++length) {
            const std::vector<uint8_t> cut(bytes.begin(),
                                           bytes.begin() + static_cast<std::ptrdiff_t>(length));
            ASSERT_EQ(Decode(instance.decoder, cut, full.width, full.height).status, 0)
                << "cut at " << length;
        }
    }
}

TEST(Arithmetic, WorkIsBounded) {
    {
        // The code 0xFF 0x00 makes the first decision of a scan's one block an end of block.
        SCOPED_TRACE("2000 progressive scans of one block");
        JpegStream s = GreyFrame(0xCA, 8, 8);
        s.Sos({{1, 0, 0}}, 0, 0, 0, 0).Raw({0x00});
        for (int i = 0; i < 2000; ++i) s.Sos({{1, 0, 0}}, 1, 63, 0, 0).Raw({0xFF, 0x00});
        s.Eoi();
        DecoderSession session;
        ASSERT_EQ(session.ReadHeaders(s.bytes).status, JpegOk);
        EXPECT_EQ(session.DecodeImage(), JpegOk);
        EXPECT_EQ(session.decoder->scanCount, kJpegMaxScans);
        EXPECT_EQ(session.decoder->blocksVisited, kJpegMaxScans);
        Instance instance;
        const Picture p = Decode(instance.decoder, s.bytes);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.pixels[0], 128);
    }
    {
        // Zero bytes stand in for the missing data only so far (decisions in well-adapted
        // contexts cost next to nothing of them): then every row gives up at its first block.
        SCOPED_TRACE("a 4096 x 4096 sequential frame without data");
        JpegStream s = GreyFrame(0xC9, 4096, 4096);
        s.Sos({{1, 0, 0}}).Eoi();
        DecoderSession session;
        ASSERT_EQ(session.ReadHeaders(s.bytes).status, JpegOk);
        session.DecodeImage(); // no output is set: only the blocks are counted
        EXPECT_GE(session.decoder->blocksVisited, 512);
        EXPECT_LT(session.decoder->blocksVisited, 512 * 512 / 64);
    }
    {
        SCOPED_TRACE("a 4096 x 4096 progressive frame with 999 AC scans without data");
        JpegStream s = GreyFrame(0xCA, 4096, 4096);
        s.Sos({{1, 0, 0}}, 0, 0, 0, 0);
        for (int i = 1; i < kJpegMaxScans; ++i) s.Sos({{1, 0, 0}}, 1, 63, 0, 0);
        s.Eoi();
        DecoderSession session;
        ASSERT_EQ(session.ReadHeaders(s.bytes).status, JpegOk);
        // The DC scan runs out of zero bytes before its end, which ends the scans.
        EXPECT_EQ(session.DecodeImage(), JpegOk);
        EXPECT_EQ(session.decoder->scanCount, 1);
        EXPECT_LT(session.decoder->blocksVisited, 512 * 512);
    }
}

// Scans without data: the decoder takes in zero bytes for them, as at the end of any interval,
// and the blocks that then decode as an end of block at their first decision are passed over
// together, as Huffman end-of-band runs are. Only the blocks that take in a byte or receive a
// value are visited, a few in each restart interval: work follows the entropy-coded bytes, not
// blocks times scans. The frames are 2048 x 2048 4:4:4 (65536 blocks a component, two intervals
// of 65535 a scan), first AC scans over and over, or one first scan of each component at al 1
// and refinement scans after it; the markers of the intervals in place or not there at all.
TEST(Arithmetic, EmptyScansPassOverTheirBlocks) {
    constexpr int kScans = 200;
    struct Case {
        const char* name;
        bool refine;
        bool markers;
    };
    const Case cases[] = {
        {"first AC scans, restart markers in place", false, true},
        {"first AC scans, no restart markers", false, false},
        {"refinement scans, restart markers in place", true, true},
        {"refinement scans, no restart markers", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegStream s;
        s.Soi().Dqt(0).Sof(0xCA, 8, 2048, 2048, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}).Dri(65535);
        for (int i = 0; i < kScans; ++i) {
            const int id = 1 + i % 3;
            if (c.refine && i >= 3) {
                s.Sos({{id, 0, 0}}, 1, 63, 1, 0);
            } else {
                s.Sos({{id, 0, 0}}, 1, 63, 0, c.refine ? 1 : 0);
            }
            if (c.markers) s.Marker(0xD0 + i % 8);
        }
        s.Eoi();
        DecoderSession session;
        ASSERT_EQ(session.ReadHeaders(s.bytes).status, JpegOk);
        EXPECT_EQ(session.DecodeImage(), JpegOk);
        const JpegDecoder* d = session.decoder;
        if (c.markers) {
            EXPECT_EQ(d->scanCount, kScans);
        }
        EXPECT_GE(d->blocksVisited, d->scanCount);
        EXPECT_LT(d->blocksVisited, 4 * static_cast<int64_t>(s.bytes.size())) << d->scanCount << " scans";
    }
}

} // namespace
