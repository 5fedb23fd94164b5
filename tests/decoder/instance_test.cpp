#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "tests/decoder/decoder_session.h"
#include "tests/support/jpeg_segments.h"
#include "tests/support/jpeg_stream.h"
#include "tests/support/test_files.h"

namespace {

bool SameTable(const JpegHuffmanTable& slot, const FileHuffmanTable& file) {
    if (std::memcmp(slot.bits, file.bits.data(), 16) != 0) return false;
    for (size_t i = 0; i < file.huffval.size(); ++i)
        if (slot.huffval[i] != file.huffval[i]) return false;
    return true;
}

TEST(Instance, CreateInstallsTheStandardTables) {
    JpegDecoder* decoder = reinterpret_cast<JpegDecoder*>(1);
    EXPECT_EQ(JpegDecoderCreate(nullptr), 0);
    ASSERT_EQ(JpegDecoderCreate(&decoder), 1);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->standardTablesFixed, 1);
    EXPECT_EQ(decoder->dispatchSelected, 1);

    // cjpeg without -optimize writes exactly the standard tables.
    const FileTables file = ReadFileTables(ReadTestFile("fixtures/ycc420_48x32.jpg"));
    ASSERT_EQ(file.huffman.size(), 4u);
    for (const FileHuffmanTable& table : file.huffman) {
        const JpegHuffmanTable& slot = decoder->huffmanTables[table.tc * 4 + table.th];
        EXPECT_TRUE(SameTable(slot, table)) << "class " << table.tc << " table " << table.th;
        ASSERT_NE(slot.spec, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(slot.spec) % 32, 0u);
    }
    for (int slot : {2, 3, 6, 7}) EXPECT_EQ(decoder->huffmanTables[slot].spec, nullptr) << slot;
    JpegDecoderDestroy(decoder);
    JpegDecoderDestroy(nullptr);
}

TEST(Instance, CreationAndFirstFrameRunProcessorSelection) {
    // What selection writes on this machine, starting from a level it would not choose itself
    // (on processors it leaves alone, the level stays as it was).
    const int32_t saved = DispatchLevel.load();
    DispatchLevel.store(4);
    SelectProcessorDispatch(ReadProcessorClass());
    const int32_t selected = DispatchLevel.load();

    DispatchLevel.store(4);
    JpegDecoder* decoder = nullptr;
    ASSERT_EQ(JpegDecoderCreate(&decoder), 1);
    EXPECT_EQ(DispatchLevel.load(), selected);

    // An instance that has not selected yet does so in its frame call, before the other checks.
    decoder->dispatchSelected = 0;
    DispatchLevel.store(4);
    EXPECT_EQ(JpegDecodeFrame(0, nullptr, nullptr, 0, 0, JpegFormatPackedBgr, decoder), 1);
    EXPECT_EQ(decoder->dispatchSelected, 1);
    EXPECT_EQ(DispatchLevel.load(), selected);
    JpegDecoderDestroy(decoder);
    DispatchLevel.store(saved);
}

