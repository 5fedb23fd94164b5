// Frames decoded on several threads: every thread count gives the status and bytes of one
// thread, at every dispatch level, for the test files and for restart-interval frames made here,
// damaged ones included; and the shared worker pool lives only as long as some instance does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decoder/jpeg_workers.h"
#include "tests/decoder/decoder_session.h"
#include "tests/support/baseline_encoder.h"
#include "tests/support/huffman_encoder.h"
#include "tests/support/layout_frame.h"
#include "tests/support/test_files.h"

namespace {

constexpr int32_t kThreadCounts[] = {2, 3, 8};

struct Decoded {
    int32_t result = 0;
    std::vector<uint8_t> out;
    int32_t groups = 0;
    int32_t kind = JpegOneThread;
    JpegFrameReport report{-1, -1};
};

// The frame call into a buffer sized from the image's own header (16 x 16 when it has none) at
// the instance's scale, prefilled so that bytes it leaves alone show too.
Decoded Decode(JpegDecoder* decoder, const std::vector<uint8_t>& bytes, int32_t format = JpegFormatPackedBgr) {
    int32_t x = 0, y = 0;
    const int32_t length = static_cast<int32_t>(bytes.size());
    if (JpegReadFrameSize(length, bytes.data(), &x, &y, decoder) != 0 || int64_t{x} * y > (1 << 22))
        x = y = 16;
    const int32_t scale = decoder->scale > 1 ? decoder->scale : 1;
    x = JpegScaledSide(x, scale);
    y = JpegScaledSide(y, scale);
    Decoded d;
    d.out.assign(LayoutBytes(format, static_cast<size_t>(x), static_cast<size_t>(y)), 0xA5);
    d.result = JpegDecodeFrame(length, bytes.data(), d.out.data(), x, y, format, decoder);
    d.groups = decoder->parallelGroups;
    d.kind = decoder->parallelKind;
    JpegDecoderGetFrameReport(decoder, &d.report);
    return d;
}

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
};

BaselineImage RandomImage(int width, int height, std::vector<EncoderComponent> components, uint32_t seed) {
    BaselineImage image(width, height, std::move(components));
    FillRandom(image, seed);
    return image;
}

