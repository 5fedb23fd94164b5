// Format blocks of the uncompressed video formats, in both video header
// layouts, with the colour masks that BI_BITFIELDS formats carry after the
// header; and the routine that gives a type's block the size and masks of its
// format.
#pragma once

#include <array>

#include <windows.h>

#include <strmif.h>

#include <amvideo.h>
#include <dvdmedia.h>

#include "filter/kit/media_type.h"

struct VideoInfoFormatRow {
    VIDEOINFOHEADER block;
    DWORD masks[3]; // red, green, blue; part of the block only when size says so
    LONG size;
    const GUID* subtype;
};

struct VideoInfo2FormatRow {
    VIDEOINFOHEADER2 block;
    DWORD masks[3];
    LONG size;
    const GUID* subtype;
};

struct VideoFormatTable {
    static constexpr int kRowCount = 13;
    // The same formats in the same order in both layouts.
    static const std::array<VideoInfoFormatRow, kRowCount> videoInfoRows;
    static const std::array<VideoInfo2FormatRow, kRowCount> videoInfo2Rows;
};

// For a FORMAT_VideoInfo or FORMAT_VideoInfo2 type whose subtype and
// compression are in the table: the block becomes the row's size, keeps its own
// header (bytes past a short block count as zero) and gains the row's masks.
// Other types, and null, stay as they are. E_OUTOFMEMORY leaves the type unchanged.
HRESULT CompleteFormatBlock(CMediaType* type);
