// What mjpgplay writes of a frame: YUV planes without the stride, their preview colours, and
// PNG files that a reader takes (checked here by reading them back as a decoder would).
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "tools/mjpgplay/frame_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(FrameFiles, LayoutNamesAndSizes) {
    FrameLayout layout = FrameLayout::Rgb24;
    EXPECT_TRUE(ParseFrameLayout("nv12", &layout));
    EXPECT_EQ(layout, FrameLayout::Nv12);
    EXPECT_TRUE(ParseFrameLayout("YUY2", &layout));
    EXPECT_EQ(layout, FrameLayout::Yuy2);
    EXPECT_TRUE(ParseFrameLayout("RGB32", &layout));
    EXPECT_EQ(layout, FrameLayout::Rgb32);
    // The name has to match as a whole, so a trailing space is refused. The check after the loop
    // shows that a refused name leaves the caller's layout alone: it is still Rgb32 from the last
    // good parse.
    for (const char* bad : {"", "RGB", "NV21", "yuy2 "}) EXPECT_FALSE(ParseFrameLayout(bad, &layout)) << bad;
    EXPECT_EQ(layout, FrameLayout::Rgb32);
    // 33 x 17: rows of 99, 132, 68 and 33 bytes at strides 100, 132, 68 and 36; NV12 has 9 chroma rows.
    EXPECT_EQ(FrameBytes(FrameLayout::Rgb24, 33, 17), 1700u);
    EXPECT_EQ(FrameBytes(FrameLayout::Rgb32, 33, 17), 2244u);
    EXPECT_EQ(FrameBytes(FrameLayout::Yuy2, 33, 17), 1156u);
    // 17 luma rows and 9 chroma rows share one stride: 26 * 36 = 936.
    EXPECT_EQ(FrameBytes(FrameLayout::Nv12, 33, 17), 936u);
}

TEST(FrameFiles, PlanesLeaveOutTheStridesPadding) {
    // NV12 5 x 3 at stride 8: three luma rows of 5 bytes, two chroma rows of 3 pairs.
    Bytes frame(8 * 5);
    // Each byte holds its own offset, so the expected values name the places they are copied from:
    // 5, 6 and 7 are padding after the first luma row, 30 and 31 after the first chroma row.
    std::iota(frame.begin(), frame.end(), 0);
    const Bytes expected = {0,  1,  2,  3,  4,  8,  9,  10, 11, 12, 16, 17, 18, 19,
                            20, 24, 25, 26, 27, 28, 29, 32, 33, 34, 35, 36, 37};
    EXPECT_EQ(PackedPlanes(FrameLayout::Nv12, frame.data(), frame.size(), 5, 3), expected);
    // The last byte used is at offset 37, so the one missing here is mere padding; the frame is
    // refused all the same, because length is measured against whole strides.
    EXPECT_TRUE(PackedPlanes(FrameLayout::Nv12, frame.data(), frame.size() - 1, 5, 3).empty());
    // YUY2 rows of whole pairs are their own stride.
    Bytes yuy2(12 * 2);
    std::iota(yuy2.begin(), yuy2.end(), 0);
    EXPECT_EQ(PackedPlanes(FrameLayout::Yuy2, yuy2.data(), yuy2.size(), 5, 2), yuy2);
    // 4 x 2 RGB24 also takes 24 bytes, so it is the layout that is refused here and not the
    // length.
    EXPECT_TRUE(PackedPlanes(FrameLayout::Rgb24, yuy2.data(), yuy2.size(), 4, 2).empty());
}