// Frames with restart intervals in each sampling, intervals of one MCU row, two rows, half a row
// and an odd count that never meets a row start, each clean and damaged in the ways that part
// the parallel path from one thread: data that decodes wrongly or fails in some row, RSTn
// markers renumbered, dropped, doubled or preceded by fill bytes, another marker inside a row,
// and data cut short.
std::vector<Input> RestartFrames() {
    struct Shape {
        const char* name;
        int width, height;
        std::vector<EncoderComponent> components;
        int mcusPerRow;
    };
    const Shape shapes[] = {
        {"420", 96, 80, {{1, 2, 2, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}}, 6},
        {"422", 80, 56, {{1, 2, 1, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}}, 5},
        {"444", 40, 48, {{1, 1, 1, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}}, 5},
        {"gray", 48, 64, {{1, 1, 1, 0, 0, 0}}, 6},
        {"440", 40, 80, {{1, 1, 2, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}}, 5},
    };
    std::vector<Input> inputs;
    uint32_t seed = 1;
    for (const Shape& shape : shapes) {
        const BaselineImage image = RandomImage(shape.width, shape.height, shape.components, seed++);
        const int row = shape.mcusPerRow;
        for (const int interval : {0, row, 2 * row, row % 2 == 0 ? row / 2 : 1, 7}) {
            BaselineOptions options;
            options.restartInterval = interval;
            const EncodedJpeg jpeg = EncodeBaseline(image, options);
            const std::string base = std::string(shape.name) + " interval " + std::to_string(interval);
            inputs.push_back({base, jpeg.bytes});
            const size_t markers = jpeg.restartMarker.size();
            if (interval > 0 && markers < 2) continue;
            const auto damaged = [&](const std::string& what,
                                     const std::function<void(std::vector<uint8_t>&)>& f) {
                std::vector<uint8_t> bytes = jpeg.bytes;
                f(bytes);
                inputs.push_back({base + ", " + what, bytes});
            };
            // Without markers, the same damage at the same share of the data.
            const size_t middle =
                markers ? jpeg.restartMarker[markers / 2] : (jpeg.scanStart + jpeg.scanEnd) / 2;
            const size_t late = markers ? jpeg.restartMarker[markers - 1] : jpeg.scanEnd - 12;
            for (const size_t at : {jpeg.scanStart + 3, middle - 3, middle + 4, late + 5})
                for (const uint8_t mask : {uint8_t{0x10}, uint8_t{0xC3}})
                    damaged("byte " + std::to_string(at) + " ^ " + std::to_string(mask),
                            [=](std::vector<uint8_t>& b) {
                                if (b[at] != 0xFF && b[at - 1] != 0xFF && (b[at] ^ mask) != 0xFF)
                                    b[at] ^= mask;
                            });
            damaged("bits matching no code", [=](std::vector<uint8_t>& b) {
                b.insert(b.begin() + static_cast<long>(middle + 3), {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0});
            });
            if (markers) {
                damaged("a marker renumbered",
                        [=](std::vector<uint8_t>& b) { b[middle + 1] = 0xD0 + ((b[middle + 1] + 3) & 7); });
                damaged("a marker dropped", [=](std::vector<uint8_t>& b) {
                    b.erase(b.begin() + static_cast<long>(middle), b.begin() + static_cast<long>(middle + 2));
                });
                damaged("a marker doubled", [=](std::vector<uint8_t>& b) {
                    b.insert(b.begin() + static_cast<long>(middle), b.begin() + static_cast<long>(middle),
                             b.begin() + static_cast<long>(middle + 2));
                });
                damaged("fill bytes before a marker", [=](std::vector<uint8_t>& b) {
                    b.insert(b.begin() + static_cast<long>(middle), {0xFF, 0xFF});
                });
            }
            damaged("an APP marker inside a row", [=](std::vector<uint8_t>& b) {
                b.insert(b.begin() + static_cast<long>(middle + 4), {0xFF, 0xE3});
            });
            damaged("a segment cut short", [=](std::vector<uint8_t>& b) {
                b.erase(b.begin() + static_cast<long>(middle - 4), b.begin() + static_cast<long>(middle));
            });
            damaged("cut in the last interval", [=](std::vector<uint8_t>& b) { b.resize(late + 6); });
            damaged("cut in the middle", [=](std::vector<uint8_t>& b) { b.resize(middle + 5); });
        }
    }
    return inputs;
}

// 4:2:0, 96 x 80 (6 MCUs across, 5 rows), every block alike.
BaselineImage EqualRows() {
    BaselineImage image(96, 80, {{1, 2, 2, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}});
    for (auto& component : image.blocks)
        for (auto& block : component) {
            block.fill(0);
            block[0] = 120;
            block[1] = -35;
            block[kTestZigzag[5]] = 17;
        }
    return image;
}

std::vector<Input> TestFiles() {
    std::vector<Input> inputs;
    for (const char* folder : {"fixtures", "jpegsuite"}) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(TestDataPath(folder)))
            if (entry.is_regular_file() && entry.path().extension() == ".jpg")
                names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string relative = name.substr(TestDataPath("").size());
            inputs.push_back({relative, ReadTestFile(relative)});
        }
    }
    return inputs;
}

// One instance per thread count, each kept across every input and level, as a stream's would be:
// what a frame leaves in the kept buffers of the parallel path must not reach the next frame.
void ExpectSameAsOneThread(const std::vector<Input>& inputs, int32_t* parallelFrames, int32_t scale = 1,
                           int32_t format = JpegFormatPackedBgr) {
    Instance one;
    ASSERT_EQ(JpegDecoderSetScale(one.decoder, scale), 0);
    std::vector<std::unique_ptr<Instance>> many;
    for (const int32_t threads : kThreadCounts) {
        many.push_back(std::make_unique<Instance>());
        ASSERT_EQ(JpegDecoderSetThreads(many.back()->decoder, threads), 0);
        ASSERT_EQ(JpegDecoderSetScale(many.back()->decoder, scale), 0);
    }
    for (int32_t level = 0; level < kDispatchLevelCount; ++level) {
        if (!DispatchLevelSupported(level)) continue;
        ForcedLevel forced(level);
        for (const Input& input : inputs) {
            const Decoded expected = Decode(one.decoder, input.bytes, format);
            ASSERT_EQ(expected.groups, 0);
            for (size_t t = 0; t < many.size(); ++t) {
                const Decoded got = Decode(many[t]->decoder, input.bytes, format);
                EXPECT_EQ(got.result, expected.result)
                    << input.name << ", " << kThreadCounts[t] << " threads, " << DispatchLevelName(level);
                EXPECT_TRUE(got.out == expected.out)
                    << input.name << ", " << kThreadCounts[t] << " threads, " << DispatchLevelName(level);
                EXPECT_EQ(got.report.concealed, expected.report.concealed)
                    << input.name << ", " << kThreadCounts[t] << " threads, " << DispatchLevelName(level);
                EXPECT_EQ(got.report.rowsConcealed, expected.report.rowsConcealed)
                    << input.name << ", " << kThreadCounts[t] << " threads, " << DispatchLevelName(level);
                *parallelFrames += got.kind == JpegParallelSegments || got.kind == JpegSyncedSegments;
            }
        }
    }
}