TEST(Instance, AlignedAllocation) {
    EXPECT_EQ(AlignedAlloc(0), nullptr);
    EXPECT_EQ(AlignedAlloc(-5), nullptr);
    for (int64_t size : {1, 31, 32, 1644, 100000}) {
        void* p = AlignedAlloc(size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        std::memset(p, 0x5A, static_cast<size_t>(size));
        AlignedFree(p);
    }
    AlignedFree(nullptr);
}

// Every allocation in turn fails: creation, the standard tables, the frame's
// tables, component records and buffers. Nothing leaks (the sanitizer build
// checks) and the instance stays usable.
TEST(Instance, AllocationFailuresAreCleanFailures) {
    JpegDecoder* decoder = reinterpret_cast<JpegDecoder*>(1);
    JpegFailAllocationsAfter(0);
    EXPECT_EQ(JpegDecoderCreate(&decoder), 0);
    EXPECT_EQ(decoder, nullptr);
    for (int after = 1; after <= 5; ++after) {
        JpegFailAllocationsAfter(after);
        ASSERT_EQ(JpegDecoderCreate(&decoder), 1);
        JpegFailAllocationsAfter(-1);
        EXPECT_EQ(decoder->standardTablesFixed, after == 5 ? 1 : 0) << after;
        JpegDecoderDestroy(decoder);
    }

    const std::vector<uint8_t> frame = ReadTestFile("fixtures/ycc420_optimized_48x32.jpg");
    ASSERT_FALSE(frame.empty());
    DecoderSession reference;
    ASSERT_EQ(reference.ReadHeaders(frame).status, JpegOk);
    const int32_t clean = reference.DecodeImage();

    bool sawNoMemory = false;
    for (int after = 0; after < 64; ++after) {
        DecoderSession session;
        JpegFailAllocationsAfter(after);
        Headers h = session.ReadHeaders(frame);
        const int32_t status = h.status == JpegOk ? session.DecodeImage() : h.status;
        JpegFailAllocationsAfter(-1);
        sawNoMemory |= status == JpegErrNoMemory;
        EXPECT_TRUE(status == JpegErrNoMemory || status == clean) << after << " status " << status;
        session.Release();
        // The instance decodes the same frame normally afterwards.
        ASSERT_EQ(session.ReadHeaders(frame).status, JpegOk);
        EXPECT_EQ(session.DecodeImage(), clean);
    }
    EXPECT_TRUE(sawNoMemory);
}

// The frame with the first two symbols of its first AC table swapped (codes of one length): the
// same BITS with other HUFFVAL.
std::vector<uint8_t> SwapFirstAcSymbols(std::vector<uint8_t> frame) {
    for (size_t i = 0; i + 22 < frame.size(); ++i) {
        if (frame[i] != 0xFF || frame[i + 1] != 0xC4 || (frame[i + 4] >> 4) != 1) continue;
        const uint8_t* bits = &frame[i + 5];
        size_t first = i + 21;
        int length = 0;
        while (length < 16 && bits[length] < 2) first += bits[length++];
        if (length == 16) break;
        std::swap(frame[first], frame[first + 1]);
        return frame;
    }
    ADD_FAILURE() << "no AC table with two codes of one length";
    return frame;
}

// One instance decodes a stream of frames of changing geometry and tables, damaged ones among
// them: the working buffers and Huffman tables one frame leaves for the next change nothing in
// any frame's result, and between frames the instance holds the last frame's buffers only.
TEST(Instance, WorkingBuffersKeptBetweenFramesChangeNothing) {
    const std::vector<uint8_t> dense = ReadTestFile("fixtures/ycc420_q60_48x32.jpg");
    const std::vector<uint8_t> progressive = ReadTestFile("fixtures/progressive_48x32.jpg");
    const std::vector<uint8_t> other = ReadTestFile("fixtures/ycc422_33x17.jpg");
    ASSERT_FALSE(dense.empty() || progressive.empty() || other.empty());
    // Cut in the scan: the rows after the cut are concealed from what the buffers hold.
    size_t scan = 0;
    while (scan + 1 < dense.size() && !(dense[scan] == 0xFF && dense[scan + 1] == 0xDA)) ++scan;
    ASSERT_LT(scan + 1, dense.size());
    const std::vector<uint8_t> cut(dense.begin(),
                                   dense.begin() + static_cast<long>((scan + dense.size()) / 2));
    struct Frame {
        const std::vector<uint8_t>* bytes;
        int32_t width, height;
    };
    const std::vector<uint8_t> swapped = SwapFirstAcSymbols(dense);
    ASSERT_NE(swapped, dense);
    const Frame stream[] = {{&dense, 48, 32},   {&cut, 48, 32},   {&progressive, 48, 32},
                            {&cut, 48, 32},     {&other, 33, 17}, {&dense, 48, 32},
                            {&swapped, 48, 32}, {&dense, 48, 32}, {&dense, 48, 32}};
    auto decode = [](JpegDecoder* decoder, const Frame& f, std::vector<uint8_t>* out) {
        out->assign(static_cast<size_t>((3 * f.width + 3) & ~3) * f.height, 0xA5);
        return JpegDecodeFrame(static_cast<int32_t>(f.bytes->size()), f.bytes->data(), out->data(), f.width,
                               f.height, JpegFormatPackedBgr, decoder);
    };
    const int64_t baseline = JpegAllocatedBytes();
    JpegDecoder* kept = nullptr;
    ASSERT_EQ(JpegDecoderCreate(&kept), 1);
    const int64_t tables = JpegAllocatedBytes() - baseline;
    int64_t heldAfterDense = -1;
    for (size_t i = 0; i < std::size(stream); ++i) {
        SCOPED_TRACE(i);
        JpegDecoder* fresh = nullptr;
        ASSERT_EQ(JpegDecoderCreate(&fresh), 1);
        std::vector<uint8_t> expected, actual;
        const int64_t before = JpegAllocatedBytes();
        const int32_t status = decode(fresh, stream[i], &expected);
        const int64_t freshHolds = JpegAllocatedBytes() - before;
        JpegDecoderDestroy(fresh);
        EXPECT_EQ(decode(kept, stream[i], &actual), status);
        EXPECT_EQ(actual, expected);
        // What the instance holds is what a new instance holds after this frame alone.
        EXPECT_EQ(JpegAllocatedBytes() - baseline - tables, freshHolds);
        if (stream[i].bytes == &dense && heldAfterDense < 0) heldAfterDense = freshHolds;
    }
    EXPECT_GT(heldAfterDense, 0);
    JpegDecoderDestroy(kept);
    EXPECT_EQ(JpegAllocatedBytes(), baseline);
}

TEST(Instance, FrameCallArgumentChecks) {
    DecoderSession session;
    const std::vector<uint8_t> frame = ReadTestFile("fixtures/ycc420_48x32.jpg");
    std::vector<uint8_t> out(48 * 32 * 3, 0xEE);
    const auto untouched = [&] {
        for (uint8_t b : out)
            if (b != 0xEE) return false;
        return true;
    };
    const int32_t n = static_cast<int32_t>(frame.size());
    EXPECT_EQ(JpegDecodeFrame(n, frame.data(), out.data(), 48, 32, 1, nullptr), 1);
    EXPECT_EQ(JpegDecodeFrame(0, frame.data(), out.data(), 48, 32, 1, session.decoder), 1);
    EXPECT_EQ(JpegDecodeFrame(-1, frame.data(), out.data(), 48, 32, 1, session.decoder), 1);
    EXPECT_EQ(JpegDecodeFrame(n, nullptr, out.data(), 48, 32, 1, session.decoder), 1);
    EXPECT_EQ(JpegDecodeFrame(n, frame.data(), nullptr, 48, 32, 1, session.decoder), 1);
    // The image's own size must be the size the caller's buffer was made for.
    EXPECT_EQ(JpegDecodeFrame(n, frame.data(), out.data(), 32, 32, 1, session.decoder), 1);
    EXPECT_EQ(JpegDecodeFrame(n, frame.data(), out.data(), 48, 31, 1, session.decoder), 1);
    EXPECT_TRUE(untouched());
    // A failed frame leaves the instance with nothing of the frame.
    EXPECT_EQ(session.decoder->band.workBuffer, nullptr);
    for (JpegComponent* c : session.decoder->components) EXPECT_EQ(c, nullptr);
}

// Both layouts are written at the caller's frame size, so only an image of
// exactly that size is decoded into them.
TEST(Instance, OutputNeedsTheImageSize) {
    struct Case {
        int32_t imageX, imageY, width, height, layout, status;
    };
    const Case cases[] = {
        {48, 32, 48, 32, LayoutPackedBgr, JpegOk},
        {48, 32, 32, 32, LayoutPackedBgr, JpegErrFrameSize},
        {48, 32, 64, 32, LayoutPackedBgr, JpegErrFrameSize},
        {48, 32, 48, 31, LayoutPackedBgr, JpegErrFrameSize},
        // The planar layout holds the padded image of the caller's size: nothing else fits it.
        {48, 32, 48, 32, LayoutPlanar420, JpegOk},
        {48, 32, 16, 16, LayoutPlanar420, JpegErrFrameSize},
        {48, 32, 48, 48, LayoutPlanar420, JpegErrFrameSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.imageX) + "x" + std::to_string(c.imageY) + " into " +
                     std::to_string(c.width) + "x" + std::to_string(c.height));
        JpegStream s = MinimalColorFrame();
        s.bytes[s.at["sof.x"] + 1] = static_cast<uint8_t>(c.imageX);
        s.bytes[s.at["sof.y"] + 1] = static_cast<uint8_t>(c.imageY);
        DecoderSession session;
        ASSERT_EQ(session.ReadHeaders(s.bytes).status, JpegOk);
        EXPECT_EQ(JpegCheckOutputSize(session.decoder, c.width, c.height, c.layout), c.status);
    }
    EXPECT_EQ(JpegCheckOutputSize(nullptr, 1, 1, LayoutPackedBgr), JpegErrNoDecoder);
}