TEST(FrameFiles, PreviewReadsTheFramesRangeAndMatrix) {
    constexpr PreviewColour kLimited601{}, kFull601{true, false}, kLimited709{false, true}, kFull709{true, true};
    // Grey and primary colours for each range and matrix. In video range luma 126 gives (126 - 16)
    // * 255 / 219 = 128; luma 0 and 255 lie outside 16..235 and have to clamp to black and white
    // instead of wrapping.
    const struct {
        PreviewColour colour;
        int y, cb, cr;
        int r, g, b;
    } colours[] = {
        {kLimited601, 16, 128, 128, 0, 0, 0},     {kLimited601, 235, 128, 128, 255, 255, 255},
        {kLimited601, 126, 128, 128, 128, 128, 128}, {kLimited601, 81, 90, 240, 255, 0, 0},
        {kLimited601, 145, 54, 34, 0, 255, 0},    {kLimited601, 41, 240, 110, 0, 0, 255},
        {kLimited601, 0, 128, 128, 0, 0, 0},      {kLimited601, 255, 128, 128, 255, 255, 255},
        {kFull601, 0, 128, 128, 0, 0, 0},         {kFull601, 255, 128, 128, 255, 255, 255},
        {kFull601, 76, 85, 255, 255, 0, 0},       {kFull601, 150, 44, 21, 0, 255, 0},
        {kFull601, 29, 255, 107, 0, 0, 255},      {kLimited709, 63, 102, 240, 255, 0, 0},
        {kLimited709, 173, 42, 26, 0, 255, 0},    {kLimited709, 32, 240, 118, 0, 0, 255},
        {kFull709, 54, 99, 255, 255, 0, 0},       {kFull709, 182, 30, 12, 0, 255, 0},
        {kFull709, 18, 255, 116, 0, 0, 255},      {kFull709, 128, 128, 128, 128, 128, 128},
    };
    for (const auto& c : colours) {
        SCOPED_TRACE(testing::Message() << c.y << " " << c.cb << " " << c.cr << " full " << c.colour.fullRange
                                        << " 709 " << c.colour.bt709);
        // Four luma samples share one Cb, Cr pair: the smallest whole NV12 picture, 2 x 2.
        const Bytes nv12 = {static_cast<uint8_t>(c.y),  static_cast<uint8_t>(c.y),
                            static_cast<uint8_t>(c.y),  static_cast<uint8_t>(c.y),
                            static_cast<uint8_t>(c.cb), static_cast<uint8_t>(c.cr)};
        // The same colour as one YUY2 pair, in the byte order Y, Cb, Y, Cr.
        const Bytes yuy2 = {static_cast<uint8_t>(c.y), static_cast<uint8_t>(c.cb), static_cast<uint8_t>(c.y),
                            static_cast<uint8_t>(c.cr)};
        for (const Bytes& rgb : {PreviewRgb(FrameLayout::Nv12, nv12, 2, 2, c.colour),
                                 PreviewRgb(FrameLayout::Yuy2, yuy2, 2, 1, c.colour)}) {
            // Two pixels is what the YUY2 picture gives. Without this check an empty result would
            // skip the loop below and pass.
            ASSERT_GE(rgb.size(), 6u);
            for (size_t p = 0; p < rgb.size() / 3; ++p) {
                // The table's samples are rounded to whole numbers, so the way back is not exact:
                // full-range 76, 85, 255 gives red 76 + 1.402 * 127 = 254, not 255.
                EXPECT_LE(std::abs(rgb[3 * p] - c.r), 2);
                EXPECT_LE(std::abs(rgb[3 * p + 1] - c.g), 2);
                EXPECT_LE(std::abs(rgb[3 * p + 2] - c.b), 2);
            }
        }
    }
    // Each chroma pair colours its own 2 x 2 (NV12) or 2 x 1 (YUY2) pixels, an odd width's last
    // one alone: 3 x 3 NV12, grey luma, pairs giving red-ish on the left and blue-ish on the right.
    const Bytes nv12 = {126, 126, 126, 126, 126, 126, 126, 126, 126, 90, 240, 240, 110, 128, 128, 128, 128};
    const Bytes rgb = PreviewRgb(FrameLayout::Nv12, nv12, 3, 3);
    ASSERT_EQ(rgb.size(), 27u);
    for (size_t y = 0; y < 3; ++y) {
        for (size_t x = 0; x < 3; ++x) {
            const uint8_t* pixel = &rgb[3 * (3 * y + x)];
            // Row 2 takes the second chroma row, whose samples are all 128 and add no colour.
            if (y == 2) {
                EXPECT_EQ(pixel[0], pixel[2]) << x << "," << y << " is grey";
            } else if (x < 2) {
                EXPECT_GT(pixel[0], pixel[2]) << x << "," << y << " is red-ish";
            } else {
                EXPECT_LT(pixel[0], pixel[2]) << x << "," << y << " is blue-ish";
            }
        }
    }
}