TEST(Threads, RestartFramesDecodeAsOnOneThread) {
    const std::vector<Input> inputs = RestartFrames();
    int32_t parallelFrames = 0;
    ExpectSameAsOneThread(inputs, &parallelFrames);
    // Restart segments side by side: the clean frames with row-aligned intervals at least, at every
    // level and thread count (the others are decoded with their rows pipelined).
    EXPECT_GE(parallelFrames, 15) << "restart segments were hardly decoded side by side";
}

// At 1/2, 1/4 and 1/8 of the size the bands are as many and as short: the restart frames (damaged
// ones included, whose concealment keeps rows from before) and the test files give the bytes and
// reports of one thread, in the packed layout and in NV12 (whose chroma rows pair bands of one row
// at 1/8).
TEST(Threads, ReducedSizesDecodeAsOnOneThread) {
    std::vector<Input> inputs = RestartFrames();
    const std::vector<Input> files = TestFiles();
    inputs.insert(inputs.end(), files.begin(), files.end());
    for (const int32_t scale : {2, 4, 8})
        for (const int32_t format : {JpegFormatPackedBgr, JpegFormatNv12}) {
            SCOPED_TRACE("1/" + std::to_string(scale) + ", format " + std::to_string(format));
            int32_t parallelFrames = 0;
            ExpectSameAsOneThread(inputs, &parallelFrames, scale, format);
            EXPECT_GE(parallelFrames, 15) << "restart segments were hardly decoded side by side";
        }
}

TEST(Threads, TestFilesDecodeAsOnOneThread) {
    const std::vector<Input> inputs = TestFiles();
    ASSERT_GE(inputs.size(), 50u);
    int32_t parallelFrames = 0;
    ExpectSameAsOneThread(inputs, &parallelFrames);
}

// Interval starts that fall on rows are where restart segments may be split, and rows that cost
// alike are shared out evenly: a frame of equal rows is split at every thread count into as many
// groups as it has threads (4:2:0 takes one a thread), or intervals that start rows where that is
// fewer. Without intervals that start rows (or without any) the rows are decoded on this thread
// and reconstructed on the others, a few rows a group.
TEST(Threads, FramesAreSplitIntoGroups) {
    const BaselineImage image = EqualRows();
    struct Case {
        int interval;
        int32_t threads, groups, kind;
    };
    // 6 MCUs across, 5 rows.
    const Case cases[] = {
        {6, 2, 2, JpegParallelSegments},  {6, 3, 3, JpegParallelSegments}, {6, 8, 5, JpegParallelSegments},
        {12, 8, 3, JpegParallelSegments}, {3, 4, 4, JpegParallelSegments}, {7, 4, 3, JpegPipelinedRows},
        {0, 2, 3, JpegPipelinedRows},     {0, 8, 3, JpegPipelinedRows},    {6, 1, 0, JpegOneThread},
    };
    for (const Case& c : cases) {
        BaselineOptions options;
        options.restartInterval = c.interval;
        Instance instance;
        ASSERT_EQ(JpegDecoderSetThreads(instance.decoder, c.threads), 0);
        const Decoded d = Decode(instance.decoder, EncodeBaseline(image, options).bytes);
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.groups, c.groups) << "interval " << c.interval << ", " << c.threads << " threads";
        EXPECT_EQ(d.kind, c.kind) << "interval " << c.interval << ", " << c.threads << " threads";
    }
}

