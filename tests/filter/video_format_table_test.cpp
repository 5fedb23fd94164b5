// Completing format blocks from the table of uncompressed video formats.
#include <gtest/gtest.h>

#include "filter/video_format_table.h"
#include "tests/filter/filter_harness.h"

#include <cstring>
#include <vector>

#include <dvdmedia.h>
#include <uuids.h>

namespace {

// A type of the given layout whose block is filled with a byte pattern, so
// that kept and replaced bytes can be told apart, and whose header says
// compression.
CMediaType PatternType(const GUID& subtype, const GUID& formatType, ULONG length, DWORD compression) {
    CMediaType type;
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(&subtype);
    type.SetFormatType(&formatType);
    BYTE* block = type.AllocFormatBuffer(length);
    for (ULONG i = 0; i < length; ++i) block[i] = static_cast<BYTE>(0x40 + i % 97);
    const size_t header = formatType == FORMAT_VideoInfo2 ? offsetof(VIDEOINFOHEADER2, bmiHeader)
                                                          : offsetof(VIDEOINFOHEADER, bmiHeader);
    const size_t at = header + offsetof(BITMAPINFOHEADER, biCompression);
    if (at + sizeof(compression) <= length) std::memcpy(block + at, &compression, sizeof(compression));
    return type;
}

std::vector<BYTE> Bytes(const CMediaType& type) { return {type.pbFormat, type.pbFormat + type.cbFormat}; }

DWORD MaskAt(const CMediaType& type, size_t offset) {
    DWORD mask;
    std::memcpy(&mask, type.pbFormat + offset, sizeof(mask));
    return mask;
}

TEST(VideoFormatTable, BitfieldRowsAddTheirMasksAfterTheHeader) {
    struct Case {
        const GUID* subtype;
        DWORD red, green, blue;
    };
    const Case cases[] = {
        {&MEDIASUBTYPE_RGB32, 0xFF0000, 0xFF00, 0xFF}, {&MEDIASUBTYPE_ARGB32, 0xFF0000, 0xFF00, 0xFF},
        {&MEDIASUBTYPE_RGB24, 0xFF0000, 0xFF00, 0xFF}, {&MEDIASUBTYPE_RGB565, 0xF800, 0x7E0, 0x1F},
        {&MEDIASUBTYPE_RGB555, 0x7C00, 0x3E0, 0x1F},
    };
    for (const Case& c : cases) {
        for (const auto& [formatType, layout] : {std::pair{&FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER)},
                                                 std::pair{&FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2)}}) {
            CMediaType type = PatternType(*c.subtype, *formatType, layout, BI_BITFIELDS);
            const std::vector<BYTE> before = Bytes(type);
            ASSERT_EQ(CompleteFormatBlock(&type), S_OK);
            ASSERT_EQ(type.cbFormat, layout + 12);
            EXPECT_EQ(std::memcmp(type.pbFormat, before.data(), layout), 0);
            EXPECT_EQ(MaskAt(type, layout), c.red);
            EXPECT_EQ(MaskAt(type, layout + 4), c.green);
            EXPECT_EQ(MaskAt(type, layout + 8), c.blue);
        }
    }
}

TEST(VideoFormatTable, MatchingRowsWithoutMasksKeepTheBlock) {
    const GUID* subtypes[] = {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_ARGB32,
                              &MEDIASUBTYPE_RGB565, &MEDIASUBTYPE_RGB555};
    for (const GUID* subtype : subtypes) {
        for (const auto& [formatType, layout] : {std::pair{&FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER)},
                                                 std::pair{&FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2)}}) {
            CMediaType type = PatternType(*subtype, *formatType, layout, BI_RGB);
            const std::vector<BYTE> before = Bytes(type);
            ASSERT_EQ(CompleteFormatBlock(&type), S_OK);
            EXPECT_EQ(Bytes(type), before);
        }
    }
    const std::pair<const GUID*, DWORD> fourCcs[] = {
        {&MEDIASUBTYPE_YUY2, 0x32595559}, {&MEDIASUBTYPE_YV12, 0x32315659}, {&MEDIASUBTYPE_IYUV, 0x56555949}};
    for (const auto& [subtype, fourCc] : fourCcs) {
        CMediaType type = PatternType(*subtype, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER), fourCc);
        const std::vector<BYTE> before = Bytes(type);
        ASSERT_EQ(CompleteFormatBlock(&type), S_OK);
        EXPECT_EQ(Bytes(type), before);
    }
}

TEST(VideoFormatTable, UnmatchedTypesComeBackUnchanged) {
    const CMediaType cases[] = {
        // In the table, but with a compression no row of that subtype has.
        PatternType(MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER), 0x47504A4D),
        PatternType(MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER), BI_BITFIELDS),
        PatternType(MEDIASUBTYPE_MJPG, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER), BI_RGB),
        PatternType(MEDIASUBTYPE_RGB565, FORMAT_MPEGVideo, sizeof(MPEG1VIDEOINFO), BI_BITFIELDS),
        PatternType(MEDIASUBTYPE_RGB565, FORMAT_None, 100, BI_BITFIELDS),
    };
    for (const CMediaType& original : cases) {
        CMediaType type = original;
        ASSERT_EQ(CompleteFormatBlock(&type), S_OK);
        EXPECT_TRUE(type == original);
    }
    EXPECT_EQ(CompleteFormatBlock(nullptr), S_OK);
}

TEST(VideoFormatTable, LongBlocksAreCutAndShortOnesPaddedWithZeros) {
    // A colour table after the header does not belong to a BI_RGB 32-bit format.
    CMediaType palette = PatternType(MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, 1112, BI_RGB);
    const std::vector<BYTE> before = Bytes(palette);
    ASSERT_EQ(CompleteFormatBlock(&palette), S_OK);
    ASSERT_EQ(palette.cbFormat, sizeof(VIDEOINFOHEADER));
    EXPECT_EQ(std::memcmp(palette.pbFormat, before.data(), sizeof(VIDEOINFOHEADER)), 0);

    // A block that ends inside the bitmap header: what it lacks reads as zero
    // (BI_RGB), and nothing past its end is read.
    for (const auto& [formatType, layout] : {std::pair{&FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER)},
                                             std::pair{&FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2)}}) {
        CMediaType shortBlock = PatternType(MEDIASUBTYPE_RGB565, *formatType, 60, BI_BITFIELDS);
        const std::vector<BYTE> given = Bytes(shortBlock);
        ASSERT_EQ(CompleteFormatBlock(&shortBlock), S_OK);
        ASSERT_EQ(shortBlock.cbFormat, layout);
        EXPECT_EQ(std::memcmp(shortBlock.pbFormat, given.data(), given.size()), 0);
        for (size_t i = given.size(); i < layout; ++i) EXPECT_EQ(shortBlock.pbFormat[i], 0) << i;
    }
}

TEST(VideoFormatTable, OfferedOutputTypesPassUnchanged) {
    CMediaType videoInfo = Rgb24VideoInfoType(642, 480, 925440);
    const std::vector<BYTE> before = Bytes(videoInfo);
    ASSERT_EQ(CompleteFormatBlock(&videoInfo), S_OK);
    EXPECT_EQ(Bytes(videoInfo), before);
    EXPECT_EQ(VideoFormatTable::kRowCount, 13);
    EXPECT_EQ(VideoFormatTable::videoInfoRows[7].size, 88);
    EXPECT_EQ(VideoFormatTable::videoInfo2Rows[8].size, 124);
}

} // namespace