// A frame's own Huffman tables serve that frame only; a frame without DHT
// decodes with the standard tables.
TEST(Instance, FrameHuffmanTablesDoNotOutliveTheFrame) {
    const std::vector<uint8_t> optimized = ReadTestFile("fixtures/ycc420_optimized_48x32.jpg");
    const std::vector<uint8_t> plain = ReadTestFile("fixtures/ycc420_nodht_48x32.jpg");
    const FileTables own = ReadFileTables(optimized);
    ASSERT_EQ(own.huffman.size(), 4u);
    ASSERT_TRUE(ReadFileTables(plain).huffman.empty());

    DecoderSession session;
    JpegDecoder* d = session.decoder;
    ASSERT_EQ(session.ReadHeaders(optimized).status, JpegOk);
    for (const FileHuffmanTable& table : own.huffman) {
        const int slot = table.tc * 4 + table.th;
        const JpegHuffmanTable* used = JpegScanHuffmanTable(d, slot);
        EXPECT_EQ(used, &d->frameHuffmanTables[slot]) << slot;
        EXPECT_TRUE(SameTable(*used, table)) << slot;
        EXPECT_FALSE(SameTable(d->huffmanTables[slot], table)) << "standard table " << slot << " untouched";
    }
    EXPECT_EQ(JpegScanHuffmanTable(d, 2), &d->huffmanTables[2]);

    ASSERT_EQ(session.ReadHeaders(plain).status, JpegOk);
    for (int slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(JpegScanHuffmanTable(d, slot), &d->huffmanTables[slot]) << slot;
        EXPECT_EQ(d->frameHuffmanTables[slot].spec, nullptr) << "a frame without DHT builds nothing";
    }
    const FileTables standard = ReadFileTables(ReadTestFile("fixtures/ycc420_48x32.jpg"));
    for (const FileHuffmanTable& table : standard.huffman)
        EXPECT_TRUE(SameTable(*JpegScanHuffmanTable(d, table.tc * 4 + table.th), table));
}