// A frame whose data is too little to be worth handing its rows over (flat blocks, under a byte
// each) stays on one thread without restart intervals.
TEST(Threads, SparseFramesStayOnOneThread) {
    BaselineImage image(96, 80, {{1, 2, 2, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}});
    for (auto& component : image.blocks)
        for (auto& block : component) block.fill(0);
    Instance instance;
    ASSERT_EQ(JpegDecoderSetThreads(instance.decoder, 4), 0);
    const Decoded d = Decode(instance.decoder, EncodeBaseline(image).bytes);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.kind, JpegOneThread);
}

// Without restart intervals, a frame with enough data is decoded in pieces on two threads or
// more: the same bytes and status as on one thread, clean and damaged (data that decodes wrongly or
// fails near a piece's start, in the middle or near the end, a marker inside the data, bytes lost,
// and data cut short), in each sampling.
TEST(Threads, FramesWithoutIntervalsAreDecodedInPieces) {
    struct Shape {
        const char* name;
        int width, height;
        std::vector<EncoderComponent> components;
    };
    const Shape shapes[] = {
        {"420", 640, 480, {{1, 2, 2, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}}},
        {"422", 480, 400, {{1, 2, 1, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}}},
        {"gray", 960, 640, {{1, 1, 1, 0, 0, 0}}},
    };
    std::vector<Input> inputs;
    uint32_t seed = 40;
    for (const Shape& shape : shapes) {
        const EncodedJpeg jpeg =
            EncodeBaseline(RandomImage(shape.width, shape.height, shape.components, seed++));
        ASSERT_GT(jpeg.scanEnd - jpeg.scanStart, 3u * 16 * 1024)
            << shape.name << ": too little data for pieces";
        inputs.push_back({shape.name, jpeg.bytes});
        const size_t length = jpeg.scanEnd - jpeg.scanStart;
        const auto damaged = [&](const std::string& what,
                                 const std::function<void(std::vector<uint8_t>&)>& f) {
            std::vector<uint8_t> bytes = jpeg.bytes;
            f(bytes);
            inputs.push_back({std::string(shape.name) + ", " + what, bytes});
        };
        for (const size_t share : {1u, 25u, 50u, 99u})
            for (const uint8_t mask : {uint8_t{0x10}, uint8_t{0xC3}}) {
                const size_t at = jpeg.scanStart + 3 + length * share / 100 - (share == 99 ? 40 : 0);
                damaged("byte at " + std::to_string(share) + "% ^ " + std::to_string(mask),
                        [=](std::vector<uint8_t>& b) {
                            if (b[at] != 0xFF && b[at - 1] != 0xFF && (b[at] ^ mask) != 0xFF) b[at] ^= mask;
                        });
            }
        const size_t middle = jpeg.scanStart + length / 2;
        damaged("bits matching no code", [=](std::vector<uint8_t>& b) {
            b.insert(b.begin() + static_cast<long>(middle), {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0});
        });
        damaged("an APP marker inside", [=](std::vector<uint8_t>& b) {
            b.insert(b.begin() + static_cast<long>(middle), {0xFF, 0xE3});
        });
        damaged("an RST marker inside", [=](std::vector<uint8_t>& b) {
            b.insert(b.begin() + static_cast<long>(middle), {0xFF, 0xD0});
        });
        damaged("bytes lost", [=](std::vector<uint8_t>& b) {
            b.erase(b.begin() + static_cast<long>(middle), b.begin() + static_cast<long>(middle + 5));
        });
        damaged("cut in the middle", [=](std::vector<uint8_t>& b) { b.resize(middle); });
        damaged("cut near the end", [=](std::vector<uint8_t>& b) { b.resize(jpeg.scanEnd - 30); });
    }
    // Flat blocks above, detail below: the first piece, cut by bytes, holds most of the MCUs, far
    // more than its share, and its store has to grow as it goes.
    BaselineImage flatTop = RandomImage(1280, 960, {{1, 1, 1, 0, 0, 0}}, seed++);
    for (size_t b = 0; b < flatTop.blocks[0].size() * 3 / 4; ++b) flatTop.blocks[0][b].fill(0);
    const std::vector<uint8_t> flatTopBytes = EncodeBaseline(flatTop).bytes;
    inputs.push_back({"gray, flat top", flatTopBytes});
    int32_t parallelFrames = 0;
    ExpectSameAsOneThread(inputs, &parallelFrames);
    // The clean frames at every thread count, at every level.
    int32_t levels = 0;
    for (int32_t level = 0; level < kDispatchLevelCount; ++level) levels += DispatchLevelSupported(level);
    EXPECT_GE(parallelFrames, 4 * 3 * levels) << "frames were hardly decoded in pieces";
    for (const int32_t threads : {2, 8}) {
        Instance instance;
        ASSERT_EQ(JpegDecoderSetThreads(instance.decoder, threads), 0);
        EXPECT_EQ(Decode(instance.decoder, flatTopBytes).kind, JpegSyncedSegments) << threads << " threads";
    }
}