// PNG integers and the Adler-32 are stored high byte first. There is no bounds check here, so
// callers make sure of four bytes at the offset.
uint32_t Be32(const Bytes& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// The CRC-32 of PNG chunks, worked out bit by bit without a table. 0u - (crc & 1) is all ones when
// the low bit is set and zero otherwise, so the polynomial is applied without a branch.
uint32_t BitwiseCrc32(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A picture larger than one stored block (65535 bytes) reads back as it went in: signature,
// chunk checksums, header, the zlib stream's blocks and its Adler-32.
TEST(FrameFiles, PngReadsBackRowForRow) {
    // 120 rows of 1 + 600 bytes make 72120, more than one stored block can hold and less than two.
    const uint32_t width = 200, height = 120;
    Bytes rgb(3 * width * height);
    // Rows are 600 bytes, so i / 600 is the row number. It makes each row start 105 (mod 256)
    // after the one before, and no two of the 120 rows are alike; without it they would repeat
    // every 32 rows and a misplaced row could go unseen.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 + i / 600);
    const Bytes png = PngFile(rgb, width, height);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    std::vector<std::string> types;
    Bytes header, zlib;
    // A chunk has 12 bytes besides its data: length, type and checksum, 4 each.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = Be32(png, at);
        ASSERT_LE(at + 12 + length, png.size());
        const std::string type(png.begin() + at + 4, png.begin() + at + 8);
        // The checksum covers the type and the data but not the length field.
        EXPECT_EQ(Be32(png, at + 8 + length), BitwiseCrc32(&png[at + 4], 4 + length)) << type;
        const Bytes data(png.begin() + at + 8, png.begin() + at + 8 + length);
        if (type == "IHDR") header = data;
        if (type == "IDAT") zlib.insert(zlib.end(), data.begin(), data.end());
        types.push_back(type);
        at += 12 + length;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    ASSERT_EQ(header.size(), 13u);
    EXPECT_EQ(Be32(header, 0), width);
    EXPECT_EQ(Be32(header, 4), height);
    // 8 bits a sample, colour type 2 (RGB), then default compression and filter methods and no
    // interlacing.
    EXPECT_EQ(Bytes(header.begin() + 8, header.end()), (Bytes{8, 2, 0, 0, 0}));

    ASSERT_GE(zlib.size(), 6u);
    EXPECT_EQ((zlib[0] * 256 + zlib[1]) % 31, 0) << "zlib header check";
    EXPECT_EQ(zlib[0] & 0x0F, 8) << "deflate";
    Bytes lines;
    size_t at = 2;
    int blocks = 0;
    for (bool last = false; !last;) {
        ASSERT_LE(at + 5, zlib.size());
        last = zlib[at] & 1;
        // Besides the two type bits this takes in the five padding bits up to the byte boundary,
        // which have to be zero too.
        ASSERT_EQ(zlib[at] >> 1, 0) << "a stored block";
        const size_t length = zlib[at + 1] | (zlib[at + 2] << 8);
        // A stored block gives its length twice, low byte first, the second time with all bits
        // inverted.
        ASSERT_EQ(length ^ 0xFFFF, static_cast<size_t>(zlib[at + 3] | (zlib[at + 4] << 8)));
        ASSERT_LE(at + 5 + length, zlib.size());
        lines.insert(lines.end(), zlib.begin() + at + 5, zlib.begin() + at + 5 + length);
        at += 5 + length;
        ++blocks;
    }
    EXPECT_EQ(blocks, 2);
    ASSERT_EQ(at + 4, zlib.size());
    uint32_t a = 1, b = 0;
    for (uint8_t byte : lines) {
        // The Adler-32 runs over the unpacked bytes, filter bytes included.
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(Be32(zlib, at), (b << 16) | a);
    ASSERT_EQ(lines.size(), (3 * width + 1) * height);
    for (size_t y = 0; y < height; ++y) {
        EXPECT_EQ(lines[y * (3 * width + 1)], 0) << "filter of row " << y;
        EXPECT_TRUE(std::equal(rgb.begin() + y * 3 * width, rgb.begin() + (y + 1) * 3 * width,
                               lines.begin() + y * (3 * width + 1) + 1))
            << "row " << y;
    }
    // The pixels are one row short of this height.
    EXPECT_TRUE(PngFile(rgb, width, height + 1).empty());
}

} // namespace