// Quantisation tables carry over whole to frames that omit DQT.
TEST(Instance, QuantTablesCarryOverWhole) {
    const std::vector<uint8_t> withTables = ReadTestFile("fixtures/ycc420_q60_48x32.jpg");
    const std::vector<uint8_t> without = ReadTestFile("fixtures/ycc420_nodqt_48x32.jpg");
    const FileTables file = ReadFileTables(withTables);
    ASSERT_EQ(file.quant.size(), 2u);
    ASSERT_TRUE(ReadFileTables(without).quant.empty());

    DecoderSession session;
    JpegDecoder* d = session.decoder;
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 64; ++i) ASSERT_EQ(d->quantTables[t].inverse->values[i], 0) << "never defined";
    ASSERT_EQ(session.ReadHeaders(withTables).status, JpegOk);
    session.Release();
    ASSERT_EQ(session.ReadHeaders(without).status, JpegOk);
    for (const auto& [tq, values] : file.quant) {
        EXPECT_EQ(std::memcmp(d->quantTables[tq].raw, values.data(), 64), 0) << tq;
        EXPECT_EQ(d->quantTables[tq].inverse->values[0], values[0]);
        EXPECT_EQ(d->quantTables[tq].inverse->values[1], values[1]);
        EXPECT_EQ(d->quantTables[tq].inverse->values[8], values[2]);
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d->quantTables[0].inverse) % 32, 0u);
}