// Gray blocks, most of them short (a DC step of -1, 0 or 1 and nothing else: 6 or 8 bits), the
// rest with the largest first AC term, whose code and magnitude are runs of one bits that the data
// carries as 0xFF bytes, many of them stuffed pairs.
BaselineImage ShortBlocks(int width, int height, uint32_t seed, int longPercent) {
    BaselineImage image(width, height, {{1, 1, 1, 0, 0, 0}});
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> percent(0, 99), step(-1, 1);
    int dc = 0;
    for (auto& block : image.blocks[0]) {
        block.fill(0);
        dc = std::clamp(dc + step(rng), -1000, 1000);
        block[0] = static_cast<int16_t>(dc);
        if (percent(rng) < longPercent) block[1] = 1023;
    }
    return image;
}

// Without restart intervals, damage that one thread reads in its own way: a fill byte before
// every stuffed pair (0xFF 0xFF 0x00, which the fetch takes as the one data byte 0xFF, as it
// takes 0xFF 0x00), and a marker inside the data of the last two MCU rows, where one thread
// stops and conceals the rest. Where pieces are tied up over such bytes, or a piece meets such a
// marker, the pieces must still decode what one thread does; a few frames in a hundred, found
// with these seeds, did not. The frames with fill bytes stay in pieces at two, three and eight threads;
// those with a marker are big enough for it (their clean frames are decoded in pieces).
TEST(Threads, FillBytesAndLateMarkersDecodeAsOnOneThread) {
    std::vector<Input> inputs;
    std::vector<std::vector<uint8_t>> inPieces;
    // Short blocks put MCU starts about a byte apart: a join checked a byte away from where the
    // piece stands mostly finds one there.
    struct FillCase {
        bool shortBlocks; // else random blocks
        int width, height;
        uint32_t seed;
        int longPercent;
    };
    const FillCase fillCases[] = {
        {true, 1280, 1024, 79, 40},  {true, 1280, 1024, 98, 30}, {true, 1280, 1024, 101, 20},
        {true, 1280, 1024, 138, 30}, {false, 960, 640, 218, 0},
    };
    for (const FillCase& c : fillCases) {
        const EncodedJpeg jpeg =
            EncodeBaseline(c.shortBlocks ? ShortBlocks(c.width, c.height, c.seed, c.longPercent)
                                         : RandomImage(c.width, c.height, {{1, 1, 1, 0, 0, 0}}, c.seed));
        std::vector<uint8_t> bytes = jpeg.bytes;
        int32_t pairs = 0;
        for (size_t at = jpeg.scanEnd - 1; at > jpeg.scanStart; --at)
            if (bytes[at] == 0x00 && bytes[at - 1] == 0xFF) {
                bytes.insert(bytes.begin() + static_cast<long>(at - 1), 0xFF);
                ++pairs;
            }
        const std::string name = "fill bytes, seed " + std::to_string(c.seed);
        ASSERT_GT(pairs, 50) << name;
        // One thread reads them as the frame without them.
        Instance one;
        EXPECT_TRUE(Decode(one.decoder, bytes).out == Decode(one.decoder, jpeg.bytes).out) << name;
        inputs.push_back({name, bytes});
        inPieces.push_back(bytes);
    }
    // The marker a few bytes after the first bit of the row that is that many from the end.
    struct MarkerCase {
        bool gray; // else 4:2:2, 480 x 400
        uint32_t seed;
        uint8_t code;
        int rowFromEnd;
        int offset;
    };
    const MarkerCase markerCases[] = {
        {false, 313, 0xD9, 2, 1}, {false, 472, 0xE3, 2, 1}, {false, 613, 0xD9, 2, 2},
        {false, 49, 0xD9, 1, 1},  {true, 71, 0xD9, 1, 1},   {true, 146, 0xE3, 2, 1},
    };
    for (const MarkerCase& c : markerCases) {
        const BaselineImage image =
            c.gray
                ? RandomImage(960, 640, {{1, 1, 1, 0, 0, 0}}, c.seed)
                : RandomImage(480, 400, {{1, 2, 1, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}}, c.seed);
        const EncodedJpeg jpeg = EncodeBaseline(image);
        const size_t row = static_cast<size_t>((image.McuRows() - c.rowFromEnd) * image.McusPerRow());
        const size_t at = jpeg.mcuByte[row] + static_cast<size_t>(c.offset);
        std::vector<uint8_t> bytes = jpeg.bytes;
        ASSERT_NE(bytes[at - 1], 0xFF);
        bytes.insert(bytes.begin() + static_cast<long>(at), {0xFF, c.code});
        inputs.push_back({std::string(c.code == 0xD9 ? "EOI" : "APP3") + " in the row " +
                              std::to_string(c.rowFromEnd) + " from the end, seed " + std::to_string(c.seed),
                          bytes});
        inPieces.push_back(jpeg.bytes);
    }
    int32_t parallelFrames = 0;
    ExpectSameAsOneThread(inputs, &parallelFrames);
    for (const int32_t threads : {2, 3, 8}) {
        Instance instance;
        ASSERT_EQ(JpegDecoderSetThreads(instance.decoder, threads), 0);
        for (size_t i = 0; i < inPieces.size(); ++i) {
            const Decoded d = Decode(instance.decoder, inPieces[i]);
            EXPECT_EQ(d.result, 0);
            EXPECT_EQ(d.kind, JpegSyncedSegments) << inputs[i].name << ", " << threads << " threads";
        }
    }
}

