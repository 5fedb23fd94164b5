// What the video media types say of a frame: its size and picture aspect, its bitmap header,
// and where a frame goes in a sample of one of the output types.
#pragma once

#include <cstdint>

#include <windows.h>

#include <strmif.h>

#include "filter/output_formats.h"

uint32_t AbsoluteValue(LONG value);

// x:y in lowest terms; 0:0 stays.
void ReduceRatio(uint32_t* x, uint32_t* y);

// A frame's size and its reduced picture aspect (0:0 where nothing states one).
struct VideoGeometry {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t aspectX = 0;
    uint32_t aspectY = 0;
};

// Width, height (absolute) and the reduced picture aspect of a FORMAT_VideoInfo,
// FORMAT_VideoInfo2 or FORMAT_MPEGVideo type (0:0 where it states none); false (all four 0) for
// any other type or a block too short to hold its header.
bool GetVideoGeometry(const AM_MEDIA_TYPE* type, uint32_t* width, uint32_t* height, uint32_t* aspectX,
                      uint32_t* aspectY);

// The bitmap header of a FORMAT_VideoInfo or FORMAT_VideoInfo2 type; VFW_E_INVALIDMEDIATYPE for
// any other type or a block too short.
HRESULT GetBitmapHeader(const AM_MEDIA_TYPE* type, BITMAPINFOHEADER* header);

// Where a frame of width x height goes in a sample of an output type: in the type's layout, rows
// `stride` bytes apart, `rows` of them (for NV12 the luma rows, with the chroma plane below
// them), top row first when topDown, the picture's top-left pixel at (left, top).
struct VideoPlacement {
    MjpgDecOutput format = MjpgDecOutput::Rgb24;
    uint64_t stride = 0;
    uint32_t rows = 0;
    bool topDown = false;
    uint32_t left = 0;
    uint32_t top = 0;
    uint64_t Bytes() const { return stride * OutputStoredRows(format, rows); }
};

// The placement a type gives the frame: one of the output layouts in either video header layout,
// at least as wide and as tall as the frame; the picture goes where rcTarget puts it when it fits
// there (on whole chroma samples for the YUV layouts), else at the top left. False for any type
// that cannot hold the frame.
bool GetPlacement(const AM_MEDIA_TYPE* type, uint32_t width, uint32_t height, VideoPlacement* placement);
