#include "filter/video_format_table.h"

#include <cstddef>
#include <cstring>

#include <uuids.h>

static_assert(offsetof(VideoInfoFormatRow, masks) == sizeof(VIDEOINFOHEADER),
              "the masks must follow the header directly");
static_assert(offsetof(VideoInfo2FormatRow, masks) == sizeof(VIDEOINFOHEADER2),
              "the masks must follow the header directly");

namespace {

constexpr DWORD kFourCcYuy2 = 0x32595559;
constexpr DWORD kFourCcYv12 = 0x32315659;
constexpr DWORD kFourCcIyuv = 0x56555949;
constexpr LONG kMaskBytes = 3 * sizeof(DWORD);

struct RowFormat {
    const GUID* subtype;
    WORD bitCount;
    DWORD compression;
    DWORD masks[3];
};

const RowFormat kRowFormats[VideoFormatTable::kRowCount] = {
    {&MEDIASUBTYPE_YUY2, 16, kFourCcYuy2, {}},
    {&MEDIASUBTYPE_YV12, 12, kFourCcYv12, {}},
    {&MEDIASUBTYPE_IYUV, 12, kFourCcIyuv, {}},
    {&MEDIASUBTYPE_RGB32, 32, BI_RGB, {}},
    {&MEDIASUBTYPE_RGB32, 32, BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF}},
    {&MEDIASUBTYPE_ARGB32, 32, BI_RGB, {}},
    {&MEDIASUBTYPE_ARGB32, 32, BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF}},
    {&MEDIASUBTYPE_RGB24, 24, BI_RGB, {}},
    {&MEDIASUBTYPE_RGB24, 24, BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF}},
    {&MEDIASUBTYPE_RGB565, 16, BI_RGB, {}},
    {&MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS, {0xF800, 0x7E0, 0x1F}},
    {&MEDIASUBTYPE_RGB555, 16, BI_RGB, {}},
    {&MEDIASUBTYPE_RGB555, 16, BI_BITFIELDS, {0x7C00, 0x3E0, 0x1F}},
};

// A zero block of the row's layout except biSize, biPlanes, biBitCount and
// biCompression; the masks count only for BI_BITFIELDS rows.
template <typename Row> std::array<Row, VideoFormatTable::kRowCount> BuildRows() {
    std::array<Row, VideoFormatTable::kRowCount> rows = {};
    for (int i = 0; i < VideoFormatTable::kRowCount; ++i) {
        const RowFormat& format = kRowFormats[i];
        Row& row = rows[i];
        row.block.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        row.block.bmiHeader.biPlanes = 1;
        row.block.bmiHeader.biBitCount = format.bitCount;
        row.block.bmiHeader.biCompression = format.compression;
        for (int m = 0; m < 3; ++m) row.masks[m] = format.masks[m];
        row.size = sizeof(row.block) + (format.compression == BI_BITFIELDS ? kMaskBytes : 0);
        row.subtype = format.subtype;
    }
    return rows;
}

// Takes the block of the first row for the type's subtype and compression.
template <typename Header, typename Row>
HRESULT CompleteFrom(const std::array<Row, VideoFormatTable::kRowCount>& rows, CMediaType* type) {
    // The type's own header as far as its block goes; the rest reads as zero.
    BYTE head[sizeof(Header)] = {};
    if (type->pbFormat) {
        std::memcpy(head, type->pbFormat, type->cbFormat < sizeof(head) ? type->cbFormat : sizeof(head));
    }
    DWORD compression;
    std::memcpy(&compression, head + offsetof(Header, bmiHeader) + offsetof(BITMAPINFOHEADER, biCompression),
                sizeof(compression));
    for (const Row& row : rows) {
        if (*row.subtype != type->subtype || row.block.bmiHeader.biCompression != compression) continue;
        BYTE block[sizeof(Row)];
        std::memcpy(block, &row, static_cast<size_t>(row.size));
        std::memcpy(block, head, sizeof(head));
        return type->SetFormat(block, static_cast<ULONG>(row.size));
    }
    return S_OK;
}

} // namespace

const std::array<VideoInfoFormatRow, VideoFormatTable::kRowCount> VideoFormatTable::videoInfoRows =
    BuildRows<VideoInfoFormatRow>();
const std::array<VideoInfo2FormatRow, VideoFormatTable::kRowCount> VideoFormatTable::videoInfo2Rows =
    BuildRows<VideoInfo2FormatRow>();

HRESULT CompleteFormatBlock(CMediaType* type) {
    if (!type) return S_OK;
    if (type->formattype == FORMAT_VideoInfo)
        return CompleteFrom<VIDEOINFOHEADER>(VideoFormatTable::videoInfoRows, type);
    if (type->formattype == FORMAT_VideoInfo2)
        return CompleteFrom<VIDEOINFOHEADER2>(VideoFormatTable::videoInfo2Rows, type);
    return S_OK;
}