// A picture gathered by its scans is made in groups of rows side by side, two a thread.
TEST(Threads, GatheredPicturesAreMadeInGroups) {
    const std::vector<uint8_t> bytes = ReadTestFile("fixtures/progressive420_bands_48x32.jpg");
    ASSERT_FALSE(bytes.empty());
    Instance instance;
    ASSERT_EQ(JpegDecoderSetThreads(instance.decoder, 4), 0);
    const Decoded d = Decode(instance.decoder, bytes);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.kind, JpegParallelBands);
    EXPECT_EQ(d.groups, 2) << "one a row";
}

// The records kept for the threads serve the next frames of the same shape: a sequential picture
// gathered by its scans (made in groups of bands, without a work buffer) followed by a frame of
// that shape in one scan with restart intervals (decoded in groups, into the work buffer).
TEST(Threads, GatheredPictureThenRestartSegments) {
    const std::vector<uint8_t> gathered = ReadTestFile("fixtures/scans_each_420_33x17.jpg");
    ASSERT_FALSE(gathered.empty());
    BaselineOptions options;
    options.restartInterval = 3; // one MCU row
    const std::vector<uint8_t> restart =
        EncodeBaseline(RandomImage(33, 17, {{1, 2, 2, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}}, 7),
                       options)
            .bytes;
    Instance one, many;
    ASSERT_EQ(JpegDecoderSetThreads(many.decoder, 3), 0);
    const Decoded first = Decode(many.decoder, gathered);
    EXPECT_EQ(first.result, Decode(one.decoder, gathered).result);
    EXPECT_EQ(first.kind, JpegParallelBands);
    const Decoded expected = Decode(one.decoder, restart);
    const Decoded got = Decode(many.decoder, restart);
    EXPECT_EQ(got.kind, JpegParallelSegments);
    EXPECT_EQ(got.result, expected.result);
    EXPECT_TRUE(got.out == expected.out);
}

TEST(Threads, CountIsCheckedAndCapped) {
    Instance instance;
    EXPECT_EQ(JpegDecoderSetThreads(nullptr, 2), 1);
    EXPECT_EQ(JpegDecoderSetThreads(instance.decoder, 0), 1);
    EXPECT_EQ(instance.decoder->threads, 1);
    EXPECT_EQ(JpegDecoderSetThreads(instance.decoder, 1000), 0);
    EXPECT_EQ(instance.decoder->threads, kJpegMaxThreads);
}