TEST(Instance, FrameBuffersFollowTheProcess) {
    struct Case {
        const char* file;
        int64_t workBytes; // 0: none
        bool coefficients;
        bool chromaLines;
    };
    const Case cases[] = {
        {"fixtures/ycc420_48x32.jpg", 3 * 6 * 128, false, true},
        {"fixtures/ycc444_48x32.jpg", 6 * 3 * 128, false, false},
        {"fixtures/progressive_48x32.jpg", 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        DecoderSession session;
        ASSERT_EQ(session.ReadHeaders(ReadTestFile(c.file)).status, JpegOk);
        JpegDecoder* d = session.decoder;
        ASSERT_EQ(JpegAllocateFrameBuffers(d), JpegOk);
        EXPECT_EQ(d->band.workBuffer != nullptr, c.workBytes != 0);
        EXPECT_EQ(d->coefficients != nullptr, c.coefficients);
        for (int i = 0; i < d->componentCount; ++i) {
            ASSERT_NE(d->band.buffers[i].plane, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(d->band.buffers[i].plane) % 32, 0u);
            EXPECT_EQ(d->band.buffers[i].lineBuffer != nullptr, c.chromaLines && i > 0) << i;
            // 4:2:0 chroma (both images here) is reconstructed a band ahead for the seams.
            EXPECT_EQ(d->band.buffers[i].nextLineBuffer != nullptr, c.chromaLines && i > 0) << i;
        }
        int16_t* work = d->band.workBuffer;
        ASSERT_EQ(JpegAllocateFrameBuffers(d), JpegOk);
        EXPECT_EQ(d->band.workBuffer, work) << "a second scan keeps the frame's buffers";
    }
}

// A negative row step writes the same rows bottom-up in place, every coding process and colour
// space alike, and leaves the bytes between rows alone; a step shorter than a row is refused.
TEST(Instance, NegativeRowStepsWriteTheRowsBottomUp) {
    const char* files[] = {"fixtures/ycc420_13x9.jpg",
                           "fixtures/ycc422_33x17.jpg",
                           "fixtures/ycc444_48x32.jpg",
                           "fixtures/gray_16x16.jpg",
                           "fixtures/cmyk_48x32.jpg",
                           "fixtures/ycck420_48x32.jpg",
                           "fixtures/progressive420_bands_48x32.jpg",
                           "fixtures/lossless/p8_sv1_pt0.jpg"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> jpeg = ReadTestFile(file);
        Instance instance;
        int32_t x = 0, y = 0;
        ASSERT_EQ(JpegReadFrameSize(static_cast<int32_t>(jpeg.size()), jpeg.data(), &x, &y, instance.decoder),
                  0);
        const int32_t stride = PackedStride(x) + 8; // room between rows that must stay untouched
        std::vector<uint8_t> down(static_cast<size_t>(stride) * y, 0xA5), up(down.size(), 0xA5);
        ASSERT_EQ(JpegDecodeFrameRows(static_cast<int32_t>(jpeg.size()), jpeg.data(), down.data(), x, y,
                                      stride, JpegFormatPackedBgr, instance.decoder),
                  0);
        ASSERT_EQ(JpegDecodeFrameRows(static_cast<int32_t>(jpeg.size()), jpeg.data(),
                                      up.data() + static_cast<size_t>(stride) * (y - 1), x, y, -stride,
                                      JpegFormatPackedBgr, instance.decoder),
                  0);
        for (int32_t row = 0; row < y; ++row) {
            const uint8_t* a = down.data() + static_cast<size_t>(stride) * row;
            const uint8_t* b = up.data() + static_cast<size_t>(stride) * (y - 1 - row);
            EXPECT_EQ(std::memcmp(a, b, 3 * static_cast<size_t>(x)), 0) << "row " << row;
            for (int32_t k = 3 * x; k < stride; ++k) {
                EXPECT_EQ(a[k], 0xA5);
                EXPECT_EQ(b[k], 0xA5);
            }
        }
        // The seven-argument call is the positive step of the padded row.
        std::vector<uint8_t> plain(static_cast<size_t>(PackedStride(x)) * y, 0xA5);
        ASSERT_EQ(JpegDecodeFrame(static_cast<int32_t>(jpeg.size()), jpeg.data(), plain.data(), x, y,
                                  JpegFormatPackedBgr, instance.decoder),
                  0);
        for (int32_t row = 0; row < y; ++row)
            EXPECT_EQ(std::memcmp(plain.data() + static_cast<size_t>(PackedStride(x)) * row,
                                  down.data() + static_cast<size_t>(stride) * row,
                                  3 * static_cast<size_t>(x)),
                      0);
        for (const int32_t step : {3 * x - 1, -(3 * x - 1), 0})
            EXPECT_EQ(JpegDecodeFrameRows(static_cast<int32_t>(jpeg.size()), jpeg.data(), down.data(), x, y,
                                          step, JpegFormatPackedBgr, instance.decoder),
                      1);
    }
    int32_t x = 7, y = 7;
    const uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0xD9};
    Instance instance;
    EXPECT_EQ(JpegReadFrameSize(4, junk, &x, &y, instance.decoder), 1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

} // namespace