// The pool starts with the first frame that uses it, is shared, and stops when the last
// instance is destroyed, whichever that is.
TEST(Threads, PoolLivesWhileAnInstanceDoes) {
    ASSERT_EQ(JpegWorkersRunning(), 0);
    BaselineOptions options;
    options.restartInterval = 6;
    const std::vector<uint8_t> bytes = EncodeBaseline(EqualRows(), options).bytes;
    auto first = std::make_unique<Instance>();
    auto second = std::make_unique<Instance>();
    EXPECT_EQ(JpegWorkersRunning(), 0) << "no frame asked for threads yet";
    JpegDecoderSetThreads(first->decoder, 4);
    JpegDecoderSetThreads(second->decoder, 3);
    EXPECT_EQ(Decode(first->decoder, bytes).groups, 4);
    const int32_t started = JpegWorkersRunning();
    EXPECT_EQ(started, 3);
    EXPECT_EQ(Decode(second->decoder, bytes).groups, 3);
    EXPECT_EQ(JpegWorkersRunning(), started) << "one pool for both";
    first.reset();
    EXPECT_EQ(JpegWorkersRunning(), started);
    EXPECT_EQ(Decode(second->decoder, bytes).result, 0);
    second.reset();
    EXPECT_EQ(JpegWorkersRunning(), 0);
    // And again from nothing.
    Instance again;
    JpegDecoderSetThreads(again.decoder, 2);
    EXPECT_EQ(Decode(again.decoder, bytes).groups, 2);
    EXPECT_EQ(JpegWorkersRunning(), 1);
}

// Streams on several threads at once share the pool, which has fewer threads than they ask for
// together: workers go from one instance's frame to another's, frames start while every worker is
// busy and frames take back workers that have not arrived yet. Every frame still gives the bytes
// of one thread, in each way a frame is shared out (restart segments, pieces, pipelined rows).
TEST(Threads, StreamsOnSeveralThreadsAtOnceShareThePool) {
    BaselineOptions segments;
    segments.restartInterval = 6;
    const std::vector<uint8_t> frames[] = {
        EncodeBaseline(EqualRows(), segments).bytes,
        EncodeBaseline(EqualRows()).bytes,
        EncodeBaseline(RandomImage(640, 480, {{1, 2, 1, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}}, 7))
            .bytes,
    };
    std::vector<Decoded> expected;
    {
        Instance one;
        for (const std::vector<uint8_t>& frame : frames) expected.push_back(Decode(one.decoder, frame));
    }
    constexpr int32_t kStreams = 3, kRounds = 40;
    std::atomic<int32_t> wrong{0}, parallel{0};
    std::vector<std::thread> streams;
    for (int32_t s = 0; s < kStreams; ++s) {
        streams.emplace_back([&, s] {
            Instance instance;
            JpegDecoderSetThreads(instance.decoder, 4 + s);
            for (int32_t round = 0; round < kRounds; ++round) {
                for (size_t f = 0; f < std::size(frames); ++f) {
                    const Decoded got = Decode(instance.decoder, frames[f]);
                    if (got.result != expected[f].result || got.out != expected[f].out) ++wrong;
                    if (got.kind != JpegOneThread) ++parallel;
                }
            }
        });
    }
    for (std::thread& stream : streams) stream.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(parallel.load(), kStreams * kRounds * static_cast<int32_t>(std::size(frames)));
    EXPECT_EQ(JpegWorkersRunning(), 0);
}

// Every task of a batch runs exactly once, whoever runs it, with batches of several callers in the
// pool at once and callers that take every task before any worker arrives (one-task batches).
TEST(Threads, EveryTaskRunsOnce) {
    Instance keepsThePool;
    constexpr int32_t kCallers = 4, kBatches = 300, kTasks = 16;
    struct Counts {
        std::atomic<int32_t> ran[kTasks];
    };
    std::vector<std::thread> callers;
    std::atomic<int32_t> wrong{0};
    for (int32_t c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            for (int32_t b = 0; b < kBatches; ++b) {
                Counts counts{};
                const int32_t tasks = b % 3 == 0 ? 1 : kTasks;
                JpegRunTasks(
                    tasks, 2 + (b + c) % 6,
                    [](void* context, int32_t index) { ++static_cast<Counts*>(context)->ran[index]; },
                    &counts);
                for (int32_t i = 0; i < kTasks; ++i) wrong += counts.ran[i].load() != (i < tasks ? 1 : 0);
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(JpegWorkersRunning(), 0);
}

} // namespace
